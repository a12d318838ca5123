// Weak references: a struct whose "ref" member reads its target while the target lives and
// undefined once the target has been released. The collector does not follow the target.
#pragma once

#include "zarnith/value/object.h"

class CWeakRef : public QVObjectBase {
public:
    CWeakRef();
    ~CWeakRef() override;

    void FreeImmediate(bool returnCells) override;
    void Free(bool returnCells, GCDecRefList* decRefs) override;
    void ClearWeakRefs() override;

    // Leaves the previous target's weak-reference list and stores the new target. Callers
    // register it on the new target with QVObjectBase::AddWeakRef.
    void SetTarget(QVObjectBase* target);
    QVObjectBase* GetTarget() const { return m_target; }

private:
    friend class QVObjectBase;  // clears m_target when the target goes
    void LeaveTarget();

    QVObjectBase* m_target = nullptr;
};
