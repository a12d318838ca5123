// Follows a host over one peer endpoint: receives the confirmed inputs of all players and plays
// them back without predicting.
#pragma once

#include <cstdint>
#include <string>

#include "zarnith/rollback/peer_protocol.h"
#include "zarnith/rollback/session.h"
#include "zarnith/rollback/udp_transport.h"

namespace rollback {

class SpectatorBackend : public Backend, public Udp::Callbacks {
public:
    static constexpr int kRingFrames = 64;

    SpectatorBackend(SessionListener* listener, int numPlayers, int inputSize, std::uint16_t localPort,
                     const std::string& hostAddress, std::uint16_t hostPort);

    int Update() override;
    int RegisterPlayer(const RollbackPlayer&, int*) override { return kUnsupported; }
    int SubmitLocalInput(int, const void*, int) override { return kOk; }
    int GetFrameInputs(void* buffer, int size, int* disconnectFlags) override;
    int EndFrame() override;
    int DropPlayer(int) override { return kUnsupported; }
    int GetEndpointStatus(RollbackEndpointStatus*, int) override { return kUnsupported; }

    void OnPeerMessage(const SNetAddress& from, const std::uint8_t* bytes, int length) override;
    // One event of the host endpoint.
    void OnHostEvent(const PeerEvent& event);

    Udp& Transport() { return m_udp; }

private:
    void HandleHostEvents();
    void Raise(const RollbackEvent& event) { m_listener->OnEvent(event); }

    Poll m_poll;                       // the socket, then the host endpoint
    Udp m_udp;
    UdpProtocol m_host;
    SessionListener* m_listener;       // not owned
    bool m_synchronizing = true;
    int m_inputSize;
    int m_numPlayers;
    int m_nextInputFrame = 0;          // the frame the game reads next
    GameInput m_inputs[kRingFrames];   // by frame modulo 64
};

}  // namespace rollback
