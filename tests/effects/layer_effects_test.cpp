// Layer effects over a room's life: made at game start from room data and layer names, stepped
// once per frame, told of room starts and ends and of each layer drawn, dropped at game end; and
// the temporary-surface pool's ageing. A logging effect script records what it is called with.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../library/library_test_support.h"
#include "test_game.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/effects/effects.h"
#include "zarnith/graphics/shader.h"
#include "zarnith/graphics/surface.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/builtins/objects/resource_builtins.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/errors.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/vm/string_parse.h"

using namespace libtest;

namespace {

std::vector<std::string> g_calls;

// "method tag" (and ":layer" for the layer methods), tag being the effect struct's "tag" member.
template <const char* Method>
ZARNITH_ROUTINE(F_Log) {
    result = RValue_Undefined();
    const RValue* tag = QVObjectBase_FindByName(AsObject(self), "tag");
    std::string line = std::string(Method) + " " +
                       (tag && RValue_Kind(*tag) == eRValueKind_number ? std::to_string(int(tag->val)) : "-");
    if (argc > 0) line += ":" + std::to_string(args[0].v32) + "/" + std::to_string(g_CurrentEvent.object);
    g_calls.push_back(line);
}
constexpr char kStep[] = "step", kRoomStart[] = "room_start", kRoomEnd[] = "room_end", kBegin[] = "layer_begin",
               kEnd[] = "layer_end";

// Run by the effect constructor: gives the new struct the logging methods.
void F_LogSetup(RValue& result, CInstance* self, CInstance*, int, RValue*) {
    result = RValue_Undefined();
    QVObjectBase* object = AsObject(self);
    auto add = [&](const char* name, TRoutine routine, int argc) {
        object->AddObject(name, JS_CreateBuiltinFunction(routine, argc, false), eRValueFlag_Default);
    };
    add("step", F_Log<kStep>, 0);
    add("room_start", F_Log<kRoomStart>, 0);
    add("room_end", F_Log<kRoomEnd>, 0);
    add("layer_begin", F_Log<kBegin>, 1);
    add("layer_end", F_Log<kEnd>, 1);
}

class LayerEffectsTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        g_InstanceSettings.layerMode = true;
        if (Function_FindBuiltin("fx_create") < 0) Resource_InitFunctions();
        if (Function_FindBuiltin("fx_log_setup") < 0) Function_Add("fx_log_setup", F_LogSetup, 0);
        g_EffectsManager = SEffectsManager{};
        g_calls.clear();
        g_Shaders.clear();
        Room_FreeAll();
    }
    void TearDown() override {
        LayerFX_Clear();
        Room_SetCurrent(nullptr);
        Room_FreeAll();
        g_Shaders.clear();
        g_EffectsManager.definitions.clear();
        g_ErrorState = SErrorState{};
        g_InstanceSettings.layerMode = false;
        LibraryTest::TearDown();
    }
    // Calls the draw methods of every layer of the room as one normal draw pass does.
    void DrawPass(CRoom* room) {
        for (CLayer* layer = room->m_pLayerFirst; layer; layer = layer->m_pNext) {
            if (!layer->m_visible) continue;
            Layer_CallEffectMethod(layer, "layer_begin", 8, 0);
            Layer_CallEffectMethod(layer, "layer_end", 8, 0);
        }
    }
};

