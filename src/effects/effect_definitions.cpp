// Effect definitions: the FEDS chunk, the JSON form they share with "<name>_info" globals, and
// the definitions made up from a name.
#include <json-c/json.h>

#include <cstring>
#include <string>

#include "effects_internal.h"
#include "zarnith/files/json_value.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/property.h"
#include "zarnith/value/conversions.h"

// Turns JSON descriptions of filters and effects into definitions and keeps them by name in one
// shared map. FEDS_Load fills the map from the chunk. FindDefinition asks the map first, then a
// global string named after the effect, and last makes a definition up from the name; what it
// builds is registered, so the next lookup finds it in the map. Both JSON sources pass through
// ParseDefinition, which hands each parameter to ReadParameter, and that packs its values with
// ReadValues and Store.
SEffectsManager g_EffectsManager;

namespace {

// An unset member counts as missing and gives null, so callers need only one test; a member
// holding undefined is still returned.
const RValue* Member(QVObjectBase* object, const char* name) {
    const RValue* v = QVObjectBase_FindByName(object, name);
    if (!v || RValue_Kind(*v) == eRValueKind_unset) return nullptr;
    return v;
}

std::string TextOf(const RValue* v) {
    const char* text = Arg_GetString(v, 0);
    return text ? text : "";
}

// The value kind alone is not enough: method references are objects too, so the object's own kind
// has to match as well.
bool IsStruct(const RValue* v) {
    return v && RValue_Kind(*v) == eRValueKind_object && v->pObj && v->pObj->m_kind == OBJECT_KIND_STRUCT;
}
bool IsArray(const RValue* v) { return v && RValue_Kind(*v) == eRValueKind_array && v->pArray; }

// The match is exact and case-sensitive. An unknown type does not reject the parameter: it is
// kept, but its element size is 0, so no value bytes are stored for it.
std::int32_t KindOf(const std::string& type) {
    if (type == "float") return eEffectParam_Float;
    if (type == "int") return eEffectParam_Int;
    if (type == "bool") return eEffectParam_Bool;
    if (type == "sampler") return eEffectParam_Sampler;
    return eEffectParam_Unknown;
}

// Bytes per packed value: three floats take 12, three bools 3. Samplers give 0 because their
// values are sprite names kept in a separate text list.
std::size_t ElementSize(std::int32_t kind) {
    switch (kind) {
        case eEffectParam_Float:
        case eEffectParam_Int: return 4;
        case eEffectParam_Bool: return 1;
        default: return 0;
    }
}

// One value into slot i of a packed buffer (samplers into their text list). Minimum and maximum
// take only numbers.
void Store(SEffectParameter& p, std::vector<std::uint8_t>& buffer, std::vector<std::string>* texts, std::int32_t i,
           const RValue* v) {
    switch (p.kind) {
        case eEffectParam_Float: {
            const float f = static_cast<float>(RValue_ToReal(v));
            std::memcpy(buffer.data() + 4 * i, &f, 4);
            break;
        }
        case eEffectParam_Int: {
            const std::int32_t n = RValue_ToInt32(v);
            std::memcpy(buffer.data() + 4 * i, &n, 4);
            break;
        }
        case eEffectParam_Bool:
            // A null texts marks a minimum or maximum being read; a bool's byte then keeps the
            // zero that ReadValues filled in.
            if (texts) buffer[static_cast<std::size_t>(i)] = RValue_ToBool(v) ? 1 : 0;
            break;
        case eEffectParam_Sampler:
            if (texts) (*texts)[static_cast<std::size_t>(i)] = TextOf(v);
            break;
        default: break;
    }
}

// Fills `buffer` from an array (the first min(E, length) values) or, for a scalar parameter,
// one value. False when the value gives nothing.
bool ReadValues(SEffectParameter& p, const RValue* array, const RValue* single, std::vector<std::uint8_t>& buffer,
                std::vector<std::string>* texts) {
    const std::int32_t count = p.ValueCount();
    if (count <= 0) return false;  // without "elements" a parameter has no values at all
    if (IsArray(array)) {
        // Filling with zeros first gives the slots past the end of a short array a value: four
        // floats read from [1, 2] become 1, 2, 0, 0. Store relies on the buffer already having its
        // full size.
        buffer.assign(static_cast<std::size_t>(count) * ElementSize(p.kind), 0);
        if (texts) texts->assign(static_cast<std::size_t>(count), std::string());
        const std::int32_t n = std::min(count, array->pArray->m_length);
        for (std::int32_t i = 0; i < n; ++i) Store(p, buffer, texts, i, &array->pArray->m_elements[i]);
        return true;
    }
    // A bare number is taken only by a parameter of one element that is no array; for a vector it
    // gives nothing and the result is false.
    if (p.elements == 1 && p.arraySize == 0 && single) {
        buffer.assign(ElementSize(p.kind), 0);
        if (texts) texts->assign(1, std::string());
        Store(p, buffer, texts, 0, single);
        return true;
    }
    return false;
}

// False for a parameter that cannot be kept.
bool ReadParameter(SEffectParameter& p, QVObjectBase* json) {
    // Type, elements and arraysize have to be read before the values, since ReadValues sizes its
    // buffers from them.
    if (const RValue* v = Member(json, "name")) p.name = TextOf(v);
    if (const RValue* v = Member(json, "displayname")) p.displayName = TextOf(v);
    if (const RValue* v = Member(json, "type")) p.kind = KindOf(TextOf(v));
    const RValue* elements = Member(json, "elements");
    const RValue* arraySize = Member(json, "arraysize");
    const double e = elements ? RValue_ToReal(elements) : 0;
    const double a = arraySize ? RValue_ToReal(arraySize) : 0;
    // Written as a negated test so that NaN is refused along with negative numbers. An arraysize
    // of 0 means no array and counts as 1 here: elements 4 with arraysize 8 asks for 32 values,
    // elements 4 alone for 4.
    if (!(e >= 0 && a >= 0) || e * std::max(a, 1.0) > double(kEffectParamMaxValues)) return false;
    p.elements = static_cast<std::int32_t>(e);
    p.arraySize = static_cast<std::int32_t>(a);

    const RValue* defaults = Member(json, "defaults");
    const RValue* single = Member(json, "default");
    // Either key may hold the array, with "defaults" preferred. When neither does, the plain value
    // of "default", or else of "defaults", is offered as the single value.
    const RValue* array = IsArray(defaults) ? defaults : IsArray(single) ? single : nullptr;
    p.hasDefaults = ReadValues(p, array, single ? single : defaults, p.defaults, &p.samplerDefaults);
    const RValue* min = Member(json, "min");
    const RValue* max = Member(json, "max");
    // The same value is passed as array and as single, so "min" and "max" may take either form;
    // ReadValues tells them apart.
    p.hasMinimum = min && ReadValues(p, min, min, p.minimum, nullptr);
    p.hasMaximum = max && ReadValues(p, max, max, p.maximum, nullptr);
    if (p.kind == eEffectParam_Sampler) {
        if (const RValue* v = Member(json, "options")) {
            const std::string options = TextOf(v);
            std::size_t start = 0;
            while (start <= options.size()) {
                // Splits at each bar without trimming spaces. In "repeat|filter" the first bar is
                // at 6, so the next token starts at 7; no further bar is found, the end becomes
                // 13, start moves to 14 and the loop stops.
                std::size_t bar = options.find('|', start);
                if (bar == std::string::npos) bar = options.size();
                const std::string token = options.substr(start, bar - start);
                if (token == "repeat") p.repeat = true;
                if (token == "filter") p.filter = true;
                start = bar + 1;
            }
        }
    }
    return true;
}

// The prefix decides the kind: "effect_rain" becomes an effect (2) whose target script has the
// same name, while "blur" becomes a filter (1) whose target is "blur_shader". No parameters are
// listed, so the parameter functions accept no name for it.
SEffectDefinition MadeUp(const char* name) {
    SEffectDefinition d;
    d.name = d.displayName = name;
    const bool effect = std::strncmp(name, "effect_", 7) == 0 || std::strncmp(name, "_effect_", 8) == 0;
    d.kind = effect ? 2 : 1;
    d.target = effect ? d.name : d.name + "_shader";
    return d;
}

}  // namespace

