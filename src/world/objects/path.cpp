/*
 * Turns a path's control points into a polyline with running lengths, and finds the position and
 * speed at a fraction of its length. Edits change the control points or settings and then call
 * Compute, which rebuilds the polyline that GetPosition, and through it Draw, reads. The Path_
 * functions manage a global table of two parallel arrays, paths and names, where a path's index is
 * its handle and a deleted path leaves an empty slot. PATH_Load replaces the table's contents from
 * a chunk, and a bad entry leaves the table empty.
 */
#include "zarnith/objects/path.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zarnith/foundation/error_raise.h"
#include "zarnith/foundation/text_copy.h"

SPathDrawServices g_PathDrawServices;
SPathTable g_PathTable;

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kLongLegSquared = 16.0f;  // legs of 4 units or less get no further subdivision

SPathPoint Mid(const SPathPoint& p, const SPathPoint& q) {
    return {(p.x + q.x) * 0.5f, (p.y + q.y) * 0.5f, (p.speed + q.speed) * 0.5f};
}

float SquaredDistance(const SPathPoint& p, const SPathPoint& q) {
    const float dx = p.x - q.x;
    const float dy = p.y - q.y;
    return dy * dy + dx * dx;
}

// Control storage keeps 5 spare entries and computed storage 10 past what a change needs.
template <typename T>
void Reserve(std::vector<T>& v, std::size_t needed, std::size_t spare) {
    // Growth is by a fixed spare: adding a sixth control point at capacity 5 asks for 6 + 5 = 11.
    if (v.capacity() < needed) v.reserve(needed + spare);
}

// The buffer is large enough for any index: 9 letters, at most 11 characters of number and the
// terminator make 21. The table takes the heap copy and frees it with delete[].
char* NewPathName(std::int32_t index) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "__newpath%d", index);
    return Text_NewCopy(buffer);
}

// Copies the first count slots, so capacity must not be below count. The trailing () zeroes the
// new arrays; unfilled slots must be null because lookups and Path_ClearAll read them. Path
// objects themselves do not move, so CPath pointers stay valid.
void Table_Grow(std::int32_t capacity) {
    auto** paths = new CPath*[static_cast<std::size_t>(capacity)]();
    auto** names = new char*[static_cast<std::size_t>(capacity)]();
    for (std::int32_t i = 0; i < g_PathTable.count; ++i) {
        paths[i] = g_PathTable.paths[i];
        names[i] = g_PathTable.names[i];
    }
    delete[] g_PathTable.paths;
    delete[] g_PathTable.names;
    g_PathTable.paths = paths;
    g_PathTable.names = names;
    g_PathTable.capacity = capacity;
}

bool InTable(std::int32_t index) { return index >= 0 && index < g_PathTable.count; }

}  // namespace

std::int32_t CPath::AddPoint(float x, float y, float speed) {
    InsertPoint(GetPointCount(), x, y, speed);
    return GetPointCount() - 1;
}

// An index equal to the point count appends; one outside 0 to count is ignored. Each call
// recomputes the whole path, so building a long path point by point costs more with each point.
void CPath::InsertPoint(std::int32_t index, float x, float y, float speed) {
    if (index < 0 || index > GetPointCount()) return;
    Reserve(m_points, m_points.size() + 1, 5);
    m_points.insert(m_points.begin() + index, SPathPoint{x, y, speed});
    Compute();
}

void CPath::ChangePoint(std::int32_t index, float x, float y, float speed) {
    if (index < 0 || index >= GetPointCount()) return;
    m_points[static_cast<std::size_t>(index)] = {x, y, speed};
    Compute();
}

void CPath::DeletePoint(std::int32_t index) {
    if (index < 0 || index >= GetPointCount()) return;
    m_points.erase(m_points.begin() + index);
    Compute();
}

void CPath::Clear() {
    // Swapping with an empty vector gives the memory back, which clear() would not. Kind, closed
    // flag and precision are kept.
    std::vector<SPathPoint>().swap(m_points);
    std::vector<SPathComputedPoint>().swap(m_computed);
    m_length = 0;
}

void CPath::Append(const CPath* other) {
    if (!other || other->m_points.empty()) return;
    // Copied first: a path may be appended to itself.
    const std::vector<SPathPoint> extra = other->m_points;
    Reserve(m_points, m_points.size() + extra.size(), 5);
    m_points.insert(m_points.end(), extra.begin(), extra.end());
    Compute();
}

