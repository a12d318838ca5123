// The ten-entry highscore table, sorted by score, kept in "hiscore.dat" in the save area. The
// file is loaded when the builtins register and written at shutdown only when an entry was
// added since. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kHighScoreEntries = 10;

struct SHighScoreEntry {
    bool hasName = false;  // false: a nameless entry read from the file
    std::string name;
    std::int32_t score = 0;
};

struct SHighScoreTable {
    SHighScoreEntry entries[kHighScoreEntries];  // best first
    std::int32_t lastInsert = 0;                 // 0-based slot the last successful add filled
    bool changed = false;                        // an add since the last load or save
};
extern SHighScoreTable g_HighScores;

// Every entry "<nobody>" with score 0. Clear keeps the changed flag as it was.
void HighScore_Init();
void HighScore_Clear();
// Reads "hiscore.dat"; a missing, short or foreign file leaves the table as it was, and an entry
// that runs past the file's data ends the reading there.
void HighScore_Load();
// Writes the whole file in one replacing write when the table changed.
void HighScore_Save();
// An equal score goes below the entries that have it; a score not above the tenth does nothing.
void HighScore_Add(const char* name, std::int32_t score);
// Positions 1-10; any other gives "" and 0.
const char* HighScore_GetName(int position);
std::int32_t HighScore_GetValue(int position);

// The file's bytes for the table as it is (what HighScore_Save writes).
std::vector<std::uint8_t> HighScore_Encode();
