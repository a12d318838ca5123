// The frame profiler: per frame, a call tree of engine phases, builtin calls and code runs, with
// calls and microseconds per calling context. Every library opens zones directly, but only while
// `Profiler_Active()` holds; the frame loop brackets frames and steps. The profiler's own
// bookkeeping time is kept out of every duration. Zones are timed on the processor's tick counter
// (a tenth of the cost of a clock reading, which would be most of a zone's cost), converted at a
// rate measured against the runtime clock; on a replaced runtime clock, ticks are its
// microseconds. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Zone kinds: the top four bits of an entry key.
enum eProfileKind : std::uint32_t {
    PROFILE_BUILTIN = 0,  // id: the builtin's function index
    PROFILE_CODE = 1,     // id: the code object's index
    PROFILE_PHASE = 6,    // id: an eProfilePhase
};

// Engine phases (kind 6); their names are Profiler_PhaseName's.
enum eProfilePhase : std::uint32_t {
    PHASE_HANDLE_COLLISION = 0,
    PHASE_COLLISION_INSTANCE = 1,
    PHASE_COMPUTE_BOUNDING_BOX = 2,
    PHASE_PRECISE_COLLISION = 3,
    PHASE_HANDLE_STEP = 4,
    PHASE_HANDLE_INSTANCE_MOVEMENT = 5,
    PHASE_PHYSICS_WORLD_UPDATE = 6,
    PHASE_UPDATE_ACTIVE_LISTS = 7,
    PHASE_HANDLE_ALARM = 8,
    PHASE_HANDLE_MOUSE = 9,
    PHASE_HANDLE_OTHER = 10,
    PHASE_PARTICLE_UPDATE_ALL = 11,
    PHASE_DRAW_ROOM = 12,
    PHASE_DRAW_THE_ROOM = 13,
    PHASE_GRAPHICS_FLUSH = 14,
    PHASE_SPRITE_DRAW = 15,
    PHASE_SPRITE_DRAW_SIMPLE = 16,
    PHASE_SOUND_TICK = 17,
    PHASE_PROCESS_MESSAGES = 18,
    PHASE_MAINLOOP_PROCESS = 19,
    PHASE_ROOM_SPEED_SYNC = 20,
    PHASE_DO_A_STEP = 21,
    PHASE_ROUND_TRIP = 22,
    PHASE_PROFILE_CODE = 23,
    PHASE_TICK_DEBUGGER = 24,
    PHASE_START_FRAME = 25,
    PHASE_END_FRAME = 26,
    PHASE_COUNT = 27,
};

// "HandleCollision" ... "End_Frame"; null past the table.
const char* Profiler_PhaseName(std::uint32_t phase);

constexpr std::uint32_t Profiler_Key(std::uint32_t kind, std::uint32_t id) { return (kind << 28) | (id & 0x0FFFFFFFu); }

// One node of the call tree: a zone kind and id under one calling context.
struct SProfileEntry {
    std::uint32_t key = 0;          // kind << 28 | id; 0 for the root
    std::uint64_t calls = 0;        // pops since the tree was last emptied
    std::uint64_t total = 0;        // microseconds, own time excluded
    std::int32_t firstChild = -1;   // entry index, -1 none
    std::int32_t nextSibling = -1;  // entry index, -1 none
    std::int32_t frameTime = 0;     // microseconds in the current frame (samples)
    std::int32_t parent = -1;       // the calling context's entry; -1 for the root
};

// An open zone.
struct SProfileZone {
    std::uint32_t kind = 0;
    std::uint32_t id = 0;
    std::int32_t entry = 0;   // its entry in the tree
    std::int64_t start = 0;   // ticks minus own time when opened
};

// The one profiler.
struct SProfiler {
    bool active = false;               // zones are recorded: enabled, not paused, inside a frame
    std::int64_t ownTime = 0;          // ticks spent in Push since the frame began
    double microsPerTick = 1.0;        // the tick counter's rate (1 on a replaced runtime clock)
    std::int64_t calibrationTicks = 0; // tick counter and runtime clock at Init: BeginFrame
    std::int64_t calibrationMicros = 0;//   measures the rate over the whole run
    std::int64_t publishedOwnTime = 0; // the previous frame's own time, for the frame pacing
    std::vector<SProfileZone> zones;   // the open zones, innermost last
    std::vector<SProfileEntry> entries;// the call tree; entry 0 is the root
    std::vector<std::int32_t> childCache;  // (parent, key) hashed to an entry found before; -1 none
    bool initialised = false;          // Init ran (and Shutdown did not)
    bool enabled = false;              // "-profiledump" or the debugger asked for it
    bool paused = false;               // the debugger holds the game or a dialog is open
    bool inFrame = false;              // between BeginFrame and EndFrame
    bool keepSamples = false;          // per-frame samples for the debugger (older-format games)
    bool dumpToFile = false;           // "-profiledump" gave a file
    std::string dumpPath;              // where the dump goes (the shell maps it into the save area)
    std::int64_t lastDump = 0;         // clock of the last dump; 0 before the first frame
    int dumpInterval = 0;              // seconds between dumps; 0: only at the end
    std::int32_t frameCount = 0;       // frames profiled since the figures were last taken
    std::int64_t frameStart = 0;       // ticks at this frame's start; 0 when not profiling
    std::int64_t totalFrameTime = 0;   // microseconds, own time excluded
    std::int64_t totalBetweenFrames = 0;  // microseconds between frame starts
    std::int64_t stepStart = 0;        // ticks minus own time at the step's start
    std::int64_t totalStepTime = 0;    // microseconds
    std::int64_t lastStepTime = 0;     // microseconds of the last step
    std::int32_t current = 0;          // the entry new zones are children of
    std::vector<std::int32_t> samples; // per-frame samples (see Profiler::EndFrame)
};

extern SProfiler g_Profiler;

inline bool Profiler_Active() { return g_Profiler.active; }

namespace Profiler {

// Starts the profiler: with a dump path it is enabled at once; `keepSamples` when the debugger
// takes per-frame samples (no dump file, older-format game).
void Init(const char* dumpPath, int intervalSeconds, bool keepSamples);
void Shutdown();
// Returns whether zones are recorded now.
bool SetEnabled(bool enabled);
void SetPaused(bool paused);
void BeginFrame();
// True when a dump is due (a dump file and its interval passed): the caller writes it.
bool EndFrame();
void BeginStep();
void EndStep();
void Push(std::uint32_t kind, std::uint32_t id);
void Pop();
// The profile block of the debugger's status reply, appended little-endian; s32 0 while inside
// a frame or when no frame was profiled since the last block (the figures then wait).
void WriteDebugPacket(std::vector<std::uint8_t>& reply);

// One line of the dump: the entries of one key merged over every calling context.
struct SDumpRow {
    std::uint32_t key = 0;
    std::uint64_t calls = 0;
    std::uint64_t total = 0;
};
// The rows of the dump, largest total first (the root left out).
std::vector<SDumpRow> MergedRows();

}  // namespace Profiler

// The end of a zone opened while profiling was active; safe when it was not.
void Profiler_EndScope();

// A zone for the length of a scope, opened only while profiling is active. Errors that unwind
// through it close it.
class CProfileScope {
public:
    CProfileScope(std::uint32_t kind, std::uint32_t id) : m_open(Profiler_Active()) {
        if (m_open) Profiler::Push(kind, id);
    }
    ~CProfileScope() {
        if (m_open) Profiler_EndScope();
    }
    CProfileScope(const CProfileScope&) = delete;
    CProfileScope& operator=(const CProfileScope&) = delete;

private:
    bool m_open;
};
