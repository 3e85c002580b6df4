// The rotation pivot handle of the key-frame manager: a grabbable point whose local z axis is the
// axis of a key-frame spin, drawn with an arrow and the label "Pivot Point". The shared world
// state keeps pivot and axis in the bound project's voxel coordinates; the handle lives in the
// world, and the project's transformation converts between the two.
#include "keyframes/keyframemanager.h"

#include <cmath>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "multiplayer/multiplayerclient.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbtextengine/textengine.h"
#include "statesync/worldstate.h"

namespace
{
constexpr const char* kPivotLabel = "Pivot Point";

bool IsUsable(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && glm::length(v) > 0.0f;
}

// The rotation that turns (0, 0, 1) onto the unit vector d; a half turn about x for (0, 0, -1).
glm::mat4 Orientation(const glm::vec3& d)
{
    const glm::vec3 z(0.0f, 0.0f, 1.0f);
    if (d == z)
        return glm::mat4(1.0f);
    glm::vec3 axis = glm::cross(z, d);
    const float length = glm::length(axis);
    axis = length > 0.0f ? axis / length : glm::vec3(1.0f, 0.0f, 0.0f);
    return glm::mat4_cast(glm::angleAxis(std::acos(glm::clamp(glm::dot(d, z), -1.0f, 1.0f)), axis));
}
} // namespace

void KeyFrameManager::CreatePivotHandle()
{
    m_pivotPoint = std::make_shared<InteractivePoint>();
    m_pivotPoint->SetRadius(0.1f);
    if (ObjectScene* scene = m_core ? m_core->GetObjectScene() : nullptr)
        scene->AddObject(m_pivotPoint);
    // Neither grabbable nor hit until shown.
    m_pivotPoint->m_enabled = false;

}

void KeyFrameManager::MakePivotLabel()
{
    // Made when the handle is first drawn: the text engine has its fonts and program by then.
    if (m_pivotLabel)
        return;
    TextEngine* text = TextEngine::GetInstance();
    const int font = text->GetFontId("Large");
    m_pivotLabelSize = text->MeasureText(kPivotLabel, glm::ivec4(255), font);
    if (LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr)
        m_pivotLabel = labels->GetLabelTexture(kPivotLabel, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font,
                                               m_pivotLabelSize);
}

void KeyFrameManager::SetShowRotationHandle(bool show)
{
    m_showRotationHandle = show;
    m_pivotPoint->m_enabled = show;
}

glm::vec3 KeyFrameManager::GetRotationDirection() const
{
    const BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    const ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation)
        return glm::vec3(0.0f);
    const glm::vec4 axis = transformation->GetInverseCorrectedTransform() * glm::vec4(glm::vec3(m_pivotPoint->m_rotation[2]), 0.0f);
    const glm::vec3 direction(axis);
    return IsUsable(direction) ? glm::normalize(direction) : glm::vec3(0.0f);
}

void KeyFrameManager::UpdatePivot()
{
    BaseProject* project = m_core ? m_core->GetProject() : nullptr;
    ITransformation* t = project ? project->GetTransformation() : nullptr;
    if (!t)
        return;
    InteractivePoint& handle = *m_pivotPoint;
    const glm::vec3 pos = handle.m_position;

    GeometryRenderer* renderer = project->GetGrFront();
    if (m_showRotationHandle && !m_isCapturing && renderer)
    {
        const glm::vec4 accent = GUILoader::GetInstance()->GetColorVariable("Accent");
        const glm::ivec3 c(int(accent.r * 255.0f), int(accent.g * 255.0f), int(accent.b * 255.0f));
        if (handle.m_grabbed)
            renderer->AddVertex(t->WorldToVoxel(pos), 0.007f, glm::ivec4(255, 175, 0, 255));
        renderer->AddOpaqueVertex(t->WorldToVoxel(pos), 0.005f, c);
        renderer->EndPoints();

        glm::vec3 axis(handle.m_rotation[2]);
        axis = IsUsable(axis) ? glm::normalize(axis) : glm::vec3(std::nanf(""));
        if (std::isnan(axis.x))
        {
            const glm::vec3 fallback(t->GetCorrectedTransform() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f));
            axis = IsUsable(fallback) ? glm::normalize(fallback) : glm::vec3(0.0f, 0.0f, -1.0f);
        }
        renderer->AddOpaqueVertex(t->WorldToVoxel(pos), 0.002f, c);
        renderer->AddOpaqueVertex(t->WorldToVoxel(pos + 0.05f * axis), 0.002f, c);
        renderer->EndLineStrip();
        renderer->AddOpaqueVertex(t->WorldToVoxel(pos + 0.04f * axis), 0.007f, c);
        renderer->AddOpaqueVertex(t->WorldToVoxel(pos + 0.055f * axis), 0.0001f, c);
        renderer->EndCylinderStrip();
        MakePivotLabel();
        if (m_pivotLabel)
        {
            renderer->SetTexture(m_pivotLabel, m_pivotLabelSize, m_pivotLabelSize / 2);
            renderer->AddVertex(t->WorldToVoxel(pos - 0.025f * axis), 0.00025f, glm::ivec4(255));
            renderer->EndBillboards();
        }
    }

    if (handle.m_grabbed)
    {
        m_isPivotReleasePending = true;
        return;
    }
    StateSync::WorldState* world = m_core->GetWorldState();
    if (m_isPivotReleasePending)
    {
        m_isPivotReleasePending = false;
        const glm::vec3 point = t->WorldToVoxel(pos);
        const glm::vec3 axis(t->GetInverseCorrectedTransform() * glm::vec4(glm::vec3(handle.m_rotation[2]), 0.0f));
        const glm::vec3 direction = IsUsable(axis) ? glm::normalize(axis) : glm::vec3(0.0f);
        if (MultiplayerClient* client = m_core->GetMultiplayerClient())
        {
            client->UpdateRotationPoint(point);
            client->UpdateRotationDirection(direction);
        }
        else if (world)
        {
            // Outside a session the pivot is the local world state's.
            world->SetBlockValue(StateSync::StateBlock::kRotationPoint, point);
            world->SetBlockValue(StateSync::StateBlock::kRotationDirection, direction);
        }
        m_tracks[1]->AddKeyFrame(m_time, 0, false);
        return;
    }
    if (!world)
        return;
    const glm::vec3 position = t->VoxelToWorld(world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationPoint));
    const glm::vec3 shared(t->GetCorrectedTransform() *
                           glm::vec4(world->GetBlockValue<glm::vec3>(StateSync::StateBlock::kRotationDirection), 0.0f));
    // Without a usable axis the handle keeps its rotation; no NaN reaches its matrix.
    const glm::mat4 rotation = IsUsable(shared) ? Orientation(glm::normalize(shared)) : handle.m_rotation;
    if (std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z))
        handle.SetTransformation(glm::translate(glm::mat4(1.0f), position) * rotation);
}
