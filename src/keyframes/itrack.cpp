/*
 * Supplies what the key-frame tracks share: logging fallbacks for the two ways of adding a key
 * frame, the drawing of a pose as a small frustum, the check of a key frame's times and the blend
 * of two rotations. A track overrides the AddKeyFrame form it supports, and the other form ends in
 * ReportNotImplemented. EditAllowed and the header's AdmitStored both rest on TimesProblem, so
 * edits and stored values meet the same bounds; an empty string from it means the times are
 * accepted.
 */
#include "keyframes/itrack.h"

#include <array>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>

#include "core.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "logging.h"
#include "projects/baseproject.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"

namespace
{
// Lines of the header (its name is this source's) that the "not implemented" reports name.
constexpr int kPoseFormLine = 24;
constexpr int kStateFormLine = 23;

// The corners of the cube [-1, 1]^3, x varying fastest, then y, then z.
const std::array<glm::vec3, 8>& CubeCorners()
{
    static const std::array<glm::vec3, 8> corners = [] {
        std::array<glm::vec3, 8> c{};
        // Bits 0, 1 and 2 of the index choose the signs of x, y and z: index 5 is binary 101 and
        // gives (1, -1, 1).
        for (int i = 0; i < 8; ++i)
            c[size_t(i)] = glm::vec3(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f);
        return c;
    }();
    return corners;
}

void ReportNotImplemented(int line)
{
    Print(PRINT_ERROR, "Attempt to use not implemented keyframe addition.");
    SB::ReportLocation(SB_SOURCE_NAME, line);
}
} // namespace

void ITrack::AddKeyFrame(int, int, const glm::mat4&)
{
    ReportNotImplemented(kPoseFormLine);
}

void ITrack::AddKeyFrame(int, int, bool)
{
    ReportNotImplemented(kStateFormLine);
}

void DrawCameraIndicator(Core* core, const glm::vec3& position, const glm::quat& rotation, const glm::ivec3& colour,
                         const std::string& label)
{
    BaseProject* project = core ? core->GetProject() : nullptr;
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!project || !renderer)
        return;
    const glm::mat4 m = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
    const glm::mat4 p = project->GetProjection();
    // Takes a cube corner through the projection matrix, divides by w to get back to a plain
    // point, and only then applies the pose.
    const auto place = [&m, &p](const glm::vec3& corner) {
        const glm::vec4 v = p * glm::vec4(corner, 1.0f);
        return glm::vec3(m * glm::vec4(glm::vec3(v) / v.w, 1.0f));
    };
    // Corners i and i + 4 differ only in z, which the loops below rely on to pair near with far.
    // With a near corner at depth 0.1 and its far one at 100, the shortened edge ends at 0.9985 *
    // 0.1 + 0.0015 * 100, about 0.25.
    std::array<glm::vec3, 8> points{};
    for (size_t i = 0; i < 8; ++i)
        points[i] = place(CubeCorners()[i]);
    // The far corners are pulled back towards the near ones: a short frustum.
    for (size_t i = 4; i < 8; ++i)
        points[i] = 0.9985f * points[i - 4] + 0.0015f * points[i];

    const glm::ivec4 near(colour, 75), far(colour, 0);
    constexpr float kSize = 0.001f;
    // The order 0, 1, 3, 2 walks round the near face; counting 0, 1, 2, 3 would draw its
    // diagonals.
    for (size_t i : {0, 1, 3, 2, 0})
        renderer->AddVertex(points[i], kSize, near);
    renderer->EndLineStrip();
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 4}, {1, 5}, {3, 7}, {2, 6}})
    {
        renderer->AddVertex(points[from], kSize, near);
        renderer->AddVertex(points[to], kSize, far);
        renderer->EndLineStrip();
    }

    if (label.empty())
        return;
    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (!labels)
        return;
    const glm::ivec2 size(40, 32);
    const int font = TextEngine::GetInstance()->GetFontId("Large");
    std::shared_ptr<SB::Texture> texture =
        labels->GetLabelTexture(label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), font, size);
    // The label's anchor goes through the same mapping as the corners, so it stays with the
    // frustum at any pose.
    renderer->AddVertex(place(glm::vec3(1.0f - 0.175f, -1.0f + 0.25f, -1.0f)), 0.0012f, glm::ivec4(0, 0, 0, 255));
    renderer->SetTexture(texture, size, size / 2);
    renderer->EndBillboards();
}

std::string TrackTiming::TimesProblem(long long startMs, long long durationMs)
{
    if (startMs < 0)
        return "it starts before 0";
    if (durationMs < 0)
        return "its duration is negative";
    // The sum is taken in long long, so two large int values cannot wrap to a small end. An end of
    // exactly 86400000 is still accepted.
    if (startMs + durationMs > kMaxEndMs)
        return "it ends after " + std::to_string(kMaxEndMs) + " ms (24 hours), the longest a sequence may run";
    return std::string();
}

void TrackTiming::ReportLeftOut(const char* what, int index, int startMs, int durationMs, const std::string& why)
{
    Print(PRINT_ERROR, "%s key frame %d of the stored value (start %d ms, duration %d ms) is left out: %s", what,
          index + 1, startMs, durationMs, why.c_str());
}

bool TrackTiming::EditAllowed(const char* operation, long long startMs, long long durationMs)
{
    const std::string why = TimesProblem(startMs, durationMs);
    if (why.empty())
        return true;
    Print(PRINT_ERROR, "Key frame refused (%s at %lld ms, %lld ms long): %s", operation, startMs, durationMs,
          why.c_str());
    return false;
}

glm::quat KeyFrameSlerp(const glm::quat& q0, const glm::quat& q1, float s)
{
    glm::quat q2 = q1;
    float c = glm::dot(q0, q1);
    // q and -q are the same rotation, so flipping the sign picks the shorter way round without
    // changing the end pose.
    if (c < 0.0f)
    {
        q2 = -q1;
        c = -c;
    }
    // Nearly equal rotations would make sin(angle) zero or close to it in the division below, and
    // rounding can push c above 1, where acos has no result. Both cases leave here.
    if (c > 1.0f - std::numeric_limits<float>::epsilon())
        return glm::quat(glm::mix(q0.w, q2.w, s), glm::mix(q0.x, q2.x, s), glm::mix(q0.y, q2.y, s),
                         glm::mix(q0.z, q2.z, s));
    const float angle = std::acos(c);
    return (std::sin((1.0f - s) * angle) * q0 + std::sin(s * angle) * q2) / std::sin(angle);
}
