// The camera's matrices against glm's own frustum and look-at builders, its placement rules,
// and degenerate input that must not put NaN into any matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "sbframework/sbcamera.h"

namespace
{
::testing::AssertionResult MatricesNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    // Writing the check as a negated "<=" makes a NaN element fail, because every comparison with
    // NaN is false; a plain "> tolerance" would let it pass. glm indexes the column first, so c is
    // the column and r the row.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!(std::fabs(actual[c][r] - expected[c][r]) <= tolerance))
                return ::testing::AssertionFailure() << "element [" << c << "][" << r << "] is " << actual[c][r]
                                                     << ", expected " << expected[c][r];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AllFinite(const glm::mat4& m)
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r]))
                return ::testing::AssertionFailure() << "element [" << c << "][" << r << "] is " << m[c][r];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult VectorsNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    // A NaN length fails this test and falls through to the failure. A tolerance of 0 accepts only
    // a difference whose computed length is exactly zero.
    if (glm::length(actual - expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") instead of ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// The four sides are tangents measured outwards from the view axis, so an ordinary frustum has
// them all positive. The degenerate-input test uses the same struct with zero and cancelling
// sides.
struct FrustumCase
{
    std::string name;
    float left, right, up, down, nearDistance, farDistance;
};

TEST(Camera, ProjectionEqualsGlmFrustumOverATableOfFrusta)
{
    const std::vector<FrustumCase> cases = {
        {"symmetric 90 degrees", 1.0f, 1.0f, 1.0f, 1.0f, 0.07f, 100.0f},
        {"VR eye, wider outwards", 1.39f, 1.24f, 1.47f, 1.46f, 0.07f, 100.0f},
        {"culling frustum", 1.0f, 1.0f, 0.9f, 1.2f, 0.01f, 10.0f},
        {"narrow and far", 0.05f, 0.07f, 0.04f, 0.03f, 1.0f, 10000.0f},
        {"strongly off-axis", 0.1f, 2.0f, 1.5f, 0.2f, 0.5f, 50.0f},
    };
    for (const FrustumCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SB::Camera camera;
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.SetFOV(c.left, c.right, c.up, c.down);
        camera.SetClipPlanes(c.nearDistance, c.farDistance);
        camera.UpdateProjectionMatrix();
        const float n = c.nearDistance;
        // glm wants signed coordinates on the near plane, so each tangent is scaled by n, and left
        // and down are negated. For the VR eye, left becomes -1.39 * 0.07 = -0.0973 and right 1.24
        // * 0.07 = 0.0868.
        const glm::mat4 expected =
            glm::frustum(-c.left * n, c.right * n, -c.down * n, c.up * n, n, c.farDistance);
        // The tolerance grows with the depth term -2fn / (f - n). That term is about -2 for the
        // narrow frustum, giving 3e-5, and about -0.14 for the VR eye, giving 1.14e-5.
        EXPECT_TRUE(MatricesNear(camera.GetProjectionMatrix(), expected, 1e-5f * std::fabs(expected[3][2]) + 1e-5f));
        EXPECT_FLOAT_EQ(camera.GetAspect(), (c.left + c.right) / (c.up + c.down));
    }
}

TEST(Camera, PerspectiveIsTheSymmetricFrustumOfTheVerticalFieldOfView)
{
    // 90 degrees at aspect 1: every tangent is 1 and the projection is diagonal.
    SB::Camera camera;
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.UpdateProjectionMatrix();
    const glm::mat4& p = camera.GetProjectionMatrix();
    EXPECT_NEAR(p[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1][1], 1.0f, 1e-6f);
    EXPECT_NEAR(p[2][2], (0.07f + 100.0f) / (0.07f - 100.0f), 1e-6f);
    // A perspective matrix takes clip w from -z alone, so this element is exactly 0, where an
    // orthographic matrix has 1.
    EXPECT_EQ(p[3][3], 0.0f);
    EXPECT_NEAR(p[2][0], 0.0f, 1e-7f);
    EXPECT_NEAR(p[2][1], 0.0f, 1e-7f);

    // Any field of view and aspect: glm's perspective builder gives the same matrix.
    for (float fov : {30.0f, 60.0f, 100.0f})
        for (float aspect : {0.5f, 1.6f, 16.0f / 9.0f})
        {
            // The clip distances set above must survive this call, since the loop never sets them
            // again and glm is given the same 0.07 and 100.
            camera.SetPerspective(fov, aspect);
            camera.UpdateProjectionMatrix();
            // SetPerspective takes degrees but glm takes radians, hence the conversion here.
            // Elements reach about 7.5 at 30 degrees and aspect 0.5, so the tolerance is looser
            // than for the 90 degree case.
            EXPECT_TRUE(MatricesNear(camera.GetProjectionMatrix(),
                                     glm::perspective(glm::radians(fov), aspect, 0.07f, 100.0f), 1e-4f))
                << fov << " degrees, aspect " << aspect;
        }
}

TEST(Camera, AsymmetricTangentsGiveTheirAspectAndOffCentreTerm)
{
    SB::Camera camera;
    camera.SetFOV(1.0f, 1.0f, 0.9f, 1.2f);
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.UpdateProjectionMatrix();
    // The width is 1 + 1 = 2 and the height 0.9 + 1.2 = 2.1, so the aspect is about 0.952.
    EXPECT_FLOAT_EQ(camera.GetAspect(), 2.0f / 2.1f);
    // The term is (up - down) / (up + down) = -0.3 / 2.1, about -0.143. It is negative because
    // this frustum reaches further down than up; swapped arguments would flip the sign.
    EXPECT_FLOAT_EQ(camera.GetProjectionMatrix()[2][1], (0.9f - 1.2f) / 2.1f);
}

// The direction is an offset from the position, not a point to look at. Neither it nor up has to
// be of unit length, and they need not be perpendicular.
struct ViewCase
{
    std::string name;
    glm::vec3 position, direction, up;
};

TEST(Camera, ViewEqualsGlmLookAtOverATableOfCameras)
{
    // In the last row direction and up are almost opposite: their cross product is only about
    // 0.0022 long, yet it still defines the side axis, so the result must match glm and not some
    // fallback.
    const std::vector<ViewCase> cases = {
        {"constructor direction", {0, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"desktop start", {0, -1.5f, 1.5f}, {0, 1, 0}, {0, 0, 1}},
        {"looking down at a slant", {1, 2, 3}, {0.3f, -0.4f, -0.8f}, {0, 0, 1}},
        {"tilted up vector", {-4, 0.5f, 2}, {1, 1, 0}, {0.1f, -0.2f, 1.0f}},
        {"y up", {10, -3, 7}, {-1, 0, -1}, {0, 1, 0}},
        {"unnormalised up and direction", {0.25f, 0.5f, -2}, {0, 5, 1}, {0, 0, 3}},
        {"nearly vertical view", {0, 0, 5}, {0.001f, 0.002f, -1}, {0, 0, 1}},
    };
    for (const ViewCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SB::Camera camera;
        camera.SetUp(c.up);
        camera.SetPosition(c.position);
        camera.SetDirection(c.direction);
        camera.UpdateViewMatrix();
        const glm::vec3 unit = glm::normalize(c.direction);
        // lookAt expects a point, so the unit direction is added to the position to make one.
        EXPECT_TRUE(MatricesNear(camera.GetViewMatrix(), glm::lookAt(c.position, c.position + unit, c.up), 1e-5f));
        EXPECT_TRUE(MatricesNear(camera.GetInverseViewMatrix(),
                                 glm::inverse(glm::lookAt(c.position, c.position + unit, c.up)), 1e-5f));
        // The view takes the eye to the origin and undoes the inverse view.
        EXPECT_TRUE(VectorsNear(glm::vec3(camera.GetViewMatrix() * glm::vec4(c.position, 1.0f)), glm::vec3(0.0f),
                                1e-5f));
        EXPECT_TRUE(MatricesNear(camera.GetViewMatrix() * camera.GetInverseViewMatrix(), glm::mat4(1.0f), 1e-5f));
        EXPECT_TRUE(VectorsNear(camera.GetDirection(), unit, 1e-6f));
    }
}

TEST(Camera, SetDirectionKeepsTheUnnormalisedOffsetAsTarget)
{
    SB::Camera camera;
    camera.SetPosition(glm::vec3(1.0f, 1.0f, 1.0f));
    // The direction is normalised to (0, 1, 0), while the target is the position plus the raw
    // offset: (1, 1 + 2, 1) = (1, 3, 1). These values are exact in float, so the tolerances can be
    // 0.
    camera.SetDirection(glm::vec3(0.0f, 2.0f, 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f), 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetTarget(), glm::vec3(1.0f, 3.0f, 1.0f), 0.0f));
}

TEST(Camera, LookAtModeKeepsTheCameraAimedWhileItMoves)
{
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(glm::vec3(0.0f, 5.0f, 0.0f));

    // Out of look-at mode moving keeps the direction.
    camera.SetPosition(glm::vec3(5.0f, 0.0f, 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(0.0f, 1.0f, 0.0f), 1e-6f));

    // In it the camera turns to the target.
    camera.SetLookAtMode(true);
    // Setting the same position again makes this a check of what a placement does in look-at mode.
    // The expected (-5, 5, 0) runs from here to (0, 5, 0), so the earlier free move must not have
    // shifted the target.
    camera.SetPosition(glm::vec3(5.0f, 0.0f, 0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::normalize(glm::vec3(-5.0f, 5.0f, 0.0f)), 1e-6f));
    camera.SetPosition(glm::vec3(0.0f, 5.0f, 3.0f));
    // The camera is now 3 units straight above the target, so it looks along -z, directly against
    // up. The direction itself is still well defined there.
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(0.0f, 0.0f, -1.0f), 1e-6f));
}

