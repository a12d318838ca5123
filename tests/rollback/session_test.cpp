/*
 * Checks the layer between the session functions and the backend they forward to. Without a
 * backend the calls answer kNoSession; with one they reach its virtual operations, and those it
 * does not override give the base class's results. Small backends written here make this visible:
 * one watches its own destruction, and another, built on it, counts updates. Install, replacement
 * and close are covered as the steps in which the session takes over and gives up its backend.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "zarnith/rollback/session.h"

namespace rollback {
namespace {

// A backend with only the required operations: everything else answers the base defaults.
class MinimalBackend : public Backend {
public:
    // Both pointers are optional. With an owner, the destructor looks into the session, which must
    // therefore still be alive at that moment.
    explicit MinimalBackend(bool* deleted = nullptr, RollbackSession* owner = nullptr)
        : m_deleted(deleted), m_owner(owner) {}
    ~MinimalBackend() override {
        if (m_deleted) *m_deleted = true;
        // A replaced backend goes only after its successor is in place.
        if (m_owner) {
            EXPECT_NE(m_owner->backend.get(), this);
        }
    }
    int RegisterPlayer(const RollbackPlayer&, int* handle) override {
        *handle = 0;
        return kOk;
    }
    int SubmitLocalInput(int, const void*, int) override { return kOk; }
    int GetFrameInputs(void*, int, int* flags) override {
        *flags = 0;
        return kOk;
    }

private:
    bool* m_deleted;
    RollbackSession* m_owner;
};

// Calls every forwarding entry point once, in the backend's order, and answers their results.
std::vector<int> CallEveryEntryPoint(RollbackSession* s) {
    RollbackPlayer player;
    int handle = -1;
    std::uint8_t bytes[4] = {};
    int flags = -1;
    RollbackEndpointStatus status{};
    // A braced list is evaluated from left to right, so the calls run in the order written. It
    // yields 18 status codes and then the confirmed frame, and the expected lists in the tests
    // depend on that order.
    return {
        RollbackSession_Idle(s),
        RollbackSession_RegisterPlayer(s, player, &handle),
        RollbackSession_SubmitLocalInput(s, 0, bytes, 1),
        RollbackSession_GetFrameInputs(s, bytes, sizeof bytes, &flags),
        RollbackSession_EndFrame(s),
        RollbackSession_DropPlayer(s, 0),
        RollbackSession_GetEndpointStatus(s, &status, 0),
        RollbackSession_SetInputDelay(s, 2),
        RollbackSession_SetPeerTimeout(s, 1000),
        RollbackSession_SetPeerTimeoutNotice(s, 500),
        RollbackSession_SetChecksumReports(s, true),
        RollbackSession_SetRandomInput(s, true),
        RollbackSession_SyncOnFrame(s, true),
        RollbackSession_StartGame(s),
        RollbackSession_SendChat(s, "hi", 0),
        RollbackSession_SetPlayerPrefsFor(s, bytes, 1, 1),
        RollbackSession_SetPlayerPrefs(s, bytes, 1),
        RollbackSession_SetExtraLatency(s, 10),
        RollbackSession_GetConfirmedFrame(s),
    };
}

TEST(RollbackSession, ClearedSessionAnswersNoSession) {
    RollbackSession session;
    RollbackSession_Init(&session);
    std::vector<int> expected(18, kNoSession);
    expected.push_back(-1);  // the confirmed frame
    EXPECT_EQ(CallEveryEntryPoint(&session), expected);
    EXPECT_EQ(RollbackSession_Close(&session), kNoSession);
}

TEST(RollbackSession, BackendWithoutOptionalOperationsAnswersTheDefaults) {
    RollbackSession session;
    RollbackSession_Init(&session);
    // Set before the install, so the check further down also shows that installing a backend does
    // not clear the statistics.
    session.stats.rollbackFrames = 77;
    RollbackSession_Install(&session, std::make_unique<MinimalBackend>());
    // 7 + 11 + 1 = 19 entries. Of the first seven, MinimalBackend overrides three; the other four
    // get kOk from the base class, which answers kUnsupported for the optional settings.
    const std::vector<int> expected = {
        kOk, kOk, kOk, kOk, kOk, kOk, kOk,  // Idle .. GetEndpointStatus
        kUnsupported, kUnsupported, kUnsupported, kUnsupported, kUnsupported, kUnsupported,
        kUnsupported, kUnsupported, kUnsupported, kUnsupported, kUnsupported,
        -1,
    };
    EXPECT_EQ(CallEveryEntryPoint(&session), expected);
    // Not among the entry points called above, so the backend is asked directly.
    EXPECT_EQ(session.backend->SetUserToken("00112233-4455-6677-8899-aabbccddeeff"), kUnsupported);
    EXPECT_EQ(session.stats.rollbackFrames, 77);   // the base FillNetworkStats changes nothing
    EXPECT_EQ(RollbackSession_Close(&session), kOk);
    EXPECT_EQ(session.backend, nullptr);
}

// Counts updates and writes them into the statistics.
class CountingBackend : public MinimalBackend {
public:
    // The second update returns an error, which lets a test see whether Idle still refreshes the
    // statistics after a failed update.
    int Update() override { return ++updates == 2 ? kNotSynchronized : kOk; }
    void FillNetworkStats(RollbackNetworkStats* stats) override { stats->timesyncFrames = updates; }
    int updates = 0;
};

TEST(RollbackSession, IdleUpdatesThenRefreshesTheStatistics) {
    RollbackSession session;
    RollbackSession_Init(&session);
    RollbackSession_Install(&session, std::make_unique<CountingBackend>());
    EXPECT_EQ(RollbackSession_Idle(&session), kOk);
    // A 1 shows that the update ran before the statistics were filled; the other order would leave
    // 0.
    EXPECT_EQ(session.stats.timesyncFrames, 1);
    EXPECT_EQ(RollbackSession_Idle(&session), kNotSynchronized);
    // The error from the update is passed on to the caller, yet the refresh still took place.
    EXPECT_EQ(session.stats.timesyncFrames, 2);
}

TEST(RollbackSession, InstallingReplacesTheOldBackendAfterTheNewIsInPlace) {
    RollbackSession session;
    RollbackSession_Init(&session);
    bool firstDeleted = false;
    // Just the first backend gets the owner. Its check runs during the second install, when the
    // session must already hold the successor; the second backend goes away with the session and
    // has no successor to look for.
    RollbackSession_Install(&session, std::make_unique<MinimalBackend>(&firstDeleted, &session));
    RollbackSession_Install(&session, std::make_unique<MinimalBackend>());
    EXPECT_TRUE(firstDeleted);
    EXPECT_NE(session.backend, nullptr);
}

TEST(RollbackEvent, HoldsThePreferenceBytes) {
    RollbackEvent event{};
    event.code = kEventPlayerPrefs;
    event.u.prefs.length = kMaxPlayerPrefsBytes;
    std::memset(event.u.prefs.bytes, 0xAB, sizeof event.u.prefs.bytes);
    // The preference bytes lie inside the event and not behind a pointer, so its size has to cover
    // them and three 32-bit fields.
    EXPECT_GE(sizeof event, sizeof(std::int32_t) * 3 + kMaxPlayerPrefsBytes);
    EXPECT_EQ(event.u.prefs.bytes[kMaxPlayerPrefsBytes - 1], 0xAB);
}

}  // namespace
}  // namespace rollback
