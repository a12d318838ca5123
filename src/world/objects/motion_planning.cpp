/*
 * Plans and performs movement around obstacles in two ways: over a grid of open and blocked cells,
 * and by testing places in the room itself. Grids are reached by id; cells are marked 0 for open
 * or -1 for blocked, and FindPath numbers the open ones outwards from the start, using a shared
 * ring queue, until it meets the goal. The linear and potential steps move the instance after
 * asking Motion_IsFreeAt, and their path forms repeat such steps, record the places and put the
 * instance back. The queue and the potential settings are global, so one grid search must finish
 * before another begins.
 */
#include "zarnith/objects/motion_planning.h"
#include "zarnith/sprites/sprite_instances.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "zarnith/foundation/console.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/path.h"

SMPGridState g_MPGrids;
SPotentialSettings g_PotentialSettings;

namespace {

constexpr float kPi = 3.1415927f;
// Must be a power of two: positions in the queue wrap with a mask of capacity - 1, and doubling
// keeps that true.
constexpr std::int32_t kFirstQueueCapacity = 4096;
constexpr float kRouteSpeed = 100;

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Its own mask, no sprite, or a sprite without rotated-rectangle collision: the box decides.
bool BoxDecides(const CInstance* instance) {
    if (instance->i_maskindex >= 0) return true;
    SSpriteShape shape;
    if (!Sprite_GetShape(instance->i_spriteindex, &shape)) return true;
    return shape.collisionKind != eSpriteCollision_RotatedRectangle;
}

// The caller must have checked that queueCount is above zero, as an empty queue is not noticed
// here.
std::int32_t QueueTake() {
    const std::int32_t cell = g_MPGrids.queue[g_MPGrids.queueHead];
    g_MPGrids.queueHead = (g_MPGrids.queueHead + 1) & (g_MPGrids.queueCapacity - 1);
    --g_MPGrids.queueCount;
    return cell;
}

float Distance(const CInstance* self, float x, float y) {
    const float dx = x - self->i_x, dy = y - self->i_y;
    return std::sqrt(dx * dx + dy * dy);
}

// Exact comparison is enough, because MoveOnto stores the goal's own coordinates.
bool AtGoal(const CInstance* self, float x, float y) { return self->i_x == x && self->i_y == y; }

// Reduced into [0, 360) the way the planner compares directions.
float Reduced(float degrees) {
    float d = std::fmod(degrees, 360.0f);
    if (d < 0) d += 360.0f;
    // Adding 360 to a tiny negative remainder can round to exactly 360, which has to become 0.
    if (d >= 360.0f) d -= 360.0f;
    return d;
}

// Faces the point and moves onto it.
void MoveOnto(CInstance* self, float x, float y) {
    // The direction comes first, since it is measured from the place being left.
    self->SetDirection(Motion_PointDirection(self->i_x, self->i_y, x, y));
    self->SetPosition(x, y);
}

// The potential step's search once the goal is more than a step away: directions turned
// further and further from the goal's to either side; a turn on the spot when none works.
void PotentialTurnAndStep(CInstance* self, float xgoal, float ygoal, float stepsize, std::int32_t obj, bool checkall) {
    const float g = Motion_PointDirection(self->i_x, self->i_y, xgoal, ygoal);
    // With a rotation step of 30 the order is g, g - 30, g + 30, g - 60 and so on, so the smallest
    // detour that works wins. Motion_TryDirection also refuses turns beyond the allowed rotation,
    // so many of these may fail without a collision test.
    for (float o = 0; o < 180.0f; o += g_PotentialSettings.rotationStep) {
        if (Motion_TryDirection(g - o, self, stepsize, obj, checkall)) return;
        if (Motion_TryDirection(g + o, self, stepsize, obj, checkall)) return;
    }
    // Turning without moving brings other directions within the rotation limit for the next step.
    if (g_PotentialSettings.onSpot) self->SetDirection(self->i_direction + g_PotentialSettings.maxRotation);
}

// Starts a recorded route at self's place; the planners' path forms put self back after.
struct SRecordedRoute {
    SRecordedRoute(CInstance* instance, CPath* route)
        : self(instance), path(route), x(instance->i_x), y(instance->i_y), direction(instance->i_direction) {
        path->Clear();
        path->SetKind(CPath::kKindStraight);
        path->SetClosed(false);
        path->AddPoint(x, y, kRouteSpeed);
    }
    // Runs on every way out of a planner, failures included, so the instance ends where it began
    // whether or not a route was found.
    ~SRecordedRoute() {
        self->SetPosition(x, y);
        self->SetDirection(direction);
    }
    CInstance* self;
    CPath* path;
    float x, y, direction;
};

}  // namespace

