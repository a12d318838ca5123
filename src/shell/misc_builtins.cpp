// The "Misc" builtin group: events and alarms, variables by name, dates and the collector (from
// the library), the debug builtins and the game speed (here, beside the debug console, the
// header and the frame timer), with the names of subsystems still to come kept in their places.
#include "zarnith/shell/misc_builtins.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarnith/async/async_events.h"
#include "zarnith/audio/emitters.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/debug_messages.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/graphics/display_info.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/fonts/font_table.h"
#include "zarnith/builtins/graphics/gif_recording.h"
#include "zarnith/library/library_misc_builtins.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/path.h"
#include "zarnith/objects/timeline.h"
#include "zarnith/platform/gpu/desktop.h"
#include "zarnith/platform/process.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/sequences/time_sources.h"
#include "zarnith/shell/command_line.h"
#include "zarnith/shell/extension_builtins.h"
#include "zarnith/shell/frame_timer.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/gc.h"
#include "zarnith/value/plain_struct.h"
#include "zarnith/value/object.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/variable_access.h"


namespace {

// Only flips the overlay bit in the shared debug flags; the other flags keep their values.
ZARNITH_ROUTINE(F_ShowDebugOverlay) {
    const bool show = ArgBool(argc, args, 0);
    if (show)
        g_DebugFlags |= kDebugFlagOverlay;
    else
        g_DebugFlags &= ~kDebugFlagOverlay;
}

// The caller's map reaches the asynchronous event as "async_load"; the drain destroys it after.
ZARNITH_ROUTINE(F_EventPerformAsync) {
    RValue_MakeUndefined(&result);
    // With fewer than two arguments nothing is posted and the result stays undefined.
    if (argc < 2) return;
    // The script passes the subtype first and the map second, while Async_PostEvent takes the map
    // first.
    Async_PostEvent(ArgInt(argc, args, 1), ArgInt(argc, args, 0));
}

// The handles read the current values: the device changes when the back end makes a new one.
ZARNITH_ROUTINE(F_WindowHandle) {
    RValue_MakeUndefined(&result);
    result = RValue_Ptr(g_AdapterInfo.window);
}

ZARNITH_ROUTINE(F_WindowDevice) {
    RValue_MakeUndefined(&result);
    result = RValue_Ptr(g_AdapterInfo.device);
}

ZARNITH_ROUTINE(F_ClipboardHasText) {
    SetNumber(result, platform::gpu::ClipboardHasText() ? 1 : 0);
}

ZARNITH_ROUTINE(F_ClipboardSetText) {
    // Called without an argument, it leaves the clipboard as it is.
    if (argc < 1) return;
    platform::gpu::ClipboardSetText(ArgText(argc, args, 0, ""));
}

ZARNITH_ROUTINE(F_ClipboardGetText) {
    // The text comes from a temporary string, so the pointer is valid only until the end of this
    // statement.
    RValue_SetString(&result, platform::gpu::ClipboardGetText().c_str());
}

void AddUsage(void* user, const char* key, std::int64_t value) {
    // The untyped pointer must be the QVObjectBase pointer that F_DebugEvent hands over with this
    // callback; a pointer of another type would make the cast invalid.
    static_cast<QVObjectBase*>(user)->AddInt64(key, value, eRValueFlag_Default);
}

// Live entries, highest index and allocated size of one handle table.
struct SCounts {
    std::int32_t count = 0, maxIndex = 0, size = 0;
};

// Adds three keys built from the prefix: "list" gives listCount, listMaxIndex and
// listArrayAllocatedSize. The longest prefix used here, "audioEmitter", makes a key of 30
// characters, well inside the buffer; snprintf would cut a longer one.
void AddCounts(QVObjectBase* object, const char* prefix, const SCounts& c) {
    char name[64];
    std::snprintf(name, sizeof(name), "%sCount", prefix);
    object->AddInt(name, c.count, eRValueFlag_Default);
    std::snprintf(name, sizeof(name), "%sMaxIndex", prefix);
    object->AddInt(name, c.maxIndex, eRValueFlag_Default);
    std::snprintf(name, sizeof(name), "%sArrayAllocatedSize", prefix);
    object->AddInt(name, c.size, eRValueFlag_Default);
}

// Fits any counting function that returns the live count and writes the highest index and the size
// through its two pointers.
template <typename F>
SCounts CountsOf(F stats) {
    SCounts c;
    c.count = stats(&c.maxIndex, &c.size);
    return c;
}

// The resource counts of "debug_event" "ResourceCounts": live entries of every table.
void ResourceCounts(QVObjectBase* object, bool quiet) {
    // The handle tables are read once before anything is added, so the struct and the console
    // lines below show the same figures for them.
    const SCounts lists = CountsOf(DS_GetListStats), maps = CountsOf(DS_GetMapStats);
    const SCounts queues = CountsOf(DS_GetQueueStats), grids = CountsOf(DS_GetGridStats);
    const SCounts priorities = CountsOf(DS_GetPriorityStats), stacks = CountsOf(DS_GetStackStats);
    SCounts buffers;
    {
        // These counters write through plain int pointers, so locals take the values before they
        // are copied into the record.
        int maxIndex = 0, capacity = 0;
        buffers.count = BufferManager_Count(&maxIndex, &capacity);
        buffers.maxIndex = maxIndex;
        buffers.size = capacity;
    }
    SCounts systems, types;
    {
        int maxIndex = 0, size = 0;
        systems.count = ParticleSystem_Count(&maxIndex, &size);
        systems.maxIndex = maxIndex, systems.size = size;
        types.count = ParticleType_Count(&maxIndex, &size);
        types.maxIndex = maxIndex, types.size = size;
    }
    SCounts grids2d;
    grids2d.count = MPGrid_Count(&grids2d.maxIndex, &grids2d.size);
    const SCounts emitters = CountsOf(Audio_CountEmitters);
    AddCounts(object, "list", lists);
    AddCounts(object, "map", maps);
    AddCounts(object, "queue", queues);
    AddCounts(object, "grid", grids);
    AddCounts(object, "priority", priorities);
    AddCounts(object, "stack", stacks);
    AddCounts(object, "mpGrid", grids2d);
    AddCounts(object, "buffer", buffers);
    object->AddInt("surfaceCount", g_Surfaces.count, eRValueFlag_Default);
    AddCounts(object, "audioEmitter", emitters);
    AddCounts(object, "partSystem", systems);
    object->AddInt("partEmitterCount", g_Particles.emitterCount, eRValueFlag_Default);
    AddCounts(object, "partType", types);
    const struct {
        const char* name;
        std::int32_t count;
    } counts[] = {{"timeSourceCount", TimeSource_GetCount()}, {"spriteCount", Sprite_Count()},
                  {"pathCount", Path_Count()}, {"fontCount", Font_Count()}, {"roomCount", Room_CountRooms()},
                  {"timelineCount", TimeLine_CountTimeLines()}};
    for (const auto& c : counts) object->AddInt(c.name, c.count, eRValueFlag_Default);
    // Without a current room the instanceCount key is missing altogether rather than 0, and the
    // console line is left out too.
    if (Run_Room) object->AddInt("instanceCount", Run_Room->m_activeCount, eRValueFlag_Default);
    // Quiet only silences the console; by this point the struct already has all its keys.
    if (quiet) return;
    MAIN_CONSOLE("Resource Counts\n");
    const struct {
        const char* label;
        std::int32_t count;
    } lines[] = {
        {"DS Lists", lists.count}, {"DS Maps", maps.count}, {"DS Queues", queues.count}, {"DS Grids", grids.count},
        {"DS Priority", priorities.count}, {"DS Stacks", stacks.count}, {"MP Grids", grids2d.count},
        {"Buffers", buffers.count}, {"Surfaces", g_Surfaces.count}, {"Audio Emitters", emitters.count},
        {"Particle Systems", systems.count},
        {"Particle Emitters", g_Particles.emitterCount},
        {"Particle Types", types.count},
        {"Time Sources", TimeSource_GetCount()},
        {"Sprites", Sprite_Count()},
        {"Paths", Path_Count()},
        {"Fonts", Font_Count()},
        {"Rooms", Room_CountRooms()},
        {"Timelines", TimeLine_CountTimeLines()},
    };
    for (const auto& line : lines) MAIN_CONSOLE("%s: %d\n", line.label, line.count);
    if (Run_Room) MAIN_CONSOLE("Instances: %d\n", Run_Room->m_activeCount);
}

// None stands for text that matches no command, so it has no row in the table below.
enum class eDebugCommand {
    DumpMemory, CrashNow, Callback, VMTraceOn, VMTraceOff, BadRefsIgnore, BadRefsCrash, MultithreadGCOn,
    MultithreadGCOff, OutputDebugOn, OutputDebugOff, BreakOnError, ResourceCounts, GetUsedMem, None,
};

// Commands match on their first characters only, tried in this order.
eDebugCommand FindCommand(const char* text) {
    // The compared length is the number of leading characters that must agree, case included.
    // DumpMemory compares 6, so any text starting with "DumpMe" selects it, and longer text such
    // as "VMTraceOnly" selects VMTraceOn.
    static const struct {
        const char* command;
        std::size_t compared;
        eDebugCommand id;
    } kCommands[] = {
        {"DumpMemory", 6, eDebugCommand::DumpMemory},
        {"CrashNow", 8, eDebugCommand::CrashNow},
        {"gg_callback", 11, eDebugCommand::Callback},
        {"VMTraceOn", 9, eDebugCommand::VMTraceOn},
        {"VMTraceOff", 10, eDebugCommand::VMTraceOff},
        {"VMBadRefsIgnore", 15, eDebugCommand::BadRefsIgnore},
        {"VMBadRefsCrash", 14, eDebugCommand::BadRefsCrash},
        {"MultithreadGCOn", 15, eDebugCommand::MultithreadGCOn},
        {"MultithreadGCOff", 15, eDebugCommand::MultithreadGCOff},
        {"OutputDebugOn", 13, eDebugCommand::OutputDebugOn},
        {"OutputDebugOff", 14, eDebugCommand::OutputDebugOff},
        {"BreakOnError", 12, eDebugCommand::BreakOnError},
        {"ResourceCounts", 14, eDebugCommand::ResourceCounts},
        {"GetUsedMem", 10, eDebugCommand::GetUsedMem},
    };
    // The first match wins. The On and Off pairs cannot hide each other, because they differ
    // within the compared length: VMTraceOn and VMTraceOff part at the ninth character, the last
    // one compared for On.
    for (const auto& c : kCommands)
        if (std::strncmp(text, c.command, c.compared) == 0) return c.id;
    return eDebugCommand::None;
}

// Looks the text up as a command, runs it and returns a struct. Only DumpMemory, ResourceCounts
// and GetUsedMem are given the struct to fill; the other commands change a setting or do nothing,
// and return it empty.
ZARNITH_ROUTINE(F_DebugEvent) {
    const char* text = ArgText(CPaddedArgs<1>(argc, args), 0);
    // The text goes in as an argument of "%s", so percent signs in it are not read as format
    // codes. The message at the end does the same.
    MemoryManager::TraceEvent("%s", text);
    QVObjectBase* object = Object_NewPlainStruct();
    // Stored in the result before the command runs, so unknown text also returns a struct.
    SetObject(result, object);
    // Quiet is read only when exactly two arguments are given; otherwise the reports also go to
    // the console.
    const bool quiet = argc == 2 && ArgBool(argc, args, 1);
    switch (FindCommand(text)) {
        case eDebugCommand::DumpMemory: MemoryManager::ReportUsage(AddUsage, object, quiet); break;
        // abort does not return, so this case needs no break, and the message after the switch is
        // not added.
        case eDebugCommand::CrashNow: std::abort();
        // Recognised, but handled just like unknown text: an empty struct and the message.
        case eDebugCommand::Callback: break;
        case eDebugCommand::VMTraceOn: g_CommandLine.vmTrace = true; break;
        case eDebugCommand::VMTraceOff: g_CommandLine.vmTrace = false; break;
        case eDebugCommand::BadRefsIgnore: g_VMBadRefsIgnore = true; break;
        case eDebugCommand::BadRefsCrash: g_VMBadRefsIgnore = false; break;
        // Only the setting changes here; no collector thread is started or stopped by this line.
        case eDebugCommand::MultithreadGCOn: g_GCSettings.m_useThread = true; break;
        case eDebugCommand::MultithreadGCOff: g_GCSettings.m_useThread = false; break;
        case eDebugCommand::OutputDebugOn: Console_SetSystemDebugger(true); break;
        case eDebugCommand::OutputDebugOff: Console_SetSystemDebugger(false); break;
        case eDebugCommand::BreakOnError: g_ErrorState.breakOnError = true; break;
        case eDebugCommand::ResourceCounts: ResourceCounts(object, quiet); break;
        case eDebugCommand::GetUsedMem: {
            const std::int64_t bytes = platform::Process_GetPrivateBytes();
            // A negative figure is reported as a plain -1, while a real size is stored as a 64-bit
            // integer so that values past 2 GB keep their digits.
            if (bytes < 0)
                object->AddInt("usedMem", -1, eRValueFlag_Default);
            else
                object->AddInt64("usedMem", bytes, eRValueFlag_Default);
            break;
        }
        case eDebugCommand::None: break;
    }
    // Reached by every command except CrashNow, and by unknown text too, so debug_event can also
    // serve to leave a plain message.
    Debug_AddMessage(eDebugMessage_Text, "%s", text);
}

ZARNITH_ROUTINE(F_GameGetSpeed) {
    const double rate = g_FrameTimer.GetFixedRate();
    // Written as a negated test so that a rate that is not a number also gives 0; it keeps the
    // division below away from zero as well.
    if (!(rate > 0)) {
        SetNumber(result, 0);
        return;
    }
    const std::int32_t type = ArgInt(CPaddedArgs<1>(argc, args), 0);
    // Type 0 returns the rate in frames per second. Any other type returns microseconds per frame
    // taken from the fixed rate: 50 gives 1000000 / 50 = 20000.
    SetNumber(result, type == 0 ? g_FrameTimer.GetRate() : 1000000.0 / rate);
}

ZARNITH_ROUTINE(F_GameSetSpeed) {
    const CPaddedArgs<2> a(argc, args);
    const double value = ArgReal(a, 0);
    const std::int32_t type = ArgInt(a, 1);
    // Tested before the type is looked at, so a negative value raises the error for either unit
    // and the current speed stays.
    if (value < 0) {
        Error_Raise("game_set_speed() - game time can't run backwards");
        return;
    }
    // Zero means a rate of 0 whatever the type; passed on as a frame time it would divide by zero.
    if (value == 0) {
        g_FrameTimer.SetRate(0);
    } else if (type == 0) {
        g_FrameTimer.SetRate(value);
    } else if (type == 1) {
        // Type 1 gives the time of one frame in microseconds, so 20000 sets 50 frames per second.
        // A nonzero value with a type other than 0 or 1 leaves the speed unchanged.
        g_FrameTimer.SetRate(1000000.0 / value);
    }
}

}  // namespace

