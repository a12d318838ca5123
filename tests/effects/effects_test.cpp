// Effect definitions from JSON and the FEDS chunk, effect instances and their parameters, and the
// effect builtins through the interpreter's call path.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "test_game.h"
#include "zarnith/databuild/databuild.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/render_backend/recording/recording.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/graphics/texture_table.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"

using namespace libtest;

namespace {

// Copies the four bytes out instead of casting the pointer, because a byte vector promises no
// float alignment. The index counts values, not bytes: i = 3 reads bytes 12 to 15. Nothing checks
// the range here, so a test has to make sure of the vector's size first.
float FloatAt(const std::vector<std::uint8_t>& b, int i) {
    float f;
    std::memcpy(&f, b.data() + 4 * i, 4);
    return f;
}
// The same for int values, which take four bytes each as well; bool parameters are stored one byte
// per value and cannot be read with it.
std::int32_t IntAt(const std::vector<std::uint8_t>& b, int i) {
    std::int32_t n;
    std::memcpy(&n, b.data() + 4 * i, 4);
    return n;
}

// The elements of an array value, "1 2 3" (texts as they are).
std::string Elements(const RValue& v) {
    // A value of another kind, or an array value without its array, turns into a text that no
    // expectation matches, so the test fails with a readable message instead of reading through a
    // null pointer.
    if (RValue_Kind(v) != eRValueKind_array || !v.pArray) return "not an array: " + Describe(v);
    std::string text;
    for (std::int32_t i = 0; i < v.pArray->m_length; ++i) {
        const RValue& e = v.pArray->m_elements[i];
        // Int32 elements get their text here, with the kind in front as Describe gives it for
        // numbers, so that the cut below treats both alike and "1 2 0" compares equal whichever
        // number kind the elements have.
        const std::string d = RValue_Kind(e) == eRValueKind_int32 ? "int32 " + std::to_string(e.v32) : Describe(e);
        if (i) text += ' ';
        // For "number 0.5" the space is at 6 and the copy starts at 7, giving "0.5". Without a
        // space find returns npos, and npos + 1 wraps round to 0, which copies the whole text.
        text.append(d, d.find(' ') + 1);  // all of it when it has no space
    }
    return text;
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a fatal
// assertion. After a failure the definition is still returned, so the caller's own checks go on
// running.
SEffectDefinition Parse(const std::string& json) {
    SEffectDefinition d;
    EXPECT_TRUE(EffectsManager::ParseDefinition(&d, json.c_str())) << json;
    return d;
}

// Gives each test a known global state: one shader, the "tint" filter that uses it, and a current
// room with one layer. Tests build call expressions as text with Call, run them with Eval, Show or
// ErrorOf, and look at the C++ objects behind the results through Last. The definitions, shaders,
// current room and error state are globals, so whatever SetUp or a test puts there has to be
// undone in TearDown.
class EffectsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        // Registers the builtins only if fx_create is not known yet, as the function table may
        // already hold them from an earlier test in the same process.
        if (Function_FindBuiltin("fx_create") < 0) Resource_InitFunctions();
        g_EffectsManager.definitions.clear();
        // Filters need a shader of their name; it is never drawn with here.
        auto shader = std::make_unique<SShader>();
        shader->name = "tint_shader";
        // The index equals the shader's position in g_Shaders, which was just emptied; AddFilter
        // keeps the same rule for the shaders it appends.
        shader->index = 0;
        g_Shaders.clear();
        g_Shaders.push_back(std::move(shader));
        // The three parameters cover different shapes: four floats, a single float given by
        // "default", and an int array of 1 x 3 values with only two defaults, whose third value
        // has to come out as 0.
        EffectsManager::RegisterDefinition("tint", Parse(R"({"name":"tint","type":"filter","parameters":[
            {"name":"colour","type":"float","elements":4,"defaults":[1,0.5,0.25,1]},
            {"name":"strength","type":"float","elements":1,"default":0.5},
            {"name":"steps","type":"int","elements":1,"arraysize":3,"defaults":[1,2]}]})"));
        m_room = new CRoom();
        Room_SetCurrent(m_room);
        m_layer = CLayerManager::AddLayer(m_room, 0, "Background");
    }
    void TearDown() override {
        // Effect values are released first, then the effects set on layers, and the room goes
        // last. It stops being the current room before it is deleted, so the global never points
        // at freed memory.
        for (RValue& v : m_kept) RValue_MakeUndefined(&v);
        LayerFX_Clear();
        Room_SetCurrent(nullptr);
        delete m_room;
        g_Shaders.clear();
        g_EffectsManager.definitions.clear();
        // Several tests raise script errors on purpose; a state left set here would be seen by the
        // next test.
        g_ErrorState = SErrorState{};
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    // An expression for a new instance of the named effect, kept for the test.
    std::string Fx(const char* name) {
        // The slot is made undefined before the copy so that RValue_Copy finds a valid value to
        // replace. The copy in m_kept lets the effect outlast the result of Eval, until TearDown
        // releases it.
        RValue& v = m_kept.emplace_back(RValue_Undefined());
        RValue_Copy(&v, &Eval(Call("fx_create", {Str(name)})));
        EXPECT_TRUE(FX_IsEffectObject(&v)) << name;
        return Value(v);
    }
    // Gives the effect made by the latest Fx call, so a test that makes two can reach only the
    // second one this way. At least one Fx call must have come before, since back() on an empty
    // vector is undefined.
    EffectInstance* Last() { return static_cast<EffectInstance*>(m_kept.back().pObj); }
    // A filter definition and the shader of its name ("<name>_shader", given as a lasting text).
    static void AddFilter(const char* name, const char* shaderName, const char* definitionJson) {
        auto shader = std::make_unique<SShader>();
        shader->name = shaderName;
        // Taken before the push, so it is the position the shader is about to get: 1 for the first
        // filter added after the fixture's own shader.
        shader->index = std::int32_t(g_Shaders.size());
        g_Shaders.push_back(std::move(shader));
        EffectsManager::RegisterDefinition(name, Parse(definitionJson));
    }

    CRoom* m_room = nullptr;
    CLayer* m_layer = nullptr;
    std::vector<RValue> m_kept;
};

