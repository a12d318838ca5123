/*
 * Turns the keys of animation tracks into values at a playback position and writes them into an
 * evaluation node. A query through the link chain uses its last track, whose keys are flattened
 * into x and y points per channel, cached on that track and rebuilt when its store reports a
 * change. A binary search over the points gives a stepped or blended value, and colour tracks pack
 * four such channels into one integer. Integration reads the points already cached and builds none
 * itself. During evaluation, sub-tracks write the parameters chosen by their numeric sub-type,
 * which is looked up from the track's name.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>
#include <vector>

#include "zarnith/foundation/console.h"

#include "zarnith/sequences/sequence_playback.h"

namespace {

// Each number doubles as a bit position in the node's value masks, so the numbers must stay
// distinct and within 0 to 30.
enum eSequenceParam : std::int32_t {
    eParam_None = 0,
    eParam_Gain = 5,
    eParam_Pitch = 6,
    eParam_Falloff = 7,
    eParam_Rotation = 8,
    eParam_BlendAdd = 9,
    eParam_BlendMultiply = 10,
    eParam_Mask = 12,
    eParam_Subject = 13,
    eParam_Position = 14,
    eParam_Scale = 15,
    eParam_Origin = 16,
    eParam_ImageSpeed = 17,
    eParam_ImageIndex = 18,
    eParam_FrameSize = 20,
    eParam_CharacterSpacing = 21,
    eParam_LineSpacing = 22,
    eParam_ParagraphSpacing = 23,
};

struct SParamName {
    const char* name;
    std::int32_t param;
};
// Several spellings may map to one parameter. Matching ignores case, so only spellings that differ
// in more than case need their own row.
constexpr SParamName kParamNames[] = {
    {"gain", eParam_Gain},
    {"pitch", eParam_Pitch},
    {"falloff", eParam_Falloff},
    {"rotation", eParam_Rotation},
    {"image_angle", eParam_Rotation},
    {"blend_add", eParam_BlendAdd},
    {"blend_multiply", eParam_BlendMultiply},
    {"image_blend", eParam_BlendMultiply},
    {"mask", eParam_Mask},
    {"subject", eParam_Subject},
    {"position", eParam_Position},
    {"scale", eParam_Scale},
    {"origin", eParam_Origin},
    {"image_speed", eParam_ImageSpeed},
    {"image_index", eParam_ImageIndex},
    {"frameSize", eParam_FrameSize},
    {"frame_size", eParam_FrameSize},
    {"characterSpacing", eParam_CharacterSpacing},
    {"character_spacing", eParam_CharacterSpacing},
    {"lineSpacing", eParam_LineSpacing},
    {"line_spacing", eParam_LineSpacing},
    {"paragraphSpacing", eParam_ParagraphSpacing},
    {"paragraph_spacing", eParam_ParagraphSpacing},
};

// The last track of a link chain; a chain that comes back to a track ends before the repeat.
CSequenceBaseTrack* LinkEnd(CSequenceBaseTrack* track) {
    // Holds the tracks visited so far, the start included, so a chain is followed through at most
    // 32 tracks.
    CSequenceBaseTrack* seen[32] = {track};
    int n = 1;
    CSequenceBaseTrack* at = track;
    while (CSequenceBaseTrack* next = Track_GetLinkedTrack(at)) {
        // The size test must come before the store into seen, or a 33rd track would be written
        // past the array.
        if (std::find(seen, seen + n, next) != seen + n || n == 32) break;
        seen[n++] = next;
        at = next;
    }
    return at;
}

// Keeps count equal to the length of both vectors; the readers go by count and never ask the
// vectors for their size.
void AddPoint(CSequenceBaseTrack::SChannelCache& cache, float x, float y) {
    cache.x.push_back(x);
    cache.y.push_back(y);
    ++cache.count;
}

// Builds channel c's points from the keys of the store at the end of the link chain.
void BuildChannelCache(CSequenceBaseTrack* track, std::int32_t c, float length) {
    auto& caches = track->m_channelCaches;
    // Growing comes before the reference to the channel's cache is taken, because a resize can
    // move the elements.
    if (static_cast<std::int32_t>(caches.size()) < c + 1) caches.resize(static_cast<std::size_t>(c + 1));
    auto& cache = caches[static_cast<std::size_t>(c)];
    cache.count = 0;
    cache.x.clear();
    cache.y.clear();
    const bool colour = track->m_type == eTrack_Colour;
    // One past the length: a stretched last key holds its value, or spreads its curve, up to this
    // position.
    const float end = length + 1;
    const CKeyFrameStore* store = LinkEnd(track)->GetKeyframeStore();
    const std::int32_t n = store ? store->m_count : 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const Keyframe* k = store->m_keyframes[i];
        const float x = k->m_position, L = k->m_length;
        const bool last = i + 1 == n;
        const float nextX = last ? 0 : store->m_keyframes[i + 1]->m_position;
        CTrackKeyBase* key = nullptr;
        // A keyframe may hold keys for some channels only, so the lookup for c can come up empty.
        if (k->m_channels) {
            if (auto* found = k->m_channels->Find(c)) key = found->v;
        }
        auto hasCurve = [](const CTrackKeyBase* key) {
            return key && (key->m_curveIndex != -1 || (key->m_curveEmbedded && key->m_embeddedCurve));
        };
        if (!key) {
            // Without a key for c, the keyframe's first key stands in if the track is a colour
            // track or that key carries a curve: one packed colour or one curve can feed all
            // channels. Any other keyframe adds no point to this channel.
            CTrackKeyBase* first = Keyframe_FirstKey(k);
            if (colour || hasCurve(first)) key = first;
        }
        if (!key) continue;
        if (hasCurve(key)) {
            float span = L;
            // A stretched curve runs to the next key, or to the end if it is the last one. If the
            // next key is not later than this one, the key's own length is used instead.
            if (k->m_stretch) {
                if (last) {
                    if (end <= 0) continue;
                    span = end - x;
                } else {
                    span = nextX > x ? nextX - x : L;
                }
            }
            CAnimCurve* curve = key->m_curveEmbedded ? key->m_embeddedCurve : GetCurve(key->m_curveIndex);
            if (!curve) {
                Console_Main().Output("Could not find anim curve.\n");
                continue;
            }
            if (curve->m_channels.empty()) continue;
            // A curve with fewer channels than asked for repeats its last one: with 1 channel and
            // c = 2, the index is min(2, 0) = 0.
            CAnimCurveChannel* channel =
                curve->m_channels[std::min<std::size_t>(static_cast<std::size_t>(c), curve->m_channels.size() - 1)];
            if (!channel) continue;
            // Colour curves carry values on a 0 to 255 scale, while cached colour points use 0 to
            // 1 like the plain colour keys below.
            const float scale = colour ? 1.0f / 255.0f : 1.0f;
            for (const CurveSample& sample : channel->RefreshedSamples())
                AddPoint(cache, x + span * sample.x, scale * sample.value);
            continue;
        }
        float value = key->m_value;
        if (colour) {
            // Channel 0 is the top byte and channels 1 to 3 are the bytes from the lowest up. For
            // 0xFF804020, c = 0 gives 0xFF, or 1.0, and c = 1 gives 0x20, or 32/255.
            static constexpr int kShift[4] = {24, 0, 8, 16};
            const auto packed = static_cast<std::uint32_t>(key->m_colour);
            value = static_cast<float>((packed >> kShift[c & 3]) & 0xFF) / 255.0f;
        }
        AddPoint(cache, x, value);
        const float hold = colour ? 1.0f : 0.0f;  // colour holds end one frame earlier
        // A second point with the same value makes the key hold flat instead of sloping towards
        // the next. With stretched keys at 0 and 10, a real track gets its extra point at 10,
        // which makes a sharp step, and a colour track gets it at 9, which leaves one frame to
        // blend.
        if (k->m_stretch) {
            if (!last && nextX > x + 1) AddPoint(cache, nextX - hold, value);
            else if (last && end - x > 1) AddPoint(cache, end, value);
        } else if (L > 1) {
            AddPoint(cache, x + L - hold, value);
        }
    }
}

}  // namespace

// Gives one channel's value at p, building the cache first when needed. Returns false, with out
// untouched, if the channel has no points.
bool SequenceTrack_GetChannelValue(CSequenceBaseTrack* track, std::int32_t c, float p, float length, float* out) {
    if (!out || c < 0) return false;
    auto& caches = track->m_channelCaches;
    bool rebuild = c >= static_cast<std::int32_t>(caches.size()) || caches[static_cast<std::size_t>(c)].count <= 0;
    CKeyFrameStore* own = track->GetKeyframeStore();
    // The store is asked about changes at most once per value of the global counter, which keeps
    // repeated queries cheap.
    if (!rebuild && track->m_cacheCheckedAt < g_SequenceModel.changeCounter) {
        track->m_cacheCheckedAt = g_SequenceModel.changeCounter;
        rebuild = own && own->HasChangedSince(track->m_cacheStamp);
    }
    if (rebuild) {
        const std::int32_t upTo = std::max(static_cast<std::int32_t>(caches.size()), c + 1);
        const std::int32_t had = static_cast<std::int32_t>(caches.size());
        // All channels are rebuilt together because they share one stamp; refreshing only c would
        // leave the others stale but marked current. Existing entries with a count of -1 are
        // passed over.
        for (std::int32_t i = 0; i < upTo; ++i)
            if (i >= had || caches[static_cast<std::size_t>(i)].count != -1) BuildChannelCache(track, i, length);
        if (own) track->m_cacheStamp = std::max(track->m_cacheStamp, own->m_stamp);
    }
    const auto& cache = caches[static_cast<std::size_t>(c)];
    const std::int32_t n = cache.count;
    if (n <= 0) return false;
    const float* x = cache.x.data();
    const float* y = cache.y.data();
    // Positions outside the points take the nearest end value. This also guarantees x[0] <= p for
    // the search below.
    if (p < x[0]) {
        *out = y[0];
        return true;
    }
    if (p > x[n - 1]) {
        *out = y[n - 1];
        return true;
    }
    // Finds the last point at or before p, keeping x[lo] <= p throughout. With x = {0, 10, 10, 20}
    // and p = 10, mid goes 2, 3, 2 and ends on the second 10, so a step already shows its new
    // value at its own position.
    std::int32_t lo = 0, hi = n, mid = n / 2;
    while (lo != mid) {
        if (p >= x[mid]) lo = mid;
        else hi = mid;
        mid = (lo + hi) / 2;
    }
    if (track->m_interpolation != 0 && mid + 1 < n) {
        const float gap = x[mid + 1] - x[mid];
        // The gap test prevents a division by zero when two points share a position.
        const float t = gap > 0 ? (p - x[mid]) / gap : 0;
        *out = (1 - t) * y[mid] + t * y[mid + 1];
    } else {
        *out = y[mid];
    }
    return true;
}

// A colour track writes only colour and ignores channel and value; other types write only value.
// The unused output keeps what it held.
bool SequenceTrack_GetValueAt(CSequenceBaseTrack* track, std::int32_t channel, float p, float length, float* value,
                              std::uint32_t* colour) {
    if (track->HasTag(eTag_Disable) || !track->GetKeyframeStore() || track->GetKeyframeStore()->m_count == 0)
        return false;
    if (track->m_type != eTrack_Colour) return SequenceTrack_GetChannelValue(track, channel, p, length, value);
    static constexpr int kShift[4] = {24, 0, 8, 16};
    std::uint32_t packed = 0;
    for (int c = 0; c < 4; ++c) {
        float v = 1.0f;
        if (!SequenceTrack_GetChannelValue(track, c, p, length, &v)) return false;
        // A channel below 0 (a curve overshooting) packs as 0, not as 255.
        const double scaled = std::trunc(static_cast<double>(v) * 255.0);
        // Fractions are dropped, so 0.5 becomes 127.5 and then 127; values above 1 stop at 255.
        const auto byte = static_cast<std::uint32_t>(std::clamp(scaled, 0.0, 255.0));
        packed |= byte << kShift[c];
    }
    if (colour) *colour = packed;
    return true;
}

// The disable tag and the empty-store test apply to the end of the chain, not to the track passed
// in.
bool SequenceTrack_GetLinkedValueAt(CSequenceBaseTrack* track, std::int32_t channel, float p, float length,
                                    float* value, std::uint32_t* colour) {
    return SequenceTrack_GetValueAt(LinkEnd(track), channel, p, length, value, colour);
}

// Sums the area under the cached points from a to b. It fails if the channel has no points yet, so
// a value query has to have filled this track's cache first.
bool SequenceTrack_Integrate(CSequenceBaseTrack* track, std::int32_t c, float a, float b, float* out) {
    const CKeyFrameStore* store = track->GetKeyframeStore();
    if (track->HasTag(eTag_Disable) || !store || store->m_count == 0 || track->m_channelCaches.empty()) return false;
    if (c < 0 || c >= static_cast<std::int32_t>(track->m_channelCaches.size())) return false;
    const auto& cache = track->m_channelCaches[static_cast<std::size_t>(c)];
    const std::int32_t n = cache.count;
    if (n <= 0) return false;
    const float d = b - a;
    if (d <= 0) {
        *out = 0;
        return true;
    }
    const float* x = cache.x.data();
    const float* y = cache.y.data();
    if (n == 1) {
        *out = std::max(0.0f, d * y[0]);
        return true;
    }
    double sum = 0;
    // The stretch before the first point counts with the first value, matching how single values
    // are read there.
    const double before = std::min(x[0], b) - a;
    if (before > 0) sum += before * y[0];
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        // Each segment is clipped to the range from a to b, and segments outside it or of zero
        // width add nothing.
        const double lo = std::max<double>(x[i], a), hi = std::min<double>(x[i + 1], b);
        if (hi <= lo) continue;
        // Blended segments are trapezoids. With points (0, 0) and (10, 20), a = 5 and b = 10, the
        // slope is 2, the edge values are 10 and 20, and the area is 5 * 30 / 2 = 75. Otherwise
        // the left value holds across the segment.
        if (track->m_interpolation == 1 && x[i + 1] > x[i]) {
            const double slope = (y[i + 1] - y[i]) / (double(x[i + 1]) - x[i]);
            const double ylo = y[i] + slope * (lo - x[i]), yhi = y[i] + slope * (hi - x[i]);
            sum += (hi - lo) * (ylo + yhi) / 2;
        } else {
            sum += (hi - lo) * y[i];
        }
    }
    const double after = b - x[n - 1];
    if (after > 0) sum += after * y[n - 1];
    *out = static_cast<float>(std::max(0.0, sum));
    return true;
}

namespace {

// One channel's value at a head position through the track's link chain; false leaves the
// node's value as it was.
bool ChannelValue(CSequenceBaseTrack* track, std::int32_t channel, float head, float length, float* out) {
    return SequenceTrack_GetLinkedValueAt(track, channel, head, length, out, nullptr);
}

// A colour track's packed colour at a head position.
bool ColourValue(CSequenceBaseTrack* track, float head, float length, std::uint32_t* out) {
    // Only a colour track fills out; for other types the number lands here and out keeps the
    // caller's default.
    float unused;
    return SequenceTrack_GetLinkedValueAt(track, 0, head, length, &unused, out);
}

// The area under a channel between two positions.
bool IntegrateChannel(CSequenceBaseTrack* track, std::int32_t channel, float from, float to, float* out) {
    return SequenceTrack_Integrate(track, channel, from, to, out);
}

// Goes from the lowest byte up, so the top byte lands in out[3], although it is channel 0 in the
// cache: 0xFF000000 gives {0, 0, 0, 1}.
void Unpack(std::uint32_t colour, float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
}

// Writes one parameter of sub-track t into the node.
void WriteParameter(CSequenceBaseTrack* parent, CSequenceBaseTrack* t, float h, float L, TrackEvalNode* n) {
    const bool real = t->m_type == eTrack_Real;
    // Writes the field only when the channel has a value, so a failed read keeps what the node
    // already held.
    auto one = [&](std::int32_t channel, float& field) {
        float v;
        if (ChannelValue(t, channel, h, L, &v)) field = v;
    };
    switch (t->m_subType) {
        case eParam_Gain: if (real) one(0, n->m_gain); break;
        case eParam_Pitch: if (real) one(0, n->m_pitch); break;
        case eParam_Falloff: if (real) one(0, n->m_falloff); break;
        case eParam_Rotation: one(0, n->m_rotation); break;
        case eParam_Position: one(0, n->m_posx), one(1, n->m_posy); break;
        case eParam_Scale: one(0, n->m_scalex), one(1, n->m_scaley); break;
        case eParam_Origin: one(0, n->m_xorigin), one(1, n->m_yorigin); break;
        case eParam_BlendAdd:
        case eParam_BlendMultiply: {
            // Starts from the neutral colour, all ones for multiplying and all zeros for adding.
            // Unlike the other parameters, a failed read therefore resets the node's colour to
            // neutral.
            std::uint32_t colour = t->m_subType == eParam_BlendMultiply ? 0xFFFFFFFFu : 0u;
            ColourValue(t, h, L, &colour);
            Unpack(colour, t->m_subType == eParam_BlendMultiply ? n->m_colorMultiply : n->m_colorAdd);
            break;
        }
        case eParam_ImageSpeed: {
            if (!real) break;
            one(0, n->m_imageSpeed);
            n->m_flags |= 4;
            // Stays at -1 unless the area below can be worked out.
            n->m_spriteFrame = -1;
            if (parent->m_type == eTrack_Graphic || parent->m_type == eTrack_Instance) {
                const CKeyFrameStore* store = Track_GetEffectiveStore(parent);
                const std::int32_t key = KeyFrameStore_FindKeyAt(store, h, L);
                float area;
                // The frame is the speed summed since the parent's current key began: a constant
                // 0.5 from a key at 10 to a head at 30 gives 10. The value read above comes first,
                // as integration builds no points.
                if (key >= 0 && IntegrateChannel(t, 0, store->m_keyframes[key]->m_position, h, &area))
                    n->m_spriteFrame = area;
            }
            break;
        }
        case eParam_ImageIndex:
            if (!real) break;
            one(0, n->m_imageIndex);
            n->m_flags |= 8;
            break;
        case eParam_FrameSize: if (real) one(0, n->m_frameSizeX), one(1, n->m_frameSizeY); break;
        case eParam_CharacterSpacing: if (real) one(0, n->m_characterSpacing); break;
        case eParam_LineSpacing: if (real) one(0, n->m_lineSpacing); break;
        case eParam_ParagraphSpacing: if (real) one(0, n->m_paragraphSpacing); break;
        default: break;
    }
}

}  // namespace

// Has to run again whenever the name changes. A missing or unknown name leaves sub-type 0, for
// which evaluation writes no parameter.
void SequenceTrack_ResolveBuiltinName(CSequenceBaseTrack* track) {
    track->m_subType = eParam_None;
    if (!track->m_name) return;
    for (const SParamName& p : kParamNames)
        if (strcasecmp(track->m_name, p.name) == 0) {
            track->m_subType = p.param;
            return;
        }
}

// Applies a track's sub-tracks to its node. inheritedMask holds the bits the parent allows to stay
// applied from one evaluation to the next.
void SequenceTrack_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      std::int32_t inheritedMask) {
    constexpr std::int32_t kOriginBit = 1 << eParam_Origin;
    // e starts with the parameters applied earlier that the parent still lets stand. Origin is
    // left out because it is reset to 0 below and must be written anew each time.
    std::int32_t e = inheritedMask & node->m_valueMask & ~kOriginBit;
    node->m_valueMask = e;
    node->m_setValues = 0;
    node->m_flags = 0;
    node->m_xorigin = node->m_yorigin = 0;
    for (CSequenceBaseTrack* t = track->m_subTracks.first; t; t = t->m_next) {
        if (t->m_type < eTrack_Real || t->m_type > eTrack_String || t->HasTag(eTag_Disable)) continue;
        // Keeps the shift below within the positive bits of a 32-bit integer.
        if (t->m_subType < 0 || t->m_subType > 30) continue;
        const std::int32_t bit = 1 << t->m_subType;
        // Without the data flag a parameter is written on every evaluation, and of two sub-tracks
        // with the same sub-type the later wins. With the flag, the first one wins.
        if (!t->m_dataFlag) {
            e &= ~bit;
        } else {
            // Applied once, unless the parent node writes it every time.
            if (e & bit) continue;
            if (node->m_setValues & bit) continue;
            e |= bit;
        }
        WriteParameter(track, t, head, length, node);
        node->m_setValues |= bit;
    }
    // A bit survives only if the parent has it too. A flagged position sub-track is skipped next
    // time if bit 14 is in inheritedMask, and written again if it is not.
    node->m_valueMask = inheritedMask & e & ~kOriginBit;
}
