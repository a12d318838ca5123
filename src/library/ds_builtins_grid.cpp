// The grid builtins.
#include <cstring>

#include "zarnith/containers/ds_compare.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/foundation/console.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/collector.h"
#include "ds_builtins_support.h"

namespace {

// Gives scripts two-dimensional grids: creation, single cells, arithmetic over rectangles and
// disks, summaries, searches, sorting and text. Apart from creation, a routine resolves its handle
// in the grid table and stops on null. Operations that change an area go straight to CDS_Grid
// methods, while summaries and searches pass a small visitor to VisitRect or VisitDisk and turn
// what it gathered into the result. Template parameters choose the operation, so one body stands
// behind several script names. The shared flag g_DSCheckedAccess decides which versions of the
// plain cell get and set are registered.
CDS_Grid* GridArg(std::int32_t argc, const RValue* args, int index) { return DS_CheckedArg(DS_GridTable(), argc, args, index); }

// Shared by create and resize, so both report the size the script asked for in the same words.
void RefuseSize(std::int32_t width, std::int32_t height) {
    Error_Raise("Grid size %d x %d is too large", width, height);
}

ZARNITH_ROUTINE(F_DsGridCreate) {
    const std::int32_t w = ArgInt(argc, args, 0), h = ArgInt(argc, args, 1);
    const std::int32_t handle = DS_CreateGrid(w, h);
    // A negative handle means the size was refused. The -1 is stored before raising because
    // Error_Raise can return when errors are muted, and the script then still gets an answer.
    if (handle < 0) {
        SetNumber(result, -1);
        RefuseSize(w, h);
        return;
    }
    SetNumber(result, handle);
}

ZARNITH_ROUTINE(F_DsGridDestroy) {
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDS_Grid* g = DS_Checked(DS_GridTable(), handle);
    if (!g) return;
    // The table lets go of the grid before it is deleted, so the handle does not lead to freed
    // memory. The handle was kept as a number for this call.
    DS_GridTable().Release(handle);
    delete g;
}

ZARNITH_ROUTINE(F_DsGridCopy) {
    // Both grids are resolved before anything changes; a bad source leaves the target as it was.
    CDS_Grid* target = GridArg(argc, args, 0);
    if (!target) return;
    CDS_Grid* source = GridArg(argc, args, 1);
    if (!source) return;
    target->Copy(source);
}

ZARNITH_ROUTINE(F_DsGridResize) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    const std::int32_t w = ArgInt(argc, args, 1), h = ArgInt(argc, args, 2);
    // Resize reports a refused size by returning false. Nothing is written to result in either
    // case.
    if (!g->Resize(w, h)) RefuseSize(w, h);
}

ZARNITH_ROUTINE(F_DsGridWidth) {
    if (CDS_Grid* g = GridArg(argc, args, 0)) SetNumber(result, g->m_width);
}
ZARNITH_ROUTINE(F_DsGridHeight) {
    if (CDS_Grid* g = GridArg(argc, args, 0)) SetNumber(result, g->m_height);
}
ZARNITH_ROUTINE(F_DsGridClear) {
    if (CDS_Grid* g = GridArg(argc, args, 0)) g->Clear(&ArgValue(argc, args, 1));
}

// --- single cells ------------------------------------------------------------------------------

ZARNITH_ROUTINE(F_DsGridGet) {
    // The handle is kept as a number because the out-of-bounds message prints it, which is why
    // GridArg is not used here.
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDS_Grid* g = DS_Checked(DS_GridTable(), handle);
    if (!g) return;
    const std::int32_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2);
    // A read outside the grid is not raised as an error: it prints to the console and answers
    // undefined, and the script goes on.
    if (!g->Inside(x, y)) {
        SECOND_CONSOLE("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", handle, x, y, g->m_width,
                       g->m_height);
        RValue_MakeUndefined(&result);
        return;
    }
    SetCopy(result, g->Cell(x, y));
}

// Set, set_pre and set_post: the cell, or null after the writing message.
RValue* CellForWrite(std::int32_t* handle, CDS_Grid** grid, std::int32_t argc, const RValue* args) {
    *handle = ArgInt(argc, args, 0);
    // On a refused handle the caller's grid pointer is left alone, so callers must test the
    // returned cell and not the grid.
    CDS_Grid* g = DS_Checked(DS_GridTable(), *handle);
    if (!g) return nullptr;
    const std::int32_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2);
    if (!g->Inside(x, y)) {
        SECOND_CONSOLE("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", *handle, x, y, g->m_width,
                       g->m_height);
        return nullptr;
    }
    *grid = g;
    // The grid is handed out only together with a valid cell, since Store needs both.
    return g->Cell(x, y);
}