// Takes ownership of the cells, which must come from new[]. The product of the two counts must fit
// 32 bits; MPGrid_Create checks that beforehand.
CGrid::CGrid(std::int32_t left, std::int32_t top, std::int32_t hcells, std::int32_t vcells, std::int32_t cellWidth,
             std::int32_t cellHeight, std::int32_t* cells)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells),
      m_vcells(vcells), m_cells(cells), m_cellCount(hcells * vcells) {}

CGrid::~CGrid() { delete[] m_cells; }

// Takes the corners in either order and sets the cells from the first to the last column and row
// touched, both included.
void CGrid::FillRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t value) {
    // Truncating divisions: a rectangle ending less than a cell before the grid still reaches
    // its first column or row.
    std::int32_t h0 = (std::min(x1, x2) - m_left) / m_cellWidth;
    // For example, with cells 32 wide an edge 10 before the grid gives -10 / 32 = 0, the first
    // column.
    std::int32_t h1 = (std::max(x1, x2) - m_left) / m_cellWidth;
    std::int32_t v0 = (std::min(y1, y2) - m_top) / m_cellHeight;
    std::int32_t v1 = (std::max(y1, y2) - m_top) / m_cellHeight;
    // Clamping each end on one side only leaves first greater than last for a rectangle outside
    // the grid, and the loops then do nothing.
    h1 = std::min(h1, m_hcells - 1);
    v1 = std::min(v1, m_vcells - 1);
    h0 = std::max(h0, 0);
    v0 = std::max(v0, 0);
    for (std::int32_t h = h0; h <= h1; ++h)
        for (std::int32_t v = v0; v <= v1; ++v) Cell(h, v) = value;
}

// Blocks the cells the instance covers and does not open others, so several instances can be added
// one after another.
void CGrid::AddInstance(CInstance* instance, bool prec) {
    if (instance->m_Instflags & eInstanceFlag_BBoxDirty) instance->ComputeBoundingBox(true);
    // A box ending exactly on a cell border does not reach into the next cell.
    const float e = g_InstanceSettings.integerCollisions ? 0.0f : 1e-4f;
    const SInstanceBBox& b = instance->i_bbox;
    const float cw = static_cast<float>(m_cellWidth), ch = static_cast<float>(m_cellHeight);
    const float left = static_cast<float>(m_left), top = static_cast<float>(m_top);
    // Clamped in float first: a far-away box must not overflow the conversion.
    auto column = [&](float v) { return static_cast<std::int32_t>(std::fmax(-1.0f, std::fmin(v, static_cast<float>(m_hcells)))); };
    auto row = [&](float v) { return static_cast<std::int32_t>(std::fmax(-1.0f, std::fmin(v, static_cast<float>(m_vcells)))); };
    // With cells 32 wide and the grid at 0, a box ending at 64 gives 63.9999 / 32, which is column
    // 1 and not 2.
    const std::int32_t h0 = std::max(0, column((b.left + e - left) / cw));
    const std::int32_t h1 = std::min(column((b.right - e - left) / cw), m_hcells - 1);
    const std::int32_t v0 = std::max(0, row((b.top + e - top) / ch));
    const std::int32_t v1 = std::min(row((b.bottom - e - top) / ch), m_vcells - 1);
    // When the box decides, the cells within its range are blocked without a collision test for
    // each.
    const bool byBox = !prec && BoxDecides(instance);
    for (std::int32_t h = h0; h <= h1; ++h) {
        for (std::int32_t v = v0; v <= v1; ++v) {
            std::int32_t& cell = Cell(h, v);
            if (byBox) {
                cell = -1;
                continue;
            }
            // A blocked cell stays blocked, so the costlier test is spared.
            if (cell == -1) continue;
            const float x1 = static_cast<float>(h * m_cellWidth + m_left);
            const float y1 = static_cast<float>(v * m_cellHeight + m_top);
            // The last pixel belongs to the cell: one 32 wide at 0 covers 0 to 31, and its
            // neighbour starts at 32.
            const float x2 = static_cast<float>((h + 1) * m_cellWidth + m_left - 1);
            const float y2 = static_cast<float>((v + 1) * m_cellHeight + m_top - 1);
            if (instance->CollideRectangle(x1, y1, x2, y2, true)) cell = -1;
        }
    }
}

