/*
 * Keeps a small fixed table of registrar callbacks for each builtin group and runs them group by
 * group, in enum order. Registrars have to be added before InitZELFunctions walks the table; one
 * added later runs only if its group is registered again.
 */
#include "zarnith/shell/builtin_groups.h"

#include "zarnith/foundation/console.h"

namespace {

constexpr int kMaxRegistrarsPerGroup = 4;

// Indexed by eBuiltinGroup, so the order here must follow the enum.
const char* const kLabels[eBuiltinGroup_Count] = {
    "HighScore..", "Game..",   "Math..",       "Graphic..", "Action..",  "File..",    "Resource..",
    "Interaction..", "3D..",   "Particle..",   "Misc..",    "Time..",    "DS..",      "Sound..",
    "Physics..",   "Gamepad..", "Buffers..",   "Networking..", "Shaders..", "Vorn..", "Multiplayer..",
};

TBuiltinRegistrar g_registrars[eBuiltinGroup_Count][kMaxRegistrarsPerGroup] = {};

}  // namespace

void BuiltinGroups_Add(eBuiltinGroup group, TBuiltinRegistrar registrar) {
    if (group < 0 || group >= eBuiltinGroup_Count || !registrar) return;
    // Slots fill from the front, so a repeated registrar is met before the first null slot and is
    // not stored twice. A fifth distinct one finds no room: it is reported and dropped.
    for (TBuiltinRegistrar& slot : g_registrars[group]) {
        if (slot == registrar) return;
        if (!slot) {
            slot = registrar;
            return;
        }
    }
    MAIN_CONSOLE("Too many registrars for the builtin group %s\n", kLabels[group]);
}

void BuiltinGroups_Clear() {
    for (auto& group : g_registrars) {
        for (TBuiltinRegistrar& slot : group) slot = nullptr;
    }
}

const char* BuiltinGroups_Label(eBuiltinGroup group) {
    return (group >= 0 && group < eBuiltinGroup_Count) ? kLabels[group] : "";
}

void BuiltinGroups_Register(eBuiltinGroup group) {
    if (group < 0 || group >= eBuiltinGroup_Count) return;
    for (TBuiltinRegistrar registrar : g_registrars[group]) {
        if (registrar) registrar();
    }
}

void InitZELFunctions() {
    for (int group = 0; group < eBuiltinGroup_Count; ++group) {
        DEBUG_CONSOLE("%s", kLabels[group]);
        BuiltinGroups_Register(static_cast<eBuiltinGroup>(group));
    }
    DEBUG_CONSOLE("Fini\n");
}