// Copies only the inputs, without spare capacity, and lets Compute rebuild the polyline from them.
void CPath::CopyFrom(const CPath* other) {
    if (!other || other == this) return;
    m_kind = other->m_kind;
    m_closed = other->m_closed;
    m_precision = other->m_precision;
    std::vector<SPathPoint> exact(other->m_points.begin(), other->m_points.end());
    m_points.swap(exact);
    Compute();
}

void CPath::Shift(float dx, float dy) {
    for (SPathPoint& p : m_points) {
        p.x += dx;
        p.y += dy;
    }
    Compute();
}

// This is the middle of the bounding box, not the mean of the points: x values 0, 0 and 10 give 5.
void CPath::GetCentre(float* x, float* y) const {
    if (m_points.empty()) {
        *x = *y = 0;
        return;
    }
    float minX = 1e8f, minY = 1e8f, maxX = -1e8f, maxY = -1e8f;
    for (const SPathPoint& p : m_points) {
        minX = std::fmin(minX, p.x);
        maxX = std::fmax(maxX, p.x);
        minY = std::fmin(minY, p.y);
        maxY = std::fmax(maxY, p.y);
    }
    *x = (minX + maxX) * 0.5f;
    *y = (minY + maxY) * 0.5f;
}

void CPath::Transform(float a, float b, float c, float d) {
    float cx, cy;
    GetCentre(&cx, &cy);
    for (SPathPoint& p : m_points) {
        // Both offsets are taken before p.x is overwritten, since the new y also depends on the
        // old x. Speeds are left alone.
        const float x = p.x - cx;
        const float y = p.y - cy;
        p.x = a * x + b * y + cx;
        p.y = c * x + d * y + cy;
    }
    Compute();
}

void CPath::Scale(float sx, float sy) { Transform(sx, 0, 0, sy); }
void CPath::Mirror() { Transform(-1, 0, 0, 1); }
void CPath::Flip() { Transform(1, 0, 0, -1); }

// The angle is in degrees. At 90 an offset of (1, 0) from the centre becomes (0, -1), which is
// counterclockwise where y grows downward.
void CPath::Rotate(float angle) {
    const float r = angle * kPi / 180.0f;
    const float c = std::cos(r);
    const float s = std::sin(r);
    Transform(c, s, -s, c);
}

void CPath::Reverse() {
    if (m_points.size() <= 1) return;
    std::reverse(m_points.begin(), m_points.end());
    Compute();
}

void CPath::SetKind(std::int32_t kind) {
    // The unsigned cast turns negative kinds into large numbers, so one comparison lets through
    // just 0 and 1; other values become straight.
    m_kind = static_cast<std::uint32_t>(kind) <= 1 ? kind : kKindStraight;
    Compute();
}

void CPath::SetClosed(bool closed) {
    m_closed = closed;
    Compute();
}

// At the cap of 8 a curve piece makes at most 255 points. LoadFromChunk does not apply this cap.
void CPath::SetPrecision(std::int32_t precision) {
    m_precision = precision < 0 ? 0 : precision > 8 ? 8 : precision;
    Compute();
}

SPathPoint CPath::GetPoint(std::int32_t index) const {
    if (index < 0 || index >= GetPointCount()) return {0, 0, 1};
    return m_points[static_cast<std::size_t>(index)];
}

void CPath::AddComputed(float x, float y, float speed) {
    Reserve(m_computed, m_computed.size() + 1, 10);
    m_computed.push_back({x, y, speed, 0});
}

// Splits a quadratic Bezier curve, with control point c, at its middle, which is (s + 2c + e) / 4.
// For s (0, 0), c (10, 0) and e (10, 10) that is (7.5, 2.5). Only points between the ends are
// added, at most 2^depth - 1 of them, so depth 3 gives up to 7.
void CPath::SubdivideCurve(const SPathPoint& s, const SPathPoint& c, const SPathPoint& e, std::int32_t depth) {
    if (depth <= 0) return;
    const SPathPoint m{((s.x + c.x) + c.x + e.x) * 0.25f, ((s.y + c.y) + c.y + e.y) * 0.25f,
                       ((s.speed + c.speed) + c.speed + e.speed) * 0.25f};
    // The first half goes before m and the second after it, which keeps the points in travel
    // order. Each half takes the middle of its leg as its new control point.
    if (SquaredDistance(c, s) > kLongLegSquared) SubdivideCurve(s, Mid(s, c), m, depth - 1);
    AddComputed(m.x, m.y, m.speed);
    if (SquaredDistance(c, e) > kLongLegSquared) SubdivideCurve(m, Mid(c, e), e, depth - 1);
}

