// The stack, queue and priority-queue builtins: main-thread structures, no lock.
#include "zarnith/containers/ds_containers.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/containers/ds_containers.h"
#include "zarnith/value/function_registry.h"
#include "ds_builtins_support.h"

namespace {

// Gives scripts stacks, queues and priority queues, each named by an integer handle. Apart from
// the create routines, a routine first turns its handle argument into an object through the table
// for that kind, stops if the lookup gives null, and otherwise calls the container and puts any
// answer in result. The TableOf overloads choose the table by pointer type alone, which lets one
// template body serve all three kinds. The handle tables are the shared state, and the
// registration functions at the end tie script names to routines.
DSHandleTable<CDS_Stack>* TableOf(CDS_Stack*) { return &DS_StackTable(); }
DSHandleTable<CDS_Queue>* TableOf(CDS_Queue*) { return &DS_QueueTable(); }
DSHandleTable<CDS_Priority>* TableOf(CDS_Priority*) { return &DS_PriorityTable(); }

// Unlike lists and maps, these kinds raise for a freed slot too.
template <typename T>
ZARNITH_ROUTINE(F_Destroy) {
    const std::int32_t handle = ArgInt(argc, args, 0);
    // The null pointer carries only a type to pick the overload; it is not dereferenced.
    DSHandleTable<T>& table = *TableOf(static_cast<T*>(nullptr));
    if (T* s = DS_Checked(table, handle)) {
        // The slot is released before the object is deleted, so the table does not hold a pointer
        // to a dead object. Both steps are needed, since Release is given only the handle and the
        // delete is done here.
        table.Release(handle);
        delete s;
    }
}

// T cannot be deduced from the parameters, so callers spell it out, as in Arg<T>(argc, args, 1)
// for the second argument. A null return means the handle was refused, and the caller must stop
// without touching the container.
template <typename T>
T* Arg(std::int32_t argc, const RValue* args, int index = 0) {
    return DS_CheckedArg(*TableOf(static_cast<T*>(nullptr)), argc, args, index);
}

template <typename T>
ZARNITH_ROUTINE(F_Clear) {
    if (T* s = Arg<T>(argc, args)) s->Clear();
}
template <typename T>
ZARNITH_ROUTINE(F_Copy) {
    // The target is resolved first, so a refused target ends the call before the source handle is
    // looked at, and nothing is copied unless both are found. Giving the same handle twice passes
    // the object to its own Copy.
    T* target = Arg<T>(argc, args);
    if (!target) return;
    if (T* source = Arg<T>(argc, args, 1)) target->Copy(source);
}
template <typename T>
ZARNITH_ROUTINE(F_Size) {
    // Result is written only after a successful lookup; a refused handle leaves it as it came in.
    if (T* s = Arg<T>(argc, args)) SetNumber(result, s->Size());
}
template <typename T>
ZARNITH_ROUTINE(F_Empty) {
    // The answer is the number 1 or 0, not a bool value.
    if (T* s = Arg<T>(argc, args)) SetNumber(result, s->Empty() ? 1 : 0);
}
template <typename T>
ZARNITH_ROUTINE(F_Write) {
    if (T* s = Arg<T>(argc, args)) SetNewText(result, s->WriteToString());
}

// --- stacks ------------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DsStackCreate) { SetNumber(result, DS_AddStack(new CDS_Stack())); }
// Registered with -1 where other rows give a fixed count, so the routine checks the count itself.
// Pushing 1, 2, 3 in one call leaves 3 on top.
ZARNITH_ROUTINE(F_DsStackPush) {
    // Tested before the handle is read: a call with no value to push raises even when the stack
    // exists.
    if (argc < 2) {
        Error_Raise("%s", kDSBadHandle);
        return;
    }
    CDS_Stack* s = Arg<CDS_Stack>(argc, args);
    if (!s) return;
    for (std::int32_t i = 1; i < argc; ++i) s->Push(&args[i]);
}
ZARNITH_ROUTINE(F_DsStackPop) {
    CDS_Stack* s = Arg<CDS_Stack>(argc, args);
    if (!s) return;
    // Set before the pop, so an empty stack, where Pop gives null, answers undefined.
    RValue_MakeUndefined(&result);
    if (RValue* slot = s->Pop()) {
        // The value moves out, as a dequeued one does: the collector no longer sees the slot
        // above the top, so nothing may be left there for a later clear to release.
        result = *slot;
        *slot = RValue_Number(0);
    }
}
ZARNITH_ROUTINE(F_DsStackTop) {
    // Copies and leaves the value on the stack, unlike F_DsStackPop, which moves it out.
    if (CDS_Stack* s = Arg<CDS_Stack>(argc, args)) SetCopy(result, s->Top());
}
ZARNITH_ROUTINE(F_DsStackRead) {
    CDS_Stack* s = Arg<CDS_Stack>(argc, args);
    if (!s) return;
    // The third argument is optional and read only if present; zero and negative numbers both mean
    // not legacy.
    const bool legacy = argc > 2 && ArgInt(argc, args, 2) > 0;
    s->ReadFromString(ArgText(argc, args, 1, ""), legacy);
}

// --- queues ------------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DsQueueCreate) { SetNumber(result, DS_AddQueue(new CDS_Queue())); }
// Has no count check, unlike F_DsStackPush: with only a handle the loop does not run and the queue
// is unchanged. Enqueuing 5, 6 puts 5 ahead of 6.
ZARNITH_ROUTINE(F_DsQueueEnqueue) {
    CDS_Queue* q = Arg<CDS_Queue>(argc, args);
    if (!q) return;
    for (std::int32_t i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}
ZARNITH_ROUTINE(F_DsQueueDequeue) {
    CDS_Queue* q = Arg<CDS_Queue>(argc, args);
    if (!q) return;
    // Covers the empty queue: Dequeue gives null and undefined stands as the answer.
    RValue_MakeUndefined(&result);
    if (RValue* slot = q->Dequeue()) {
        // The value moves out; its slot keeps the number 0.
        result = *slot;
        *slot = RValue_Number(0);
    }
}
ZARNITH_ROUTINE(F_DsQueueHead) {
    if (CDS_Queue* q = Arg<CDS_Queue>(argc, args)) SetCopy(result, q->Head());
}
ZARNITH_ROUTINE(F_DsQueueTail) {
    if (CDS_Queue* q = Arg<CDS_Queue>(argc, args)) SetCopy(result, q->Tail());
}
ZARNITH_ROUTINE(F_DsQueueRead) {
    CDS_Queue* q = Arg<CDS_Queue>(argc, args);
    if (!q) return;
    // Same rule as in F_DsStackRead: present and greater than zero.
    const bool legacy = argc > 2 && ArgInt(argc, args, 2) > 0;
    q->ReadFromString(ArgText(argc, args, 1, ""), legacy);
}

// --- priority queues ---------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DsPriorityCreate) { SetNumber(result, DS_AddPriority(new CDS_Priority())); }
ZARNITH_ROUTINE(F_DsPriorityAdd) {
    // The value comes before its priority, so a script call of (p, "a", 5) adds "a" with priority
    // 5.
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) p->Add(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsPriorityChangePriority) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) p->ChangePriority(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsPriorityFindPriority) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) SetCopy(result, p->FindPriority(&ArgValue(argc, args, 1)));
}
ZARNITH_ROUTINE(F_DsPriorityDeleteValue) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) p->DeleteValue(&ArgValue(argc, args, 1));
}
ZARNITH_ROUTINE(F_DsPriorityDeleteMin) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) {
        // DeleteMin writes its answer through the pointer, so result is first put in a known state
        // that owns nothing. What an empty queue answers is decided inside DeleteMin.
        RValue_MakeUndefined(&result);
        p->DeleteMin(&result);
    }
}
ZARNITH_ROUTINE(F_DsPriorityDeleteMax) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) {
        RValue_MakeUndefined(&result);
        p->DeleteMax(&result);
    }
}
ZARNITH_ROUTINE(F_DsPriorityFindMin) {
    // Copies the value and leaves the entry in the queue; F_DsPriorityDeleteMin is the one that
    // removes it.
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) SetCopy(result, p->FindMin());
}
ZARNITH_ROUTINE(F_DsPriorityFindMax) {
    if (CDS_Priority* p = Arg<CDS_Priority>(argc, args)) SetCopy(result, p->FindMax());
}
ZARNITH_ROUTINE(F_DsPriorityRead) {
    CDS_Priority* p = Arg<CDS_Priority>(argc, args);
    if (!p) return;
    // Read with ArgBool and no count test, where the stack and queue readers compare a number with
    // zero.
    const bool legacy = ArgBool(argc, args, 2);
    p->ReadFromString(ArgText(argc, args, 1, ""), legacy);
}

}  // namespace

