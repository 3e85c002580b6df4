#include "multiplayer/sendwindow.h"

#include <algorithm>

#include "multiplayer/wireformat.h"

static_assert(SendWindow::kMinBytes == 2 * kMaxDatagramSize);

void SendWindow::Sent(int32_t label, uint64_t bytes, bool ownSequence, uint64_t cycle)
{
    if (m_inFlight == 0)
        m_progress = cycle;
    Entry entry;
    entry.label = label;
    entry.bytes = uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
    entry.cycle = cycle;
    entry.ownSequence = ownSequence;
    entry.windowLimited = 2 * (m_inFlight + entry.bytes) >= m_window;
    m_entries.push_back(entry);
    m_inFlight += entry.bytes;
}

uint64_t SendWindow::QueueTarget() const
{
    return std::max(kMinQueueCycles, m_baseRoundTrip / 4);
}

uint64_t SendWindow::GetTimeout() const
{
    if (!m_measured)
        return kMaxTimeoutCycles;
    // Twice the link's own round trip and the queue at which the window shrinks fastest.
    return std::clamp(2 * (m_baseRoundTrip + 2 * QueueTarget()), kMinTimeoutCycles, kMaxTimeoutCycles);
}

void SendWindow::Acknowledged(int32_t ack, uint64_t cycle)
{
    if (m_acknowledged && !SequenceAfter(ack, m_newestAck))
        return;
    m_acknowledged = true;
    m_newestAck = ack;
    uint64_t passed = 0;
    bool sampled = false;
    Entry sample;
    while (!m_entries.empty() && !SequenceAfter(m_entries.front().label, ack))
    {
        const Entry& entry = m_entries.front();
        passed += entry.bytes;
        if (entry.ownSequence)
        {
            sample = entry;
            sampled = true;
        }
        m_entries.pop_front();
    }
    if (passed == 0)
        return;
    m_inFlight -= std::min(passed, m_inFlight);
    m_progress = cycle;
    m_passes.emplace_back(cycle, passed);
    if (!sampled)
        return;

    // The round trip of the newest datagram passed, and what of it was spent in a queue.
    const uint64_t roundTrip = cycle >= sample.cycle ? cycle - sample.cycle : 0;
    if (!m_measured || roundTrip < m_baseRoundTrip)
        m_baseRoundTrip = roundTrip;
    m_measured = true;
    const uint64_t queued = roundTrip - m_baseRoundTrip;
    const uint64_t target = QueueTarget();
    // What passed in the last round trip (at least the queue's target), a cycle on average: the
    // rate of the link while a queue stands in front of it.
    const uint64_t span = std::max(m_baseRoundTrip, target);
    while (!m_passes.empty() && cycle - m_passes.front().first >= span)
        m_passes.pop_front();
    uint64_t recent = 0;
    for (const auto& pass : m_passes)
        recent += pass.second;
    if (queued <= target)
    {
        // Doubling a round trip until a queue was first seen, then by a datagram a round trip.
        if (sample.windowLimited)
            m_window = std::min(kMaxBytes, m_window + (m_queueSeen ? passed * kMaxDatagramSize / m_window + 1 : passed));
        return;
    }
    // A queue beyond the target: the window goes to what the link carries in its round trip and
    // the target (it is not raised here).
    m_queueSeen = true;
    const uint64_t carried = recent * (m_baseRoundTrip + target) / span;
    m_window = std::clamp(carried, kMinBytes, std::max(m_window, kMinBytes));
}

bool SendWindow::Expire(uint64_t cycle)
{
    if (m_inFlight == 0 || cycle < m_progress || cycle - m_progress <= GetTimeout())
        return false;
    m_entries.clear();
    m_inFlight = 0;
    m_window = std::max(kMinBytes, m_window / 2);
    m_progress = cycle;
    return true;
}

void SendWindow::ForgetInFlight()
{
    m_entries.clear();
    m_passes.clear();
    m_inFlight = 0;
    m_acknowledged = false;
    m_newestAck = 0;
}
