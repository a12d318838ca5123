// The builtin function groups. The header pass calls InitZELFunctions once per game-data load,
// after the header is read and before any script runs; it announces each group on the debug
// console and calls the group's registrars in the order they were added.
#pragma once

enum eBuiltinGroup : int {
    eBuiltinGroup_HighScore,  // registers nothing: loads "hiscore.dat"
    eBuiltinGroup_Game,
    eBuiltinGroup_Math,
    eBuiltinGroup_Graphic,
    eBuiltinGroup_Action,     // nothing
    eBuiltinGroup_File,
    eBuiltinGroup_Resource,
    eBuiltinGroup_Interaction,
    eBuiltinGroup_3D,
    eBuiltinGroup_Particle,
    eBuiltinGroup_Misc,
    eBuiltinGroup_Time,
    eBuiltinGroup_DS,
    eBuiltinGroup_Sound,
    eBuiltinGroup_Physics,
    eBuiltinGroup_Gamepad,
    eBuiltinGroup_Buffers,
    eBuiltinGroup_Networking,
    eBuiltinGroup_Shaders,
    eBuiltinGroup_Vorn,
    eBuiltinGroup_Multiplayer,
    eBuiltinGroup_Count,
};

using TBuiltinRegistrar = void (*)();

// Adds a registrar to a group (a few per group at most); adding one twice keeps one.
void BuiltinGroups_Add(eBuiltinGroup group, TBuiltinRegistrar registrar);
// Forgets every registrar (tests).
void BuiltinGroups_Clear();
const char* BuiltinGroups_Label(eBuiltinGroup group);
// Calls one group's registrars in the order they were added, as InitZELFunctions does for each
// group in turn (the build-time list of builtin names walks them one group at a time).
void BuiltinGroups_Register(eBuiltinGroup group);

void InitZELFunctions();
