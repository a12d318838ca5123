/*
 * Finds instances by shape or placement, and moves an instance according to what it would hit. A
 * target is -3 for everything, 100000 and up for one instance id, or a smaller non-negative number
 * for an object type. Point, ellipse and position queries walk the instance lists; the others may
 * search the collision tree instead, after pending tree updates are flushed, and pass results
 * through g_CollisionQuery. Placement tests put self at the asked position, test, and put it back.
 * The contact, outside and bounce moves are loops or sets of those placement tests.
 */
#include "zarnith/objects/collision_queries.h"

#include <cmath>
#include <limits>

#include "collision_lists.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/collision.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/rollback_gate.h"
#include "zarnith/objects/instance_iterator.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/room.h"

// Shared by the tree searches: a scope resets it, the callbacks write to it, and the command reads
// the answer afterwards. It holds one query at a time, so a callback must not open another.
SCollisionQueryState g_CollisionQuery;

namespace {

constexpr float kPi = 3.1415927f;

// With target 100005 only the instance with that id matches, 7 asks whether the instance is of
// object 7, and negatives other than -3 match nothing.
bool MatchesTarget(const CInstance* instance, std::int32_t target) {
    if (target == -3) return true;
    if (target >= 100000) return instance->i_id == target;
    if (target >= 0) return Instance_IsOfObject(instance, target);
    return false;
}

// The tree's callbacks also see records that are not instances.
bool TreeCandidate(const CInstance* instance) {
    // The kind is tested first, so the live flags are read only from real instances.
    return instance->m_kind == OBJECT_KIND_INSTANCE && Query_IsCandidate(instance);
}

// Records a match: the first one ends a query without a list; a list query goes on.
bool Record(CInstance* instance) {
    // The callbacks hand this result straight to the tree search, where true goes on and false
    // stops.
    if (g_CollisionQuery.list) {
        g_CollisionQuery.list->push_back(instance);
        return true;
    }
    g_CollisionQuery.first = instance;
    return false;
}

// Opens a query's state and closes it again, whatever way the query leaves.
struct SQueryScope {
    SQueryScope(std::int32_t target, SQueryResults* list) {
        // Clearing the first match makes a search that finds nothing return null. The free flag
        // starts true because the placement callbacks only ever clear it.
        g_CollisionQuery.target = target;
        g_CollisionQuery.first = nullptr;
        g_CollisionQuery.list = list;
        g_CollisionQuery.free = true;
    }
    // The list belongs to the caller, so the pointer to it must not outlive the query. The first
    // match and the free flag stay until the next scope resets them.
    ~SQueryScope() { g_CollisionQuery.list = nullptr; }
};

// The candidate walk without the tree: every live instance the target names, in list order,
// until `test` (returning true for a match) has found the first, or through all with a list.
template <class Test>
CInstance* Scan(CInstance* self, std::int32_t target, CObject* type, bool notme, SQueryResults* list, Test test) {
    if (!Run_Room) return nullptr;
    // Returns true to go on and false to stop at this candidate. With a list it never returns
    // false, so matches reach the caller through the list alone and Scan itself returns null.
    auto visit = [&](CInstance* candidate) {
        if (!candidate || (notme && candidate == self) || !Query_IsCandidate(candidate)) return true;
        if (!test(candidate)) return true;
        if (list) {
            list->push_back(candidate);
            return true;
        }
        return false;
    };
    if (target == -3) {
        for (CInstance* i = Run_Room->m_pActiveFirst; i;) {
            // The link is read before the candidate is tested, so the walk does not depend on it
            // afterwards.
            CInstance* next = i->m_pNext;
            if (!visit(i)) return i;
            i = next;
        }
        return nullptr;
    }
    if (target >= 100000) {
        if (notme && self && self->i_id == target) return nullptr;
        CInstance* instance = Instance_FindByID(target);
        return instance && !visit(instance) ? instance : nullptr;
    }
    if (target < 0) return nullptr;
    // Callers that prepared the query may pass the type they already have; otherwise it is looked
    // up here, and an unknown type matches nothing.
    if (!type) type = Object_Find(target);
    if (!type) return nullptr;
    for (SInstanceListNode* n = type->m_allInstances.m_pFirst; n && n->m_pInstance;) {
        SInstanceListNode* next = n->m_pNext;
        if (!visit(n->m_pInstance)) return n->m_pInstance;
        n = next;
    }
    return nullptr;
}

// The tree takes a plain function and a user pointer, so the callable travels by address and a
// captureless lambda calls it back. It must live until Search returns, which it does as a local of
// the caller. Without a tree nothing is visited.
template <class F>
void SearchTree(const RTree::Rect& rect, F& visit) {
    if (!g_Collision.m_pTree) return;
    g_Collision.m_pTree->Search(
        rect, [](CInstance* found, void* user) { return (*static_cast<F*>(user))(found); }, &visit);
}

// Callers may give corners in any order: (10, 8) and (4, 20) become the rectangle 4, 8, 10, 20.
RTree::Rect Ordered(float x1, float y1, float x2, float y2) {
    return RTree::Rect{std::fmin(x1, x2), std::fmin(y1, y2), std::fmax(x1, x2), std::fmax(y1, y2)};
}

// Self at (x, y) for the length of a test, then back where it was.
struct SMovedTo {
    // The old position is stored before the move. The destructor restores it on early returns too,
    // so a placement test can leave from inside a loop.
    SMovedTo(CInstance* instance, float x, float y) : self(instance), oldX(instance->i_x), oldY(instance->i_y) {
        self->SetPosition(x, y);
    }
    ~SMovedTo() { self->SetPosition(oldX, oldY); }
    CInstance* self;
    float oldX, oldY;
};

// The placement test of the movement commands.
bool PlaceOk(CInstance* self, float x, float y, bool all) {
    // With `all` set, any live instance blocks the place; otherwise only solid ones do.
    return all ? Command_PlaceEmpty(self, x, y, -3) : Command_PlaceFree(self, x, y);
}

float Radians(float degrees) { return degrees * kPi / 180.0f; }

// Distances become whole steps of one unit: 2.5 gives 3 steps, 0.3 gives none, and zero or less
// stands for 1000.
std::int32_t StepLimit(float maxDistance) {
    return maxDistance > 0 ? static_cast<std::int32_t>(std::lround(maxDistance)) : 1000;
}

// Compares squared distances, which order the same way as real ones and need no root: offsets 3
// and 4 give 25. The comparisons passed in are strict, so the first of several equally distant
// instances wins. An instance id as target gives null.
template <class Better>
CInstance* Extreme(float x, float y, std::int32_t target, float start, Better better) {
    if (!Run_Room || target >= 100000) return nullptr;
    CInstance* best = nullptr;
    float bestDistance = start;
    auto consider = [&](CInstance* i) {
        if (!Query_IsCandidate(i)) return;
        const float dx = i->i_x - x, dy = i->i_y - y;
        const float d = dx * dx + dy * dy;
        if (better(d, bestDistance)) {
            bestDistance = d;
            best = i;
        }
    };
    if (target == -3) {
        for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) consider(i);
    } else if (CObject* type = target >= 0 ? Object_Find(target) : nullptr) {
        for (SInstanceListNode* n = type->m_allInstances.m_pFirst; n && n->m_pInstance; n = n->m_pNext)
            consider(n->m_pInstance);
    }
    return best;
}

}  // namespace

