// Preparing the loaded game: each subsystem links what it read.
#include <cstdint>
#include <vector>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/graphics/render_state.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/data_file.h"
#include "zarnith/shell/extension_interface.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/vm/script.h"

namespace {

// Runs one stage and passes its result on. Either text may be null: no progress text logs nothing,
// and no failure text fails without a message box.
bool Step(bool (*step)(), const char* progress, const char* failure) {
    if (progress) DEBUG_CONSOLE("%s", progress);
    if (step()) return true;
    if (failure) Common_ShowMessageBox(failure);
    return false;
}

// Compiles the scripts and runs the global initialisers the GLOB chunk names.
bool PrepareScripts() {
    // The copy gives Script_SetGlobalInitCodes a plain int32 array. It lives until this function
    // returns, so the pointer stays good throughout Script_Prepare.
    std::vector<std::int32_t> codes(g_Wad.globalInitCodes.begin(), g_Wad.globalInitCodes.end());
    Script_SetGlobalInitCodes(codes.data(), static_cast<int>(codes.size()));
    return Script_Prepare();
}

}  // namespace

// Stages run in a fixed order and the first failure ends the whole preparation with false. Stages
// already done are not undone, and the render state is pushed only when all have succeeded.
bool PrepareGame() {
    SAudioStart audio;
    // Borrowed from g_GameHeader, not copied here.
    audio.gameName = g_GameHeader.displayName.c_str();
    audio.noAudio = g_CommandLine.noAudio;
    audio.audioEnabled = g_GameOptions.Get(eOption_Audio);
    Audio_Init(audio);
    // Cleared only after Audio_Init, which therefore sees the game's own audio option next to the
    // noAudio switch. Later readers of the option find audio off.
    if (g_CommandLine.noAudio) g_GameOptions.Set(eOption_Audio, false);
    Run_ApplyStartOptions();
    if (!Step(Extension_PrepareFromShell, "Extension_Prepare() \n", "Failed to prepare extension packages.")) return false;
    if (!Step(PrepareScripts, "Script_Prepare() \n", "Failed to compile the scripts.")) return false;
    if (!Step(TimeLine_Prepare, "TimeLine_Prepare() \n", "Failed to compile the actions in the time lines."))
        return false;
    if (!Step(Object_Prepare, "Object_Prepare() \n", "Failed to compile the actions in the objects.")) return false;
    if (!Step(Room_Prepare, "Room_Prepare() \n", "Failed to compile the actions in the objects.")) return false;
    if (!Step(Sequence_Prepare, nullptr, "Failed to prepare Sequences")) return false;
    // From here on no result is checked, so nothing below can make the preparation fail.
    Audio_PrepareSounds();
    Frame_PrepareDebugOverlay();
    DEBUG_CONSOLE("InitGraphics() \n");
    // Every start of the game, the first and each restart, begins from these render states.
    g_RenderStateManager.PushState();
    DEBUG_CONSOLE("Finished PrepareGame() \n");
    return true;
}
