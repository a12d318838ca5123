// The session record the engine drives, and the interface every kind of backend implements.
#pragma once

#include <cstdint>
#include <memory>

#include "zarnith/rollback/rollback_types.h"

namespace rollback {

// A kind of session. RegisterPlayer, SubmitLocalInput and GetFrameInputs are required; every
// other operation has a base version (an operation a backend lacks answers kUnsupported).
class Backend {
public:
    virtual ~Backend() = default;
    virtual int Update() { return kOk; }
    virtual int RegisterPlayer(const RollbackPlayer& player, int* handle) = 0;
    virtual int SubmitLocalInput(int handle, const void* bytes, int length) = 0;
    virtual int GetFrameInputs(void* buffer, int size, int* disconnectFlags) = 0;
    virtual int EndFrame() { return kOk; }
    virtual int DropPlayer(int /*handle*/) { return kOk; }
    virtual int GetEndpointStatus(RollbackEndpointStatus* /*status*/, int /*handle*/) { return kOk; }
    virtual int SetInputDelay(int /*frames*/) { return kUnsupported; }
    virtual int SetPeerTimeout(int /*ms*/) { return kUnsupported; }
    virtual int SetPeerTimeoutNotice(int /*ms*/) { return kUnsupported; }
    virtual int SetChecksumReports(bool /*on*/) { return kUnsupported; }
    virtual int SetRandomInput(bool /*on*/) { return kUnsupported; }
    virtual int SyncOnFrame(bool /*newGeneration*/) { return kUnsupported; }
    virtual int StartGame() { return kUnsupported; }
    virtual int SendChat(const char* /*text*/, int /*to*/) { return kUnsupported; }
    virtual int SetPlayerPrefsFor(const void* /*bytes*/, int /*length*/, int /*player*/) { return kUnsupported; }
    virtual int SetPlayerPrefs(const void* /*bytes*/, int /*length*/) { return kUnsupported; }
    virtual int SetUserToken(const char* /*text*/) { return kUnsupported; }
    virtual int SetExtraLatency(int /*ms*/) { return kUnsupported; }
    virtual int GetConfirmedFrame() { return -1; }
    virtual void FillNetworkStats(RollbackNetworkStats* /*stats*/) {}
};

// The one record through which the engine uses a session.
struct RollbackSession {
    std::unique_ptr<Backend> backend;  // the active backend, or none
    RollbackNetworkStats stats;        // refreshed by RollbackSession_Idle
};

void RollbackSession_Init(RollbackSession* session);
// Installs a backend, deleting the previous one after the new one is in place (the start entry
// points of each kind of backend come through here).
void RollbackSession_Install(RollbackSession* session, std::unique_ptr<Backend> backend);
int RollbackSession_Close(RollbackSession* session);
int RollbackSession_Idle(RollbackSession* session);
int RollbackSession_GetConfirmedFrame(RollbackSession* session);
int RollbackSession_RegisterPlayer(RollbackSession* session, const RollbackPlayer& player, int* handle);
int RollbackSession_SubmitLocalInput(RollbackSession* session, int handle, const void* bytes, int length);
int RollbackSession_GetFrameInputs(RollbackSession* session, void* buffer, int size, int* disconnectFlags);
int RollbackSession_EndFrame(RollbackSession* session);
int RollbackSession_DropPlayer(RollbackSession* session, int handle);
int RollbackSession_GetEndpointStatus(RollbackSession* session, RollbackEndpointStatus* status, int handle);
int RollbackSession_SetInputDelay(RollbackSession* session, int frames);
int RollbackSession_SetPeerTimeout(RollbackSession* session, int ms);
int RollbackSession_SetPeerTimeoutNotice(RollbackSession* session, int ms);
int RollbackSession_SetChecksumReports(RollbackSession* session, bool on);
int RollbackSession_SetRandomInput(RollbackSession* session, bool on);
int RollbackSession_SyncOnFrame(RollbackSession* session, bool newGeneration);
int RollbackSession_StartGame(RollbackSession* session);
int RollbackSession_SendChat(RollbackSession* session, const char* text, int to);
int RollbackSession_SetPlayerPrefsFor(RollbackSession* session, const void* bytes, int length, int player);
int RollbackSession_SetPlayerPrefs(RollbackSession* session, const void* bytes, int length);
int RollbackSession_SetExtraLatency(RollbackSession* session, int ms);

}  // namespace rollback
