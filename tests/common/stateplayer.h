// A narration player whose state a test sets: the rooms, the podium, the teleprompter and the
// drone read only the state (0 idle, 1 recording, 2 playing, 3 paused, 4 recorded).
#pragma once

#include "narration/narrationplayer.h"

namespace TestUtil
{
class StatePlayer : public NarrationPlayer
{
public:
    int state = STATE_IDLE;
    int GetState() const override { return state; }
};
} // namespace TestUtil