void DSStack_InitFunctions() {
    // Keep the rows in this order, since builtin indices follow the order of registration. The
    // read row states 2 arguments although the routine also accepts a third.
    const SFunctionRow rows[] = {
        {"ds_stack_create", F_DsStackCreate, 0, "→ stack id"},
        {"ds_stack_destroy", F_Destroy<CDS_Stack>, 1, "stack"},
        {"ds_stack_clear", F_Clear<CDS_Stack>, 1, "stack"},
        {"ds_stack_copy", F_Copy<CDS_Stack>, 2, "target, source"},
        {"ds_stack_size", F_Size<CDS_Stack>, 1, "stack → count"},
        {"ds_stack_empty", F_Empty<CDS_Stack>, 1, "stack → true or false"},
        {"ds_stack_push", F_DsStackPush, -1, "stack, value"},
        {"ds_stack_pop", F_DsStackPop, 1, "stack → value or undefined"},
        {"ds_stack_top", F_DsStackTop, 1, "stack → value or undefined"},
        {"ds_stack_write", F_Write<CDS_Stack>, 1, "stack → string"},
        {"ds_stack_read", F_DsStackRead, 2, "stack, text, [legacy]"},
    };
    // The array is local and ends with this call, so nothing may keep a pointer into it
    // afterwards.
    Function_AddTable(rows);
}

