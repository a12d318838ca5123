/*
 * Runs a rollback session between peers: local inputs are queued and sent out, remote inputs are
 * checked and queued, and the simulation is rewound when a player drops out behind the current
 * frame. Players come from RegisterPlayer or, with a relay, from the room info that leads to
 * DelayedInit. Update drives the rest: it polls, drains relay and endpoint events and, once the
 * session runs, checks predictions, confirms frames and feeds spectators. m_localConnectStatus
 * ties these steps together with each queue's last frame, generation and disconnected flag. While
 * m_synchronizing is set, inputs are neither accepted nor handed out.
 */
#include "zarnith/rollback/peer_backend.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "zarnith/platform/os.h"
#include "zarnith/rollback/rollback_log.h"

namespace rollback {

namespace {
constexpr int kPredictionFrames = 8;
// It has to stay above every real frame number, because std::min must replace it with the first
// frame it meets.
constexpr int kNoFrame = 0xEFFFFFF;  // start of the confirmation minimum
constexpr int kRecommendationInterval = 240;
constexpr std::uint32_t kStatsIntervalMs = 500;
constexpr int kMaxInputBytes = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

RollbackEvent MakeEvent(RollbackEventCode code) {
    RollbackEvent e;
    // Zeroing the whole event means that fields a caller does not set reach the listener as 0 and
    // not as stack contents.
    std::memset(&e, 0, sizeof e);
    e.code = code;
    return e;
}
}  // namespace

// The player count is known here, so the endpoints are allocated at once and the backend counts as
// initialised. The relay constructor leaves both steps to DelayedInit.
Peer2PeerBackend::Peer2PeerBackend(SessionListener* listener, std::uint16_t localPort, int numPlayers, int inputSize,
                                   std::uint64_t gameId)
    : m_sync(m_localConnectStatus), m_listener(listener), m_inputSize(inputSize), m_numPlayers(numPlayers),
      m_gameId(gameId) {
    ROLLBACK_ASSERT(numPlayers <= UDP_MSG_MAX_PLAYERS, "num_players <= UDP_MSG_MAX_PLAYERS");
    ROLLBACK_ASSERT(numPlayers > 0, "num_players > 0");
    ROLLBACK_ASSERT(inputSize > 0 && inputSize <= kMaxInputBytes, "input_size <= GAMEINPUT_MAX_BYTES");
    m_sync.Configure({listener, kPredictionFrames, numPlayers, inputSize});
    m_udp.Open(localPort, &m_poll, this);
    AllocateEndpoints();
    ResetLocalConnectStatus();
    m_initialised = true;
}

Peer2PeerBackend::Peer2PeerBackend(SessionListener* listener, int inputSize, std::uint32_t relayId,
                                   const std::string& relayAddress, std::uint16_t relayPort, std::uint64_t gameId,
                                   bool useManualStart, bool usePlayerPrefs)
    : m_sync(m_localConnectStatus), m_listener(listener), m_inputSize(inputSize), m_relayId(relayId), m_gameId(gameId),
      m_useManualStart(useManualStart), m_usePlayerPrefs(usePlayerPrefs) {
    ROLLBACK_ASSERT(inputSize > 0 && inputSize <= kMaxInputBytes, "input_size <= GAMEINPUT_MAX_BYTES");
    // Zero players is a placeholder until the relay reports the room size; DelayedInit then
    // configures the sync object again with the real count.
    m_sync.Configure({listener, kPredictionFrames, 0, inputSize});
    m_udp.Open(0, &m_poll, this);
    std::uint32_t host = 0;
    if (ParseAddress(relayAddress, &host))
        m_relayAddress.host = host;
    else
        RollbackLog("Failed to parse relay address %s\n", relayAddress.c_str());
    m_relayAddress.port = relayPort;
    m_relay = std::make_unique<UdpRelayProtocol>(&m_udp, relayId, m_relayAddress.host, relayPort, gameId, usePlayerPrefs);
    m_poll.Add(m_relay.get());
    ResetLocalConnectStatus();
}

Peer2PeerBackend::~Peer2PeerBackend() { m_endpoints.reset(); }

void Peer2PeerBackend::AllocateEndpoints() { m_endpoints = std::make_unique<UdpProtocol[]>(static_cast<std::size_t>(m_numPlayers)); }

void Peer2PeerBackend::ResetLocalConnectStatus() {
    for (ConnectStatus& status : m_localConnectStatus) {
        status.word = ~1u;  // connected, generation all ones
        // With -1 the first input, frame 0, is exactly last_frame + 1, the highest frame
        // OnPlayerEndpointEvent accepts. DropEndpoints also relies on this value to tell that no
        // input has been exchanged.
        status.last_frame = -1;
    }
}

// Completes the relay constructor once the room size and this side's seat are known. Every seat is
// first registered as a remote player at the relay's address, which also sets m_synchronizing; the
// own seat is corrected afterwards.
void Peer2PeerBackend::DelayedInit(int numPlayers, int localPlayer) {
    RollbackLog("Delayed Init num_players: %u, local_player: %u.\n", numPlayers, localPlayer);
    ROLLBACK_ASSERT(numPlayers > 0, "num_players > 0");
    ROLLBACK_ASSERT(numPlayers <= UDP_MSG_MAX_PLAYERS, "num_players <= UDP_MSG_MAX_PLAYERS");
    m_numPlayers = numPlayers;
    m_localPlayer = localPlayer;
    // The count, the sync object and the endpoints must be ready before the loop below, since
    // RegisterPlayer checks the player number against m_numPlayers and starts an entry of
    // m_endpoints.
    m_sync.Configure({m_listener, kPredictionFrames, numPlayers, m_inputSize});
    AllocateEndpoints();
    ResetLocalConnectStatus();
    for (int i = 0; i < numPlayers; ++i) {
        RollbackPlayer player;
        player.type = kPlayerRemote;
        player.playerNumber = i + 1;
        player.address = m_relayAddress.host;
        player.port = m_relayAddress.port;
        int handle = 0;
        RegisterPlayer(player, &handle);
    }
    if (localPlayer >= 0 && localPlayer < numPlayers) {
        // The loop started this endpoint like the others, so it is detached again before the seat
        // is marked as local.
        m_endpoints[localPlayer].Detach();
        m_endpoints[localPlayer].local = true;
    }
    m_initialised = true;
}

void Peer2PeerBackend::StartEndpoint(UdpProtocol& endpoint, int queue, std::uint32_t host, std::uint16_t port) {
    endpoint.Start(&m_udp, &m_poll, queue, host, port, m_localConnectStatus, m_relayId);
    // Timeouts set before this endpoint was started live on in the members and are applied here,
    // while SetPeerTimeout and SetPeerTimeoutNotice reach player endpoints already in use.
    endpoint.SetDisconnectTimeout(m_disconnectTimeout);
    endpoint.SetDisconnectNotifyStart(m_disconnectNotifyStart);
    endpoint.BeginSync();
}

// Player numbers count from 1 and handles from 0, so player 2 gets handle 1. The handle is written
// only for players, not for spectators or refused requests.
int Peer2PeerBackend::RegisterPlayer(const RollbackPlayer& player, int* handle) {
    if (player.type == kPlayerSpectator) {
        if (m_numSpectators == kMaxSpectators) return kTooManySpectators;
        // Spectators can join only before the start. All of them share m_nextSpectatorFrame, so a
        // late one would miss the frames that were already sent.
        if (!m_synchronizing) return kInvalidRequest;
        // A spectator gets every player's input of a frame in one record of 30 bytes.
        if (m_numPlayers * m_inputSize > kMaxInputBytes) return kInvalidRequest;
        const int index = m_numSpectators++;
        // The offset of 1000 keeps spectator ids apart from player queues;
        // OnSpectatorEndpointEvent reports events under the same numbers.
        StartEndpoint(m_spectators[index], 1000 + index, player.address, player.port);
        return kOk;
    }
    if (player.playerNumber < 1 || player.playerNumber > m_numPlayers) return kPlayerOutOfRange;
    const int queue = player.playerNumber - 1;
    *handle = queue;
    if (player.type == kPlayerRemote) {
        m_synchronizing = true;
        StartEndpoint(m_endpoints[queue], queue, player.address, player.port);
    } else {
        m_localPlayer = queue;
        m_endpoints[queue].local = true;
    }
    return kOk;
}

std::vector<bool> Peer2PeerBackend::ActivePlayers() const {
    std::vector<bool> active(static_cast<std::size_t>(m_numPlayers));
    // The local player has no handshake to finish, so its queue counts as active without a running
    // endpoint.
    for (int i = 0; i < m_numPlayers; ++i) active[i] = m_endpoints[i].local || m_endpoints[i].State() == kPeerRunning;
    return active;
}

int Peer2PeerBackend::SubmitLocalInput(int handle, const void* bytes, int length) {
    if (m_sync.InRollback()) return kInRollback;
    if (m_synchronizing) return kNotSynchronized;
    if (handle < 0 || handle >= m_numPlayers) return kPlayerOutOfRange;
    // The queues hold inputs of exactly the session's size.
    if (length != m_inputSize || !bytes) return kInvalidRequest;
    GameInput input;
    input.Init(static_cast<const std::uint8_t*>(bytes), static_cast<std::uint32_t>(length));
    // One call can enter no input or several, so the code below works on the list and not on the
    // input that was passed in.
    std::vector<GameInput> entered;
    const int result = m_sync.PushLocalInput(handle, input, ActivePlayers(), &entered);
    if (result != kOk) return result;
    if (entered.empty()) return kOk;
    // Only the newest entry matters for the status, because Confirm reads last_frame as the last
    // frame this queue holds.
    const GameInput& last = entered.back();
    RollbackLog("setting local connect status for local queue %d to (%d, %d).\n", handle, last.generation, last.frame);
    m_localConnectStatus[handle].set_generation(last.generation);
    m_localConnectStatus[handle].last_frame = last.frame;
    // Every entry is sent, in order. The receiving side refuses a frame more than one past its
    // last and drops the sender, so a skipped entry would end the session for this player.
    for (const GameInput& in : entered)
        for (int i = 0; i < m_numPlayers; ++i)
            if (m_endpoints[i].State() == kPeerRunning && m_endpoints[i].InUse()) m_endpoints[i].QueueInput(in);
    return kOk;
}

int Peer2PeerBackend::GetFrameInputs(void* buffer, int size, int* disconnectFlags) {
    if (m_synchronizing) return kNotSynchronized;
    const int flags = m_sync.ReadFrameInputs(static_cast<std::uint8_t*>(buffer), size);
    if (disconnectFlags) *disconnectFlags = flags;
    return kOk;
}

int Peer2PeerBackend::EndFrame() {
    RollbackLog("End of frame (%d)...\n", m_sync.FrameCount());
    m_sync.NextFrame();
    // Update comes after NextFrame, so its periodic work and the frame advantage are based on the
    // new frame number.
    Update();
    return kOk;
}

int Peer2PeerBackend::Update() {
    // Until the relay has this side in a room, only relay traffic and events are handled.
    if (m_relay && m_relay->State() != kRelayInRoom) {
        m_poll.RunOnce();
        HandleRelayEvents();
        return kOk;
    }
    // A call made in the middle of a rewind does nothing, since new inputs and drops must not
    // change the queues while old frames are being replayed.
    if (m_sync.InRollback()) return kOk;
    m_poll.RunOnce();
    HandleRelayEvents();
    if (!m_initialised) return kOk;
    PeerEvent event;
    // Events are drained before anything below reads the statuses, so inputs that have just
    // arrived count in this pass.
    for (int i = 0; i < m_numPlayers; ++i)
        while (m_endpoints[i].PopEvent(&event)) OnPlayerEndpointEvent(event, i);
    for (int s = 0; s < m_numSpectators; ++s)
        while (m_spectators[s].PopEvent(&event)) OnSpectatorEndpointEvent(event, s);
    if (m_synchronizing) {
        CheckStart();
        return kOk;
    }
    const int frame = m_sync.FrameCount();
    // Without a local player there is no queue whose delay could change.
    if (m_autoInputDelay && m_localPlayer >= 0 && frame % 60 == 0) {
        // 0xEFFFFFF stands for no measurement. With a relay, twice its average ping is the first
        // candidate, and the loop lowers it to the smallest round trip of a connected peer.
        std::uint32_t rtt = m_relay ? static_cast<std::uint32_t>(m_relay->AveragePing()) * 2 : 0xEFFFFFFu;
        for (int i = 0; i < m_numPlayers; ++i)
            if (m_endpoints[i].InUse() && m_endpoints[i].Connected())
                rtt = std::min(rtt, static_cast<std::uint32_t>(m_endpoints[i].RoundTripMs()));
        if (rtt != 0xEFFFFFFu) {
            // Half the round trip is turned into frames at 60 per second: 100 ms gives 50 * 60 /
            // 1000 = 3. A peer whose own delay is only 1 then adds the missing 2, for a delay of
            // 5.
            const int d = static_cast<int>(((rtt / 2) * 60) / 1000);
            int extra = 0;
            for (int i = 0; i < m_numPlayers; ++i)
                if (m_endpoints[i].InUse() && m_endpoints[i].Connected() && m_endpoints[i].RemoteFrameDelay() < d)
                    extra = std::max(extra, d - m_endpoints[i].RemoteFrameDelay());
            // A round trip below 34 ms rounds down to 0 frames, and the current delay is then left
            // as it is.
            if (d + extra >= 1) m_sync.AdjustInputDelay(m_localPlayer, d + extra);
        }
    }
    // Predictions are checked before anything is confirmed, so a checksum taken further down
    // belongs to a corrected state.
    m_sync.CheckPredictions();
    if (frame % 30 == 0) {
        m_frameRateMeter.Sample(frame, platform::Clock_Milliseconds());
        for (int i = 0; i < m_numPlayers; ++i) m_endpoints[i].SetLocalFrameRate(m_frameRateMeter.Average());
    }
    const int delay = m_localPlayer >= 0 ? m_sync.InputDelay(m_localPlayer) : 0;
    for (int i = 0; i < m_numPlayers; ++i) m_endpoints[i].UpdateFrameAdvantage(m_sync.FrameCount(), delay);

    // Confirm does more than compute a number: it can drop a queue and rewind the simulation on
    // the way.
    const int minimum = Confirm();

    // A frame is reported only when it is both confirmed and saved, and at most one is reported in
    // each Update.
    if (m_reportChecksums && m_relay && m_nextChecksumFrame <= minimum && m_nextChecksumFrame <= m_sync.LatestSavedFrame()) {
        std::uint32_t checksum = 0;
        if (m_sync.StateChecksum(m_nextChecksumFrame, &checksum)) {
            RollbackLog("Report checksum of confirmed frame: %i, checksum: %i.\n", m_nextChecksumFrame,
                        static_cast<int>(checksum));
            m_relay->SendChecksum(m_nextChecksumFrame, checksum);
        }
        // The first ten frames of a generation are reported one by one, later ones 60 apart. For
        // generation 100 that is 100 to 109, then 110, 170 and so on. The step is taken even when
        // no checksum was available, so such a frame goes unreported.
        m_nextChecksumFrame += m_nextChecksumFrame < m_sync.Generation() + 10 ? 1 : 60;
    }

    RollbackLog("last confirmed frame in p2p backend is %d.\n", minimum);
    // With every queue disconnected the minimum keeps its start value: nothing is confirmed then.
    if (minimum >= 0 && minimum != kNoFrame) {
        if (m_numSpectators > 0) {
            const int bytes = m_inputSize * m_numPlayers;
            // Spectators get each confirmed frame once and without gaps, even when the minimum
            // jumps: with 10 next and a minimum of 12, frames 10, 11 and 12 go out in this pass.
            for (; m_nextSpectatorFrame <= minimum; ++m_nextSpectatorFrame) {
                RollbackLog("pushing frame %d to spectators.\n", m_nextSpectatorFrame);
                GameInput input;
                input.Init(nullptr, static_cast<std::uint32_t>(bytes));
                input.frame = m_nextSpectatorFrame;
                m_sync.ReadConfirmedInputs(input.bits, bytes, m_nextSpectatorFrame);
                for (int s = 0; s < m_numSpectators; ++s) m_spectators[s].QueueInput(input);
            }
        }
        RollbackLog("setting confirmed frame in sync to %d.\n", minimum);
        m_sync.SetConfirmedFrame(minimum);
    }

    // The interval restarts even when no wait is needed. A check at frame 300 sets the mark to
    // 540, so the next one comes at frame 541 at the earliest.
    if (frame > m_nextRecommendedSleep) {
        m_nextRecommendedSleep = frame + kRecommendationInterval;
        int wait = 0;
        for (int i = 0; i < m_numPlayers; ++i)
            if (m_endpoints[i].State() == kPeerRunning && m_endpoints[i].InUse())
                wait = std::max(wait, m_endpoints[i].RecommendedFrameWait());
        if (wait >= 1) {
            m_timesyncTotal += wait;
            RollbackEvent e = MakeEvent(kEventTimeSync);
            e.u.timesync.frames = wait;
            Raise(e);
        }
    }
    return kOk;
}

// Finds the last frame up to which the inputs of all connected queues are complete, and drops
// queues that a peer reports as gone. Returns kNoFrame when no connected queue has contributed a
// frame.
int Peer2PeerBackend::Confirm() {
    int total = kNoFrame;
    // With two players there is no third peer that could hold less of a queue, so the frames
    // received here decide: last frames of 120 and 117 confirm 117. The endpoint is asked only
    // whether its own player is still connected.
    if (m_numPlayers <= 2) {
        for (int i = 0; i < m_numPlayers; ++i) {
            bool connected = true;
            int ignore = 0;
            if (m_endpoints[i].State() == kPeerRunning && m_endpoints[i].InUse())
                connected = m_endpoints[i].GetPeerStatus(i, &ignore);
            if (!m_localConnectStatus[i].disconnected()) total = std::min(m_localConnectStatus[i].last_frame, total);
            RollbackLog("  local endp: connected = %d, last_received = %d, total_min_confirmed = %d.\n",
                        !m_localConnectStatus[i].disconnected(), m_localConnectStatus[i].last_frame, total);
            if (!connected && !m_localConnectStatus[i].disconnected()) {
                RollbackLog("disconnecting i %d by remote request.\n", i);
                DropPlayerQueue(i, total);
            }
            RollbackLog("  total_min_confirmed = %d.\n", total);
        }
        return total;
    }
    // With more players a frame is confirmed only when every running peer has it. If two peers
    // report 50 and 47 for a queue and this side holds 49, the queue counts up to 47.
    for (int q = 0; q < m_numPlayers; ++q) {
        bool connected = true;
        int queueMin = kNoFrame;
        RollbackLog("considering queue %d.\n", q);
        for (int e = 0; e < m_numPlayers; ++e) {
            if (m_endpoints[e].State() != kPeerRunning || !m_endpoints[e].InUse()) {
                RollbackLog("  endpoint %d: ignoring... not running.\n", e);
                continue;
            }
            int last = 0;
            // GetPeerStatus stands left of the && so that it runs, and fills in last, even after
            // an earlier peer has reported the queue as disconnected. One such report is enough to
            // make the flag false for the rest of the loop.
            connected = m_endpoints[e].GetPeerStatus(q, &last) && connected;
            queueMin = std::min(last, queueMin);
            RollbackLog("  endpoint %d: connected = %d, last_received = %d, queue_min_confirmed = %d.\n", e, connected,
                        last, queueMin);
        }
        if (!m_localConnectStatus[q].disconnected()) queueMin = std::min(m_localConnectStatus[q].last_frame, queueMin);
        RollbackLog("  local endp: connected = %d, last_received = %d, queue_min_confirmed = %d.\n",
                    !m_localConnectStatus[q].disconnected(), m_localConnectStatus[q].last_frame, queueMin);
        // A queue that some peer reports as gone no longer holds back the total.
        if (connected) {
            total = std::min(queueMin, total);
        } else if (!m_localConnectStatus[q].disconnected() || queueMin < m_localConnectStatus[q].last_frame) {
            // A queue already dropped here is dropped again when a peer received less of it. If
            // this side stopped at 50 and a peer at 46, the simulation goes back to 46, so that
            // both end the player's input on the same frame.
            RollbackLog("disconnecting queue %d by remote request.\n", q);
            DropPlayerQueue(q, queueMin);
        }
        RollbackLog("  total_min_confirmed = %d.\n", total);
    }
    return total;
}

// Closes a player's endpoint, fixes the last frame whose input counts and replays what was
// simulated past it with the player gone. Confirm, DropPlayer and, through DropPlayer, refused
// input all end up here.
void Peer2PeerBackend::DropPlayerQueue(int queue, int syncTo) {
    const int current = m_sync.FrameCount();
    // A frame reported by a peer may lie before the saved states this side still holds; the
    // rewind then starts from the oldest one it has.
    const int oldest = m_sync.OldestSavedFrame();
    if (syncTo >= 0 && syncTo < oldest) {
        RollbackLog("Disconnect frame %d of queue %d is older than the saved states; using %d.\n", syncTo, queue, oldest);
        syncTo = oldest;
    }
    m_endpoints[queue].Shutdown();
    RollbackLog("Changing queue %d local connect status for last frame from %d to %d on disconnect request (current: %d).\n",
                queue, m_localConnectStatus[queue].last_frame, syncTo, current);
    // The status is written before the rewind, because the replay has to see the player as
    // disconnected after syncTo.
    m_localConnectStatus[queue].set_disconnected(true);
    m_localConnectStatus[queue].last_frame = syncTo;
    // Only frames already simulated need replaying: with a last input at 95 and the simulation at
    // 100 it goes back to 95. At syncTo == current, or -1 for a player without any input, there is
    // nothing to redo.
    if (syncTo >= 0 && syncTo < current) {
        RollbackLog("adjusting simulation to account for the fact that %d disconnected @ %d.\n", queue, syncTo);
        m_sync.RewindTo(syncTo);
        RollbackLog("finished adjusting simulation.\n");
    }
    RollbackEvent e = MakeEvent(kEventDisconnected);
    e.u.disconnected.player = queue;
    Raise(e);
    // The dropped player may have been the last one holding up the start.
    CheckStart();
}

// Bit i of peers keeps queue i: with four players, a mask of 5 keeps queues 0 and 2 and drops 1
// and 3.
void Peer2PeerBackend::DropEndpoints(std::uint32_t peers) {
    for (int i = 0; i < m_numPlayers; ++i) {
        if (peers & (1u << i)) continue;
        RollbackLog("Disconnecting endpoint: %u.\n", i);
        m_endpoints[i].Shutdown();
        m_localConnectStatus[i].set_disconnected(true);
        // This runs only before the start, when no input has been exchanged. That is why no rewind
        // is needed here, unlike in DropPlayerQueue.
        ROLLBACK_ASSERT(m_localConnectStatus[i].last_frame == -1, "_local_connect_status[i].last_frame == -1");
    }
}

// Ends the synchronizing phase once nobody is being waited for. It can be called at any time and
// does nothing when the session is already running; Update repeats it in each pass until it
// succeeds.
void Peer2PeerBackend::CheckStart() {
    if (!m_initialised || !m_synchronizing) return;
    // In these two modes synchronized endpoints are not enough; the relay's start event must have
    // arrived as well.
    if ((m_useManualStart || m_usePlayerPrefs) && !m_startRequested) return;
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].InUse() && m_endpoints[i].State() != kPeerRunning && !m_localConnectStatus[i].disconnected())
            return;
    for (int s = 0; s < m_numSpectators; ++s)
        if (m_spectators[s].InUse() && m_spectators[s].State() != kPeerRunning) return;
    // The listener is asked last, after every endpoint is ready, and can put off the start until a
    // later call.
    if (!m_listener->IsReadyToStart()) return;
    // The listener hears of the start while m_synchronizing is still set, so input calls made from
    // inside this event are still refused.
    Raise(MakeEvent(kEventRunning));
    m_synchronizing = false;
}

