// The interpreter's calls into script objects: locals objects, code statics and throws.
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/error_objects.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/calls.h"
#include "zarnith/vm/runtime_hooks.h"
#include "zarnith/vm/try_machinery.h"
#include "vm_internal.h"

int g_VMMaxLocals = 0;

void VM_SetMaxLocals(int count) { g_VMMaxLocals = count; }

// A negative slot count becomes 0 before the unsigned cast, which would turn -1 into 4294967295
// slots. The object goes back through VM_FreeLocals.
QVObjectBase* VM_NewLocals(int slotCount) {
    QVObjectBase* locals =
        QVObjectBase::Alloc(static_cast<std::uint32_t>(slotCount > 0 ? slotCount : 0), eRValueKind_unset,
                            OBJECT_KIND_STRUCT, false);
    locals->m_className = "Locals";
    locals->m_pPrevObject = nullptr;  // the static-object link
    return locals;
}

void VM_FreeLocals(QVObjectBase* locals, bool returnCells) {
    if (locals) QVObjectBase::FreeToPool(locals, returnCells);
}

QVObjectBase* Code_GetStaticObject(CCode* code) { return Code_MakeStaticObject(code); }

void VM_ThrowValue(RValue* value) { JS_Throw(value); }

// Callers must be ready for this to return: NotFound in operators_internal.h goes on to
// EndWithoutResult, which checks g_Unwinding to tell a pending throw from a silenced error.
void VM_ThrowReferenceError(const char* text) { JS_ThrowReferenceError(text); }
