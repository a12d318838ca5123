// The CSV reader behind "load_csv": text split into rows of fields, and the loader that fills a
// grid from a file of the save area or the bundle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TCsvRow = std::vector<std::string>;

// CR, LF and CR LF end a line, and empty lines are skipped. A double quote opens a quoted part
// at the start of a line or after a comma; inside one, a double quote followed by a comma or the
// line end closes it. Of the other double quotes along a line every second one is kept, so a
// doubled quote gives one.
std::vector<TCsvRow> Support_ParseCSV(const char* text, std::size_t size);

// What the loader needs from the file and data-structure layers, installed by them at start-up.
struct SCsvServices {
    // The whole file (freed with MEM_FREE) and its size, or null.
    void* (*readSaveFile)(const char* name, int* size) = nullptr;
    void* (*readBundleFile)(const char* name, int* size) = nullptr;
    // A new grid of width x height cells, its index, or -1.
    int (*createGrid)(int width, int height) = nullptr;
    // Stores a copy of the text in cell (x, y); false when the grid cannot take it.
    bool (*setGridCell)(int grid, int x, int y, const char* text) = nullptr;
    void (*destroyGrid)(int grid) = nullptr;
};
void Support_SetCSVServices(const SCsvServices& services);

// The most cells a loaded grid may have (256 MiB of values, docs/limits.md): a short file of a
// long first line and many short ones would otherwise ask for a grid of gigabytes.
inline constexpr std::int64_t kCsvMaxCells = std::int64_t{16} * 1024 * 1024;

// Reads the file from the save area, else from the bundle, into a new grid of (fields of the
// first line) x (non-empty lines) cells and returns its index; -1 when there is no file, it is
// empty or the grid cannot be filled, and -1 with a console line when the grid would have more
// than kCsvMaxCells cells (counted as the lines are found, before the grid is made).
int Support_LoadCSV(const char* name);