// The order matters: NeedProxyFor may change m_proxy, and DS_StoreValue must be given the value it
// has afterwards. Cell writes in these routines go through here to keep that order.
void Store(CDS_Grid* g, RValue* cell, const RValue* value) {
    g->NeedProxyFor(value);
    DS_StoreValue(cell, value, g->m_proxy);
}

ZARNITH_ROUTINE(F_DsGridSet) {
    std::int32_t handle;
    CDS_Grid* g = nullptr;
    // The value is argument 3, after handle, x and y. Nothing is stored when CellForWrite gives
    // null.
    if (RValue* cell = CellForWrite(&handle, &g, argc, args)) Store(g, cell, &ArgValue(argc, args, 3));
}
ZARNITH_ROUTINE(F_DsGridSetPre) {
    std::int32_t handle;
    CDS_Grid* g = nullptr;
    if (RValue* cell = CellForWrite(&handle, &g, argc, args)) {
        // Stores first and then copies the cell, so the answer is the new value. With 5 in the
        // cell and 7 given, this answers 7, while F_DsGridSetPost answers 5.
        Store(g, cell, &ArgValue(argc, args, 3));
        SetCopy(result, cell);
    }
}
ZARNITH_ROUTINE(F_DsGridSetPost) {
    std::int32_t handle;
    CDS_Grid* g = nullptr;
    if (RValue* cell = CellForWrite(&handle, &g, argc, args)) {
        // The old value must be copied out before Store overwrites the cell.
        SetCopy(result, cell);
        Store(g, cell, &ArgValue(argc, args, 3));
    }
}

// The release accessors skip the handle check and messages but never leave the grid.
ZARNITH_ROUTINE(DS_GridGetRelease) {
    CDS_Grid* g = DS_GridTable().Get(ArgInt(argc, args, 0));
    const std::int32_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2);
    // Set first, so an unknown handle and a position outside the grid both answer undefined with
    // no message.
    RValue_MakeUndefined(&result);
    if (g && g->Inside(x, y)) SetCopy(result, g->Cell(x, y));
}
ZARNITH_ROUTINE(DS_GridSetRelease) {
    // Get is used in place of DS_Checked, so an unknown handle comes back as null and is tested
    // below.
    CDS_Grid* g = DS_GridTable().Get(ArgInt(argc, args, 0));
    const std::int32_t x = ArgInt(argc, args, 1), y = ArgInt(argc, args, 2);
    // A write with a bad handle or position is dropped silently; the bounds test still runs, so no
    // memory outside the cells is touched.
    if (g && g->Inside(x, y)) Store(g, g->Cell(x, y), &ArgValue(argc, args, 3));
}

template <std::int32_t Op>
ZARNITH_ROUTINE(F_DsGridCellOp) {
    const std::int32_t handle = ArgInt(argc, args, 0);
    CDS_Grid* g = DS_Checked(DS_GridTable(), handle);
    // The position is not tested here; CellOp receives the raw coordinates, and the handle along
    // with them.
    if (g) g->CellOp(handle, Op, ArgInt(argc, args, 1), ArgInt(argc, args, 2), &ArgValue(argc, args, 3));
}

// Op is fixed at compile time, so set, add and multiply are three instances of this body.
// Arguments 1 to 4 are the rectangle, passed on unclipped, and argument 5 is the value.
template <std::int32_t Op>
ZARNITH_ROUTINE(F_DsGridRegionOp) {
    if (CDS_Grid* g = GridArg(argc, args, 0))
        g->RegionOp(Op, ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3), ArgInt(argc, args, 4),
                    &ArgValue(argc, args, 5));
}

// Centre and radius are read as reals, so a centre such as 2.5 keeps its fraction, unlike the
// integer corners of a rectangle.
template <std::int32_t Op>
ZARNITH_ROUTINE(F_DsGridDiskOp) {
    if (CDS_Grid* g = GridArg(argc, args, 0))
        g->DiskOp(Op, ArgReal(argc, args, 1), ArgReal(argc, args, 2), ArgReal(argc, args, 3), &ArgValue(argc, args, 4));
}

