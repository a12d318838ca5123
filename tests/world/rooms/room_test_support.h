// What the tests of rooms read through the loader share: a fixture with no rooms or cameras
// left over, and the check of a damaged file's refusal.
#pragma once

#include "loader_test_support.h"
#include "zarnith/rooms/camera.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/vm/code.h"

class RoomDataTest : public loadertest::LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        Room_FreeAll();
        g_CM.Clear();
    }
    void TearDown() override {
        Room_FreeAll();
        g_CM.Clear();
        Code_FreeTable();
        LoaderTest::TearDown();
    }
};

// One damaged word in a built file: the load must fail with status 1 and the loader's message
// naming the chunk and, when given, the reason.
inline loadertest::LoadResult ExpectDamagedLoadRefused(const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                                                      std::uint32_t value, const char* chunk, const char* what,
                                                      const char* says = "") {
    using namespace loadertest;
    ResetLoader();
    std::vector<std::uint8_t> damaged = bytes;
    PutWord(&damaged, at, value);
    LoadResult r = Load(damaged);
    EXPECT_FALSE(r.ok) << what;
    EXPECT_EQ(g_exitStatus, 1) << what;
    EXPECT_NE(r.out.find(std::string("Error on load\n") + chunk + " chunk: "), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.out.find(says), std::string::npos) << what << ": " << r.out;
    return r;
}
