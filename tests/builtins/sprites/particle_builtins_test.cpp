// The particle builtins through assembled programs: the registry, the console lines, the error of
// a same-type step spawn, layer systems by name and id, and the built-in effects.
#include "../../library/library_test_support.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/builtins/sprites/particle_builtins.h"
#include "zarnith/sprites/particles.h"
#include "zarnith/value/function_registry.h"

namespace {

using libtest::Call;
using libtest::Num;
using libtest::Str;

// The registry test compares this list element by element with what Particle_InitFunctions adds,
// so a builtin added, removed or moved there needs the same change at the same place here. The
// color and colour spellings are separate entries because each is registered under its own name.
const char* const kOrder[] = {
    "part_type_create", "part_type_destroy", "part_type_exists", "part_type_clear", "part_type_shape",
    "part_type_sprite", "part_type_size", "part_type_scale", "part_type_life", "part_type_step", "part_type_death",
    "part_type_speed", "part_type_direction", "part_type_orientation", "part_type_gravity", "part_type_color_mix",
    "part_type_color_rgb", "part_type_color_hsv", "part_type_color1", "part_type_color2", "part_type_color3",
    "part_type_colour_mix", "part_type_colour_rgb", "part_type_colour_hsv", "part_type_colour1",
    "part_type_colour2", "part_type_colour3", "part_type_alpha1", "part_type_alpha2", "part_type_alpha3",
    "part_type_blend", "part_system_create", "part_system_destroy", "part_system_exists", "part_system_clear",
    "part_system_draw_order", "part_system_depth", "part_system_position", "part_system_automatic_update",
    "part_system_automatic_draw", "part_system_update", "part_system_drawit", "part_system_create_layer",
    "part_system_get_layer", "part_system_layer", "part_particles_create", "part_particles_create_color",
    "part_particles_create_colour", "part_particles_clear", "part_particles_count", "part_emitter_create",
    "part_emitter_destroy", "part_emitter_destroy_all", "part_emitter_exists", "part_emitter_clear",
    "part_emitter_region", "part_emitter_burst", "part_emitter_stream", "effect_create_below",
    "effect_create_above", "effect_clear"};

// These three names are registered only while layerMode is on. Dropping them from kOrder gives the
// list expected with layerMode off: 61 - 3 = 58.
bool IsLayerBuiltin(const std::string& name) {
    return name == "part_system_create_layer" || name == "part_system_get_layer" || name == "part_system_layer";
}

// The names one registration adds, in order.
std::vector<std::string> Registered(bool layerMode) {
    // The flag has to be set before the registration call, which reads it to decide whether the
    // layer names are added.
    g_InstanceSettings.layerMode = layerMode;
    // Collecting starts at the old count, so entries that were already in the registry do not get
    // into the result.
    const int before = Function_Count();
    Particle_InitFunctions();
    std::vector<std::string> names;
    for (int i = before; i < Function_Count(); ++i) names.emplace_back(Function_Entry(i)->name);
    return names;
}

TEST(ParticleRegistry, SixtyOneNamesInOrderFiftyEightOutsideLayerGames) {
    std::vector<std::string> all(std::begin(kOrder), std::end(kOrder)), plain;
    for (const std::string& n : all)
        if (!IsLayerBuiltin(n)) plain.push_back(n);
    EXPECT_EQ(Registered(false), plain);
    // Freed after each pass so that one mode's names are not left behind. The fixture below
    // registers only when part_type_create is missing, so a leftover set without the layer names
    // would make it skip registration and break the layer test.
    Function_Free();
    EXPECT_EQ(Registered(true), all);
    Function_Free();
    g_InstanceSettings.layerMode = false;
}

// Gives each test an empty particle state, a room of its own and layerMode on. Programs run
// through Eval or Console, and the tests then look at the globals the builtins changed. Those
// globals outlive a test, so TearDown puts them back.
class ParticleBuiltins : public libtest::LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        // Must follow the layerMode line above, or the three layer builtins would be absent. The
        // lookup keeps a second test from adding the names twice.
        if (Function_FindBuiltin("part_type_create") < 0) Particle_InitFunctions();
        // The tests write ids as literals, so types and systems must number from 0 again in each
        // one.
        Particle_ClearAll();
        g_Particles.emitterCount = 0;
        // Run_Room only borrows the pointer. The fixture owns the room, and TearDown clears
        // Run_Room before the room is destroyed with the fixture.
        Run_Room = room.get();
    }
    void TearDown() override {
        Particle_ClearAll();
        Run_Room = nullptr;
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    // Returns what the program itself printed, cut off where the harness's line begins. An empty
    // result therefore means the builtin stayed silent; if the harness line is not found, the
    // whole output is returned.
    std::string Console(const std::string& program) {
        ::testing::internal::CaptureStdout();
        Eval(program);
        std::string out = ::testing::internal::GetCapturedStdout();
        // The harness's own line as it frees the program.
        const std::size_t harness = out.find("Script_Free called");
        return harness == std::string::npos ? out : out.substr(0, harness);
    }
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();
};

