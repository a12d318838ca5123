#include "zarnith/objects/game_builtins.h"
#include "zarnith/sprites/sprite_instances.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "game_builtins_support.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/random.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/collision_queries.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/geometry.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/instance_activation.h"
#include "zarnith/objects/instance_commands.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/object.h"

void SetInstance(RValue& result, CInstance* instance) {
    RValue_MakeUndefined(&result);
    result = instance ? InstanceRef(instance->i_id) : RValue_Number(-4);
}

void Collision_AddResultsToList(const SQueryResults& found, CDS_List* list, float x, float y, bool ordered) {
    if (found.empty() || !list) return;
    if (!ordered) {
        for (CInstance* i : found) {
            const RValue ref = InstanceRef(i->i_id);
            list->Add(&ref);
        }
        return;
    }
    std::vector<std::pair<float, std::int32_t>> byDistance;
    byDistance.reserve(found.size());
    for (CInstance* i : found) {
        const float dx = i->i_x - x, dy = i->i_y - y;
        byDistance.emplace_back(dx * dx + dy * dy, i->i_id);
    }
    std::sort(byDistance.begin(), byDistance.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [distance, id] : byDistance) {
        const RValue ref = InstanceRef(id);
        list->Add(&ref);
    }
}

namespace {

constexpr float kFarAway = 1000000.0f;

// Only script objects that are instances have instance fields.
bool IsLiveInstance(CInstance* i) { return i && i->m_kind == OBJECT_KIND_INSTANCE && Query_IsCandidate(i); }

void FreshBox(CInstance* i) {
    if (i->m_Instflags & eInstanceFlag_BBoxDirty) i->ComputeBoundingBox(true);
}

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[6];
    for (int i = 0; i < 6; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_PointInRectangle(a[0], a[1], a[2], a[3], a[4], a[5]) ? 1 : 0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Point_InTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]) ? 1 : 0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[5];
    for (int i = 0; i < 5; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_PointInCircle(a[0], a[1], a[2], a[3], a[4]) ? 1 : 0);
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[8];
    for (int i = 0; i < 8; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInRectangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]));
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[10];
    for (int i = 0; i < 10; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInTriangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]));
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    float a[7];
    for (int i = 0; i < 7; ++i) a[i] = ArgFloat(argc, args, i);
    SetNumber(result, Geometry_RectangleInCircle(a[0], a[1], a[2], a[3], a[4], a[5], a[6]));
}


CInstance* SelfInstance(CInstance* self) {
    return self && self->m_kind == OBJECT_KIND_INSTANCE ? self : nullptr;
}

// path_start(path, speed, end action, absolute). Leaves the result as the interpreter made it.
void F_PathStart(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    CInstance* instance = SelfInstance(self);
    if (!instance) return;
    const std::int32_t path = ArgInt(argc, args, 0);
    const float speed = ArgFloat(argc, args, 1);
    const std::int32_t endAction = ArgInt(argc, args, 2);
    const bool absolute = ArgBool(argc, args, 3);
    instance->StartPath(path, speed, 1, 0, !absolute, endAction);
}

void F_PathEnd(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (CInstance* instance = SelfInstance(self)) instance->StartPath(-1, 0, 1, 0, false, 0);
}



// ---- collision queries ----

// The list forms: the list first (a bad handle raises and ends the builtin), then the query
// collecting every match, then the matches into the list; the result is how many there were.
template <class Query>
void ListForm(RValue& result, int argc, RValue* args, int listIndex, float x, float y, Query query) {
    CDS_List* list = DS_GetListOrError(ArgInt(argc, args, listIndex));
    if (!list) return;
    SQueryResults found;
    query(&found);
    Collision_AddResultsToList(found, list, x, y, ArgBool(argc, args, listIndex + 1));
    SetNumber(result, static_cast<double>(found.size()));
}

void F_CollisionPoint(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Command_CollisionPoint(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                               ArgInt(argc, args, 2), ArgBool(argc, args, 3), ArgBool(argc, args, 4),
                                               nullptr));
}

void F_CollisionPointList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    ListForm(result, argc, args, 5, x, y, [&](SQueryResults* found) {
        Command_CollisionPoint(self, x, y, ArgInt(argc, args, 2), ArgBool(argc, args, 3), ArgBool(argc, args, 4), found);
    });
}

