// The "SequenceEvalNode" script view: what the last evaluation put in a node, read and
// overridden by scripts before it is applied. A transform write rebuilds the matrix from the
// parts; a matrix or colour write sets the node's parameter bits so that playback takes it.
#include <cmath>
#include <iterator>
#include <vector>

#include "sequence_view_support.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/sequences/sequence_playback.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/conversions.h"
#include "zarnith/value/native_property_args.h"

namespace {

// Backs a script-visible property table with native getters and setters that read and write fields
// of a TrackEvalNode directly. SequenceEvalNode_InitObject hands the table to a node, after which
// each property access lands in one of the functions here with the node as self and the value, if
// any, in args[0]. Position, rotation, scale and origin are inputs to m_matrix, so their setters
// recompute it, while a direct matrix write leaves those inputs as they were. Setters leave traces
// in two separate masks: m_flags for origin, image speed and image index, and m_setValues for
// parameter bits. Kind-specific values depend on the type of the node's track.
QVObjectBase* g_nodePrototype = nullptr;  // shared by every node, rooted

// The static_cast checks nothing at run time, so these accessors rely on self being a
// TrackEvalNode.
TrackEvalNode* Node(CInstance* self) { return static_cast<TrackEvalNode*>(AsObject(self)); }
// A true result makes the caller return at once, so a getter leaves its result untouched and a
// setter stores nothing. Matrix, colour and activeTracks accept an index and therefore do not use
// these helpers.
bool RefuseGet(RValue** args) { return NativeProperty_RefuseIndex(NativeGetterIndex(args)); }
bool RefuseSet(RValue** args) { return NativeProperty_RefuseIndex(NativeSetterIndex(args)); }

// Parameter bits of the node (by parameter kind).
constexpr std::int32_t Bit(int param) { return std::int32_t{1} << param; }
// These are bit positions, not masks: Bit(9) is 1 << 9, or 512. The highest, 23, fits well within
// the signed 32-bit m_setValues. Both frame size properties share bit 20.
constexpr int kParamRotation = 8, kParamColourAdd = 9, kParamColourMultiply = 10, kParamPosition = 14,
              kParamScale = 15, kParamFrameSize = 20, kParamCharacterSpacing = 21, kParamLineSpacing = 22,
              kParamParagraphSpacing = 23;
// Override flags.
constexpr std::uint8_t kXOriginSet = 1, kYOriginSet = 2, kImageSpeedSet = 4, kImageIndexSet = 8;

// The -1 for a node without a track equals no eSequenceTrackType value, so the type tests below
// fail and need no null check of their own.
std::int32_t TrackType(const TrackEvalNode* node) { return node->m_track ? node->m_track->m_type : -1; }

// Whatever m_matrix held before is lost, including elements a script wrote through the matrix
// property, because only the separate parts feed the result.
void RebuildMatrix(TrackEvalNode* n) {
    // Indexes 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this resets it to identity
    // before the transform is applied.
    for (int i = 0; i < 16; ++i) n->m_matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
    Sequence_ApplyTransform(n->m_matrix, n->m_posx, n->m_posy, n->m_scalex, n->m_scaley, n->m_rotation, n->m_xorigin,
                            n->m_yorigin);
}

// The field is a template argument, so each property gets a plain function of its own that fits a
// table slot without extra data.
template <float TrackEvalNode::*Field>
void GetFloat(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SetNumber(*result, Node(self)->*Field);
}

// posx, posy, rotation, scale and origin: stored, then the matrix rebuilt from them.
template <float TrackEvalNode::*Field, std::uint8_t Flag = 0>
void SetTransformPart(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    TrackEvalNode* n = Node(self);
    // The field must be stored before RebuildMatrix runs, since the rebuild reads it back from the
    // node.
    n->*Field = static_cast<float>(RValue_ToReal(args[0]));
    // Flag defaults to 0, which leaves m_flags unchanged; the two origin properties pass 1 and 2.
    n->m_flags |= Flag;
    RebuildMatrix(n);
}

// For values that are not inputs to the matrix, so nothing is rebuilt. Image index and image speed
// also raise their flag; gain, pitch and falloff leave m_flags alone.
template <float TrackEvalNode::*Field, std::uint8_t Flag = 0>
void SetFloat(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    TrackEvalNode* n = Node(self);
    n->*Field = static_cast<float>(RValue_ToReal(args[0]));
    n->m_flags |= Flag;
}

void GetMatrix(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const TrackEvalNode* n = Node(self);
    const std::int32_t index = NativeGetterIndex(args);
    // Without an index the whole matrix is returned, widened from float to double; with one, a
    // single element is.
    if (index == ARRAY_INDEX_NONE) {
        double values[16];
        for (int i = 0; i < 16; ++i) values[i] = n->m_matrix[i];
        SequenceView_RealArray(result, values, 16);
        return;
    }
    if (index < 0 || index > 15) {
        Error_Raise("trying to access index %d from an array with 16 elements", index);
        return;
    }
    SetNumber(*result, n->m_matrix[index]);
}

void SetMatrix(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    TrackEvalNode* n = Node(self);
    const std::int32_t index = NativeSetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        double values[16];
        // The values go into a local array first, so a rejected argument leaves the node's matrix
        // and parameter bits as they were.
        if (!SequenceView_Reals(args[0], 16, values)) {
            Error_Raise("Invalid array passed to matrix property");
            return;
        }
        for (int i = 0; i < 16; ++i) n->m_matrix[i] = static_cast<float>(values[i]);
    } else {
        if (index < 0 || index > 15) {
            Error_Raise("Trying to access index %d from an array with 16 elements", index);
            return;
        }
        n->m_matrix[index] = static_cast<float>(RValue_ToReal(args[0]));
    }
    // Reached by a whole write and by a single element alike, and in both cases all three bits are
    // raised. The parts are not derived back from the matrix: posx still reads its old value, and
    // the next write to a transform part replaces this matrix.
    n->m_setValues |= Bit(kParamRotation) | Bit(kParamPosition) | Bit(kParamScale);
}