// A breadth-first search, so the route has the fewest cell steps the search allows, a diagonal
// counting as one. On failure the path keeps its former content, as it is cleared only once the
// goal is found.
bool CGrid::FindPath(CPath* path, std::int32_t xstart, std::int32_t ystart, std::int32_t xgoal, std::int32_t ygoal,
                     bool allowdiag) {
    g_MPGrids.queueHead = g_MPGrids.queueTail = g_MPGrids.queueCount = 0;
    // In 64 bits: a grid far out in the room must not overflow its own extent.
    auto inside = [&](std::int32_t x, std::int32_t y) {
        return x >= m_left && static_cast<std::int64_t>(x) < m_left + static_cast<std::int64_t>(m_cellWidth) * m_hcells &&
               y >= m_top && static_cast<std::int64_t>(y) < m_top + static_cast<std::int64_t>(m_cellHeight) * m_vcells;
    };
    if (!inside(xstart, ystart) || !inside(xgoal, ygoal)) return false;
    const std::int32_t hs = static_cast<std::int32_t>((static_cast<std::int64_t>(xstart) - m_left) / m_cellWidth);
    const std::int32_t vs = static_cast<std::int32_t>((static_cast<std::int64_t>(ystart) - m_top) / m_cellHeight);
    const std::int32_t hg = static_cast<std::int32_t>((static_cast<std::int64_t>(xgoal) - m_left) / m_cellWidth);
    const std::int32_t vg = static_cast<std::int32_t>((static_cast<std::int64_t>(ygoal) - m_top) / m_cellHeight);
    // A blocked start or goal has no route. The start is tested too, because the numbering below
    // would overwrite its mark.
    if (Cell(hs, vs) == -1 || Cell(hg, vg) == -1) return false;

    // Cells are stored column by column, so the index is h * m_vcells + v, and the search takes it
    // apart with division and remainder.
    const std::int32_t startCell = hs * m_vcells + vs, goalCell = hg * m_vcells + vg;
    // The start is numbered 1, its neighbours 2, theirs 3. Zero is reserved for cells not reached
    // yet.
    Cell(hs, vs) = 1;
    MPGridQueue_Push(startCell);
    bool found = false;
    while (g_MPGrids.queueCount > 0) {
        const std::int32_t c = QueueTake();
        if (c == goalCell) {
            found = true;
            break;
        }
        const std::int32_t h = c / m_vcells, v = c % m_vcells;
        const std::int32_t s = m_cells[c];
        auto open = [&](std::int32_t dh, std::int32_t dv) { return HasCell(h + dh, v + dv) && Cell(h + dh, v + dv) == 0; };
        // The neighbours are looked at before any is numbered. Reaching the left cell first would
        // make it count as closed in the diagonal tests below.
        const bool left = open(-1, 0), right = open(1, 0), up = open(0, -1), down = open(0, 1);
        const bool downLeft = open(-1, 1), upLeft = open(-1, -1), downRight = open(1, 1), upRight = open(1, -1);
        auto reach = [&](std::int32_t dh, std::int32_t dv) {
            // Numbered when queued and not when taken, so no cell enters the queue twice.
            Cell(h + dh, v + dv) = s + 1;
            MPGridQueue_Push((h + dh) * m_vcells + v + dv);
        };
        if (left) reach(-1, 0);
        if (right) reach(1, 0);
        if (up) reach(0, -1);
        if (down) reach(0, 1);
        if (allowdiag) {
            // A diagonal needs both cells beside it open, which keeps the route from cutting
            // across a blocked corner.
            if (downLeft && down && left) reach(-1, 1);
            if (upLeft && up && left) reach(-1, -1);
            if (downRight && down && right) reach(1, 1);
            if (upRight && up && right) reach(1, -1);
        }
    }
    if (found) {
        // The route is built from the goal back to the start and turned round at the end.
        path->Clear();
        path->SetKind(CPath::kKindStraight);
        path->SetClosed(false);
        // The two ends use the exact points given, while the cells between contribute their
        // centres. With start and goal in one cell the path is just those two points.
        path->AddPoint(static_cast<float>(xgoal), static_cast<float>(ygoal), kRouteSpeed);
        // Straight steps come first, so they are preferred over diagonals with the same number.
        // Without diagonals the first four entries are used.
        static constexpr std::int32_t kBackSteps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1},
                                                          {-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        std::int32_t h = hg, v = vg;
        while (h != hs || v != vs) {
            // From a cell numbered 5 the walk looks for a neighbour numbered 4, and so on down to
            // the start's 1.
            const std::int32_t previous = Cell(h, v) - 1;
            bool stepped = false;
            for (std::int32_t k = 0; k < (allowdiag ? 8 : 4) && !stepped; ++k) {
                const std::int32_t nh = h + kBackSteps[k][0], nv = v + kBackSteps[k][1];
                if (!HasCell(nh, nv) || Cell(nh, nv) != previous) continue;
                h = nh;
                v = nv;
                stepped = true;
            }
            if (!stepped) break;  // cannot happen: every reached cell has a predecessor
            // Leaves before adding the centre of the start's cell, since the exact start point
            // follows.
            if (h == hs && v == vs) break;
            const float cx = static_cast<float>(m_cellWidth * h + m_left + m_cellWidth / 2);
            const float cy = static_cast<float>(m_cellHeight * v + m_top + m_cellHeight / 2);
            path->AddPoint(cx, cy, kRouteSpeed);
        }
        path->AddPoint(static_cast<float>(xstart), static_cast<float>(ystart), kRouteSpeed);
        path->Reverse();
    }
    // Takes the search's numbers out again, found or not, and keeps the -1 marks. Left in place,
    // they would look closed to the next search.
    for (std::int32_t i = 0; i < m_cellCount; ++i)
        if (m_cells[i] > 0) m_cells[i] = 0;
    return found;
}