// Error_Raise can return when errors are muted, so callers must still test for null and leave.
CInstance* Query_SelfInstance(CInstance* self) {
    if (self && self->m_kind == OBJECT_KIND_INSTANCE) return self;
    Error_Raise("current self is not an instance");
    return nullptr;
}

// Reads the flags without a null or kind test; callers make sure of both.
bool Query_IsCandidate(const CInstance* instance) { return !(instance->m_Instflags & kInstanceFlags_NotLive); }

// Walks the lists without preparing a tree query. With a list the return value is null even when
// there are matches, so the caller must look at the list.
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, std::int32_t target, bool precise, bool notme,
                                  SQueryResults* list) {
    return Scan(self, target, nullptr, notme, list,
                [&](CInstance* c) { return c->CollidePoint(x, y, precise); });
}

CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                    bool precise, bool notme, SQueryResults* list) {
    return Scan(self, target, nullptr, notme, list,
                [&](CInstance* c) { return c->CollideEllipse(x1, y1, x2, y2, precise); });
}

CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                      bool precise, bool notme, SQueryResults* list) {
    if (!Run_Room) return nullptr;
    // An instance asked to find only itself, while leaving itself out, has no answer, so the query
    // is not even prepared.
    if (notme && self && target >= 100000 && self->i_id == target) return nullptr;
    CObject* type = nullptr;
    // The result chooses the path: -1 ends the query with no match, 2 walks the lists, and
    // anything else searches the tree. The type it may fill in is passed on to the walk.
    const std::int32_t method = Collision_PrepareQuery(target, &type);
    if (method == -1) return nullptr;
    auto test = [&](CInstance* c) { return c->CollideRectangle(x1, y1, x2, y2, precise); };
    if (method == 2) return Scan(self, target, type, notme, list, test);
    // Waiting updates must reach the tree before it is searched, or instances would be looked for
    // by outdated boxes.
    Collision_FlushTreeUpdates();
    SQueryScope scope(target, list);
    auto visit = [&](CInstance* found) {
        // The tree only narrows things down by rectangle. The cheap filters come next, and the
        // exact shape test decides last.
        if (!TreeCandidate(found) || (notme && found == self) || !MatchesTarget(found, target)) return true;
        return test(found) ? Record(found) : true;
    };
    SearchTree(Ordered(x1, y1, x2, y2), visit);
    return g_CollisionQuery.first;
}

CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, std::int32_t target,
                                 bool precise, bool notme, SQueryResults* list) {
    if (!Run_Room) return nullptr;
    CObject* type = nullptr;
    const std::int32_t method = Collision_PrepareQuery(target, &type);
    if (method == -1) return nullptr;
    auto test = [&](CInstance* c) { return c->CollideLine(x1, y1, x2, y2, precise); };
    if (method == 2) return Scan(self, target, type, notme, list, test);
    Collision_FlushTreeUpdates();
    SQueryScope scope(target, list);
    if (!g_Collision.m_pTree) return nullptr;
    // A captureless callback can be passed as a plain function, so what it needs travels in this
    // struct through the user pointer. The struct outlives the search because both belong to this
    // call.
    struct Search {
        CInstance* self;
        bool notme;
        std::int32_t target;
        decltype(test)* shape;
    } search{self, notme, target, &test};
    auto callback = [](CInstance* found, const RTree::Rect&, void* user) {
        const Search& s = *static_cast<Search*>(user);
        if (!TreeCandidate(found) || (s.notme && found == s.self) || !MatchesTarget(found, s.target)) return true;
        return (*s.shape)(found) ? Record(found) : true;
    };
    // The segment is handed over from its left end, so its x extent is never negative: (10, 2) to
    // (4, 5) becomes start (4, 5) with extent (6, -3). A vertical line takes the second branch
    // with extent 0. The exact test still uses the ends as given.
    if (x1 < x2)
        g_Collision.m_pTree->SearchSegment(x1, y1, x2 - x1, y2 - y1, callback, &search);
    else
        g_Collision.m_pTree->SearchSegment(x2, y2, x1 - x2, y1 - y2, callback, &search);
    return g_CollisionQuery.first;
}

// Tests precisely and leaves no one out, so an instance asking about its own position can get
// itself back.
CInstance* Command_InstancePosition(float x, float y, std::int32_t target, SQueryResults* list) {
    return Scan(nullptr, target, nullptr, false, list, [&](CInstance* c) { return c->CollidePoint(x, y, true); });
}

