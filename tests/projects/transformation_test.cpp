// The two placements of a project's volume: reset and normalisation tables run on both, the
// decomposition of matrices, the mappings between world, voxel and user-frame coordinates, the
// user frame's own rules, and the refusal of matrices that hold no placement.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/testutil.h"
#include "projects/defaulttransformation.h"
#include "projects/usercoordinateframetransformation.h"

namespace
{
::testing::AssertionResult VectorsNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    if (glm::length(actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of (" << expected.x
           << ", " << expected.y << ", " << expected.z << ")";
}

::testing::AssertionResult MatricesNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(actual[c][r] - expected[c][r]) <= tolerance))
                return ::testing::AssertionFailure() << "element [" << c << "][" << r << "] is "
                                                     << actual[c][r] << ", expected " << expected[c][r];
    return ::testing::AssertionSuccess();
}

glm::mat4 T(float x, float y, float z)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z));
}
glm::mat4 S(float s)
{
    return glm::scale(glm::mat4(1.0f), glm::vec3(s));
}
glm::mat4 Rz(float radians)
{
    return glm::rotate(glm::mat4(1.0f), radians, glm::vec3(0.0f, 0.0f, 1.0f));
}

struct Kind
{
    std::string name;
    std::function<std::unique_ptr<ITransformation>()> make;
};

const std::vector<Kind>& Kinds()
{
    static const std::vector<Kind> kinds = {
        {"default", [] { return std::make_unique<DefaultTransformation>(); }},
        {"user frame", [] { return std::make_unique<UserCoordinateFrameTransformation>(); }},
    };
    return kinds;
}

ITransformation::BoundingBox Box(glm::vec3 min, glm::vec3 max)
{
    return ITransformation::BoundingBox{min, max};
}
} // namespace

// Reset puts the box centre at (0, 0, 1.2) with its largest side one unit long, the same for
// both placements while the user frame is the identity; the voxel scale and the box stay.
TEST(Transformation, ResetAndNormalisationScale)
{
    struct Case
    {
        std::string name;
        bool setBox;
        ITransformation::BoundingBox box;
        float scale;
        glm::vec3 position;
    };
    const std::vector<Case> cases = {
        {"fresh box -1..1", false, {}, 0.5f, {0.0f, 0.0f, 1.2f}},
        {"box 0..(10, 20, 5): y is largest",
         true,
         Box({0, 0, 0}, {10, 20, 5}),
         0.05f,
         {-0.25f, -0.5f, 1.075f}},
        {"z largest", true, Box({-1, -2, 0}, {1, 2, 8}), 0.125f, {0.0f, 0.0f, 0.7f}},
        {"x largest, off centre", true, Box({10, 0, 0}, {30, 4, 2}), 0.05f, {-1.0f, -0.1f, 1.15f}},
        {"a point: largest extent 0", true, Box({3, 3, 3}, {3, 3, 3}), 0.01f, {-0.03f, -0.03f, 1.17f}},
        {"flat in z", true, Box({-4, -4, 0}, {4, 4, 0}), 0.125f, {0.0f, 0.0f, 1.2f}},
    };
    for (const Kind& kind : Kinds())
        for (const Case& c : cases)
        {
            SCOPED_TRACE(kind.name + ": " + c.name);
            auto t = kind.make();
            if (c.setBox)
                t->SetBoundingBox(c.box);
            t->SetVoxelScale(glm::vec3(1.0f, 2.0f, 3.0f));
            t->Rotate(Rz(0.3f));
            t->Reset();
            EXPECT_FLOAT_EQ(t->GetNormalizationScale(), c.scale);
            EXPECT_FLOAT_EQ(t->GetScale(), c.scale);
            EXPECT_TRUE(VectorsNear(t->GetPosition(), c.position, 1e-6f));
            EXPECT_TRUE(MatricesNear(t->GetRotation(), glm::mat4(1.0f), 0.0f));
            EXPECT_EQ(t->GetVoxelScale(), glm::vec3(1.0f, 2.0f, 3.0f));
            const ITransformation::BoundingBox box = t->GetBoundingBox();
            EXPECT_EQ(box.min, c.setBox ? c.box.min : glm::vec3(-1.0f));
            EXPECT_EQ(box.max, c.setBox ? c.box.max : glm::vec3(1.0f));
            // The box centre in model space lands at (0, 0, 1.2).
            const glm::vec3 centre = (box.min + box.max) * 0.5f;
            EXPECT_TRUE(
                VectorsNear(glm::vec3(t->GetTransform() * glm::vec4(centre, 1.0f)), {0, 0, 1.2f}, 1e-6f));
        }
}

