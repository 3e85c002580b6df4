// GeometryRenderer::DrawUserHead and DrawRaisedHand: the procedural head of a user of a shared
// session, built from trace strips, spheres and one textured plane in head coordinates.
#include "geometryrenderer/geometryrenderer.h"

#include <algorithm>

#include "sbframework/sbglloader.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// These sizes and positions are in the head's own units, so scaling the head matrix moves the
// vertices apart but does not change the sizes passed with them.
constexpr float kFrameSize = 0.006f;
constexpr float kLineSize = 0.0032f;
constexpr float kEyeSize = 0.012f;
constexpr float kCrossSize = 0.003f;
constexpr float kEyeSpacing = 0.033f;
constexpr float kEyeLevel = 0.03f;
// Negative z lies on the far side of the front rectangle (z = 0) from the back rectangle (z =
// 0.12), so the features stand out from the face plate instead of lying in its plane.
constexpr float kFeatureDepth = -0.0072f;

// Places head coordinates by the head matrix.
struct HeadFrame
{
    // Held by reference, so a HeadFrame must not outlive the matrix it was made from.
    const glm::mat4& head;
    glm::vec3 operator()(float x, float y, float z = kFeatureDepth) const
    {
        // Same result as head * vec4(x, y, z, 1) for an affine matrix; the bottom row is not used.
        return glm::vec3(head[3]) + x * glm::vec3(head[0]) + y * glm::vec3(head[1]) + z * glm::vec3(head[2]);
    }
};

glm::ivec4 Opaque(const glm::ivec3& c)
{
    return glm::ivec4(c, 255);
}

// Closes the batch itself, so vertices still pending from an earlier AddVertex would become the
// start of this strip.
void Strip(GeometryRenderer& r, const HeadFrame& at, const glm::ivec4& colour, float size,
           std::initializer_list<glm::vec2> points, float z = kFeatureDepth)
{
    for (const glm::vec2& p : points)
        r.AddVertex(at(p.x, p.y, z), size, colour);
    r.EndSWCStripWithSpheres();
}

// c shifts the hand sideways: at 0.125 the wrist is at x = -0.19375 and the arm's wide end at
// -0.125, while at 0 both are at x = 0 and the arm is upright.
void RaisedHand(GeometryRenderer& r, const HeadFrame& at, const glm::ivec4& colour, float c)
{
    r.AddVertex(at(-1.55f * c, 0.225f), kLineSize, colour);
    // The size grows from 0.0032 to 0.0632 along the arm, which makes it a cone.
    r.AddVertex(at(-c, 0.075f), 0.0632f, colour);
    r.EndSWCCylinderStrip();
    const glm::vec2 base(-1.55f * c, 0.225f);
    Strip(r, at, colour, kLineSize, {base, {-1.5f * c, 0.255f}});
    // The outer fingers keep fixed offsets, so they stay spread when c is 0: their tips are then
    // at x = 0.008 and -0.02.
    Strip(r, at, colour, kLineSize, {base, {-(1.5f * c - 0.008f), 0.245f}});
    Strip(r, at, colour, kLineSize, {base, {-(1.5f * c + 0.02f), 0.245f}});
}
} // namespace

