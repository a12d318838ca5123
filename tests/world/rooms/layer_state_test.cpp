// Saved layers read back, the forced draw depth, and sequence elements with their instances.
#include <gtest/gtest.h>

#include <cstring>

#include <memory>
#include <string>
#include <vector>

#include "zarnith/files/buffer.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/objects/instance.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"

namespace {

// Writes one saved layer record in the room serialiser's order.
class LayerRecordWriter {
public:
    // The writer owns the buffer, and Rewound only lends it out. Pass writers by reference: a copy
    // would delete the same buffer again.
    IBuffer* b = new Buffer_Standard(0, buffer_grow, 1);
    ~LayerRecordWriter() { delete b; }
    // Each call returns the writer, so a record can be written as one chain in file order. I, U
    // and F each write four raw bytes; only the C++ type differs.
    LayerRecordWriter& I(std::int32_t v) { return Put(v); }
    LayerRecordWriter& U(std::uint32_t v) { return Put(v); }
    LayerRecordWriter& F(float v) { return Put(v); }
    LayerRecordWriter& S(const char* text) {
        b->WriteString(text);
        return *this;
    }
    // Ready to be read from the start.
    IBuffer* Rewound() {
        b->Seek(buffer_seek_start, 0);
        return b;
    }

private:
    template <typename T>
    LayerRecordWriter& Put(T v) {
        b->WriteBytes(&v, sizeof v, 1);
        // The used size follows the write position, so a test can later compare the two to see
        // that a whole record was read.
        b->RaiseUsedSize(b->Position());
        return *this;
    }
};

// Layer 77 "Saved" at depth 40 with a background, a 2 x 1 tilemap, a sprite and a tile.
void WriteSavedLayer(LayerRecordWriter& w, std::int32_t beginScript) {
    // The id, name and depth come first, then four floats from m_xoffset (1.5) to m_vspeed (-0.5),
    // and two flags.
    w.I(77).S("Saved").I(40).F(1.5f).F(2.5f).F(0.25f).F(-0.5f).I(1).I(1);
    // Four words end the header: the begin script, two values left at -1, and shader 6.
    w.I(beginScript).I(-1).I(-1).I(6);
    // Each element kind starts with its count. This background takes 13 words after the count, a
    // size the damage test relies on for its offsets.
    w.I(1).I(1).I(0).I(9).I(1).I(0).F(2).F(3).I(1).I(0x00FF00).F(0.5f).F(4).F(1).I(1);
    // Background index 3, the name, x and y, then width 2, height 1 and a float before the two
    // cell words. One more word follows the cells.
    w.I(1).I(3).S("map").F(16).F(32).I(2).I(1).F(1).U(0x10000005).U(7).U(0x7FFFFFFF);
    w.I(1).I(5).F(1).I(0).F(2).F(2).F(45).U(0xFF0000FF).F(1).F(8).F(9);
    w.I(1).I(1).I(2).F(10).F(20).I(16).I(16).F(1).F(1).F(0).U(0xFFFFFF).F(1).I(32).I(48);
}

class LayerStateTest : public ::testing::Test {
protected:
    std::unique_ptr<CRoom> room = std::make_unique<CRoom>();