// Feeds nine parameter entries through the parser and checks what is kept. The last three (a bare
// number, a negative element count, and 4 x 20000 = 80000 values) are dropped with one printed
// line each, which leaves 9 - 3 = 6 in their original order. A bad entry therefore does not fail
// the whole definition, and Parse still expects true.
TEST_F(EffectsTest, DefinitionsFromJson) {
    ::testing::internal::CaptureStdout();
    SEffectDefinition d = Parse(R"({"name":"glow","displayname":"Glow","type":"filter","parameters":[
        {"name":"tint","displayname":"Tint","type":"float","elements":4,"defaults":[1,2],"min":[0,0,0,0],"max":5},
        {"name":"count","type":"int","elements":1,"default":3,"min":1,"max":[9]},
        {"name":"flags","type":"bool","elements":1,"arraysize":2,"defaults":[true]},
        {"name":"noise","type":"sampler","elements":1,"default":"spr_noise","options":"filter|repeat"},
        {"name":"plain","type":"float","elements":1,"defaults":[0.5],"options":"repeat"},
        {"name":"bare","type":"float","defaults":[1]},
        7,
        {"name":"negative","type":"float","elements":-1},
        {"name":"huge","type":"float","elements":4,"arraysize":20000}]})");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Malformed parameter in filter/effect glow\n"
                                                        "Malformed parameter in filter/effect glow\n"
                                                        "Malformed parameter in filter/effect glow\n");
    EXPECT_EQ(d.name, "glow");
    EXPECT_EQ(d.displayName, "Glow");
    EXPECT_EQ(d.kind, 1);
    // For a filter the target is the name with "_shader" added; an effect, checked further down,
    // has its plain name as target.
    EXPECT_EQ(d.target, "glow_shader");
    ASSERT_EQ(d.parameters.size(), 6u);

    // Values are kept as raw bytes, four per float, so 4 elements make 16 bytes. The JSON gives
    // two defaults, and the missing two are filled with zeros.
    const SEffectParameter& tint = d.parameters[0];
    EXPECT_EQ(tint.kind, eEffectParam_Float);
    EXPECT_EQ(tint.displayName, "Tint");
    ASSERT_EQ(tint.defaults.size(), 16u);  // four floats, the last two zero
    EXPECT_EQ(FloatAt(tint.defaults, 1), 2.0f);
    EXPECT_EQ(FloatAt(tint.defaults, 3), 0.0f);
    EXPECT_EQ(tint.minimum.size(), 16u);
    EXPECT_FALSE(tint.hasMaximum);  // one value for four elements is not taken

    // With one element, a plain number and an array of one are both accepted: "min" is written as
    // 1 and "max" as [9], and each ends up as a single stored int.
    const SEffectParameter& count = d.parameters[1];
    EXPECT_EQ(count.kind, eEffectParam_Int);
    ASSERT_EQ(count.defaults.size(), 4u);
    EXPECT_EQ(IntAt(count.defaults, 0), 3);
    EXPECT_EQ(IntAt(count.minimum, 0), 1);
    EXPECT_EQ(IntAt(count.maximum, 0), 9);

    const SEffectParameter& flags = d.parameters[2];
    EXPECT_EQ(flags.kind, eEffectParam_Bool);
    // The value count is elements times array size, here 1 x 2. Bools take one byte each, so the
    // single default true gives the bytes 1 and 0.
    EXPECT_EQ(flags.ValueCount(), 2);
    EXPECT_EQ(flags.defaults, (std::vector<std::uint8_t>{1, 0}));

    const SEffectParameter& noise = d.parameters[3];
    EXPECT_EQ(noise.kind, eEffectParam_Sampler);
    // Sampler defaults are sprite names and are kept as texts, apart from the byte vector used for
    // numbers.
    EXPECT_EQ(noise.samplerDefaults, std::vector<std::string>{"spr_noise"});
    EXPECT_TRUE(noise.repeat && noise.filter);
    EXPECT_FALSE(d.parameters[4].repeat);  // options belong to samplers only
    EXPECT_TRUE(d.parameters[4].hasDefaults);

    EXPECT_EQ(d.parameters[5].ValueCount(), 0);  // no "elements": nothing to keep
    EXPECT_FALSE(d.parameters[5].hasDefaults);

    SEffectDefinition effect = Parse(R"({"name":"wobble","type":"effect"})");
    EXPECT_EQ(effect.kind, 2);
    EXPECT_EQ(effect.target, "wobble");
    // Valid JSON that is not an object still parses with success, which Parse itself checks; only
    // the kind of 0 tells that nothing was defined. Text that is cut off, as in the last check,
    // makes ParseDefinition return false.
    EXPECT_EQ(Parse("[1, 2]").kind, 0);  // not an object: an empty definition
    SEffectDefinition bad;
    EXPECT_FALSE(EffectsManager::ParseDefinition(&bad, "{\"name\": "));
}

