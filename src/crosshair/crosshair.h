// Crosshair: the marker of one point of a voxel project, which hosts (the plain C facade) and
// the coordinate tool place. Each voxel project makes one in Init and calls Update every frame;
// while enabled it draws a dark red three-axis cross, 0.05 scene units across, through the
// core's geometry renderer at the point.
//
// The position is in the project's voxel space (physical units centred on the volume: what the
// project's transformation maps into the scene with VoxelToWorld).
//
// Threads: the frame-loop thread.
#pragma once

#include <glm/vec3.hpp>

class Core;

class Crosshair
{
public:
    explicit Crosshair(Core* core);

    void SetPosition(const glm::vec3& position) { m_position = position; }
    glm::vec3 GetPosition() const { return m_position; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool GetEnabled() const { return m_enabled; }

    // Draws the cross at the bound project's mapping of the position: nothing while disabled,
    // without a bound project or without a geometry renderer (a core made without graphics).
    void Update();

private:
    Core* m_core = nullptr;
    glm::vec3 m_position{0.0f};
    bool m_enabled = false;
};