int Peer2PeerBackend::DropPlayer(int handle) {
    if (handle < 0 || handle >= m_numPlayers) return kPlayerOutOfRange;
    if (m_localConnectStatus[handle].disconnected()) return kPlayerDisconnected;
    if (handle == m_localPlayer) {
        const int current = m_sync.FrameCount();
        RollbackLog("Disconnecting local player %d at frame %d by user request.\n", handle,
                    m_localConnectStatus[handle].last_frame);
        // When the local player leaves, every queue with an endpoint in use is dropped at the
        // current frame, which leaves nothing to rewind.
        for (int i = 0; i < m_numPlayers; ++i)
            if (m_endpoints[i].InUse()) DropPlayerQueue(i, current);
    } else {
        RollbackLog("Disconnecting queue %d at frame %d by user request.\n", handle, m_localConnectStatus[handle].last_frame);
        // A remote player's input ends at the last frame received, so frames predicted after it
        // are simulated again.
        DropPlayerQueue(handle, m_localConnectStatus[handle].last_frame);
    }
    return kOk;
}

int Peer2PeerBackend::GetEndpointStatus(RollbackEndpointStatus* status, int handle) {
    if (handle < 0 || handle >= m_numPlayers) return kPlayerOutOfRange;
    std::memset(status, 0, sizeof *status);
    m_endpoints[handle].GetStats(status);
    return kOk;
}