// The colour factors: stored red, green, blue, alpha; read whole as [alpha, red, green, blue]
// but one component by its stored place.
template <float (TrackEvalNode::*Field)[4]>
void GetColour(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    const float* c = Node(self)->*Field;
    const std::int32_t index = NativeGetterIndex(args);
    if (index == ARRAY_INDEX_NONE) {
        // Stored {1, 0.5, 0, 0.25} reads as [0.25, 1, 0.5, 0], whereas index 0 alone gives the red
        // 1.
        const double values[4] = {c[3], c[0], c[1], c[2]};
        SequenceView_RealArray(result, values, 4);
        return;
    }
    if (index < 0 || index > 3) {
        Error_Raise("trying to access index %d from an array with 4 elements", index);
        return;
    }
    SetNumber(*result, c[index]);
}

template <float (TrackEvalNode::*Field)[4], int Param>
void SetColour(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    TrackEvalNode* n = Node(self);
    float* c = n->*Field;
    const std::int32_t index = NativeSetterIndex(args);
    if (index != ARRAY_INDEX_NONE) {
        if (index < 0 || index > 3) {
            Error_Raise("Trying to access index %d from an array with 4 elements", index);
            return;
        }
        c[index] = static_cast<float>(RValue_ToReal(args[0]));
        return;
    }
    // A whole write takes either an array of four reals or a single packed integer; both end by
    // raising the parameter bit.
    if (RValue_Kind(*args[0]) == eRValueKind_array) {
        double values[4];
        if (!SequenceView_Reals(args[0], 4, values)) {
            Error_Raise("Invalid array passed to %s property", Param == kParamColourAdd ? "colorAdd" : "colorMultiply");
            return;
        }
        // Undoes the order GetColour uses: places 0, 1 and 2 take values 1, 2 and 3, and place 3
        // wraps round to value 0, the alpha.
        for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(values[(i + 1) % 4]);
    } else {
        // Unsigned, so that a word with its top bit set shifts down without sign bits.
        const auto word = static_cast<std::uint32_t>(RValue_ToInt32(args[0]));
        // The lowest byte is red and the highest alpha. For 0x80FF4000 the factors are 0, 64/255,
        // 1 and 128/255; a word with an empty top byte gives alpha 0.
        for (int i = 0; i < 4; ++i) c[i] = static_cast<float>(static_cast<double>((word >> (8 * i)) & 0xFF) / 255.0);
    }
    n->m_setValues |= Bit(Param);
}

// A kind-specific word: its value on a node of that track type, else the stand-in.
template <std::int32_t TrackEvalNode::*Field, std::int32_t Type, int Otherwise>
void GetKindInt(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    const TrackEvalNode* n = Node(self);
    SetNumber(*result, TrackType(n) == Type ? n->*Field : Otherwise);
}

void GetNested(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    const TrackEvalNode* n = Node(self);
    // The type is tested before m_nested is used, so other nodes take the same path as a sequence
    // node with nothing nested.
    SequenceView_ObjectOrMinusOne(result, TrackType(n) == eTrack_Sequence ? n->m_nested : nullptr);
}

template <float TrackEvalNode::*Field>
void GetTextLayout(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    const TrackEvalNode* n = Node(self);
    SetNumber(*result, TrackType(n) == eTrack_Text ? n->*Field : -1);
}

// Text layout values: kept on text-track nodes only, silently ignored elsewhere.
template <float TrackEvalNode::*Field, int Param>
void SetTextLayout(CInstance* self, CInstance*, RValue*, std::int32_t, RValue** args) {
    if (RefuseSet(args)) return;
    TrackEvalNode* n = Node(self);
    // Conversion comes before the type test, so the argument is converted even when the value is
    // then dropped.
    const auto value = static_cast<float>(RValue_ToReal(args[0]));
    if (TrackType(n) != eTrack_Text) return;
    n->*Field = value;
    n->m_setValues |= Bit(Param);
}