// The four-corner queries share their argument layout.
using CornerQuery = CInstance* (*)(CInstance*, float, float, float, float, std::int32_t, bool, bool, SQueryResults*);

CInstance* Corners(CornerQuery query, CInstance* self, int argc, RValue* args, SQueryResults* found) {
    return query(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                 ArgFloat(argc, args, 3), ArgInt(argc, args, 4), ArgBool(argc, args, 5), ArgBool(argc, args, 6), found);
}

// centred: the reference point of the list form is the rectangle's centre, else its first corner.
void CornersList(CornerQuery query, bool centred, RValue& result, CInstance* self, int argc, RValue* args) {
    const float x1 = ArgFloat(argc, args, 0), y1 = ArgFloat(argc, args, 1);
    const float x = centred ? (x1 + ArgFloat(argc, args, 2)) / 2 : x1;
    const float y = centred ? (y1 + ArgFloat(argc, args, 3)) / 2 : y1;
    ListForm(result, argc, args, 7, x, y, [&](SQueryResults* found) { Corners(query, self, argc, args, found); });
}

void F_CollisionRectangle(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Corners(Command_CollisionRectangle, self, argc, args, nullptr));
}
void F_CollisionRectangleList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CornersList(Command_CollisionRectangle, true, result, self, argc, args);
}
void F_CollisionEllipse(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Corners(Command_CollisionEllipse, self, argc, args, nullptr));
}
void F_CollisionEllipseList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CornersList(Command_CollisionEllipse, true, result, self, argc, args);
}
void F_CollisionLine(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Corners(Command_CollisionLine, self, argc, args, nullptr));
}
void F_CollisionLineList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    CornersList(Command_CollisionLine, false, result, self, argc, args);
}

CInstance* Circle(CInstance* self, int argc, RValue* args, SQueryResults* found) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1), r = ArgFloat(argc, args, 2);
    return Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, ArgInt(argc, args, 3), ArgBool(argc, args, 4),
                                    ArgBool(argc, args, 5), found);
}
void F_CollisionCircle(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Circle(self, argc, args, nullptr));
}
void F_CollisionCircleList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    ListForm(result, argc, args, 6, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
             [&](SQueryResults* found) { Circle(self, argc, args, found); });
}

// ---- instance queries ----

void F_InstanceFind(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const std::int32_t obj = ArgInt(argc, args, 0), n = ArgInt(argc, args, 1);
    CInstance* found = nullptr;
    if (n >= 0) {
        std::int32_t count = 0;
        SInstanceIterator it;
        for (it.Init(obj, self, other, false); CInstance* i = it.Current(); it.Next()) {
            if (!IsLiveInstance(i)) continue;
            if (count++ == n) {
                found = i;
                break;
            }
        }
    }
    SetInstance(result, found);
}

void F_InstanceExists(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    bool exists = false;
    if (argc > 0 && RValue_Kind(args[0]) != eRValueKind_undefined) {
        SInstanceIterator it;
        for (it.Init(ArgInt(argc, args, 0), self, other, false); CInstance* i = it.Current(); it.Next()) {
            if (IsLiveInstance(i)) {
                exists = true;
                break;
            }
        }
    }
    SetNumber(result, exists ? 1 : 0);
}

void F_InstanceNumber(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const std::int32_t obj = ArgInt(argc, args, 0);
    if (obj == -1 || obj == -2) {
        SetNumber(result, IsLiveInstance(obj == -1 ? self : other) ? 1 : 0);
        return;
    }
    SetNumber(result, Command_InstanceNumber(obj));
}

void F_InstancePosition(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetInstance(result, Command_InstancePosition(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                                 ArgInt(argc, args, 2), nullptr));
}

// Registered with four arguments, reads five: ordered only when it was passed.
void F_InstancePositionList(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    ListForm(result, argc, args, 3, x, y,
             [&](SQueryResults* found) { Command_InstancePosition(x, y, ArgInt(argc, args, 2), found); });
}

void F_InstanceNearest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetInstance(result, Command_InstanceNearest(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2)));
}

void F_InstanceFurthest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetInstance(result,
                Command_InstanceFurthest(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2)));
}

