#include "projects/baseproject.h"

#include <glm/gtc/matrix_transform.hpp>

#include "configsettings/configmanager.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "logging.h"
#include "projects/itransformation.h"
#include "projects/raycaster/raycaster.h"

namespace
{
// The perspective the frustum shows: vertical field of view 60 degrees, aspect 1.777, near
// 0.15, far 100 (right-handed, depth -1..1), element by element (column, row).
glm::mat4 FrustumPerspective()
{
    glm::mat4 p(0.0f);
    p[0][0] = 0.974705f;
    p[1][1] = 1.7320508f;
    p[2][2] = -1.0030046f;
    p[2][3] = -1.0f;
    p[3][2] = -0.30045068f;
    return p;
}

// The alpha of a fade after fadeTimeMs: 255 - 0.051 x ms truncated toward zero. The fade has
// ended once that reaches 0, at 5000 ms (0.051 x 5000 is 255 in single precision, so waiting
// for a value below 0 would end it a frame late), and the alpha is then 0.
int32_t FadeAlpha(int32_t fadeTimeMs, bool& ended)
{
    const float a = 255.0f - float(fadeTimeMs) * BaseProject::kFadePerMs;
    ended = a <= 0.0f;
    return ended ? 0 : int32_t(a);
}
} // namespace

BaseProject::BaseProject(Core* core, bool isAttached)
    : m_core(core), m_isAttached(isAttached), m_cutPlaneManager(std::make_shared<CutPlaneManager>(core))
{
    for (int k = 0; k < 8; ++k)
        m_frustumCorners[k] = glm::vec3((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f);
    m_frustumUnprojection = glm::inverse(FrustumPerspective());
    m_rayCaster = std::make_unique<RayCaster>(core);
}

BaseProject::~BaseProject() = default;

VoxelProject* BaseProject::ToVoxelProject(BaseProject* project)
{
    return project ? project->ToVoxelProject() : nullptr;
}

SparseVoxelProject* BaseProject::ToSparseVoxelProject(BaseProject* project)
{
    return project ? project->ToSparseVoxelProject() : nullptr;
}

void BaseProject::Update(float dt)
{
    // Truncated toward zero, as the clock has whole milliseconds.
    m_fadeTimeMs += int32_t(dt * 1000.0f);
    m_rayCaster->Update(dt);

    if (m_boundingBoxEnabled && ConfigManager::GetBoolVariable("showBoundingBox"))
    {
        if (m_boundingBoxFading)
        {
            bool ended = false;
            m_boundingBoxColor.a = FadeAlpha(m_fadeTimeMs, ended);
            if (ended)
            {
                m_boundingBoxEnabled = false;
                m_boundingBoxFading = false;
            }
        }
        // Drawn also in the frame in which the fade ended.
        if (m_transformation)
            m_transformation->DrawBoundingBox(GetBoundingBoxRenderer(), m_boundingBoxColor);
    }
    RenderFrustum();
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultPlacement = true;
}

void BaseProject::ResetPositionInRoom()
{
    if (!m_transformation)
        return;
    // The frame goes back to the identity first, so that the default position is where the
    // project lands in the room: positions are set relative to the frame's origin. (The shared
    // scene's mirror mode, which would instead move the project in front of the chair, comes
    // with the shared world state.)
    m_transformation->SetCoordinateFrame(glm::mat4(1.0f));
    if (m_hasDefaultPlacement)
    {
        m_transformation->SetPosition(m_defaultPosition);
        m_transformation->SetRotation(glm::mat4_cast(m_defaultRotation));
        m_transformation->SetScale(m_defaultScale.x);
    }
    else
    {
        m_transformation->Reset();
        if (m_isAttached)
            m_transformation->SetPosition(m_transformation->GetPosition() + glm::vec3(1.42f, 0.0f, 0.0f));
    }
    m_isTransformationDirty = true;
}

void BaseProject::SetBoundingBoxEnabled(bool enabled, const glm::ivec4& color)
{
    if (m_boundingBoxFading)
    {
        if (!enabled)
            return;
        m_boundingBoxFading = false;
    }
    m_boundingBoxEnabled = enabled;
    m_boundingBoxColor = color;
}

void BaseProject::FadeBoundingBox()
{
    m_boundingBoxEnabled = true;
    m_boundingBoxFading = true;
    m_fadeTimeMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_boundingBoxEnabled = false;
    m_boundingBoxFading = false;
}

void BaseProject::SetFrustum(const glm::vec3& position, const glm::mat4& orientation)
{
    m_frustumPosition = position;
    m_frustumOrientation = orientation;
    m_frustumShown = true;
}

std::array<glm::vec3, 8> BaseProject::GetFrustumWorldCorners() const
{
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), m_frustumPosition) * m_frustumOrientation;
    std::array<glm::vec3, 8> world{};
    for (int k = 0; k < 8; ++k)
    {
        const glm::vec4 p = m_frustumUnprojection * glm::vec4(m_frustumCorners[k], 1.0f);
        world[k] = glm::vec3(model * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    }
    return world;
}

void BaseProject::RenderFrustum()
{
    if (!m_frustumShown)
        return;
    bool ended = false;
    const int32_t alpha = FadeAlpha(m_fadeTimeMs, ended);
    if (ended)
        m_frustumShown = false;
    DrawFrustumLines(GetFrustumWorldCorners(), glm::ivec4(255, 255, 255, alpha));
}

void BaseProject::DrawFrustumLines(const std::array<glm::vec3, 8>& corners, const glm::ivec4& color)
{
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    Print(PRINT_WARNING, "View frustum with apex (%g %g %g), alpha %d, not drawn: the core has no geometry renderer",
          double(m_frustumPosition.x), double(m_frustumPosition.y), double(m_frustumPosition.z), color.a);
}