// False means only that the text did not parse. Valid JSON that is not a struct returns true and
// leaves the definition as the caller passed it.
bool EffectsManager::ParseDefinition(SEffectDefinition* definition, const char* text) {
    json_object* json = nullptr;
    if (!JSON_Parse(text, &json)) return false;
    RValue value = RValue_Undefined();
    JSON_ToValue(json, &value);
    json_object_put(json);
    if (!IsStruct(&value)) {
        RValue_MakeUndefined(&value);
        return true;
    }
    // The converted struct is held only here: keep the collector off it while it is read.
    CGCOwnerScope owner(value.pObj);
    // Paired with ObjectContainer_Remove below; a return added between the two would have to
    // remove the object as well.
    ObjectContainer_Add(value.pObj);
    QVObjectBase* object = value.pObj;
    SEffectDefinition& d = *definition;
    if (const RValue* v = Member(object, "name")) d.name = TextOf(v);
    if (const RValue* v = Member(object, "displayname")) d.displayName = TextOf(v);
    if (const RValue* v = Member(object, "type")) {
        const std::string type = TextOf(v);
        // Any other type text gives kind 0, for which CreateInstance makes no instance.
        d.kind = type == "filter" ? 1 : type == "effect" ? 2 : 0;
    }
    // Has to follow both the name and the type, as it is built from them.
    d.target = d.kind == 2 ? d.name : d.name + "_shader";
    const RValue* parameters = Member(object, "parameters");
    if (IsArray(parameters)) {
        for (std::int32_t i = 0; i < parameters->pArray->m_length; ++i) {
            const RValue* entry = &parameters->pArray->m_elements[i];
            SEffectParameter p;
            // A parameter that cannot be kept is reported and dropped, while the others stay.
            // IsStruct comes first because ReadParameter uses the object without checking it.
            if (!IsStruct(entry) || !ReadParameter(p, entry->pObj)) {
                MAIN_CONSOLE("Malformed parameter in filter/effect %s\n", d.name.c_str());
                continue;
            }
            d.parameters.push_back(std::move(p));
        }
    }
    ObjectContainer_Remove(object);
    RValue_MakeUndefined(&value);
    return true;
}