// A matrix is taken apart into position, mean axis length and the axes divided by it; the
// placement then gives the matrix back. The default placement's local and world transforms are
// one and the same.
TEST(Transformation, SetTransformDecomposes)
{
    struct Case
    {
        std::string name;
        glm::mat4 m;
        glm::vec3 position;
        float scale;
        glm::mat4 rotation;
    };
    const std::vector<Case> cases = {
        {"T(1, 2, 3) S(2)", T(1, 2, 3) * S(2), {1, 2, 3}, 2.0f, glm::mat4(1.0f)},
        {"T(-1, 0, 4) Rz(90) S(0.5)",
         T(-1, 0, 4) * Rz(glm::half_pi<float>()) * S(0.5f),
         {-1, 0, 4},
         0.5f,
         Rz(glm::half_pi<float>())},
        // Unequal axes: the mean length (2 + 1 + 1) / 3 becomes the scale, the rotation keeps
        // the ratio and is no longer orthonormal.
        {"unequal axes",
         glm::scale(glm::mat4(1.0f), glm::vec3(2, 1, 1)),
         {0, 0, 0},
         4.0f / 3.0f,
         glm::scale(glm::mat4(1.0f), glm::vec3(1.5f, 0.75f, 0.75f))},
    };
    for (const Kind& kind : Kinds())
        for (const Case& c : cases)
        {
            SCOPED_TRACE(kind.name + ": " + c.name);
            auto t = kind.make();
            t->SetTransform(c.m);
            EXPECT_TRUE(VectorsNear(t->GetPosition(), c.position, 1e-6f));
            EXPECT_NEAR(t->GetScale(), c.scale, 1e-6f);
            EXPECT_TRUE(MatricesNear(t->GetRotation(), c.rotation, 1e-6f));
            EXPECT_TRUE(MatricesNear(t->GetTransform(), c.m, 1e-5f));
            EXPECT_TRUE(MatricesNear(t->GetLocalTransform(), c.m, 1e-5f));

            auto local = kind.make();
            local->SetLocalTransform(c.m);
            EXPECT_TRUE(MatricesNear(local->GetTransform(), t->GetTransform(), 0.0f));
        }
}

// World to voxel space and back, rays and lengths; the inverses agree with glm's general
// inverse.
TEST(Transformation, MappingsBetweenWorldAndVoxelSpace)
{
    for (const Kind& kind : Kinds())
    {
        SCOPED_TRACE(kind.name);
        auto t = kind.make();
        t->SetScale(0.5f);
        // A length of 0.1 in the world is 0.2 in voxel space at scale 0.5.
        EXPECT_FLOAT_EQ(t->WorldToVoxelDistance(0.1f), 0.2f);

        t->SetTransform(T(0.5f, -2, 3) *
                        glm::rotate(glm::mat4(1.0f), 0.7f, glm::normalize(glm::vec3(1, 2, 3))) * S(0.25f));
        // With an even voxel scale a world length d covers d / (0.25 x 2) voxels, whatever the
        // rotation.
        t->SetVoxelScale(glm::vec3(2.0f));
        EXPECT_NEAR(t->WorldToVoxelDistance(0.1f), 0.2f, 1e-6f);
        t->SetVoxelScale(glm::vec3(1.0f, 2.0f, 4.0f));
        const glm::mat4 corrected = t->GetCorrectedTransform();
        EXPECT_TRUE(MatricesNear(corrected,
                                 t->GetTransform() * glm::scale(glm::mat4(1.0f), glm::vec3(1, 2, 4)), 1e-6f));
        EXPECT_TRUE(MatricesNear(t->GetInverseCorrectedTransform(), glm::inverse(corrected), 1e-4f));
        EXPECT_TRUE(MatricesNear(t->GetInverseTransform(), glm::inverse(t->GetTransform()), 1e-4f));
        for (const glm::vec3 p : {glm::vec3(0.0f), glm::vec3(10, -20, 5), glm::vec3(-3.5f, 0.25f, 100)})
        {
            EXPECT_TRUE(VectorsNear(t->WorldToVoxel(t->VoxelToWorld(p)), p, 1e-3f));
            EXPECT_TRUE(VectorsNear(t->VoxelToWorld(p), glm::vec3(corrected * glm::vec4(p, 1.0f)), 0.0f));
        }

        // Rays: the default placement maps them into model space, the user frame into frame
        // coordinates (its frame is the identity here, so the ray stays in the world).
        const ITransformation::Ray ray{{1, 2, 3}, {0, 0, 1}};
        const ITransformation::Ray mapped = t->InverseTransformRay(ray);
        if (kind.name == "default")
        {
            EXPECT_TRUE(VectorsNear(mapped.origin,
                                    glm::vec3(t->GetInverseTransform() * glm::vec4(1, 2, 3, 1)), 1e-4f));
            EXPECT_TRUE(VectorsNear(mapped.direction,
                                    glm::vec3(t->GetInverseTransform() * glm::vec4(0, 0, 1, 0)), 1e-4f));
            EXPECT_EQ(t->WorldToUserCoordinates(glm::vec3(4, 5, 6)), glm::vec3(4, 5, 6));
        }
        else
        {
            EXPECT_EQ(mapped.origin, ray.origin);
            EXPECT_EQ(mapped.direction, ray.direction);
        }
    }
}

