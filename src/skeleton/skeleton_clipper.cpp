// Clipping of drawn triangles by a clipping polygon: ear cutting of the polygon, then each
// triangle clipped edge by edge against every ear.
#include <cstddef>

#include "zarnith/skeleton/skeleton.h"

namespace zskel {

namespace {

// Twice the signed area of a, b, c: positive when c lies left of the line from a to b with y up, 0
// when on it. For (0,0), (1,0), (0,1) it is 1.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// Cuts a simple polygon (x, y pairs, either winding) into counter-clockwise triangles.
void Triangulate(const std::vector<float>& polygon, std::vector<float>& out) {
    // Each triangle goes out as six floats, which is the stride Clip walks m_parts by.
    out.clear();
    const std::size_t n = polygon.size() / 2;
    if (n < 3) return;
    float area = 0;
    // The shoelace sum, twice the signed area; a negative one means clockwise points, which the
    // next loop takes in reverse so that the corner tests below hold for both windings.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        area += polygon[j * 2] * polygon[i * 2 + 1] - polygon[i * 2] * polygon[j * 2 + 1];
    std::vector<std::size_t> left;
    for (std::size_t i = 0; i < n; ++i) left.push_back(area >= 0 ? i : n - 1 - i);
    auto X = [&](std::size_t k) { return polygon[left[k] * 2]; };
    auto Y = [&](std::size_t k) { return polygon[left[k] * 2 + 1]; };
    // A pass of the loop cuts one corner or breaks, so n * n is a bound it does not reach.
    std::size_t guard = 0;
    while (left.size() > 3 && guard < n * n) {
        ++guard;
        bool cut = false;
        for (std::size_t k = 0; k < left.size() && !cut; ++k) {
            const std::size_t a = (k + left.size() - 1) % left.size(), c = (k + 1) % left.size();
            // Corners on a straight line give 0 and are passed over too.
            if (Cross(X(a), Y(a), X(k), Y(k), X(c), Y(c)) <= 0) continue;  // reflex corner
            bool inside = false;
            for (std::size_t m = 0; m < left.size() && !inside; ++m) {
                if (m == a || m == k || m == c) continue;
                // A point on the candidate's border counts as inside, so such an ear waits until
                // another cut frees it.
                inside = Cross(X(a), Y(a), X(k), Y(k), X(m), Y(m)) >= 0 &&
                         Cross(X(k), Y(k), X(c), Y(c), X(m), Y(m)) >= 0 &&
                         Cross(X(c), Y(c), X(a), Y(a), X(m), Y(m)) >= 0;
            }
            if (inside) continue;
            out.insert(out.end(), {X(a), Y(a), X(k), Y(k), X(c), Y(c)});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
            cut = true;
        }
        if (!cut) break;  // a self-crossing outline: what was cut so far is the clip
    }
    // A last triangle without area is dropped.
    if (left.size() == 3 && Cross(X(0), Y(0), X(1), Y(1), X(2), Y(2)) > 0)
        out.insert(out.end(), {X(0), Y(0), X(1), Y(1), X(2), Y(2)});
}

}  // namespace

// While one clip runs, further clipping attachments are ignored. An outline that yields no
// triangles still becomes active, and Clip then gives nothing out.
void CClipper::Start(const CSkeleton& skeleton, const SSlot& slot) {
    if (m_active || !slot.attachment || slot.attachment->type != eAttachmentType::Clipping) return;
    std::vector<float> polygon;
    skeleton.WorldVertices(slot, polygon);
    Triangulate(polygon, m_parts);
    m_endSlot = slot.attachment->endSlot;
    m_active = true;
}

// With an end slot of -1 no slot's index matches, and the clip lasts until End is called.
void CClipper::EndSlot(const SSlot& slot) {
    if (m_active && slot.data && slot.data->index == m_endSlot) End();
}

void CClipper::End() {
    m_active = false;
    m_endSlot = -1;
    m_parts.clear();
}

// Replaces positions, uvs and triangles on each call. A triangle is clipped against every ear
// separately, so one that spans two ears comes out as two pieces that share no points.
void CClipper::Clip(const float* pos, const float* uv, const std::uint16_t* indices, std::size_t indexCount) {
    positions.clear();
    uvs.clear();
    triangles.clear();
    for (std::size_t t = 0; t + 2 < indexCount; t += 3) {
        for (std::size_t p = 0; p + 5 < m_parts.size(); p += 6) {
            // Points are four floats: x, y, u, v. The two buffers swap roles after each edge, so
            // `in` holds the result when the loop ends.
            std::vector<float>* in = &m_scratch[0];
            std::vector<float>* out = &m_scratch[1];
            in->clear();
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t i = indices[t + k];
                in->insert(in->end(), {pos[i * 2], pos[i * 2 + 1], uv[i * 2], uv[i * 2 + 1]});
            }
            for (std::size_t e = 0; e < 3 && !in->empty(); ++e) {
                const float ax = m_parts[p + e * 2], ay = m_parts[p + e * 2 + 1];
                // The remainder is taken before the doubling, so edge 2 runs from corner 2 back to
                // corner 0.
                const float bx = m_parts[p + (e + 1) % 3 * 2], by = m_parts[p + (e + 1) % 3 * 2 + 1];
                out->clear();
                const std::size_t n = in->size() / 4;
                for (std::size_t i = 0; i < n; ++i) {
                    const float* c = &(*in)[i * 4];
                    const float* d = &(*in)[(i + 1) % n * 4];
                    const float sc = Cross(ax, ay, bx, by, c[0], c[1]), sd = Cross(ax, ay, bx, by, d[0], d[1]);
                    if (sc >= 0) out->insert(out->end(), c, c + 4);
                    if ((sc >= 0) != (sd >= 0)) {
                        // The ends lie on different sides, so the divisor is not 0. With sc = 3
                        // and sd = -1, f is 0.75 and the new point lies three quarters of the way
                        // from c to d, texture coordinates included.
                        const float f = sc / (sc - sd);
                        for (int k = 0; k < 4; ++k) out->push_back(c[k] + (d[k] - c[k]) * f);
                    }
                }
                std::swap(in, out);
            }
            const std::size_t n = in->size() / 4;
            if (n < 3) continue;
            const auto base = static_cast<std::uint16_t>(positions.size() / 2);
            for (std::size_t i = 0; i < n; ++i) {
                positions.insert(positions.end(), {(*in)[i * 4], (*in)[i * 4 + 1]});
                uvs.insert(uvs.end(), {(*in)[i * 4 + 2], (*in)[i * 4 + 3]});
            }
            // The piece is convex, so a fan from its first point covers it: four points give 0,1,2
            // and 0,2,3, each plus base.
            for (std::size_t i = 1; i + 1 < n; ++i)
                triangles.insert(triangles.end(), {base, static_cast<std::uint16_t>(base + i),
                                                   static_cast<std::uint16_t>(base + i + 1)});
        }
    }
}

}  // namespace zskel
