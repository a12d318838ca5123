// Networked play for 2 to 4 players: one peer endpoint per player and up to 32 spectators over
// one UDP socket, either straight to the peers' addresses or through a relay server.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "zarnith/rollback/peer_protocol.h"
#include "zarnith/rollback/relay_protocol.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback/sync.h"
#include "zarnith/rollback/time_sync.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback {

constexpr int kMaxSpectators = 32;

class Peer2PeerBackend : public Backend, public Udp::Callbacks {
public:
    // Direct mode: the peers' addresses are registered one by one.
    Peer2PeerBackend(SessionListener* listener, std::uint16_t localPort, int numPlayers, int inputSize,
                     std::uint64_t gameId);
    // Relay mode: the relay tells the player count and this machine's player number.
    Peer2PeerBackend(SessionListener* listener, int inputSize, std::uint32_t relayId, const std::string& relayAddress,
                     std::uint16_t relayPort, std::uint64_t gameId, bool useManualStart, bool usePlayerPrefs);
    ~Peer2PeerBackend() override;

    int Update() override;
    int RegisterPlayer(const RollbackPlayer& player, int* handle) override;
    int SubmitLocalInput(int handle, const void* bytes, int length) override;
    int GetFrameInputs(void* buffer, int size, int* disconnectFlags) override;
    int EndFrame() override;
    int DropPlayer(int handle) override;
    int GetEndpointStatus(RollbackEndpointStatus* status, int handle) override;
    int SetInputDelay(int frames) override;
    int SetPeerTimeout(int ms) override;
    int SetPeerTimeoutNotice(int ms) override;
    int SetChecksumReports(bool on) override;
    int SyncOnFrame(bool newGeneration) override;
    int StartGame() override;
    int SendChat(const char* text, int to) override;
    int SetPlayerPrefs(const void* bytes, int length) override;
    int SetUserToken(const char* text) override;
    int SetExtraLatency(int ms) override;
    int GetConfirmedFrame() override { return m_sync.ConfirmedFrame(); }
    void FillNetworkStats(RollbackNetworkStats* stats) override;

    void OnPeerMessage(const SNetAddress& from, const std::uint8_t* bytes, int length) override;
    void OnRelayMessage(const SNetAddress& from, const UdpRelayMsg& msg, int length) override;

    virtual void OnEndpointEvent(const PeerEvent& event, int id);
    virtual void OnPlayerEndpointEvent(const PeerEvent& event, int player);
    virtual void OnSpectatorEndpointEvent(const PeerEvent& event, int spectator);

    // The session's datagram endpoint (tests wrap its socket).
    Udp& Transport() { return m_udp; }
    UdpRelayProtocol* Relay() { return m_relay.get(); }
    bool Synchronizing() const { return m_synchronizing; }
    int PlayerCount() const { return m_numPlayers; }

private:
    void DelayedInit(int numPlayers, int localPlayer);
    void AllocateEndpoints();
    void ResetLocalConnectStatus();
    std::vector<bool> ActivePlayers() const;
    void HandleRelayEvents();
    void CheckStart();
    void DropPlayerQueue(int queue, int syncTo);
    void DropEndpoints(std::uint32_t peers);
    void StartEndpoint(UdpProtocol& endpoint, int queue, std::uint32_t host, std::uint16_t port);
    int Confirm();
    void Raise(const RollbackEvent& event) { m_listener->OnEvent(event); }

    // What every player is known to have confirmed; the sync and the endpoints read it.
    ConnectStatus m_localConnectStatus[UDP_MSG_MAX_PLAYERS];
    // Destroyed in reverse: endpoints, spectators, socket, sync, poll, relay.
    std::unique_ptr<UdpRelayProtocol> m_relay;         // relay mode only
    Poll m_poll;                                       // the socket, relay and started endpoints
    Sync m_sync;
    Udp m_udp;
    UdpProtocol m_spectators[kMaxSpectators];
    std::unique_ptr<UdpProtocol[]> m_endpoints;        // one per player, in player order

    SessionListener* m_listener;                       // not owned
    int m_numSpectators = 0;
    int m_inputSize;
    bool m_synchronizing = true;
    bool m_initialised = false;                        // the player count is known
    int m_numPlayers = 0;
    int m_nextRecommendedSleep = 0;
    int m_timesyncTotal = 0;
    int m_nextSpectatorFrame = 0;
    int m_nextChecksumFrame = 0;
    bool m_reportChecksums = false;
    int m_disconnectTimeout = 5000;
    int m_disconnectNotifyStart = 750;
    std::uint32_t m_relayId = 0;
    SNetAddress m_relayAddress;
    std::uint32_t m_statsTime = 0;                     // 0 until the first statistics call
    std::uint32_t m_statsPacketsSent = 0, m_statsPacketsReceived = 0;
    std::uint32_t m_statsBytesSent = 0, m_statsBytesReceived = 0;
    int m_localPlayer = -1;
    std::uint64_t m_gameId;
    bool m_useManualStart = false, m_usePlayerPrefs = false, m_startRequested = false, m_autoInputDelay = false;
    FrameRateMeter m_frameRateMeter;
};

}  // namespace rollback
