// The two-dimensional grid of dynamic values behind the grid builtins; the CSV loader and the
// motion-planning export fill grids too. Cell (x, y) is element x + y * width, so a row is
// contiguous, while every rectangle and disk operation visits column by column (x outside).
// Grids are main-thread structures and take no lock.
#pragma once

#include <cstdint>

#include "zarnith/containers/ds_handles.h"

enum eGridOp : std::int32_t { eGridOp_Set = 1, eGridOp_Add = 2, eGridOp_Multiply = 3 };

// True: "ds_grid_get"/"ds_grid_set" are the checked versions and the maximum and minimum
// summaries warn about mixes of strings and numbers. Release mode clears it.
extern bool g_DSCheckedAccess;

// Applies a set, add or multiply to one cell (the caller brackets the store for the collector).
void DS_ApplyCellOp(std::int32_t op, RValue* cell, const RValue* value);

// The cells covered by a rectangle or disk after clipping: columns x0..x1 and rows y0..y1
// (empty when x0 > x1 or y0 > y1).
struct SGridBox {
    std::int32_t x0, x1, y0, y1;
};

class CDS_Grid {
public:
    CDS_Grid(std::int32_t width, std::int32_t height);
    virtual ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // Whether a grid of this size can be made: the cell count must fit in 32 bits.
    static bool SizeFits(std::int32_t width, std::int32_t height);
    // Releases every cell, then sizes the grid with every cell 0 (no cells when a size is 0 or
    // less). A size that does not fit leaves the grid as it is and answers false.
    bool SetSize(std::int32_t width, std::int32_t height);
    bool Resize(std::int32_t width, std::int32_t height);
    // Copying a grid onto itself keeps it unchanged.
    void Copy(const CDS_Grid* source);
    void Clear(const RValue* value);
    bool Inside(std::int32_t x, std::int32_t y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    RValue* Cell(std::int32_t x, std::int32_t y) const { return &m_cells[x + static_cast<std::int64_t>(y) * m_width]; }
    // A checked cell operation: outside the grid prints the writing message naming handle.
    void CellOp(std::int32_t handle, std::int32_t op, std::int32_t x, std::int32_t y, const RValue* value);
    void RegionOp(std::int32_t op, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                  const RValue* value);
    void DiskOp(std::int32_t op, double xm, double ym, double r, const RValue* value);
    // source may be this grid: the walk order reads every source cell before it is overwritten.
    void GridRegionOp(std::int32_t op, const CDS_Grid* source, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                      std::int32_t y2, std::int32_t xpos, std::int32_t ypos);
    SGridBox Rect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const;
    SGridBox DiskBox(double xm, double ym, double r) const;
    static bool InDisk(std::int32_t x, std::int32_t y, double xm, double ym, double r) {
        const double dx = x - xm, dy = y - ym;
        return dx * dx + dy * dy <= r * r;
    }
    void Shuffle();
    // Sorts the rows by the cells of one column; direction 1 ascending, -1 descending.
    void Sort(std::int32_t column, std::int32_t direction);
    bool ReadFromString(const char* text, bool legacy);
    char* WriteToString() const;
    void MarkValues() const;
    void NeedProxyFor(const RValue* value);

    RValue* m_cells = nullptr;      // width x height values, rows contiguous; null without cells
    std::int32_t m_width = 0;       // as given, also when 0 or less
    std::int32_t m_height = 0;
    DS_GCProxy* m_proxy = nullptr;  // created when a collectable value is first stored

private:
    void ReleaseCells();
};

// A new grid in a fresh slot; -1 when the size does not fit.
std::int32_t DS_CreateGrid(std::int32_t width, std::int32_t height);