// Returns the new grid's id, or -1 when a size is not positive, the cell count is too large or
// memory for the cells runs out. The cells start at zero, all open.
std::int32_t MPGrid_Create(std::int32_t left, std::int32_t top, std::int32_t hcells, std::int32_t vcells,
                           std::int32_t cellWidth, std::int32_t cellHeight) {
    // Multiplied in 64 bits so that the limit check below sees the true product.
    const std::int64_t count = static_cast<std::int64_t>(hcells) * vcells;
    std::int32_t* cells = nullptr;
    if (hcells > 0 && vcells > 0 && cellWidth > 0 && cellHeight > 0 && count <= std::numeric_limits<std::int32_t>::max())
        cells = new (std::nothrow) std::int32_t[static_cast<std::size_t>(count)]();
    if (!cells) {
        MAIN_CONSOLE("mp_grid_create: cannot make a grid of %d x %d cells of %d x %d\n", hcells, vcells, cellWidth,
                     cellHeight);
        return -1;
    }
    CGrid* grid = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight, cells);
    // The lowest empty slot is used again, so the id of a destroyed grid can later name another
    // one.
    for (std::int32_t id = 0; id < g_MPGrids.slotCount; ++id) {
        if (!g_MPGrids.grids[id]) {
            g_MPGrids.grids[id] = grid;
            return id;
        }
    }
    CGrid** grown = new CGrid*[g_MPGrids.slotCount + 1];
    if (g_MPGrids.slotCount) std::memcpy(grown, g_MPGrids.grids, sizeof(CGrid*) * g_MPGrids.slotCount);
    grown[g_MPGrids.slotCount] = grid;
    delete[] g_MPGrids.grids;
    g_MPGrids.grids = grown;
    // The old count is the index of the grid just added.
    return g_MPGrids.slotCount++;
}

// Null for an id out of range and for a destroyed grid; the functions taking an id rely on this to
// ignore such ids.
CGrid* MPGrid_Find(std::int32_t id) {
    return id >= 0 && id < g_MPGrids.slotCount ? g_MPGrids.grids[id] : nullptr;
}

