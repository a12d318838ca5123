/*
 * Records chosen parts of the frame-side input into a buffer and plays them back, all through the
 * single state g_InputReplay. Recording runs from InputReplay_StartRecording, which writes the
 * header, through one InputReplay_RecordFrame per step to InputReplay_Save, which fills in the
 * frame count and compresses the buffer. For playback, InputReplay_Load inflates a file, restores
 * the random generator and leaves the buffer at the first frame for InputReplay_PlayFrame.
 * WalkFrame serves both directions and so fixes the layout of a frame. Recording and playback
 * exclude each other.
 */
#include "zarnith/input_update/input_replay.h"

#include <algorithm>
#include <type_traits>

#include "zarnith/async/async_events.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/random.h"
#include "zarnith/input/input_state.h"
#include "zarnith/objects/event.h"

CInputReplay g_InputReplay;

namespace {

// These must agree with the visits in WalkFrame. Five buttons make 4 + 5 * 3 + 2 = 21 values per
// mouse, and 256 keys make 2 + 256 * 3 + 3 = 773 for the keyboard.
constexpr std::int32_t kMouseValues = 21, kKeyboardValues = 773;
// Playback stops when fewer bytes than this are left, or than one whole frame.
constexpr std::int32_t kEndMargin = 16;

// Values are little-endian in the buffer, as on every host this runs on.
void WriteS32(IBuffer* b, std::int32_t v) { b->WriteBytes(&v, 4, 1); }
void WriteU32(IBuffer* b, std::uint32_t v) { b->WriteBytes(&v, 4, 1); }

std::int32_t ReadS32(IBuffer* b) {
    std::int32_t v = 0;
    b->ReadBytes(&v, 4, 1);
    return v;
}
std::uint32_t ReadU32(IBuffer* b) {
    std::uint32_t v = 0;
    b->ReadBytes(&v, 4, 1);
    return v;
}

int MouseDevices(std::int32_t flags) {
    if (flags & kReplayAllMice) return kMouseDevices;
    return (flags & kReplayMouse0) ? 1 : 0;
}

// One frame's values, in order, written from or read into the frame side.
template <typename Visit>
void WalkFrame(std::int32_t flags, Visit visit) {
    // The order of visits is the file format, so a change here calls for a new
    // kInputReplayVersion. The second argument marks on/off values, which playback reduces to 0 or
    // 1. Typed text and the last character are not part of a frame.
    IOFrameState& f = g_IOFrame;
    for (int d = 0; d < MouseDevices(flags); ++d) {
        visit(f.deviceX[d], false);
        visit(f.deviceY[d], false);
        visit(f.mouseLastButton[d], false);
        visit(f.mouseButton[d], false);
        for (int b = 0; b < kMouseButtons; ++b) {
            const int at = d * kMouseButtons + b;
            visit(f.mouseHeld[at], true);
            visit(f.mouseReleased[at], true);
            visit(f.mousePressed[at], true);
        }
        visit(f.wheelUp[d], true);
        visit(f.wheelDown[d], true);
    }
    if (flags & kReplayKeyboard) {
        visit(f.lastKey, false);
        visit(f.keyboardKey, false);
        for (int k = 0; k < kKeyCount; ++k) {
            visit(f.keyHeld[k], true);
            visit(f.keyReleased[k], true);
            visit(f.keyPressed[k], true);
        }
        visit(f.anyKeyPressed, true);
        visit(f.anyKeyReleased, true);
        visit(f.anyKeyHeld, true);
    }
}

void PostStopped() {
    const std::int32_t map = DS_CreateMapFromValues(1, "type", 0.0, "ReplayPlaybackStopped");
    Async_PostEvent(map, eOther_SystemEvent);
}

}  // namespace

std::int32_t InputReplay_FrameBytes(std::int32_t flags) {
    // Each value takes 4 bytes, even a flag. Mouse 0 with the keyboard gives 4 * (21 + 773) = 3176
    // bytes.
    return 4 * (MouseDevices(flags) * kMouseValues + ((flags & kReplayKeyboard) ? kKeyboardValues : 0));
}