void GetTrack(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_ObjectOrMinusOne(result, Node(self)->m_track);
}

void GetParent(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    if (RefuseGet(args)) return;
    SequenceView_ObjectOrMinusOne(result, Node(self)->m_parent);
}

void GetChildren(CInstance* self, CInstance*, RValue* result, std::int32_t, RValue** args) {
    std::vector<QVObjectBase*> children;
    // Follows the sibling links from the first child, so list order is link order; a node without
    // children gives an empty list.
    for (TrackEvalNode* c = Node(self)->m_firstChild; c; c = c->m_next) children.push_back(c);
    SequenceView_ReadList(result, children, NativeGetterIndex(args));
}

using N = TrackEvalNode;
// A null third entry means the property has no setter. Both spellings of each colour name use the
// same functions, and so the same storage.
constexpr SNativeProperty kNodeProperties[] = {
    {"posx", GetFloat<&N::m_posx>, SetTransformPart<&N::m_posx>},
    {"posy", GetFloat<&N::m_posy>, SetTransformPart<&N::m_posy>},
    {"rotation", GetFloat<&N::m_rotation>, SetTransformPart<&N::m_rotation>},
    {"scalex", GetFloat<&N::m_scalex>, SetTransformPart<&N::m_scalex>},
    {"scaley", GetFloat<&N::m_scaley>, SetTransformPart<&N::m_scaley>},
    {"xorigin", GetFloat<&N::m_xorigin>, SetTransformPart<&N::m_xorigin, kXOriginSet>},
    {"yorigin", GetFloat<&N::m_yorigin>, SetTransformPart<&N::m_yorigin, kYOriginSet>},
    {"gain", GetFloat<&N::m_gain>, SetFloat<&N::m_gain>},
    {"pitch", GetFloat<&N::m_pitch>, SetFloat<&N::m_pitch>},
    {"falloff", GetFloat<&N::m_falloff>, SetFloat<&N::m_falloff>},
    {"imageindex", GetFloat<&N::m_imageIndex>, SetFloat<&N::m_imageIndex, kImageIndexSet>},
    {"imagespeed", GetFloat<&N::m_imageSpeed>, SetFloat<&N::m_imageSpeed, kImageSpeedSet>},
    {"matrix", GetMatrix, SetMatrix},
    {"colormultiply", GetColour<&N::m_colorMultiply>, SetColour<&N::m_colorMultiply, kParamColourMultiply>},
    {"colourmultiply", GetColour<&N::m_colorMultiply>, SetColour<&N::m_colorMultiply, kParamColourMultiply>},
    {"coloradd", GetColour<&N::m_colorAdd>, SetColour<&N::m_colorAdd, kParamColourAdd>},
    {"colouradd", GetColour<&N::m_colorAdd>, SetColour<&N::m_colorAdd, kParamColourAdd>},
    {"spriteIndex", GetKindInt<&N::m_spriteIndex, eTrack_Graphic, -1>, nullptr},
    {"emitterIndex", GetKindInt<&N::m_emitterIndex, eTrack_Audio, -1>, nullptr},
    {"soundIndex", GetKindInt<&N::m_soundIndex, eTrack_Audio, -1>, nullptr},
    {"instanceID", GetKindInt<&N::m_instanceId, eTrack_Instance, -4>, nullptr},
    {"sequenceID", GetKindInt<&N::m_sequenceId, eTrack_Sequence, -1>, nullptr},
    {"sequence", GetNested, nullptr},
    {"frameSizeX", GetTextLayout<&N::m_frameSizeX>, SetTextLayout<&N::m_frameSizeX, kParamFrameSize>},
    {"frameSizeY", GetTextLayout<&N::m_frameSizeY>, SetTextLayout<&N::m_frameSizeY, kParamFrameSize>},
    {"characterSpacing", GetTextLayout<&N::m_characterSpacing>, SetTextLayout<&N::m_characterSpacing, kParamCharacterSpacing>},
    {"lineSpacing", GetTextLayout<&N::m_lineSpacing>, SetTextLayout<&N::m_lineSpacing, kParamLineSpacing>},
    {"paragraphSpacing", GetTextLayout<&N::m_paragraphSpacing>, SetTextLayout<&N::m_paragraphSpacing, kParamParagraphSpacing>},
    {"track", GetTrack, nullptr},
    {"parent", GetParent, nullptr},
    {"activeTracks", GetChildren, nullptr},
};
// Adding or removing a property stops the build until this number is changed to match.
static_assert(std::size(kNodeProperties) == 31);

}  // namespace

void SequenceEvalNode_InitObject(TrackEvalNode* node) {
    // The prototype pointer is passed by address and shared, so one table serves the nodes and the
    // values stay in each node's own fields.
    QVObjectBase::SetupNativePrototype(node, &g_nodePrototype, "SequenceEvalNode", "SequenceEvalNodePrototype",
                                       kNodeProperties, static_cast<std::int32_t>(std::size(kNodeProperties)));
}