template <std::int32_t Op>
ZARNITH_ROUTINE(F_DsGridGridRegionOp) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    // The same handle may be given for both grids, in which case GridRegionOp works with a source
    // that is the target itself.
    CDS_Grid* source = GridArg(argc, args, 1);
    if (!source) return;
    g->GridRegionOp(Op, source, ArgInt(argc, args, 2), ArgInt(argc, args, 3), ArgInt(argc, args, 4),
                    ArgInt(argc, args, 5), ArgInt(argc, args, 6), ArgInt(argc, args, 7));
}

// --- summaries and searches ----------------------------------------------------------------------

// Visits the cells of a clipped rectangle (args 1..4) or a disk (args 1..3) column by column;
// f returns false to stop.
template <typename F>
void VisitRect(const CDS_Grid* g, std::int32_t argc, const RValue* args, F&& f) {
    const SGridBox b = g->Rect(ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                               ArgInt(argc, args, 4));
    // Both ends are included, and a box whose x1 is below x0 visits nothing. A box from (1,2) to
    // (2,3) gives (1,2), (1,3), (2,2), (2,3). The return leaves both loops at once.
    for (std::int32_t x = b.x0; x <= b.x1; ++x)
        for (std::int32_t y = b.y0; y <= b.y1; ++y)
            if (!f(x, y, g->Cell(x, y))) return;
}
template <typename F>
void VisitDisk(const CDS_Grid* g, std::int32_t argc, const RValue* args, F&& f) {
    const double xm = ArgReal(argc, args, 1), ym = ArgReal(argc, args, 2), r = ArgReal(argc, args, 3);
    // The box only narrows the search; InDisk then decides for each cell. Cells outside the disk
    // are skipped without calling f, so they cannot end the visit.
    const SGridBox b = g->DiskBox(xm, ym, r);
    for (std::int32_t x = b.x0; x <= b.x1; ++x)
        for (std::int32_t y = b.y0; y <= b.y1; ++y)
            if (CDS_Grid::InDisk(x, y, xm, ym, r) && !f(x, y, g->Cell(x, y))) return;
}

ZARNITH_ROUTINE(F_DsGridGetSum) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    double sum = 0;
    // Each visited cell is read through Arg_GetReal whatever its kind, whereas the mean and the
    // disk routines use SNumberTally, which skips cells that are not numbers.
    VisitRect(g, argc, args, [&sum](std::int32_t, std::int32_t, const RValue* c) {
        sum += Arg_GetReal(c, 0);
        return true;
    });
    SetNumber(result, sum);
}

// Sum and mean of the number cells only.
struct SNumberTally {
    double sum = 0;
    std::int64_t count = 0;
    // Returns true for each cell, so the visit covers the whole area. For cells 2, "a", 4 it ends
    // with sum 6 and count 2, and Mean gives 3.
    bool operator()(std::int32_t, std::int32_t, const RValue* c) {
        if (c->kind == eRValueKind_number) {
            sum += c->val;
            ++count;
        }
        return true;
    }
    // With no number cells the mean is 0, which avoids dividing zero by zero.
    double Mean() const { return count ? sum / static_cast<double>(count) : 0.0; }
};

ZARNITH_ROUTINE(F_DsGridGetMean) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    SNumberTally t;
    // The visitor is taken by reference, so the totals build up in this t. Taking it by value
    // would leave t at zero.
    VisitRect(g, argc, args, t);
    SetNumber(result, t.Mean());
}
ZARNITH_ROUTINE(F_DsGridGetDiskSum) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    SNumberTally t;
    VisitDisk(g, argc, args, t);
    SetNumber(result, t.sum);
}
ZARNITH_ROUTINE(F_DsGridGetDiskMean) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    SNumberTally t;
    VisitDisk(g, argc, args, t);
    SetNumber(result, t.Mean());
}

// The extreme cell: sign 1 keeps the maximum, -1 the minimum; equal cells keep the earlier one.
struct SExtreme {
    int sign;
    // Points into the grid and owns nothing, so it is good only while the grid is unchanged. It
    // stays null if no cell was visited.
    const RValue* best = nullptr;
    bool mixed = false;
    bool operator()(std::int32_t, std::int32_t, const RValue* c) {
        if (!best) {
            best = c;
            return true;
        }
        // Compares the kinds of the current best and the new cell, string against non-string, and
        // only when checked access is on. Once set, the mark stays set.
        if (g_DSCheckedAccess && (RValue_Kind(*best) == eRValueKind_string) != (RValue_Kind(*c) == eRValueKind_string))
            mixed = true;
        // The sign turns one test into two. For the maximum, best 3 against 5 compares negative
        // and 5 takes over; for the minimum, best 5 against 3 compares positive, times -1 is
        // negative, and 3 takes over. Equal gives 0 and changes nothing.
        if (DS_CompareValues(best, c, g_DSPrecision, false) * sign < 0) best = c;
        return true;
    }
};

