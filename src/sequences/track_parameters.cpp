#include <cstring>
#include <strings.h>

#include "zarnith/sequences/sequence_playback.h"

namespace {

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

// One channel's value at a head position through the track's link chain; false leaves the
// node's value as it was.
bool ChannelValue(CSequenceBaseTrack* track, std::int32_t channel, float head, float length, float* out) {
    (void)track, (void)channel, (void)head, (void)length, (void)out;
    return false;
}

// A colour track's packed colour at a head position.
bool ColourValue(CSequenceBaseTrack* track, float head, float length, std::uint32_t* out) {
    (void)track, (void)head, (void)length, (void)out;
    return false;
}

// The area under a channel between two positions.
bool IntegrateChannel(CSequenceBaseTrack* track, std::int32_t channel, float from, float to, float* out) {
    (void)track, (void)channel, (void)from, (void)to, (void)out;
    return false;
}

void Unpack(std::uint32_t colour, float out[4]) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<float>((colour >> (8 * c)) & 0xFF) / 255.0f;
}

// Writes one parameter of sub-track t into the node.
void WriteParameter(CSequenceBaseTrack* parent, CSequenceBaseTrack* t, float h, float L, TrackEvalNode* n) {
    const bool real = t->m_type == eTrack_Real;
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
            std::uint32_t colour = t->m_subType == eParam_BlendMultiply ? 0xFFFFFFFFu : 0u;
            ColourValue(t, h, L, &colour);
            Unpack(colour, t->m_subType == eParam_BlendMultiply ? n->m_colorMultiply : n->m_colorAdd);
            break;
        }
        case eParam_ImageSpeed: {
            if (!real) break;
            one(0, n->m_imageSpeed);
            n->m_flags |= 4;
            n->m_spriteFrame = -1;
            if (parent->m_type == eTrack_Graphic || parent->m_type == eTrack_Instance) {
                const CKeyFrameStore* store = Track_GetEffectiveStore(parent);
                const std::int32_t key = KeyFrameStore_FindKeyAt(store, h, L);
                float area;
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

void SequenceTrack_ResolveBuiltinName(CSequenceBaseTrack* track) {
    track->m_subType = eParam_None;
    if (!track->m_name) return;
    for (const SParamName& p : kParamNames)
        if (strcasecmp(track->m_name, p.name) == 0) {
            track->m_subType = p.param;
            return;
        }
}

void SequenceTrack_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      std::int32_t inheritedMask) {
    constexpr std::int32_t kOriginBit = 1 << eParam_Origin;
    std::int32_t e = inheritedMask & node->m_valueMask & ~kOriginBit;
    node->m_valueMask = e;
    node->m_setValues = 0;
    node->m_flags = 0;
    node->m_xorigin = node->m_yorigin = 0;
    for (CSequenceBaseTrack* t = track->m_subTracks.first; t; t = t->m_next) {
        if (t->m_type < eTrack_Real || t->m_type > eTrack_String || t->HasTag(eTag_Disable)) continue;
        if (t->m_subType < 0 || t->m_subType > 30) continue;
        const std::int32_t bit = 1 << t->m_subType;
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
    node->m_valueMask = inheritedMask & e & ~kOriginBit;
}