int Peer2PeerBackend::SetInputDelay(int frames) {
    // A negative value hands the delay over to Update, which then adjusts it every 60 frames; any
    // other value fixes it.
    m_autoInputDelay = frames < 0;
    if (frames >= 0 && m_localPlayer >= 0) m_sync.SetInputDelay(m_localPlayer, frames);
    return kOk;
}

int Peer2PeerBackend::SetPeerTimeout(int ms) {
    m_disconnectTimeout = ms;
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].InUse()) m_endpoints[i].SetDisconnectTimeout(ms);
    return kOk;
}

int Peer2PeerBackend::SetPeerTimeoutNotice(int ms) {
    m_disconnectNotifyStart = ms;
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].InUse()) m_endpoints[i].SetDisconnectNotifyStart(ms);
    return kOk;
}

int Peer2PeerBackend::SetChecksumReports(bool on) {
    m_reportChecksums = on;
    return kOk;
}

int Peer2PeerBackend::SyncOnFrame(bool newGeneration) {
    if (!m_sync.SyncOnFrame(newGeneration, ActivePlayers())) return kSyncFailed;
    if (!newGeneration) return kOk;
    const int g = m_sync.Generation();
    for (int i = 0; i < m_numPlayers; ++i) {
        if (m_endpoints[i].State() != kPeerRunning || !m_endpoints[i].InUse()) continue;
        // A queue still on another generation has its last frame moved to the current one. Its
        // generation number follows only when OnPlayerEndpointEvent accepts an input that carries
        // the new one.
        if (m_localConnectStatus[i].generation() != g) m_localConnectStatus[i].last_frame = m_sync.FrameCount();
        m_endpoints[i].OnNewGeneration(g);
        m_nextChecksumFrame = g;
    }
    return kOk;
}

