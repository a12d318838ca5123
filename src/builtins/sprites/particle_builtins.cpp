// Each builtin reads an argument only when it was passed (the registry does not enforce the
// counts); an index that names nothing makes a builtin do nothing.
#include "zarnith/builtins/sprites/particle_builtins.h"

#include <iterator>

#include "zarnith/foundation/console.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/routine.h"
#include "zarnith/value/rvalue.h"

namespace {

// Lets scripts create, set up and run particle types, systems, emitters and effects, which they
// name by integer index. A setter for a type or system resolves argument 0 through Type or System
// and writes the record's fields directly; the other routines mostly pass their arguments on to
// the particle engine. No record pointer is kept between calls, so an index is looked up afresh
// each time. The tables near the end tie script names to routines, and Particle_InitFunctions
// hands them to the registry, with the layer rows in the middle when rooms have layers.
SParticleType* Type(std::int32_t argc, RValue* args) { return ParticleType_Get(ArgInt(argc, args, 0)); }
// May return null, so a caller tests the pointer before it touches a field.
SParticleSystem* System(std::int32_t argc, RValue* args) { return ParticleSystem_Get(ArgInt(argc, args, 0)); }
// Colours are read as integers and their bits kept.
std::uint32_t Colour(std::int32_t argc, RValue* args, int i) { return static_cast<std::uint32_t>(ArgInt(argc, args, i)); }

// The layer a script names by text or by id, in the target room; null when there is none.
CLayer* NamedLayer(std::int32_t argc, RValue* args, int i) {
    // The room is asked for on each call, so the same layer name can give another layer once the
    // target room has changed.
    CRoom* room = CLayerManager::GetTargetRoomObj();
    // The bound on i has to come first, because the next line reads args[i].kind directly and not
    // through an Arg helper.
    if (!room || i >= argc) return nullptr;
    // The kind of the value decides the lookup: the text "3" is searched as a layer name, while
    // the number 3 is searched as an id.
    if (args[i].kind == eRValueKind_string) return CLayerManager::GetLayerFromName(room, ArgText(argc, args, i));
    return CLayerManager::GetLayerFromID(room, ArgInt(argc, args, i));
}

// Types.

ZARNITH_ROUTINE(F_PartTypeCreate) { SetNumber(result, ParticleType_Create()); }
ZARNITH_ROUTINE(F_PartTypeDestroy) { ParticleType_Destroy(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartTypeExists) { SetTruth(result, ParticleType_Exists(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_PartTypeClear) { ParticleType_Clear(ArgInt(argc, args, 0)); }
// Choosing a shape also writes -1 over the sprite, so a sprite set earlier does not stay in the
// record beside the new shape. part_type_sprite does not do the reverse: it leaves the shape field
// as it was.
ZARNITH_ROUTINE(F_PartTypeShape) {
    if (SParticleType* t = Type(argc, args)) t->shape = ArgInt(argc, args, 1), t->sprite = -1;
}
ZARNITH_ROUTINE(F_PartTypeSprite) {
    if (SParticleType* t = Type(argc, args)) {
        // The sprite index is stored as passed, with no test here that such a sprite exists.
        t->sprite = ArgInt(argc, args, 1);
        t->animate = ArgBool(argc, args, 2);
        t->stretch = ArgBool(argc, args, 3);
        t->randomStartImage = ArgBool(argc, args, 4);
    }
}
// Minimum, maximum, increment and wiggle from arguments 1 to 4.
void Four(std::int32_t argc, RValue* args, float SParticleType::*min, float SParticleType::*max,
          float SParticleType::*incr, float SParticleType::*wiggle) {
    // The member pointers let size, speed, direction and orientation share this body. For example,
    // part_type_speed(ind, 2, 4, 0.1, 0) arrives with the four speed members and sets speedMin to
    // 2, speedMax to 4, speedIncr to 0.1 and speedWiggle to 0.
    SParticleType* t = Type(argc, args);
    if (!t) return;
    // The values are stored as they come: a minimum above the maximum is neither swapped nor
    // refused here.
    t->*min = ArgFloat(argc, args, 1), t->*max = ArgFloat(argc, args, 2), t->*incr = ArgFloat(argc, args, 3), t->*wiggle = ArgFloat(argc, args, 4);
}
ZARNITH_ROUTINE(F_PartTypeSize) {
    Four(argc, args, &SParticleType::sizeMin, &SParticleType::sizeMax, &SParticleType::sizeIncr,
         &SParticleType::sizeWiggle);
}
ZARNITH_ROUTINE(F_PartTypeScale) {
    if (SParticleType* t = Type(argc, args)) t->xscale = ArgFloat(argc, args, 1), t->yscale = ArgFloat(argc, args, 2);
}
// Lifetimes are kept as integers, unlike the size and speed ranges, which are floats.
ZARNITH_ROUTINE(F_PartTypeLife) {
    if (SParticleType* t = Type(argc, args)) t->lifeMin = ArgInt(argc, args, 1), t->lifeMax = ArgInt(argc, args, 2);
}
ZARNITH_ROUTINE(F_PartTypeStep) {
    if (SParticleType* t = Type(argc, args)) t->stepNumber = ArgInt(argc, args, 1), t->stepType = ArgInt(argc, args, 2);
}
ZARNITH_ROUTINE(F_PartTypeDeath) {
    if (SParticleType* t = Type(argc, args)) t->deathNumber = ArgInt(argc, args, 1), t->deathType = ArgInt(argc, args, 2);
}
ZARNITH_ROUTINE(F_PartTypeSpeed) {
    Four(argc, args, &SParticleType::speedMin, &SParticleType::speedMax, &SParticleType::speedIncr,
         &SParticleType::speedWiggle);
}
ZARNITH_ROUTINE(F_PartTypeDirection) {
    Four(argc, args, &SParticleType::dirMin, &SParticleType::dirMax, &SParticleType::dirIncr,
         &SParticleType::dirWiggle);
}
ZARNITH_ROUTINE(F_PartTypeOrientation) {
    Four(argc, args, &SParticleType::angMin, &SParticleType::angMax, &SParticleType::angIncr,
         &SParticleType::angWiggle);
    // Four covers arguments 1 to 4 and does not report whether it found the type, so the lookup is
    // made again for the sixth argument.
    if (SParticleType* t = Type(argc, args)) t->angRelative = ArgBool(argc, args, 5);
}
// Gravity stays an amount and a direction in the record; it is not split into x and y parts here.
ZARNITH_ROUTINE(F_PartTypeGravity) {
    if (SParticleType* t = Type(argc, args)) t->gravity = ArgFloat(argc, args, 1), t->gravityDir = ArgFloat(argc, args, 2);
}

// Sets the colour kind and the words of arguments 1..n.
void Colours(std::int32_t argc, RValue* args, std::int32_t kind, int n) {
    // colourKind says how the words in colour are to be read, so both are written together. Words
    // past n keep their old values: after part_type_color_rgb has filled colour[0] to colour[5],
    // part_type_color1 sets the kind to 0 and replaces colour[0] alone.
    SParticleType* t = Type(argc, args);
    if (!t) return;
    t->colourKind = kind;
    // Argument 0 is the type index, hence the shift by one: argument 1 goes to colour[0]. The n
    // passed in must fit the colour array; the largest used here is 6.
    for (int i = 0; i < n; ++i) t->colour[i] = Colour(argc, args, i + 1);
}
// The kind numbers do not follow the order of the builtins: one, two and three colours are 0, 1
// and 2, then RGB is 3, HSV is 4 and mix is 5. A new colour form needs a number of its own.
ZARNITH_ROUTINE(F_PartTypeColourMix) { Colours(argc, args, 5, 2); }
// The six words are a minimum and a maximum for each channel in turn, so colour[2] and colour[3]
// hold the green range.
ZARNITH_ROUTINE(F_PartTypeColourRGB) { Colours(argc, args, 3, 6); }
ZARNITH_ROUTINE(F_PartTypeColourHSV) { Colours(argc, args, 4, 6); }
ZARNITH_ROUTINE(F_PartTypeColour1) { Colours(argc, args, 0, 1); }
ZARNITH_ROUTINE(F_PartTypeColour2) { Colours(argc, args, 1, 2); }
ZARNITH_ROUTINE(F_PartTypeColour3) { Colours(argc, args, 2, 3); }
// The record has three alpha values whichever builtin set them, so a single alpha is written to
// all three.
ZARNITH_ROUTINE(F_PartTypeAlpha1) {
    if (SParticleType* t = Type(argc, args)) t->alpha1 = t->alpha2 = t->alpha3 = ArgFloat(argc, args, 1);
}
ZARNITH_ROUTINE(F_PartTypeAlpha2) {
    if (SParticleType* t = Type(argc, args)) {
        const float a1 = ArgFloat(argc, args, 1), a2 = ArgFloat(argc, args, 2);
        // The middle value is the average of the two ends, which makes the three values evenly
        // spaced: alphas 1 and 0 are stored as 1, 0.5 and 0.
        t->alpha1 = a1, t->alpha2 = (a1 + a2) / 2, t->alpha3 = a2;
    }
}
ZARNITH_ROUTINE(F_PartTypeAlpha3) {
    if (SParticleType* t = Type(argc, args))
        t->alpha1 = ArgFloat(argc, args, 1), t->alpha2 = ArgFloat(argc, args, 2), t->alpha3 = ArgFloat(argc, args, 3);
}
ZARNITH_ROUTINE(F_PartTypeBlend) {
    if (SParticleType* t = Type(argc, args)) t->additive = ArgBool(argc, args, 1);
}

// Systems.

ZARNITH_ROUTINE(F_PartSystemCreate) { SetNumber(result, ParticleSystem_Create(-1, true)); }
ZARNITH_ROUTINE(F_PartSystemDestroy) { ParticleSystem_Destroy(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartSystemExists) { SetTruth(result, ParticleSystem_Exists(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_PartSystemClear) { ParticleSystem_Clear(ArgInt(argc, args, 0), true); }
ZARNITH_ROUTINE(F_PartSystemDrawOrder) {
    if (SParticleSystem* s = System(argc, args)) s->oldToNew = ArgBool(argc, args, 1);
}
// Depth goes through an engine call, where draw order and position are plain field writes.
ZARNITH_ROUTINE(F_PartSystemDepth) { ParticleSystem_SetDepth(ArgInt(argc, args, 0), ArgFloat(argc, args, 1)); }
ZARNITH_ROUTINE(F_PartSystemPosition) {
    if (SParticleSystem* s = System(argc, args)) s->x = ArgFloat(argc, args, 1), s->y = ArgFloat(argc, args, 2);
}
// This stores the flag and nothing more: the call itself does not step the system.
// part_system_automatic_draw treats its own flag the same way.
ZARNITH_ROUTINE(F_PartSystemAutomaticUpdate) {
    if (SParticleSystem* s = System(argc, args)) s->autoUpdate = ArgBool(argc, args, 1);
}
ZARNITH_ROUTINE(F_PartSystemAutomaticDraw) {
    if (SParticleSystem* s = System(argc, args)) s->autoDraw = ArgBool(argc, args, 1);
}
ZARNITH_ROUTINE(F_PartSystemUpdate) { ParticleSystem_Update(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartSystemDrawit) { ParticleSystem_DrawIt(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartSystemCreateLayer) {
    // The answer is set to -1 first, so a missing room, layer or argument gives -1 without a
    // branch of its own. It is replaced by the new system's index only when the layer was found.
    SetNumber(result, -1);
    CLayer* layer = NamedLayer(argc, args, 0);
    if (layer) SetNumber(result, ParticleSystem_Create(layer->m_id, ArgBool(argc, args, 1)));
}
ZARNITH_ROUTINE(F_PartSystemGetLayer) { SetNumber(result, ParticleSystem_GetLayer(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_PartSystemLayer) {
    const std::int32_t system = ArgInt(argc, args, 0);
    // When the layer is not found the system is left where it is.
    if (CLayer* layer = NamedLayer(argc, args, 1)) ParticleSystem_SetLayer(system, layer->m_id);
    // The result is -1 whether or not the system was moved, so a script cannot read success from
    // it; part_system_get_layer gives the layer.
    SetNumber(result, -1);
}

// Particles.

ZARNITH_ROUTINE(F_PartParticlesCreate) {
    ParticleSystem_CreateParticles(ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgInt(argc, args, 3),
                                   ArgInt(argc, args, 4));
}
ZARNITH_ROUTINE(F_PartParticlesCreateColour) {
    // The colour sits between type and number, so number is argument 5 here and argument 4 in
    // part_particles_create.
    ParticleSystem_CreateParticlesColour(ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgInt(argc, args, 3),
                                         ArgInt(argc, args, 4), ArgInt(argc, args, 5));
}
ZARNITH_ROUTINE(F_PartParticlesClear) { ParticleSystem_ClearParticles(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartParticlesCount) {
    const SParticleSystem* s = System(argc, args);
    // An unknown system counts as 0, the same answer as an empty one; part_system_exists tells
    // them apart.
    SetNumber(result, s ? s->count : 0);
}

// Emitters.

ZARNITH_ROUTINE(F_PartEmitterCreate) { SetNumber(result, ParticleEmitter_Create(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_PartEmitterDestroy) { ParticleEmitter_Destroy(ArgInt(argc, args, 0), ArgInt(argc, args, 1)); }
ZARNITH_ROUTINE(F_PartEmitterDestroyAll) { ParticleEmitter_DestroyAll(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PartEmitterExists) {
    // An emitter index counts within its own system's list, so index 0 in two systems means two
    // different emitters and both arguments are needed.
    SetTruth(result, ParticleEmitter_Get(ArgInt(argc, args, 0), ArgInt(argc, args, 1)) != nullptr);
}
ZARNITH_ROUTINE(F_PartEmitterClear) {
    // ParticleEmitter_Clear takes a reference, so the null test has to come before the call.
    if (SParticleEmitter* e = ParticleEmitter_Get(ArgInt(argc, args, 0), ArgInt(argc, args, 1))) ParticleEmitter_Clear(*e);
}
ZARNITH_ROUTINE(F_PartEmitterRegion) {
    if (SParticleEmitter* e = ParticleEmitter_Get(ArgInt(argc, args, 0), ArgInt(argc, args, 1))) {
        // The order is both x bounds and then both y bounds, not two corner points: 0, 100, 20, 40
        // spans x from 0 to 100 and y from 20 to 40.
        e->xmin = ArgFloat(argc, args, 2), e->xmax = ArgFloat(argc, args, 3), e->ymin = ArgFloat(argc, args, 4), e->ymax = ArgFloat(argc, args, 5);
        e->shape = ArgInt(argc, args, 6), e->distribution = ArgInt(argc, args, 7);
    }
}
ZARNITH_ROUTINE(F_PartEmitterBurst) {
    ParticleEmitter_Burst(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2), ArgInt(argc, args, 3));
}
ZARNITH_ROUTINE(F_PartEmitterStream) {
    // This routine indexes the emitter list itself instead of calling ParticleEmitter_Get, which
    // is why it needs its own tests for the system and for the range of the index.
    SParticleSystem* s = System(argc, args);
    if (!s) {
        MAIN_CONSOLE("part_emitter_stream :: particle system does not exist!\n");
        return;
    }
    const std::int32_t ind = ArgInt(argc, args, 1);
    // Valid indices run from 0 to size - 1, so with three slots index 3 is turned away. The size
    // is cast to a signed type so that both sides compare as signed integers.
    if (ind < 0 || ind >= static_cast<std::int32_t>(s->emitters.size())) {
        MAIN_CONSOLE("part_emitter_stream :: specified emitter does not exist\n");
        return;
    }
    // Also on an emitter not in use: the stream stays idle until the slot is in use again.
    s->emitters[ind].streamType = ArgInt(argc, args, 2);
    s->emitters[ind].streamNumber = ArgInt(argc, args, 3);
}

// Effects.

void Effect(bool above, std::int32_t argc, RValue* args) {
    // Both create builtins take the same arguments and differ in the above flag alone, which the
    // script does not pass.
    Effect_Create(above, ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgFloat(argc, args, 2), ArgInt(argc, args, 3), ArgInt(argc, args, 4));
}
ZARNITH_ROUTINE(F_EffectCreateBelow) { Effect(false, argc, args); }
ZARNITH_ROUTINE(F_EffectCreateAbove) { Effect(true, argc, args); }
ZARNITH_ROUTINE(F_EffectClear) { Effect_Clear(); }

// Each row holds the script name, the routine, the argument count and a help text. The count
// includes the leading index, so part_type_size has 5 for the index and four values. The "color"
// and "colour" spellings are separate rows that point to the same routine, so a change to one
// spelling's row belongs in the other too.
constexpr SFunctionRow kBuiltins[] = {
    {"part_type_create", F_PartTypeCreate, 0, "→ new type index"},
    {"part_type_destroy", F_PartTypeDestroy, 1, "ind"},
    {"part_type_exists", F_PartTypeExists, 1, "ind → true or false"},
    {"part_type_clear", F_PartTypeClear, 1, "ind"},
    {"part_type_shape", F_PartTypeShape, 2, "ind, shape"},
    {"part_type_sprite", F_PartTypeSprite, 5, "ind, sprite, animate, stretch, random"},
    {"part_type_size", F_PartTypeSize, 5, "ind, min, max, incr, wiggle"},
    {"part_type_scale", F_PartTypeScale, 3, "ind, xscale, yscale"},
    {"part_type_life", F_PartTypeLife, 3, "ind, min, max"},
    {"part_type_step", F_PartTypeStep, 3, "ind, number, type"},
    {"part_type_death", F_PartTypeDeath, 3, "ind, number, type"},
    {"part_type_speed", F_PartTypeSpeed, 5, "ind, min, max, incr, wiggle"},
    {"part_type_direction", F_PartTypeDirection, 5, "ind, min, max, incr, wiggle"},
    {"part_type_orientation", F_PartTypeOrientation, 6, "ind, min, max, incr, wiggle, relative"},
    {"part_type_gravity", F_PartTypeGravity, 3, "ind, amount, direction"},
    {"part_type_color_mix", F_PartTypeColourMix, 3, "ind, colour1, colour2"},
    {"part_type_color_rgb", F_PartTypeColourRGB, 7, "ind, rmin, rmax, gmin, gmax, bmin, bmax"},
    {"part_type_color_hsv", F_PartTypeColourHSV, 7, "ind, hmin, hmax, smin, smax, vmin, vmax"},
    {"part_type_color1", F_PartTypeColour1, 2, "ind, colour"},
    {"part_type_color2", F_PartTypeColour2, 3, "ind, colour1, colour2"},
    {"part_type_color3", F_PartTypeColour3, 4, "ind, colour1, colour2, colour3"},
    {"part_type_colour_mix", F_PartTypeColourMix, 3, "ind, colour1, colour2"},
    {"part_type_colour_rgb", F_PartTypeColourRGB, 7, "ind, rmin, rmax, gmin, gmax, bmin, bmax"},
    {"part_type_colour_hsv", F_PartTypeColourHSV, 7, "ind, hmin, hmax, smin, smax, vmin, vmax"},
    {"part_type_colour1", F_PartTypeColour1, 2, "ind, colour"},
    {"part_type_colour2", F_PartTypeColour2, 3, "ind, colour1, colour2"},
    {"part_type_colour3", F_PartTypeColour3, 4, "ind, colour1, colour2, colour3"},
    {"part_type_alpha1", F_PartTypeAlpha1, 2, "ind, alpha"},
    {"part_type_alpha2", F_PartTypeAlpha2, 3, "ind, alpha1, alpha2"},
    {"part_type_alpha3", F_PartTypeAlpha3, 4, "ind, alpha1, alpha2, alpha3"},
    {"part_type_blend", F_PartTypeBlend, 2, "ind, additive"},
    {"part_system_create", F_PartSystemCreate, 0, "→ system index"},
    {"part_system_destroy", F_PartSystemDestroy, 1, "ps"},
    {"part_system_exists", F_PartSystemExists, 1, "ps → true or false"},
    {"part_system_clear", F_PartSystemClear, 1, "ps"},
    {"part_system_draw_order", F_PartSystemDrawOrder, 2, "ps, oldtonew"},
    {"part_system_depth", F_PartSystemDepth, 2, "ps, depth"},
    {"part_system_position", F_PartSystemPosition, 3, "ps, x, y"},
    {"part_system_automatic_update", F_PartSystemAutomaticUpdate, 2, "ps, on"},
    {"part_system_automatic_draw", F_PartSystemAutomaticDraw, 2, "ps, on"},
    {"part_system_update", F_PartSystemUpdate, 1, "ps"},
    {"part_system_drawit", F_PartSystemDrawit, 1, "ps"},
};

// Registered only when rooms have layers.
constexpr SFunctionRow kLayerBuiltins[] = {
    {"part_system_create_layer", F_PartSystemCreateLayer, 2, "layer, persistent → system index"},
    {"part_system_get_layer", F_PartSystemGetLayer, 1, "ps → layer id or -1"},
    {"part_system_layer", F_PartSystemLayer, 2, "ps, layer → -1"},
};

// Kept apart from kBuiltins because the layer rows are registered between the two; without layers
// these rows follow kBuiltins directly.
constexpr SFunctionRow kLateBuiltins[] = {
    {"part_particles_create", F_PartParticlesCreate, 5, "ps, x, y, type, number"},
    {"part_particles_create_color", F_PartParticlesCreateColour, 6, "ps, x, y, type, colour, number"},
    {"part_particles_create_colour", F_PartParticlesCreateColour, 6, "ps, x, y, type, colour, number"},
    {"part_particles_clear", F_PartParticlesClear, 1, "ps"},
    {"part_particles_count", F_PartParticlesCount, 1, "ps → count"},
    {"part_emitter_create", F_PartEmitterCreate, 1, "ps → emitter index or -1"},
    {"part_emitter_destroy", F_PartEmitterDestroy, 2, "ps, ind"},
    {"part_emitter_destroy_all", F_PartEmitterDestroyAll, 1, "ps"},
    {"part_emitter_exists", F_PartEmitterExists, 2, "ps, ind → true or false"},
    {"part_emitter_clear", F_PartEmitterClear, 2, "ps, ind"},
    {"part_emitter_region", F_PartEmitterRegion, 8, "ps, ind, xmin, xmax, ymin, ymax, shape, distribution"},
    {"part_emitter_burst", F_PartEmitterBurst, 4, "ps, ind, type, number"},
    {"part_emitter_stream", F_PartEmitterStream, 4, "ps, ind, type, number"},
    {"effect_create_below", F_EffectCreateBelow, 5, "kind, x, y, size, colour"},
    {"effect_create_above", F_EffectCreateAbove, 5, "kind, x, y, size, colour"},
    {"effect_clear", F_EffectClear, 0, ""},
};
// The sum is 42 + 3 + 16 = 61 and counts names, not routines, so a name with two spellings counts
// twice. Adding or dropping a row stops the build until the number is changed; a change of order
// is not noticed.
static_assert(std::size(kBuiltins) + std::size(kLayerBuiltins) + std::size(kLateBuiltins) == 61);

}  // namespace

void Particle_InitFunctions() {
    Function_AddTable(kBuiltins);
    // layerMode is read once, here, so it has to be set before this function runs. When it is off,
    // 58 names are registered and the three layer names are left out.
    if (g_InstanceSettings.layerMode) Function_AddTable(kLayerBuiltins);
    Function_AddTable(kLateBuiltins);
}