void F_InstancePlace(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetInstance(result, Command_InstancePlace(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                              ArgInt(argc, args, 2), nullptr));
}

void F_InstancePlaceList(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    ListForm(result, argc, args, 3, x, y,
             [&](SQueryResults* found) { Command_InstancePlace(self, x, y, ArgInt(argc, args, 2), found); });
}

void F_InstanceIdGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    std::int32_t n = ArgInt(argc, args, 0);
    CInstance* i = Run_Room && n >= 0 ? Run_Room->m_pActiveFirst : nullptr;
    for (; i && n > 0; --n) i = i->m_pNext;
    SetNumber(result, i ? i->i_id : -4);
}

// ---- place and position ----

void F_PlaceFree(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, Command_PlaceFree(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)) ? 1 : 0);
}

void F_PlaceEmpty(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const std::int32_t obj = argc == 3 ? ArgInt(argc, args, 2) : -3;
    SetNumber(result, Command_PlaceEmpty(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), obj) ? 1 : 0);
}

// -1 and -2 name self and other by their ids.
std::int32_t ResolveSelfOther(std::int32_t obj, CInstance* self, CInstance* other) {
    if (obj == -1 && self) return self->i_id;
    if (obj == -2 && other) return other->i_id;
    return obj;
}

void F_PlaceMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const std::int32_t obj = ResolveSelfOther(ArgInt(argc, args, 2), self, other);
    if (obj == -4) {
        SetNumber(result, 0);
        return;
    }
    SetNumber(result, Command_PlaceMeeting(self, obj, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1)) ? 1 : 0);
}

void F_PlaceSnapped(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const double hsnap = ArgReal(argc, args, 0), vsnap = ArgReal(argc, args, 1);
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) {
        SetNumber(result, 0);
        return;
    }
    auto off = [](double v, double snap) {
        if (!(snap > 0)) return false;
        const double cells = static_cast<double>(static_cast<std::int32_t>(std::rint(v / snap)));
        return std::fabs(v - cells * snap) >= 0.001;
    };
    SetNumber(result, off(instance->i_x, hsnap) || off(instance->i_y, vsnap) ? 0 : 1);
}

void F_PositionEmpty(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetNumber(result, Command_PositionOccupied(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), -3) ? 0 : 1);
}

void F_PositionMeeting(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    const std::int32_t obj = ResolveSelfOther(ArgInt(argc, args, 2), self, other);
    bool meets = false;
    CObject* type = nullptr;
    const std::int32_t method = Collision_PrepareQuery(obj, &type);
    if (method == 1 && Run_Room) {
        Collision_FlushTreeUpdates();
        if (g_Collision.m_pTree) {
            float qx = x, qy = y;
            if (g_InstanceSettings.integerCollisions) {
                qx = std::trunc(qx);
                qy = std::trunc(qy);
            }
            struct Search {
                float x, y;
                std::int32_t obj;
                bool meets;
            } search{x, y, obj, false};
            g_Collision.m_pTree->Search(
                RTree::Rect{qx, qy, qx, qy},
                [](CInstance* candidate, void* user) {
                    Search& s = *static_cast<Search*>(user);
                    if (!IsLiveInstance(candidate)) return true;
                    const bool matches = s.obj >= 100000 ? candidate->i_id == s.obj
                                                         : s.obj == -3 || Instance_IsOfObject(candidate, s.obj);
                    if (!matches || !candidate->CollidePoint(s.x, s.y, true)) return true;
                    s.meets = true;
                    return false;
                },
                &search);
            meets = search.meets;
        }
    } else if (method == 2) {
        meets = Command_PositionOccupied(x, y, obj);
    }
    SetBool(result, meets);
}

// ---- distance ----