int Peer2PeerBackend::StartGame() {
    // Asking again once the game is running counts as success and sends nothing.
    if (!m_synchronizing) return kOk;
    if (!m_relay) return kUnsupported;
    std::uint32_t peers = 0;
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].local || m_endpoints[i].Connected()) peers |= 1u << i;
    DropEndpoints(peers);
    // m_startRequested is not set here but when the relay answers with its start event, which
    // brings the mask to be used.
    m_relay->RequestStartGame(peers);
    return kOk;
}

int Peer2PeerBackend::SendChat(const char* text, int to) {
    if (!m_relay) return kUnsupported;
    m_relay->SendChat(text, to);
    return kOk;
}

int Peer2PeerBackend::SetPlayerPrefs(const void* bytes, int length) {
    if (!m_usePlayerPrefs) return kInvalidRequest;
    if (!m_relay) return kUnsupported;
    // Once the game is running, the call still returns kOk but sends nothing.
    if (m_synchronizing) {
        if (length > kMaxPlayerPrefsBytes) return kPrefsTooLarge;
        if (length < 0) return kInvalidRequest;
        m_relay->SendPlayerPrefs(bytes, static_cast<std::uint32_t>(length));
    }
    return kOk;
}

int Peer2PeerBackend::SetUserToken(const char* text) {
    if (!m_relay) return kUnsupported;
    return m_relay->SetUserToken(text);
}

