/*
 * Turns the place and motion of a source into one gain per output channel and a Doppler ratio.
 * aluSetupSpeakers has to run first for a device: it sets the channel count and order and fills a
 * table of speaker gains for 512 directions around the listener. aluComputeSourceGains then moves
 * the source into listener space, works out its level from distance, cone and gain limits, and
 * spreads that level with a row of the table. aluPanPosition picks the row and PositionAngle is
 * its inverse, so the two must change together.
 */
#include <cmath>

#include "zarnith/audio/mixer/mixer_device.h"
#include "zarnith/audio/mixer/mixing.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = kPi / 2.0f;
constexpr float kTwoPi = 6.2831855f;

struct SSpeaker {
    // Zero is straight ahead and positive angles go to the right.
    int degrees;
    int channel;
};

// One row serves the three sample formats of a channel arrangement. `channels` can exceed
// `speakerCount` because the low-frequency channel has no direction: six channels against five
// speakers in the 5.1 row.
struct SSpeakerLayout {
    int formats[3];
    int channels;
    int speakerCount;
    SSpeaker speakers[8];  // by increasing angle
    // The channel found at each place of an output frame, which differs from the order by angle.
    int outputOrder[8];
};

// LayoutFor refers to rows 1 (stereo) and 2 (quadraphonic) by index, so new rows must not shift
// those two.
const SSpeakerLayout kLayouts[] = {
    {{AL_FORMAT_MONO8, AL_FORMAT_MONO16, AL_FORMAT_MONO_FLOAT32}, 1, 1, {{0, kFrontCenter}}, {kFrontCenter}},
    {{AL_FORMAT_STEREO8, AL_FORMAT_STEREO16, AL_FORMAT_STEREO_FLOAT32},
     2, 2, {{-90, kFrontLeft}, {90, kFrontRight}}, {kFrontLeft, kFrontRight}},
    {{AL_FORMAT_QUAD8, AL_FORMAT_QUAD16, AL_FORMAT_QUAD32},
     4, 4, {{-135, kBackLeft}, {-45, kFrontLeft}, {45, kFrontRight}, {135, kBackRight}},
     {kFrontLeft, kFrontRight, kBackLeft, kBackRight}},
    {{AL_FORMAT_51CHN8, AL_FORMAT_51CHN16, AL_FORMAT_51CHN32},
     6, 5, {{-110, kBackLeft}, {-30, kFrontLeft}, {0, kFrontCenter}, {30, kFrontRight}, {110, kBackRight}},
     {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kBackLeft, kBackRight}},
    {{AL_FORMAT_61CHN8, AL_FORMAT_61CHN16, AL_FORMAT_61CHN32},
     7, 6,
     {{-90, kSideLeft}, {-30, kFrontLeft}, {0, kFrontCenter}, {30, kFrontRight}, {90, kSideRight}, {180, kBackCenter}},
     {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight, kBackCenter}},
    {{AL_FORMAT_71CHN8, AL_FORMAT_71CHN16, AL_FORMAT_71CHN32},
     8, 7,
     {{-150, kBackLeft}, {-90, kSideLeft}, {-30, kFrontLeft}, {0, kFrontCenter}, {30, kFrontRight}, {90, kSideRight},
      {150, kBackRight}},
     {kFrontLeft, kFrontRight, kFrontCenter, kLowFrequency, kSideLeft, kSideRight, kBackLeft, kBackRight}},
};

const SSpeakerLayout& LayoutFor(int format) {
    // The loki quadraphonic codes share the quadraphonic row.
    if (format == AL_FORMAT_QUAD8_LOKI || format == AL_FORMAT_QUAD16_LOKI) return kLayouts[2];
    for (const SSpeakerLayout& layout : kLayouts)
        for (int code : layout.formats)
            if (code == format) return layout;
    // An unknown format is treated as stereo.
    return kLayouts[1];
}

// The angle a panning-table position stands for.
float PositionAngle(int p) {
    // The denominators below stay at least 1 within each quarter, so there is no division by zero.
    // Position 64 gives atan(64/64), 45 degrees to the right; position 320 gives 45 - 180, or -135
    // degrees, behind on the left.
    auto arc = [](int numerator, int denominator) {
        return static_cast<float>(std::atan(static_cast<double>(static_cast<float>(numerator) / static_cast<float>(denominator))));
    };
    if (p < 128) return arc(p, 128 - p);
    if (p < 256) return kHalfPi + arc(p - 128, 256 - p);
    if (p < 384) return arc(p - 256, 384 - p) - kPi;
    return arc(p - 384, 512 - p) - kHalfPi;
}