// Builds a data file in memory and loads its FEDS chunk three times: intact, with a third entry of
// broken JSON, and with a damaged entry offset. The second entry has "type" before "name", so the
// order of the keys must not matter.
TEST_F(EffectsTest, FedsChunkRegistersEveryEntryAndRefusesBadJson) {
    databuild::Project project;
    project.effects = {{"ripple", R"({"name":"ripple","type":"filter"})"}, {"_effect_sway", R"({"type":"effect","name":"_effect_sway"})"}};
    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    std::string error;
    ASSERT_TRUE(databuild::Build(project, &bytes, &error, &layout)) << error;
    SWadView file{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    ASSERT_TRUE(FEDS_Load(file, layout.chunkBody["FEDS"], layout.chunkSize["FEDS"], error)) << error;
    EXPECT_EQ(EffectsManager::FindDefinition("ripple")->target, "ripple_shader");
    EXPECT_EQ(EffectsManager::FindDefinition("_effect_sway")->kind, 2);

    project.effects.push_back({"broken", "{\"name\": [1,"});
    ASSERT_TRUE(databuild::Build(project, &bytes, &error, &layout)) << error;
    // The view holds a bare pointer and a size. Build has just refilled the vector, which may have
    // moved its storage, so the view must be made again before the next load.
    file = SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    EXPECT_FALSE(FEDS_Load(file, layout.chunkBody["FEDS"], layout.chunkSize["FEDS"], error));
    // Entries are counted from 0, so the third one is reported as entry 2.
    EXPECT_EQ(error, "entry 2: JSON parse error");

    // An entry offset past the chunk.
    const std::uint32_t body = layout.chunkBody["FEDS"];
    // This is 16777215, far beyond the end of so small a file. The broken JSON of entry 2 is still
    // in the data, so the message expected below also shows that the offset check ends the load
    // before that entry is parsed.
    std::uint32_t far = 0xFFFFFF;
    std::memcpy(bytes.data() + body + 8, &far, 4);
    EXPECT_FALSE(FEDS_Load(file, body, layout.chunkSize["FEDS"], error));
    EXPECT_NE(error.find("lies outside its chunk"), std::string::npos) << error;
}

// project.txt's effect lines: definitions from a file or the line itself, effect layers and
// layer records; each bad line names its fault.
TEST_F(EffectsTest, ProjectTextDescribesDefinitionsAndLayerRecords) {
    const std::string dir = ::testing::TempDir() + "/zarnith_effects_project";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/ripple.json") << R"({"name":"ripple","type":"filter"})";
    // These are three lines, and the table of bad lines further down relies on that: each bad line
    // is appended as the fourth, which is the number its message must carry. A line added here
    // changes every expected message.
    const std::string head = "room rm size 64 64\nlayer rm Glow 1 10 effect\nlayer rm Back 2 20 background\n";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before LoadProject opens it.
    std::ofstream(dir + "/project.txt")
        << head << "effect ripple ripple.json\neffect _effect_sway json \"{\\\"type\\\":\\\"effect\\\"}\"\n"
        << "layer-fx rm Glow ripple disabled float strength 0.5 colour tint \"#FF0000FF\" text noise spr_noise\n";
    databuild::Project p;
    std::string error;
    ASSERT_TRUE(databuild::LoadProject(dir, &p, &error)) << error;
    ASSERT_EQ(p.effects.size(), 2u);
    // The quotes escaped in the project line must be plain quotes again in the stored JSON.
    EXPECT_EQ(p.effects[1].json, R"({"type":"effect"})");
    const databuild::SRoomLayer& glow = p.rooms[0].layers[0];
    // The word "effect" at the end of the layer line becomes kind 6, and "disabled" in the
    // layer-fx line becomes effectsEnabled 0. The settings after it are read in groups of type,
    // name and value, three groups here, and keep their order.
    EXPECT_EQ(glow.kind, 6);
    EXPECT_EQ(glow.effectType, "ripple");
    EXPECT_EQ(glow.effectsEnabled, 0u);
    ASSERT_EQ(glow.effectParams.size(), 3u);
    EXPECT_EQ(glow.effectParams[1].type, 1);
    // A colour stays as the text written in the project; it is not turned into a number at this
    // stage.
    EXPECT_EQ(glow.effectParams[1].value, "#FF0000FF");
    EXPECT_EQ(glow.effectParams[2].name, "noise");
    EXPECT_TRUE(p.rooms[0].layers[1].effectType.empty());

    std::vector<std::uint8_t> bytes;
    databuild::Layout layout;
    ASSERT_TRUE(databuild::Build(p, &bytes, &error, &layout)) << error;
    ASSERT_TRUE(FEDS_Load(SWadView{bytes.data(), static_cast<std::uint32_t>(bytes.size())}, layout.chunkBody["FEDS"],
                          layout.chunkSize["FEDS"], error))
        << error;
    // Looks straight into the map, since FindDefinition would make up a definition from the name
    // and so hide an entry that was not loaded. The second entry's JSON has no "name", yet it is
    // found under the name given on its project line.
    EXPECT_EQ(g_EffectsManager.definitions.at("ripple").target, "ripple_shader");
    EXPECT_EQ(g_EffectsManager.definitions.at("_effect_sway").kind, 2);

    const std::pair<const char*, const char*> bad[] = {
        {"effect gone missing.json\n", "missing.json: cannot be read"},
        {"layer-fx rm Nowhere ripple\n", "unknown layer rm Nowhere"},
        {"layer-fx rm Glow ripple float strength\n", "unknown or incomplete layer-fx setting 'float'"},
        {"layer rm Odd 3 0 sideways\n",
         "unknown layer kind 'sideways': it is one of 'background', 'instances', 'assets', 'tiles' or 'effect'"},
    };
    for (const auto& [line, message] : bad) {
        // Opening the stream again cuts the file to nothing, so each round holds the three good
        // lines and just one bad one.
        std::ofstream(dir + "/project.txt") << head << line;
        EXPECT_FALSE(databuild::LoadProject(dir, &p, &error)) << line;
        EXPECT_EQ(error, "project.txt line 4: " + std::string(message));
    }
    std::filesystem::remove_all(dir);
}

// Goes through the sources of a definition that was not registered: a global string called
// "<name>_info" that holds its JSON, and failing that the name alone. For a made-up definition the
// name also decides the kind, as "filter_x" gives a filter and "_effect_x" an effect.
TEST_F(EffectsTest, DefinitionsFoundByInfoGlobalOrMadeUpFromTheName) {
    g_pGlobal->AddString("probe_info", R"({"name":"probe","type":"filter"})", eRValueFlag_Default);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(EffectsManager::FindDefinition("probe")->kind, 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Info string found for filter/effect \"probe\":\n{\"name\":\"probe\",\"type\":\"filter\"}\n");
    const SEffectDefinition* filter = EffectsManager::FindDefinition("filter_x");
    EXPECT_EQ(filter->kind, 1);
    EXPECT_EQ(filter->target, "filter_x_shader");
    EXPECT_EQ(filter->displayName, "filter_x");
    const SEffectDefinition* effect = EffectsManager::FindDefinition("_effect_x");
    EXPECT_EQ(effect->kind, 2);
    EXPECT_EQ(effect->target, "_effect_x");
    // A second registration replaces the first.
    EffectsManager::RegisterDefinition("filter_x", Parse(R"({"name":"other","type":"effect"})"));
    // The map key is the name passed to RegisterDefinition, while the target comes from the JSON's
    // own "name". That is why looking up "filter_x" now leads to "other", without "_shader"
    // because the new one is an effect.
    EXPECT_EQ(EffectsManager::FindDefinition("filter_x")->target, "other");

    // An info string that exists but does not parse is a script error when the effect is created.
    // There is no fall back to a definition made up from the name.
    g_pGlobal->AddString("broken_info", "{", eRValueFlag_Default);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ErrorOf(Call("fx_create", {Str("broken")})), "JSON parse error");
    ::testing::internal::GetCapturedStdout();
}

