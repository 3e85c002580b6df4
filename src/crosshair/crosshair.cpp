/*
 * Asks the core for its project and renderer again on each update, so no pointer to either is kept
 * between frames.
 */
#include "crosshair/crosshair.h"

#include <glm/glm.hpp>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"

namespace
{
constexpr float kHalfLength = 0.025f;
constexpr float kLineSize = 0.003f;
const glm::ivec4 kColour(100, 10, 10, 255);
} // namespace

Crosshair::Crosshair(Core* core) : m_core(core) {}

void Crosshair::Update()
{
    if (!m_enabled || !m_core)
        return;
    BaseProject* project = m_core->GetProject();
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation || !renderer)
        return;
    // The arms are added after the mapping to the scene, so their length does not depend on the
    // volume's size.
    const glm::vec3 w = transformation->VoxelToWorld(m_position);
    for (int axis = 0; axis < 3; ++axis)
    {
        glm::vec3 e(0.0f);
        e[axis] = 1.0f;
        renderer->AddVertex(w + kHalfLength * e, kLineSize, kColour);
        renderer->AddVertex(w - kHalfLength * e, kLineSize, kColour);
        // Ends the strip per axis; otherwise the next axis would be joined on.
        renderer->EndLineStrip();
    }
}