void InputReplay_StartRecording(std::int32_t flags) {
    CInputReplay& r = g_InputReplay;
    if (r.playing) return (void)MAIN_CONSOLE("Input already playing back, can't record\n");
    if (r.recording) return (void)MAIN_CONSOLE("Input already recording, can't record\n");
    // A recording whose save failed still holds its buffer, so a new one cannot start until it is
    // saved or InputReplay_Reset drops it.
    if (r.recordBuffer != -1) return (void)MAIN_CONSOLE("Record buffer already set, can't record\n");
    r.recordBuffer = BufferManager_Create(1024, buffer_grow, 1);
    IBuffer* b = BufferManager_Get(r.recordBuffer);
    r.recording = true;
    r.flags = flags;
    r.frameCount = 0;
    SRandomState random;
    // The generator's state is taken as recording begins, so that playback draws the same random
    // numbers from its first frame on.
    Random_GetState(&random);
    WriteS32(b, kInputReplayVersion);
    WriteU32(b, random.seed);
    WriteU32(b, random.index);
    for (std::uint32_t word : random.state) WriteU32(b, word);
    WriteS32(b, r.reserved);
    // The number of frames is not known yet. A 0 holds the place, and its offset is kept so that
    // InputReplay_Save can overwrite it.
    r.frameCountOffset = static_cast<std::int32_t>(b->Position());
    WriteS32(b, 0);
    WriteS32(b, r.flags);
    b->WriteString(r.label);
}

void InputReplay_RecordFrame() {
    CInputReplay& r = g_InputReplay;
    if (!r.recording) return (void)MAIN_CONSOLE("Not recording, can't record frame\n");
    IBuffer* b = BufferManager_Get(r.recordBuffer);
    if (!b) return (void)MAIN_CONSOLE("Unable to find RecordBuffer, can't record frame\n");
    ++r.frameCount;
    WalkFrame(r.flags, [b](auto& value, bool) { WriteS32(b, static_cast<std::int32_t>(value)); });
}

void InputReplay_Save(const char* name) {
    CInputReplay& r = g_InputReplay;
    // Recording ends here even if the save fails further down; the buffer and frame count are kept
    // for another try.
    r.recording = false;
    IBuffer* b = BufferManager_Get(r.recordBuffer);
    if (!b) return (void)MAIN_CONSOLE("Unable to find RecordBuffer, can't save recording\n");
    b->Seek(buffer_seek_start, r.frameCountOffset);
    WriteS32(b, r.frameCount);
    // Back to the end after the patch, so the position no longer points into the header.
    b->Seek(buffer_seek_end, 0);
    std::int64_t length = 0;
    void* packed = b->Compress(0, b->UsedSize(), &length);
    if (!packed || length == 0) {
        // The compressed block belongs to this function and is freed on both paths; it may be null
        // here.
        MemoryManager::Free(packed);
        return (void)MAIN_CONSOLE("Unable to Compress buffer\n");
    }
    const bool written = LoadSave_WriteSaveFile(name, packed, length);
    MemoryManager::Free(packed);
    // A recording that did not reach its file stays, so that another save can keep it.
    if (!written) return (void)MAIN_CONSOLE("Unable to save input playback %s\n", name ? name : "");
    BufferManager_Delete(r.recordBuffer);
    r.recordBuffer = -1;
}