// Follows an effect from creation to its parameters, first through the builtins and then directly
// on the instance and the filter host it wraps.
TEST_F(EffectsTest, InstancesSerialsDefaultsAndParameters) {
    // The counter holds the last serial given out. The first effect gets 2147483646 + 1 =
    // INT32_MAX, and the next starts again at 0 instead of overflowing into negative numbers.
    g_EffectsManager.serial = INT32_MAX - 1;
    Fx("tint");
    EXPECT_EQ(Last()->serial, INT32_MAX);
    const std::string fx = Fx("tint");
    EXPECT_EQ(Last()->serial, 0);
    EXPECT_EQ(Last()->lastStepFrame, -1);
    EXPECT_EQ(Last()->wrapped->m_kind, OBJECT_KIND_FILTERHOST);
    EXPECT_STREQ(Last()->wrapped->m_className, "FilterHost");

    EXPECT_EQ(Show(Call("fx_get_name", {fx})), "string 'tint'");
    // A parameter with several values is read as an array, one with a single value as a plain
    // number. The definition gives "steps" two defaults for three values, so its array ends in 0.
    EXPECT_EQ(Elements(Eval(Call("fx_get_parameter", {fx, Str("colour")}))), "1 0.5 0.25 1");
    EXPECT_EQ(Show(Call("fx_get_parameter", {fx, Str("strength")})), "number 0.5");
    EXPECT_EQ(Elements(Eval(Call("fx_get_parameter", {fx, Str("steps")}))), "1 2 0");
    EXPECT_EQ(Show(Call("fx_get_single_layer", {fx})), "number 0");
    EXPECT_EQ(Elements(Eval(Call("fx_get_parameter_names", {fx}))), "'colour' 'strength' 'steps'");

    // A parameter the wrapped object lacks is made, undefined.
    QVObjectBase* host = Last()->wrapped;
    // Removes the member behind a parameter that the definition still lists. GetParameter goes by
    // the definition: a listed name gets its member made again, while "nothing", which is not
    // listed, gives a null pointer.
    EXPECT_TRUE(host->RemoveMember(Variable_FindExisting("strength")));
    RValue* made = Last()->GetParameter("strength");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(RValue_Kind(*made), eRValueKind_undefined);
    EXPECT_EQ(Last()->GetParameter("nothing"), nullptr);

    // A struct naming no parameter changes nothing and still answers true.
    QVObjectBase* none = NewStruct();
    none->AddReal("other", 1, eRValueFlag_Default);
    EXPECT_TRUE(Last()->SetParameters(none));
    EXPECT_FALSE(Last()->SetParameter("other", made));
}

