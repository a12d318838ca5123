/*
 * Runs the code entries listed in g_Wad.gameEndCodes in list order, passing the global object for
 * both instance arguments and freeing each result, since nothing reads it.
 */
#include "zarnith/shell/global_initialisers.h"

#include <cstdint>

#include "zarnith/shell/data_file.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/code.h"

namespace {

void RunCode(CCode* code) {
    CInstance* global = AsInstance(g_pGlobal);
    RValue result = RValue_Undefined();
    Code_ExecuteChecked(global, global, code, &result, 0);
    RValue_Free(&result);
}

}  // namespace

void GameEndCodes_Run() {
    for (std::uint32_t index : g_Wad.gameEndCodes) {
        CCode code(static_cast<std::int32_t>(index), 0);
        RunCode(&code);
    }
}