// The group's names in their fixed order: the library's runs, with the shell's rows between them.
void Misc_InitFunctions() {
    // The calls and tables below run in registration order, so a new row belongs at its place in
    // the sequence, not in whichever table is handiest.
    EventPerform_InitFunctions();
    const SFunctionRow eventAsync[] = {{"event_perform_async", F_EventPerformAsync, 2, "subtype, map"}};
    Function_AddTable(eventAsync);
    EventUser_InitFunctions();
    const SFunctionRow externals[] = {
        {"external_define", F_ExternalDefine, -1,
         "library file, function name, calling kind, result type, argument count, argument type... → id"},
        {"external_call", F_ExternalCall, -1, "id, argument... → the function's result"},
        {"external_free", F_ExternalFree, 1, "library file"},
        {"window_handle", F_WindowHandle, 0, "→ pointer"},
        {"window_device", F_WindowDevice, 0, "→ pointer"},
    };
    Function_AddTable(externals);
    const SFunctionRow debugMessage[] = {{"show_debug_message", F_ShowDebugMessage, 1, "value"}};
    Function_AddTable(debugMessage);
    // The count of -1 goes with an argument list that varies: debug_event has an optional second
    // argument, and its routine checks argc itself.
    const SFunctionRow debug[] = {
        {"show_debug_overlay", F_ShowDebugOverlay, 1, "show"},
        {"debug_event", F_DebugEvent, -1, "command, [quiet] → struct"},
    };
    Function_AddTable(debug);
    VMError_InitFunctions();
    // Layer-mode games only.
    if (g_GameHeader.majorVersion2) {
        const SFunctionRow gif[] = {
            {"gif_open", F_GifOpen, -1, "width, height, [background colour] → gif id or -1"},
            {"gif_add_surface", F_GifAddSurface, 3,
             "gif, surface, delay, [x offset], [y offset], [quantise] → 0 or -1"},
            {"gif_save", F_GifSave, 2, "gif, file name → 0 or -1"},
            {"gif_save_buffer", F_GifSaveBuffer, 1, "gif → buffer id"},
        };
        Function_AddTable(gif);
    }
    Alarm_InitFunctions();
    VariableAccess_InitFunctions();
    if (g_GameHeader.majorVersion2) Collector_InitFunctions();
    const SFunctionRow clipboard[] = {
        {"clipboard_has_text", F_ClipboardHasText, 0, "→ true or false"},
        {"clipboard_set_text", F_ClipboardSetText, 1, "text"},
        {"clipboard_get_text", F_ClipboardGetText, 0, "→ string"},
    };
    Function_AddTable(clipboard);
    Date_InitFunctions();
    const SFunctionRow speedAndExtensions[] = {
        {"game_set_speed", F_GameSetSpeed, 2, "value, type"},
        {"game_get_speed", F_GameGetSpeed, 2, "type → speed"},
        {"extension_exists", F_ExtensionExists, 1, "extension name → true or false"},
        {"extension_get_option_count", F_ExtensionGetOptionCount, 1, "extension name → count"},
        {"extension_get_option_names", F_ExtensionGetOptionNames, 1, "extension name → array"},
        {"extension_get_option_value", F_ExtensionGetOptionValue, 2, "extension name, option name → value"},
        {"extension_get_options", F_ExtensionGetOptions, 1, "extension name → struct"},
    };
    Function_AddTable(speedAndExtensions);
}

// Asks the platform at each call about the window in g_AdapterInfo, rather than returning the
// focus flag kept by the main window's input handling.
bool Window_HasFocus() { return platform::gpu::WindowHasKeyboardFocus(g_AdapterInfo.window); }