bool Command_PositionOccupied(float x, float y, std::int32_t target) {
    return Command_InstancePosition(x, y, target, nullptr) != nullptr;
}

CInstance* Command_InstancePlace(CInstance* self, float x, float y, std::int32_t target, SQueryResults* list) {
    if (!Query_SelfInstance(self) || !Run_Room) return nullptr;
    CObject* type = nullptr;
    const std::int32_t method = Collision_PrepareQuery(target, &type);
    if (method == -1) return nullptr;
    if (method == 2) {
        SMovedTo moved(self, x, y);
        return Scan(self, target, type, true, list, [&](CInstance* c) { return c->CollideInstance(self, true); });
    }
    Collision_FlushTreeUpdates();
    // The box saved next has to describe the old position, so a stale one is computed before self
    // moves.
    if (self->m_Instflags & eInstanceFlag_BBoxDirty) self->ComputeBoundingBox(true);
    const SInstanceBBox box = self->i_bbox;
    SQueryScope scope(target, list);
    {
        // The inner block ends the move before the saved box is written back; the other way round,
        // the return move could spoil it.
        SMovedTo moved(self, x, y);
        if (self->m_Instflags & eInstanceFlag_BBoxDirty) self->ComputeBoundingBox(false);
        auto visit = [&](CInstance* found) {
            if (found == self || !TreeCandidate(found) || !MatchesTarget(found, target)) return true;
            return found->CollideInstance(self, false) ? Record(found) : true;
        };
        SearchTree(Normalised(self->i_bbox), visit);
    }
    // Back at the old place the old box holds again.
    self->i_bbox = box;
    // Cleared after the return move, so a mark left by moving there and back does not cause the
    // box to be computed again.
    self->m_Instflags &= ~eInstanceFlag_BBoxDirty;
    return g_CollisionQuery.first;
}

// Takes the target before the position, while Command_InstancePlace takes it after.
bool Command_PlaceMeeting(CInstance* self, std::int32_t target, float x, float y) {
    if (!Query_SelfInstance(self)) return false;
    return Command_InstancePlace(self, x, y, target, nullptr) != nullptr;
}

bool Command_PlaceEmpty(CInstance* self, float x, float y, std::int32_t target) {
    // With no room, or no real instance as self, the place counts as empty.
    if (!Run_Room) return true;
    if (!Query_SelfInstance(self)) return true;
    CObject* type = nullptr;
    const std::int32_t method = Collision_PrepareQuery(target, &type);
    SQueryScope scope(target, nullptr);
    // Only method 1 uses the tree here; -1 goes on to the list walk as 2 does, instead of
    // returning at once.
    if (method == 1) {
        Collision_FlushTreeUpdates();
        SMovedTo moved(self, x, y);
        if (self->m_Instflags & eInstanceFlag_BBoxDirty) self->ComputeBoundingBox(true);
        auto visit = [&](CInstance* found) {
            if (found->i_id == self->i_id || !TreeCandidate(found) || !MatchesTarget(found, target)) return true;
            if (!found->CollideInstance(self, false)) return true;
            // One blocker settles the answer, so the search stops here.
            g_CollisionQuery.free = false;
            return false;
        };
        SearchTree(Normalised(self->i_bbox), visit);
        return g_CollisionQuery.free;
    }
    SMovedTo moved(self, x, y);
    return !Scan(self, target, type, true, nullptr, [&](CInstance* c) { return c->CollideInstance(self, true); });
}

