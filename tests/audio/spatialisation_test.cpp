// Speaker layouts, the panning table and the per-source gains.
#include <cmath>

#include "mixer_fixture.h"

namespace audiotest {
namespace {

class SpatialisationTest : public MixerTest {
protected:
    // Computes the gains of one source on the fixture's current device. The gain is passed as an
    // argument, so tests can set it apart from the minimum and maximum gains stored in the source.
    SSourceGains Gains(const MixSource& source, float gain = 1.0f, bool pan = true) {
        SSourceGains out;
        aluComputeSourceGains(&source, context, device, gain, pan, &out);
        return out;
    }
};

TEST_F(SpatialisationTest, StereoTableSplitsAheadAndBehindEvenly) {
    // The table divides a full turn clockwise into 512 steps: 0 is ahead, 128 right, 256 behind
    // and 384 left. Two speakers cannot tell front from back, so entries 0 and 256 are the same.
    const float* ahead = device->panningTable[0];
    EXPECT_FLOAT_EQ(kCentre, ahead[kFrontLeft]);
    EXPECT_FLOAT_EQ(kCentre, ahead[kFrontRight]);
    const float* right = device->panningTable[128];
    EXPECT_FLOAT_EQ(1.0f, right[kFrontRight]);
    EXPECT_NEAR(0.0f, right[kFrontLeft], 1e-6f);
    const float* behind = device->panningTable[256];
    EXPECT_FLOAT_EQ(kCentre, behind[kFrontLeft]);
    EXPECT_FLOAT_EQ(kCentre, behind[kFrontRight]);
    // The first argument points ahead and the second to the right, so (0, 1) is a quarter turn,
    // 128.
    EXPECT_EQ(0, aluPanPosition(1, 0));
    EXPECT_EQ(128, aluPanPosition(0, 1));
    EXPECT_EQ(256, aluPanPosition(-1, 0));
    EXPECT_EQ(384, aluPanPosition(0, -1));
}

TEST_F(SpatialisationTest, EveryLayoutHasItsOrderAndKeepsPowerConstant) {
    struct Layout {
        int format;
        std::vector<int> order;
    };
    const Layout layouts[] = {
        {AL_FORMAT_MONO16, {kFrontCenter}},
        {AL_FORMAT_STEREO_FLOAT32, {kFrontLeft, kFrontRight}},
        {AL_FORMAT_QUAD16, {kFrontLeft, kFrontRight, kBackLeft, kBackRight}},
        {AL_FORMAT_51CHN32, {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kBackLeft, kBackRight}},
        {AL_FORMAT_61CHN16, {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight, kBackCenter}},
        {AL_FORMAT_71CHN8, {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight, kBackLeft, kBackRight}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.format);
        // The panning table depends on the speaker layout, so each format needs the device opened
        // anew before its entries are read.
        Open(layout.format, 48000);
        ASSERT_EQ(static_cast<int>(layout.order.size()), device->channelCount);
        for (std::size_t i = 0; i < layout.order.size(); ++i) EXPECT_EQ(layout.order[i], device->outputOrder[i]);
        for (int p = 0; p < 512; ++p) {
            float power = 0;
            for (float g : device->panningTable[p]) power += g * g;
            // The squares of the gains add up to 1 in every direction, so a sound moving around
            // the listener keeps its loudness.
            EXPECT_NEAR(1.0f, power, 1e-5f) << p;
            // The low frequency output has no direction and takes no part in panning; its gain is
            // applied separately, as a later test checks.
            EXPECT_EQ(0.0f, device->panningTable[p][kLowFrequency]);
        }
    }
    Open(AL_FORMAT_51CHN16, 48000);  // -110 degrees: back-left alone
    // -1.9198622 is -110 degrees in radians. One table step is 360 / 512, about 0.7 degrees, so
    // the nearest entry may lie slightly off the speaker, hence the tolerance of 0.01.
    const float* backLeft = device->panningTable[aluPanPosition(std::cos(-1.9198622f), std::sin(-1.9198622f))];
    EXPECT_NEAR(1.0f, backLeft[kBackLeft], 0.01f);
}

TEST_F(SpatialisationTest, DistanceModelsAttenuateByTheirFormulas) {
    struct Case {
        const char* name;
        int model;
        float reference, maximum, rolloff, distance, expected;
    };
    // With reference r, maximum m, rolloff f and distance d, inverse is r / (r + f(d - r)): 2 / (2
    // + 6) = 0.25. Linear is 1 - f(d - r) / (m - r): 1 - 0.5 * 5 / 10 = 0.75. Exponent is (d / r)
    // to the power -f: 4 to the -2 is 1/16. Clamped models first limit d, so 4 with maximum 2
    // gives 0.5. The fades reach 0 at m, and a maximum below the reference gives no attenuation.
    const Case cases[] = {
        {"inverse clamped at twice the reference", AL_INVERSE_DISTANCE_CLAMPED, 1, 1000, 1, 2, 0.5f},
        {"inverse", AL_INVERSE_DISTANCE, 2, 1000, 1, 8, 0.25f},
        {"linear clamped halfway", AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 6, 0.5f},
        {"linear clamped beyond the maximum", AL_LINEAR_DISTANCE_CLAMPED, 1, 11, 1, 20, 0.0f},
        {"linear", AL_LINEAR_DISTANCE, 1, 11, 0.5f, 6, 0.75f},
        {"exponent", AL_EXPONENT_DISTANCE, 1, 100, 2, 4, 1.0f / 16},
        {"exponent clamped", AL_EXPONENT_DISTANCE_CLAMPED, 1, 2, 1, 4, 0.5f},
        {"inverse max fade at the maximum", AL_INVERSE_DISTANCE_MAX_FADE, 1, 10, 1, 10, 0.0f},
        {"exponent max fade at the maximum", AL_EXPONENT_DISTANCE_MAX_FADE, 1, 10, 1, 10, 0.0f},
        {"inverse max fade at the reference", AL_INVERSE_DISTANCE_MAX_FADE, 1, 10, 1, 1, 1.0f},
        {"clamped with maximum below reference", AL_INVERSE_DISTANCE_CLAMPED, 5, 2, 1, 20, 1.0f},
        {"linear clamped with maximum below reference", AL_LINEAR_DISTANCE_CLAMPED, 5, 2, 1, 20, 1.0f},
        {"exponent clamped with maximum below reference", AL_EXPONENT_DISTANCE_CLAMPED, 5, 2, 1, 20, 1.0f},
        {"fade with maximum below reference", AL_EXPONENT_DISTANCE_MAX_FADE, 5, 2, 1, 20, 1.0f},
        {"none", AL_NONE, 1, 10, 1, 50, 1.0f},
        {"unknown model", 0x1234, 1, 10, 1, 50, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixSource source;
        source.distanceModel = c.model;
        source.referenceDistance = c.reference;
        source.maxDistance = c.maximum;
        source.rolloffFactor = c.rolloff;
        source.position[2] = -c.distance;  // straight ahead
        // An unpanned source puts its gain on the channel without the factor kCentre, so the
        // distance gain can be read directly.
        source.unpanned = 1;
        EXPECT_NEAR(c.expected, Gains(source, 1.0f).channel[0], 1e-6f);
    }
}

TEST_F(SpatialisationTest, AnAttenuatedSourceAheadSplitsEvenly) {
    MixSource source;
    source.position[2] = -2;
    SSourceGains gains = Gains(source, 0.8f);
    // The default source attenuates by inverse distance with reference 1, so a distance of 2
    // halves the gain before it is split between the two speakers.
    EXPECT_FLOAT_EQ(0.8f * 0.5f * kCentre, gains.channel[0]);
    EXPECT_FLOAT_EQ(0.8f * 0.5f * kCentre, gains.channel[1]);
    source.position[0] = 5;  // far to the right
    source.position[2] = 0;
    gains = Gains(source);
    EXPECT_NEAR(0.0f, gains.channel[0], 1e-6f);
    // Distance 5 gives 1 / 5, and a source directly to the right sends all of it to that speaker.
    EXPECT_FLOAT_EQ(0.2f, gains.channel[1]);
}

TEST_F(SpatialisationTest, TheLowFrequencyOutputAlwaysTakesTheWholeGain) {
    Open(AL_FORMAT_51CHN32, 48000);
    for (float x : {-3.0f, 0.0f, 4.0f}) {
        MixSource source;
        // Without a distance model the three positions differ only in direction, so any change in
        // the result would come from panning.
        source.distanceModel = AL_NONE;
        source.position[0] = x;
        source.position[2] = 1;
        // Channel 3 is the low frequency output, the fourth in the 5.1 order.
        EXPECT_FLOAT_EQ(0.5f, Gains(source, 0.5f).channel[3]) << x;
    }
    MixSource atListener;  // heard equally everywhere, at E / sqrt(N)
    // Six outputs at full gain give about 0.408 each, and six times its square is 1, the same
    // total power as a panned source.
    EXPECT_FLOAT_EQ(1.0f / std::sqrt(6.0f), Gains(atListener).channel[0]);
}

TEST_F(SpatialisationTest, ConesAndMinimumAndMaximumGains) {
    MixSource source;
    source.distanceModel = AL_NONE;
    source.unpanned = 1;
    source.position[2] = -1;       // ahead of the listener
    source.direction[2] = -1;      // facing away from it: 180 degrees off its axis
    source.coneInnerAngle = 90;
    source.coneOuterAngle = 270;
    source.coneOuterGain = 0.2f;
    // The angle of 180 lies (180 - 90) / (270 - 90) = 0.5 of the way from inner to outer, so the
    // gain is 1 + 0.5 * (0.2 - 1) = 0.6.
    EXPECT_FLOAT_EQ(0.6f, Gains(source).channel[0]);  // halfway through the cone's band
    // With equal angles the band has no width, so no interpolation between them is possible.
    source.coneOuterAngle = 90;                       // equal angles: outside gets the outer gain
    EXPECT_FLOAT_EQ(0.2f, Gains(source).channel[0]);
    source.direction[2] = 1;                          // facing the listener: inside
    EXPECT_FLOAT_EQ(1.0f, Gains(source).channel[0]);
    // The settings add up from here on: the source is inside its cone with gain 1, and the maximum
    // cuts that to 0.4.
    source.maxGain = 0.4f;
    EXPECT_FLOAT_EQ(0.4f, Gains(source).channel[0]);
    source.minGain = 0.3f;
    EXPECT_FLOAT_EQ(0.3f, Gains(source, 0.0f).channel[0]);
    context->listenerGain = 0.5f;
    // The listener gain is applied after the limits: 0 is raised to 0.3 and then halved to 0.15.
    // Applied before them, it would leave 0.3.
    EXPECT_FLOAT_EQ(0.15f, Gains(source, 0.0f).channel[0]);
}

TEST_F(SpatialisationTest, DopplerShiftsFollowVelocities) {
    MixSource relative;
    relative.relative = 1;
    // A source placed relative to the listener gets no Doppler shift.
    EXPECT_EQ(1.0f, Gains(relative).doppler);

    MixSource approaching;
    approaching.position[2] = -10;
    approaching.velocity[2] = 34.33f;  // toward the listener at a tenth of the speed of sound
    // The shift is c / (c - v), here 343.3 / 308.97, about 1.11, so an approaching source sounds
    // higher.
    EXPECT_FLOAT_EQ(343.3f / (343.3f - 34.33f), Gains(approaching).doppler);
    approaching.dopplerFactor = 0;
    EXPECT_EQ(1.0f, Gains(approaching).doppler);
    // The factor goes back to 1 so that the last check shows the effect of unpanned alone.
    approaching.dopplerFactor = 1;
    approaching.unpanned = 1;
    EXPECT_EQ(1.0f, Gains(approaching).doppler);
}

}  // namespace
}  // namespace audiotest