float Dot(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

float Length(const float* v) { return static_cast<float>(std::sqrt(static_cast<double>(Dot(v, v)))); }

float Power(float base, float exponent) {
    return static_cast<float>(std::pow(static_cast<double>(base), static_cast<double>(exponent)));
}

// Maps a distance to a gain factor. Settings that leave a formula without meaning, such as a
// maximum below the reference in the clamped models, give 1 instead of an error.
float Attenuation(const MixSource* source, float d) {
    const float r = source->referenceDistance;
    const float m = source->maxDistance;
    const float f = source->rolloffFactor;
    auto clamp = [&](float x) { return std::fmin(std::fmax(x, r), m); };
    auto inverse = [&](float x) {
        if (!(r > 0)) return 1.0f;
        // With r = 1, f = 1 and x = 4 this gives 4 and a gain of 0.25. Without clamping, a
        // distance below r can push the gain above 1, or d1 to zero or below, which the next line
        // turns into 1.
        float d1 = (x - r) * f + r;
        return d1 > 0 ? r / d1 : 1.0f;
    };
    // Falls in a straight line from 1 at r: with r = 1, m = 11 and f = 1, distance 6 gives 0.5.
    // The distance is capped at m even in the unclamped model.
    auto linear = [&](float x) { return m != r ? 1.0f - (std::fmin(x, m) - r) * f / (m - r) : 1.0f; };
    auto exponent = [&](float x) { return x > 0 && r > 0 ? Power(x / r, -f) : 1.0f; };
    switch (source->distanceModel) {
        case AL_INVERSE_DISTANCE: return inverse(d);
        case AL_INVERSE_DISTANCE_CLAMPED: return r <= m ? inverse(clamp(d)) : 1.0f;
        case AL_LINEAR_DISTANCE: return linear(d);
        case AL_LINEAR_DISTANCE_CLAMPED: return r <= m ? linear(clamp(d)) : 1.0f;
        case AL_EXPONENT_DISTANCE: return exponent(d);
        case AL_EXPONENT_DISTANCE_CLAMPED: return r <= m ? exponent(clamp(d)) : 1.0f;
        case AL_INVERSE_DISTANCE_MAX_FADE: {
            if (!(r < m && r > 0)) return 1.0f;
            float dc = clamp(d);
            float d1 = (dc - r) * f + r;
            // The extra factor runs from 1 at r to 0 at m, so the sound is silent from the maximum
            // distance on. With r = 1, m = 11, f = 1 and distance 6 it is 0.5^(6/11), about 0.69,
            // and the result is about 0.11.
            return d1 > 0 ? Power((m - dc) / (m - r), dc / m) * r / d1 : 1.0f;
        }
        case AL_EXPONENT_DISTANCE_MAX_FADE: {
            if (!(r < m && r > 0)) return 1.0f;
            float dc = clamp(d);
            return Power((m - dc) / (m - r), dc / m) * Power(dc / r, -f);
        }
        default: return 1.0f;
    }
}

// Both vectors must have unit length for acos to yield the angle. The cone angles are measured
// from the axis, so an outer angle of 360 never brings in the outer gain. Between the two angles
// the gain fades linearly: inner 30, outer 90 and outer gain 0.4 give 0.7 at 60 degrees.
float ConeGain(const MixSource* source, const float* toListener, const float* direction) {
    const float angle = static_cast<float>(std::acos(static_cast<double>(Dot(toListener, direction)))) * 180.0f / kPi;
    const float inner = source->coneInnerAngle;
    const float outer = source->coneOuterAngle;
    if (angle > outer) return source->coneOuterGain;
    // Equal angles leave no band to fade across: inside the cone is inside.
    if (angle >= inner && outer > inner)
        return (angle - inner) / (outer - inner) * (source->coneOuterGain - 1.0f) + 1.0f;
    return 1.0f;
}

}  // namespace

