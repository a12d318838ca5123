/*
 * Stores a two-dimensional grid of script values in one row-major block and applies set, add and
 * multiply to single cells, rectangles, disks or regions taken from another grid. The region
 * methods clip their area to the grid first and then send each cell through one shared cell
 * operation. Before collectable values are stored, a garbage-collection proxy is created and
 * passed on as their owner. Cell counts are computed in 64 bits and must fit a signed 32-bit
 * integer. Width and height describe the current block, so it has to be released before they
 * change.
 */
#include "zarnith/containers/ds_grid.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "zarnith/containers/ds_compare.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/foundation/random.h"
#include "zarnith/value/collector.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/ref_string.h"
#include "ds_sort.h"

bool g_DSCheckedAccess = true;

namespace {

double CellNumber(const RValue* v) {
    return v->kind == eRValueKind_number ? v->val : RValue_ToReal(v);
}

}  // namespace

// Adding joins two strings, but when an object is involved or only one side is a string the value
// replaces the cell: adding "a" to 5 leaves "a". Multiplying leaves the cell alone if either side
// is a string. An unknown op does nothing.
void DS_ApplyCellOp(std::int32_t op, RValue* cell, const RValue* value) {
    const std::uint32_t ck = cell->kind, vk = value->kind;
    switch (op) {
        case eGridOp_Set: DS_CopyValue(cell, value); break;
        case eGridOp_Add:
            if (ck == eRValueKind_string && vk == eRValueKind_string) {
                // Built at its full length: the joined text has no size limit.
                const char* a = RValue_GetString(cell);
                const char* b = RValue_GetString(value);
                const std::size_t la = a ? std::strlen(a) : 0, lb = b ? std::strlen(b) : 0;
                char* joined = static_cast<char*>(MEM_ALLOC_NOCLEAR(la + lb + 1));
                if (la) std::memcpy(joined, a, la);
                if (lb) std::memcpy(joined + la, b, lb);
                joined[la + lb] = 0;
                // Released only after both texts are copied, because a points into this cell and
                // value may be the same cell.
                RValue_MakeUndefined(cell);
                RValue_CreateString(cell, joined);
                MEM_FREE(joined);
            } else if (ck == eRValueKind_object || vk == eRValueKind_object ||
                       (ck == eRValueKind_string) != (vk == eRValueKind_string)) {
                DS_CopyValue(cell, value);
            } else {
                // Computed before the release, since the cell is itself an operand.
                const double sum = CellNumber(cell) + CellNumber(value);
                RValue_MakeUndefined(cell);
                *cell = RValue_Number(sum);
            }
            break;
        case eGridOp_Multiply:
            if (RValue_Kind(*cell) == eRValueKind_string || RValue_Kind(*value) == eRValueKind_string) break;
            {
                const double product = CellNumber(cell) * CellNumber(value);
                RValue_MakeUndefined(cell);
                *cell = RValue_Number(product);
            }
            break;
        default: break;
    }
}

CDS_Grid::CDS_Grid(std::int32_t width, std::int32_t height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() {
    ReleaseCells();
    DS_DetachProxy(m_proxy);
}

// The product is taken in 64 bits: 65536 by 32768 is 2147483648, one above INT32_MAX, and is
// refused. Zero or negative sizes pass because they allocate nothing.
bool CDS_Grid::SizeFits(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return true;
    return static_cast<std::int64_t>(width) * height <= INT32_MAX;
}

void CDS_Grid::ReleaseCells() {
    if (m_cells) {
        const std::int64_t n = static_cast<std::int64_t>(m_width) * m_height;
        for (std::int64_t i = 0; i < n; ++i) RValue_MakeUndefined(&m_cells[i]);
        MEM_FREE(m_cells);
        m_cells = nullptr;
    }
}

// Drops the old contents. A refused size returns before anything is touched. Zero or negative
// sizes are stored as given, with no cell block.
bool CDS_Grid::SetSize(std::int32_t width, std::int32_t height) {
    if (!SizeFits(width, height)) return false;
    ReleaseCells();
    m_width = width;
    m_height = height;
    if (width > 0 && height > 0) {
        // Zero-filled memory is the number 0 in every cell.
        m_cells = static_cast<RValue*>(
            MEM_ALLOC(sizeof(RValue) * static_cast<std::size_t>(static_cast<std::int64_t>(width) * height)));
    }
    return true;
}

// Has to run before the value is stored, so that the store can be given the proxy.
void CDS_Grid::NeedProxyFor(const RValue* value) {
    if (!m_proxy && DS_IsCollectable(*value)) m_proxy = new DS_GCProxy(eDSType_Grid, this);
}

bool CDS_Grid::Resize(std::int32_t width, std::int32_t height) {
    if (!SizeFits(width, height)) return false;
    RValue* old = m_cells;
    const std::int32_t ow = m_width, oh = m_height;
    // Detaches the old block so that SetSize does not release it; its values are still needed for
    // the copy below.
    m_cells = nullptr;
    SetSize(width, height);
    const std::int32_t w = std::min(ow, width), h = std::min(oh, height);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // The old block is indexed by the old width. Going from 3 by 2 to 2 by 4, cell (1,1)
            // is read from old slot 4 and lands in slot 3 of the new block.
            const RValue* cell = &old[x + static_cast<std::int64_t>(y) * ow];
            NeedProxyFor(cell);
            DS_StoreValue(Cell(x, y), cell, m_proxy);
        }
    }
    if (old) {
        const std::int64_t n = static_cast<std::int64_t>(ow) * oh;
        for (std::int64_t i = 0; i < n; ++i) RValue_MakeUndefined(&old[i]);
        MEM_FREE(old);
    }
    return true;
}

