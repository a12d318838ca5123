// The list builtins.
#include "zarnith/containers/ds_list.h"
#include "zarnith/foundation/console.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/value/function_registry.h"
#include "ds_builtins_support.h"

// Gives scripts growable lists, with a few plain functions after them for use from C++. Both
// groups find lists through DS_GetListOrError and do nothing further on null. An item can be
// marked as holding a nested list or map; the mark is an extra bit in the item's kind field beside
// its ordinary kind, so code that hands out or tests a kind has to allow for it. The functions
// ending in Locked hold the lock from the lookup to their return.
CDS_List* DS_GetListOrError(std::int32_t handle) { return DS_Checked(DS_ListTable(), handle); }

namespace {

// Reads only the first argument, so F_DsListCopy resolves its source handle itself.
CDS_List* ListArg(std::int32_t argc, const RValue* args) { return DS_GetListOrError(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_DsListCreate) { SetNumber(result, DS_AllocListIndex()); }

ZARNITH_ROUTINE(F_DsListDestroy) {
    DS_DestroyInTable(DS_ListTable(), argc, args, DS_DestroyList);
}

ZARNITH_ROUTINE(F_DsListClear) {
    if (CDS_List* l = ListArg(argc, args)) l->Clear();
}
ZARNITH_ROUTINE(F_DsListCopy) {
    CDS_List* target = ListArg(argc, args);
    if (!target) return;
    // Looked up only once the target is known to be good; the target is unchanged if the source is
    // refused.
    CDS_List* source = DS_GetListOrError(ArgInt(argc, args, 1));
    if (source) target->Copy(source);
}
ZARNITH_ROUTINE(F_DsListSize) {
    // Stored before the lookup, so a refused handle answers 0, whereas F_DsListEmpty then leaves
    // result untouched.
    SetNumber(result, 0);
    if (CDS_List* l = ListArg(argc, args)) SetNumber(result, l->Size());
}
ZARNITH_ROUTINE(F_DsListEmpty) {
    if (CDS_List* l = ListArg(argc, args)) SetNumber(result, l->Empty() ? 1 : 0);
}
ZARNITH_ROUTINE(F_DsListAdd) {
    // The row is registered with -1, so the count is checked here: a handle with no value raises
    // before the list is looked up. Adding 1, 2 in one call appends them in that order.
    if (argc < 2) {
        Error_Raise("%s", kDSBadHandle);
        return;
    }
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    for (std::int32_t i = 1; i < argc; ++i) l->Add(&args[i]);
}
ZARNITH_ROUTINE(F_DsListInsert) {
    // The position is passed on as given; what happens outside the list is settled in CDS_List.
    if (CDS_List* l = ListArg(argc, args)) l->Insert(ArgInt(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsListReplace) {
    if (CDS_List* l = ListArg(argc, args)) l->Replace(ArgInt(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsListDelete) {
    if (CDS_List* l = ListArg(argc, args)) l->Delete(ArgInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_DsListFindIndex) {
    if (CDS_List* l = ListArg(argc, args)) SetNumber(result, l->FindIndex(&ArgValue(argc, args, 1)));
}
ZARNITH_ROUTINE(F_DsListFindValue) {
    if (CDS_List* l = ListArg(argc, args)) SetCopy(result, l->GetItem(ArgInt(argc, args, 1)));
}

template <std::uint32_t Mark>
ZARNITH_ROUTINE(F_DsListIs) {
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    // Gives three answers: true, false, or undefined when the list has no item at that position.
    RValue_MakeUndefined(&result);
    // Tests the bit rather than comparing the whole field, which also holds the item's ordinary
    // kind.
    if (const RValue* item = l->GetItem(ArgInt(argc, args, 1))) SetBool(result, (item->kind & Mark) != 0);
}

template <std::uint32_t Mark>
ZARNITH_ROUTINE(F_DsListMarkAs) {
    // Stands as the answer for both a refused handle and a position with no item.
    SetNumber(result, -1);
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    RValue* item = l->GetItem(ArgInt(argc, args, 1));
    if (!item) return;
    // Adds the bit and keeps the rest, so the value and its kind stay as they were, and a mark set
    // earlier is not cleared.
    item->kind |= Mark;
    SetCopy(result, item);
}

ZARNITH_ROUTINE(F_DsListSort) {
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    const bool ascending = ArgBool(argc, args, 1);
    l->Sort(ascending);
}
ZARNITH_ROUTINE(F_DsListShuffle) {
    if (CDS_List* l = ListArg(argc, args)) l->Shuffle();
}
ZARNITH_ROUTINE(F_DsListWrite) {
    if (CDS_List* l = ListArg(argc, args)) SetNewText(result, l->WriteToString());
}
ZARNITH_ROUTINE(F_DsListRead) {
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    const bool legacy = DS_LegacyArg(argc, args);
    l->ReadFromString(ArgText(argc, args, 1, ""), legacy);
}

ZARNITH_ROUTINE(F_DsListSet) {
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDS_List* l = DS_GetListOrError(handle);
    if (!l) return;
    const std::int32_t position = ArgInt(argc, args, 1);
    // Negative positions stop here with a console message that needs the handle, hence the
    // separate variable. Other positions, including those past the end, go on to Set.
    if (position < 0) {
        SECOND_CONSOLE("LIST %d index is negative (%d)\n", handle, position);
        return;
    }
    l->Set(position, &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsListSetPost) {
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    // Result is passed to Set to receive the old value, so it must hold something valid
    // beforehand.
    RValue_MakeUndefined(&result);
    l->Set(ArgInt(argc, args, 1), &ArgValue(argc, args, 2), &result);
    // Strips the mark bits from the old value, so an item marked as a nested map comes back to the
    // script with its ordinary kind only.
    result.kind &= RVALUE_KIND_MASK;
}
ZARNITH_ROUTINE(F_DsListSetPre) {
    CDS_List* l = ListArg(argc, args);
    if (!l) return;
    // The answer is the value given, also when a refused position raised while errors are muted.
    l->Set(ArgInt(argc, args, 1), &ArgValue(argc, args, 2));
    SetCopy(result, &ArgValue(argc, args, 2));
}

}  // namespace

std::int32_t DS_ListCreate() {
    RValue result = RValue_Undefined();
    // Calling the routine with null pointers and no arguments works because F_DsListCreate reads
    // none of them. If it ever takes an argument, this call must change too.
    F_DsListCreate(result, nullptr, nullptr, 0, nullptr);
    return static_cast<std::int32_t>(result.val);
}

void DS_ListAddInt64(std::int32_t list, std::int64_t value) {
    if (CDS_List* l = DS_GetListOrError(list)) {
        // Wrapped as an int64 and not as a number, since a double cannot hold every integer beyond
        // 2 to the 53rd. No lock is taken here, unlike in the two functions below.
        const RValue v = RValue_Int64(value);
        l->Add(&v);
    }
}

bool DS_ListAddMapLocked(std::int32_t list, std::int32_t map) {
    // Taken before the lookup and held to the end, so adding the item and marking it form one step
    // for other holders of this lock.
    CDSLockGuard hold;
    CDS_List* l = DS_GetListOrError(list);
    // An extension's map handle is checked too: a mark on a handle that names nothing would
    // let a later clear destroy whatever map takes that slot.
    if (!l || !DS_MapTable().Get(map)) return false;
    const RValue v = RValue_Number(map);
    l->Add(&v);
    // Marks the item just added, which is the last one: a list of 3 becomes 4 and index 3 is
    // marked. Anything added between the two steps would receive the mark instead.
    l->GetItem(l->Size() - 1)->kind |= eDSMark_NestedMap;
    return true;
}

void DS_ListClearLocked(std::int32_t list) {
    // Must come before the lookup, so the list cannot be removed under the same lock between
    // finding and clearing it.
    CDSLockGuard hold;
    if (CDS_List* l = DS_GetListOrError(list)) l->Clear();
}

void DSList_InitFunctions() {
    // Row order sets the builtin indices, so keep it. The is and mark rows share two templates and
    // differ only in the mark passed.
    const SFunctionRow rows[] = {
        {"ds_list_create", F_DsListCreate, 0, "→ list id"},
        {"ds_list_destroy", F_DsListDestroy, 1, "list"},
        {"ds_list_clear", F_DsListClear, 1, "list"},
        {"ds_list_copy", F_DsListCopy, 2, "target list, source list"},
        {"ds_list_size", F_DsListSize, 1, "list → item count"},
        {"ds_list_empty", F_DsListEmpty, 1, "list → true or false"},
        {"ds_list_add", F_DsListAdd, -1, "list, value"},
        {"ds_list_insert", F_DsListInsert, 3, "list, position, value"},
        {"ds_list_replace", F_DsListReplace, 3, "list, position, value"},
        {"ds_list_delete", F_DsListDelete, 2, "list, position"},
        {"ds_list_find_index", F_DsListFindIndex, 2, "list, value → position or -1"},
        {"ds_list_find_value", F_DsListFindValue, 2, "list, position → item or undefined"},
        {"ds_list_is_map", F_DsListIs<eDSMark_NestedMap>, 2, "list, position → true or false"},
        {"ds_list_is_list", F_DsListIs<eDSMark_NestedList>, 2, "list, position → true or false"},
        {"ds_list_mark_as_list", F_DsListMarkAs<eDSMark_NestedList>, 2, "list, position → item or -1"},
        {"ds_list_mark_as_map", F_DsListMarkAs<eDSMark_NestedMap>, 2, "list, position → item or -1"},
        {"ds_list_sort", F_DsListSort, 2, "list, ascending"},
        {"ds_list_shuffle", F_DsListShuffle, 1, "list"},
        {"ds_list_write", F_DsListWrite, 1, "list → string"},
        {"ds_list_read", F_DsListRead, 2, "list, text, [legacy]"},
        {"ds_list_set", F_DsListSet, 3, "list, position, value"},
        {"ds_list_set_post", F_DsListSetPost, 3, "list, position, value"},
        {"ds_list_set_pre", F_DsListSetPre, 3, "list, position, value"},
    };
    Function_AddTable(rows);
}