int Peer2PeerBackend::SetExtraLatency(int ms) {
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].State() == kPeerRunning) m_endpoints[i].SetSendLatency(ms);
    if (m_relay) m_relay->SetSimulatedLatency(ms);
    return kOk;
}

// Rates come from the difference between two calls. The first call only stores a baseline, and
// calls less than 500 ms after the last baseline leave both the caller's stats and the baseline
// alone.
void Peer2PeerBackend::FillNetworkStats(RollbackNetworkStats* stats) {
    if (m_numPlayers == 0) return;
    const std::uint32_t now = platform::Clock_Milliseconds();
    if (m_statsTime != 0) {
        // Unsigned subtraction gives the right interval across a clock wrap: from 0xFFFFFF00 to
        // 0x100 is 512 ms.
        const std::uint32_t dt = now - m_statsTime;
        if (dt < kStatsIntervalMs) return;
        // 30 packets in 500 ms make 60 per second.
        stats->packetsReceivedPerSecond = static_cast<std::int32_t>((m_udp.DatagramsReceived() - m_statsPacketsReceived) * 1000u / dt);
        stats->packetsSentPerSecond = static_cast<std::int32_t>((m_udp.DatagramsSent() - m_statsPacketsSent) * 1000u / dt);
        // Bits per millisecond equal kilobits per second, so no factor of 1000 is needed: 4000
        // bytes in 500 ms give 64.
        stats->receiveKbps = static_cast<std::int32_t>((m_udp.BytesReceived() - m_statsBytesReceived) * 8u / dt);
        stats->sendKbps = static_cast<std::int32_t>((m_udp.BytesSent() - m_statsBytesSent) * 8u / dt);
        stats->averageFps = m_frameRateMeter.Average();
        stats->rollbackFrames = m_sync.RollbackFrames();
        stats->inputDelay = m_localPlayer >= 0 ? m_sync.InputDelay(m_localPlayer) : 0;
        stats->timesyncFrames = m_timesyncTotal;
        stats->rejectedInputs = m_sync.RejectedInputs();
        // A mean of round trips up to 2^31 - 1 ms rounds to 2^31 as a float.
        stats->relayPingMs = m_relay ? static_cast<std::int32_t>(std::min<double>(m_relay->AveragePing(), INT32_MAX)) : -1;
        // This counts seats, while the list below leaves out endpoints not in use and can
        // therefore be shorter.
        stats->remoteCount = m_numPlayers - 1;
        stats->remoteStats.clear();
        for (int i = 0; i < m_numPlayers; ++i) {
            const UdpProtocol& e = m_endpoints[i];
            if (!e.InUse() || e.local) continue;
            stats->remoteStats.push_back(
                {i, e.LocalFrameAdvantage(), e.RoundTripMs(), e.RemoteFrameRate(), e.RemoteFrameDelay()});
        }
    }
    // A time of 0 means that there is no baseline yet, so a clock reading of exactly 0 is stored
    // as 1.
    m_statsTime = now == 0 ? 1 : now;
    m_statsPacketsSent = m_udp.DatagramsSent();
    m_statsPacketsReceived = m_udp.DatagramsReceived();
    m_statsBytesSent = m_udp.BytesSent();
    m_statsBytesReceived = m_udp.BytesReceived();
}