// The two stages of the user frame: frame origin and rotation in the world, local placement
// inside them.
TEST(UserCoordinateFrameTransformation, FrameAndLocalPlacement)
{
    UserCoordinateFrameTransformation t;
    EXPECT_TRUE(MatricesNear(t.GetTransform(), glm::mat4(1.0f), 0.0f));
    EXPECT_TRUE(MatricesNear(t.GetLocalTransform(), glm::mat4(1.0f), 0.0f));
    EXPECT_TRUE(MatricesNear(t.GetCoordinateFrameRotation(), glm::mat4(1.0f), 0.0f));

    // Positions are stored relative to the frame origin.
    t.SetCoordinateFrameOrigin(glm::vec3(1, 0, 0));
    t.SetPosition(glm::vec3(3, 0, 0));
    EXPECT_TRUE(VectorsNear(glm::vec3(t.GetLocalTransform()[3]), glm::vec3(2, 0, 0), 0.0f));
    EXPECT_TRUE(VectorsNear(t.GetPosition(), glm::vec3(3, 0, 0), 0.0f));
    EXPECT_TRUE(VectorsNear(t.WorldToUserCoordinates(glm::vec3(1, 0, 0)), glm::vec3(0.0f), 0.0f));

    // A frame turned 90 degrees about z turns the local position in the world transform, but
    // GetPosition adds the two without it.
    t.SetCoordinateFrameRotation(Rz(glm::half_pi<float>()));
    t.SetPosition(glm::vec3(2, 0, 0)); // local (1, 0, 0)
    EXPECT_TRUE(VectorsNear(glm::vec3(t.GetTransform()[3]), glm::vec3(1, 1, 0), 1e-6f));
    EXPECT_TRUE(VectorsNear(t.GetPosition(), glm::vec3(2, 0, 0), 0.0f));
    EXPECT_TRUE(VectorsNear(t.WorldToUserCoordinates(glm::vec3(1, 0, 0)), glm::vec3(0.0f), 1e-6f));
    EXPECT_TRUE(VectorsNear(t.WorldToUserCoordinates(glm::vec3(1, 2, 0)), glm::vec3(2, 0, 0), 1e-6f));
    const ITransformation::Ray ray = t.InverseTransformRay({{1, 2, 0}, {0, 1, 0}});
    EXPECT_TRUE(VectorsNear(ray.origin, glm::vec3(2, 0, 0), 1e-6f));
    EXPECT_TRUE(VectorsNear(ray.direction, glm::vec3(1, 0, 0), 1e-6f));

    // SetRotation(R) reads back as R, whatever the frame.
    const glm::mat4 r = glm::rotate(glm::mat4(1.0f), 0.4f, glm::normalize(glm::vec3(1, -1, 2)));
    t.SetRotation(r);
    EXPECT_TRUE(MatricesNear(t.GetRotation(), r, 1e-6f));

    // SetTransform of the current world transform changes nothing.
    t.SetScale(0.75f);
    t.Rotate(Rz(0.2f));
    const glm::mat4 world = t.GetTransform();
    const glm::mat4 local = t.GetLocalTransform();
    t.SetTransform(world);
    EXPECT_TRUE(MatricesNear(t.GetTransform(), world, 1e-5f));
    EXPECT_TRUE(MatricesNear(t.GetLocalTransform(), local, 1e-5f));

    // Reset replaces the local placement only.
    t.Reset();
    EXPECT_TRUE(VectorsNear(t.GetCoordinateFrameOrigin(), glm::vec3(1, 0, 0), 0.0f));
    EXPECT_TRUE(MatricesNear(t.GetCoordinateFrameRotation(), Rz(glm::half_pi<float>()), 0.0f));
    EXPECT_TRUE(MatricesNear(t.GetLocalTransform(), T(0, 0, 1.2f) * S(0.5f), 1e-6f));
    // The box centre lands at F x (0, 0, 1.2).
    EXPECT_TRUE(
        VectorsNear(glm::vec3(t.GetTransform() * glm::vec4(0, 0, 0, 1)), glm::vec3(1, 0, 1.2f), 1e-6f));

    // The frame from a matrix keeps its translation and rotation and drops its scale.
    t.SetCoordinateFrame(T(1, 2, 3) * S(2));
    EXPECT_EQ(t.GetCoordinateFrameOrigin(), glm::vec3(1, 2, 3));
    EXPECT_TRUE(MatricesNear(t.GetCoordinateFrameRotation(), glm::mat4(1.0f), 0.0f));
    EXPECT_TRUE(VectorsNear(t.WorldToUserCoordinates(glm::vec3(1, 2, 3)), glm::vec3(0.0f), 0.0f));
    // Lengths in voxel space follow the whole chain: frame (no scale) x local scale 0.5.
    EXPECT_FLOAT_EQ(t.WorldToVoxelDistance(0.1f), 0.2f);
}

