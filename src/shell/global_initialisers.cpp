#include "zarnith/shell/global_initialisers.h"

#include <cstdint>
#include <vector>

#include "zarnith/shell/data_file.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/value/object.h"
#include "zarnith/value/rvalue.h"
#include "zarnith/vm/code.h"

namespace {

std::vector<CCode*> g_globalInitCodes;

void RunCode(CCode* code) {
    CInstance* global = AsInstance(g_pGlobal);
    RValue result = RValue_Undefined();
    Code_ExecuteChecked(global, global, code, &result, 0);
    RValue_Free(&result);
}

}  // namespace

bool GlobalInit_Run() {
    GlobalInit_Free();
    for (std::uint32_t index : g_Wad.globalInitCodes) {
        if (g_RunState.newRoomCode == eNewRoom_EndGame) break;
        CCode* code = new CCode(static_cast<std::int32_t>(index), 0);
        g_globalInitCodes.push_back(code);
        RunCode(code);
    }
    return true;
}

void GlobalInit_Free() {
    for (CCode* code : g_globalInitCodes) delete code;
    g_globalInitCodes.clear();
}

void GameEndCodes_Run() {
    for (std::uint32_t index : g_Wad.gameEndCodes) {
        CCode code(static_cast<std::int32_t>(index), 0);
        RunCode(&code);
    }
}
