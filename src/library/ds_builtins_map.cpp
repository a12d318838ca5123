// The map builtins. Each holds "DsMutex" from its handle check to its return, so a worker
// thread filling a result map never sees a builtin half-way through the same map.
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "ds_builtins_support.h"

namespace {

// Script builtins over the table of map handles, plus a few functions through which native code
// fills or clears a map. A typical routine takes the lock, turns its first argument into a
// CDS_Map, calls a method on it and converts the answer into result. A handle that names no map
// raises an error and yields null, so the pointer must be tested before use. Handles stored as
// nested structures carry a mark in their kind, set by the nested add and replace routines, tested
// by F_DsMapIs and stripped by F_DsMapSetPost and F_DsMapToArray. DSMap_InitFunctions binds the
// routines to their script names.
CDS_Map* MapArg(std::int32_t argc, const RValue* args, int index = 0) { return DS_CheckedArg(DS_MapTable(), argc, args, index); }

ZARNITH_ROUTINE(F_DsMapCreate) {
    CDSLockGuard hold;
    // Only a call with exactly one argument chooses the bucket count; ds_map_create() gets 256.
    const std::int32_t buckets = argc == 1 ? ArgInt(argc, args, 0) : 256;
    SetNumber(result, DS_AddMap(new CDS_Map(buckets)));
}

ZARNITH_ROUTINE(F_DsMapDestroy) {
    CDSLockGuard hold;
    // The range test uses m_used, not whether a map is still there: with m_used at 4, handles 0 to
    // 3 reach DS_DestroyMap, while -1 and 4 raise the error.
    DS_DestroyInTable(DS_MapTable(), argc, args, DS_DestroyMap);
}

ZARNITH_ROUTINE(F_DsMapClear) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) m->Clear();
}
// Both handles are resolved before anything changes, so a bad source leaves the target as it was.
// A bad target returns at once and the source is not looked up, which keeps it to one error.
ZARNITH_ROUTINE(F_DsMapCopy) {
    CDSLockGuard hold;
    CDS_Map* target = MapArg(argc, args);
    if (!target) return;
    if (CDS_Map* source = MapArg(argc, args, 1)) target->Copy(source);
}
ZARNITH_ROUTINE(F_DsMapSize) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) SetNumber(result, m->Size());
}
ZARNITH_ROUTINE(F_DsMapEmpty) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) SetNumber(result, m->Empty() ? 1 : 0);
}
ZARNITH_ROUTINE(F_DsMapAdd) {
    CDSLockGuard hold;
    // Written before the handle check, so that a bad handle still answers 0 while errors are
    // muted.
    SetNumber(result, 0);
    if (CDS_Map* m = MapArg(argc, args)) SetNumber(result, m->Add(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2)) ? 1 : 0);
}
ZARNITH_ROUTINE(F_DsMapSet) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) m->Set(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsMapSetPre) {
    CDSLockGuard hold;
    // The answer is the new value and is set before the handle check, so it is given even for a
    // bad handle. F_DsMapSetPost checks first and then leaves result alone.
    SetCopy(result, &ArgValue(argc, args, 2));
    if (CDS_Map* m = MapArg(argc, args)) m->Set(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2));
}
ZARNITH_ROUTINE(F_DsMapSetPost) {
    CDSLockGuard hold;
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    // A missing key leaves the new value as the answer.
    SetCopy(result, &ArgValue(argc, args, 2));
    // Set receives result as the place for the value it replaces: if the key held 5 and the call
    // passes 8, the map ends with 8 and the script gets 5.
    m->Set(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2), &result);
    // The replaced value may have been a nested list or map; the mask removes its mark so the
    // script receives a plain value.
    result.kind &= RVALUE_KIND_MASK;
}