// A matrix that holds no placement (a NaN or infinite element, axes of length 0) would leave
// NaN in the placement for good: it is refused with a warning and the placement is kept.
TEST(Transformation, MatricesWithoutAPlacementAreRefused)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    glm::mat4 withNaN = T(1, 2, 3);
    withNaN[1][2] = nan;
    glm::mat4 withInfinity = S(2);
    withInfinity[3][0] = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<std::string, glm::mat4>> matrices = {
        {"zero", glm::mat4(0.0f)},
        {"translation only, no axes", T(1, 2, 3) * S(0.0f)},
        {"NaN element", withNaN},
        {"infinite translation", withInfinity},
    };
    for (const Kind& kind : Kinds())
        for (const auto& [name, m] : matrices)
        {
            SCOPED_TRACE(kind.name + ": " + name);
            auto t = kind.make();
            t->SetTransform(T(4, 5, 6) * S(3));
            const glm::mat4 before = t->GetTransform();
            TestUtil::LogCapture log;
            t->SetTransform(m);
            t->SetLocalTransform(m);
            t->SetCoordinateFrame(m);
            EXPECT_TRUE(MatricesNear(t->GetTransform(), before, 1e-6f));
            EXPECT_TRUE(log.Contains("the placement is kept")) << log.Text();
        }
}

// A corrected transform with NaN on its diagonal is reported with the placement's own source
// path and line, and nothing is drawn; boxes too large or empty are skipped silently.
TEST(Transformation, BoundingBoxDrawingChecks)
{
    struct Case
    {
        std::string name;
        std::function<std::unique_ptr<ITransformation>()> make;
        std::string source;
    };
    const std::vector<Case> cases = {
        {"default", [] { return std::make_unique<DefaultTransformation>(); },
         "projects/defaulttransformation(127)"},
        {"user frame", [] { return std::make_unique<UserCoordinateFrameTransformation>(); },
         "projects/usercoordinateframetransformation(161)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto t = c.make();
        {
            TestUtil::LogCapture log;
            t->SetScale(std::numeric_limits<float>::quiet_NaN());
            t->DrawBoundingBox(nullptr, glm::ivec4(255));
            EXPECT_TRUE(log.Contains(c.source + ": false")) << log.Text();
            EXPECT_TRUE(log.Contains("GetCorrectedTransform returned NaNs")) << log.Text();
        }
        // Too large (diagonal x scale >= 100) and empty boxes reach neither the check nor the
        // drawing, even with NaN in the transform.
        for (const ITransformation::BoundingBox& box :
             {Box(glm::vec3(0.0f), glm::vec3(100.0f, 0.0f, 0.0f)), Box(glm::vec3(2.0f), glm::vec3(2.0f))})
        {
            t->SetBoundingBox(box);
            t->SetScale(box.min == box.max ? std::numeric_limits<float>::quiet_NaN() : 1.0f);
            TestUtil::LogCapture log;
            t->DrawBoundingBox(nullptr, glm::ivec4(255));
            EXPECT_EQ(log.Text(), "");
        }
    }
}