void F_DistanceToPoint(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    const double x = ArgReal(argc, args, 0), y = ArgReal(argc, args, 1);
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    FreshBox(instance);
    const SInstanceBBox& b = instance->i_bbox;
    const double dx = x < b.left ? x - b.left : (x > b.right ? x - b.right : 0.0);
    const double dy = y < b.top ? y - b.top : (y > b.bottom ? y - b.bottom : 0.0);
    SetNumber(result, std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    const std::int32_t obj = ArgInt(argc, args, 0);
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    float best = kFarAway;
    SInstanceIterator it;
    for (it.Init(obj, self, other, false); CInstance* q = it.Current(); it.Next()) {
        if (!IsLiveInstance(q)) continue;
        if (Instance_BBoxDistance(q, instance) <= best) best = Instance_BBoxDistance(q, instance);
    }
    SetNumber(result, best);
}

// ---- motion ----

void F_MotionSet(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const float direction = ArgFloat(argc, args, 0), speed = ArgFloat(argc, args, 1);
    if (CInstance* instance = Query_SelfInstance(self)) {
        instance->SetDirection(direction);
        instance->SetSpeed(speed);
    }
}

void F_MotionAdd(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const float direction = ArgFloat(argc, args, 0), speed = ArgFloat(argc, args, 1);
    if (CInstance* instance = Query_SelfInstance(self)) instance->AddMotion(direction, speed);
}

bool HasSpriteOrMask(const CInstance* i) {
    SSpriteShape shape;
    const std::int32_t sprite = i->i_maskindex >= 0 ? i->i_maskindex : i->i_spriteindex;
    return Sprite_GetShape(sprite, &shape);
}

void F_MoveRandom(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const std::int32_t hsnap = ArgInt(argc, args, 0), vsnap = ArgInt(argc, args, 1);
    if (!Run_Room) return;
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    std::int32_t xmin = 0, xmax = Run_Room->m_width, ymin = 0, ymax = Run_Room->m_height;
    if (HasSpriteOrMask(instance)) {
        FreshBox(instance);
        const SInstanceBBox& b = instance->i_bbox;
        auto round = [](float v) { return static_cast<std::int32_t>(std::nearbyint(v)); };
        xmin = round(instance->i_x - b.left);
        xmax = round(static_cast<float>(Run_Room->m_width) + instance->i_x - b.right);
        ymin = round(instance->i_y - b.top);
        ymax = round(static_cast<float>(Run_Room->m_height) + instance->i_y - b.bottom);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // An empty range (a box as wide as the room) keeps the minimum.
        float nx = static_cast<float>(xmin + static_cast<std::int32_t>(Random_Int(xmax - xmin)));
        float ny = static_cast<float>(ymin + static_cast<std::int32_t>(Random_Int(ymax - ymin)));
        if (hsnap > 0) nx = static_cast<float>(hsnap) * std::floor(nx / static_cast<float>(hsnap));
        if (vsnap > 0) ny = static_cast<float>(vsnap) * std::floor(ny / static_cast<float>(vsnap));
        if (Command_PlaceFree(instance, nx, ny)) {
            instance->SetPosition(nx, ny);
            return;
        }
    }
}

void F_MoveSnap(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_MoveSnap(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

void F_MoveTowardsPoint(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_MoveTowardsPoint(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2));
}

template <bool All>
void F_MoveContact(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_MoveContact(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), All);
}

template <bool All>
void F_MoveOutside(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_MoveOutside(self, ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), All);
}

template <bool All>
void F_MoveBounce(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_MoveBounce(self, ArgBool(argc, args, 0), All);
}

void F_MoveWrap(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    const bool hor = ArgBool(argc, args, 0), vert = ArgBool(argc, args, 1);
    const float margin = ArgFloat(argc, args, 2);
    if (!Run_Room) return;
    CInstance* instance = Query_SelfInstance(self);
    if (!instance) return;
    const float w = static_cast<float>(Run_Room->m_width), h = static_cast<float>(Run_Room->m_height);
    float x = instance->i_x, y = instance->i_y;
    if (hor) {
        if (x < -margin) x = x + w + 2 * margin;
        if (x > w + margin) x = x - w - 2 * margin;
    }
    if (vert) {
        if (y < -margin) y = y + h + 2 * margin;
        if (y > h + margin) y = y - h - 2 * margin;
    }
    instance->SetPosition(x, y);
}

// ---- rooms and others ----

