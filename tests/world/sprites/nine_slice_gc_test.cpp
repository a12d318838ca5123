// Its own program: the collector fixture counts every live object at the end. A sprite keeps
// its nine-slice settings alive through its proxy, and lets go of them when it is cleared.
#include "../../gc/gc_test_support.h"

#include "zarnith/foundation/error_raise.h"
#include "zarnith/sprites/sprite.h"
#include "zarnith/value/variable_names.h"

namespace {

struct NineSliceCollector : CollectorTest {
    bool WithThread() const override { return false; }
    void SetUp() override {
        CollectorTest::SetUp();
        Error_SetRaiseHandler(nullptr);
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        Sprite_ClearAll();
    }
    void TearDown() override {
        // A sprite may still hold settings when the collector goes: the settings go with it and
        // the sprite forgets them, so clearing the table afterwards touches nothing released.
        CSprite* holder = Sprite_Data(m_stillHolding);
        CollectorTest::TearDown();
        if (holder) {
            EXPECT_EQ(holder->m_nineSlice, nullptr);
            EXPECT_EQ(holder->m_gcProxy, nullptr);
        }
        Sprite_ClearAll();
    }
    int m_stillHolding = -1;  // a sprite left holding settings at the end, or -1
};

TEST_F(NineSliceCollector, SpritesKeepTheirSettingsAliveUntilCleared) {
    CSprite* a = Sprite_Data(Sprite_AddEmpty());
    CSprite* b = Sprite_Data(Sprite_AddEmpty());
    auto* shared = new CNineSliceData();
    auto* loose = new CNineSliceData();
    a->SetNineSlice(shared);
    b->SetNineSlice(shared);
    Sprite_GCProxy* proxyA = a->m_gcProxy;
    ASSERT_NE(proxyA, nullptr);
    EXPECT_TRUE(m_root->Contains(proxyA));

    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_TRUE(IsLive(shared));
    EXPECT_FALSE(IsLive(loose));

    // One holder lets go: its proxy leaves the roots and is collected, the settings stay.
    a->SetNineSlice(nullptr);
    EXPECT_EQ(a->m_gcProxy, nullptr);
    EXPECT_FALSE(m_root->Contains(proxyA));
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(proxyA));
    EXPECT_TRUE(IsLive(shared));

    // A copy is an object of its own with the same settings.
    shared->m_left = 3;
    shared->m_enabled = true;
    shared->m_tileModes[4] = eNineSliceTile_Mirror;
    shared->m_mesh.dirty = false;
    CNineSliceData* copy = shared->Clone();
    a->SetNineSlice(copy);
    EXPECT_NE(copy, shared);
    EXPECT_EQ(copy->m_left, 3);
    EXPECT_TRUE(copy->m_enabled);
    EXPECT_EQ(copy->m_tileModes[4], eNineSliceTile_Mirror);
    EXPECT_TRUE(copy->m_mesh.dirty);

    // Clearing the sprites lets both go.
    Sprite_ClearAll();
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_FALSE(IsLive(shared));
    EXPECT_FALSE(IsLive(copy));
}

TEST_F(NineSliceCollector, SettingsHeldAtShutdownGoWithTheCollector) {
    m_stillHolding = Sprite_AddEmpty();
    Sprite_Data(m_stillHolding)->SetNineSlice(new CNineSliceData());
    CollectAndSettle(GC_LOAD_GENERATION);
    EXPECT_NE(Sprite_Data(m_stillHolding)->m_nineSlice, nullptr);
}

}  // namespace