// A name already present keeps its slot and has the contents replaced, so an instance holding the
// pointer reads the new definition from then on.
SEffectDefinition* EffectsManager::RegisterDefinition(const std::string& name, SEffectDefinition&& definition) {
    SEffectDefinition& slot = g_EffectsManager.definitions[name];
    slot = std::move(definition);
    return &slot;
}

// A null name is looked up as the empty string. CreateInstance uses the returned pointer without a
// null test.
SEffectDefinition* EffectsManager::FindDefinition(const char* name) {
    if (!name) name = "";
    auto found = g_EffectsManager.definitions.find(name);
    if (found != g_EffectsManager.definitions.end()) return &found->second;
    const std::string info = std::string(name) + "_info";
    const RValue* text = g_pGlobal ? Member(g_pGlobal, info.c_str()) : nullptr;
    if (text) {
        const std::string json = TextOf(text);
        MAIN_CONSOLE("Info string found for filter/effect \"%s\":\n%s\n", name, json.c_str());
        SEffectDefinition d;
        if (!ParseDefinition(&d, json.c_str())) Error_Raise("JSON parse error");
        return RegisterDefinition(name, std::move(d));
    }
    // The made-up definition is registered too, so an "_info" global set after this point is no
    // longer looked at for this name.
    return RegisterDefinition(name, MadeUp(name));
}

bool FEDS_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    CWadReader chunk(file, SWadRange{body, size});
    chunk.U32();  // the format version; there is one
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, 8, error)) return false;
    // The entries are followed by their position in the file, so this reader spans the whole file
    // and not just the chunk.
    CWadReader whole(file, SWadRange{0, file.size});
    return whole.EachEntry(entries, "entry", error, [&](std::uint32_t, std::uint32_t at, std::string& why) {
        CWadReader entry = whole.From(at);
        const char* name = entry.Text();
        const char* text = entry.Text();
        // Checked once after both reads; neither pointer may be used before this.
        if (!entry.Ok()) {
            why = entry.Error();
            return false;
        }
        SEffectDefinition d;
        // Text that does not parse fails the entry, unlike a malformed parameter, which is only
        // skipped.
        if (!EffectsManager::ParseDefinition(&d, text)) {
            why = "JSON parse error";
            return false;
        }
        // The key is the entry's own name, not the "name" inside the JSON, from which the target
        // is built.
        EffectsManager::RegisterDefinition(name, std::move(d));
        return true;
    });
}