void F_RoomNext(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::int32_t room = ArgInt(argc, args, 0);
    SetNumber(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const std::int32_t room = ArgInt(argc, args, 0);
    SetNumber(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

// The optional fifth argument of the creation builtins: a struct whose members the new instance
// takes before its Create event.
QVObjectBase* CreateVariables(int argc, RValue* args) {
    if (argc < 5) return nullptr;
    const RValue& v = args[4];
    if (RValue_Kind(v) == eRValueKind_object && v.pObj && v.pObj->m_kind == OBJECT_KIND_STRUCT) return v.pObj;
    Error_Raise("argument 5 needs to be a struct");
    return nullptr;
}

void SetCreated(RValue& result, CInstance* instance, std::int32_t noneId) {
    RValue_MakeUndefined(&result);
    result = InstanceRef(instance ? instance->i_id : noneId);
}

void F_InstanceCreateDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    QVObjectBase* variables = CreateVariables(argc, args);
    CInstance* made = Command_InstanceCreateDepth(ArgInt(argc, args, 3), ArgFloat(argc, args, 0), ArgFloat(argc, args, 1),
                                                  ArgInt(argc, args, 2), nullptr, variables);
    SetCreated(result, made, -1);
}

void F_InstanceCreateLayer(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    QVObjectBase* variables = CreateVariables(argc, args);
    const std::int32_t obj = ArgInt(argc, args, 3);
    const float x = ArgFloat(argc, args, 0), y = ArgFloat(argc, args, 1);
    CInstance* made = nullptr;
    if (argc > 2 && RValue_Kind(args[2]) == eRValueKind_string)
        made = Command_InstanceCreateLayerName(obj, x, y, ArgText(argc, args, 2, ""), nullptr, variables);
    else
        made = Command_InstanceCreateLayerId(obj, x, y, ArgInt(argc, args, 2), nullptr, variables);
    SetCreated(result, made, -4);
}

void F_InstanceCopy(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    SetNumber(result, -1);
    if (!Run_Room || !Query_SelfInstance(self)) return;
    const std::int32_t id = Room_LastInstanceID() + 1;
    Room_SetLastInstanceID(id);
    auto* copy = new CInstance(self->i_x, self->i_y, id, self->i_objectindex, false);
    copy->CopyFrom(self, true);
    copy->i_id = id;
    copy->m_Instflags &= ~eInstanceFlag_OnLayer;
    Run_Room->AddInstance(copy);
    if (ArgBool(argc, args, 0)) {
        Instance_PerformEvent(copy, copy, eEvent_PreCreate, 0);
        Instance_PerformEvent(copy, copy, eEvent_Create, 0);
        copy->m_Instflags |= eInstanceFlag_Created;
    }
    SetInstance(result, copy);
}

void F_InstanceChange(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (self && self->m_kind == OBJECT_KIND_INSTANCE && self->m_pObject &&
        (self->m_pObject->m_flags & eObjectFlag_Managed) && RollbackGate_Locked())
        Error_Raise("Unable to change managed object: %s", g_RollbackGate.reason);
    Command_InstanceChange(self, ArgInt(argc, args, 0), ArgBool(argc, args, 1));
}

void F_InstanceDestroy(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    Instance_DestroyTarget(self, other, argc >= 1 ? ArgInt(argc, args, 0) : -1, argc >= 2 ? ArgBool(argc, args, 1) : true,
                           false);
}

void F_PositionDestroy(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Command_PositionDestroy(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1));
}

void F_PositionChange(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Command_PositionChange(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2), ArgBool(argc, args, 3));
}

void F_DeactivateAll(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Instance_DeactivateAll(self, ArgBool(argc, args, 0));
}

void F_DeactivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    Instance_DeactivateObject(ArgInt(argc, args, 0), self, other);
}

void F_DeactivateRegion(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Instance_DeactivateRegion(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                              ArgFloat(argc, args, 3), ArgBool(argc, args, 4), ArgBool(argc, args, 5), self);
}

void F_ActivateAll(RValue&, CInstance*, CInstance*, int, RValue*) { Instance_ActivateAll(); }

void F_ActivateObject(RValue&, CInstance* self, CInstance* other, int argc, RValue* args) {
    Instance_ActivateObject(ArgInt(argc, args, 0), self, other);
}

void F_ActivateRegion(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Instance_ActivateRegion(ArgFloat(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2),
                            ArgFloat(argc, args, 3), ArgBool(argc, args, 4));
}