void MPGrid_Destroy(std::int32_t id) {
    if (!MPGrid_Find(id)) return;
    delete g_MPGrids.grids[id];
    // The slot is emptied but kept, so the ids of the other grids do not shift.
    g_MPGrids.grids[id] = nullptr;
}

void MPGrid_ClearAll(std::int32_t id) {
    if (CGrid* grid = MPGrid_Find(id)) std::memset(grid->m_cells, 0, sizeof(std::int32_t) * grid->m_cellCount);
}

void MPGrid_ClearCell(std::int32_t id, std::int32_t h, std::int32_t v) {
    CGrid* grid = MPGrid_Find(id);
    if (grid && grid->HasCell(h, v)) grid->Cell(h, v) = 0;
}

void MPGrid_AddCell(std::int32_t id, std::int32_t h, std::int32_t v) {
    CGrid* grid = MPGrid_Find(id);
    if (grid && grid->HasCell(h, v)) grid->Cell(h, v) = -1;
}

// A cell outside the grid, or a grid that does not exist, reads as blocked.
std::int32_t MPGrid_GetCell(std::int32_t id, std::int32_t h, std::int32_t v) {
    CGrid* grid = MPGrid_Find(id);
    return grid && grid->HasCell(h, v) ? grid->Cell(h, v) : -1;
}

void MPGrid_ClearRectangle(std::int32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    if (CGrid* grid = MPGrid_Find(id)) grid->FillRectangle(x1, y1, x2, y2, 0);
}

void MPGrid_AddRectangle(std::int32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
    if (CGrid* grid = MPGrid_Find(id)) grid->FillRectangle(x1, y1, x2, y2, -1);
}

void MPGrid_AddInstance(std::int32_t id, CInstance* instance, bool prec) {
    if (CGrid* grid = MPGrid_Find(id)) grid->AddInstance(instance, prec);
}

// False stands for a missing grid or path as well as for no route.
bool MPGrid_Path(std::int32_t id, CPath* path, std::int32_t xstart, std::int32_t ystart, std::int32_t xgoal,
                 std::int32_t ygoal, bool allowdiag) {
    CGrid* grid = MPGrid_Find(id);
    return grid && path && grid->FindPath(path, xstart, ystart, xgoal, ygoal, allowdiag);
}

void MPGrid_Draw(std::int32_t id) {
    CGrid* grid = MPGrid_Find(id);
    // The drawing service may not be set, in which case nothing is drawn.
    if (!grid || !g_PathDrawServices.fillRectangle) return;
    for (std::int32_t h = 0; h < grid->m_hcells; ++h) {
        for (std::int32_t v = 0; v < grid->m_vcells; ++v) {
            const float x1 = static_cast<float>(grid->m_left + grid->m_cellWidth * h);
            const float y1 = static_cast<float>(grid->m_top + grid->m_cellHeight * v);
            const float x2 = static_cast<float>(grid->m_left + grid->m_cellWidth * (h + 1));
            const float y2 = static_cast<float>(grid->m_top + grid->m_cellHeight * (v + 1));
            // One colour marks blocked cells and the other open ones.
            g_PathDrawServices.fillRectangle(x1, y1, x2, y2, grid->Cell(h, v) == -1 ? 0x0000FFu : 0x008000u);
        }
    }
}

// Besides the number of live grids it reports the highest id in use, -1 if there is none, and the
// slots including emptied ones. Either pointer may be null.
std::int32_t MPGrid_Count(std::int32_t* last, std::int32_t* slots) {
    std::int32_t count = 0, highest = -1;
    for (std::int32_t id = 0; id < g_MPGrids.slotCount; ++id) {
        if (!g_MPGrids.grids[id]) continue;
        ++count;
        highest = id;
    }
    if (last) *last = highest;
    if (slots) *slots = g_MPGrids.slotCount;
    return count;
}

void MPGrid_FreeAll() {
    for (std::int32_t id = 0; id < g_MPGrids.slotCount; ++id) delete g_MPGrids.grids[id];
    delete[] g_MPGrids.grids;
    delete[] g_MPGrids.queue;
    // Resetting the whole state drops the freed pointers and counts, so grids can be created again
    // afterwards from id 0.
    g_MPGrids = SMPGridState{};
}

