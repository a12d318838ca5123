// The background and sprite element builtins: make, find, remove, and read or set each drawing
// property. Setters answer their start result whether or not they found the element; getters
// answer their own miss values. Also the find, exists and remove steps every element family
// shares.
#include <iterator>
#include <strings.h>

#include "layer_builtins_support.h"
#include "zarnith/foundation/support_utils.h"
#include "zarnith/rooms/room.h"
#include "zarnith/sprites/sprite.h"

using namespace layerbuiltins;

namespace {

// The target room is asked for afresh on each call instead of being kept, and it can be null:
// ElementDestroy tests for that before it removes anything.
CRoom* Target() { return CLayerManager::GetTargetRoomObj(); }

// Goes one step past StartElement, from the element to the drawing record it points to. Null means
// a wrong count, a missing element, one of another kind, or a background element without a record;
// in each case result already holds start, so callers simply return.
SLayerBackground* Background(RValue& result, double start, std::int32_t argc, RValue* args, std::int32_t n,
                             const char* name) {
    auto* e = StartElement<CLayerBackgroundElement>(result, start, argc, args, n, name, eLayerElementType_Background);
    return e ? e->m_pBackground : nullptr;
}

// Counterpart of Background for sprites. Their drawing properties are fields of the element
// itself, so the element is returned and there is no second pointer to test.
CLayerSpriteElement* Sprite(RValue& result, double start, std::int32_t argc, RValue* args, std::int32_t n,
                            const char* name) {
    return StartElement<CLayerSpriteElement>(result, start, argc, args, n, name, eLayerElementType_Sprite);
}

// ---- Backgrounds ----

ZARNITH_ROUTINE(F_LayerBackgroundGetID) {
    // With no console line passed, a missing layer gives -1 silently. The match is by the layer's
    // own name, so a background whose name differs from its layer's is not found here.
    NamedElementId(result, argc, args, "layer_background_get_id", eLayerElementType_Background);
}

ZARNITH_ROUTINE(F_LayerBackgroundExists) {
    // The background kind has its own answer for a wrong argument count: -1, where a layer or
    // element that is not found gives 0.
    ElementExists(result, argc, args, "layer_background_exists", eLayerElementType_Background);
}

ZARNITH_ROUTINE(F_LayerBackgroundCreate) {
    SetNumber(result, -1);
    // Nothing has been allocated yet at this check or at the layer check below, so both early
    // returns leave nothing to free and answer -1.
    if (!CountIs(argc, 2, "layer_background_create")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrRaise(room, argc, args, "layer_background_create() - could not find specified layer in current room");
    if (!layer) return;
    auto* e = static_cast<CLayerBackgroundElement*>(CLayerManager::GetNewElement(eLayerElementType_Background));
    // Only visibility, sprite, blend, alpha and speed are set below. Scales, tiling, stretch and
    // image index keep what the initialisation of SLayerBackground gives them, so a change of
    // defaults there shows up in backgrounds made here.
    auto* b = new SLayerBackground();
    b->visible = true;
    b->index = ArgInt(argc, args, 1);
    b->blend = 0xFFFFFFFF;
    b->alpha = 1;
    b->imageSpeed = 1;
    // The record has to hang on the element before PlaceElement runs, because in the current room
    // that call also builds the run-time part. Through this pointer the other background builtins
    // reach the record later.
    e->m_pBackground = b;
    // The new id replaces the -1 set at the start, so -1 stays the sign that nothing was made.
    SetNumber(result, PlaceElement(room, layer, e));
}

// The removal goes by id alone and does not compare the kind, so the id of a sprite element is
// accepted here too.
ZARNITH_ROUTINE(F_LayerBackgroundDestroy) { ElementDestroy(result, argc, args, "layer_background_destroy"); }

// The field is a template argument, so one body serves each bool property and a wrong field type
// fails to compile. The answer is -1 after a successful write as well; scripts cannot read success
// from it.
template <bool SLayerBackground::*Field>
void SetBackgroundFlag(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    if (SLayerBackground* b = Background(result, -1, argc, args, 2, name)) b->*Field = ArgBool(argc, args, 1);
}
// Float twin of SetBackgroundFlag. The value is stored as given, with no clamping: an alpha of 2
// or a negative scale reaches the record unchanged.
template <float SLayerBackground::*Field>
void SetBackgroundFloat(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    if (SLayerBackground* b = Background(result, -1, argc, args, 2, name)) b->*Field = ArgFloat(argc, args, 1);
}
// Here miss is the start result, so it is the answer both for a wrong count and for an element
// that is not found. A found record overwrites it with the flag.
template <bool SLayerBackground::*Field>
void GetBackgroundFlag(RValue& result, std::int32_t argc, RValue* args, const char* name, double miss) {
    if (SLayerBackground* b = Background(result, miss, argc, args, 1, name)) SetTruth(result, b->*Field);
}
// The stored float is widened for the result, so a script that set 0.1 reads back about
// 0.1000000015. Comparing for exact equality with the value that was set can therefore fail.
template <float SLayerBackground::*Field>
void GetBackgroundFloat(RValue& result, std::int32_t argc, RValue* args, const char* name, double miss) {
    if (SLayerBackground* b = Background(result, miss, argc, args, 1, name)) SetNumber(result, b->*Field);
}

// Visibility is a property of the background record here; the layer itself is not touched.
ZARNITH_ROUTINE(F_LayerBackgroundVisible) { SetBackgroundFlag<&SLayerBackground::visible>(result, argc, args, "layer_background_visible"); }
ZARNITH_ROUTINE(F_LayerBackgroundHTiled) { SetBackgroundFlag<&SLayerBackground::htiled>(result, argc, args, "layer_background_htiled"); }
ZARNITH_ROUTINE(F_LayerBackgroundVTiled) { SetBackgroundFlag<&SLayerBackground::vtiled>(result, argc, args, "layer_background_vtiled"); }
ZARNITH_ROUTINE(F_LayerBackgroundStretch) { SetBackgroundFlag<&SLayerBackground::stretch>(result, argc, args, "layer_background_stretch"); }
ZARNITH_ROUTINE(F_LayerBackgroundXScale) { SetBackgroundFloat<&SLayerBackground::xscale>(result, argc, args, "layer_background_xscale"); }
ZARNITH_ROUTINE(F_LayerBackgroundYScale) { SetBackgroundFloat<&SLayerBackground::yscale>(result, argc, args, "layer_background_yscale"); }
ZARNITH_ROUTINE(F_LayerBackgroundAlpha) { SetBackgroundFloat<&SLayerBackground::alpha>(result, argc, args, "layer_background_alpha"); }
// Writes the imageSpeed that layer_background_create starts at 1; layer_background_get_speed reads
// the same field.
ZARNITH_ROUTINE(F_LayerBackgroundSpeed) { SetBackgroundFloat<&SLayerBackground::imageSpeed>(result, argc, args, "layer_background_speed"); }

ZARNITH_ROUTINE(F_LayerBackgroundSprite) {
    // In this record index is the sprite and imageIndex is the frame. Only the sprite changes
    // here; the frame keeps its value, even if the new sprite has fewer frames.
    if (SLayerBackground* b = Background(result, -1, argc, args, 2, "layer_background_sprite")) b->index = ArgInt(argc, args, 1);
}

// The argument is read as a signed integer and the cast keeps its 32 bits, so -1 becomes
// 0xFFFFFFFF, the value a new background starts with.
ZARNITH_ROUTINE(F_LayerBackgroundBlend) {
    if (SLayerBackground* b = Background(result, -1, argc, args, 2, "layer_background_blend"))
        b->blend = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
}

// Has its own body instead of using SetBackgroundFloat because the frame must be fitted to the
// sprite before it is stored.
ZARNITH_ROUTINE(F_LayerBackgroundIndex) {
    SLayerBackground* b = Background(result, -1, argc, args, 2, "layer_background_index");
    if (!b) return;
    // Truncated, then wrapped into the sprite's frames when it has any.
    const float whole = static_cast<float>(Support_SaturatedInt32(ArgFloat(argc, args, 1)));
    // The count belongs to the sprite the record holds now, so a script that changes both should
    // set the sprite first. With 4 frames, 5.7 is cut to 5 and wraps to 1. With no frames the
    // whole number is stored as it is, since a remainder by 0 would give NaN.
    const std::int32_t frames = Layer_GetSpriteFrameCount(b->index);
    b->imageIndex = frames > 0 ? PositiveFmod(whole, static_cast<float>(frames)) : whole;
}

// A miss answers 1, the same as a visible background, so this getter cannot serve as a test for
// existence.
ZARNITH_ROUTINE(F_LayerBackgroundGetVisible) { GetBackgroundFlag<&SLayerBackground::visible>(result, argc, args, "layer_background_get_visible", 1); }
// The tiling and stretch getters answer 0 on a miss, which reads the same as a flag that is off.
ZARNITH_ROUTINE(F_LayerBackgroundGetHTiled) { GetBackgroundFlag<&SLayerBackground::htiled>(result, argc, args, "layer_background_get_htiled", 0); }
ZARNITH_ROUTINE(F_LayerBackgroundGetVTiled) { GetBackgroundFlag<&SLayerBackground::vtiled>(result, argc, args, "layer_background_get_vtiled", 0); }
ZARNITH_ROUTINE(F_LayerBackgroundGetStretch) { GetBackgroundFlag<&SLayerBackground::stretch>(result, argc, args, "layer_background_get_stretch", 0); }
// Both scale getters answer 1 on a miss, the neutral factor, so a script that multiplies by the
// answer is unaffected by a missing element.
ZARNITH_ROUTINE(F_LayerBackgroundGetXScale) { GetBackgroundFloat<&SLayerBackground::xscale>(result, argc, args, "layer_background_get_xscale", 1); }
ZARNITH_ROUTINE(F_LayerBackgroundGetYScale) { GetBackgroundFloat<&SLayerBackground::yscale>(result, argc, args, "layer_background_get_yscale", 1); }
// A miss answers 0 here, not the 1 that a new background starts with, so it looks like a fully
// transparent one.
ZARNITH_ROUTINE(F_LayerBackgroundGetAlpha) { GetBackgroundFloat<&SLayerBackground::alpha>(result, argc, args, "layer_background_get_alpha", 0); }
// Reads the frame as stored, after the cut and wrap of layer_background_index, so the answer can
// differ from the number the script passed in.
ZARNITH_ROUTINE(F_LayerBackgroundGetIndex) { GetBackgroundFloat<&SLayerBackground::imageIndex>(result, argc, args, "layer_background_get_index", -1); }
ZARNITH_ROUTINE(F_LayerBackgroundGetSpeed) { GetBackgroundFloat<&SLayerBackground::imageSpeed>(result, argc, args, "layer_background_get_speed", 0); }

// Gives the value last stored by create, layer_background_sprite or layer_background_change; -1
// stands for a miss.
ZARNITH_ROUTINE(F_LayerBackgroundGetSprite) {
    if (SLayerBackground* b = Background(result, -1, argc, args, 1, "layer_background_get_sprite")) SetNumber(result, b->index);
}

// A miss answers 0, which is also a blend a script can set, so the two cases look alike.
ZARNITH_ROUTINE(F_LayerBackgroundGetBlend) {
    if (SLayerBackground* b = Background(result, 0, argc, args, 1, "layer_background_get_blend")) SetNumber(result, b->blend);
}

// ---- Sprites ----

ZARNITH_ROUTINE(F_LayerSpriteGetID) {
    // Unlike the background lookup, this one takes the element's name as a second argument, so it
    // does not go through NamedElementId, which compares with the layer's name.
    SetNumber(result, -1);
    if (!CountIs(argc, 2, "layer_sprite_get_id")) return;
    CRoom* room = Target();
    const CLayer* layer = FindLayer(room, argc, args, 0);
    if (!layer) return;
    const char* name = ArgText(argc, args, 1);
    // A null text is replaced by an empty string, so the lookup is handed a valid pointer in
    // either case.
    const CLayerElementBase* e = CLayerManager::GetElementFromName(room, layer, name ? name : "");
    // The kind is tested after the name lookup. When the element found is of another kind the
    // answer stays -1 and no further search is made.
    if (e && e->m_type == eLayerElementType_Sprite) SetNumber(result, e->m_id);
}

// For this kind a wrong count and a missing layer or element all answer 0.
ZARNITH_ROUTINE(F_LayerSpriteExists) { ElementExists(result, argc, args, "layer_sprite_exists", eLayerElementType_Sprite); }

// Makes a sprite element in the same order as layer_background_create: checks first, then
// allocation, then placement. Fields not set here keep what GetNewElement gave them.
ZARNITH_ROUTINE(F_LayerSpriteCreate) {
    SetNumber(result, -1);
    if (!CountIs(argc, 4, "layer_sprite_create")) return;
    CRoom* room = Target();
    CLayer* layer = FindLayerOrRaise(room, argc, args, "layer_sprite_create() - could not find specified layer in current room\n");
    if (!layer) return;
    // The cast is unchecked and relies on GetNewElement returning an object of the kind asked for;
    // the two kinds must be changed together.
    auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
    // The script order is layer, x, y, sprite, so the sprite is argument 3 while the position
    // comes from 1 and 2. All three are set before PlaceElement, which may build the run-time part
    // from the element.
    e->m_spriteIndex = ArgInt(argc, args, 3);
    e->m_x = ArgFloat(argc, args, 1);
    e->m_y = ArgFloat(argc, args, 2);
    SetNumber(result, PlaceElement(room, layer, e));
}

ZARNITH_ROUTINE(F_LayerSpriteDestroy) { ElementDestroy(result, argc, args, "layer_sprite_destroy"); }

// Sprite twin of SetBackgroundFloat: it writes straight to the element, stores the value unclamped
// and answers -1 in all cases.
template <float CLayerSpriteElement::*Field>
void SetSpriteFloat(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    if (CLayerSpriteElement* e = Sprite(result, -1, argc, args, 2, name)) e->*Field = ArgFloat(argc, args, 1);
}
// Sprite twin of GetBackgroundFloat, with the same widening from float; miss covers a wrong count
// as well as a missing element.
template <float CLayerSpriteElement::*Field>
void GetSpriteFloat(RValue& result, std::int32_t argc, RValue* args, const char* name, double miss) {
    if (CLayerSpriteElement* e = Sprite(result, miss, argc, args, 1, name)) SetNumber(result, e->*Field);
}

// Swaps the sprite and nothing else: frame, speed, scale, angle and blend carry over.
ZARNITH_ROUTINE(F_LayerSpriteChange) {
    if (CLayerSpriteElement* e = Sprite(result, -1, argc, args, 2, "layer_sprite_change")) e->m_spriteIndex = ArgInt(argc, args, 1);
}

// Differs from its neighbours twice: it answers 0 instead of -1, and it goes through the element's
// SetImageIndex instead of writing m_imageIndex directly.
ZARNITH_ROUTINE(F_LayerSpriteIndex) {
    if (CLayerSpriteElement* e = Sprite(result, 0, argc, args, 2, "layer_sprite_index")) e->SetImageIndex(ArgFloat(argc, args, 1));
}

// Same signed read and cast as layer_background_blend, so the 32 bits arrive unchanged.
ZARNITH_ROUTINE(F_LayerSpriteBlend) {
    if (CLayerSpriteElement* e = Sprite(result, -1, argc, args, 2, "layer_sprite_blend"))
        e->m_blend = static_cast<std::uint32_t>(ArgInt(argc, args, 1));
}

ZARNITH_ROUTINE(F_LayerSpriteSpeed) { SetSpriteFloat<&CLayerSpriteElement::m_imageSpeed>(result, argc, args, "layer_sprite_speed"); }
ZARNITH_ROUTINE(F_LayerSpriteXScale) { SetSpriteFloat<&CLayerSpriteElement::m_xscale>(result, argc, args, "layer_sprite_xscale"); }
ZARNITH_ROUTINE(F_LayerSpriteYScale) { SetSpriteFloat<&CLayerSpriteElement::m_yscale>(result, argc, args, "layer_sprite_yscale"); }
ZARNITH_ROUTINE(F_LayerSpriteAngle) { SetSpriteFloat<&CLayerSpriteElement::m_angle>(result, argc, args, "layer_sprite_angle"); }
ZARNITH_ROUTINE(F_LayerSpriteAlpha) { SetSpriteFloat<&CLayerSpriteElement::m_alpha>(result, argc, args, "layer_sprite_alpha"); }
// Position is the element's own x, the field layer_sprite_create fills from argument 1.
ZARNITH_ROUTINE(F_LayerSpriteX) { SetSpriteFloat<&CLayerSpriteElement::m_x>(result, argc, args, "layer_sprite_x"); }
ZARNITH_ROUTINE(F_LayerSpriteY) { SetSpriteFloat<&CLayerSpriteElement::m_y>(result, argc, args, "layer_sprite_y"); }

ZARNITH_ROUTINE(F_LayerSpriteGetSprite) {
    if (CLayerSpriteElement* e = Sprite(result, -1, argc, args, 1, "layer_sprite_get_sprite")) SetNumber(result, e->m_spriteIndex);
}
// As with backgrounds, a miss answers 0, which a stored blend of 0 also gives.
ZARNITH_ROUTINE(F_LayerSpriteGetBlend) {
    if (CLayerSpriteElement* e = Sprite(result, 0, argc, args, 1, "layer_sprite_get_blend")) SetNumber(result, e->m_blend);
}
// Reads the field directly, though layer_sprite_index sets it through SetImageIndex; what comes
// back is whatever that call left there.
ZARNITH_ROUTINE(F_LayerSpriteGetIndex) { GetSpriteFloat<&CLayerSpriteElement::m_imageIndex>(result, argc, args, "layer_sprite_get_index", -1); }
ZARNITH_ROUTINE(F_LayerSpriteGetSpeed) { GetSpriteFloat<&CLayerSpriteElement::m_imageSpeed>(result, argc, args, "layer_sprite_get_speed", 0); }
// Miss values follow the background getters: 1 for the scales, 0 for speed and alpha, -1 for the
// frame.
ZARNITH_ROUTINE(F_LayerSpriteGetXScale) { GetSpriteFloat<&CLayerSpriteElement::m_xscale>(result, argc, args, "layer_sprite_get_xscale", 1); }
ZARNITH_ROUTINE(F_LayerSpriteGetYScale) { GetSpriteFloat<&CLayerSpriteElement::m_yscale>(result, argc, args, "layer_sprite_get_yscale", 1); }
ZARNITH_ROUTINE(F_LayerSpriteGetAngle) { GetSpriteFloat<&CLayerSpriteElement::m_angle>(result, argc, args, "layer_sprite_get_angle", 0); }
ZARNITH_ROUTINE(F_LayerSpriteGetAlpha) { GetSpriteFloat<&CLayerSpriteElement::m_alpha>(result, argc, args, "layer_sprite_get_alpha", 0); }
ZARNITH_ROUTINE(F_LayerSpriteGetX) { GetSpriteFloat<&CLayerSpriteElement::m_x>(result, argc, args, "layer_sprite_get_x", 0); }
ZARNITH_ROUTINE(F_LayerSpriteGetY) { GetSpriteFloat<&CLayerSpriteElement::m_y>(result, argc, args, "layer_sprite_get_y", 0); }

}  // namespace

namespace layerbuiltins {

void ElementExists(RValue& result, std::int32_t argc, RValue* args, const char* name, eLayerElementType kind,
                   const char* missing) {
    // Two start results are needed because this first one is seen only when the count is wrong; a
    // background then answers -1, other kinds 0.
    SetNumber(result, kind == eLayerElementType_Background ? -1 : 0);
    if (!CountIs(argc, 2, name)) return;
    // Past the count check each kind answers 0 on a miss, so the -1 of a background must be
    // replaced before the layer lookup can fail.
    SetNumber(result, 0);
    // A null missing line selects the silent lookup; otherwise the same search also prints that
    // line when the layer is not there.
    const CLayer* layer = missing ? FindLayerOrSay(Target(), argc, args, missing) : FindLayer(Target(), argc, args, 0);
    if (layer) SetTruth(result, FirstInLayerIs(layer, ArgInt(argc, args, 1), kind));
}

// The kind is compared once, on the element the id lookup returns. An id held by another kind is
// therefore a plain false, as is an id that is not in this layer.
bool FirstInLayerIs(const CLayer* layer, std::int32_t id, eLayerElementType kind) {
    const CLayerElementBase* e = CLayerManager::GetElementInLayer(layer, id);
    return e && e->m_type == kind;
}

void NamedElementId(RValue& result, std::int32_t argc, RValue* args, const char* name, eLayerElementType kind,
                    const char* missing) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, name)) return;
    const CLayer* layer = missing ? FindLayerOrSay(Target(), argc, args, missing) : FindLayer(Target(), argc, args, 0);
    // A layer without a name cannot match anything, and its null name must not reach strcasecmp
    // below.
    if (!layer || !layer->m_pName) return;
    for (const CLayerElementBase* e = layer->m_elements.first; e; e = e->m_flink) {
        // Nameless elements are skipped before the comparison because strcasecmp needs two valid
        // strings. Case is ignored, so "sky" matches a layer called "Sky".
        if (!e->m_pName || strcasecmp(e->m_pName, layer->m_pName) != 0) continue;
        // The first name match ends the walk whatever its kind. In layer "Sky", a sprite named
        // "sky" ahead of a background named "Sky" makes the background lookup answer -1.
        if (e->m_type == kind) SetNumber(result, e->m_id);
        return;
    }
}

