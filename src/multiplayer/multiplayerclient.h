// MultiplayerClient: the local user's side of a shared scene.
//
// So far the connection state, the local user's slot and the updates that the desktop trackball
// and the render catalogue send; the multi-user subsystem builds the client itself (connection,
// shared state, recording).
#pragma once

#include <string>
#include <vector>

#include <glm/glm.hpp>

class MultiplayerClient
{
public:
    enum State
    {
        Inactive = 0,  // not connected
        Ready = 1,     // initialised, not connected
        Connected = 2, // connected to a server
        Recording = 3, // recording a session instead of sending
        Paused = 4,    // connected, sending nothing of the local user's
    };

    virtual ~MultiplayerClient() = default;

    virtual State GetState() const = 0;
    // The local user's slot (0 to 31) in the session; -1 when there is none.
    virtual int GetUserId() const = 0;

    // Shares the project's cut planes (normal in x, y, z; offset in w) with the other users,
    // or records them while a session is recorded. A recording always carries ten planes, so
    // the caller's list may be resized to ten.
    virtual void UpdateCutplanes(std::vector<glm::vec4>& planes) = 0;
    // Shares the JSON text of the current render's parameters (shared-state item 502 for the
    // bound project, 503 for the attached one).
    virtual void UpdateShaderUniforms(const std::string& json) = 0;
    virtual void UpdateAttachedShaderUniforms(const std::string& json) = 0;
};
