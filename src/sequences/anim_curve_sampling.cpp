// The sampled polyline of an animation curve channel and its evaluation. A channel is laid
// through its points once (linear, centripetal Catmull-Rom or cubic Bezier) into a list of
// samples in x order; evaluation is a binary search and a linear interpolation on that list.
// The list is rebuilt lazily when a point's change stamp moves past the channel's.
#include <algorithm>
#include <cmath>

#include "zarnith/foundation/console.h"
#include "zarnith/sequences/sequence_objects.h"

namespace {

struct SVec2 {
    float x;
    float v;
};

// The newest change stamp of a channel's points.
std::uint64_t NewestPointStamp(const std::vector<CCurvePoint*>& points) {
    std::uint64_t newest = 0;
    for (const CCurvePoint* point : points)
        if (point && point->m_stamp > newest) newest = point->m_stamp;
    return newest;
}

// Whether a smooth channel may build `count` samples; prints why not.
bool WithinSampleCap(std::int64_t count, const char* kind) {
    if (count <= kCurveMaxSamples) return true;
    MAIN_CONSOLE("Cannot evaluate %s animation curve, %lld samples are more than the %lld allowed\n", kind,
                 static_cast<long long>(count), static_cast<long long>(kCurveMaxSamples));
    return false;
}

// One level of the Barry-Goldman pyramid: the point at t between a (at ta) and b (at tb),
// weights in double, the point rounded to f32.
SVec2 Blend(const SVec2& a, const SVec2& b, double ta, double tb, double t) {
    const double span = tb - ta;
    const double wa = (tb - t) / span;
    const double wb = (t - ta) / span;
    return {static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.v + wb * b.v)};
}

// Centripetal knot spacing: the square root of the distance, with coincident points kept
// apart (a zero squared distance counts as 0.0001).
double KnotSpacing(const SVec2& a, const SVec2& b) {
    const double dx = static_cast<double>(b.x) - a.x;
    const double dv = static_cast<double>(b.v) - a.v;
    double squared = dx * dx + dv * dv;
    if (squared == 0) squared = 0.0001;
    return std::pow(std::sqrt(squared), 0.5);
}

}  // namespace

void CAnimCurveChannel::RefreshStamp() {
    const std::uint64_t since = m_stamp;
    for (CCurvePoint* point : m_points) {
        if (point && point->HasChangedSince(since)) {
            BuildSamples();
            return;
        }
    }
}

void CAnimCurveChannel::BuildSamples() {
    m_samples.clear();
    switch (m_curveType) {
        case eCurve_CatmullRom: BuildCatmullRomSamples(); break;
        case eCurve_Bezier: BuildBezierSamples(); break;
        default: BuildLinearSamples(); break;
    }
    m_stamp = std::max(m_stamp, NewestPointStamp(m_points));
}

void CAnimCurveChannel::BuildLinearSamples() {
    m_samples.reserve(m_points.size());
    for (const CCurvePoint* point : m_points) m_samples.push_back({point->m_posx, point->m_value});
}

void CAnimCurveChannel::BuildBezierSamples() {
    const std::size_t n = m_points.size();
    if (n < 2) {
        MAIN_CONSOLE("Cannot evaluate bezier animation curve, a minimum of 2 points is required");
        return;
    }
    // Counted in 64 bits: twice a large iteration count does not fit 32.
    const std::int64_t steps = m_iterations > 0 ? std::int64_t{2} * m_iterations : 0;
    if (!WithinSampleCap(static_cast<std::int64_t>(n - 1) * steps + 1, "bezier")) return;
    m_samples.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(n - 1) * steps + 1));
    const float stepSize = steps > 0 ? 1.0f / static_cast<float>(steps) : 0.0f;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const CCurvePoint& a = *m_points[i];
        const CCurvePoint& b = *m_points[i + 1];
        const float x0 = a.m_posx, y0 = a.m_value;
        const float x1 = a.m_posx + a.m_handles[2], y1 = a.m_value + a.m_handles[3];
        const float x2 = b.m_posx + b.m_handles[0], y2 = b.m_value + b.m_handles[1];
        const float x3 = b.m_posx, y3 = b.m_value;
        for (std::int64_t j = 0; j < steps; ++j) {
            const float t = static_cast<float>(j) * stepSize;
            const float u = 1.0f - t;
            const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
            m_samples.push_back({w0 * x0 + w1 * x1 + w2 * x2 + w3 * x3, w0 * y0 + w1 * y1 + w2 * y2 + w3 * y3});
        }
    }
    m_samples.push_back({m_points[n - 1]->m_posx, m_points[n - 1]->m_value});
}

