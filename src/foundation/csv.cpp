/*
 * Splits CSV text into lines and fields and either returns them as rows or loads them into a grid
 * through callbacks installed beforehand. Both ways share the two walkers below. Loading walks the
 * text twice, first to size the grid and then to fill it, so both passes must split the text
 * alike.
 */
#include "zarnith/foundation/csv.h"

#include <cstdint>
#include <mutex>

#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

std::mutex g_servicesLock;
SCsvServices g_services;

// Hands each field of one line to onField (a string it may take), in order.
template <typename OnField>
void ForEachField(const char* line, std::size_t length, OnField&& onField) {
    std::string field;
    bool quoted = false;
    int stray = 0;  // quotes that neither open nor close, counted along the line
    for (std::size_t i = 0; i < length; ++i) {
        char c = line[i];
        if (c == '"') {
            if (!quoted && (i == 0 || line[i - 1] == ',')) {
                quoted = true;
            } else if (quoted && (i + 1 == length || line[i + 1] == ',')) {
                quoted = false;
            } else if (++stray % 2 == 0) {
                // Every second stray quote is kept, which turns a doubled quote into one: in
                // "a""b" the outer quotes open and close, the inner two count 1 and 2, and the
                // field becomes a"b.
                field += '"';
            }
        } else if (c == ',' && !quoted) {
            onField(field);
            // onField may have moved the string away; clearing makes it usable for the next field.
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so "a," gives two fields, the second one empty.
    onField(field);
}

// Hands each non-empty line (its start and length) to onLine, in order, until it returns false.
template <typename OnLine>
void ForEachLine(const char* text, std::size_t size, OnLine&& onLine) {
    std::size_t start = 0;
    // Runs one step past the text so that a last line without a line end is delivered too. Quotes
    // are not looked at here, so a line break inside quotes still ends the line.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\r' && text[i] != '\n') continue;
        if (i > start && !onLine(text + start, i - start)) return;
        if (i + 1 < size && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
}

}  // namespace

std::vector<TCsvRow> Support_ParseCSV(const char* text, std::size_t size) {
    std::vector<TCsvRow> rows;
    if (!text) return rows;
    ForEachLine(text, size, [&](const char* line, std::size_t length) {
        TCsvRow& row = rows.emplace_back();
        ForEachField(line, length, [&](std::string& field) { row.push_back(std::move(field)); });
        return true;
    });
    return rows;
}

void Support_SetCSVServices(const SCsvServices& services) {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    g_services = services;
}

namespace {

// The grid a text makes (fields of the first line x non-empty lines), counted line by line: false
// as soon as it passes kCsvMaxCells, before anything of that size is made.
bool GridSize(const char* text, std::size_t size, int* width, int* height) {
    std::int64_t columns = 0, lines = 0;
    bool fits = true;
    ForEachLine(text, size, [&](const char* line, std::size_t length) {
        // The first line alone sets the width; longer lines are not measured.
        if (lines == 0) ForEachField(line, length, [&](std::string&) { ++columns; });
        ++lines;
        fits = columns * lines <= kCsvMaxCells;
        return fits;
    });
    *width = static_cast<int>(columns);
    *height = static_cast<int>(lines);
    return fits;
}

}  // namespace

int Support_LoadCSV(const char* name) {
    SCsvServices s;
    {
        // Works on a copy, so the callbacks run without the lock held and a change of services
        // midway doesn't affect this load.
        std::lock_guard<std::mutex> guard(g_servicesLock);
        s = g_services;
    }
    if (!name || !s.createGrid || !s.setGridCell || !s.destroyGrid) return -1;
    int size = 0;
    // A save file takes precedence over a bundle file of the same name.
    void* data = s.readSaveFile ? s.readSaveFile(name, &size) : nullptr;
    if (!data && s.readBundleFile) data = s.readBundleFile(name, &size);
    if (!data) return -1;
    const char* text = static_cast<const char*>(data);
    const std::size_t length = size > 0 ? static_cast<std::size_t>(size) : 0;
    int width = 0, height = 0;
    if (!GridSize(text, length, &width, &height)) {
        MAIN_CONSOLE("load_csv: %s refused: its grid would hold more than %lld cells\n", name,
                     static_cast<long long>(kCsvMaxCells));
        MEM_FREE(data);
        return -1;
    }
    // Text without any non-empty line makes no grid and ends in -1.
    int grid = height > 0 ? s.createGrid(width, height) : -1;
    bool filled = grid >= 0;
    int y = 0;
    ForEachLine(text, length, [&](const char* line, std::size_t lineLength) {
        int x = 0;
        ForEachField(line, lineLength, [&](std::string& field) {
            // Fields beyond the first line's width are dropped, and a shorter line leaves its
            // remaining cells unset. After one failed cell no further cell is set, and the walk
            // ends with that line.
            if (filled && x < width) filled = s.setGridCell(grid, x, y, field.c_str());
            ++x;
        });
        ++y;
        return filled;
    });
    // The lines point into this buffer, so it can be released only after the walk.
    MEM_FREE(data);
    // A partly filled grid is destroyed rather than handed to the caller.
    if (grid >= 0 && !filled) {
        s.destroyGrid(grid);
        return -1;
    }
    return grid;
}
