// The motion-planning builtins: grids, and the linear and potential-field planners.
#include "game_builtins_support.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/motion_planning.h"
#include "zarnith/objects/path.h"
#include "zarnith/value/function_registry.h"

namespace {

// Gives scripts access to the motion planner: grids addressed by numeric id, and linear and
// potential-field steps or whole routes for the calling instance. The routines convert arguments
// and hand the work to the MPGrid and Motion functions, which do the planning. Those that produce
// a route first resolve the path through PathArg and stop with this message if it does not exist.
// Step and route builtins come in pairs, one for any obstacle and one for a given object.
// MotionPlanning_InitFunctions registers them.
constexpr const char* kNoPath = "Trying to assign to a non-existing path.";

// The path argument of the route builtins; a missing path raises and gives null.
CPath* PathArg(int argc, RValue* args, int index) {
    // The existence test comes before the lookup, so callers get either a usable path or null
    // after the error. They have to return on null, and in that case they leave the result
    // unwritten.
    const std::int32_t path = ArgInt(argc, args, index);
    if (Path_Exists(path)) return Path_Find(path);
    Error_Raise("%s", kNoPath);
    return nullptr;
}

}  // namespace

ZARNITH_ROUTINE(F_MpGridCreate) {
    // The six integers keep the script's order: left, top, horizontal cells, vertical cells, cell
    // width, cell height. The result is the id that the other grid builtins expect as their grid
    // argument.
    std::int32_t a[6];
    for (int i = 0; i < 6; ++i) a[i] = ArgInt(argc, args, i);
    SetNumber(result, MPGrid_Create(a[0], a[1], a[2], a[3], a[4], a[5]));
}

ZARNITH_ROUTINE(F_MpGridDestroy) { MPGrid_Destroy(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_MpGridClearAll) { MPGrid_ClearAll(ArgInt(argc, args, 0)); }

ZARNITH_ROUTINE(F_MpGridClearCell) {
    MPGrid_ClearCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2));
}

ZARNITH_ROUTINE(F_MpGridClearRectangle) {
    // The four numbers after the id are two corners, x1, y1, x2, y2, not a corner and a size.
    // F_MpGridAddRectangle takes the same form.
    MPGrid_ClearRectangle(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                          ArgInt(argc, args, 4));
}

ZARNITH_ROUTINE(F_MpGridAddCell) {
    MPGrid_AddCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2));
}

ZARNITH_ROUTINE(F_MpGridGetCell) {
    SetNumber(result, MPGrid_GetCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2)));
}

ZARNITH_ROUTINE(F_MpGridAddRectangle) {
    MPGrid_AddRectangle(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                        ArgInt(argc, args, 4));
}

ZARNITH_ROUTINE(F_MpGridAddInstances) {
    const std::int32_t id = ArgInt(argc, args, 0);
    const std::int32_t obj = ArgInt(argc, args, 1);
    const bool prec = ArgBool(argc, args, 2);
    // An unknown grid id ends the call quietly, before any instance is visited.
    if (!MPGrid_Find(id)) return;
    SInstanceIterator it;
    // The object argument may stand for many instances, so each one the iterator yields is added
    // separately. The filter is the same pair of tests as in IsLiveInstance, with the kind checked
    // first. The prec flag is passed on unchanged for each instance.
    for (it.Init(obj, self, other, false); CInstance* i = it.Current(); it.Next())
        if (i->m_kind == OBJECT_KIND_INSTANCE && Query_IsCandidate(i)) MPGrid_AddInstance(id, i, prec);
}

ZARNITH_ROUTINE(F_MpGridPath) {
    // The path is the second argument here, after the grid id, whereas the linear and potential
    // routes take it first.
    CPath* path = PathArg(argc, args, 1);
    if (!path) return;
    // The planner writes the route into the path object the script named; the script's own result
    // only says whether a route was found.
    const bool found = MPGrid_Path(ArgInt(argc, args, 0), path, ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                                   ArgInt(argc, args, 4), ArgInt(argc, args, 5), ArgBool(argc, args, 6));
    SetNumber(result, found ? 1 : 0);
}

ZARNITH_ROUTINE(F_MpGridDraw) { MPGrid_Draw(ArgInt(argc, args, 0)); }

// Registered with one argument, reads two: the second only when it was passed.
ZARNITH_ROUTINE(F_MpGridToDsGrid) {
    CGrid* source = MPGrid_Find(ArgInt(argc, args, 0));
    // A destination that was not passed becomes -1, which fails the range test below and ends in
    // the same error as a bad id.
    const std::int32_t destination = ArgInt(argc, args, 1, -1);
    std::int32_t used = 0;
    CDS_Grid** table = DS_GetGridTable(&used);
    // The id is checked against the used part of the table before indexing. A slot in range may
    // still be null, so the next test looks at the pointer and not at the id.
    CDS_Grid* grid = destination >= 0 && destination < used ? table[destination] : nullptr;
    if (!source || !grid) {
        Error_Raise("Invalid source or destination grid");
        return;
    }
    // Both dimensions have to match exactly, because the loops below use the source's size to
    // index the destination. A 10 by 8 planner grid needs a ds grid of width 10 and height 8;
    // nothing is resized or copied in part.
    if (grid->m_width != source->m_hcells || grid->m_height != source->m_vcells) {
        Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (std::int32_t v = 0; v < source->m_vcells; ++v) {
        for (std::int32_t h = 0; h < source->m_hcells; ++h) {
            // The existing cell is reset to undefined before the number is assigned, since a ds
            // grid cell may already hold a value of another kind. The grid is changed in place,
            // and the builtin sets no result.
            RValue* cell = grid->Cell(h, v);
            RValue_MakeUndefined(cell);
            *cell = RValue_Number(source->Cell(h, v));
        }
    }
}

ZARNITH_ROUTINE(F_MpLinearStep) {
    // The -3 sets no limit on the object, and the script's checkall flag is passed on as the last
    // argument.
    SetNumber(result, Motion_LinearStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        -3, ArgBool(argc, args, 3)));
}

