// A multiplayer client without a session, for tests whose fakes record only some of what a
// client is told: state 0, user 0, no client slots, and every required item dropped. A fake
// derives from it and overrides what its test looks at; the items it does not override go into
// worldState when one is given (as a client without a session writes them), else nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

#include "multiplayer/multiplayerclient.h"

namespace TestUtil
{
class IdleMultiplayerClient : public MultiplayerClient
{
public:
    explicit IdleMultiplayerClient(StateSync::WorldState* worldState = nullptr) : MultiplayerClient(worldState) {}
    int GetState() const override { return 0; }
    int GetUserId() const override { return 0; }
    uint32_t GetClientSlots() const override { return 0; }
    void UpdateUserGeometry(const std::string&) override {}
    void UpdateCutplanes(std::vector<glm::vec4>&) override {}
    void UpdateShaderUniforms(const std::string&) override {}
    void UpdateAttachedShaderUniforms(const std::string&) override {}
    void UpdateShaderVariant(int) override {}
    void UpdateAttachedShaderVariant(int) override {}
};
} // namespace TestUtil