void MPGridQueue_Grow() {
    const std::int32_t capacity = g_MPGrids.queueCapacity ? g_MPGrids.queueCapacity * 2 : kFirstQueueCapacity;
    std::int32_t* grown = new std::int32_t[capacity];
    // Copies in queue order, oldest first, which undoes the wrap: with capacity 4096 and the head
    // at 4000, entry 100 comes from position 4. The mask uses the old capacity, so this must run
    // before the capacity changes.
    for (std::int32_t i = 0; i < g_MPGrids.queueCount; ++i)
        grown[i] = g_MPGrids.queue[(g_MPGrids.queueHead + i) & (g_MPGrids.queueCapacity - 1)];
    delete[] g_MPGrids.queue;
    g_MPGrids.queue = grown;
    g_MPGrids.queueCapacity = capacity;
    g_MPGrids.queueHead = 0;
    g_MPGrids.queueTail = g_MPGrids.queueCount;
}

void MPGridQueue_Push(std::int32_t cell) {
    // One slot always stays unused, so head == tail means empty.
    if (!g_MPGrids.queueCapacity || ((g_MPGrids.queueTail + 1) & (g_MPGrids.queueCapacity - 1)) == g_MPGrids.queueHead)
        MPGridQueue_Grow();
    // Written after a possible growth, which moves both the buffer and the tail.
    g_MPGrids.queue[g_MPGrids.queueTail] = cell;
    g_MPGrids.queueTail = (g_MPGrids.queueTail + 1) & (g_MPGrids.queueCapacity - 1);
    ++g_MPGrids.queueCount;
}

// Each number is raised to at least 1. A rotation step of 0 would keep the direction search from
// ending, and a look-ahead factor below 1 would test a place short of the step itself.
void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot) {
    g_PotentialSettings.maxRotation = std::fmax(1.0f, maxrot);
    g_PotentialSettings.rotationStep = std::fmax(1.0f, rotstep);
    g_PotentialSettings.aheadFactor = std::fmax(1.0f, ahead);
    g_PotentialSettings.onSpot = onspot;
}

// Gives degrees counterclockwise with y growing downwards: from (0, 0) to (10, -10) the angle is
// -45 and the result 45. Two equal points give 0.
float Motion_PointDirection(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1, dy = y2 - y1;
    if (dx == 0) return dy > 0 ? 270.0f : (dy < 0 ? 90.0f : 0.0f);
    const float a = std::atan2(dy, dx) * 180.0f / kPi;
    return a <= 0 ? -a : 360.0f - a;
}

// With -3 checkall chooses between the two place tests; with another target it has no effect.
bool Motion_IsFreeAt(CInstance* self, float x, float y, std::int32_t obj, bool checkall) {
    if (obj == -3) return checkall ? Command_PlaceEmpty(self, x, y, -3) : Command_PlaceFree(self, x, y);
    return !Command_PlaceMeeting(self, obj, x, y);
}

// True means the goal was within one step, or already reached, even if its place was taken and the
// instance stayed put.
bool Motion_LinearStep(CInstance* self, float xgoal, float ygoal, float stepsize, std::int32_t obj, bool checkall) {
    if (!Query_SelfInstance(self)) return false;
    if (AtGoal(self, xgoal, ygoal)) return true;
    const float d = Distance(self, xgoal, ygoal);
    float x = xgoal, y = ygoal;
    const bool reached = d <= stepsize;
    if (!reached) {
        // Goes the step's share of the way: from (0, 0) towards (30, 40) the distance is 50, so a
        // step of 10 leads to (6, 8).
        x = self->i_x + (xgoal - self->i_x) * stepsize / d;
        y = self->i_y + (ygoal - self->i_y) * stepsize / d;
    }
    if (Motion_IsFreeAt(self, x, y, obj, checkall)) MoveOnto(self, x, y);
    return reached;
}

