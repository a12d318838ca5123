// What every data-structure builtin shares: the builtin signature, the handle check with its
// one message, and the ways a value goes back to the script.
#pragma once

#include <cstdint>

#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

// The structure of a valid handle; otherwise raises the bad-handle error and gives null (while
// errors are muted the builtin then just returns).
template <typename T>
T* DS_Checked(const DSHandleTable<T>& table, std::int32_t handle) {
    T* s = table.Get(handle);
    if (!s) Error_Raise("%s", kDSBadHandle);
    return s;
}
// Lists and maps ignore a destroy of a freed slot: only handles outside the table raise.
template <typename T>
void DS_DestroyInTable(const DSHandleTable<T>& table, std::int32_t argc, const RValue* args, void (*destroy)(std::int32_t)) {
    const std::int32_t handle = ArgInt(argc, args, 0);
    if (handle < 0 || handle >= table.m_used)
        Error_Raise("%s", kDSBadHandle);
    else
        destroy(handle);
}
template <typename T>
T* DS_CheckedArg(const DSHandleTable<T>& table, std::int32_t argc, const RValue* args, int index) {
    return DS_Checked(table, ArgInt(argc, args, index));
}

// The optional third argument of the read builtins: legacy when an integer above 0.
inline bool DS_LegacyArg(std::int32_t argc, const RValue* args) { return argc == 3 && ArgInt(argc, args, 2) > 0; }

// The registrars of each family, called by DS_InitFunctions and DSPriorityAndGrid_InitFunctions
// in the fixed order.
void DSStack_InitFunctions();
void DSQueue_InitFunctions();
void DSList_InitFunctions();
void DSMap_InitFunctions();
void DSPriority_InitFunctions();
void DSGrid_InitFunctions();
