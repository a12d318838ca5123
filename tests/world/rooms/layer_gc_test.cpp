// Its own program: the collector fixture counts every live object at the end. A layer keeps the
// method it runs alive through its proxy until the layer is released, and the collector decides
// when the instance layer scripts run as goes.
#include "../../gc/gc_test_support.h"

#include "zarnith/rooms/layers.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/vm/script.h"

namespace {

struct LayerCollector : CollectorTest {
    bool WithThread() const override { return false; }
};

TEST_F(LayerCollector, ALayersMethodSurvivesCollectionsUntilTheLayerGoes) {
    CScript script;
    script.name = "scr_layer_begin";
    CScriptRef* function = RValue_NewScriptRef();
    function->m_script = &script;
    RValue method = RValue_Undefined();
    method.pObj = function;
    method.kind = eRValueKind_object;

    CLayer* layer = CLayerManager::GetNewLayer();
    layer->SetBeginScript(&method);
    ASSERT_NE(layer->m_pGCProxy, nullptr);
    Layer_GCProxy* proxy = layer->m_pGCProxy;
    EXPECT_TRUE(m_root->Contains(proxy));
    EXPECT_TRUE(layer->HasBeginScript());
    CInstance* scriptSelf = g_LayerManager.layerScriptInstance;
    EXPECT_NE(scriptSelf, nullptr);

    CollectAndSettle(GC_LOAD_GENERATION);
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(function));
    EXPECT_EQ(layer->m_beginScript.pObj, function);

    // Released, the layer's proxy leaves the root and both are collected (the fixture checks
    // that nothing is left).
    CLayerManager::ReleaseLayer(layer);
    EXPECT_FALSE(m_root->Contains(proxy));
    // The script instance is only let go: a layer script may have kept it as a value.
    CLayerManager::DeleteLayerScriptInstance();
    EXPECT_EQ(g_LayerManager.layerScriptInstance, nullptr);
    EXPECT_TRUE(IsLive(AsObject(scriptSelf)));
    EXPECT_FALSE(m_root->Contains(AsObject(scriptSelf)));
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(function));
    script.classPrototype = nullptr;
}

}  // namespace
