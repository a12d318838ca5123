/*
 * Stores the frame side of the input state as fixed-size binary records and reads them back.
 * IO_SetLegacyFile chooses the name and direction, IO_OpenLegacyFile acts on that choice, and from
 * then on each read or write call moves one record. Encoding and decoding share a single list of
 * fields, so the two layouts cannot drift apart. With no file open, reading and writing do
 * nothing.
 */
#include "zarnith/input/legacy_input_file.h"

#include <cstring>

#include "zarnith/files/load_save.h"
#include "zarnith/input/input_state.h"

SLegacyInputFile g_LegacyInput;

namespace {

// Walks the record's fields in file order; the same walk writes and reads.
template <bool Writing>
class CRecordWalk {
public:
    // The walk does not check bounds: bytes must have room for every field that WalkRecord visits.
    explicit CRecordWalk(std::uint8_t* bytes) : m_bytes(bytes) {}

    template <typename T>
    void Field(T* values, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t size = sizeof(T);
            std::uint8_t* at = m_bytes + m_offset;
            std::uint64_t v = 0;
            if constexpr (Writing) {
                // Copies the value into the low bytes of v, which needs a little-endian host and a
                // type of at most 8 bytes. The bytes then go out lowest first: 0x01020304 is
                // stored as 04 03 02 01.
                std::memcpy(&v, &values[i], size);
                for (std::uint32_t b = 0; b < size; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
            } else {
                for (std::uint32_t b = 0; b < size; ++b) v |= static_cast<std::uint64_t>(at[b]) << (8 * b);
                std::memcpy(&values[i], &v, size);
            }
            m_offset += size;
        }
    }
    template <typename T, std::size_t N>
    void Field(T (&values)[N]) {
        Field(values, N);
    }
    template <typename T>
    void Field(T& value) {
        Field(&value, 1);
    }
    std::size_t Offset() const { return m_offset; }

private:
    std::uint8_t* m_bytes;
    std::size_t m_offset = 0;
};

template <bool Writing>
void WalkRecord(std::uint8_t* bytes) {
    IOFrameState& f = g_IOFrame;
    CRecordWalk<Writing> w(bytes);
    // The order of these calls and the type of each field are the file format. Moving, adding or
    // resizing one changes what existing files mean.
    w.Field(f.lastChar);
    w.Field(f.keyboardString);
    w.Field(f.lastKey);
    w.Field(f.keyboardKey);
    w.Field(f.keyHeld);
    w.Field(f.keyReleased);
    w.Field(f.keyPressed);
    w.Field(f.mouseLastButton);
    w.Field(f.mouseButton);
    w.Field(f.mouseHeld);
    w.Field(f.mouseReleased);
    w.Field(f.mousePressed);
    w.Field(f.wheelUp);
    w.Field(f.wheelDown);
    w.Field(f.cursor);
    w.Field(f.mouseX);
    w.Field(f.mouseY);
}

}  // namespace

void IO_EncodeLegacyFrame(std::uint8_t out[kLegacyFrameBytes]) { WalkRecord<true>(out); }

void IO_DecodeLegacyFrame(const std::uint8_t in[kLegacyFrameBytes]) {
    // The shared walk takes writable bytes even when it only reads, hence the copy. Its size comes
    // from copy, because the parameter in is really a pointer.
    std::uint8_t copy[kLegacyFrameBytes];
    std::memcpy(copy, in, sizeof copy);
    WalkRecord<false>(copy);
    IOFrameState& f = g_IOFrame;
    // The text's length is not stored: it ends at its first 0, and the last code is always one.
    f.keyboardString[kInputStringMax] = 0;
    int length = 0;
    while (f.keyboardString[length] != 0) ++length;
    f.keyboardStringLength = length;
    // The record holds one mouse position, so device 0 and the first pointer slot are brought into
    // line with it. The any-key flags are not in the record and keep their values.
    f.deviceX[0] = f.mouseX;
    f.deviceY[0] = f.mouseY;
    f.pointerSnapshot[0].x = f.mouseX;
    f.pointerSnapshot[0].y = f.mouseY;
}

void IO_SetLegacyFile(const char* name, bool record, bool playback) {
    g_LegacyInput.name = name ? name : "";
    g_LegacyInput.playback = playback;
    // Playback wins when both are asked for. The choice has no effect on a file already open until
    // IO_OpenLegacyFile is called.
    g_LegacyInput.record = record && !playback;
}

void IO_OpenLegacyFile() {
    SLegacyInputFile& l = g_LegacyInput;
    if (!(l.record || l.playback) || l.name.empty()) return;
    IO_CloseLegacyFile();
    // The recording mode empties a file that already exists.
    l.file = LoadSave_OpenFile(l.name.c_str(), l.playback ? "rb" : "w+b");
    // Buffering can only be changed before the first read or write on the stream, so this comes
    // right after the open.
    if (l.file) std::setvbuf(l.file, nullptr, _IONBF, 0);
}

void IO_CloseLegacyFile() {
    if (g_LegacyInput.file) std::fclose(g_LegacyInput.file);
    // A null handle makes a second close harmless and turns later reads and writes into no-ops.
    g_LegacyInput.file = nullptr;
}

void IO_ReadLegacyFrame() {
    std::FILE* file = g_LegacyInput.file;
    if (!file) return;
    std::uint8_t record[kLegacyFrameBytes];
    // A partial record at the end is not applied: the state stays as the last whole one left it.
    if (std::fread(record, 1, sizeof record, file) != sizeof record) return;
    IO_DecodeLegacyFrame(record);
}

void IO_WriteLegacyFrame() {
    std::FILE* file = g_LegacyInput.file;
    if (!file) return;
    std::uint8_t record[kLegacyFrameBytes];
    IO_EncodeLegacyFrame(record);
    std::fwrite(record, 1, sizeof record, file);
    std::fflush(file);
}
