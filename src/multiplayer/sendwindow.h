// SendWindow: how much the server may have on the way to one joined user. What the server sends a
// user (its State groups, the voices it relays, its keep-alive replies) counts as in flight from
// the moment it is handed to the transport until an acknowledgement of the user passes it; the
// server sends a user a new state only while the bytes in flight are below the user's window, and
// a voice only while it fits. So what a user is sent follows what comes back from it, also where
// the narrow link lies beyond the host (a home router with a deep buffer, whose queue the host
// never sees).
//
// Acknowledgements name the newest sequence the user took of its stream (MultiplayerClient): a
// datagram that carries its own sequence (a State datagram, a keep-alive reply) is passed by an
// acknowledgement of it or of anything sent after it, and so is a voice, which carries the
// sequence of the stream's next datagram without using it. Passed bytes arrived or were lost.
//
// The window follows the round trips (in server cycles, so that it needs no clock of its own):
// the shortest round trip seen is the link's own; what a later one takes beyond it is time spent
// in a queue. While that queue stays within kMinQueueCycles (or a quarter of the link's own round
// trip, when that is longer) the window grows, if the window held back what was sent: by what
// each acknowledgement passes until a queue beyond that was first seen (it doubles each round
// trip), then by a datagram each round trip. Beyond it, the window goes down to what the link
// passed in its last round trip (its rate while a queue stands in front of it) times the round
// trip and the queue's target. So a user's queue stays short and its states fresh whatever its
// link carries. When nothing is passed
// for a time-out (twice the link's round trip with the most queue the window keeps, from
// kMinTimeoutCycles to kMaxTimeoutCycles, the most before the first round trip is known), what is
// in flight counts as lost and the window halves: a user whose datagrams were all lost is sent
// again well before its client gives the session up (MultiplayerClient::kTimeoutSeconds).
//
// One per client record, changed only by the server thread and the client's task of the cycle
// (never at once, see MultiplayerServer).
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class SendWindow
{
public:
    static constexpr uint64_t kInitialBytes = 64 * 1024;
    static constexpr uint64_t kMinBytes = 2 * 1400;
    static constexpr uint64_t kMaxBytes = 16 * 1024 * 1024;
    static constexpr uint64_t kMinQueueCycles = 10;
    static constexpr uint64_t kMinTimeoutCycles = 50;
    static constexpr uint64_t kMaxTimeoutCycles = 150;

    // Whether a state may go now: the bytes in flight are below the window (a state larger than
    // the window goes when it is open, so that every state can go).
    bool IsOpen() const { return m_inFlight < m_window; }
    // Whether that many bytes more stay within the window, or within half of it (for what only
    // repeats what was sent before, so that it never takes the room of what is new).
    bool Fits(uint64_t bytes) const { return m_inFlight + bytes <= m_window; }
    bool FitsInHalf(uint64_t bytes) const { return 2 * (m_inFlight + bytes) <= m_window; }
    // A datagram handed to the transport in the cycle: label is its sequence, or the stream's next
    // sequence for a datagram that uses none (ownSequence false).
    void Sent(int32_t label, uint64_t bytes, bool ownSequence, uint64_t cycle);
    // The newest sequence the user acknowledges, arrived in the cycle (one not newer than the
    // newest before changes nothing).
    void Acknowledged(int32_t ack, uint64_t cycle);
    // Once a cycle: true when what was in flight has just been taken as lost (nothing was passed
    // for the time-out).
    bool Expire(uint64_t cycle);
    // Forgets what is in flight and the acknowledgements (the user's stream starts anew); the
    // window and the round trip stay.
    void ForgetInFlight();

    uint64_t GetInFlight() const { return m_inFlight; }
    uint64_t GetWindow() const { return m_window; }
    // The shortest round trip seen, in cycles (0 before the first).
    uint64_t GetBaseRoundTrip() const { return m_baseRoundTrip; }
    uint64_t GetTimeout() const;

private:
    struct Entry
    {
        int32_t label = 0;
        uint32_t bytes = 0;
        uint64_t cycle = 0;
        bool ownSequence = false;
        // Sent while the window held at least half its bytes (the window, not the sender, set
        // the pace): only then may what it measures grow the window.
        bool windowLimited = false;
    };
    uint64_t QueueTarget() const;

    std::deque<Entry> m_entries; // in the order sent
    uint64_t m_inFlight = 0;
    uint64_t m_window = kInitialBytes;
    bool m_acknowledged = false;
    int32_t m_newestAck = 0;
    bool m_measured = false;
    uint64_t m_baseRoundTrip = 0;
    // Whether a queue beyond the target has been seen (the window grows slowly from then on),
    // and the bytes passed lately, by the cycle of their acknowledgement.
    bool m_queueSeen = false;
    std::deque<std::pair<uint64_t, uint64_t>> m_passes;
    // The cycle from which the time-out counts: the last that passed something, or the first send
    // while nothing was in flight.
    uint64_t m_progress = 0;
};