bool Command_PlaceFree(CInstance* self, float x, float y) {
    if (!Run_Room) return true;
    if (!Query_SelfInstance(self)) return true;
    SMovedTo moved(self, x, y);
    // Managed types stay out of the tree while rollback runs, so a tree search would miss their
    // solid instances. The active list is walked instead.
    if (g_RollbackGate.multiplayerActive) {
        for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) {
            if (i == self || !Query_IsCandidate(i) || !(i->m_Instflags & eInstanceFlag_Solid)) continue;
            if (i->CollideInstance(self, true)) return false;
        }
        return true;
    }
    // Every solid instance is in the tree, so no preparation is needed.
    Collision_FlushTreeUpdates();
    if (self->m_Instflags & eInstanceFlag_BBoxDirty) self->ComputeBoundingBox(true);
    // The target only fills the scope; the callback filters by the solid flag and never reads it.
    SQueryScope scope(-3, nullptr);
    auto visit = [&](CInstance* found) {
        if (found->i_id == self->i_id || !TreeCandidate(found) || !(found->m_Instflags & eInstanceFlag_Solid))
            return true;
        if (!found->CollideInstance(self, false)) return true;
        g_CollisionQuery.free = false;
        return false;
    };
    SearchTree(Normalised(self->i_bbox), visit);
    return g_CollisionQuery.free;
}

// Starts from the largest float so that real distances beat it. No self is left out, so an
// instance asking from its own position can be its own nearest.
CInstance* Command_InstanceNearest(float x, float y, std::int32_t target) {
    return Extreme(x, y, target, std::numeric_limits<float>::max(), [](float d, float best) { return d < best; });
}

// Starts below zero so that an instance exactly on the point, at distance 0, can still be chosen.
CInstance* Command_InstanceFurthest(float x, float y, std::int32_t target) {
    return Extreme(x, y, target, -1.0f, [](float d, float best) { return d > best; });
}

std::int32_t Command_InstanceNumber(std::int32_t target) {
    if (!Run_Room) return 0;
    std::int32_t count = 0;
    if (target == -3) {
        for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext) count += Query_IsCandidate(i);
        return count;
    }
    if (target >= 100000) {
        const CInstance* instance = Instance_FindByID(target);
        return instance && Query_IsCandidate(instance) ? 1 : 0;
    }
    CObject* type = target >= 0 ? Object_Find(target) : nullptr;
    if (!type) return 0;
    for (SInstanceListNode* n = type->m_allInstances.m_pFirst; n && n->m_pInstance; n = n->m_pNext) {
        const CInstance* i = n->m_pInstance;
        // Instances waiting to be relinked are left to the loop over Run_RelinkList, which checks
        // them against the target, so they are not counted in both places.
        if (Query_IsCandidate(i) && !(i->m_Instflags & eInstanceFlag_RelinkQueued)) ++count;
    }
    // Instances changed into the type, or reactivated, during this pass are not in its lists yet.
    for (std::int32_t k = 0; k < Run_RelinkList.m_count; ++k) {
        const CInstance* i = Run_RelinkList.m_items[k];
        if (Query_IsCandidate(i) && Instance_IsOfObject(i, target)) ++count;
    }
    for (std::int32_t k = 0; k < Run_ReactivationList.m_count; ++k) {
        const CInstance* i = Run_ReactivationList.m_items[k];
        if (Query_IsCandidate(i) && (i->m_Instflags & eInstanceFlag_InDeactivatedList) && Instance_IsOfObject(i, target))
            ++count;
    }
    return count;
}

void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all) {
    if (!Query_SelfInstance(self)) return;
    const float r = Radians(direction);
    // The y axis points down while angles turn counterclockwise, hence the minus sign: direction
    // 90 gives (0, -1), which is up.
    const float dx = std::cos(r), dy = -std::sin(r);
    const std::int32_t n = StepLimit(maxDistance);
    // A start that is already blocked means no move at all.
    if (!PlaceOk(self, self->i_x, self->i_y, all)) return;
    for (std::int32_t i = 1; i <= n; ++i) {
        const float x = self->i_x + dx, y = self->i_y + dy;
        // The next place is tested before self goes there, so self stops at the last free
        // position.
        if (!PlaceOk(self, x, y, all)) return;
        self->SetPosition(x, y);
    }
}

