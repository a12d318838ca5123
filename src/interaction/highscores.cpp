/*
 * Keeps the highscore table in memory and converts it to and from its file. The file is "HISC",
 * the total size, then for each entry a name length, the name padded to four bytes and the score,
 * with numbers stored low byte first. HighScore_Add keeps the entries sorted and sets the changed
 * flag, without which HighScore_Save does nothing. Loading overwrites entries in place, so
 * HighScore_Init has to run first if defaults should show when there is no file.
 */
#include "zarnith/interaction/highscores.h"

#include <cstring>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"

SHighScoreTable g_HighScores;

namespace {

constexpr const char* kFileName = "hiscore.dat";
constexpr const char* kDefaultName = "<nobody>";
constexpr std::uint32_t kMaxNameLength = 256;
constexpr std::uint8_t kPad = 0xF0;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

bool ValidPosition(int position) { return position >= 1 && position <= kHighScoreEntries; }

// Reads the entries from the bytes after the header; stops at the first entry that does not fit
// in them or names more than 256 bytes, which is left without a name (the entries before it stay
// read, those after it as they were).
void ReadEntries(const std::uint8_t* data, std::size_t size) {
    // Skips the magic and the total size. The caller has checked for 8 bytes and each step below
    // checks before it advances, so size - at cannot wrap below zero.
    std::size_t at = 8;
    for (SHighScoreEntry& e : g_HighScores.entries) {
        if (size - at < 4) return;
        const std::uint32_t n = GetU32(data + at);
        if (n > kMaxNameLength) {
            e.hasName = false;
            e.name.clear();
            return;
        }
        // Rounds up to a multiple of four: 5 becomes 8, 8 stays 8.
        const std::size_t padded = (std::size_t(n) + 3) & ~std::size_t(3);
        // Name and score must both fit before anything is stored, so no entry is half read.
        if (size - at - 4 < padded + 4) return;
        at += 4;
        e.hasName = n > 0;
        e.name.assign(reinterpret_cast<const char*>(data + at), n);
        at += padded;
        e.score = static_cast<std::int32_t>(GetU32(data + at));
        at += 4;
    }
}

}  // namespace

void HighScore_Init() {
    for (SHighScoreEntry& e : g_HighScores.entries) e = SHighScoreEntry{true, kDefaultName, 0};
}

void HighScore_Clear() { HighScore_Init(); }

void HighScore_Load() {
    std::int32_t size = 0;
    void* block = LoadSave_ReadSaveFile(kFileName, &size);
    if (block) {
        const auto* data = static_cast<const std::uint8_t*>(block);
        const std::size_t length = static_cast<std::size_t>(size);
        // The file may be longer than its header says, but not shorter.
        if (length >= 8 && std::memcmp(data, "HISC", 4) == 0 && length >= GetU32(data + 4)) ReadEntries(data, length);
        MemoryManager::Free(block);
    }
    g_HighScores.changed = false;
}

std::vector<std::uint8_t> HighScore_Encode() {
    std::vector<std::uint8_t> out = {'H', 'I', 'S', 'C'};
    // Placeholder for the total size, filled in at the end. A table of ten "<nobody>" entries
    // takes 8 + 10 * (4 + 8 + 4) = 168 bytes.
    PutU32(out, 0);
    for (const SHighScoreEntry& e : g_HighScores.entries) {
        if (!e.hasName) {
            PutU32(out, 0);
            PutU32(out, 0);
            continue;
        }
        PutU32(out, static_cast<std::uint32_t>(e.name.size()));
        out.insert(out.end(), e.name.begin(), e.name.end());
        while (out.size() % 4 != 0) out.push_back(kPad);
        PutU32(out, static_cast<std::uint32_t>(e.score));
    }
    const std::uint32_t total = static_cast<std::uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    return out;
}

void HighScore_Save() {
    if (!g_HighScores.changed) return;
    // One replacing write: a run that dies while saving keeps the old file whole.
    const std::vector<std::uint8_t> bytes = HighScore_Encode();
    LoadSave_WriteSaveFile(kFileName, bytes.data(), static_cast<std::int64_t>(bytes.size()));
    g_HighScores.changed = false;
}

void HighScore_Add(const char* name, std::int32_t score) {
    SHighScoreTable& t = g_HighScores;
    int slot = 0;
    while (slot < kHighScoreEntries && t.entries[slot].score >= score) ++slot;
    // Full of scores at least as high: lastInsert and the changed flag stay as they were.
    if (slot == kHighScoreEntries) return;
    t.lastInsert = slot;
    // Moves from the bottom up so that no entry is overwritten before it has moved; the tenth
    // drops out. Adding 70 to 90, 70, 50 fills slot 2 and pushes 50 to slot 3.
    for (int i = kHighScoreEntries - 1; i > slot; --i) t.entries[i] = std::move(t.entries[i - 1]);
    t.entries[slot] = SHighScoreEntry{true, name ? name : "", score};
    t.changed = true;
}

// The pointer is into the table itself, so it holds only until that entry changes.
const char* HighScore_GetName(int position) {
    if (!ValidPosition(position)) return "";
    return g_HighScores.entries[position - 1].name.c_str();
}

std::int32_t HighScore_GetValue(int position) {
    return ValidPosition(position) ? g_HighScores.entries[position - 1].score : 0;
}