TEST_F(LayerEffectsTest, EffectsFollowTheRoomAndTheFrames) {
    TestGame game("ctor:\n  call.i fx_log_setup argc=0\n  popz.v\n  exit.i\n", {{"gml_Script_log_effect", "ctor", 0}},
                  {{"zel_Script_log_effect", 0, true}, {"zel_Script__effect_named", 0, true}});
    EffectsManager::RegisterDefinition("log_effect", [] {
        SEffectDefinition d;
        EXPECT_TRUE(EffectsManager::ParseDefinition(&d, R"({"name":"log_effect","type":"effect","parameters":[
            {"name":"tag","type":"float","elements":1,"default":9}]})"));
        return d;
    }());
    auto shader = std::make_unique<SShader>();
    shader->name = "_filter_glow_shader";
    shader->index = 0;
    g_Shaders.push_back(std::move(shader));

    Room_Add();
    CRoom* room = Room_GetRoom(0);
    // Depths put the list in this order: record, named effect, filter, two sharing, record-named filter.
    CLayer* recorded = CLayerManager::AddLayer(room, 10, "Effects");
    recorded->m_pEffectInfo = new SLayerEffectInfo;
    recorded->m_pEffectInfo->typeName = MemoryManager_Strdup("log_effect");
    SLayerEffectParam* tag = recorded->m_pEffectInfo->Param("tag", SLayerEffectParam::kFloat);
    static_cast<float*>(tag->Grow(1))[0] = 1;
    CLayer* named = CLayerManager::AddLayer(room, 20, "effect_named");
    CLayer* filter = CLayerManager::AddLayer(room, 30, "filter_glow");
    CLayer* sharedA = CLayerManager::AddLayer(room, 40, "SharedA");
    CLayer* sharedB = CLayerManager::AddLayer(room, 50, "SharedB");
    // Named like a filter, but its record wins: a log effect, not a "_filter_7" filter.
    CLayer* filterRecord = CLayerManager::AddLayer(room, 60, "filter_7");
    filterRecord->m_pEffectInfo = new SLayerEffectInfo;
    filterRecord->m_pEffectInfo->typeName = MemoryManager_Strdup("log_effect");
    filterRecord->m_pEffectInfo->singleLayer = false;

    EffectsManager::Init();
    ASSERT_NE(g_EffectsManager.hiddenInstance, nullptr);
    EXPECT_TRUE(FX_IsEffectObject(&recorded->m_effect));
    EXPECT_TRUE(FX_IsEffectObject(&named->m_effect));
    ASSERT_TRUE(FX_IsEffectObject(&filter->m_effect));
    EXPECT_EQ(FX_GetHost(&filter->m_effect)->m_kind, OBJECT_KIND_FILTERHOST);
    EXPECT_EQ(EffectsManager::FindDefinition("_filter_glow")->target, "_filter_glow_shader");
    ASSERT_TRUE(FX_IsEffectObject(&filterRecord->m_effect));
    EXPECT_EQ(FX_GetHost(&filterRecord->m_effect)->m_kind, OBJECT_KIND_STRUCT);
    EXPECT_EQ(g_EffectsManager.definitions.count("_filter_7"), 0u);
    // The record's values over the defaults, and its single-layer flag.
    auto member = [](CLayer* l, const char* name) {
        const RValue* cell = QVObjectBase_FindByName(FX_GetHost(&l->m_effect), name);
        return cell ? *cell : RValue_Unset();
    };
    EXPECT_EQ(member(recorded, "tag").val, 1.0);
    EXPECT_EQ(member(recorded, "znAffectsSingleLayerOnly").v32, 1);
    EXPECT_EQ(member(named, "tag").kind, unsigned(eRValueKind_unset));  // "_effect_named" has no parameters
    EXPECT_EQ(member(filterRecord, "znAffectsSingleLayerOnly").v32, 0);

    Room_SetCurrent(room);
    // The room's creation code gives two layers one instance. (Each expression run loads its own
    // script table, so the constructor runs from here.)
    RValue shared = RValue_Undefined();
    shared.kind = eRValueKind_object;
    shared.pObj = EffectsManager::CreateInstance("log_effect");
    ASSERT_NE(shared.pObj, nullptr);
    Eval(Call("fx_set_parameter", {Value(shared), Str("tag"), Num(5)}));
    Eval(Call("layer_set_fx", {Str("SharedA"), Value(shared)}));
    Eval(Call("layer_set_fx", {Str("SharedB"), Value(shared)}));
    const std::string a = std::to_string(sharedA->m_id), b = std::to_string(sharedB->m_id),
                      r = std::to_string(recorded->m_id);

    LayerFX_CallEvent("room_start", room, false);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"room_start 1", "room_start -", "room_start 9", "room_start 5",
                                                 "room_start 5"}));
    g_calls.clear();
    LayerFX_Step(room);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"step 1", "step -", "step 9", "step 5"}));
    g_calls.clear();
    DrawPass(room);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"layer_begin 1:" + r + "/" + r, "layer_end 1:" + r + "/" + r,
                                                 "layer_begin -:" + std::to_string(named->m_id) + "/" + std::to_string(named->m_id),
                                                 "layer_end -:" + std::to_string(named->m_id) + "/" + std::to_string(named->m_id),
                                                 "layer_begin 5:" + a + "/" + a, "layer_end 5:" + a + "/" + a,
                                                 "layer_begin 5:" + b + "/" + b, "layer_end 5:" + b + "/" + b,
                                                 "layer_begin 9:" + std::to_string(filterRecord->m_id) + "/" +
                                                     std::to_string(filterRecord->m_id),
                                                 "layer_end 9:" + std::to_string(filterRecord->m_id) + "/" +
                                                     std::to_string(filterRecord->m_id)}));

    // Disabling waits for the next step; then neither step nor the draw methods run, but the
    // room's end still reaches the effect.
    Eval(Call("layer_enable_fx", {Str("Effects"), Bool(false)}));
    g_calls.clear();
    Layer_CallEffectMethod(recorded, "layer_begin", 8, 0);
    EXPECT_EQ(g_calls.size(), 1u);
    g_calls.clear();
    LayerFX_Step(room);
    Layer_CallEffectMethod(recorded, "layer_begin", 8, 0);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"step -", "step 9", "step 5"}));
    Eval(Call("layer_enable_fx", {Str("Effects"), Bool(true)}));
    g_calls.clear();
    Layer_CallEffectMethod(recorded, "layer_begin", 8, 0);
    EXPECT_TRUE(g_calls.empty());
    LayerFX_Step(room);
    EXPECT_EQ(g_calls.front(), "step 1");
    Eval(Call("layer_enable_fx", {Str("Effects"), Bool(false)}));
    LayerFX_Step(room);
    g_calls.clear();
    LayerFX_CallEvent("room_end", room, false);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"room_end 1", "room_end -", "room_end 9", "room_end 5", "room_end 5"}));
    EXPECT_EQ(g_EffectsManager.frame, 4);

    // Game end: every layer lets go and the next game start makes them again.
    LayerFX_Clear();
    EXPECT_EQ(RValue_Kind(recorded->m_effect), eRValueKind_undefined);
    EXPECT_EQ(RValue_Kind(sharedB->m_effect), eRValueKind_undefined);
    EXPECT_TRUE(room->m_effectLayerIds.empty());
    EXPECT_EQ(g_EffectsManager.hiddenInstance, nullptr);
    EXPECT_FALSE(g_EffectsManager.initialised);
    EffectsManager::Init();
    EXPECT_TRUE(FX_IsEffectObject(&filter->m_effect));
    EXPECT_EQ(RValue_Kind(sharedA->m_effect), eRValueKind_undefined);
}

