// MultiplayerClient: the local user's side of a shared scene.
//
// So far only the updates that the desktop trackball, the render catalogue and the volume
// drawing send; the
// multi-user subsystem builds the client itself (connection, shared state, recording).
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

class MultiplayerClient
{
public:
    virtual ~MultiplayerClient() = default;

    // Shares the project's cut planes (normal in x, y, z; offset in w) with the other users,
    // or records them while a session is recorded. A recording always carries ten planes, so
    // the caller's list may be resized to ten.
    virtual void UpdateCutplanes(std::vector<glm::vec4>& planes) = 0;
    // Shares the JSON text of the current render's parameters (shared-state item 502 for the
    // bound project, 503 for the attached one).
    virtual void UpdateShaderUniforms(const std::string& json) = 0;
    virtual void UpdateAttachedShaderUniforms(const std::string& json) = 0;
    // Shares the active variant (option combination) of the current render (shared-state item
    // 206 for the bound project, 207 for the attached one).
    virtual void UpdateShaderVariant(int variant) = 0;
    virtual void UpdateAttachedShaderVariant(int variant) = 0;
};