void ElementDestroy(RValue& result, std::int32_t argc, RValue* args, const char* name) {
    SetNumber(result, -1);
    if (!CountIs(argc, 1, name)) return;
    // The result stays -1 whether or not an element was removed. Without a target room the call
    // does nothing.
    if (CRoom* room = Target()) CLayerManager::RemoveElement(room, ArgInt(argc, args, 0), true, false);
}

std::int32_t PlaceElement(CRoom* room, CLayer* layer, CLayerElementBase* e) {
    // The target room need not be the one being run, and the comparison with Run_Room decides
    // whether the run-time part is built now.
    return CLayerManager::AddNewElement(room, layer, e, room == Run_Room);
}

// Each row holds the script name, the routine, its argument count and a short signature. The count
// repeats the number the routine passes to CountIs, so change both together.
// layer_background_change is a second name for the layer_background_sprite routine.
const SFunctionRow kBackgroundEntries[] = {
    {"layer_background_get_id", F_LayerBackgroundGetID, 1, "layer → id"},
    {"layer_background_exists", F_LayerBackgroundExists, 2, "layer, element id → true or false"},
    {"layer_background_create", F_LayerBackgroundCreate, 2, "layer, sprite → element id"},
    {"layer_background_destroy", F_LayerBackgroundDestroy, 1, "element id"},
    {"layer_background_visible", F_LayerBackgroundVisible, 2, "element, flag"},
    {"layer_background_htiled", F_LayerBackgroundHTiled, 2, "element, flag"},
    {"layer_background_vtiled", F_LayerBackgroundVTiled, 2, "element, flag"},
    {"layer_background_xscale", F_LayerBackgroundXScale, 2, "element, scale"},
    {"layer_background_yscale", F_LayerBackgroundYScale, 2, "element, scale"},
    {"layer_background_stretch", F_LayerBackgroundStretch, 2, "element, flag"},
    {"layer_background_blend", F_LayerBackgroundBlend, 2, "element, colour"},
    {"layer_background_alpha", F_LayerBackgroundAlpha, 2, "element, alpha"},
    {"layer_background_index", F_LayerBackgroundIndex, 2, "element, index"},
    {"layer_background_speed", F_LayerBackgroundSpeed, 2, "element, speed"},
    {"layer_background_sprite", F_LayerBackgroundSprite, 2, "element, sprite"},
    {"layer_background_change", F_LayerBackgroundSprite, 2, "element, sprite"},
    {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1, "element → true or false"},
    {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1, "element → sprite index"},
    {"layer_background_get_htiled", F_LayerBackgroundGetHTiled, 1, "element → true or false"},
    {"layer_background_get_vtiled", F_LayerBackgroundGetVTiled, 1, "element → true or false"},
    {"layer_background_get_xscale", F_LayerBackgroundGetXScale, 1, "element → xscale"},
    {"layer_background_get_yscale", F_LayerBackgroundGetYScale, 1, "element → yscale"},
    {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1, "element → true or false"},
    {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1, "element → colour"},
    {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1, "element → alpha"},
    {"layer_background_get_index", F_LayerBackgroundGetIndex, 1, "element → image index"},
    {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1, "element → image speed"},
};
// The header declares the array without a size, so other files cannot compute this. It is taken
// from the initialiser here and follows when rows are added.
const int kBackgroundEntryCount = static_cast<int>(std::size(kBackgroundEntries));