bool Motion_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, std::int32_t obj,
                       bool checkall) {
    // A step size of zero or less would not bring the instance nearer, so it is refused before the
    // path is cleared.
    if (!path || stepsize <= 0 || !Query_SelfInstance(self)) return false;
    SRecordedRoute route(self, path);
    for (;;) {
        if (AtGoal(self, xgoal, ygoal)) break;
        const float x = self->i_x, y = self->i_y;
        if (Motion_LinearStep(self, xgoal, ygoal, stepsize, obj, checkall)) break;
        // An unchanged place means the straight way is blocked, and a repeat would give the same
        // result. The path then keeps the part walked so far.
        if (self->i_x == x && self->i_y == y) return false;
        path->AddPoint(self->i_x, self->i_y, kRouteSpeed);
    }
    // Added even when the goal's own place was not free, since the last step reports true in both
    // cases.
    path->AddPoint(xgoal, ygoal, kRouteSpeed);
    return true;
}

bool Motion_TryDirection(float direction, CInstance* self, float stepsize, std::int32_t obj, bool checkall) {
    float turn = std::fabs(Reduced(direction) - Reduced(self->i_direction));
    // Takes the shorter way round: 350 against 10 differs by 340, which is a turn of 20.
    if (turn > 180.0f) turn = 360.0f - turn;
    if (turn > g_PotentialSettings.maxRotation) return false;
    const float r = Radians(direction);
    const float c = std::cos(r), s = std::sin(r);
    const float ahead = stepsize * g_PotentialSettings.aheadFactor;
    // Looks further than the step so that the instance turns away early: a step of 4 with factor 3
    // tests 12 units ahead. The step's own place is tested afterwards, as something small may
    // stand before the far one.
    if (!Motion_IsFreeAt(self, self->i_x + c * ahead, self->i_y - s * ahead, obj, checkall)) return false;
    const float x = self->i_x + c * stepsize, y = self->i_y - s * stepsize;
    if (!Motion_IsFreeAt(self, x, y, obj, checkall)) return false;
    self->SetDirection(direction);
    self->SetPosition(x, y);
    return true;
}

bool Motion_PotentialStep(CInstance* self, float xgoal, float ygoal, float stepsize, std::int32_t obj, bool checkall) {
    if (!Query_SelfInstance(self)) return false;
    if (AtGoal(self, xgoal, ygoal)) return true;
    // Within one step the goal is tried directly, without regard to the rotation limit. The result
    // is true even if its place is taken.
    if (Distance(self, xgoal, ygoal) <= stepsize) {
        if (Motion_IsFreeAt(self, xgoal, ygoal, obj, checkall)) MoveOnto(self, xgoal, ygoal);
        return true;
    }
    PotentialTurnAndStep(self, xgoal, ygoal, stepsize, obj, checkall);
    return false;
}

bool Motion_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, float factor,
                          std::int32_t obj, bool checkall) {
    // A factor below 1 would set the limit under the straight distance, which no complete route
    // could keep.
    if (!path || factor < 1 || stepsize <= 0 || !Query_SelfInstance(self)) return false;
    // Measured from the starting place before anything moves: a goal 100 away with factor 4 allows
    // a route of 400.
    const float limit = Distance(self, xgoal, ygoal) * factor;
    SRecordedRoute route(self, path);
    std::int32_t stuck = 0;
    float lastLength = 0;
    for (;;) {
        if (AtGoal(self, xgoal, ygoal)) break;
        if (Distance(self, xgoal, ygoal) <= stepsize) {
            if (Motion_IsFreeAt(self, xgoal, ygoal, obj, checkall)) MoveOnto(self, xgoal, ygoal);
            break;
        }
        PotentialTurnAndStep(self, xgoal, ygoal, stepsize, obj, checkall);
        // A turn on the spot adds the same point again, which leaves the length unchanged; the
        // count of stuck rounds relies on that.
        path->AddPoint(self->i_x, self->i_y, kRouteSpeed);
        const float length = path->GetLength();
        if (length > limit) return false;
        if (length != lastLength) {
            lastLength = length;
            // Progress restarts the count, so it takes 101 rounds in a row without added length to
            // give up. The allowance leaves time for turning on the spot until a way opens.
            stuck = 0;
        } else if (++stuck > 100) {
            return false;
        }
    }
    path->AddPoint(xgoal, ygoal, kRouteSpeed);
    return true;
}