void F_Transition(RValue& result, CInstance*, CInstance*, int, RValue*) { SetNumber(result, -1); }

struct GameBuiltin {
    const char* name;
    int argc;
    TRoutine routine;  // null: not available yet
};

// The shell's routines are filled in at registration (kShellSlot).
constexpr TRoutine kShellSlot = nullptr;

constexpr GameBuiltin kGameBuiltins[] = {
    {"move_random", 2, F_MoveRandom},
    {"place_free", 2, F_PlaceFree},
    {"place_empty", 2, F_PlaceEmpty},
    {"place_meeting", 3, F_PlaceMeeting},
    {"place_snapped", 2, F_PlaceSnapped},
    {"move_snap", 2, F_MoveSnap},
    {"move_towards_point", 3, F_MoveTowardsPoint},
    {"move_contact_solid", 2, F_MoveContact<false>},
    {"move_contact_all", 2, F_MoveContact<true>},
    {"move_outside_solid", 2, F_MoveOutside<false>},
    {"move_outside_all", 2, F_MoveOutside<true>},
    {"move_bounce_solid", 1, F_MoveBounce<false>},
    {"move_bounce_all", 1, F_MoveBounce<true>},
    {"move_wrap", 3, F_MoveWrap},
    {"motion_set", 2, F_MotionSet},
    {"motion_add", 2, F_MotionAdd},
    {"distance_to_point", 2, F_DistanceToPoint},
    {"distance_to_object", 1, F_DistanceToObject},
    {"path_start", 4, F_PathStart},
    {"path_end", 0, F_PathEnd},
    {"mp_linear_step", 4, F_MpLinearStep},
    {"mp_linear_path", 5, F_MpLinearPath},
    {"mp_linear_step_object", 4, F_MpLinearStepObject},
    {"mp_linear_path_object", 5, F_MpLinearPathObject},
    {"mp_potential_settings", 4, F_MpPotentialSettings},
    {"mp_potential_step", 4, F_MpPotentialStep},
    {"mp_potential_path", 6, F_MpPotentialPath},
    {"mp_potential_step_object", 4, F_MpPotentialStepObject},
    {"mp_potential_path_object", 6, F_MpPotentialPathObject},
    {"mp_grid_create", 6, F_MpGridCreate},
    {"mp_grid_destroy", 1, F_MpGridDestroy},
    {"mp_grid_clear_all", 1, F_MpGridClearAll},
    {"mp_grid_clear_cell", 3, F_MpGridClearCell},
    {"mp_grid_clear_rectangle", 5, F_MpGridClearRectangle},
    {"mp_grid_add_cell", 3, F_MpGridAddCell},
    {"mp_grid_get_cell", 3, F_MpGridGetCell},
    {"mp_grid_add_rectangle", 5, F_MpGridAddRectangle},
    {"mp_grid_add_instances", 3, F_MpGridAddInstances},
    {"mp_grid_path", 7, F_MpGridPath},
    {"mp_grid_draw", 1, F_MpGridDraw},
    {"mp_grid_to_ds_grid", 1, F_MpGridToDsGrid},
    {"collision_point", 5, F_CollisionPoint},
    {"collision_point_list", 7, F_CollisionPointList},
    {"collision_rectangle", 7, F_CollisionRectangle},
    {"collision_rectangle_list", 9, F_CollisionRectangleList},
    {"collision_circle", 6, F_CollisionCircle},
    {"collision_circle_list", 8, F_CollisionCircleList},
    {"collision_ellipse", 7, F_CollisionEllipse},
    {"collision_ellipse_list", 9, F_CollisionEllipseList},
    {"collision_line", 7, F_CollisionLine},
    {"collision_line_list", 9, F_CollisionLineList},
    {"instance_find", 2, F_InstanceFind},
    {"instance_exists", 1, F_InstanceExists},
    {"instance_number", 1, F_InstanceNumber},
    {"instance_position", 3, F_InstancePosition},
    {"instance_position_list", 4, F_InstancePositionList},
    {"instance_nearest", 3, F_InstanceNearest},
    {"instance_furthest", 3, F_InstanceFurthest},
    {"instance_place", 3, F_InstancePlace},
    {"instance_place_list", 5, F_InstancePlaceList},
    {"instance_create_depth", 4, F_InstanceCreateDepth},
    {"instance_create_layer", 4, F_InstanceCreateLayer},
    {"instance_copy", 1, F_InstanceCopy},
    {"instance_change", 2, F_InstanceChange},
    {"instance_destroy", -1, F_InstanceDestroy},
    {"position_empty", 2, F_PositionEmpty},
    {"position_meeting", 3, F_PositionMeeting},
    {"position_destroy", 2, F_PositionDestroy},
    {"position_change", 4, F_PositionChange},
    {"instance_id_get", 1, F_InstanceIdGet},
    {"instance_deactivate_all", 1, F_DeactivateAll},
    {"instance_deactivate_object", 1, F_DeactivateObject},
    {"instance_deactivate_region", 6, F_DeactivateRegion},
    {"instance_activate_all", 0, F_ActivateAll},
    {"instance_activate_object", 1, F_ActivateObject},
    {"instance_activate_region", 5, F_ActivateRegion},
    {"room_goto", 1, kShellSlot},
    {"room_goto_previous", 0, kShellSlot},
    {"room_goto_next", 0, kShellSlot},
    {"room_previous", 1, F_RoomPrevious},
    {"room_next", 1, F_RoomNext},
    {"room_restart", 0, kShellSlot},
    {"game_end", -1, kShellSlot},
    {"game_restart", 0, kShellSlot},
    {"game_load", 1, nullptr},
    {"game_save", 1, nullptr},
    {"game_save_buffer", 1, nullptr},
    {"game_load_buffer", 1, nullptr},
    {"transition_define", 2, F_Transition},
    {"transition_exists", 1, F_Transition},
    {"sleep", 1, kShellSlot},
    {"scheduler_resolution_set", 1, kShellSlot},
    {"scheduler_resolution_get", 0, kShellSlot},
    {"point_in_rectangle", 6, F_PointInRectangle},
    {"point_in_triangle", 8, F_PointInTriangle},
    {"point_in_circle", 5, F_PointInCircle},
    {"rectangle_in_rectangle", 8, F_RectangleInRectangle},
    {"rectangle_in_triangle", 10, F_RectangleInTriangle},
    {"rectangle_in_circle", 7, F_RectangleInCircle},
};

}  // namespace