// The table is const at namespace scope and would be private to this file without the extern
// declaration in the included header. For create, the count of 4 includes the layer.
const SFunctionRow kSpriteEntries[] = {
    {"layer_sprite_get_id", F_LayerSpriteGetID, 2, "layer, name → id"},
    {"layer_sprite_exists", F_LayerSpriteExists, 2, "layer, element id → true or false"},
    {"layer_sprite_create", F_LayerSpriteCreate, 4, "layer, x, y, sprite → element id"},
    {"layer_sprite_destroy", F_LayerSpriteDestroy, 1, "element id"},
    {"layer_sprite_change", F_LayerSpriteChange, 2, "element, sprite"},
    {"layer_sprite_index", F_LayerSpriteIndex, 2, "element, image index"},
    {"layer_sprite_speed", F_LayerSpriteSpeed, 2, "element, speed"},
    {"layer_sprite_xscale", F_LayerSpriteXScale, 2, "element, scale"},
    {"layer_sprite_yscale", F_LayerSpriteYScale, 2, "element, scale"},
    {"layer_sprite_angle", F_LayerSpriteAngle, 2, "element, angle"},
    {"layer_sprite_blend", F_LayerSpriteBlend, 2, "element, colour"},
    {"layer_sprite_alpha", F_LayerSpriteAlpha, 2, "element, alpha"},
    {"layer_sprite_x", F_LayerSpriteX, 2, "element, value"},
    {"layer_sprite_y", F_LayerSpriteY, 2, "element, value"},
    {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1, "element → sprite index"},
    {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1, "element → image index"},
    {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1, "element → image speed"},
    {"layer_sprite_get_xscale", F_LayerSpriteGetXScale, 1, "element → xscale or yscale"},
    {"layer_sprite_get_yscale", F_LayerSpriteGetYScale, 1, "element → xscale or yscale"},
    {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1, "element → angle"},
    {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1, "element → colour"},
    {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1, "element → alpha"},
    {"layer_sprite_get_x", F_LayerSpriteGetX, 1, "element → x"},
    {"layer_sprite_get_y", F_LayerSpriteGetY, 1, "element → y"},
};
// Derived like kBackgroundEntryCount, so a new row needs no second edit.
const int kSpriteEntryCount = static_cast<int>(std::size(kSpriteEntries));

}  // namespace layerbuiltins
