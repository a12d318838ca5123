// The data-structure registrar: every family in its fixed place, so builtin indices never move.
#include "zarnith/library/ds_builtins.h"

#include "zarnith/containers/ds_compare.h"
#include "zarnith/value/function_registry.h"
#include "ds_builtins_support.h"

namespace {

ZARNITH_ROUTINE(F_DsSetPrecision) { DS_SetPrecision(ArgReal(argc, args, 0)); }

}  // namespace

void DS_InitFunctions() {
    const SFunctionRow rows[] = {
        {"ds_set_precision", F_DsSetPrecision, 1, "tolerance"},
        {"ds_exists", F_DsExists, 2, "id, kind → true or false"},
    };
    Function_AddTable(rows);
    DSStack_InitFunctions();
    DSQueue_InitFunctions();
    DSList_InitFunctions();
    DSMap_InitFunctions();
}

void DSPriorityAndGrid_InitFunctions() {
    DSPriority_InitFunctions();
    DSGrid_InitFunctions();
}