// The first endpoint that accepts a datagram gets it, players before spectators. In a relay
// session every player endpoint has the relay's address, so the sender alone cannot tell them
// apart, and AcceptsDatagram is given the contents too.
void Peer2PeerBackend::OnPeerMessage(const SNetAddress& from, const std::uint8_t* bytes, int length) {
    for (int i = 0; i < m_numPlayers; ++i)
        if (m_endpoints[i].AcceptsDatagram(from, bytes, length)) {
            m_endpoints[i].Receive(bytes, length);
            return;
        }
    for (int s = 0; s < m_numSpectators; ++s)
        if (m_spectators[s].AcceptsDatagram(from, bytes, length)) {
            m_spectators[s].Receive(bytes, length);
            return;
        }
}

void Peer2PeerBackend::OnRelayMessage(const SNetAddress& from, const UdpRelayMsg& msg, int /*length*/) {
    RollbackLog("Received relay msg: %u, type: %u.\n", msg.message_id, msg.type);
    if (m_relay) m_relay->Receive(from, msg);
}

void Peer2PeerBackend::HandleRelayEvents() {
    if (!m_relay) return;
    SRelayEvent r;
    while (m_relay->PopEvent(&r)) {
        RollbackEvent e = MakeEvent(kEventConnected);
        // Cases that end in break pass the event on to the listener below; those that end in
        // continue raise nothing here.
        switch (r.type) {
        case kRelayConnected:
            // The relay's word decides the player count: one outside 1..4 cannot be played.
            if (r.room_size < 1 || r.room_size > UDP_MSG_MAX_PLAYERS || r.you < 0 || r.you >= r.room_size) {
                RollbackLog("Ignoring room info: room_size %d, you %d.\n", r.room_size, r.you);
                continue;
            }
            // The session is set up before the event is raised, so the listener can already use
            // the player count and handles when it learns its number.
            DelayedInit(r.room_size, r.you);
            e.code = kEventPlayerNumber;
            e.u.playerNumber.player = r.you;
            e.u.playerNumber.total = m_numPlayers;
            break;
        case kRelayConnectionRejectedEvent: e.code = kEventClientVersion; break;
        case kRelayGameFull: e.code = kEventGameFull; break;
        case kRelayStartGameEvent:
            // A start event that arrives while the game is running must be ignored, because
            // DropEndpoints asserts that no input has been exchanged yet.
            if (m_synchronizing) {
                m_startRequested = true;
                // Absent peers are marked as disconnected first; otherwise CheckStart would go on
                // waiting for their endpoints to synchronize.
                DropEndpoints(r.peers);
                CheckStart();
            }
            continue;
        case kRelayEndGameEvent:
            e.code = kEventGameEnded;
            std::memcpy(e.u.game_ended.text, r.text, sizeof e.u.game_ended.text);
            // The copy fills the whole field, so the last byte is overwritten to end the text even
            // if the relay sent none that ends.
            e.u.game_ended.text[sizeof e.u.game_ended.text - 1] = '\0';
            break;
        case kRelayNotSupportedProtocolVersion:
            e.code = kEventProtocolVersion;
            e.u.protocol_version.reason = r.reason;
            std::memcpy(e.u.protocol_version.text, r.text, sizeof e.u.protocol_version.text);
            e.u.protocol_version.text[sizeof e.u.protocol_version.text - 1] = '\0';
            break;
        case kRelayChatMsg:
            e.code = kEventChat;
            e.u.chat.from = static_cast<std::int32_t>(r.src);
            e.u.chat.to = static_cast<std::int32_t>(r.dest);
            std::memcpy(e.u.chat.text, r.text, sizeof e.u.chat.text);
            break;
        case kRelayPlayerPrefsEvent:
            e.code = kEventPlayerPrefs;
            e.u.prefs.player = static_cast<std::int32_t>(r.player);
            e.u.prefs.length = static_cast<std::int32_t>(r.length);
            std::memcpy(e.u.prefs.bytes, r.prefs, sizeof e.u.prefs.bytes);
            break;
        case kRelayHighLatency: e.code = kEventLatencyTooHigh; break;
        }
        Raise(e);
    }
}