// The parameters' text is the struct's own members: the toString its prototype carries is not
// one of them.
TEST_F(EffectsTest, ParametersPrintAsTheirOwnMembers) {
    AddFilter("one", "one_shader", R"({"name":"one","type":"filter","parameters":[
        {"name":"g_A","type":"int","elements":1,"default":1}]})");
    // This is the text of a call, not its result, so the two expectations below each run
    // fx_get_parameters on the same kept effect.
    const std::string parameters = Call("fx_get_parameters", {Fx("one")});
    EXPECT_EQ(TextOf(Call("string", {parameters})), "{ g_A : 1 }");
    EXPECT_EQ(Show(Call("typeof", {parameters})), "string 'struct'");
}

// Runs each builtin first with good arguments and then with bad ones. The effect is put on the
// fixture's layer, read back, disabled and cleared, in that order, because each step looks at the
// state the one before it left.
TEST_F(EffectsTest, BuiltinsThroughTheInterpreter) {
    const std::string fx = Fx("tint");
    // An unknown effect name is no error: the script gets -1, unlike the broken info string tested
    // above.
    EXPECT_EQ(Show(Call("fx_create", {Str("no_such_effect")})), "number -1");

    // The result is -1 although the value is set, so a script cannot take it for a failure; the
    // read on the next line is what proves the change.
    EXPECT_EQ(Show(Call("fx_set_parameter", {fx, Str("strength"), Num(0.75)})), "number -1");
    EXPECT_EQ(Show(Call("fx_get_parameter", {fx, Str("strength")})), "number 0.75");
    // Values after the name are gathered into an array when there is more than one. The
    // definition's element count of 1 does not limit this, so "strength" is now read as two
    // values.
    Eval(Call("fx_set_parameter", {fx, Str("strength"), Num(0.25), Num(4)}));
    EXPECT_EQ(Elements(Eval(Call("fx_get_parameter", {fx, Str("strength")}))), "0.25 4");
    // Setting a name the definition lacks raises no error and stores nothing, so reading it gives
    // -1.
    Eval(Call("fx_set_parameter", {fx, Str("unknown"), Num(1)}));
    EXPECT_EQ(Show(Call("fx_get_parameter", {fx, Str("unknown")})), "number -1");

    Eval(Call("fx_set_single_layer", {fx, Bool(true)}));
    EXPECT_EQ(Show(Call("fx_get_single_layer", {fx})), "number 1");
    // The result is held by reference, not copied, and the checks on it are finished before
    // another call is evaluated.
    const RValue& parameters = Eval(Call("fx_get_parameters", {fx}));
    ASSERT_EQ(RValue_Kind(parameters), eRValueKind_object);
    EXPECT_STREQ(parameters.pObj->m_className, "EffectParameterObject");
    EXPECT_STREQ(parameters.pObj->m_prototype->m_className, "[[EffectParameterObject]]");
    const RValue* strength = QVObjectBase_FindByName(parameters.pObj, "strength");
    ASSERT_NE(strength, nullptr);
    EXPECT_EQ(Elements(*strength), "0.25 4");

    // No layer has an effect at this point, so -1 is the answer here. Once one is set, the same
    // builtin finds the layer by its numeric id as well as by its name.
    EXPECT_EQ(Show(Call("layer_get_fx", {Str("background")})), "number -1");
    Eval(Call("layer_set_fx", {Str("Background"), fx}));
    EXPECT_EQ(Show(Call("fx_get_name", {Call("layer_get_fx", {Num(m_layer->m_id)})})), "string 'tint'");
    // The room lists the ids of layers that carry an effect. layer_set_fx adds the id and
    // layer_clear_fx takes it out again, which the empty list checked below confirms.
    EXPECT_EQ(m_room->m_effectLayerIds, std::vector<std::int32_t>{m_layer->m_id});
    Eval(Call("layer_enable_fx", {Str("Background"), Bool(false)}));
    EXPECT_EQ(Show(Call("layer_fx_is_enabled", {Str("Background")})), "number 0");
    // A layer that does not exist counts as enabled, so a script cannot use this builtin to find
    // out whether a layer is there.
    EXPECT_EQ(Show(Call("layer_fx_is_enabled", {Str("nowhere")})), "number 1");
    Eval(Call("layer_clear_fx", {Str("Background")}));
    EXPECT_EQ(Show(Call("layer_get_fx", {Str("Background")})), "number -1");
    EXPECT_TRUE(m_room->m_effectLayerIds.empty());

    struct Case {
        std::string builtin;
        std::vector<std::string> args;
        std::string message;
    };
    // Each row is one call and the exact message it must raise. Where both arguments are wrong, as
    // in fx_set_parameters with two numbers, the message names the first, so the order of the
    // checks is tested too.
    const std::vector<Case> cases = {
        {"fx_create", {}, "fx_create() - wrong number of arguments"},
        {"fx_get_name", {Num(1)}, "fx_get_name() - parameter should be an FX object"},
        {"fx_get_parameter_names", {Num(1)}, "fx_get_parameter_names() - parameter should be an FX object"},
        {"fx_get_parameter", {fx}, "fx_get_parameter() - wrong number of arguments"},
        {"fx_get_parameter", {Num(1), Str("a")}, "fx_get_parameter() - first parameter should be an FX object"},
        {"fx_get_parameters", {Num(1)}, "fx_get_parameters() - parameter should be an FX object"},
        {"fx_get_single_layer", {Num(1)}, "fx_get_single_layer() - parameter should be an FX object"},
        {"fx_set_parameter", {fx, Str("a")}, "fx_set_parameter() - wrong number of arguments"},
        {"fx_set_parameter", {Num(1), Str("a"), Num(1)}, "fx_set_parameter() - first parameter should be an FX object"},
        {"fx_set_parameters", {Num(1), Num(1)}, "fx_set_parameters() - first parameter should be an FX object"},
        {"fx_set_parameters", {fx, Num(1)}, "fx_set_parameters() - second parameter should be a parameter struct"},
        {"fx_set_single_layer", {Num(1), Num(1)}, "fx_set_single_layer() - first parameter should be an FX object"},
        {"layer_set_fx", {Str("Background"), Num(1)}, "layer_set_fx() - second parameter should be an FX object"},
        {"layer_get_fx", {}, "layer_get_fx() - wrong number of arguments"},
        {"layer_clear_fx", {}, "layer_clear_fx() - wrong number of arguments"},
        {"layer_enable_fx", {Num(1)}, "layer_enable_fx() - wrong number of arguments"},
        {"layer_fx_is_enabled", {}, "layer_fx_is_enabled() - wrong number of arguments"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(Call(c.builtin, c.args)), c.message) << c.builtin;
}

// A parameter of a type the runtime does not know still has its values: zeros.
TEST_F(EffectsTest, ParametersOfAnUnknownTypeHoldZeros) {
    AddFilter("odd", "odd_shader", R"({"name":"odd","type":"filter","parameters":[
        {"name":"pair","type":"vec2","elements":2,"defaults":[1,2]}]})");
    const std::string fx = Fx("odd");
    // The element count alone decides how many values there are: two elements give two zeros, and
    // the defaults 1 and 2 are not used because their type is not known.
    EXPECT_EQ(Elements(Eval(Call("fx_get_parameter", {fx, Str("pair")}))), "0 0");
}

