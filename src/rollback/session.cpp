/*
 * Offers plain functions over whichever backend a session holds at the moment. Most go through
 * Forward, which hands the call to the backend and returns its result, or answers kNoSession when
 * there is none. The session owns the backend: Install puts one in and destroys the one before,
 * and Close destroys it. Idle also refreshes the network statistics kept in the session.
 */
#include "zarnith/rollback/session.h"

#include <utility>

namespace rollback {

namespace {
// Calls the operation on the backend, or answers kNoSession without one.
template <typename Op>
int Forward(RollbackSession* session, Op op) {
    if (!session->backend) return kNoSession;
    return op(*session->backend);
}
}  // namespace

// The session must already be a constructed object, since reset destroys whatever backend the
// pointer holds.
void RollbackSession_Init(RollbackSession* session) {
    session->backend.reset();
    session->stats = RollbackNetworkStats{};
}

void RollbackSession_Install(RollbackSession* session, std::unique_ptr<Backend> backend) {
    // The new backend is in place before the old one is destroyed, so code run by the old
    // destructor finds the session already switched over.
    std::unique_ptr<Backend> old = std::exchange(session->backend, std::move(backend));
    old.reset();
}

// A second close answers kNoSession. The statistics keep their last values, as only Init clears
// them.
int RollbackSession_Close(RollbackSession* session) {
    if (!session->backend) return kNoSession;
    session->backend.reset();
    return kOk;
}

int RollbackSession_Idle(RollbackSession* session) {
    return Forward(session, [&](Backend& b) {
        // The result is kept so that the statistics are filled after the update, even when it
        // reports an error. The backend is used again here, so nothing called from Update may
        // close or replace the session's backend.
        const int result = b.Update();
        b.FillNetworkStats(&session->stats);
        return result;
    });
}

int RollbackSession_GetConfirmedFrame(RollbackSession* session) {
    // The return value is a frame number rather than a result code, so a missing session reads as
    // -1.
    return session->backend ? session->backend->GetConfirmedFrame() : -1;
}

// Without a session the handle is left unwritten, so check the result before using it.
int RollbackSession_RegisterPlayer(RollbackSession* session, const RollbackPlayer& player, int* handle) {
    return Forward(session, [&](Backend& b) { return b.RegisterPlayer(player, handle); });
}
int RollbackSession_SubmitLocalInput(RollbackSession* session, int handle, const void* bytes, int length) {
    return Forward(session, [&](Backend& b) { return b.SubmitLocalInput(handle, bytes, length); });
}
int RollbackSession_GetFrameInputs(RollbackSession* session, void* buffer, int size, int* disconnectFlags) {
    return Forward(session, [&](Backend& b) { return b.GetFrameInputs(buffer, size, disconnectFlags); });
}
int RollbackSession_EndFrame(RollbackSession* session) {
    return Forward(session, [&](Backend& b) { return b.EndFrame(); });
}
int RollbackSession_DropPlayer(RollbackSession* session, int handle) {
    return Forward(session, [&](Backend& b) { return b.DropPlayer(handle); });
}
int RollbackSession_GetEndpointStatus(RollbackSession* session, RollbackEndpointStatus* status, int handle) {
    return Forward(session, [&](Backend& b) { return b.GetEndpointStatus(status, handle); });
}
// The settings here and below go to the current backend and are not stored in the session, so they
// must be made again after another backend is installed.
int RollbackSession_SetInputDelay(RollbackSession* session, int frames) {
    return Forward(session, [&](Backend& b) { return b.SetInputDelay(frames); });
}
int RollbackSession_SetPeerTimeout(RollbackSession* session, int ms) {
    return Forward(session, [&](Backend& b) { return b.SetPeerTimeout(ms); });
}
int RollbackSession_SetPeerTimeoutNotice(RollbackSession* session, int ms) {
    return Forward(session, [&](Backend& b) { return b.SetPeerTimeoutNotice(ms); });
}
int RollbackSession_SetChecksumReports(RollbackSession* session, bool on) {
    return Forward(session, [&](Backend& b) { return b.SetChecksumReports(on); });
}
int RollbackSession_SetRandomInput(RollbackSession* session, bool on) {
    return Forward(session, [&](Backend& b) { return b.SetRandomInput(on); });
}
int RollbackSession_SyncOnFrame(RollbackSession* session, bool newGeneration) {
    return Forward(session, [&](Backend& b) { return b.SyncOnFrame(newGeneration); });
}
int RollbackSession_StartGame(RollbackSession* session) {
    return Forward(session, [&](Backend& b) { return b.StartGame(); });
}
int RollbackSession_SendChat(RollbackSession* session, const char* text, int to) {
    return Forward(session, [&](Backend& b) { return b.SendChat(text, to); });
}
int RollbackSession_SetPlayerPrefsFor(RollbackSession* session, const void* bytes, int length, int player) {
    return Forward(session, [&](Backend& b) { return b.SetPlayerPrefsFor(bytes, length, player); });
}
int RollbackSession_SetPlayerPrefs(RollbackSession* session, const void* bytes, int length) {
    return Forward(session, [&](Backend& b) { return b.SetPlayerPrefs(bytes, length); });
}
int RollbackSession_SetExtraLatency(RollbackSession* session, int ms) {
    return Forward(session, [&](Backend& b) { return b.SetExtraLatency(ms); });
}

}  // namespace rollback
