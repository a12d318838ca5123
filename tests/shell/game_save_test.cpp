// Saved games through the builtins: a save restores instances with their variables and layers,
// the rooms, the globals and the header; loads wait for the next step; a damaged saved game
// is refused and leaves the running game as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../files/temp_folder.h"
#include "../world/vm/vm_test_support.h"
#include "zarnith/files/buffer.h"
#include "zarnith/files/buffer_table.h"
#include "zarnith/objects/event.h"
#include "zarnith/objects/instance.h"
#include "zarnith/objects/object_type.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/layers.h"
#include "zarnith/rooms/room.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/game_save.h"
#include "zarnith/shell/room_flow.h"
#include "zarnith/shell/run_state.h"
#include "zarnith/shell/shell_builtins.h"
#include "zarnith/value/array.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/builtin_variables.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"
#include "zarnith/vm/variable_access.h"

namespace {

constexpr std::int32_t kHp = 100500;  // a script variable id

void RunProgram(const std::string& source) {
    TestCode program(source, "gml_save", 0, nullptr, 4);
    program.InstallStrings();
    RValue result = RValue_Undefined();
    VM_Exec(program.code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    RValue_MakeUndefined(&result);
}

std::string Call(const char* name, const std::string& argument) {
    return argument + "\ncall.i " + name + " argc=1\npopz.v\n";
}
std::string Index(int index) { return "push.d " + std::to_string(index) + "\nconv.d.v"; }
std::string Text(const std::string& text) { return "push.s \"" + text + "\"\nconv.s.v"; }

struct GameSave : SandboxTest {
    bool layerMode = false;

    void SetUp() override {
        SandboxTest::SetUp();
        StartTestRuntime();
        if (Function_FindBuiltin("game_save") < 0) GameFunctions_Register();
        g_ErrorState = SErrorState{};
        Run_InitState();
        g_EventDispatch.newRoomCode = &g_RunState.newRoomCode;
        BufferManager_InitLocks();
        layerMode = g_InstanceSettings.layerMode;
        g_InstanceSettings.layerMode = true;
        g_pGlobal = QVObjectBase::Alloc(4, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
        Variable_SetGameGlobalCount(1);
        Variable_InitGlobalVarFlags();
        *g_pGlobal->GetOrCreateSlot(0) = RValue_Number(42);
        Object_InitTable();
        Room_FreeAll();
        Room_SetLastInstanceID(100000);
        Object_AddToTable(new CObject(0));
        Object_LinkParents();
        // Room 1 is persistent and played first; the game then stands in room 0.
        Room_Add();
        Room_Add();
        Room_LoadRoomOrder({1, 0});
        Room_GetRoom(1)->m_persistent = true;
        Room_GetRoom(1)->AddStoredInstance(5, 5, 0);
        Room_GetRoom(0)->AddStoredInstance(10, 20, 0);
        Room_GetRoom(0)->AddStoredInstance(30, 40, 0);
        g_RunState.running = true;
        StartGame();
        SwitchRoom(0);
        g_RunState.currentRoom = 0;
    }
    void TearDown() override {
        g_SavedGameQueue = SSavedGameQueue{};
        BufferManager_FreeAll();
        std::vector<CInstance*> left = g_InstanceIdMap.Instances();
        for (std::int32_t r = 0; r < Room_CopyCount(); ++r)
            if (CRoom* copy = Room_GetCopy(r)) {
                copy->DeleteActiveInstances();
                copy->DeleteDeactivatedInstances();
            }
        Room_SetCurrent(nullptr);
        Room_FreeCopies();
        Room_FreeAll();
        for (CInstance* i : left) delete i;
        g_InstanceIdMap.DeleteAllInstances();
        Object_FreeAll();
        g_EventDispatch = SEventDispatchState{};
        Run_InitState();
        g_pGlobal = nullptr;
        g_InstanceSettings.layerMode = layerMode;
        SandboxTest::TearDown();
    }

    CInstance* First() const { return Run_Room ? Run_Room->m_pActiveFirst : nullptr; }
    // A saved game of the running state, in a grow buffer of that alignment.
    int Saved(int alignment) {
        const int index = BufferManager_Create(64, buffer_grow, alignment);
        RunProgram(Call("game_save_buffer", Index(index)) + "exit.i");
        return index;
    }
};

TEST_F(GameSave, BufferRoundTripRestoresTheWorldAtTheNextStep) {
    CRoom* played = Run_Room;
    ASSERT_NE(played, nullptr);
    ASSERT_EQ(played->m_activeCount, 2);
    CInstance* a = First();
    // The second instance sleeps in the deactivated list; three tiles keep their ids and order.
    CInstance* asleep = a->m_pNext;
    const std::int32_t asleepId = asleep->i_id;
    asleep->Deactivate();
    played->ProcessReactivatedInstances();
    Run_ReactivationList.Clear();
    ASSERT_EQ(played->m_deactiveCount, 1);
    for (std::int32_t tile : {7, 3, 9}) {
        SRoomTile t;
        t.id = tile;
        played->m_tiles.push_back(t);
    }
    const std::int32_t id = a->i_id;
    a->i_x = 12.5f;
    a->SetPathPosition(1.0f);
    *a->GetOrCreateSlot(kHp) = RValue_Number(7);
    const std::int32_t layerId = a->m_nLayerID;
    ASSERT_TRUE(a->m_Instflags & eInstanceFlag_OnLayer);
    g_RunState.score = 250;
    g_RunState.captionLives = "Ships: ";
    const std::int32_t lastId = Room_LastInstanceID();
    // Alignment 4: the header's texts are padded before the next integer.
    const int saved = Saved(4);

    // Everything changes after the save...
    a->i_x = 0;
    *a->GetOrCreateSlot(kHp) = RValue_Number(0);
    *g_pGlobal->GetOrCreateSlot(0) = RValue_Number(0);
    g_RunState.score = 0;
    g_RunState.captionLives = "";
    const std::int32_t extra = played->CreateInstance(1, 1, 0)->i_id;
    // ...and a queued load waits for the step: the buffer's position is left at its end.
    RunProgram(Call("game_load_buffer", Index(saved)) + "exit.i");
    EXPECT_EQ(Instance_FindByID(id), a);
    EXPECT_FLOAT_EQ(a->i_x, 0);
    ASSERT_TRUE(Game_ApplyQueuedLoad());
    EXPECT_FALSE(Game_ApplyQueuedLoad());  // the queue is empty again

    ASSERT_NE(Run_Room, nullptr);
    EXPECT_EQ(Run_Room, Room_GetCopy(0));
    EXPECT_EQ(Run_Room->m_activeCount, 1);
    ASSERT_EQ(Run_Room->m_deactiveCount, 1);
    EXPECT_EQ(Run_Room->m_pDeactiveFirst, Instance_FindByID(asleepId));
    EXPECT_TRUE(Run_Room->m_pDeactiveFirst->m_Instflags & eInstanceFlag_InDeactivatedList);
    ASSERT_EQ(Run_Room->m_tiles.size(), 3u);
    EXPECT_EQ(Run_Room->m_tiles[0].id, 7);
    EXPECT_EQ(Run_Room->m_tiles[2].id, 9);
    CInstance* back = Instance_FindByID(id);
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->i_x, 12.5f);
    ASSERT_NE(back->pPath, nullptr);
    EXPECT_FLOAT_EQ(back->pPath->i_pathposition, 1.0f);
    EXPECT_EQ(NumberOf(back->GetOrCreateSlot(kHp)), 7);
    EXPECT_EQ(back->m_pObject, Object_Find(0));
    EXPECT_EQ(Object_Find(0)->m_instances.m_count, 1);  // the deactivated one stays out
    EXPECT_EQ(Object_Find(0)->m_instances.m_pFirst->m_pInstance, back);
    EXPECT_TRUE(back->m_Instflags & eInstanceFlag_OnLayer);
    EXPECT_EQ(back->m_nLayerID, layerId);
    EXPECT_NE(CLayerManager::GetLayerFromID(Run_Room, layerId), nullptr);
    EXPECT_EQ(Instance_FindByID(extra), nullptr);
    EXPECT_EQ(Room_LastInstanceID(), lastId);
    EXPECT_EQ(NumberOf(g_pGlobal->GetOrCreateSlot(0)), 42);
    EXPECT_EQ(g_RunState.score, 250);
    EXPECT_EQ(g_RunState.captionLives, "Ships: ");
    // The persistent room is kept as saved; its instance is not in the world.
    CRoom* kept = Room_GetCopy(1);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->m_activeCount, 1);
    EXPECT_EQ(Instance_FindByID(kept->m_pActiveFirst->i_id), nullptr);

    // A current room that names no room, or one the saved game does not hold, is refused:
    // a game loaded into no room would never step again.
    IBuffer* b = BufferManager_Get(saved);
    ASSERT_EQ(Room_Add(), 2);  // a room of the game that the saved game does not hold
    for (const std::int32_t room : {9, -1, 0x7FFFFFFF, 2}) {
        b->Poke(8, buffer_s32, SBufferValue::Int32(room));
        ASSERT_TRUE(Game_QueueLoadBuffer(saved));
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(Game_ApplyQueuedLoad()) << room;
        const std::string console = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(console.find("WARNING: Game load failed, the saved current room " + std::to_string(room) +
                               " names no room\n"),
                  std::string::npos)
            << console;
        EXPECT_EQ(Run_Room, Room_GetCopy(0));
        EXPECT_EQ(Instance_FindByID(id), back);
    }
}

TEST_F(GameSave, RoomsWithPhysicsCannotBeSaved) {
    Run_Room->m_physicsWorld = true;
    const int buffers = BufferManager_Count(nullptr, nullptr);
    EXPECT_EQ(RaisedMessage([] { RunProgram(Call("game_save", Text("slot.sav")) + "exit.i"); }),
              "ERROR: game_save unavailable for rooms using physics");
    EXPECT_FALSE(Exists(SaveDir() + "slot.sav"));
    EXPECT_EQ(BufferManager_Count(nullptr, nullptr), buffers);
}

// A global holding an array that holds itself cannot be saved: the line says so, and the
// game's buffer is read from where it was, as if nothing had been written.
TEST_F(GameSave, AValueASavedGameCannotHoldLeavesTheBufferAsItWas) {
    RValue* global = g_pGlobal->GetOrCreateSlot(0);
    RValue_MakeUndefined(global);
    RValue_CreateArray(global);
    Array_SetElement(global, global, nullptr, 0);
    const int index = BufferManager_Create(64, buffer_grow, 1);
    ::testing::internal::CaptureStdout();
    RunProgram(Call("game_save_buffer", Index(index)) + "exit.i");
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("WARNING: Game save failed, buffer " + std::to_string(index) +
                           " holds a value a saved game cannot hold\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(BufferManager_Get(index)->Position(), 0);
}

TEST_F(GameSave, FileLoadsQueueOneAtATime) {
    const std::int32_t id = First()->i_id;
    First()->i_y = 77;
    RunProgram(Call("game_save", Text("slot.sav")) + "exit.i");
    ASSERT_TRUE(Exists(SaveDir() + "slot.sav"));
    First()->i_y = 0;

    // A missing file queues nothing; a save that cannot be written says so.
    MakeDirs(SaveDir() + "taken");
    ::testing::internal::CaptureStdout();
    RunProgram(Call("game_load", Text("missing.sav")) + Call("game_save", Text("taken")) + "exit.i");
    std::fflush(stdout);
    const std::string console = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_SavedGameQueue.index, -1);
    EXPECT_NE(console.find("WARNING: Game load failed,  not found\n"), std::string::npos) << console;
    EXPECT_NE(console.find("WARNING: Game save failed, taken could not be written\n"), std::string::npos) << console;
    // The first request wins; the later ones, from a file or a buffer, are ignored.
    const int other = Saved(1);
    const int buffers = BufferManager_Count(nullptr, nullptr);
    RunProgram(Call("game_load", Text("slot.sav")) + Call("game_load", Text("slot.sav")) +
               Call("game_load_buffer", Index(other)) + "exit.i");
    EXPECT_TRUE(g_SavedGameQueue.owned);
    EXPECT_EQ(BufferManager_Count(nullptr, nullptr), buffers + 1);  // the second file's buffer went
    EXPECT_FALSE(Game_QueueLoadBuffer(other));
    ASSERT_TRUE(Game_ApplyQueuedLoad());
    EXPECT_EQ(BufferManager_Count(nullptr, nullptr), buffers);  // the file's buffer is gone
    ASSERT_NE(Instance_FindByID(id), nullptr);
    EXPECT_FLOAT_EQ(Instance_FindByID(id)->i_y, 77);

    // A buffer the game deleted after queueing it loads nothing.
    EXPECT_FALSE(Game_QueueLoadBuffer(-1));
    ASSERT_TRUE(Game_QueueLoadBuffer(other));
    BufferManager_Delete(other);
    EXPECT_FALSE(Game_ApplyQueuedLoad());
    EXPECT_EQ(Instance_FindByID(id)->i_y, 77);
}

TEST_F(GameSave, DamagedSavedGamesLeaveTheGameAsItWas) {
    CInstance* a = First();
    const std::int32_t id = a->i_id;
    const int saved = Saved(1);
    IBuffer* whole = BufferManager_Get(saved);
    const std::vector<std::uint8_t> bytes(whole->Data(), whole->Data() + whole->Position());
    // Where the room section starts: after the header, the globals and the cameras.
    IBuffer front(64, buffer_grow, 1);
    Game_WriteHeader(&front);
    const std::size_t header = static_cast<std::size_t>(front.Position());
    Variable_Global_Serialise(&front);
    g_CM.Serialise(&front);
    const std::size_t rooms = static_cast<std::size_t>(front.Position());
    // The virtual keys close the saved game (8 + 128 x 44 bytes).
    const std::size_t keys = 8 + 128 * 44;
    struct Case {
        const char* what;
        std::size_t keep;  // bytes kept
        std::size_t at;    // a word replaced, when set
        std::int32_t value;
    } cases[] = {
        {"version 851", bytes.size(), 1, 851},
        {"cut in the header", header - 3, 0, 0},
        {"cut in the globals", header + 6, 0, 0},
        {"cut in the cameras", rooms - 2, 0, 0},
        {"room count beyond the bytes", bytes.size(), rooms + 1, 0x10000000},
        {"cut in the current room", rooms + 40, 0, 0},
        {"cut in the last instance", bytes.size() - keys - 20, 0, 0},
        {"cut in the virtual keys", bytes.size() - 10, 0, 0},
        {"virtual key count", bytes.size(), bytes.size() - keys + 4 + 1, 1000},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> damaged(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.at) std::memcpy(&damaged[c.at - 1], &c.value, 4);
        const int index = BufferManager_Create(static_cast<std::int32_t>(damaged.size()), buffer_grow, 1);
        IBuffer* b = BufferManager_Get(index);
        b->WriteBytes(damaged.data(), 1, static_cast<std::int64_t>(damaged.size()));
        ASSERT_TRUE(Game_QueueLoadBuffer(index)) << c.what;
        bool loaded = true;
        const std::string raised = RaisedMessage([&] { loaded = Game_ApplyQueuedLoad(); });
        EXPECT_FALSE(loaded && raised.empty()) << c.what;
        EXPECT_EQ(Instance_FindByID(id), a) << c.what;
        EXPECT_EQ(Run_Room, Room_GetCopy(0)) << c.what;
        EXPECT_EQ(Run_Room->m_activeCount, 2) << c.what;
        EXPECT_EQ(NumberOf(g_pGlobal->GetOrCreateSlot(0)), 42) << c.what;
        EXPECT_EQ(g_SavedGameQueue.index, -1) << c.what;
        BufferManager_Delete(index);
    }
}

// An instance of a type the game no longer has (a saved game of an older build) comes back
// without a type, keeping its object index; the rest of the saved game loads with it.
TEST_F(GameSave, AnInstanceOfAMissingTypeLoadsWithoutAType) {
    const std::int32_t id = First()->i_id;
    const int saved = Saved(1);
    IBuffer* b = BufferManager_Get(saved);
    // The instance's record: its id, its flags word, then its object index, 0.
    std::int64_t at = -1;
    for (std::int64_t p = 0; at < 0 && p + 12 <= b->Position(); ++p) {
        std::int32_t word[3];
        std::memcpy(word, b->Data() + p, sizeof word);
        if (word[0] == id && word[2] == 0) at = p;
    }
    ASSERT_GE(at, 0);
    const std::int32_t missing = 55;
    b->Poke(at + 8, buffer_s32, SBufferValue::Int32(missing));
    ASSERT_TRUE(Game_QueueLoadBuffer(saved));
    ASSERT_TRUE(Game_ApplyQueuedLoad());
    CInstance* back = Instance_FindByID(id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->i_objectindex, missing);
    EXPECT_EQ(back->m_pObject, nullptr);
    EXPECT_EQ(Run_Room->m_activeCount, 2);
}

}  // namespace