template <int Sign, bool Disk>
ZARNITH_ROUTINE(F_DsGridExtreme) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    SExtreme e{Sign};
    if (Disk)
        VisitDisk(g, argc, args, e);
    else
        VisitRect(g, argc, args, e);
    // Reported once after the visit, not per cell. The script name is rebuilt from the template
    // parameters, so <-1, true> prints ds_grid_get_disk_min.
    if (e.mixed)
        SECOND_CONSOLE("Warning:: %s called on grid with mix of strings and numerical values\n",
                       Disk ? (Sign > 0 ? "ds_grid_get_disk_max" : "ds_grid_get_disk_min")
                           : (Sign > 0 ? "ds_grid_get_max" : "ds_grid_get_min"));
    SetCopy(result, e.best);
}

// Searches: 0 exists, 1 x, 2 y.
template <int What, bool Disk>
ZARNITH_ROUTINE(F_DsGridValue) {
    // The not-found answer is stored before the handle is checked, so a refused handle also leaves
    // 0 for exists and -1 for x or y.
    SetNumber(result, What == 0 ? 0 : -1);
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    // A disk takes three arguments and a rectangle four, which moves the value from place 4 to
    // place 5.
    const RValue* value = &ArgValue(argc, args, Disk ? 4 : 5);
    // Returns true to go on and false at the first match. Columns are walked in order, so with
    // matches at (2,0) and (1,3) the answer is (1,3). The x and y searches walk the same way and
    // so name the same cell on an unchanged grid.
    auto find = [&result, value](std::int32_t x, std::int32_t y, const RValue* c) {
        if (DS_CompareValues(c, value, g_DSPrecision, false) != 0) return true;
        SetNumber(result, What == 0 ? 1 : What == 1 ? x : y);
        return false;
    };
    if (Disk)
        VisitDisk(g, argc, args, find);
    else
        VisitRect(g, argc, args, find);
}

ZARNITH_ROUTINE(F_DsGridShuffle) {
    if (CDS_Grid* g = GridArg(argc, args, 0)) g->Shuffle();
}
ZARNITH_ROUTINE(F_DsGridWrite) {
    if (CDS_Grid* g = GridArg(argc, args, 0)) SetNewText(result, g->WriteToString());
}
ZARNITH_ROUTINE(F_DsGridRead) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    // The optional flag is read as a real, so 0.5 counts as legacy.
    const bool legacy = argc > 2 && ArgReal(argc, args, 2) > 0;
    g->ReadFromString(ArgText(argc, args, 1, ""), legacy);
}
ZARNITH_ROUTINE(F_DsGridSort) {
    CDS_Grid* g = GridArg(argc, args, 0);
    if (!g) return;
    const std::int32_t column = ArgInt(argc, args, 1);
    // Sort takes a direction, not a bool: 1 for ascending and -1 for descending. The column is
    // passed on untested.
    g->Sort(column, ArgBool(argc, args, 2) ? 1 : -1);
}

}  // namespace

// The mode is a script's choice while the game runs ("zel_release_mode"), after registration:
// the registered entries change.
void DS_SetGridAccessChecks(bool checked) {
    // The flag also controls the mixed-kind warning of the extreme searches, so they change
    // behaviour although their entries are not replaced.
    g_DSCheckedAccess = checked;
    // Entries are found by script name, so these strings must match the rows in
    // DSGrid_InitFunctions. Only the plain get and set are swapped; ds_grid_set_pre and
    // ds_grid_set_post keep their checks in both modes.
    Function_Replace("ds_grid_set", checked ? F_DsGridSet : DS_GridSetRelease);
    Function_Replace("ds_grid_get", checked ? F_DsGridGet : DS_GridGetRelease);
}

