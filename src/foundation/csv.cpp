#include "zarnith/foundation/csv.h"

#include <mutex>

#include "zarnith/foundation/memory_manager.h"

namespace {

std::mutex g_servicesLock;
SCsvServices g_services;

TCsvRow SplitLine(const char* line, std::size_t length) {
    TCsvRow fields(1);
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
                fields.back() += '"';
            }
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

std::vector<TCsvRow> Support_ParseCSV(const char* text, std::size_t size) {
    std::vector<TCsvRow> rows;
    if (!text) return rows;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\r' && text[i] != '\n') continue;
        if (i > start) rows.push_back(SplitLine(text + start, i - start));
        if (i + 1 < size && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return rows;
}

void Support_SetCSVServices(const SCsvServices& services) {
    std::lock_guard<std::mutex> guard(g_servicesLock);
    g_services = services;
}

int Support_LoadCSV(const char* name) {
    SCsvServices s;
    {
        std::lock_guard<std::mutex> guard(g_servicesLock);
        s = g_services;
    }
    if (!name || !s.createGrid || !s.setGridCell || !s.destroyGrid) return -1;
    int size = 0;
    void* data = s.readSaveFile ? s.readSaveFile(name, &size) : nullptr;
    if (!data && s.readBundleFile) data = s.readBundleFile(name, &size);
    if (!data) return -1;
    std::vector<TCsvRow> rows;
    if (size > 0) rows = Support_ParseCSV(static_cast<const char*>(data), static_cast<std::size_t>(size));
    MEM_FREE(data);
    if (rows.empty()) return -1;

    int width = static_cast<int>(rows[0].size());
    int height = static_cast<int>(rows.size());
    int grid = s.createGrid(width, height);
    if (grid < 0) return -1;
    for (int y = 0; y < height; ++y) {
        int fields = static_cast<int>(rows[y].size());
        for (int x = 0; x < fields && x < width; ++x) {
            if (!s.setGridCell(grid, x, y, rows[y][x].c_str())) {
                s.destroyGrid(grid);
                return -1;
            }
        }
    }
    return grid;
}
