// The event the voice recogniser sends through SB::EventManager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace VoiceCmd
{
struct VoiceCommandEvent
{
    int32_t kind = 0;
    std::vector<std::string> words; // the recognised words
};
} // namespace VoiceCmd