void Vec3_Normalise(float* v) {
    float length = Length(v);
    // A zero vector has no direction and stays zero, which avoids dividing by zero. In ConeGain it
    // yields a dot product of 0, an angle of 90 degrees.
    if (length == 0.0f) return;
    float scale = 1.0f / length;
    v[0] *= scale;
    v[1] *= scale;
    v[2] *= scale;
}

// Maps a direction to 0..511 without trigonometry: 0 is ahead, 128 right, 256 behind and 384 left.
// The first quarter is computed from absolute values and then mirrored, so (-1, 1) goes from 64 to
// 192 and (-1, -1) on to 320. A zero vector counts as ahead.
int aluPanPosition(float re, float im) {
    float denominator = std::fabs(re) + std::fabs(im);
    int p = 0;
    if (denominator != 0.0f) {
        p = static_cast<int>(static_cast<double>(128.0f * std::fabs(im) / denominator) + 0.5);
    }
    if (re < 0) p = 256 - p;
    if (im < 0) p = 512 - p;
    // A tiny negative `im` rounds to 0 and is mirrored to 512, which has to wrap back to 0.
    return ((p % 512) + 512) % 512;
}

void aluSetupSpeakers(ALCdevice_struct* device) {
    const SSpeakerLayout& layout = LayoutFor(device->format);
    device->channelCount = layout.channels;
    for (int i = 0; i < 9; ++i) device->outputOrder[i] = i < layout.channels ? layout.outputOrder[i] : 0;
    float angles[8];
    for (int s = 0; s < layout.speakerCount; ++s)
        angles[s] = static_cast<float>(layout.speakers[s].degrees) * kPi / 180.0f;
    const int count = layout.speakerCount;
    for (int p = 0; p < 512; ++p) {
        // Indexed by channel code, not by output place, so readers go through `outputOrder`.
        float* gains = device->panningTable[p];
        // Channels without a speaker in this layout keep zero in every row.
        for (int c = 0; c < 9; ++c) gains[c] = 0.0f;
        if (count == 1) {
            gains[layout.speakers[0].channel] = 1.0f;
            continue;
        }
        const float theta = PositionAngle(p);
        // Looks for the neighbouring speakers that enclose the angle. Ending at count - 1 means
        // none did, and the angle lies in the gap behind, between the last speaker and the first.
        int s = 0;
        while (s < count - 1 && !(angles[s] <= theta && theta < angles[s + 1])) ++s;
        if (s < count - 1) {
            // Stretches the gap over a quarter turn, so the squares of cosine and sine always sum
            // to 1 and loudness holds steady between speakers. Straight ahead in the quadraphonic
            // layout both front speakers get 0.707.
            float alpha = (theta - angles[s]) * kHalfPi / (angles[s + 1] - angles[s]);
            gains[layout.speakers[s].channel] = std::cos(alpha);
            gains[layout.speakers[s + 1].channel] = std::sin(alpha);
        } else {
            const int last = count - 1;
            // Angles below the first speaker gain a full turn so that they follow the last one.
            // For stereo, directly behind becomes 180 degrees, halfway across the gap from 90 to
            // 270, and both sides get 0.707.
            float wrapped = theta < angles[0] ? theta + kTwoPi : theta;
            float alpha = (wrapped - angles[last]) * kHalfPi / (angles[0] + kTwoPi - angles[last]);
            gains[layout.speakers[last].channel] = std::cos(alpha);
            gains[layout.speakers[0].channel] = std::sin(alpha);
        }
    }
}