float Instance_BBoxDistance(CInstance* instance, CInstance* from) {
    if (instance == from || !IsLiveInstance(instance) || !from) return kFarAway;
    FreshBox(instance);
    FreshBox(from);
    const SInstanceBBox &q = instance->i_bbox, &s = from->i_bbox;
    float gx = 0, gy = 0;
    if (q.left > s.right) gx = q.left - s.right;
    else if (s.left > q.right) gx = s.left - q.right;
    if (q.top > s.bottom) gy = q.top - s.bottom;
    else if (s.top > q.bottom) gy = s.top - q.bottom;
    gx = std::trunc(gx);
    gy = std::trunc(gy);
    return std::sqrt(gx * gx + gy * gy);
}

void GameFunctions_Register(const SGameShellBuiltins& shell) {
    for (const GameBuiltin& b : kGameBuiltins) {
        TRoutine routine = b.routine;
        const std::string_view name = b.name;
        if (name == "game_end") routine = shell.gameEnd;
        else if (name == "room_goto") routine = shell.roomGoto;
        else if (name == "room_goto_previous") routine = shell.roomGotoPrevious;
        else if (name == "room_goto_next") routine = shell.roomGotoNext;
        else if (name == "room_restart") routine = shell.roomRestart;
        else if (name == "game_restart") routine = shell.gameRestart;
        else if (name == "game_load") routine = shell.gameLoad;
        else if (name == "game_save") routine = shell.gameSave;
        else if (name == "game_save_buffer") routine = shell.gameSaveBuffer;
        else if (name == "game_load_buffer") routine = shell.gameLoadBuffer;
        else if (name == "sleep") routine = shell.sleep;
        else if (name == "scheduler_resolution_set") routine = shell.schedulerResolutionSet;
        else if (name == "scheduler_resolution_get") routine = shell.schedulerResolutionGet;
        const SFunctionRow row = {b.name, routine, b.argc};
        Function_AddTable(&row, 1, false);
    }
}
