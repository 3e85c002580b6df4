// StateSync::WorldStateView: what the application shell reads of the shared world state of a
// multi-user session. The world state itself (the fixed state block and the variable items,
// kept up to date by the multi-user client) implements it; so far the view holds the items that
// the confetti follows.
//
// Values come from other users' clients and are used as received: a time may be any double,
// NaN included, and a matrix any floats.
//
// Threads: read on the frame-loop thread, which also applies received states.
#pragma once

#include <utility>

#include <glm/mat4x4.hpp>

namespace StateSync
{
class WorldStateView
{
public:
    static constexpr int kUserSlots = 32;

    virtual ~WorldStateView() = default;

    // Whether a state has been received from the server since the application last cleared the
    // flag (it does so at the end of every frame).
    virtual bool IsUpdated() const = 0;
    // PartyMode: the time at which a user last started a celebration; 0 when none.
    virtual double GetPartyMode() const = 0;
    // ConfettiBuffer of a user slot (0 to 31): the time at which the user last started (non-zero)
    // or stopped (0) a confetti stream, and whether it comes from the second handle.
    virtual std::pair<double, bool> GetConfettiBuffer(int slot) const = 0;
    // HandleTransforms of a user slot: handle 0 (first) or 1 (second), as the user's client sent
    // it. Column 2 is the handle's pointing axis, column 3 its position.
    virtual glm::mat4 GetHandleTransform(int slot, int handle) const = 0;
};
} // namespace StateSync