void CPath::Compute() {
    m_computed.clear();
    const auto n = static_cast<std::int32_t>(m_points.size());
    if (m_kind != kKindSmooth) {
        for (const SPathPoint& p : m_points) AddComputed(p.x, p.y, p.speed);
        if (m_closed && n > 0) AddComputed(m_points[0].x, m_points[0].y, m_points[0].speed);
    } else if (n > 0) {
        if (!m_closed) AddComputed(m_points[0].x, m_points[0].y, m_points[0].speed);
        // Each piece runs between the middles of two neighbouring legs, with their shared point as
        // control. Four points give four pieces when closed, the last from points 3, 0 and 1, and
        // two when open. An open path of one or two points has no piece and keeps just its end
        // points.
        const std::int32_t last = m_closed ? n - 1 : n - 3;
        for (std::int32_t i = 0; i <= last; ++i) {
            const SPathPoint& a = m_points[static_cast<std::size_t>(i % n)];
            const SPathPoint& b = m_points[static_cast<std::size_t>((i + 1) % n)];
            const SPathPoint& c = m_points[static_cast<std::size_t>((i + 2) % n)];
            SubdivideCurve(Mid(a, b), b, Mid(b, c), m_precision);
        }
        if (m_closed) {
            // A closed curve of depth 0 has no point to repeat and stays empty.
            if (!m_computed.empty()) {
                // Repeating the first computed point closes the loop, so a fraction of 1 lands
                // where 0 does.
                const SPathComputedPoint first = m_computed[0];
                AddComputed(first.x, first.y, first.speed);
            }
        } else {
            const SPathPoint& p = m_points[static_cast<std::size_t>(n - 1)];
            AddComputed(p.x, p.y, p.speed);
        }
    }
    // Each computed point stores the distance from the start: (0, 0), (3, 4), (3, 10) get 0, 5 and
    // 11. The values never fall along the path, and GetPosition searches on that.
    float length = 0;
    for (std::size_t k = 0; k < m_computed.size(); ++k) {
        if (k > 0) {
            const float dx = m_computed[k].x - m_computed[k - 1].x;
            const float dy = m_computed[k].y - m_computed[k - 1].y;
            length += std::sqrt(dx * dx + dy * dy);
        }
        m_computed[k].length = length;
    }
    m_length = length;
}

// Fractions at or below 0 give the first computed point and those at or above 1 the last. A path
// with no computed points reports the origin with speed 100.
void CPath::GetPosition(float t, float* x, float* y, float* speed) const {
    const auto n = static_cast<std::int32_t>(m_computed.size());
    if (n == 0) {
        *x = *y = 0;
        *speed = 100;
        return;
    }
    const SPathComputedPoint* at = &m_computed[0];
    if (n > 1 && m_length != 0 && t > 0) {
        if (t >= 1) {
            at = &m_computed[static_cast<std::size_t>(n - 1)];
        } else {
            const float l = m_length * t;
            // Takes the first segment whose end lies beyond l, or the last segment if no earlier
            // one does. With lengths 0, 5 and 11, t = 0.5 gives l = 5.5, which is past 5, so k is
            // 1 and f is 0.5 / 6.
            std::int32_t k = n - 2;
            for (std::int32_t i = 0; i <= n - 3; ++i) {
                if (l < m_computed[static_cast<std::size_t>(i + 1)].length) {
                    k = i;
                    break;
                }
            }
            const SPathComputedPoint& p = m_computed[static_cast<std::size_t>(k)];
            const SPathComputedPoint& q = m_computed[static_cast<std::size_t>(k + 1)];
            const float d = q.length - p.length;
            // A segment of zero length would divide by zero, so its start is returned instead.
            if (d != 0) {
                const float f = (l - p.length) / d;
                *x = p.x + (q.x - p.x) * f;
                *y = p.y + (q.y - p.y) * f;
                *speed = p.speed + (q.speed - p.speed) * f;
                return;
            }
            at = &p;
        }
    }
    *x = at->x;
    *y = at->y;
    *speed = at->speed;
}

