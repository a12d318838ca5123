// Preparing the loaded game: each subsystem links what it read.
#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/sequence_chunk.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/frame_loop.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/shell/options.h"
#include "zarnith/shell/run_state.h"

namespace {

bool Step(bool (*step)(), const char* progress, const char* failure) {
    if (progress) DEBUG_CONSOLE("%s", progress);
    if (!step || step()) return true;
    if (failure) Common_ShowMessageBox(failure);
    return false;
}

}  // namespace

bool PrepareGame() {
    const SLoaderServices& s = Loader_Services();
    SAudioStart audio;
    audio.gameName = g_GameHeader.displayName.c_str();
    audio.noAudio = g_CommandLine.noAudio;
    audio.audioEnabled = g_GameOptions.Get(eOption_Audio);
    Audio_Init(audio);
    if (g_CommandLine.noAudio) g_GameOptions.Set(eOption_Audio, false);
    Run_ApplyStartOptions();
    if (!Step(s.extensionPrepare, "Extension_Prepare() \n", "Failed to prepare extension packages.")) return false;
    if (!Step(s.scriptPrepare, "Script_Prepare() \n", "Failed to compile the scripts.")) return false;
    if (!Step(TimeLine_Prepare, "TimeLine_Prepare() \n", "Failed to compile the actions in the time lines."))
        return false;
    if (!Step(s.objectPrepare, "Object_Prepare() \n", "Failed to compile the actions in the objects.")) return false;
    if (!Step(Room_Prepare, "Room_Prepare() \n", "Failed to compile the actions in the objects.")) return false;
    if (!Step(Sequence_Prepare, nullptr, "Failed to prepare Sequences")) return false;
    Audio_PrepareSounds();
    Frame_PrepareDebugOverlay();
    DEBUG_CONSOLE("InitGraphics() \n");
    DEBUG_CONSOLE("Finished PrepareGame() \n");
    return true;
}
