// Route planning for instances: the motion-planning grids (cells free or blocked, a
// breadth-first route search written into a path) and the two local planners that step self
// towards a goal, straight (linear) or turning around obstacles (potential field), each with a
// form that records the simulated steps into a path instead.
#pragma once

#include <cstdint>

class CInstance;
class CPath;

// Cell values outside a search: 0 free, -1 blocked. Cell (h, v) is element h x vcells + v.
class CGrid {
public:
    // Sizes must be positive and their product must fit (MPGrid_Create checks).
    CGrid(std::int32_t left, std::int32_t top, std::int32_t hcells, std::int32_t vcells, std::int32_t cellWidth,
          std::int32_t cellHeight, std::int32_t* cells);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    // Blocks the cells the instance's box covers; prec (or a rotated-rectangle sprite) asks
    // the instance's shape for each cell.
    void AddInstance(CInstance* instance, bool prec);
    // A route from start to goal through cell centres into the path; false (path untouched)
    // when either end is outside or blocked, or no route exists.
    bool FindPath(CPath* path, std::int32_t xstart, std::int32_t ystart, std::int32_t xgoal, std::int32_t ygoal,
                  bool allowdiag);
    // Sets (-1) or clears (0) every cell the room rectangle touches.
    void FillRectangle(std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, std::int32_t value);
    bool HasCell(std::int32_t h, std::int32_t v) const { return h >= 0 && h < m_hcells && v >= 0 && v < m_vcells; }
    std::int32_t& Cell(std::int32_t h, std::int32_t v) { return m_cells[h * m_vcells + v]; }

    std::int32_t m_left;        // room position of the top-left corner
    std::int32_t m_top;
    std::int32_t m_cellWidth;   // room units
    std::int32_t m_cellHeight;
    std::int32_t m_hcells;      // columns, along x
    std::int32_t m_vcells;      // rows, along y
    std::int32_t* m_cells;      // owned, columns one after the other
    std::int32_t m_cellCount;   // m_hcells x m_vcells
};

// The grid table (ids are slot indices; the lowest empty slot is reused) and the search queue
// every grid shares (a ring of cell numbers, capacity a power of two from 4096, kept between
// searches).
struct SMPGridState {
    CGrid** grids = nullptr;       // owned grids, null in an empty slot
    std::int32_t slotCount = 0;
    std::int32_t* queue = nullptr; // the ring's storage, owned
    std::int32_t queueCapacity = 0;
    std::int32_t queueHead = 0;    // next cell to take
    std::int32_t queueTail = 0;    // next free entry
    std::int32_t queueCount = 0;
};
extern SMPGridState g_MPGrids;

// A new grid with every cell free, or -1 (with a console line) for a cell size or count of zero
// or less, or a cell count too large to hold.
std::int32_t MPGrid_Create(std::int32_t left, std::int32_t top, std::int32_t hcells, std::int32_t vcells,
                           std::int32_t cellWidth, std::int32_t cellHeight);
// Null for an id outside the table or an empty slot.
CGrid* MPGrid_Find(std::int32_t id);
void MPGrid_Destroy(std::int32_t id);
void MPGrid_ClearAll(std::int32_t id);
void MPGrid_ClearCell(std::int32_t id, std::int32_t h, std::int32_t v);
void MPGrid_ClearRectangle(std::int32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
void MPGrid_AddCell(std::int32_t id, std::int32_t h, std::int32_t v);
std::int32_t MPGrid_GetCell(std::int32_t id, std::int32_t h, std::int32_t v);
void MPGrid_AddRectangle(std::int32_t id, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
void MPGrid_AddInstance(std::int32_t id, CInstance* instance, bool prec);
bool MPGrid_Path(std::int32_t id, CPath* path, std::int32_t xstart, std::int32_t ystart, std::int32_t xgoal,
                 std::int32_t ygoal, bool allowdiag);
// Blocked cells red, free ones dark green, through the graphics core's rectangle filler.
void MPGrid_Draw(std::int32_t id);
// Existing grids; last receives the highest id in use (-1 for none), slots the slot count.
std::int32_t MPGrid_Count(std::int32_t* last, std::int32_t* slots);
void MPGrid_FreeAll();
void MPGridQueue_Push(std::int32_t cell);
void MPGridQueue_Grow();

// The potential-field planner's settings.
struct SPotentialSettings {
    float maxRotation = 30;   // largest turn, in degrees, one step may make from the current direction
    float rotationStep = 10;  // how far apart the tried directions lie
    float aheadFactor = 3;    // the look-ahead point lies this many step sizes ahead
    bool onSpot = true;       // when no direction works, turn by the maximum rotation
};
extern SPotentialSettings g_PotentialSettings;

// obj -3 tests against every instance (checkall) or the solid ones; any other obj is the only
// thing self must not meet. The path forms put self back where it was.
void Motion_PotentialSettings(float maxrot, float rotstep, float ahead, bool onspot);
bool Motion_PotentialStep(CInstance* self, float xgoal, float ygoal, float stepsize, std::int32_t obj, bool checkall);
bool Motion_PotentialPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, float factor,
                          std::int32_t obj, bool checkall);
bool Motion_LinearStep(CInstance* self, float xgoal, float ygoal, float stepsize, std::int32_t obj, bool checkall);
bool Motion_LinearPath(CInstance* self, CPath* path, float xgoal, float ygoal, float stepsize, std::int32_t obj,
                       bool checkall);
bool Motion_TryDirection(float direction, CInstance* self, float stepsize, std::int32_t obj, bool checkall);
float Motion_PointDirection(float x1, float y1, float x2, float y2);
bool Motion_IsFreeAt(CInstance* self, float x, float y, std::int32_t obj, bool checkall);