float CPath::GetX(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::GetY(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::GetSpeed(float t) const {
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

void CPath::Draw(float x, float y, bool absolute) const {
    const SPathDrawServices& g = g_PathDrawServices;
    if (!g.allocLineStrip || !g.drawColour || !g.drawDepth) return;
    float x0, y0, unused;
    GetPosition(0, &x0, &y0, &unused);
    // When absolute, x and y are a plain offset; otherwise the path is moved so that its start
    // falls on (x, y).
    const float ox = absolute ? x : x - x0;
    const float oy = absolute ? y : y - y0;
    // Halves round to even: a path of length 2 draws nothing.
    const auto steps = static_cast<std::int32_t>(std::nearbyint(m_length * 0.25f));
    if (steps <= 0) return;
    const std::int32_t count = m_closed ? steps + 1 : steps;
    auto* out = static_cast<std::uint8_t*>(g.allocLineStrip(count));
    if (!out) return;
    const float z = g.drawDepth();
    const std::uint32_t colour = g.drawColour();
    // Samples start at 0 and stop one step before 1: ten vertices lie at 0, 0.1 and so on to 0.9.
    // Each takes 16 bytes, three floats and then the colour.
    const float step = 1.0f / static_cast<float>(count);
    float f = 0;
    for (std::int32_t k = 0; k < count; ++k, f += step) {
        float px, py, speed;
        GetPosition(f, &px, &py, &speed);
        const float v[3] = {px + ox, py + oy, z};
        std::memcpy(out, v, sizeof v);
        std::memcpy(out + 12, &colour, 4);
        out += 16;
    }
}

// Kind and precision are stored unchecked, so the caller must bound the cost of Compute first, as
// LoadPathEntry does with CurveFits.
void CPath::LoadFromChunk(std::int32_t kind, bool closed, std::int32_t precision, std::vector<SPathPoint> points) {
    m_kind = kind;
    m_closed = closed;
    m_precision = precision;
    m_points = std::move(points);
    Compute();
}

// The table.

void Path_InitModule() { Path_FreeAll(); }

std::int32_t Path_Add() {
    const std::int32_t index = g_PathTable.count;
    // Capacity grows by half, with at least 10 spare slots when that is too little: 0 becomes 11,
    // and 11 becomes 16. A new path goes at the end; emptied slots are not reused.
    if (index + 1 > g_PathTable.capacity) {
        std::int32_t grown = g_PathTable.capacity + g_PathTable.capacity / 2;
        if (grown < index + 1) grown = index + 1 + 10;
        Table_Grow(grown);
    }
    g_PathTable.count = index + 1;
    g_PathTable.paths[index] = new CPath();
    g_PathTable.names[index] = NewPathName(index);
    return index;
}

std::int32_t Path_Duplicate(std::int32_t index) {
    CPath* source = Path_Find(index);
    if (!source) return -1;
    const std::int32_t added = g_PathTable.count;
    // Sets the capacity to exactly one more than the count, even if it was larger. The copy gets a
    // fresh default name, not the source's.
    Table_Grow(added + 1);
    g_PathTable.count = added + 1;
    auto* path = new CPath();
    path->CopyFrom(g_PathTable.paths[index]);
    g_PathTable.paths[added] = path;
    g_PathTable.names[added] = NewPathName(added);
    return added;
}

// The target may be an emptied slot, which then gets a new path but still no name, so Path_GetName
// answers "<undefined>" for it. A missing source returns false before the self-assignment error is
// considered.
bool Path_Assign(std::int32_t target, std::int32_t source) {
    CPath* from = Path_Find(source);
    if (!from || !InTable(target)) return false;
    if (target == source) {
        Error_Raise("ERROR: Can not assign a path to itself!");
        return false;
    }
    if (!g_PathTable.paths[target]) g_PathTable.paths[target] = new CPath();
    g_PathTable.paths[target]->CopyFrom(from);
    return true;
}

// The count stays as it is, so other indexes remain valid. The pointers must be nulled because
// Path_ClearAll deletes what each slot holds.
bool Path_Delete(std::int32_t index) {
    if (!Path_Exists(index)) return false;
    delete g_PathTable.paths[index];
    delete[] g_PathTable.names[index];
    g_PathTable.paths[index] = nullptr;
    g_PathTable.names[index] = nullptr;
    return true;
}

CPath* Path_Find(std::int32_t index) { return InTable(index) ? g_PathTable.paths[index] : nullptr; }

bool Path_Exists(std::int32_t index) { return Path_Find(index) != nullptr; }

std::int32_t Path_FindByName(const char* name) {
    if (!name) return -1;
    for (std::int32_t i = 0; i < g_PathTable.count; ++i)
        if (g_PathTable.paths[i] && g_PathTable.names[i] && std::strcmp(g_PathTable.names[i], name) == 0) return i;
    return -1;
}

const char* Path_GetName(std::int32_t index) {
    if (!Path_Exists(index) || !g_PathTable.names[index]) return "<undefined>";
    return g_PathTable.names[index];
}

// Counts live paths, while Path_SlotCount includes emptied slots: three added and one deleted give
// 2 and 3.
std::int32_t Path_Count() {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < g_PathTable.count; ++i) n += g_PathTable.paths[i] != nullptr;
    return n;
}

std::int32_t Path_SlotCount() { return g_PathTable.count; }

void Path_ClearAll() {
    for (std::int32_t i = 0; i < g_PathTable.count; ++i) {
        delete g_PathTable.paths[i];
        delete[] g_PathTable.names[i];
    }
    delete[] g_PathTable.paths;
    delete[] g_PathTable.names;
    g_PathTable = SPathTable{};
}

void Path_FreeAll() { Path_ClearAll(); }

namespace {

constexpr std::uint32_t kEntryFixedBytes = 20;
// A smooth path's pieces each make up to 2^precision - 1 points; the file's precision is taken as
// it is, so the whole path's worst case is bounded instead (64 MiB of computed points).
constexpr std::uint64_t kMaxCurvePoints = std::uint64_t(1) << 22;

bool CurveFits(std::int32_t kind, bool closed, std::int32_t precision, std::int32_t count) {
    if (kind != CPath::kKindSmooth || precision <= 0) return true;
    // The same number of pieces that Compute will make. With precision 8 a closed path of 16448
    // points needs 16448 * 255 = 4194240 and fits; one more point does not.
    const std::int64_t pieces = closed ? count : count - 2;
    if (pieces <= 0) return true;
    // Refused before the shift, which keeps the shift defined and the product below within 64
    // bits.
    if (precision >= 31) return false;
    return std::uint64_t(pieces) * ((std::uint64_t(1) << precision) - 1) <= kMaxCurvePoints;
}

bool LoadPathEntry(CWadReader& chunk, std::uint32_t entryAt, CPath** out, const char** name, std::string& why) {
    CWadReader at = chunk.From(entryAt);
    *name = at.Text();
    const std::int32_t kind = at.I32();
    const bool closed = at.U32() != 0;
    const std::int32_t precision = at.I32();
    const std::int32_t count = at.I32();
    if (!at.Ok()) {
        why = at.Error();
        return false;
    }
    // Checked before the vector is sized, so a damaged count cannot ask for a huge allocation. A
    // point is three 4-byte floats.
    if (count < 0 || std::uint64_t(count) * 12 > at.Left()) {
        why = "its point count " + std::to_string(count) + " does not fit the chunk";
        return false;
    }
    if (!CurveFits(kind, closed, precision, count)) {
        why = "its precision " + std::to_string(precision) + " asks for more than " + std::to_string(kMaxCurvePoints) +
              " curve points";
        return false;
    }
    std::vector<SPathPoint> points(static_cast<std::size_t>(count));
    for (SPathPoint& p : points) {
        p.x = at.F32();
        p.y = at.F32();
        p.speed = at.F32();
    }
    auto* path = new CPath();
    path->LoadFromChunk(kind, closed, precision, std::move(points));
    *out = path;
    return true;
}

}  // namespace

// The old paths are dropped before anything is read, so they are gone even when loading fails.
bool PATH_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error) {
    Path_ClearAll();
    CWadReader chunk(file, SWadRange{body, size});
    std::vector<std::uint32_t> entries;
    if (!chunk.EntryList(entries, kEntryFixedBytes, error)) return false;
    const auto n = static_cast<std::int32_t>(entries.size());
    if (n > 0) Table_Grow(n);
    // Set before the entries load, because Path_ClearAll walks count slots: after a failure
    // halfway it frees the paths made so far and meets null in the rest.
    g_PathTable.count = n;
    const bool loaded = chunk.EachEntry(entries, "path", error, [&](std::uint32_t i, std::uint32_t at, std::string& why) {
        const char* name = nullptr;
        CPath* path = nullptr;
        if (!LoadPathEntry(chunk, at, &path, &name, why)) return false;
        g_PathTable.paths[i] = path;
        g_PathTable.names[i] = Text_NewCopy(name);
        return true;
    });
    if (!loaded) Path_ClearAll();
    return loaded;
}
