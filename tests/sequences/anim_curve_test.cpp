// Animation curve channels laid into samples (linear, Catmull-Rom, Bezier) and evaluated, with
// the rebuild that follows a changed point.
#include <cmath>
#include <limits>

#include "../gc/gc_test_support.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_objects.h"
#include "zarnith/value/variable_names.h"

namespace {

struct AnimCurve : CollectorTest {
    bool WithThread() const override { return false; }
    void SetUp() override {
        CollectorTest::SetUp();
        Error_SetRaiseHandler(nullptr);
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
    }
    void TearDown() override {
        Curves_FreeAll();
        CollectorTest::TearDown();
    }

    struct P {
        float x, v;
        float handles[4] = {};
    };
    // A channel of that type through the points, held by a rooted curve.
    static CAnimCurveChannel* Channel(std::int32_t type, std::int32_t iterations, std::initializer_list<P> points) {
        CAnimCurve* curve = CreateCurve();
        auto* channel = new CAnimCurveChannel();
        channel->m_curveType = type;
        channel->m_iterations = iterations;
        for (const P& p : points) {
            auto* point = new CCurvePoint();
            point->m_posx = p.x;
            point->m_value = p.v;
            std::copy(std::begin(p.handles), std::end(p.handles), point->m_handles);
            point->MarkChanged();
            channel->m_points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
        channel->MarkChanged();
        curve->m_channels.push_back(channel);
        GC_WriteBarrier(curve, channel);
        return channel;
    }
};

TEST_F(AnimCurve, SampleCountsOfTheSmoothKinds) {
    ::testing::internal::CaptureStdout();
    struct Case {
        std::int32_t type, iterations;
        std::size_t points, samples;
    } cases[] = {
        {eCurve_Bezier, 16, 2, 33},  {eCurve_Bezier, 0, 2, 1},     {eCurve_Bezier, -5, 3, 1},
        {eCurve_Bezier, 4, 3, 17},   {eCurve_CatmullRom, 4, 3, 9}, {eCurve_CatmullRom, 0, 3, 1},
        {eCurve_Linear, 16, 3, 3},   {7, 16, 3, 3},                {eCurve_Bezier, 16, 1, 0},
        {eCurve_CatmullRom, 16, 1, 0},
        // Twice the iterations overflows 32 bits; the channel gets no samples rather than a
        // negative or huge count.
        {eCurve_Bezier, 0x40000000, 2, 0},           {eCurve_Bezier, 0x7fffffff, 2, 0},
        {eCurve_CatmullRom, 0x7fffffff, 2, 0},       {eCurve_Bezier, 1 << 19, 2, 0},
        {eCurve_Bezier, (1 << 19) - 1, 2, (1u << 20) - 1},
    };
    for (const Case& c : cases) {
        CAnimCurveChannel* channel = Channel(c.type, c.iterations, {});
        for (std::size_t i = 0; i < c.points; ++i) {
            auto* point = new CCurvePoint();
            point->m_posx = static_cast<float>(i) / 2;
            point->m_value = static_cast<float>(i);
            channel->m_points.push_back(point);
            GC_WriteBarrier(channel, point);
        }
        channel->BuildSamples();
        EXPECT_EQ(channel->Samples().size(), c.samples) << "type " << c.type << " iterations " << c.iterations;
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // The two lines carry no line end of their own, so the second follows the first directly.
    EXPECT_NE(printed.find("Cannot evaluate bezier animation curve, a minimum of 2 points is required"
                           "Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Cannot evaluate bezier animation curve, 2147483649 samples"), std::string::npos)
        << printed;
}

TEST_F(AnimCurve, CatmullRomStartsAndEndsOnItsPointsAndNeverRunsBack) {
    // The middle point lies far up and close to the last one in x, so the raw spline swings
    // back in x near it.
    CAnimCurveChannel* channel = Channel(eCurve_CatmullRom, 4, {{0, 0}, {0.9f, 100}, {1, -20}});
    channel->BuildSamples();
    const auto& s = channel->Samples();
    ASSERT_EQ(s.size(), 9u);
    EXPECT_NEAR(s.front().x, 0, 1e-5);
    EXPECT_NEAR(s.front().value, 0, 1e-4);
    EXPECT_EQ(s.back().x, 1);
    EXPECT_EQ(s.back().value, -20);
    EXPECT_NEAR(s[4].x, 0.9f, 1e-5) << "the second segment starts on the middle point";
    EXPECT_NEAR(s[4].value, 100, 1e-3);
    const float ends[] = {0.9f, 1.0f};
    for (std::size_t segment = 0; segment < 2; ++segment) {
        float previous = segment == 0 ? 0.0f : 0.9f;
        for (std::size_t j = 0; j < 4; ++j) {
            const CurveSample& at = s[segment * 4 + j];
            EXPECT_GE(at.x, previous) << "segment " << segment << " sample " << j;
            EXPECT_LE(at.x, ends[segment]) << "segment " << segment << " sample " << j;
            previous = at.x;
        }
    }

    // Equal values: no range to normalise by; equal neighbours still give finite samples.
    CAnimCurveChannel* flat = Channel(eCurve_CatmullRom, 8, {{0, 3}, {0, 3}, {1, 3}});
    flat->BuildSamples();
    ASSERT_EQ(flat->Samples().size(), 17u);
    for (const CurveSample& at : flat->Samples()) {
        EXPECT_TRUE(std::isfinite(at.x));
        EXPECT_NEAR(at.value, 3, 1e-5);
    }
}

TEST_F(AnimCurve, BezierFollowsItsHandles) {
    // Handles pulling the first point up and the last point down give a symmetric S.
    CAnimCurveChannel* channel = Channel(eCurve_Bezier, 2, {{0, 0, {0, 0, 0.25f, 1}}, {1, 1, {-0.25f, -1, 0, 0}}});
    channel->BuildSamples();
    const auto& s = channel->Samples();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_FLOAT_EQ(s[2].x, 0.5f);
    EXPECT_FLOAT_EQ(s[2].value, 0.5f);
    // t = 0.25: x = 3u²t·0.25 + 3ut²·0.75 + t³, y = 3u²t + 0 + t³
    EXPECT_FLOAT_EQ(s[1].x, 3 * 0.5625f * 0.25f * 0.25f + 3 * 0.75f * 0.0625f * 0.75f + 0.015625f);
    EXPECT_FLOAT_EQ(s[1].value, 3 * 0.5625f * 0.25f + 0.015625f);
    EXPECT_EQ(s[4].x, 1);
    EXPECT_EQ(s[4].value, 1);
}

TEST_F(AnimCurve, EvaluateOnTheSamples) {
    ::testing::internal::CaptureStdout();
    struct Case {
        CAnimCurveChannel* channel;
        float position, expected;
    } cases[] = {
        {Channel(eCurve_Linear, 16, {{0, 0}, {1, 10}}), 0.25f, 2.5f},
        {Channel(eCurve_Linear, 16, {{0, 0}, {1, 10}}), -3, 0},
        {Channel(eCurve_Linear, 16, {{0, 0}, {1, 10}}), 7, 10},
        {Channel(eCurve_Linear, 16, {{0, 0}, {1, 5}, {1, 7}}), 1, 5},
        {Channel(eCurve_Linear, 16, {{0, 0}, {0.5f, 4}, {0.75f, 0}, {1, 8}}), 0.625f, 2},
        {Channel(eCurve_Linear, 16, {{0, 0}, {0.5f, 4}, {0.75f, 0}, {1, 8}}), 0.875f, 4},
        // Samples not reaching 0 or 1: extrapolated along the end pairs.
        {Channel(eCurve_Linear, 16, {{0.25f, 1}, {0.5f, 2}}), 0, 0},
        {Channel(eCurve_Linear, 16, {{0.25f, 1}, {0.5f, 2}}), 1, 4},
        // Fewer than two samples.
        {Channel(eCurve_Linear, 16, {}), 0.5f, 0},
        {Channel(eCurve_Linear, 16, {{0.3f, 6}}), 0.9f, 6},
        {Channel(eCurve_Bezier, 16, {{0.3f, 6}}), 0.5f, 0},
        {Channel(eCurve_CatmullRom, 16, {}), 0.5f, 0},
        // The smooth kinds through their end points.
        {Channel(eCurve_Bezier, 16, {{0, 2}, {1, 9}}), 1, 9},
        {Channel(eCurve_Bezier, 16, {{0, 2}, {1, 9}}), 0, 2},
        {Channel(eCurve_CatmullRom, 16, {{0, 2}, {0.5f, 3}, {1, 9}}), 1, 9},
        {Channel(eCurve_CatmullRom, 16, {{0, 2}, {0.5f, 3}, {1, 9}}), 0.5f, 3},
        {Channel(eCurve_Bezier, 2, {{0, 0}, {1, 1}}), 0.4f, 0.4f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.channel->Evaluate(c.position), c.expected, 1e-4)
            << "type " << c.channel->m_curveType << " points " << c.channel->m_points.size() << " at "
            << c.position;
    CAnimCurveChannel* nan = Channel(eCurve_Linear, 16, {{0, 0}, {1, 1}});
    EXPECT_TRUE(std::isnan(nan->Evaluate(std::numeric_limits<float>::quiet_NaN())));
    ::testing::internal::GetCapturedStdout();
}

TEST_F(AnimCurve, AChangedPointRebuildsOnTheNextEvaluation) {
    CAnimCurveChannel* channel = Channel(eCurve_Linear, 16, {{0, 0}, {1, 10}});
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 5);
    EXPECT_FALSE(channel->NeedsRebuild());
    // Right after an evaluation: the point's new stamp must still count as newer.
    channel->m_points[1]->m_value = 20;
    channel->m_points[1]->MarkChanged();
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10);
    EXPECT_FALSE(channel->NeedsRebuild());

    // Emptied samples are rebuilt with the new type.
    channel->m_curveType = eCurve_Bezier;
    channel->m_iterations = 1;
    channel->ClearSamples();
    EXPECT_FLOAT_EQ(channel->Evaluate(0.5f), 10);
    EXPECT_EQ(channel->Samples().size(), 3u);

    // Asking the channel (as its curve does) rebuilds it too.
    CAnimCurve* curve = GetCurve(0);
    ASSERT_NE(curve, nullptr);
    const std::uint64_t before = curve->m_stamp;
    channel->m_points[0]->m_posx = 0.5f;
    channel->m_points[0]->MarkChanged();
    EXPECT_TRUE(curve->HasChangedSince(before));
    EXPECT_FLOAT_EQ(channel->Samples().front().x, 0.5f);
    EXPECT_EQ(channel->m_stamp, channel->m_points[0]->m_stamp);
}

}  // namespace