void DSQueue_InitFunctions() {
    const SFunctionRow rows[] = {
        {"ds_queue_create", F_DsQueueCreate, 0, "→ queue id"},
        {"ds_queue_destroy", F_Destroy<CDS_Queue>, 1, "queue"},
        {"ds_queue_clear", F_Clear<CDS_Queue>, 1, "queue"},
        {"ds_queue_copy", F_Copy<CDS_Queue>, 2, "target, source"},
        {"ds_queue_size", F_Size<CDS_Queue>, 1, "queue → count"},
        {"ds_queue_empty", F_Empty<CDS_Queue>, 1, "queue → true or false"},
        {"ds_queue_enqueue", F_DsQueueEnqueue, -1, "queue, value"},
        {"ds_queue_dequeue", F_DsQueueDequeue, 1, "queue → value or undefined"},
        {"ds_queue_head", F_DsQueueHead, 1, "queue → value or undefined"},
        {"ds_queue_tail", F_DsQueueTail, 1, "queue → value or undefined"},
        {"ds_queue_write", F_Write<CDS_Queue>, 1, "queue → string"},
        {"ds_queue_read", F_DsQueueRead, 2, "queue, text, [legacy]"},
    };
    Function_AddTable(rows);
}

// Registered apart from stacks and queues, through DSPriorityAndGrid_InitFunctions, which places
// these rows directly before the grid rows.
void DSPriority_InitFunctions() {
    const SFunctionRow rows[] = {
        {"ds_priority_create", F_DsPriorityCreate, 0, "→ priority id"},
        {"ds_priority_destroy", F_Destroy<CDS_Priority>, 1, "priority"},
        {"ds_priority_clear", F_Clear<CDS_Priority>, 1, "priority"},
        {"ds_priority_copy", F_Copy<CDS_Priority>, 2, "target, source"},
        {"ds_priority_size", F_Size<CDS_Priority>, 1, "priority → count"},
        {"ds_priority_empty", F_Empty<CDS_Priority>, 1, "priority → true or false"},
        {"ds_priority_add", F_DsPriorityAdd, 3, "priority, value, priority"},
        {"ds_priority_change_priority", F_DsPriorityChangePriority, 3, "priority, value, new priority"},
        {"ds_priority_find_priority", F_DsPriorityFindPriority, 2, "priority, value → priority or undefined"},
        {"ds_priority_delete_value", F_DsPriorityDeleteValue, 2, "priority, value"},
        {"ds_priority_delete_min", F_DsPriorityDeleteMin, 1, "priority → value or 0"},
        {"ds_priority_find_min", F_DsPriorityFindMin, 1, "priority → value or undefined"},
        {"ds_priority_delete_max", F_DsPriorityDeleteMax, 1, "priority → value or 0"},
        {"ds_priority_find_max", F_DsPriorityFindMax, 1, "priority → value or undefined"},
        {"ds_priority_write", F_Write<CDS_Priority>, 1, "priority → string"},
        {"ds_priority_read", F_DsPriorityRead, 2, "priority, text, [legacy]"},
    };
    Function_AddTable(rows);
}