// add_list and add_map: the third argument must be a plain number naming a live structure.
template <bool IsMap>
ZARNITH_ROUTINE(F_DsMapAddNested) {
    CDSLockGuard hold;
    SetNumber(result, 0);
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    const RValue& h = ArgValue(argc, args, 2);
    // The kind is compared whole, so an integer kind or a number with flag bits is refused here,
    // whereas F_DsMapReplaceNested accepts whatever ArgInt converts. The kind test must come
    // first, because h.val is read as a double only once it has passed.
    const bool valid = h.kind == eRValueKind_number &&
                       (IsMap ? DS_MapTable().Get(static_cast<std::int32_t>(h.val)) != nullptr
                              : DS_ListTable().Get(static_cast<std::int32_t>(h.val)) != nullptr);
    if (!valid) {
        Error_Raise(IsMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    RValue marked = h;
    // The mark goes on a local copy, so the script's own argument keeps its kind. It is what later
    // tells a nested handle from an ordinary number of the same value.
    marked.kind = IsMap ? eDSMark_NestedMap : eDSMark_NestedList;
    SetNumber(result, m->Add(&ArgValue(argc, args, 1), &marked) ? 1 : 0);
}

ZARNITH_ROUTINE(F_DsMapReplace) {
    CDSLockGuard hold;
    SetNumber(result, 0);
    if (CDS_Map* m = MapArg(argc, args)) SetNumber(result, m->Replace(&ArgValue(argc, args, 1), &ArgValue(argc, args, 2)) ? 1 : 0);
}

template <bool IsMap>
ZARNITH_ROUTINE(F_DsMapReplaceNested) {
    CDSLockGuard hold;
    SetNumber(result, 0);
    // The handle is kept as an integer, rather than going through MapArg, because the
    // self-reference test below needs it.
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDS_Map* m = DS_Checked(DS_MapTable(), handle);
    if (!m) return;
    const std::int32_t nested = ArgInt(argc, args, 2);
    // Replacing a value of map 3 with map 3 itself raises the error and answers 0. The test
    // applies to maps only, since list 3 and map 3 live in different tables.
    if (IsMap && nested == handle) {
        Error_Raise("Unable to use same map for replace");
        return;
    }
    if (IsMap ? !DS_MapTable().Get(nested) : !DS_ListTable().Get(nested)) {
        Error_Raise(IsMap ? "Invalid map index for value" : "Invalid list index for value");
        return;
    }
    RValue marked = ArgValue(argc, args, 2);
    // The top four bits are cleared before the new mark goes in, and the low 28 keep the
    // argument's kind: 0x40000005 becomes 0x00000005, then gains the mark. A mark already on the
    // argument therefore cannot mix with the new one.
    marked.kind = (marked.kind & 0x0FFFFFFFu) | (IsMap ? eDSMark_NestedMap : eDSMark_NestedList);
    SetNumber(result, m->Replace(&ArgValue(argc, args, 1), &marked) ? 1 : 0);
}

ZARNITH_ROUTINE(F_DsMapDelete) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) m->Delete(&ArgValue(argc, args, 1));
}
ZARNITH_ROUTINE(F_DsMapExists) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) SetNumber(result, m->Exists(&ArgValue(argc, args, 1)) ? 1 : 0);
}
ZARNITH_ROUTINE(F_DsMapFindValue) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) {
        // The entry belongs to the map, so its value is copied out while the lock is still held. A
        // missing key passes null, for the undefined named in this builtin's row.
        const SDSMapEntry* e = m->Find(&ArgValue(argc, args, 1));
        SetCopy(result, e ? &e->m_value : nullptr);
    }
}

// Gives three answers for a valid map: undefined for a missing key, true when the entry carries
// Mark, false otherwise. A handle stored through ds_map_add_list carries the list mark; the same
// number stored through ds_map_add is just a number.
template <std::uint32_t Mark>
ZARNITH_ROUTINE(F_DsMapIs) {
    CDSLockGuard hold;
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    RValue_MakeUndefined(&result);
    if (const SDSMapEntry* e = m->Find(&ArgValue(argc, args, 1))) SetBool(result, (e->m_value.kind & Mark) != 0);
}

// Shared ending of the four key walks. A null entry, as when no next key exists, becomes the same
// missing answer as in F_DsMapFindValue. Call it with the lock held, because e points into the
// map.
void ReturnKey(RValue& result, const SDSMapEntry* e) { SetCopy(result, e ? &e->m_key : nullptr); }

ZARNITH_ROUTINE(F_DsMapFindFirst) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) ReturnKey(result, m->FindFirst());
}
ZARNITH_ROUTINE(F_DsMapFindLast) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) ReturnKey(result, m->FindLast());
}
ZARNITH_ROUTINE(F_DsMapFindNext) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) ReturnKey(result, m->FindNext(&ArgValue(argc, args, 1)));
}
ZARNITH_ROUTINE(F_DsMapFindPrevious) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) ReturnKey(result, m->FindPrevious(&ArgValue(argc, args, 1)));
}

template <bool Keys>
ZARNITH_ROUTINE(F_DsMapToArray) {
    CDSLockGuard hold;
    RValue_MakeUndefined(&result);
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    std::int32_t i = 0;
    if (argc >= 2) {
        if (RValue_Kind(ArgValue(argc, args, 1)) != eRValueKind_array) {
            Error_Raise("expected array got %s\n", RValue_GetKindName(&ArgValue(argc, args, 1)));
            return;
        }
        RValue_Copy(&result, &ArgValue(argc, args, 1));
        // Entries go after the elements already present: with an array of 3 and a map of 2
        // entries, indices 3 and 4 are written. Without an array argument, i stays 0.
        i = result.pArray ? result.pArray->m_length : 0;
    }
    m->ForEach([&result, &i](SDSMapEntry* e) {
        RValue v = Keys ? e->m_key : e->m_value;
        // Nested handles lose their mark here, so the array receives them as plain values.
        v.kind &= RVALUE_KIND_MASK;
        Array_AssignElement(&result, &v, nullptr, i++);
    });
}