void GeometryRenderer::DrawUserHead(const glm::ivec3& colour, const glm::mat4& head, float mouthOpen,
                                    bool faceVisible, int emotion)
{
    const float m = std::clamp(mouthOpen, 0.0f, 1.0f);
    const HeadFrame at{head};
    // Integer division: a channel of 255 becomes 127 in front and 127 / 5 = 25 at the rear.
    const glm::ivec3 frontRGB = colour / 2;
    const glm::ivec4 front = Opaque(frontRGB);
    const glm::ivec4 rear = Opaque(frontRGB / 5);

    // The frame: front rectangle, four edges to the smaller back rectangle, back rectangle.
    const glm::vec3 f[4] = {{-0.18f, -0.12f, 0.0f}, {-0.18f, 0.12f, 0.0f}, {0.18f, 0.12f, 0.0f}, {0.18f, -0.12f, 0.0f}};
    const glm::vec3 b[4] = {{-0.12f, -0.06f, 0.12f}, {-0.12f, 0.06f, 0.12f}, {0.12f, 0.06f, 0.12f}, {0.12f, -0.06f, 0.12f}};
    // The fifth pass wraps to corner 0 and closes the rectangle.
    for (int i = 0; i <= 4; ++i)
        AddVertex(at(f[i % 4].x, f[i % 4].y, f[i % 4].z), kFrameSize, front);
    EndSWCStripWithSpheres();
    // Each edge is a strip of its own; one shared strip would also link the end of an edge to the
    // start of the next.
    for (int i = 0; i < 4; ++i)
    {
        AddVertex(at(f[i].x, f[i].y, f[i].z), kFrameSize, front);
        AddVertex(at(b[i].x, b[i].y, b[i].z), kFrameSize, rear);
        EndSWCStripWithSpheres();
    }
    for (int i = 0; i <= 4; ++i)
        AddVertex(at(b[i % 4].x, b[i % 4].y, b[i % 4].z), kFrameSize, rear);
    EndSWCStripWithSpheres();

    // Without a face only the frame is drawn, and mouthOpen and emotion have no effect.
    if (!faceVisible)
        return;

    // The face plate.
    AddVertex(at(-0.18f, -0.12f, 0.0f), kFrameSize, front);
    AddVertex(at(-0.18f, 0.12f, 0.0f), kFrameSize, front);
    AddVertex(at(0.18f, -0.12f, 0.0f), kFrameSize, front);
    std::shared_ptr<SB::Texture> face;
    // Without loaded GL functions the texture manager is not asked, and SetTexture gets an empty
    // pointer.
    if (SB::GLFunctionsLoaded())
        face = SB::TextureManager::GetInstance()->GetTexture("vxGuyFace.pvr", true);
    SetTexture(face, glm::ivec2(0), glm::ivec2(0));
    EndPlanes();

    // Eyes.
    if (emotion == 4)
    {
        // Each closed eye is an arch centred on kEyeSpacing: the left one runs through x =
        // -0.0197, -0.0263, -0.0397 and -0.0463, rising from y = 0.0325 to 0.04.
        const float a = 0.04f / 3.0f;
        const float b = 0.02f / 3.0f;
        const float z = 2.0f * kFeatureDepth;
        Strip(*this, at, front, kLineSize,
              {{-(kEyeSpacing - a), 0.0325f}, {-(kEyeSpacing - b), 0.04f}, {-(kEyeSpacing + b), 0.04f},
               {-(kEyeSpacing + a), 0.0325f}},
              z);
        Strip(*this, at, front, kLineSize,
              {{kEyeSpacing + a, 0.0325f}, {kEyeSpacing + b, 0.04f}, {kEyeSpacing - b, 0.04f},
               {kEyeSpacing - a, 0.0325f}},
              z);
    }
    else if (emotion == 5)
    {
        // Two strips per eye, as one strip would join the diagonals. They cross at x = -0.033, y =
        // 0.03, the place of the ordinary eye.
        Strip(*this, at, front, kCrossSize, {{-0.045f, 0.018f}, {-0.021f, 0.042f}});
        Strip(*this, at, front, kCrossSize, {{-0.021f, 0.018f}, {-0.045f, 0.042f}});
        Strip(*this, at, front, kCrossSize, {{0.021f, 0.018f}, {0.045f, 0.042f}});
        Strip(*this, at, front, kCrossSize, {{0.045f, 0.018f}, {0.021f, 0.042f}});
    }
    else
    {
        AddVertex(at(-kEyeSpacing, kEyeLevel), kEyeSize, front);
        AddVertex(at(kEyeSpacing, kEyeLevel), kEyeSize, front);
        EndSWCSpheres();
    }

    // Lower lip height: -0.03 when shut, which is the upper lip's height, and -0.09 when fully
    // open.
    const float low = -0.03f - 0.06f * m;
    switch (emotion)
    {
    case 1:
    case 4:
        // With m = 0 the lower points fall on the upper ones and the outline shrinks to a single
        // smiling line.
        Strip(*this, at, front, kLineSize,
              {{0.048f, -0.0225f}, {0.024f, -0.03f}, {-0.024f, -0.03f}, {-0.048f, -0.0225f}, {-0.024f, low},
               {0.024f, low}, {0.048f, -0.0225f}});
        if (emotion == 4)
            RaisedHand(*this, at, front, 0.125f);
        break;
    case 2:
    case 3:
    {
        // Brows sink from 0.05 to 0.045 as the mouth opens. With m = 0, emotion 2 has the inner
        // ends raised to 0.0625, and emotion 3 the outer ends.
        const float brow = 0.05f - 0.005f * m;
        const float outer = emotion == 2 ? brow : 1.25f * brow;
        const float inner = emotion == 2 ? 1.25f * brow : brow;
        Strip(*this, at, front, kLineSize, {{-1.5f * kEyeSpacing, outer}, {-0.5f * kEyeSpacing, inner}});
        Strip(*this, at, front, kLineSize, {{1.5f * kEyeSpacing, outer}, {0.5f * kEyeSpacing, inner}});
        for (const glm::vec2& p : {glm::vec2(0.048f, -0.0375f), glm::vec2(0.024f, -0.03f), glm::vec2(-0.024f, -0.03f),
                                   glm::vec2(-0.048f, -0.0375f)})
            AddVertex(at(p.x, p.y), kLineSize, front);
        // Up to 0.1 the mouth stays an open line with drooping corners. Above that, these vertices
        // join the same strip and lead back to its first point, so they must be added before the
        // strip is closed.
        if (m > 0.1f)
            for (const glm::vec2& p : {glm::vec2(-0.048f, low), glm::vec2(0.048f, low), glm::vec2(0.048f, -0.0375f)})
                AddVertex(at(p.x, p.y), kLineSize, front);
        EndSWCStripWithSpheres();
        break;
    }
    // Also taken by emotion 5, which has crosses for eyes but this plain mouth, and by values
    // without a case.
    default:
        Strip(*this, at, front, kLineSize,
              {{0.036f, -0.03f}, {-0.036f, -0.03f}, {-0.024f, low}, {0.024f, low}, {0.036f, -0.03f}});
        break;
    }
}

void GeometryRenderer::DrawRaisedHand(const glm::ivec3& colour, const glm::mat4& head)
{
    // Halved like the front colour in DrawUserHead, so the hand matches the head.
    RaisedHand(*this, HeadFrame{head}, Opaque(colour / 2), 0.0f);
}