TEST_F(ParticleBuiltins, TypesSystemsAndParticles) {
    EXPECT_EQ(NumberOf(Call("part_type_create")), 0);
    EXPECT_EQ(NumberOf(Call("part_system_create")), 0);
    Eval(Call("part_type_life", {Num(0), Num(5), Num(5)}));
    Eval(Call("part_particles_create", {Num(0), Num(1), Num(2), Num(0), Num(3)}));
    EXPECT_EQ(NumberOf(Call("part_particles_count", {Num(0)})), 3);
    // Asking for zero particles is accepted without a message.
    EXPECT_EQ(Console(Call("part_particles_create", {Num(0), Num(1), Num(2), Num(0), Num(0)})), "");
    EXPECT_EQ(Console(Call("part_particles_create", {Num(5), Num(1), Num(2), Num(0), Num(1)})),
              "part_particles_create :: particle system does not exist!\n");
    // System 0 exists but type 9 does not, so the type message is expected. Its prefix is
    // part_particles_create even though the colour form was called.
    EXPECT_EQ(Console(Call("part_particles_create_colour", {Num(0), Num(1), Num(2), Num(9), Num(255), Num(1)})),
              "part_particles_create :: particle type does not exist!\n");
    // The setters store their arguments in order; the two spellings are one function.
    Eval(Call("part_type_speed", {Num(0), Num(1), Num(2), Num(3), Num(4)}));
    Eval(Call("part_type_orientation", {Num(0), Num(5), Num(6), Num(7), Num(8), Num(1)}));
    Eval(Call("part_type_colour_rgb", {Num(0), Num(10), Num(20), Num(30), Num(40), Num(50), Num(60)}));
    Eval(Call("part_type_alpha2", {Num(0), Num(1), Num(0)}));
    // A reference into type 0, so it must not be used after the part_type_destroy call further
    // down.
    const SParticleType& t = *ParticleType_Get(0);
    // Each argument has a different value, so two swapped fields would show up.
    EXPECT_EQ(std::vector<float>({t.speedMin, t.speedMax, t.speedIncr, t.speedWiggle}), std::vector<float>({1, 2, 3, 4}));
    EXPECT_EQ(std::vector<float>({t.angMin, t.angMax, t.angIncr, t.angWiggle}), std::vector<float>({5, 6, 7, 8}));
    EXPECT_TRUE(t.angRelative);
    EXPECT_EQ(t.colourKind, 3);
    EXPECT_EQ(t.colour[5], 60u);
    // Given the two alphas 1 and 0, the middle one is set halfway: (1 + 0) / 2 = 0.5.
    EXPECT_EQ(t.alpha2, 0.5f);
    EXPECT_EQ(Function_Entry(Function_FindBuiltin("part_type_colour2"))->function,
              Function_Entry(Function_FindBuiltin("part_type_color2"))->function);
    Eval(Call("part_type_destroy", {Num(0)}));
    EXPECT_EQ(NumberOf(Call("part_type_exists", {Num(0)})), 0);
    // Counting in a system that does not exist gives 0.
    EXPECT_EQ(NumberOf(Call("part_particles_count", {Num(3)})), 0);
}

// Type 0 is told to spawn one particle of type 0 on each step. Setting that up and creating the
// first particle both pass; the error comes only when the system is updated.
TEST_F(ParticleBuiltins, SameTypeStepSpawnRaises) {
    Eval(Call("part_type_create"));
    Eval(Call("part_system_create"));
    Eval(Call("part_type_step", {Num(0), Num(1), Num(0)}));
    Eval(Call("part_particles_create", {Num(0), Num(0), Num(0), Num(0), Num(1)}));
    EXPECT_NE(ErrorOf(Call("part_system_update", {Num(0)})).find("Error: a particle cannot spawn another of the same type"),
              std::string::npos);
}

TEST_F(ParticleBuiltins, EmitterStreamMessagesAndSilentSets) {
    Eval(Call("part_system_create"));
    Eval(Call("part_emitter_create", {Num(0)}));
    Eval(Call("part_emitter_destroy", {Num(0), Num(0)}));
    EXPECT_EQ(Console(Call("part_emitter_stream", {Num(0), Num(0), Num(0), Num(4)})), "");
    // The destroyed emitter keeps its slot in the array, and the stream call still writes 4 there
    // without a message, although part_emitter_exists answers 0. Index 1 was never created, and
    // that is what brings the message.
    EXPECT_EQ(ParticleSystem_Get(0)->emitters[0].streamNumber, 4);
    EXPECT_EQ(NumberOf(Call("part_emitter_exists", {Num(0), Num(0)})), 0);
    EXPECT_EQ(Console(Call("part_emitter_stream", {Num(0), Num(1), Num(0), Num(4)})),
              "part_emitter_stream :: specified emitter does not exist\n");
    EXPECT_EQ(Console(Call("part_emitter_stream", {Num(3), Num(0), Num(0), Num(4)})),
              "part_emitter_stream :: particle system does not exist!\n");
}