void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all) {
    if (!Query_SelfInstance(self)) return;
    const float r = Radians(direction);
    const float dx = std::cos(r), dy = -std::sin(r);
    const std::int32_t n = StepLimit(maxDistance);
    // The opposite of the contact move: it acts only when the start is blocked, and steps first
    // and tests afterwards. If no place is free within the limit, self stays at the last one.
    if (PlaceOk(self, self->i_x, self->i_y, all)) return;
    for (std::int32_t i = 1; i <= n; ++i) {
        self->SetPosition(self->i_x + dx, self->i_y + dy);
        if (PlaceOk(self, self->i_x, self->i_y, all)) return;
    }
}

void Command_MoveBounce(CInstance* self, bool advanced, bool all) {
    if (!Query_SelfInstance(self)) return;
    bool bounce = false;
    if (!PlaceOk(self, self->i_x, self->i_y, all)) {
        // Steps back out of the overlap first, so the tests below start from the previous
        // position.
        self->SetPosition(self->i_xprevious, self->i_yprevious);
        bounce = true;
    }
    if (!advanced) {
        const float hs = self->i_hspeed, vs = self->i_vspeed;
        // All three tests use the same speeds and run before either speed changes.
        const bool h = PlaceOk(self, self->i_x + hs, self->i_y, all);
        const bool v = PlaceOk(self, self->i_x, self->i_y + vs, all);
        const bool d = PlaceOk(self, self->i_x + hs, self->i_y + vs, all);
        if (!h) self->SetHSpeed(-hs);
        if (!v) self->SetVSpeed(-vs);
        // A corner hit: each axis alone is free but both together are not, so both speeds turn
        // round.
        if (h && v && !d) {
            self->SetHSpeed(-hs);
            self->SetVSpeed(-vs);
        }
        return;
    }
    // Rounds the heading to tens, so 47 becomes 50.
    const float r = std::nearbyint(self->i_direction / 10.0f) * 10.0f;
    const float speed = self->i_speed;
    auto passes = [&](float a) {
        const float rad = Radians(a);
        return PlaceOk(self, self->i_x + std::cos(rad) * speed, self->i_y - std::sin(rad) * speed, all);
    };
    float a1 = r, a2 = r;
    // Turns away from the rounded heading in steps of 10 degrees, up to 350, until a step at the
    // current speed is free. The loop below does the same the other way. A blocked heading on
    // either side counts as a bounce.
    for (int k = 1; k <= 35; ++k) {
        a1 = r - 10.0f * static_cast<float>(k);
        if (passes(a1)) break;
        bounce = true;
    }
    for (int k = 1; k <= 35; ++k) {
        a2 = r + 10.0f * static_cast<float>(k);
        if (passes(a2)) break;
        bounce = true;
    }
    // Mirrors the heading about the surface lying between the two free angles. For heading 30
    // against a wall on the right, with free angles -90 and 90, the result is -90 + 90 + 180 - 30
    // = 150. If neither side finds a free angle, the offsets of 350 cancel and the heading simply
    // reverses.
    if (bounce) self->SetDirection(a1 + a2 + 180.0f - r);
}

void Command_MoveSnap(CInstance* self, float hgrid, float vgrid) {
    if (!Query_SelfInstance(self)) return;
    float x = self->i_x, y = self->i_y;
    // A grid of zero or less leaves that axis alone, which also avoids dividing by zero. On a grid
    // of 16, x = 47 goes to 48.
    if (hgrid > 0) x = std::nearbyint(x / hgrid) * hgrid;
    if (vgrid > 0) y = std::nearbyint(y / vgrid) * vgrid;
    self->SetPosition(x, y);
}

void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed) {
    if (!Query_SelfInstance(self)) return;
    // The offset to the point serves as a speed to set the heading. SetSpeed has to come last,
    // because the two parts carry the distance rather than the wanted speed.
    self->SetHSpeed(x - self->i_x);
    self->SetVSpeed(y - self->i_y);
    self->SetSpeed(speed);
}
