// Native objects: the shared prototypes that publish a native record's members as Property
// objects, and their "toString".
#include <string>
#include <vector>

#include "zarnith/value/array.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/object.h"
#include "zarnith/value/object_container.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/value_text.h"
#include "zarnith/value/variable_names.h"

namespace {

// Scratch-word bit of the objects whose text is being made, so that a member referring back
// to one of them is not followed.
constexpr std::uint32_t kConverting = 0x1;

// Marks the object and its prototype chain for as long as the scope lives, and clears only the
// bits it set itself. Marks may nest: while A and its shared prototype P are marked, a mark on B,
// which also uses P, sets B alone and leaves P's bit for A's scope to clear.
class CConvertingMark {
public:
    explicit CConvertingMark(QVObjectBase* object) {
        for (QVObjectBase* o = object; o; o = o->m_prototype) {
            if (o->m_scratch & kConverting) break;
            o->m_scratch |= kConverting;
            m_last = o;
        }
        // When the object was already marked, nothing was set here; a null start then makes the
        // destructor do nothing.
        m_first = m_last ? object : nullptr;
    }
    ~CConvertingMark() {
        for (QVObjectBase* o = m_first; o; o = o->m_prototype) {
            o->m_scratch &= ~kConverting;
            // Links beyond the last one marked here belong to an outer mark, which still needs
            // their bits.
            if (o == m_last) break;
        }
    }
    CConvertingMark(const CConvertingMark&) = delete;
    CConvertingMark& operator=(const CConvertingMark&) = delete;

private:
    QVObjectBase* m_first = nullptr;
    QVObjectBase* m_last = nullptr;
};

// The places native kinds keep their shared prototype in. The prototypes live in the root
// container, so they go with the collector; their places must forget them then.
struct SNativePrototypeSlots {
    std::vector<QVObjectBase**> m_slots;  // each filled once, when its first object is made
};
SNativePrototypeSlots g_nativePrototypes;

}  // namespace

// Nulls each kind's place so that the next SetupNativePrototype for it builds a new prototype. The
// list is emptied as well because that call records the place again.
void NativePrototypes_Forget() {
    for (QVObjectBase** slot : g_nativePrototypes.m_slots) *slot = nullptr;
    g_nativePrototypes.m_slots.clear();
}

// Gives the object the ordinary property hooks and the prototype of its kind. Only the first call
// for a place reads the table, count and prototype class name; later calls reuse what that one
// built.
void QVObjectBase::SetupNativePrototype(QVObjectBase* object, QVObjectBase** sharedPrototype, const char* className,
                                        const char* prototypeClassName, const SNativeProperty* table,
                                        std::int32_t count) {
    object->m_flags |= eObjectFlag_Extensible;
    object->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
    object->m_deleteProperty = JS_OrdinaryDelete;
    object->m_defineOwnProperty = JS_OrdinaryDefineOwnProperty;
    object->m_className = className;
    if (!*sharedPrototype) {
        QVObjectBase* prototype = RValue_NewStruct();
        // AddObject does nothing on an object that is not extensible, so the flag has to be there
        // before toString is added.
        prototype->m_flags |= eObjectFlag_Extensible;
        prototype->m_prototype = nullptr;
        prototype->m_className = prototypeClassName;
        prototype->AddObject("toString", JS_CreateBuiltinFunction(JS_NativeObjectToString, 0, false),
                             eRValueFlag_Configurable | eRValueFlag_Writable);
        prototype->m_getOwnProperty = JS_OrdinaryGetOwnProperty;
        for (std::int32_t i = 0; i < count; ++i) {
            QVObjectBase* property = Property_Create(nullptr, table[i].m_getter, table[i].m_setter);
            RValue* cell = prototype->GetOrCreateSlot(Variable_FindOrAdd(table[i].m_name));
            // Releases what the cell holds before it is overwritten, which matters when a table
            // name repeats or is "toString".
            RValue_Free(cell);
            cell->pObj = property;
            cell->flags = eRValueFlag_Default;
            cell->kind = eRValueKind_object;
            GC_WriteBarrier(prototype, property);
        }
        ObjectContainer_Add(prototype);
        *sharedPrototype = prototype;
        // Without this entry NativePrototypes_Forget would miss the place, and it would keep
        // pointing at a prototype the collector has released.
        g_nativePrototypes.m_slots.push_back(sharedPrototype);
    }
    object->SetPrototype(*sharedPrototype);
}

// Prints the members of the object and then those of each prototype, for example "{ x : 1, y : 2
// }". A self that is no object, or one without set members, gives "{  }" with two spaces.
ZARNITH_ROUTINE(JS_NativeObjectToString) {
    QVObjectBase* object = AsObject(self);
    std::string text = "{ ";
    if (object) {
        CConvertingMark mark(object);
        bool first = true;
        for (QVObjectBase* o = object; o; o = o->m_prototype) {
            if (!o->m_members) continue;
            o->m_members->ForEach([&](std::int32_t id, RValue* cell) {
                // Leaves before the separator is written, so a skipped member causes no stray
                // comma.
                if ((cell->kind & RVALUE_KIND_MASK) == eRValueKind_unset) return;
                if (!first) text += ", ";
                first = false;
                text += Variable_GetName(id);
                text += " : ";
                std::uint32_t kind = cell->kind & RVALUE_KIND_MASK;
                if (kind == eRValueKind_undefined) {
                    text += "undefined";
                } else if (kind == eRValueKind_object && cell->pObj && (cell->pObj->m_scratch & kConverting)) {
                    text += "\"Warning: recursive struct found\"";
                } else {
                    RValue value = RValue_Undefined();
                    // Passes the object being printed rather than the link o, so that a Property
                    // cell found on the shared prototype is read for this object.
                    Array_AccessElement(&value, cell, object, ARRAY_INDEX_NONE, false, false);
                    SValueText part;
                    RValue_AppendAsString(&part, &value);
                    // The text pointer stays null when nothing was appended, and adding a null
                    // pointer to a std::string is undefined.
                    if (part.m_start) text += part.m_start;
                    ValueText_Free(&part);
                    RValue_Free(&value);
                }
            });
        }
    }
    text += " }";
    RValue_SetString(&result, text.c_str());
}