// A sampler parameter binds the first frame of the sprite it names, a sprite made at run time
// (texture ids, no page entries) as well as one of the game data.
TEST_F(EffectsTest, SamplerParametersBindRunTimeSprites) {
    AddFilter("noisy", "noisy_shader", R"({"name":"noisy","type":"filter","parameters":[
        {"name":"noise","type":"sampler","elements":1}]})");
    const std::string fx = Fx("noisy");
    // The cast is valid because the definition is a filter, whose wrapped object is a FilterHost.
    auto* host = static_cast<FilterHost*>(Last()->wrapped);
    // The fixture's shaders are never compiled, so the handles a real shader would supply are set
    // by hand. Each list has one entry for the one parameter: stage 3 for the sampler itself, and
    // -1 for the size values this shader does not have.
    host->paramHandles = {3};  // the stage the shader would give its sampler
    host->dimensionHandles = {-1};
    host->texelSizeHandles = {-1};
    const int sprite = Sprite_AddEmpty();
    CSprite* made = Sprite_Data(sprite);
    ASSERT_NE(made, nullptr);
    const std::uint32_t white = 0xFFFFFFFFu;
    made->m_kind = eSpriteKind_Bitmap;
    made->m_width = made->m_height = 1;
    made->m_numFrames = made->m_numTextures = 1;
    made->m_textures = new std::int32_t[1]{Texture_CreateFromImageData(1, 1, &white, 4)};
    // Checked before drawing, so that a sprite without a usable texture is reported here and not
    // as a missing SetTexture call later.
    ASSERT_GE(Sprite_FirstFrameTextureId(sprite), 0);
    Eval(Call("fx_set_parameter", {fx, Str("noise"), Num(sprite)}));
    const int target = Surface_Create(16, 16);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    // Filters draw only in the normal draw event, which is type 8, number 0. Without this and a
    // pushed target, "layer_end" would return early and no texture would be bound.
    g_CurrentEvent.type = 8, g_CurrentEvent.number = 0;
    // Emptied right before the call, so a "SetTexture 3" found in the text must come from
    // "layer_end" and not from the setup.
    g_Recording.calls.clear();
    FX_CallMethod(host, "layer_end", 0, nullptr);
    EXPECT_NE(g_Recording.Text().find("SetTexture 3"), std::string::npos) << g_Recording.Text();
    g_CurrentEvent = SCurrentEvent{};
    Surface_PopTarget();
    Surface_Free(target, false);
    Sprite_Delete(sprite);
}