// Takes on the source's size, which discards the current cells. The source must not be null, as
// its size is read at once.
void CDS_Grid::Copy(const CDS_Grid* source) {
    if (source == this) return;
    SetSize(source->m_width, source->m_height);
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Grid, this);
    const std::int64_t n = m_cells ? static_cast<std::int64_t>(m_width) * m_height : 0;
    // Opened after the proxy is settled, because the scope takes it for the copies that follow.
    CGCOwnerScope owner(m_proxy);
    for (std::int64_t i = 0; i < n; ++i) DS_CopyValue(&m_cells[i], &source->m_cells[i]);
}

// Fills each cell with the value and keeps the size, unlike the list containers, whose Clear
// empties them.
void CDS_Grid::Clear(const RValue* value) {
    NeedProxyFor(value);
    for (std::int32_t x = 0; x < m_width; ++x)
        for (std::int32_t y = 0; y < m_height; ++y) DS_StoreValue(Cell(x, y), value, m_proxy);
}

void CDS_Grid::CellOp(std::int32_t handle, std::int32_t op, std::int32_t x, std::int32_t y, const RValue* value) {
    // A write outside the grid is logged and dropped; handle serves only that message.
    if (!Inside(x, y)) {
        SECOND_CONSOLE("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", handle, x, y, m_width,
                       m_height);
        return;
    }
    NeedProxyFor(value);
    CGCOwnerScope owner(m_proxy);
    DS_ApplyCellOp(op, Cell(x, y), value);
}

// Corners may come in either order. In a grid 10 wide, 12 and 4 give columns 4 to 9, while 12 and
// 15 give 12 to 9, an empty range that the loops skip.
SGridBox CDS_Grid::Rect(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) const {
    return {std::max(std::min(x1, x2), 0), std::min(std::max(x1, x2), m_width - 1), std::max(std::min(y1, y2), 0),
            std::min(std::max(y1, y2), m_height - 1)};
}

SGridBox CDS_Grid::DiskBox(double xm, double ym, double r) const {
    // Clamped as doubles first, so huge or NaN radii cannot overflow the conversion.
    auto lo = [](double v) { return v >= 0 ? (v < INT32_MAX ? static_cast<std::int32_t>(v) : INT32_MAX) : 0; };
    // A NaN fails both comparisons and gives -1, and since the lower bound is at least 0 the box
    // is then empty.
    auto hi = [](double v, std::int32_t limit) {
        return v >= limit ? limit : (v >= -1 ? static_cast<std::int32_t>(v) : -1);
    };
    // Rounded outwards so that no cell of the disk is missed: centre 2.5 and radius 1.2 give
    // columns 1 to 4. DiskOp then tests each cell in the box.
    return {lo(std::floor(xm - r)), hi(std::ceil(xm + r), m_width - 1), lo(std::floor(ym - r)),
            hi(std::ceil(ym + r), m_height - 1)};
}

void CDS_Grid::RegionOp(std::int32_t op, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                        const RValue* value) {
    NeedProxyFor(value);
    CGCOwnerScope owner(m_proxy);
    const SGridBox b = Rect(x1, y1, x2, y2);
    for (std::int32_t x = b.x0; x <= b.x1; ++x)
        for (std::int32_t y = b.y0; y <= b.y1; ++y) DS_ApplyCellOp(op, Cell(x, y), value);
}

void CDS_Grid::DiskOp(std::int32_t op, double xm, double ym, double r, const RValue* value) {
    NeedProxyFor(value);
    CGCOwnerScope owner(m_proxy);
    const SGridBox b = DiskBox(xm, ym, r);
    for (std::int32_t x = b.x0; x <= b.x1; ++x)
        for (std::int32_t y = b.y0; y <= b.y1; ++y)
            if (InDisk(x, y, xm, ym, r)) DS_ApplyCellOp(op, Cell(x, y), value);
}

