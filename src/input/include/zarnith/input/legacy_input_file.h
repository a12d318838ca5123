// The per-step input file of "-record" and "-playback": every step's frame-side keyboard and
// mouse state as one raw record of kLegacyFrameBytes, little-endian, no header. Recording
// appends the step's final state; playback reads one record per step in place of all polling
// and, at the file's end, leaves the state as the last record left it. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int kLegacyFrameBytes = 5146;

struct SLegacyInputFile {
    std::string name;            // the path after "-record" or "-playback", opened as given
    bool record = false;         // append each step's state
    bool playback = false;       // read each step's state; nothing is polled while set
    std::FILE* file = nullptr;   // open file, or null (not asked for, or it did not open)
};
extern SLegacyInputFile g_LegacyInput;

// What the command line asked for; IO_OpenLegacyFile acts on it. Playback wins over recording.
void IO_SetLegacyFile(const char* name, bool record, bool playback);
// Opens the named file ("rb" for playback, "w+b" for recording), closing one left open.
void IO_OpenLegacyFile();
void IO_CloseLegacyFile();
// One record from the file into the frame side; nothing at the file's end or without a file.
void IO_ReadLegacyFrame();
// One record from the frame side appended to the file, flushed at once.
void IO_WriteLegacyFrame();

// The record's bytes from and into the frame side. Decoding also puts device 0 and pointer
// slot 0 at the recorded mouse position, as the poll would have.
void IO_EncodeLegacyFrame(std::uint8_t out[kLegacyFrameBytes]);
void IO_DecodeLegacyFrame(const std::uint8_t in[kLegacyFrameBytes]);
