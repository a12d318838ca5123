// Paths: control points (position and speed factor), straight or smooth, open or closed, and
// the polyline computed from them with cumulative lengths, so that a place anywhere along the
// path comes from a fraction of its length. The table holds every path by index; slots are
// never reused. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zarnith/foundation/wad_reader.h"

struct SPathPoint {
    float x = 0;
    float y = 0;
    float speed = 100;  // percent of the follower's own path speed
};

struct SPathComputedPoint {
    float x = 0;
    float y = 0;
    float speed = 0;
    float length = 0;  // distance along the polyline from the first computed point
};

class CPath {
public:
    static constexpr std::int32_t kKindStraight = 0;
    static constexpr std::int32_t kKindSmooth = 1;

    std::int32_t AddPoint(float x, float y, float speed);
    void InsertPoint(std::int32_t index, float x, float y, float speed);
    void ChangePoint(std::int32_t index, float x, float y, float speed);
    void DeletePoint(std::int32_t index);
    // Empties both lists without recomputing; kind, closed flag and precision stay.
    void Clear();
    void Append(const CPath* other);
    void CopyFrom(const CPath* other);
    void Shift(float dx, float dy);
    void GetCentre(float* x, float* y) const;
    void Scale(float sx, float sy);
    void Rotate(float angle);  // degrees, anticlockwise on screen
    void Mirror();
    void Flip();
    void Reverse();
    void SetKind(std::int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(std::int32_t precision);  // clamped to 0..8

    std::int32_t GetKind() const { return m_kind; }
    bool IsClosed() const { return m_closed; }
    std::int32_t GetPrecision() const { return m_precision; }
    std::int32_t GetPointCount() const { return static_cast<std::int32_t>(m_points.size()); }
    float GetLength() const { return m_length; }
    // (0, 0, 1) outside the points.
    SPathPoint GetPoint(std::int32_t index) const;
    const std::vector<SPathComputedPoint>& Computed() const { return m_computed; }

    // Place and speed factor at fraction t of the length (t clamped to 0..1).
    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetX(float t) const;
    float GetY(float t) const;
    float GetSpeed(float t) const;

    // Rebuilds the computed points and lengths; every change above ends with it.
    void Compute();
    // A line strip through the graphics core's path drawing; nothing without one.
    void Draw(float x, float y, bool absolute) const;
    // Kind, closed, precision and control points of a PATH entry (already checked).
    void LoadFromChunk(std::int32_t kind, bool closed, std::int32_t precision, std::vector<SPathPoint> points);

private:
    void SubdivideCurve(const SPathPoint& s, const SPathPoint& c, const SPathPoint& e, std::int32_t depth);
    void AddComputed(float x, float y, float speed);
    void Transform(float a, float b, float c, float d);  // (x, y) -> (a x + b y, c x + d y) about the centre

    std::vector<SPathPoint> m_points;              // control points
    std::vector<SPathComputedPoint> m_computed;    // the polyline, rebuilt by Compute
    std::int32_t m_kind = kKindStraight;           // 1 smooth, anything else straight
    bool m_closed = true;
    std::int32_t m_precision = 4;                  // smoothing subdivision depth
    float m_length = 0;                            // length of the last computed point
};

// What path drawing needs of the graphics core: the current colour and depth, and room for
// the vertices of one line strip with the white texture. Null members draw nothing.
struct SPathDrawServices {
    std::uint32_t (*drawColour)() = nullptr;
    float (*drawDepth)() = nullptr;
    // 16 bytes a vertex: x, y, z (floats), colour (uint32). Null when no room.
    void* (*allocLineStrip)(std::int32_t vertexCount) = nullptr;
    // A filled rectangle in one colour (0xBBGGRR) at the current draw alpha (the grid display).
    void (*fillRectangle)(float x1, float y1, float x2, float y2, std::uint32_t colour) = nullptr;
};
extern SPathDrawServices g_PathDrawServices;

// The path table: pointers and names by index (null for an empty slot).
struct SPathTable {
    std::int32_t count = 0;        // slots, empty ones included
    std::int32_t capacity = 0;     // slots both arrays hold
    CPath** paths = nullptr;       // owned
    char** names = nullptr;        // owned copies
};
extern SPathTable g_PathTable;

void Path_InitModule();
std::int32_t Path_Add();
std::int32_t Path_Duplicate(std::int32_t index);
bool Path_Assign(std::int32_t target, std::int32_t source);
bool Path_Delete(std::int32_t index);
CPath* Path_Find(std::int32_t index);
bool Path_Exists(std::int32_t index);
std::int32_t Path_FindByName(const char* name);
const char* Path_GetName(std::int32_t index);
std::int32_t Path_Count();
std::int32_t Path_SlotCount();
void Path_ClearAll();
void Path_FreeAll();

// The PATH chunk. Every offset and count is checked; a bad entry refuses the chunk with a
// message and leaves the table empty.
bool PATH_Load(const SWadView& file, std::uint32_t body, std::uint32_t size, std::string& error);