TEST_F(ParticleBuiltins, LayerSystemsByNameAndId) {
    CLayer* layer = CLayerManager::AddLayer(Run_Room, 120, "Smoke");
    EXPECT_EQ(NumberOf(Call("part_system_create_layer", {Str("Effects")})), -1);
    // The failed call above used up no id, so the first system made on a layer is 0.
    EXPECT_EQ(NumberOf(Call("part_system_create_layer", {Str("Smoke")})), 0);
    // The layer may also be given by id. The extra argument 1 makes the system persistent, which
    // shows below as destroyAtRoomEnd being false; system 0, made without it, has true.
    EXPECT_EQ(NumberOf(Call("part_system_create_layer", {Num(layer->m_id), Num(1)})), 1);
    EXPECT_EQ(NumberOf(Call("part_system_get_layer", {Num(1)})), layer->m_id);
    EXPECT_TRUE(ParticleSystem_Get(0)->destroyAtRoomEnd);
    EXPECT_FALSE(ParticleSystem_Get(1)->destroyAtRoomEnd);
    Eval(Call("part_system_create"));
    // The call returns -1 even though it works; the move is seen only by asking for the layer
    // afterwards.
    EXPECT_EQ(NumberOf(Call("part_system_layer", {Num(2), Str("Smoke")})), -1);
    EXPECT_EQ(NumberOf(Call("part_system_get_layer", {Num(2)})), layer->m_id);
}

TEST_F(ParticleBuiltins, Effects) {
    g_InstanceSettings.layerMode = false;
    room->m_speed = 30;
    // Kind 12 adds no particles, yet the call still creates the 35 effect types and both systems.
    Eval(Call("effect_create_above", {Num(12), Num(0), Num(0), Num(0), Num(0)}));
    std::int32_t maxIndex = 0, size = 0;
    EXPECT_EQ(ParticleType_Count(&maxIndex, &size), 35);
    ASSERT_TRUE(ParticleSystem_Exists(g_Effects.above));
    EXPECT_EQ(ParticleSystem_Get(g_Effects.above)->count, 0);
    EXPECT_EQ(ParticleSystem_Get(g_Effects.above)->depth, -100000);
    EXPECT_EQ(ParticleSystem_Get(g_Effects.below)->depth, 100000);
    Eval(Call("effect_create_above", {Num(3), Num(10), Num(10), Num(2), Num(255)}));
    EXPECT_EQ(ParticleSystem_Get(g_Effects.above)->count, 250);
    Eval(Call("effect_create_below", {Num(0), Num(10), Num(10), Num(0), Num(255)}));
    EXPECT_EQ(ParticleSystem_Get(g_Effects.below)->count, 21);
    Eval(Call("effect_clear"));
    EXPECT_EQ(ParticleSystem_Get(g_Effects.above)->count, 0);
    // With its types gone, the next effect call must build all 35 again. The type created here
    // takes the first index, so the total is 1 + 35 = 36 and the effect types start at first + 1.
    ParticleType_DestroyAll();
    const std::int32_t first = ParticleType_Create();
    Eval(Call("effect_create_below", {Num(10), Num(0), Num(0), Num(1), Num(255)}));
    EXPECT_EQ(ParticleType_Count(&maxIndex, &size), 36);
    EXPECT_EQ(g_Effects.types[0], first + 1);
    // Only the 5 new particles are counted, so none of the 21 created earlier in this system are
    // left.
    EXPECT_EQ(ParticleSystem_Get(g_Effects.below)->count, 5);

    // The speed factor: room speed against the measured rate.
    struct {
        int speed, rate;
        // The rows fit 30 divided by the smaller of speed and rate, capped at 1. For 60 and 45
        // that is 30 / 45; for 60 and 20 it would be 1.5 and becomes 1; for 30 and 100 it is 30 /
        // 30.
        float f;
    } const table[] = {{60, 60, 0.5f}, {60, 45, 30.0f / 45}, {30, 10, 1}, {30, 100, 1}, {60, 20, 1}};
    for (const auto& row : table) {
        room->m_speed = row.speed;
        g_Effects.timing.frameRate = row.rate;
        EXPECT_FLOAT_EQ(Effect_SpeedFactor(), row.f) << row.speed << " " << row.rate;
    }
    // At f = 0.5 a small explosion lives 20 to 30 steps and starts at speed 1.
    room->m_speed = 60;
    g_Effects.timing.frameRate = 60;
    Eval(Call("effect_create_above", {Num(0), Num(0), Num(0), Num(0), Num(255)}));
    const SParticleType& t = *ParticleType_Get(g_Effects.types[0]);
    EXPECT_EQ(t.lifeMin, 20);
    EXPECT_EQ(t.lifeMax, 30);
    EXPECT_FLOAT_EQ(t.speedMin, 1);
    // The timing is global, so the rate forced here is put back to its defaults for later tests.
    g_Effects.timing = SEffectTiming();
}

}  // namespace