TEST(Camera, DegenerateInputLeavesEveryMatrixFinite)
{
    struct Degenerate
    {
        std::string name;
        glm::vec3 up;
        glm::vec3 direction;
    };
    // In each row the cross product of direction and up has no usable length. For the tiny up,
    // squaring 1e-30 underflows to 0 in float, so a plain normalisation would divide by zero.
    const std::vector<Degenerate> cases = {
        {"constructor up (zero)", {0, 0, 0}, {0, 1, 0}},
        {"up parallel to the view", {0, 0, 1}, {0, 0, -1}},
        {"up along the view", {0, 2, 0}, {0, 1, 0}},
        {"zero direction", {0, 0, 1}, {0, 0, 0}},
        {"tiny up", {0, 0, 1e-30f}, {0, 1, 0}},
    };
    for (const Degenerate& c : cases)
    {
        SCOPED_TRACE(c.name);
        SB::Camera camera;
        camera.SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
        camera.SetUp(c.up);
        camera.SetDirection(c.direction);
        camera.UpdateViewMatrix();
        EXPECT_TRUE(AllFinite(camera.GetViewMatrix()));
        EXPECT_TRUE(AllFinite(camera.GetInverseViewMatrix()));
        // Finite elements alone would also be true of an all-zero matrix; the identity product
        // demands a real, invertible pair.
        EXPECT_TRUE(MatricesNear(camera.GetViewMatrix() * camera.GetInverseViewMatrix(), glm::mat4(1.0f), 1e-5f));
        EXPECT_NEAR(glm::length(camera.GetDirection()), 1.0f, 1e-6f);
    }

    // A zero direction keeps the one before; so does a look at the eye itself.
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetDirection(glm::vec3(1.0f, 0.0f, 0.0f));
    camera.SetDirection(glm::vec3(0.0f));
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f));
    camera.LookAt(camera.GetPosition());
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f));
    camera.SetLookAtMode(true);
    // Placing the eye on its own target leaves no vector to aim along, so look-at mode must keep
    // the old direction here.
    camera.SetPosition(camera.GetTarget());
    EXPECT_TRUE(VectorsNear(camera.GetDirection(), glm::vec3(1.0f, 0.0f, 0.0f), 0.0f));
    camera.UpdateViewMatrix();
    EXPECT_TRUE(AllFinite(camera.GetViewMatrix()));

    // Frusta without a finite projection leave the last good one in place.
    camera.SetPerspective(60.0f, 1.5f);
    camera.SetClipPlanes(0.07f, 100.0f);
    camera.UpdateProjectionMatrix();
    // This has to be a copy: a reference could follow later updates and compare the matrix with
    // itself.
    const glm::mat4 good = camera.GetProjectionMatrix();
    // Each row makes one divisor of the projection zero: left + right, up + down or far - near.
    // The second row gives 1 + (-1) = 0, the third 5 - 5 = 0.
    const std::vector<FrustumCase> frusta = {
        {"zero tangents (constructor state)", 0, 0, 0, 0, 0.07f, 100.0f},
        {"left and right cancel", 1, -1, 1, 1, 0.07f, 100.0f},
        {"equal clip distances", 1, 1, 1, 1, 5.0f, 5.0f},
    };
    for (const FrustumCase& f : frusta)
    {
        SCOPED_TRACE(f.name);
        camera.SetFOV(f.left, f.right, f.up, f.down);
        camera.SetClipPlanes(f.nearDistance, f.farDistance);
        camera.UpdateProjectionMatrix();
        EXPECT_TRUE(MatricesNear(camera.GetProjectionMatrix(), good, 0.0f));
        // With zero tangents the aspect would be 0 / 0, so it needs the same protection as the
        // matrix.
        EXPECT_TRUE(std::isfinite(camera.GetAspect()));
    }
    // A camera that has never had a valid frustum has no good matrix to keep, so it must stay at
    // the identity.
    SB::Camera fresh;
    fresh.UpdateProjectionMatrix();
    EXPECT_TRUE(MatricesNear(fresh.GetProjectionMatrix(), glm::mat4(1.0f), 0.0f));
}

TEST(Camera, HeadingIsTheAngleInTheGroundPlaneAndUndefinedStraightUp)
{
    EXPECT_FLOAT_EQ(*SB::Heading(glm::vec3(0.0f, 1.0f, 0.0f)), glm::half_pi<float>());
    // Only x and y count: the z of 5 is ignored, and (-1, 0) lies at pi.
    EXPECT_FLOAT_EQ(*SB::Heading(glm::vec3(-1.0f, 0.0f, 5.0f)), glm::pi<float>());
    // With x and y both zero there is no angle to give, so the result is an empty optional, which
    // callers must check before dereferencing.
    EXPECT_FALSE(SB::Heading(glm::vec3(0.0f, 0.0f, -1.0f)).has_value());
    EXPECT_FALSE(SB::Heading(glm::vec3(0.0f)).has_value());
}
} // namespace