// When the device cannot make a temporary surface, a filter is skipped and leaves the GPU state
// and surface stacks as it found them: whole-target "layer_end" pushes nothing, and a
// single-layer filter lets its layer go to the target unfiltered, without filtering the layers
// below at its "layer_end".
TEST_F(EffectsTest, FiltersWithoutATemporarySurfaceAreSkipped) {
    const std::string fx = Fx("tint");
    QVObjectBase* host = Last()->wrapped;
    const int target = Surface_Create(16, 16);
    ASSERT_GE(target, 0);
    ASSERT_TRUE(Surface_PushTarget(0, target));
    g_CurrentEvent.type = 8, g_CurrentEvent.number = 0;
    // Taken after the target is pushed, so the values to come back to include that push.
    const int depth = g_RenderStateManager.depth, level = g_Recording.targetLevel;
    const std::size_t draws = g_Recording.draws.size();
    // Compares the present state with the values noted above, which it captures by reference. The
    // text passed in tells which of the three steps broke a rule.
    auto unchanged = [&](const char* when) {
        EXPECT_EQ(g_RenderStateManager.depth, depth) << when;
        EXPECT_EQ(Surface_GetTarget0(), target) << when;
        EXPECT_EQ(g_Recording.targetLevel, level) << when;
        EXPECT_EQ(g_Recording.draws.size(), draws) << when;
        EXPECT_TRUE(g_EffectsManager.tempSurfaces.empty()) << when;
        EXPECT_FALSE(g_ErrorState.occurred) << when;
    };

    // Switched on only now, since the target above needs a texture of its own.
    g_Recording.refuseTextures = true;
    FX_CallMethod(host, "layer_end", 0, nullptr);
    unchanged("whole target");

    Eval(Call("fx_set_single_layer", {fx, Bool(true)}));
    FX_CallMethod(host, "layer_begin", 0, nullptr);
    unchanged("single layer: begin");
    // With -1 the host notes that its layer got no surface, so the layer's drawing goes on into
    // the target.
    EXPECT_EQ(static_cast<FilterHost*>(host)->layerSurface, -1);
    // With textures allowed again, a skip at "layer_end" can only come from what "layer_begin"
    // noted, not from another refusal.
    g_Recording.refuseTextures = false;  // surfaces could be had again by the layer's end
    FX_CallMethod(host, "layer_end", 0, nullptr);
    unchanged("single layer: end");

    g_CurrentEvent = SCurrentEvent{};
    Surface_PopTarget();
    Surface_Free(target, false);
}

}  // namespace