// A negative offset skips leading source cells: columns 0 to 4 at xpos -2 become source columns 2
// to 4, landing on 0 to 2.
void CDS_Grid::GridRegionOp(std::int32_t op, const CDS_Grid* source, std::int32_t x1, std::int32_t y1,
                            std::int32_t x2, std::int32_t y2, std::int32_t xpos, std::int32_t ypos) {
    // 64-bit arithmetic: corners and offsets come from scripts and may be extreme.
    std::int64_t sx1 = std::max(std::min(x1, x2), 0) + std::max<std::int64_t>(-static_cast<std::int64_t>(xpos), 0);
    const std::int64_t tx = std::max(xpos, 0);
    std::int64_t sx2 = std::min(std::max(x1, x2), source->m_width - 1);
    std::int64_t sy1 = std::max(std::min(y1, y2), 0) + std::max<std::int64_t>(-static_cast<std::int64_t>(ypos), 0);
    const std::int64_t ty = std::max(ypos, 0);
    std::int64_t sy2 = std::min(std::max(y1, y2), source->m_height - 1);
    // Trims what would run past the far edge. In a grid 10 wide, source columns 2 to 8 at xpos 6
    // would reach column 12, so the end becomes 5 and columns 2 to 5 land on 6 to 9.
    if (tx + (sx2 - sx1) > m_width - 1) sx2 = m_width - 1 - tx + sx1;
    if (ty + (sy2 - sy1) > m_height - 1) sy2 = m_height - 1 - ty + sy1;
    if (!m_proxy && source->m_proxy) m_proxy = new DS_GCProxy(eDSType_Grid, this);
    CGCOwnerScope owner(m_proxy);
    if (sx1 > sx2 || sy1 > sy2) return;
    // Source and target may be the same grid with overlapping regions, so cells are read before
    // they are overwritten. Moving columns 0 to 3 one to the right starts with column 3; starting
    // with 0 would overwrite column 1 before it was read.
    const bool colsDown = sx1 < tx, rowsDown = sy1 < ty;
    for (std::int64_t i = 0; i <= sx2 - sx1; ++i) {
        const std::int64_t sx = colsDown ? sx2 - i : sx1 + i;
        for (std::int64_t j = 0; j <= sy2 - sy1; ++j) {
            const std::int64_t sy = rowsDown ? sy2 - j : sy1 + j;
            const std::int64_t dx = tx + sx - sx1, dy = ty + sy - sy1;
            // Checked before the indexes are narrowed to 32 bits for Cell.
            if (sx < 0 || sy < 0 || sx >= source->m_width || sy >= source->m_height) continue;
            if (dx < 0 || dy < 0 || dx >= m_width || dy >= m_height) continue;
            DS_ApplyCellOp(op, Cell(static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)),
                           source->Cell(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy)));
        }
    }
}

void CDS_Grid::Shuffle() {
    // Eight draws per cell, so a 4 by 3 grid makes 96. An empty grid makes none and never asks for
    // a random number.
    const std::int64_t draws = 8 * static_cast<std::int64_t>(std::max(m_width, 0)) * std::max(m_height, 0);
    for (std::int64_t i = 1; i <= draws; ++i) {
        // The four draws are separate statements so that their order is fixed; changing it would
        // change the result for a given random state.
        const std::int32_t ax = static_cast<std::int32_t>(Random_Int(m_width));
        const std::int32_t bx = static_cast<std::int32_t>(Random_Int(m_width));
        const std::int32_t ay = static_cast<std::int32_t>(Random_Int(m_height));
        const std::int32_t by = static_cast<std::int32_t>(Random_Int(m_height));
        if (ax != bx || ay != by) std::swap(*Cell(ax, ay), *Cell(bx, by));
    }
}

void CDS_Grid::Sort(std::int32_t column, std::int32_t direction) {
    if (column < 0 || column >= m_width || !m_cells) return;
    auto* order = static_cast<std::int32_t*>(MEM_ALLOC_NOCLEAR(sizeof(std::int32_t) * static_cast<std::size_t>(m_height)));
    for (std::int32_t i = 0; i < m_height; ++i) order[i] = i;
    // Sorts row numbers, not rows. A direction of 1 sorts upwards and -1 downwards: column values
    // 5, 2, 9 sorted upwards give the order 1, 0, 2.
    DS_MergeSort(order, m_height, [this, column, direction](std::int32_t a, std::int32_t b) {
        return DS_CompareValues(Cell(column, a), Cell(column, b), g_DSPrecision, false) * direction < 0;
    });
    const std::size_t rowBytes = sizeof(RValue) * static_cast<std::size_t>(m_width);
    auto* sorted = static_cast<RValue*>(MEM_ALLOC_NOCLEAR(rowBytes * static_cast<std::size_t>(m_height)));
    // Rows move as raw bytes and ownership moves with them, so the old block is freed below
    // without releasing its values.
    for (std::int32_t r = 0; r < m_height; ++r)
        std::memcpy(static_cast<void*>(sorted + static_cast<std::int64_t>(r) * m_width), Cell(0, order[r]), rowBytes);
    MEM_FREE(m_cells);
    m_cells = sorted;
    MEM_FREE(order);
}

void CDS_Grid::MarkValues() const {
    if (!m_cells) return;
    const std::int64_t n = static_cast<std::int64_t>(m_width) * m_height;
    for (std::int64_t i = 0; i < n; ++i) RValue_MarkObject(&m_cells[i]);
}

// The size is checked here because the constructor does not report a refused one; too large a grid
// gives -1.
std::int32_t DS_CreateGrid(std::int32_t width, std::int32_t height) {
    if (!CDS_Grid::SizeFits(width, height)) return -1;
    return DS_AddGrid(new CDS_Grid(width, height));
}