ZARNITH_ROUTINE(F_DsMapWrite) {
    CDSLockGuard hold;
    if (CDS_Map* m = MapArg(argc, args)) SetNewText(result, m->WriteToString());
}
ZARNITH_ROUTINE(F_DsMapRead) {
    CDSLockGuard hold;
    CDS_Map* m = MapArg(argc, args);
    if (!m) return;
    const char* text = ArgText(argc, args, 1, "");
    // The legacy flag is read (and checked) for its errors only: maps have one legacy form.
    if (argc == 3) (void)ArgInt(argc, args, 2);
    m->ReadFromString(text);
}

}  // namespace

// A null value is stored as an empty string. The flag starts false, so it remains the answer if
// the add never sets it, and the local string is released only after the add has run.
bool DS_MapAddStringLocked(std::int32_t map, const char* key, const char* value) {
    RValue v;
    RValue_CreateString(&v, value ? value : "");
    bool added = false;
    DS_MapAddValueLocked(map, key, v, &added);
    RValue_MakeUndefined(&v);
    return added;
}

bool DS_MapAddRealLocked(std::int32_t map, const char* key, double value) {
    bool added = false;
    DS_MapAddValueLocked(map, key, RValue_Number(value), &added);
    return added;
}

bool DS_MapAddInt64Locked(std::int32_t map, const char* key, std::int64_t value) {
    bool added = false;
    DS_MapAddValueLocked(map, key, RValue_Int64(value), &added);
    return added;
}

// Takes the lock itself and checks both handles before creating the key string, so the early
// returns have nothing to release. The result of Add is dropped, so the caller is not told when
// the pair was not added.
void DS_MapAddListLocked(std::int32_t map, const char* key, std::int32_t list) {
    CDSLockGuard hold;
    CDS_Map* m = DS_Checked(DS_MapTable(), map);
    if (!m) return;
    if (!DS_ListTable().Get(list)) {
        Error_Raise("Invalid list index for value");
        return;
    }
    RValue k;
    RValue_CreateString(&k, key ? key : "");
    RValue marked = RValue_Number(list);
    marked.kind = eDSMark_NestedList;
    m->Add(&k, &marked);
    RValue_MakeUndefined(&k);
}

void DS_MapClearLocked(std::int32_t map) {
    CDSLockGuard hold;
    if (CDS_Map* m = DS_Checked(DS_MapTable(), map)) m->Clear();
}

// Rows are registered in the order written. The template flag must match the name: false is the
// list form and true the map form, while for the array builtins true means keys.
void DSMap_InitFunctions() {
    const SFunctionRow rows[] = {
        {"ds_map_create", F_DsMapCreate, 0, "[bucket count] → map id"},
        {"ds_map_destroy", F_DsMapDestroy, 1, "map"},
        {"ds_map_clear", F_DsMapClear, 1, "map"},
        {"ds_map_copy", F_DsMapCopy, 2, "target map, source map"},
        {"ds_map_size", F_DsMapSize, 1, "map → entry count"},
        {"ds_map_empty", F_DsMapEmpty, 1, "map → true or false"},
        {"ds_map_add", F_DsMapAdd, 3, "map, key, value → true or false"},
        {"ds_map_set", F_DsMapSet, 3, "map, key, value"},
        {"ds_map_set_pre", F_DsMapSetPre, 3, "map, key, value"},
        {"ds_map_set_post", F_DsMapSetPost, 3, "map, key, value"},
        {"ds_map_add_list", F_DsMapAddNested<false>, 3, "map, key, list handle → true or false"},
        {"ds_map_add_map", F_DsMapAddNested<true>, 3, "map, key, map handle → true or false"},
        {"ds_map_replace", F_DsMapReplace, 3, "map, key, value → true or false"},
        {"ds_map_replace_list", F_DsMapReplaceNested<false>, 3, "map, key, list handle → true or false"},
        {"ds_map_replace_map", F_DsMapReplaceNested<true>, 3, "map, key, map handle → true or false"},
        {"ds_map_delete", F_DsMapDelete, 2, "map, key"},
        {"ds_map_exists", F_DsMapExists, 2, "map, key → true or false"},
        {"ds_map_find_value", F_DsMapFindValue, 2, "map, key → value or undefined"},
        {"ds_map_is_map", F_DsMapIs<eDSMark_NestedMap>, 2, "map, key → true or false"},
        {"ds_map_is_list", F_DsMapIs<eDSMark_NestedList>, 2, "map, key → true or false"},
        {"ds_map_find_first", F_DsMapFindFirst, 1, "map → key or undefined"},
        {"ds_map_find_last", F_DsMapFindLast, 1, "map → key or undefined"},
        {"ds_map_find_next", F_DsMapFindNext, 2, "map, key → key or undefined"},
        {"ds_map_find_previous", F_DsMapFindPrevious, 2, "map, key → key or undefined"},
        {"ds_map_keys_to_array", F_DsMapToArray<true>, -1, "map, [array] → array"},
        {"ds_map_values_to_array", F_DsMapToArray<false>, -1, "map, [array] → array"},
        {"ds_map_write", F_DsMapWrite, 1, "map → string"},
        {"ds_map_read", F_DsMapRead, 2, "map, text, [legacy]"},
    };
    Function_AddTable(rows);
}