void InputReplay_Load(const char* name) {
    CInputReplay& r = g_InputReplay;
    std::int32_t fileSize = 0;
    void* file = nullptr;
    if (LoadSave_BundleFileExists(name)) file = LoadSave_ReadBundleFile(name, &fileSize);
    // The save area is also tried when the bundle has the file but reading it gave nothing.
    if (!file && LoadSave_SaveFileExists(name)) file = LoadSave_ReadSaveFile(name, &fileSize);
    if (!file) return (void)MAIN_CONSOLE("Unable to load file unable to playback input %s\n", name ? name : "");
    IBuffer packed(file, fileSize, buffer_fixed, 1, true);
    packed.RaiseUsedSize(fileSize);
    std::int64_t length = 0;
    void* data = packed.Decompress(&length);
    // Each load replaces the play buffer. One that cannot be read plays as empty: the playback
    // that follows ends at its first step.
    BufferManager_Delete(r.playBuffer);
    // Stays 0 until the whole header has been accepted. A version mismatch or a damaged label
    // returns early, and the next InputReplay_PlayFrame then finds no bytes left and stops.
    r.size = 0;
    if (!data || length <= 0 || length > IBuffer::kMaxSize) {
        MemoryManager::Free(data);
        r.playBuffer = BufferManager_Create(1, buffer_fixed, 1);
        return (void)MAIN_CONSOLE("Unable to decompress input playback %s\n", name ? name : "");
    }
    r.playBuffer = BufferManager_CreateFromData(data, static_cast<std::int32_t>(length), true, buffer_fixed, 1);
    IBuffer* b = BufferManager_Get(r.playBuffer);
    const std::int32_t version = ReadS32(b);
    if (version != kInputReplayVersion)
        return (void)MAIN_CONSOLE("Version mismatch in input playback %d to %d \n", version, kInputReplayVersion);
    // Read into a local first and applied only after the label has been read, so a damaged header
    // does not disturb the running generator.
    SRandomState random;
    random.seed = ReadU32(b);
    random.index = ReadU32(b);
    for (std::uint32_t& word : random.state) word = ReadU32(b);
    // The reserved value is not used, but it must be read to reach the frame count.
    ReadS32(b);
    const std::int32_t frames = ReadS32(b);
    const std::int32_t flags = ReadS32(b);
    char* label = b->ReadString();
    if (!label) {
        MAIN_CONSOLE("Damaged input playback %s\n", name ? name : "");
        return;
    }
    Random_SetState(&random);
    // Only reported in the log: playback ends by the bytes left, not by this count.
    r.frameCount = frames;
    r.flags = flags;
    // The label is owned, so the previous one is freed before its pointer is replaced.
    MemoryManager::Free(r.label);
    r.label = label;
    r.size = static_cast<std::int32_t>(length);
    MAIN_CONSOLE("Found input playback of %d frames \n", r.frameCount);
}

// Does not rewind. Playback goes on from the buffer's position, which is the first frame after a
// successful load.
void InputReplay_StartPlayback() {
    CInputReplay& r = g_InputReplay;
    if (r.playing) return (void)MAIN_CONSOLE("Input already playing back\n");
    if (r.recording) return (void)MAIN_CONSOLE("Input already recording, can't playback\n");
    r.playing = true;
}

void InputReplay_PlayFrame() {
    CInputReplay& r = g_InputReplay;
    if (r.recording) return (void)MAIN_CONSOLE("Recording, can't playback frame\n");
    IBuffer* b = BufferManager_Get(r.playBuffer);
    if (!b) return (void)MAIN_CONSOLE("Unable to find PlayBuffer, can't playback frame\n");
    const std::int64_t left = r.size - b->Position();
    // A frame takes 0 bytes when the flags choose nothing, and such frames never move the
    // position. The margin still ends a replay that has nothing after its header; otherwise 0 < 0
    // would be false at each step.
    if (left < std::max(kEndMargin, InputReplay_FrameBytes(r.flags))) {
        MAIN_CONSOLE("Ending playback as we have reached the end of the buffer %d\n", r.size);
        // Cleared before the event is posted, so the replay is already idle by then.
        r.playing = false;
        PostStopped();
        return;
    }
    WalkFrame(r.flags, [b](auto& value, bool flag) {
        const std::int32_t v = ReadS32(b);
        value = static_cast<std::remove_reference_t<decltype(value)>>(flag ? (v != 0) : v);
    });
}

void InputReplay_Reset() {
    CInputReplay& r = g_InputReplay;
    BufferManager_Delete(r.recordBuffer);
    BufferManager_Delete(r.playBuffer);
    MemoryManager::Free(r.label);
    // Must come after the deletes and the free, because it overwrites the buffer indexes and the
    // only pointer to the label.
    r = CInputReplay{};
}