void CAnimCurveChannel::BuildCatmullRomSamples() {
    const std::size_t n = m_points.size();
    if (n < 2) {
        MAIN_CONSOLE("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required");
        return;
    }
    const std::int64_t iterations = m_iterations > 0 ? m_iterations : 0;
    if (!WithinSampleCap(static_cast<std::int64_t>(n - 1) * iterations + 1, "catmull-rom")) return;

    // Values are laid out normalised (so distances in x and value weigh alike) and restored.
    float lowest = m_points[0]->m_value, highest = m_points[0]->m_value;
    for (const CCurvePoint* point : m_points) {
        lowest = std::min(lowest, point->m_value);
        highest = std::max(highest, point->m_value);
    }
    const float range = highest - lowest;
    const float scale = range > 1.0f ? range : 1.0f;
    const float offset = lowest;

    // The points with the end ones doubled, so every segment has a neighbour on each side.
    std::vector<SVec2> pairs(n + 2);
    for (std::size_t k = 0; k < n; ++k) pairs[k + 1] = {m_points[k]->m_posx, (m_points[k]->m_value - offset) / scale};
    pairs[0] = pairs[1];
    pairs[n + 1] = pairs[n];

    m_samples.reserve(static_cast<std::size_t>(static_cast<std::int64_t>(n - 1) * iterations + 1));
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const SVec2 &p0 = pairs[k], &p1 = pairs[k + 1], &p2 = pairs[k + 2], &p3 = pairs[k + 3];
        const double t0 = 0;
        const double t1 = KnotSpacing(p0, p1);
        const double t2 = t1 + KnotSpacing(p1, p2);
        const double t3 = t2 + KnotSpacing(p2, p3);
        float previousX = p1.x;
        for (std::int64_t j = 0; j < iterations; ++j) {
            const double t = t1 + static_cast<double>(j) * (t2 - t1) / static_cast<double>(iterations);
            const SVec2 a1 = Blend(p0, p1, t0, t1, t);
            const SVec2 a2 = Blend(p1, p2, t1, t2, t);
            const SVec2 a3 = Blend(p2, p3, t2, t3, t);
            const SVec2 b1 = Blend(a1, a2, t0, t2, t);
            const SVec2 b2 = Blend(a2, a3, t1, t3, t);
            const SVec2 c = Blend(b1, b2, t1, t2, t);
            // x never runs back within a segment, nor past its end point.
            float x = std::max(c.x, previousX);
            if (x >= p2.x) x = p2.x;
            previousX = x;
            m_samples.push_back({x, c.v * scale + offset});
        }
    }
    m_samples.push_back({m_points[n - 1]->m_posx, m_points[n - 1]->m_value});
}

bool CAnimCurveChannel::NeedsRebuild() {
    if (m_samples.empty()) return true;
    const std::uint64_t counter = g_SequenceModel.changeCounter;
    if (m_pointsCheckedAt == counter) return false;
    m_pointsCheckedAt = counter;
    for (CCurvePoint* point : m_points)
        if (point && point->HasChangedSince(m_stamp)) return true;
    return false;
}

const std::vector<CurveSample>& CAnimCurveChannel::RefreshedSamples() {
    if (NeedsRebuild()) {
        BuildSamples();
        // The newest stamp handed out so far: a point changed from now on stamps above it.
        m_stamp = std::max(m_stamp, g_SequenceModel.changeCounter - 1);
    }
    return m_samples;
}

float CAnimCurveChannel::Evaluate(float position) {
    const std::vector<CurveSample>& samples = RefreshedSamples();
    const std::int32_t count = static_cast<std::int32_t>(samples.size());
    // Too few samples for a pair: nothing is 0, a single sample is its own value everywhere.
    if (count == 0) return 0;
    if (count == 1) return samples[0].value;
    position = std::clamp(position, 0.0f, 1.0f);
    // Bisection down to one pair (the same halving on any list, sorted or not); written without
    // branches, as scattered positions make the comparison unpredictable.
    const CurveSample* data = samples.data();
    std::int32_t lo = 0, hi = count - 1;
    while (hi - lo > 1) {
        const std::int32_t mid = (lo + hi) >> 1;
        const bool below = data[mid].x <= position;
        lo = below ? mid : lo;
        hi = below ? hi : mid;
    }
    const CurveSample& a = data[lo];
    const CurveSample& b = data[lo + 1];
    if (a.x == b.x) return a.value;
    return a.value + (position - a.x) / (b.x - a.x) * (b.value - a.value);
}
