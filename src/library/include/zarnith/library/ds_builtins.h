// The script interface of the data structures: the builtin registrar, the grid accessors that
// release mode swaps, and the functions other subsystems and native extensions call to fill
// maps and lists from any thread.
#pragma once

#include <cstdint>

#include "zarnith/value/rvalue.h"

class CDS_List;

// The data-structure group registers its 136 builtins in a fixed order, in three steps: the
// four secure map builtins between the maps and the priority queues belong to the files
// builtins (SecureMap_InitFunctions), above this library.
// ds_set_precision, ds_exists, the stacks, queues, lists and maps.
void DS_InitFunctions();
// The priority queues and grids, after the secure map builtins.
void DSPriorityAndGrid_InitFunctions();

// Installs the checked (flag set) or unchecked "ds_grid_get"/"ds_grid_set".
void DS_SetGridAccessChecks(bool checked);

// The list of a valid handle; otherwise raises the bad-handle error and gives null.
CDS_List* DS_GetListOrError(std::int32_t handle);

// Lock-holding adds of a (string key, value) pair; false for a bad handle or an existing key.
bool DS_MapAddStringLocked(std::int32_t map, const char* key, const char* value);
bool DS_MapAddRealLocked(std::int32_t map, const char* key, double value);
bool DS_MapAddInt64Locked(std::int32_t map, const char* key, std::int64_t value);

// The functions native extensions reach through the runtime-callback table.
std::int32_t DS_ListCreate();
void DS_ListAddInt64(std::int32_t list, std::int64_t value);
// False (and nothing added) for a bad map handle; a bad list handle raises.
bool DS_ListAddMapLocked(std::int32_t list, std::int32_t map);
void DS_MapAddListLocked(std::int32_t map, const char* key, std::int32_t list);
void DS_MapClearLocked(std::int32_t map);
void DS_ListClearLocked(std::int32_t list);

