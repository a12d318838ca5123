// What the game group's builtin files share: the argument readers and result setters of every
// builtin, and the ways an instance goes back to the script.
#pragma once

#include <cstdint>

#include "zarnith/value/builtin_result.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

class CInstance;

// An instance reference: 0x7FF80000 above the id's 32 bits.
inline RValue InstanceRef(std::int32_t id) {
    RValue v;
    RValue_SetRaw(v, eRValueKind_ref,
                  static_cast<std::int64_t>((0x7FF80000ull << 32) | static_cast<std::uint32_t>(id)));
    return v;
}

// A reference to the instance, or the number -4 for none.
void SetInstance(RValue& result, CInstance* instance);

// The motion-planning grid builtins, in their registration order.
#define GAME_MP_GRID_BUILTINS(X)                                                                        \
    X(F_MpGridCreate) X(F_MpGridDestroy) X(F_MpGridClearAll) X(F_MpGridClearCell) X(F_MpGridClearRectangle) \
    X(F_MpGridAddCell) X(F_MpGridGetCell) X(F_MpGridAddRectangle) X(F_MpGridAddInstances) X(F_MpGridPath)   \
    X(F_MpGridDraw) X(F_MpGridToDsGrid)                                                                 \
    X(F_MpLinearStep) X(F_MpLinearPath) X(F_MpLinearStepObject) X(F_MpLinearPathObject)                 \
    X(F_MpPotentialSettings) X(F_MpPotentialStep) X(F_MpPotentialPath) X(F_MpPotentialStepObject)       \
    X(F_MpPotentialPathObject)
#define GAME_DECLARE_BUILTIN(name) ZARNITH_ROUTINE(name);
GAME_MP_GRID_BUILTINS(GAME_DECLARE_BUILTIN)
