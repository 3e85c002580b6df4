// A multiplayer client without a session, for tests whose fakes record only some of what a
// client is told: state 0, user 0, no client slots, and every required item dropped. A fake
// derives from it and overrides what its test looks at.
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
