/*
 * Follows a session from the inputs that a single host sends, without any local input or
 * rewinding. Update polls the socket, datagrams pass through OnPeerMessage into the host endpoint,
 * and the events that come out become either listener events or entries in a ring of frames.
 * GetFrameInputs reads that ring one frame at a time and refuses until the host has synchronized.
 */
#include "zarnith/rollback/onlooker_backend.h"

#include <cstring>

#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {
RollbackEvent MakeEvent(RollbackEventCode code, int player) {
    RollbackEvent e;
    std::memset(&e, 0, sizeof e);
    e.code = code;
    e.u.connected.player = player;
    return e;
}
}  // namespace

SpectatorBackend::SpectatorBackend(SessionListener* listener, int numPlayers, int inputSize, std::uint16_t localPort,
                                   const std::string& hostAddress, std::uint16_t hostPort)
    : m_listener(listener), m_inputSize(inputSize), m_numPlayers(numPlayers) {
    // Frame -1 marks a slot as empty: it is lower than any frame from 0 up, so GetFrameInputs
    // answers kPredictionBarrier instead of handing out blank input.
    for (GameInput& input : m_inputs) input.frame = -1;
    m_udp.Open(localPort, &m_poll, this);
    std::uint32_t host = 0;
    if (!ParseAddress(hostAddress, &host)) RollbackLog("Failed to parse host address %s\n", hostAddress.c_str());
    m_host.Start(&m_udp, &m_poll, 0, host, hostPort, nullptr, 0);
    m_host.BeginSync();
}

int SpectatorBackend::Update() {
    m_poll.RunOnce();
    HandleHostEvents();
    return kOk;
}

int SpectatorBackend::GetFrameInputs(void* buffer, int size, int* disconnectFlags) {
    if (m_synchronizing) return kNotSynchronized;
    const int frame = m_nextInputFrame;
    const GameInput& entry = m_inputs[frame % kRingFrames];
    // A lower frame in the slot means the host's input has not arrived yet and the caller can
    // retry. A higher one means newer input has overwritten the slot, so the wanted frame is no
    // longer in the ring.
    if (entry.frame < frame) return kPredictionBarrier;
    if (entry.frame > frame) return kInputLost;
    ROLLBACK_ASSERT(size >= m_inputSize * m_numPlayers, "size >= _input_size * _num_players");
    const int bytes = m_inputSize * m_numPlayers;
    std::memcpy(buffer, entry.bits, static_cast<std::size_t>(std::min<int>(bytes, sizeof entry.bits)));
    if (disconnectFlags) *disconnectFlags = 0;
    // The position moves only after a successful copy, so a refused call can be repeated for the
    // same frame.
    m_nextInputFrame += 1;
    return kOk;
}

int SpectatorBackend::EndFrame() {
    RollbackLog("End of frame (%d)...\n", m_nextInputFrame - 1);
    Update();
    HandleHostEvents();
    return kOk;
}

void SpectatorBackend::OnPeerMessage(const SNetAddress& from, const std::uint8_t* bytes, int length) {
    if (m_host.AcceptsDatagram(from, bytes, length)) m_host.Receive(bytes, length);
}

void SpectatorBackend::HandleHostEvents() {
    PeerEvent event;
    while (m_host.PopEvent(&event)) OnHostEvent(event);
}

void SpectatorBackend::OnHostEvent(const PeerEvent& event) {
    switch (event.type) {
    case kPeerConnected: Raise(MakeEvent(kEventConnected, 0)); break;
    case kPeerSynchronizingEvent: {
        RollbackEvent e = MakeEvent(kEventSynchronizing, 0);
        e.u.synchronizing.count = event.count;
        e.u.synchronizing.total = event.total;
        Raise(e);
        break;
    }
    case kPeerSynchronized:
        // A repeated synchronized event raises nothing, so the listener is told to run only once.
        if (m_synchronizing) {
            Raise(MakeEvent(kEventSynchronized, 0));
            Raise(MakeEvent(kEventRunning, 0));
            m_synchronizing = false;
        }
        break;
    case kPeerInput:
        // The ack goes out before the check below, so a refused record is acknowledged too.
        m_host.SendAck();
        // The host sends all players' inputs of a frame in one record; a frame that cannot
        // be one is not stored.
        if (event.input.frame < 0 || static_cast<int>(event.input.size) != m_inputSize * m_numPlayers) {
            RollbackLog("Ignoring spectator input (%d) of size %u.\n", event.input.frame, event.input.size);
            break;
        }
        m_inputs[event.input.frame % kRingFrames] = event.input;
        break;
    case kPeerDisconnected: Raise(MakeEvent(kEventDisconnected, 0)); break;
    case kPeerInterrupted: {
        RollbackEvent e = MakeEvent(kEventInterrupted, 0);
        e.u.interrupted.timeout = event.timeout;
        Raise(e);
        break;
    }
    case kPeerResumed: Raise(MakeEvent(kEventResumed, 0)); break;
    }
}

}  // namespace rollback