void aluComputeSourceGains(const MixSource* source, const ALCcontext* context, const ALCdevice_struct* device,
                           float gain, bool pan, SSourceGains* out) {
    // Into listener space.
    float position[3], direction[3], velocity[3], listenerVelocity[3] = {0, 0, 0};
    // A relative source is already given in listener space, and the listener's velocity stays zero
    // for it.
    if (source->relative) {
        for (int i = 0; i < 3; ++i) {
            position[i] = source->position[i];
            direction[i] = source->direction[i];
            velocity[i] = source->velocity[i];
        }
    } else {
        float at[3] = {context->listenerAt[0], context->listenerAt[1], context->listenerAt[2]};
        float up[3] = {context->listenerUp[0], context->listenerUp[1], context->listenerUp[2]};
        Vec3_Normalise(at);
        Vec3_Normalise(up);
        // The cross product of ahead and up. It is normalised again below because the two need not
        // be perpendicular.
        float right[3] = {at[1] * up[2] - up[1] * at[2], up[0] * at[2] - at[0] * up[2], at[0] * up[1] - up[0] * at[1]};
        Vec3_Normalise(right);
        // The third axis points backwards, so a source ahead has negative z; the pan lookup
        // negates it for that reason.
        const float back[3] = {-at[0], -at[1], -at[2]};
        auto toListener = [&](const float* v, float* result) {
            result[0] = Dot(right, v);
            result[1] = Dot(up, v);
            result[2] = Dot(back, v);
        };
        float offset[3];
        // Only the position is offset by the listener's place; direction and velocities are merely
        // rotated.
        for (int i = 0; i < 3; ++i) offset[i] = source->position[i] - context->listenerPosition[i];
        toListener(offset, position);
        toListener(source->direction, direction);
        toListener(source->velocity, velocity);
        toListener(context->listenerVelocity, listenerVelocity);
    }

    const float distance = Length(position);
    float toward[3] = {-position[0], -position[1], -position[2]};
    Vec3_Normalise(toward);
    Vec3_Normalise(direction);

    float attenuation = Attenuation(source, distance) * gain;
    float cone = ConeGain(source, toward, direction);
    // The minimum is applied last and wins if it exceeds the maximum. The listener's gain comes
    // after both limits, so it can still take the level outside them.
    float level = std::fmax(std::fmin(cone * attenuation, source->maxGain), source->minGain) * context->listenerGain;

    const int channels = device->channelCount;
    for (float& g : out->channel) g = 0.0f;
    // Distance, cone and limits still count for an unpanned source; only the placement and the
    // Doppler shift are left out.
    if (source->unpanned) {
        out->doppler = 1.0f;
        for (int i = 0; i < channels; ++i) out->channel[i] = level;
        return;
    }

    const float factor = source->dopplerFactor * context->dopplerFactor;
    out->doppler = 1.0f;
    if (factor != 0.0f) {
        const float sound = context->speedOfSound * context->dopplerVelocity;
        // At this speed the divisor below would reach zero. Speeds at or past it are pulled back
        // to one unit inside, in both directions.
        const float limit = sound / factor;
        auto clampSpeed = [&](float v) { return v >= limit ? limit - 1.0f : (v <= -limit ? 1.0f - limit : v); };
        const float vs = clampSpeed(Dot(toward, velocity));
        const float vl = clampSpeed(Dot(toward, listenerVelocity));
        // Speeds are positive along the line from source to listener, so an approaching source
        // raises the ratio and a receding listener lowers it. With sound at 343 and a factor of 1,
        // a source approaching at 34.3 gives about 1.11.
        out->doppler = (sound - vl * factor) / (sound - vs * factor);
    }

    // Inside the reference distance the divisor stays fixed, so x and z shrink and the sound loses
    // its direction gradually as it passes through the listener.
    const float reach = std::fmax(distance, source->referenceDistance);
    float x = 0.0f, z = 0.0f;
    if (reach > 0.0f) {
        x = position[0] / reach;
        z = position[2] / reach;
    }
    const int p = aluPanPosition(-z, x);
    // Height is left out, so a source far above also has little spread. The cap holds off rounding
    // just above 1.
    const float spread = std::fmin(static_cast<float>(std::sqrt(static_cast<double>(x * x + z * z))), 1.0f);
    // The same gain in every channel with squares summing to 1. Quadraphonic, with a spread of 0.5
    // straight ahead: each front speaker gets 0.5 * 0.707 + 0.5 * 0.5, about 0.60, and each back
    // one 0.25.
    const float ambient = 1.0f / static_cast<float>(std::sqrt(static_cast<double>(channels)));
    for (int i = 0; i < channels; ++i) {
        const int speaker = device->outputOrder[i];
        // The low-frequency channel has only zeros in the table, so it takes the full level
        // directly.
        if (speaker == kLowFrequency || !pan)
            out->channel[i] = level;
        else
            out->channel[i] = (spread * device->panningTable[p][speaker] + ambient * (1.0f - spread)) * level;
    }
}
