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

namespace {

constexpr const char* kNoPath = "Trying to assign to a non-existing path.";

// The path argument of the route builtins; a missing path raises and gives null.
CPath* PathArg(int argc, RValue* args, int index) {
    const std::int32_t path = ArgInt(argc, args, index);
    if (Path_Exists(path)) return Path_Find(path);
    Error_Raise("%s", kNoPath);
    return nullptr;
}

}  // namespace

void F_MpGridCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::int32_t a[6];
    for (int i = 0; i < 6; ++i) a[i] = ArgInt(argc, args, i);
    SetNumber(result, MPGrid_Create(a[0], a[1], a[2], a[3], a[4], a[5]));
}

void F_MpGridDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) { MPGrid_Destroy(ArgInt(argc, args, 0)); }

void F_MpGridClearAll(RValue&, CInstance*, CInstance*, int argc, RValue* args) { MPGrid_ClearAll(ArgInt(argc, args, 0)); }

void F_MpGridClearCell(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MPGrid_ClearCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2));
}

void F_MpGridClearRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MPGrid_ClearRectangle(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                          ArgInt(argc, args, 4));
}

void F_MpGridAddCell(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MPGrid_AddCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2));
}

void F_MpGridGetCell(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, MPGrid_GetCell(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2)));
}

void F_MpGridAddRectangle(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    MPGrid_AddRectangle(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                        ArgInt(argc, args, 4));
}

void F_MpGridAddInstances(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    const std::int32_t id = ArgInt(argc, args, 0);
    const std::int32_t obj = ArgInt(argc, args, 1);
    const bool prec = ArgBool(argc, args, 2);
    if (!MPGrid_Find(id)) return;
    SInstanceIterator it;
    for (it.Init(obj, self, other, false); CInstance* i = it.Current(); it.Next())
        if (i->m_kind == OBJECT_KIND_INSTANCE && Query_IsCandidate(i)) MPGrid_AddInstance(id, i, prec);
}

void F_MpGridPath(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CPath* path = PathArg(argc, args, 1);
    if (!path) return;
    const bool found = MPGrid_Path(ArgInt(argc, args, 0), path, ArgInt(argc, args, 2), ArgInt(argc, args, 3),
                                   ArgInt(argc, args, 4), ArgInt(argc, args, 5), ArgBool(argc, args, 6));
    SetNumber(result, found ? 1 : 0);
}

void F_MpGridDraw(RValue&, CInstance*, CInstance*, int argc, RValue* args) { MPGrid_Draw(ArgInt(argc, args, 0)); }

// Registered with one argument, reads two: the second only when it was passed.
void F_MpGridToDsGrid(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    CGrid* source = MPGrid_Find(ArgInt(argc, args, 0));
    const std::int32_t destination = ArgInt(argc, args, 1, -1);
    std::int32_t used = 0;
    CDS_Grid** table = DS_GetGridTable(&used);
    CDS_Grid* grid = destination >= 0 && destination < used ? table[destination] : nullptr;
    if (!source || !grid) {
        Error_Raise("Invalid source or destination grid");
        return;
    }
    if (grid->m_width != source->m_hcells || grid->m_height != source->m_vcells) {
        Error_Raise("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    for (std::int32_t v = 0; v < source->m_vcells; ++v) {
        for (std::int32_t h = 0; h < source->m_hcells; ++h) {
            RValue* cell = grid->Cell(h, v);
            RValue_MakeUndefined(cell);
            *cell = RValue_Number(source->Cell(h, v));
        }
    }
}

void F_MpLinearStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, Motion_LinearStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        -3, ArgBool(argc, args, 3)));
}

void F_MpLinearStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, Motion_LinearStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgInt(argc, args, 3), true));
}

void F_MpLinearPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_LinearPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgFloat(argc, args, 3), -3, ArgBool(argc, args, 4)));
}

void F_MpLinearPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_LinearPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                        ArgFloat(argc, args, 3), ArgInt(argc, args, 4), true));
}

void F_MpPotentialSettings(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Motion_PotentialSettings(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                             ArgBool(argc, args, 3));
}

void F_MpPotentialStep(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, Motion_PotentialStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                           ArgFloat(argc, args, 2), -3, ArgBool(argc, args, 3)));
}

void F_MpPotentialStepObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, Motion_PotentialStep(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                           ArgFloat(argc, args, 2), ArgInt(argc, args, 3), true));
}

void F_MpPotentialPath(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_PotentialPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                           ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), -3,
                                           ArgBool(argc, args, 5)));
}

void F_MpPotentialPathObject(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CPath* path = PathArg(argc, args, 0);
    if (!path) return;
    SetNumber(result, Motion_PotentialPath(self, path, ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                                           ArgFloat(argc, args, 3), ArgFloat(argc, args, 4), ArgInt(argc, args, 5),
                                           true));
}
