/*
 * Implements a script object that refers to a target object and hands it out through a "ref"
 * getter. The link has two sides, m_target here and an entry in the target's m_weakRefs, and
 * LeaveTarget removes the second one.
 */
#include "zarnith/value/weak_ref.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/property.h"

namespace {

// The "ref" member: the target as an object value, undefined once it has been released.
void WeakRefGetter(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (args && args[0]->v64 != ARRAY_INDEX_NONE) {
        Error_Raise("trying to index a property which is not an array");
        return;
    }
    QVObjectBase* object = AsObject(self);
    // Set before the checks, so a wrong kind of self or a missing target yields undefined.
    RValue_MakeUndefined(result);
    if (!object || object->m_kind != OBJECT_KIND_WEAKREF) return;
    if (QVObjectBase* target = static_cast<CWeakRef*>(object)->GetTarget()) {
        result->pObj = target;
        result->kind = eRValueKind_object;
    }
}

}  // namespace

CWeakRef::CWeakRef() : QVObjectBase(0, eRValueKind_unset) {
    RegisterWithCollector();
    m_kind = OBJECT_KIND_WEAKREF;
    Object_InitPlainStruct(this);
    m_className = "WeakRef";
    AddObject("ref", Property_Create(nullptr, WeakRefGetter, nullptr), eRValueFlag_Default);
}

CWeakRef::~CWeakRef() = default;

void CWeakRef::LeaveTarget() {
    if (!m_target) return;
    QVObjectBase* target = m_target;
    for (std::uint32_t i = 0; i < target->m_weakRefCount; ++i) {
        if (target->m_weakRefs[i] == this) {
            // The last entry fills the gap, so order is not kept: a, this, c becomes a, c.
            target->m_weakRefs[i] = target->m_weakRefs[target->m_weakRefCount - 1];
            --target->m_weakRefCount;
            break;
        }
    }
}

void CWeakRef::SetTarget(QVObjectBase* target) {
    if (m_target && m_target != target) LeaveTarget();
    m_target = target;
}

void CWeakRef::ClearWeakRefs() {
    // Must run before m_target is nulled, because it finds the list through m_target.
    LeaveTarget();
    m_target = nullptr;
    QVObjectBase::ClearWeakRefs();
}

void CWeakRef::FreeImmediate(bool returnCells) {
    ClearWeakRefs();
    FreeMembers(returnCells, nullptr);
    delete this;
}

void CWeakRef::Free(bool returnCells, GCDecRefList* decRefs) {
    FreeMembers(returnCells, decRefs);
    delete this;
}