// Translates the events that players and spectators have in common. Input and disconnects fall
// through to default, because the two callers treat them differently.
void Peer2PeerBackend::OnEndpointEvent(const PeerEvent& event, int id) {
    RollbackEvent e = MakeEvent(kEventConnected);
    switch (event.type) {
    case kPeerConnected:
        e.u.connected.player = id;
        Raise(e);
        break;
    case kPeerSynchronizingEvent:
        e.code = kEventSynchronizing;
        e.u.synchronizing.player = id;
        e.u.synchronizing.count = event.count;
        e.u.synchronizing.total = event.total;
        Raise(e);
        break;
    case kPeerSynchronized:
        e.code = kEventSynchronized;
        e.u.synchronized.player = id;
        Raise(e);
        // This endpoint may have been the last one the start was waiting for.
        CheckStart();
        break;
    case kPeerInterrupted:
        e.code = kEventInterrupted;
        e.u.interrupted.player = id;
        e.u.interrupted.timeout = event.timeout;
        Raise(e);
        break;
    case kPeerResumed:
        e.code = kEventResumed;
        e.u.resumed.player = id;
        Raise(e);
        break;
    default: break;
    }
}

void Peer2PeerBackend::OnPlayerEndpointEvent(const PeerEvent& event, int player) {
    OnEndpointEvent(event, player);
    if (event.type == kPeerInput) {
        ConnectStatus& status = m_localConnectStatus[player];
        // Input still waiting after a drop is ignored, so last_frame stays where DropPlayerQueue
        // put it.
        if (status.disconnected()) return;
        const int currentGeneration = status.generation();
        const int currentFrame = status.last_frame;
        const GameInput& input = event.input;
        // A peer that breaks its input stream cannot be played with: its input is refused and
        // it is dropped, where a broken local invariant would end the process.
        const bool generationOk = currentGeneration <= input.generation || input.frame == currentFrame + 1;
        const bool sizeOk = static_cast<int>(input.size) == m_inputSize;
        // With the last frame at 40, frame 41 passes and 42 is refused because it would leave a
        // gap. An input of an older generation passes only if it is exactly frame 41.
        const bool frameOk = input.frame <= currentFrame + 1;
        if (!generationOk || !sizeOk || !frameOk) {
            RollbackLog("Refusing input (%d, %d) of size %u from queue %d (status (%d, %d)); dropping the peer.\n",
                        input.generation, input.frame, input.size, player, currentGeneration, currentFrame);
            DropPlayer(player);
            return;
        }
        // What the queue cannot take is refused before it reaches the queue's own checks.
        if (!m_sync.PushRemoteInput(player, input)) {
            RollbackLog("Dropping queue %d: its input (%d, %d) does not fit the queue.\n", player, input.generation,
                        input.frame);
            DropPlayer(player);
            return;
        }
        RollbackLog("setting remote connect status for queue %d to %d\n", player, input.frame);
        // The status moves only after the queue has taken the input, so Confirm does not count a
        // frame that was refused.
        status.set_generation(input.generation);
        status.last_frame = input.frame;
    } else if (event.type == kPeerDisconnected) {
        DropPlayer(player);
    }
}

// A spectator has no input queue, so losing one needs no rewind: its endpoint is closed and the
// listener is told. m_numSpectators does not go down, so the slot is not given to a later
// spectator.
void Peer2PeerBackend::OnSpectatorEndpointEvent(const PeerEvent& event, int spectator) {
    OnEndpointEvent(event, 1000 + spectator);
    if (event.type == kPeerDisconnected) {
        m_spectators[spectator].Shutdown();
        RollbackEvent e = MakeEvent(kEventDisconnected);
        e.u.disconnected.player = 1000 + spectator;
        Raise(e);
    }
}

}  // namespace rollback