void DSGrid_InitFunctions() {
    // The get and set rows read g_DSCheckedAccess at this moment, so a mode set earlier is
    // respected; a later change has to go through DS_SetGridAccessChecks.
    const SFunctionRow rows[] = {
        {"ds_grid_create", F_DsGridCreate, 2, "width, height → grid id"},
        {"ds_grid_destroy", F_DsGridDestroy, 1, "grid"},
        {"ds_grid_copy", F_DsGridCopy, 2, "target, source"},
        {"ds_grid_resize", F_DsGridResize, 3, "grid, width, height"},
        {"ds_grid_width", F_DsGridWidth, 1, "grid → width"},
        {"ds_grid_height", F_DsGridHeight, 1, "grid → height"},
        {"ds_grid_clear", F_DsGridClear, 2, "grid, value"},
        {"ds_grid_set", g_DSCheckedAccess ? F_DsGridSet : DS_GridSetRelease, 4, "grid, x, y, value"},
        {"ds_grid_set_pre", F_DsGridSetPre, 4, "grid, x, y, value"},
        {"ds_grid_set_post", F_DsGridSetPost, 4, "grid, x, y, value"},
        {"ds_grid_add", F_DsGridCellOp<eGridOp_Add>, 4, "grid, x, y, value"},
        {"ds_grid_multiply", F_DsGridCellOp<eGridOp_Multiply>, 4, "grid, x, y, value"},
        {"ds_grid_set_region", F_DsGridRegionOp<eGridOp_Set>, 6, "grid, x1, y1, x2, y2, value"},
        {"ds_grid_add_region", F_DsGridRegionOp<eGridOp_Add>, 6, "grid, x1, y1, x2, y2, value"},
        {"ds_grid_multiply_region", F_DsGridRegionOp<eGridOp_Multiply>, 6, "grid, x1, y1, x2, y2, value"},
        {"ds_grid_set_disk", F_DsGridDiskOp<eGridOp_Set>, 5, "grid, xm, ym, r, value"},
        {"ds_grid_add_disk", F_DsGridDiskOp<eGridOp_Add>, 5, "grid, xm, ym, r, value"},
        {"ds_grid_multiply_disk", F_DsGridDiskOp<eGridOp_Multiply>, 5, "grid, xm, ym, r, value"},
        {"ds_grid_set_grid_region", F_DsGridGridRegionOp<eGridOp_Set>, 8, "grid, source, x1, y1, x2, y2, xpos, ypos"},
        {"ds_grid_add_grid_region", F_DsGridGridRegionOp<eGridOp_Add>, 8, "grid, source, x1, y1, x2, y2, xpos, ypos"},
        {"ds_grid_multiply_grid_region", F_DsGridGridRegionOp<eGridOp_Multiply>, 8,
         "grid, source, x1, y1, x2, y2, xpos, ypos"},
        {"ds_grid_get", g_DSCheckedAccess ? F_DsGridGet : DS_GridGetRelease, 3, "grid, x, y → value"},
        {"ds_grid_get_sum", F_DsGridGetSum, 5, "grid, x1, y1, x2, y2 → number"},
        {"ds_grid_get_max", F_DsGridExtreme<1, false>, 5, "grid, x1, y1, x2, y2 → number"},
        {"ds_grid_get_min", F_DsGridExtreme<-1, false>, 5, "grid, x1, y1, x2, y2 → number"},
        {"ds_grid_get_mean", F_DsGridGetMean, 5, "grid, x1, y1, x2, y2 → number"},
        {"ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4, "grid, xm, ym, r → number"},
        {"ds_grid_get_disk_max", F_DsGridExtreme<1, true>, 4, "grid, xm, ym, r → number"},
        {"ds_grid_get_disk_min", F_DsGridExtreme<-1, true>, 4, "grid, xm, ym, r → number"},
        {"ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4, "grid, xm, ym, r → number"},
        {"ds_grid_value_exists", F_DsGridValue<0, false>, 6, "grid, x1, y1, x2, y2, value → true or false"},
        {"ds_grid_value_x", F_DsGridValue<1, false>, 6, "grid, x1, y1, x2, y2, value → x"},
        {"ds_grid_value_y", F_DsGridValue<2, false>, 6, "grid, x1, y1, x2, y2, value → y"},
        {"ds_grid_value_disk_exists", F_DsGridValue<0, true>, 5, "grid, xm, ym, r, value → true or false"},
        {"ds_grid_value_disk_x", F_DsGridValue<1, true>, 5, "grid, xm, ym, r, value → x"},
        {"ds_grid_value_disk_y", F_DsGridValue<2, true>, 5, "grid, xm, ym, r, value → y"},
        {"ds_grid_shuffle", F_DsGridShuffle, 1, "grid"},
        {"ds_grid_write", F_DsGridWrite, 1, "grid → string"},
        {"ds_grid_read", F_DsGridRead, 2, "grid, text"},
        {"ds_grid_sort", F_DsGridSort, 3, "grid, column, ascending"},
    };
    Function_AddTable(rows);
}