TEST_F(LayerEffectsTest, TemporarySurfacesLiveTwoFramesAfterRelease) {
    const std::int32_t frame = g_EffectsManager.frame;
    const std::int32_t s = EffectsManager::AcquireTempSurface(8, 4);
    ASSERT_GE(s, 0);
    EffectsManager::ReleaseTempSurface(s);
    // Two filters of one size in a frame share the surface.
    EXPECT_EQ(EffectsManager::AcquireTempSurface(8, 4), s);
    const std::int32_t other = EffectsManager::AcquireTempSurface(8, 4);
    EXPECT_NE(other, s);
    EffectsManager::ReleaseTempSurface(s);
    EffectsManager::ReleaseTempSurface(other);
    ::testing::internal::CaptureStdout();
    EffectsManager::ReleaseTempSurface(other);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Temporary surface " + std::to_string(other) + " released while not in use\n");
    LayerFX_Step(nullptr);  // prunes at f
    LayerFX_Step(nullptr);  // f + 1
    EXPECT_EQ(g_EffectsManager.frame, frame + 2);
    EXPECT_TRUE(Surface_Exists(s));
    EXPECT_TRUE(Surface_Exists(other));
    // Acquired again at f + 2, the first survives; the other goes.
    EXPECT_EQ(EffectsManager::AcquireTempSurface(8, 4), s);
    LayerFX_Step(nullptr);
    EXPECT_TRUE(Surface_Exists(s));
    EXPECT_FALSE(Surface_Exists(other));
    EXPECT_EQ(g_EffectsManager.tempSurfaces.size(), 1u);
    EffectsManager::ReleaseTempSurface(s);
    LayerFX_Clear();
    EXPECT_FALSE(Surface_Exists(s));
    EXPECT_TRUE(g_EffectsManager.tempSurfaces.empty());
}

}  // namespace