    void SetUp() override {
        g_InstanceSettings.layerMode = true;
        // Starting the counter at 0 makes the element ids predictable.
        g_LayerManager.elementIdCounter = 0;
    }
    void TearDown() override {
        // The room goes first, while the sequence hooks and layer mode are still as the test set
        // them. The globals are put back afterwards, so the next test does not inherit them.
        room.reset();
        CLayerManager::DeleteLayerScriptInstance();
        g_LayerManager.sequences = SLayerSequenceHooks{};
        g_InstanceSettings.layerMode = false;
    }
};

// A record with one element of each of four kinds is read into an empty room, and the fields are
// compared with the values written. The script index 4 is only there to make the layer count as
// having a begin script.
TEST_F(LayerStateTest, SavedLayerLoadsIntoTheRoom) {
    LayerRecordWriter w;
    WriteSavedLayer(w, 4);
    std::string error;
    ASSERT_TRUE(CLayerManager::DeSerialiseRoomLayers(room.get(), w.Rewound(), error)) << error;
    EXPECT_EQ(w.b->Position(), w.b->UsedSize());  // the whole record, no more

    CLayer* l = CLayerManager::GetLayerFromID(room.get(), 77);
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(l->m_pName, "Saved");
    EXPECT_EQ(l->m_depth, 40);
    EXPECT_FLOAT_EQ(l->m_xoffset, 1.5f);
    EXPECT_FLOAT_EQ(l->m_vspeed, -0.5f);
    EXPECT_TRUE(l->m_dynamic);
    EXPECT_EQ(l->m_shaderID, 6);
    EXPECT_TRUE(l->HasBeginScript());
    EXPECT_FALSE(l->HasEndScript());
    // The kind is masked before the comparison, so other bits in that field do not matter.
    EXPECT_EQ(l->m_effect.kind & RVALUE_KIND_MASK, eRValueKind_int32);
    EXPECT_EQ(l->m_effect.v32, -1);
    EXPECT_NE(g_LayerManager.layerScriptInstance, nullptr);  // a script may run

    // Each element joined with a new id, at the head of the list: saved order reversed.
    std::vector<std::uint32_t> kinds;
    std::vector<std::int32_t> ids;
    // The walk also looks each element up by id, so the layer's list and the room's lookup must
    // agree.
    for (CLayerElementBase* e = l->m_elements.first; e; e = e->m_flink) {
        kinds.push_back(e->m_type);
        ids.push_back(e->m_id);
        EXPECT_EQ(CLayerManager::GetElementFromID(room.get(), e->m_id), e);
    }
    EXPECT_EQ(kinds, (std::vector<std::uint32_t>{eLayerElementType_Tile, eLayerElementType_Sprite,
                                                 eLayerElementType_Tilemap, eLayerElementType_Background}));
    // Ids are given in reading order: background 0, tilemap 1, sprite 2, tile 3. Each newcomer
    // goes to the head, so the walk meets them from 3 down to 0.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 2, 1, 0}));
    // The casts from here on depend on the order of kinds checked above.
    auto* tile = static_cast<CLayerTileElement*>(l->m_elements.first);
    EXPECT_EQ(tile->m_index, 2);
    EXPECT_EQ(tile->m_yo, 48);
    auto* sprite = static_cast<CLayerSpriteElement*>(tile->m_flink);
    EXPECT_EQ(sprite->m_spriteIndex, 5);
    EXPECT_FLOAT_EQ(sprite->m_angle, 45);
    EXPECT_EQ(sprite->m_blend, 0xFF0000FFu);
    EXPECT_FLOAT_EQ(sprite->m_imageIndex, 0);  // not saved
    EXPECT_EQ(sprite->m_pName, nullptr);
    auto* map = static_cast<CLayerTilemapElement*>(sprite->m_flink);
    EXPECT_EQ(map->m_backgroundIndex, 3);
    EXPECT_FLOAT_EQ(map->m_y, 32);
    // This has to stop the test on failure, because the two cells are indexed next.
    ASSERT_EQ(map->m_mapWidth, 2);
    EXPECT_EQ(map->m_pTiles[0], 0x10000005u);
    EXPECT_EQ(map->m_pTiles[1], 7u);
    auto* bg = static_cast<CLayerBackgroundElement*>(map->m_flink);
    ASSERT_NE(bg->m_pBackground, nullptr);
    EXPECT_EQ(bg->m_pBackground->index, 9);
    EXPECT_EQ(bg->m_pBackground->blend, 0x00FF00u);
    EXPECT_TRUE(bg->m_pBackground->htiled);
    EXPECT_FLOAT_EQ(bg->m_pBackground->yscale, 3);
    EXPECT_EQ(bg->m_pBackground->speedType, 1);
}

// Records are cut short or given an impossible count. All cases share one room, so a layer left
// behind by one of them would also show in the next.
TEST_F(LayerStateTest, DamagedSavedLayersAreRefusedWithoutAddingAnything) {
    LayerRecordWriter whole;
    WriteSavedLayer(whole, -1);
    const std::vector<std::uint8_t> bytes(whole.b->Data(), whole.b->Data() + whole.b->UsedSize());
    // Offsets of the counts in the record above ("Saved" takes 6 bytes).
    const std::size_t backgroundCount = 4 + 6 + 4 + 16 + 8 + 16;
    // Skips the background count and its 13 words: 54 + 4 + 52 = 110.
    const std::size_t tilemapCount = backgroundCount + 4 + 13 * 4;
    // Skips the tilemap count, the background index, "map" with its terminator, and x and y: 110 +
    // 4 + 4 + 4 + 8 = 130. Cutting 12 bytes later keeps the width, height and float but no cells.
    const std::size_t tilemapWidth = tilemapCount + 4 + 4 + 4 + 8;
    // When keep is shorter than the record, at and value are not used. Keeping 6 bytes leaves the
    // id and two letters of the name; dropping just the last byte must still be refused.
    struct Case {
        const char* what;
        std::size_t keep;        // bytes kept of the record
        std::size_t at;          // a word replaced (when keep is the whole record)
        std::uint32_t value;
        const char* says;
    } cases[] = {
        {"cut in the name", 6, 0, 0, "ends early"},
        {"cut in the header", 20, 0, 0, "ends early"},
        {"cut in a background", backgroundCount + 20, 0, 0, "backgrounds does not fit"},
        {"cut in the tilemap cells", tilemapWidth + 12, 0, 0, "does not fit"},
        {"cut before the last tile value", bytes.size() - 1, 0, 0, "tiles does not fit"},
        {"background count", bytes.size(), backgroundCount, 0x10000000, "backgrounds does not fit"},
        {"negative background count", bytes.size(), backgroundCount, 0xFFFFFFFF, "does not fit"},
        {"tilemap count", bytes.size(), tilemapCount, 1000, "tilemaps does not fit"},
        {"tilemap width", bytes.size(), tilemapWidth, 0x40000000, "cells does not fit"},
    };
    for (const Case& c : cases) {
        LayerRecordWriter w;
        std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // Copied bytewise because the offsets need not be aligned: the variable-length name puts
        // the background count at 54.
        if (c.keep == bytes.size()) std::memcpy(&damaged[c.at], &c.value, 4);
        w.b->WriteBytes(damaged.data(), 1, static_cast<std::int64_t>(damaged.size()));
        w.b->RaiseUsedSize(w.b->Position());
        std::string error;
        EXPECT_FALSE(CLayerManager::DeSerialiseRoomLayers(room.get(), w.Rewound(), error)) << c.what;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(room->m_layerCount, 0) << c.what;
        EXPECT_EQ(CLayerManager::GetLayerFromID(room.get(), 77), nullptr) << c.what;
    }
}

// Fractions are cut toward zero, so -12.9 gives -12 and not -13, and the result is held within
// -16000 to 16000. With forcing off the depth is still stored; only the flag differs.
TEST_F(LayerStateTest, ForcedDepthIsTruncatedAndClamped) {
    const struct {
        bool force;
        double depth;
        float want;
    } cases[] = {{true, 20000, 16000}, {true, 12.9, 12}, {true, -12.9, -12}, {true, -1e9, -16000}, {false, 5, 5}};
    for (const auto& c : cases) {
        CLayerManager::ForceDrawDepth(c.force, c.depth);
        EXPECT_EQ(g_LayerManager.drawDepthForced, c.force) << c.depth;
        EXPECT_EQ(g_LayerManager.forcedDepth, c.want) << c.depth;
    }
    // TearDown does not reset the forced depth, so the test does it here.
    CLayerManager::ForceDrawDepth(false, 0);
}

// The values tried are a real -1, an int32 index and a text, which stand for no script, a script
// and an error. The hidden instance that layer scripts run as must appear only once a layer has a
// script.
TEST_F(LayerStateTest, ScriptValuesAndTheirCheck) {
    CLayer* l = CLayerManager::AddLayer(room.get(), 0, "L");
    RValue minusOne{};
    minusOne.kind = eRValueKind_number;
    minusOne.val = -1;
    l->SetBeginScript(&minusOne);
    EXPECT_FALSE(l->HasBeginScript());
    EXPECT_EQ(g_LayerManager.layerScriptInstance, nullptr);  // nothing to run
    EXPECT_EQ(l->m_pGCProxy, nullptr);

    RValue three{};
    three.kind = eRValueKind_int32;
    three.v32 = 3;
    l->SetEndScript(&three);
    EXPECT_TRUE(l->HasEndScript());
    EXPECT_NE(g_LayerManager.layerScriptInstance, nullptr);

    // A text is no script reference: the error names the builtin.
    Error_SetRaiseHandler(nullptr);
    RValue text{};
    RValue_CreateString(&text, "scr");
    try {
        l->SetBeginScript(&text);
        // Reached only if the text was accepted; without it the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "no error";
    } catch (const SRuntimeError& e) {
        EXPECT_NE(std::string(e.what()).find("layer_script_begin :: invalid script reference"), std::string::npos)
            << e.what();
    }
    // The text value is the test's own and must be let go here, whether or not the call threw.
    RValue_MakeUndefined(&text);
    // The refused text has not become the begin script.
    EXPECT_FALSE(l->HasBeginScript());

    // Room end lets the hidden instance go.
    CLayerManager::CleanRoomLayerRuntimeData(room.get());
    EXPECT_EQ(g_LayerManager.layerScriptInstance, nullptr);
}

// The sequence system stands in: instances by id, and the events they received.
struct FakeSequences {
    // The hooks are plain function pointers without a context argument, so the log is static. It
    // outlives a test and must be cleared before use.
    static inline std::vector<std::string> log;
    static inline bool refuse = false;
    static std::int32_t Create(std::int32_t sequence, float head, float) {
        if (refuse) return -1;
        log.push_back("create " + std::to_string(sequence) + " at " + std::to_string(static_cast<int>(head)));
        // The instance id is derived from the sequence index, so sequence 2 gives 52, which cannot
        // be mistaken for the index itself.
        return 50 + sequence;
    }
    static void Event(std::int32_t id, std::int32_t type, std::int32_t) {
        log.push_back("event " + std::to_string(type) + " on " + std::to_string(id));
    }
    static void Destroy(std::int32_t id) { log.push_back("destroy " + std::to_string(id)); }
};

// An element is added with no hooks set, built once they are there, and then removed. The log
// proves the order of the calls over that life.
TEST_F(LayerStateTest, SequenceElementsOwnTheirInstances) {
    FakeSequences::log.clear();
    CLayer* l = CLayerManager::AddLayer(room.get(), 0, "S");
    auto* e = static_cast<CLayerSequenceElement*>(CLayerManager::GetNewElement(eLayerElementType_Sequence));
    e->m_sequenceIndex = 2;
    e->m_headPosition = 3;
    testing::internal::CaptureStdout();
    // The last argument asks for the runtime data at once, which fails here. The element still
    // joins the layer and gets an id, so it can be built later.
    const std::int32_t id = CLayerManager::AddNewElement(room.get(), l, e, true);
    const std::string out = testing::internal::GetCapturedStdout();
    // No sequence system: a message, and the element stays unbuilt and unlisted.
    EXPECT_NE(out.find("Couldn't create new sequence instance for layer element\n"), std::string::npos) << out;
    EXPECT_FALSE(e->m_bRuntimeDataInitialised);
    EXPECT_TRUE(room->m_sequenceElementIds.empty());

    g_LayerManager.sequences = {FakeSequences::Create, FakeSequences::Event, FakeSequences::Destroy};
    // The same element can be built again after a failure; only now does its id enter the room's
    // sequence list.
    CLayerManager::BuildElementRuntimeData(room.get(), l, e);
    EXPECT_TRUE(e->m_bRuntimeDataInitialised);
    EXPECT_EQ(e->m_instanceIndex, 52);
    EXPECT_EQ(room->m_sequenceElementIds, std::vector<std::int32_t>{id});
    CLayerManager::RemoveElement(room.get(), id, false, false);
    EXPECT_TRUE(room->m_sequenceElementIds.empty());
    // Type 0 is sent after creation and type 12 before destruction, so the instance still exists
    // when it receives either.
    EXPECT_EQ(FakeSequences::log,
              (std::vector<std::string>{"create 2 at 3", "event 0 on 52", "event 12 on 52", "destroy 52"}));
}

TEST_F(LayerStateTest, SpriteIndexFollowsItsFramesSequence) {
    auto* e = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
    e->m_spriteIndex = 1;
    e->SetImageIndex(5.5f);  // no sequence system: the index as given
    EXPECT_FLOAT_EQ(e->m_imageIndex, 5.5f);
    EXPECT_FLOAT_EQ(e->m_sequencePos, 0);

    // Sprite 1: four keyframes at 0, 10, 20, 30, each 10 frames long.
    g_LayerManager.sequences.spriteFrames = [](std::int32_t sprite, std::int32_t key, float* at, float* length) {
        *at = 10.0f * static_cast<float>(key);
        *length = 10;
        return sprite == 1 ? 4 : 0;
    };
    // The index wraps by the four keyframes: 5.5 becomes 1.5 and -0.5 becomes 3.5. The head is the
    // keyframe's start plus the fraction of its length, so 1.5 gives 10 + 0.5 * 10 = 15, and 3.5
    // gives 30 + 5 = 35.
    const struct {
        float index, wantIndex, wantHead;
    } cases[] = {{5.5f, 1.5f, 15}, {-0.5f, 3.5f, 35}, {2, 2, 20}};
    for (const auto& c : cases) {
        e->SetImageIndex(c.index);
        EXPECT_FLOAT_EQ(e->m_imageIndex, c.wantIndex) << c.index;
        EXPECT_FLOAT_EQ(e->m_sequencePos, c.wantHead) << c.index;
    }
    // This element never joined a layer, so no room will release it.
    CLayerManager::ReleaseElement(e);
}

TEST_F(LayerStateTest, ScansInDepthOrder) {
    // The deeper layer is added first, so a scan in order of creation would give a different
    // result from one in depth order.
    CLayer* back = CLayerManager::AddLayer(room.get(), 100, "Back");
    CLayer* front = CLayerManager::AddLayer(room.get(), -5, "Front");
    auto* a = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
    auto* b = static_cast<CLayerSpriteElement*>(CLayerManager::GetNewElement(eLayerElementType_Sprite));
    // The two names differ only in case, and the search below uses a third spelling.
    a->m_pName = "Tree";
    b->m_pName = "tree";
    const std::int32_t ia = CLayerManager::AddNewElement(room.get(), back, a, false);
    CLayerManager::AddNewElement(room.get(), front, b, false);
    // Layers are numbered from the lowest depth up, so -5 comes before 100, and an index past the
    // last gives null.
    EXPECT_EQ(CLayerManager::GetNthLayer(room.get(), 0), front);
    EXPECT_EQ(CLayerManager::GetNthLayer(room.get(), 1), back);
    EXPECT_EQ(CLayerManager::GetNthLayer(room.get(), 2), nullptr);
    EXPECT_EQ(CLayerManager::GetLayerDepthFromID(room.get(), back->m_id), 100);
    // An unknown id gives -1, which could also be a real depth.
    EXPECT_EQ(CLayerManager::GetLayerDepthFromID(room.get(), 999), -1);
    EXPECT_EQ(CLayerManager::GetElementInLayer(back, ia), a);
    EXPECT_EQ(CLayerManager::GetElementInLayer(front, ia), nullptr);
    CLayer* found = nullptr;
    EXPECT_EQ(CLayerManager::GetElementFromName(room.get(), nullptr, "TREE", &found), b);  // the shallower layer first
    EXPECT_EQ(found, front);
    // Given a layer, the search stays inside it and finds the deeper element that the search over
    // the whole room passed over.
    EXPECT_EQ(CLayerManager::GetElementFromName(room.get(), back, "TREE"), a);
    EXPECT_EQ(CLayerManager::GetElementFromName(room.get(), nullptr, "bush"), nullptr);
}

}  // namespace