ZARNITH_ROUTINE(F_MpLinearStepObject) {
    // Here the fourth argument is an object instead of the checkall flag, and the flag is fixed at
    // true.
    SetNumber(result, Motion_LinearStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgInt(argc, args, 3), true));
}

ZARNITH_ROUTINE(F_MpLinearPath) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    // Like the step form, but with the path in front, which moves each later argument up by one:
    // the goal is at 1 and 2, the step size at 3 and checkall at 4.
    SetNumber(result, Motion_LinearPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgFloat(argc, args, 3), -3, ArgBool(argc, args, 4)));
}

ZARNITH_ROUTINE(F_MpLinearPathObject) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_LinearPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgFloat(argc, args, 3), ArgInt(argc, args, 4), true));
}

ZARNITH_ROUTINE(F_MpPotentialSettings) {
    // No instance or id goes with these settings, so they are not tied to the caller. Scripts set
    // them apart from the step and path calls, which do not take them as arguments.
    Motion_PotentialSettings(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                             ArgBool(argc, args, 3));
}

ZARNITH_ROUTINE(F_MpPotentialStep) {
    SetNumber(result, Motion_PotentialStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                           ArgFloat(argc, args, 2), -3, ArgBool(argc, args, 3)));
}

ZARNITH_ROUTINE(F_MpPotentialStepObject) {
    SetNumber(result, Motion_PotentialStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                           ArgFloat(argc, args, 2), ArgInt(argc, args, 3), true));
}

ZARNITH_ROUTINE(F_MpPotentialPath) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    // The potential route has one argument more than the linear one: factor at 4, which pushes
    // checkall to 5. The object form below puts the object at 5 instead.
    SetNumber(result, Motion_PotentialPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                           ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), -3,
                                           ArgBool(argc, args, 5)));
}

ZARNITH_ROUTINE(F_MpPotentialPathObject) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_PotentialPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                           ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgInt(argc, args, 5),
                                           true));
}

namespace {

// The argument counts match what the routines read except for mp_grid_to_ds_grid, which is listed
// with one and reads two. The object variants keep the count of their plain partners, because the
// object takes the place of checkall.
constexpr SFunctionRow kMotionPlanningBuiltins[] = {
    {"mp_linear_step", F_MpLinearStep, 4, "xgoal, ygoal, stepsize, checkall → true or false"},
    {"mp_linear_path", F_MpLinearPath, 5, "path, xgoal, ygoal, stepsize, checkall → true or false"},
    {"mp_linear_step_object", F_MpLinearStepObject, 4, "xgoal, ygoal, stepsize, object → true or false"},
    {"mp_linear_path_object", F_MpLinearPathObject, 5, "path, xgoal, ygoal, stepsize, object → true or false"},
    {"mp_potential_settings", F_MpPotentialSettings, 4, "maxrot, rotstep, ahead, onspot"},
    {"mp_potential_step", F_MpPotentialStep, 4, "xgoal, ygoal, stepsize, checkall → true or false"},
    {"mp_potential_path", F_MpPotentialPath, 6, "path, xgoal, ygoal, stepsize, factor, checkall → true or false"},
    {"mp_potential_step_object", F_MpPotentialStepObject, 4, "xgoal, ygoal, stepsize, object → true or false"},
    {"mp_potential_path_object", F_MpPotentialPathObject, 6,
     "path, xgoal, ygoal, stepsize, factor, object → true or false"},
    {"mp_grid_create", F_MpGridCreate, 6, "left, top, hcells, vcells, cellwidth, cellheight → grid id"},
    {"mp_grid_destroy", F_MpGridDestroy, 1, "id"},
    {"mp_grid_clear_all", F_MpGridClearAll, 1, "id"},
    {"mp_grid_clear_cell", F_MpGridClearCell, 3, "id, h, v"},
    {"mp_grid_clear_rectangle", F_MpGridClearRectangle, 5, "id, x1, y1, x2, y2"},
    {"mp_grid_add_cell", F_MpGridAddCell, 3, "id, h, v"},
    {"mp_grid_get_cell", F_MpGridGetCell, 3, "id, h, v → number"},
    {"mp_grid_add_rectangle", F_MpGridAddRectangle, 5, "id, x1, y1, x2, y2"},
    {"mp_grid_add_instances", F_MpGridAddInstances, 3, "id, obj, prec"},
    {"mp_grid_path", F_MpGridPath, 7, "id, path, xstart, ystart, xgoal, ygoal, allowdiag → true or false"},
    {"mp_grid_draw", F_MpGridDraw, 1, "id"},
    {"mp_grid_to_ds_grid", F_MpGridToDsGrid, 1, "mp grid, ds grid"},
};

}  // namespace

void MotionPlanning_InitFunctions() { Function_AddTable(kMotionPlanningBuiltins); }
