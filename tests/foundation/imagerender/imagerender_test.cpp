// Images in front of VR users and the arc they scroll on, without GL: the quad of a square and of
// a 200 x 100 picture, the handle's size and place, the kind and highlight tables, hidden images
// that cannot be grabbed, nothing drawn on the desktop; the arc's slots, its scroll table (one
// step forward and back, the clamp at the end, the snap back at the start), the arc hidden, the
// two previews, and a list that shrinks under a remembered scroll position.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/fakeheadsets.h"
#include "core.h"
#include "dronecamera/dronecamera.h"
#include "foundation/imagearc/imagearc.h"
#include "foundation/imagerender/imageobject.h"
#include "foundation/imagerender/imagerender.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/objectscene.h"
#include "preview/preview.h"
#include "vrselector/vrselector.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

::testing::AssertionResult Near(const glm::vec3& a, const glm::vec3& b, float tolerance = 1e-5f)
{
    if (glm::length(a - b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                         << b.y << ", " << b.z << ")";
}

std::shared_ptr<ImageObject> Image(int kind, glm::vec2 size = glm::vec2(100.0f), bool interactive = true)
{
    auto image = std::make_shared<ImageObject>();
    image->SetKind(kind);
    image->SetTexture(nullptr, size);
    image->SetIsInteractive(interactive);
    return image;
}

struct Images : ::testing::Test
{
    // The scripted runtimes outlive the core, whose VR selector may hold a headset device.
    std::unique_ptr<TestUtil::FakeHeadsets> headsets;
    std::unique_ptr<Core> core = std::make_unique<Core>(glm::ivec2(96, 96), true);
    // The tables are of the images each test adds: the drone camera's own screen (the first
    // image of kind 2, which the core's drone adds) is taken out first.
    void SetUp() override
    {
        if (const std::shared_ptr<ImageObject>& screen = core->GetDroneCamera()->GetScreen())
            Render().RemoveImage(screen);
        ASSERT_TRUE(Render().GetImagesOfKind(2).empty());
    }
    ImageRender& Render() { return *core->GetImageRender(); }
    ImageArc& Arc() { return *core->GetImageArc(); }
    GeometryRenderer& Geometry() { return *core->GetGeometryRenderer(); }
    void Headset()
    {
        headsets = std::make_unique<TestUtil::FakeHeadsets>();
        ASSERT_TRUE(core->GetVRSelector()->TrySetState(3));
    }
    // The corners A, B, E of plane p drawn this frame.
    std::vector<glm::vec3> Plane(size_t p)
    {
        const int first = Geometry().GetPlanes()[p * 3].vertexIndex;
        return {Geometry().GetVertices()[size_t(first)].position, Geometry().GetVertices()[size_t(first) + 1].position,
                Geometry().GetVertices()[size_t(first) + 2].position};
    }
};

class PlayerPreview : public Preview
{
public:
    void Refresh() override {}
    bool IsSlides() const override { return false; }
};
} // namespace

// A square picture at scale 1 is a 0.1 x 0.1 quad, a 200 x 100 one 0.1 x 0.05; both share the
// edge through A and B. The handle is sized (0.1 w/m, 0.02 - 0.1 (1 - h/m), 0.1) at A.
TEST_F(Images, QuadSizesAndHandles)
{
    Headset();
    auto square = Image(0, {100, 100});
    auto wide = Image(0, {200, 100});
    Render().AddImage(square);
    Render().AddImage(wide);
    Render().SetKindShown(0, true);
    Render().Update(0.0f);
    ASSERT_EQ(Geometry().GetPlanes().size(), 6u);
    const std::vector<glm::vec3> s = Plane(0), w = Plane(1);
    EXPECT_TRUE(Near(s[0], {-0.05f, 0.1f, -0.1f}));
    EXPECT_TRUE(Near(s[1], {0.05f, 0.1f, -0.1f}));
    EXPECT_TRUE(Near(s[2], {-0.05f, 0.1f, 0.0f}));
    EXPECT_TRUE(Near(w[0], s[0]));
    EXPECT_TRUE(Near(w[1], s[1]));
    EXPECT_TRUE(Near(w[2], {-0.05f, 0.1f, -0.05f}));
    EXPECT_TRUE(Near(square->GetHandle()->GetSize(), {0.1f, 0.02f, 0.1f}));
    EXPECT_TRUE(Near(wide->GetHandle()->GetSize(), {0.1f, -0.03f, 0.1f}));
    EXPECT_TRUE(Near(wide->GetHandle()->m_position, s[0]));
    // Placed and turned: the corners follow the transform's columns and offset.
    Geometry().Clear(false);
    square->SetPosition({1, 2, 3});
    square->SetScale(2.0f);
    glm::mat4 t = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    t[3] = glm::vec4(0, 0, 1, 1);
    square->SetTransformation(t);
    Render().RemoveImage(wide);
    Render().Update(0.0f);
    const std::vector<glm::vec3> r = Plane(0);
    // c0 = (0, 1, 0), c1 = (-1, 0, 0), c2 = (0, 0, 1); base = (1, 2, 4) + 0.1 c1.
    EXPECT_TRUE(Near(r[0], {0.9f, 1.9f, 3.8f}));
    EXPECT_TRUE(Near(r[1], {0.9f, 2.1f, 3.8f}));
    EXPECT_TRUE(Near(r[2], {0.9f, 1.9f, 4.0f}));
    glm::mat4 handleRotation = t;
    handleRotation[3] = glm::vec4(0, 0, 0, 1);
    EXPECT_EQ(square->GetHandle()->m_rotation, handleRotation);
}

// Invisible images, images of a kind not shown, and every image on the desktop are not drawn; a
// highlighted one gets four outline strips.
TEST_F(Images, WhatIsDrawn)
{
    auto a = Image(0), b = Image(1), c = Image(0), drone = Image(2, {100, 100}, false);
    for (const auto& image : {a, b, c, drone})
        Render().AddImage(image);
    Render().SetKindShown(0, true);
    Render().Update(0.0f);
    EXPECT_TRUE(Geometry().GetPlanes().empty()); // desktop
    Headset();
    c->SetVisible(false);
    Render().HighlightImage(-1); // highlights entry 0
    Render().Update(0.0f);
    EXPECT_EQ(Geometry().GetPlanes().size(), 6u); // a and the drone screen
    EXPECT_EQ(Geometry().GetGlowLineIndices().size(), 8u);
}

TEST_F(Images, KindAndHighlightTables)
{
    auto a = Image(0), b = Image(1), drone = Image(2);
    for (const auto& image : {a, b, drone})
        Render().AddImage(image);
    EXPECT_EQ(Render().GetCurrentKind(), 2);
    const struct
    {
        int kind;
        bool show;
        std::vector<int> kinds;
        bool a, b, drone;
    } table[] = {
        {0, true, {2, 0}, true, false, true},
        {1, true, {2, 0, 1}, false, true, true},
        {1, false, {2, 0}, false, false, true},
        {1, false, {2, 0}, false, false, true}, // not listed: nothing
        {0, true, {2, 0}, true, false, true},
        {3, false, {2, 0}, false, false, true}, // hides all but kind 2, list unchanged
        {2, false, {0}, false, false, true},
    };
    int row = 0;
    for (const auto& r : table)
    {
        Render().SetKindShown(r.kind, r.show);
        EXPECT_EQ(Render().GetShownKinds(), r.kinds) << row;
        EXPECT_EQ(a->IsVisible(), r.a) << row;
        EXPECT_EQ(b->IsVisible(), r.b) << row;
        EXPECT_EQ(drone->IsVisible(), r.drone) << row;
        ++row;
    }
    EXPECT_EQ(Render().GetCurrentKind(), 0);
    EXPECT_EQ(Render().GetShownImages(false).size(), 1u);

    // Highlights: i + 1 < n highlights entry i + 1 alone, i + 1 == n clears, larger changes nothing.
    const struct
    {
        int index;
        bool a, b, drone;
    } highlights[] = {{0, false, true, false}, {-1, true, false, false}, {5, true, false, false},
                      {2, false, false, false}, {1, false, false, true}};
    row = 0;
    for (const auto& h : highlights)
    {
        Render().HighlightImage(h.index);
        EXPECT_EQ(a->IsHighlighted(), h.a) << row;
        EXPECT_EQ(b->IsHighlighted(), h.b) << row;
        EXPECT_EQ(drone->IsHighlighted(), h.drone) << row;
        ++row;
    }
    Render().ClearHighlights();
    EXPECT_FALSE(drone->IsHighlighted());
    EXPECT_EQ(Render().GetImageNames().size(), 3u);
    EXPECT_EQ(Render().GetImagesOfKind(1).size(), 1u);
}

// A hidden interactive image disables its handle, so that the scene's hit query skips it; the
// aspect offset of a 100 x 200 image at scale 2 is column 2 times -0.2.
TEST_F(Images, HiddenImagesCannotBeGrabbed)
{
    auto image = Image(0);
    image->GetHandle()->SetSize(glm::vec3(1.0f));
    ObjectScene scene;
    scene.AddObject(image->GetInteractiveObject());
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(0.5f), 0.0f), image->GetInteractiveObject());
    image->SetVisible(false);
    EXPECT_EQ(scene.GetClosestIntersectingObject(glm::vec3(0.5f), 0.0f), nullptr);
    image->SetIsInteractive(false);
    EXPECT_EQ(image->GetInteractiveObject(), nullptr);

    ImageObject tall;
    tall.SetTexture(nullptr, {100, 200});
    tall.SetScale(2.0f);
    glm::mat4 t(1.0f);
    t[2] = glm::vec4(1, 2, 3, 0);
    tall.SetTransformation(t);
    EXPECT_TRUE(Near(tall.GetAspectOffset(), {-0.2f, -0.4f, -0.6f}));
    EXPECT_TRUE(Near(ImageObject().GetAspectOffset(), glm::vec3(0.0f)));
}

// ---- The arc ------------------------------------------------------------------------------------

namespace
{
struct ArcFixture : Images
{
    std::vector<std::shared_ptr<ImageObject>> images;
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
        {
            images.push_back(Image(0));
            Render().AddImage(images.back());
        }
        Render().SetKindShown(0, true);
        Arc().SetIsVisible(true);
    }
    // The arc's centre with the default preview and identity placement: (0, -0.6, 0.1).
    static glm::vec3 Centre() { return glm::vec3(0.0f, -0.6f, 0.1f); }
    // One frame in which image i is held and the hand turns by degrees about the centre.
    void Drag(int i, float degrees)
    {
        images[size_t(i)]->GetHandle()->m_grabbed = true;
        Arc().SetDragMode(1);
        Arc().SetDragStart(Centre() + glm::vec3(1, 0, 0));
        const float r = glm::radians(degrees);
        Arc().SetDragPoint(Centre() + glm::vec3(std::cos(r), std::sin(r), 0));
        Arc().Update(0.0f);
        images[size_t(i)]->GetHandle()->m_grabbed = false;
    }
    std::vector<float> Angles() const
    {
        const auto& a = core->GetImageArc()->GetAngles();
        return std::vector<float>(a.begin(), a.end());
    }
    std::vector<int> Visible() const
    {
        std::vector<int> v;
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i]->IsVisible())
                v.push_back(int(i));
        return v;
    }
};

::testing::AssertionResult AnglesNear(const std::vector<float>& got, const std::vector<float>& want)
{
    for (size_t i = 0; i < want.size(); ++i)
        if (std::fabs(got[i] - want[i]) > 1e-3f)
            return ::testing::AssertionFailure() << "angle " << i << " is " << got[i] << ", not " << want[i];
    return ::testing::AssertionSuccess();
}
} // namespace

// Three images: three slots at 130, 110 and 90 degrees on the arc of radius 0.6; the image at
// 90 stands straight ahead, 0.1 along the turning axis, its third axis reversed.
TEST_F(ArcFixture, ThreeImagesThreeSlots)
{
    Fill(3);
    Arc().Update(0.0f);
    EXPECT_EQ(Arc().GetSlotCount(), 3);
    for (int s = 0; s < 3; ++s)
    {
        const float a = glm::radians(130.0f - 20.0f * float(s));
        EXPECT_TRUE(Near(images[size_t(s)]->GetPosition(), Centre() + 0.6f * glm::vec3(std::cos(a), std::sin(a), 0)))
            << s;
    }
    EXPECT_TRUE(Near(images[2]->GetPosition(), {0.0f, 0.0f, 0.1f}));
    EXPECT_TRUE(Near(glm::vec3(images[2]->GetTransformation()[2]), {0, 0, -1}));
    EXPECT_TRUE(Near(glm::vec3(images[2]->GetTransformation()[0]), {1, 0, 0}));
}

// The podium's player preview: 0.3 along the turning axis, the third axis kept.
TEST_F(ArcFixture, PlayerPreviewKeepsTheThirdAxis)
{
    Fill(3);
    Preview* before = core->GetPreview();
    PlayerPreview player;
    core->SetPreview(&player);
    Arc().Update(0.0f);
    core->SetPreview(before);
    EXPECT_TRUE(Near(images[2]->GetPosition(), {0.0f, 0.0f, 0.3f}));
    EXPECT_TRUE(Near(glm::vec3(images[2]->GetTransformation()[2]), {0, 0, 1}));
}

// The scroll table on eight images: a drag that takes the first slot past 150 scrolls one image
// on at the next frame (old angles 2 to 5, then 50); a drag back below 130 brings the previous
// image in front at 150; at the end of the list the first angle is held at 150; at the start a
// last slot below 30 snaps the angles back to 110 ... 30.
TEST_F(ArcFixture, ScrollTable)
{
    Fill(8);
    Arc().Update(0.0f);
    EXPECT_EQ(Visible(), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    Drag(0, 21.0f); // every slot turns with the hand
    EXPECT_TRUE(AnglesNear(Angles(), {151, 131, 111, 91, 71}));
    Arc().Update(0.0f);
    EXPECT_EQ(Arc().GetFirstIndex(0), 1);
    EXPECT_TRUE(AnglesNear(Angles(), {131, 111, 91, 71, 50}));
    EXPECT_EQ(Visible(), (std::vector<int>{1, 2, 3, 4, 5}));

    Drag(1, -21.0f);
    EXPECT_TRUE(AnglesNear(Angles(), {110, 90, 70, 50, 29}));
    Arc().Update(0.0f);
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
    EXPECT_TRUE(AnglesNear(Angles(), {150, 110, 90, 70, 50}));
    EXPECT_EQ(Visible(), (std::vector<int>{0, 1, 2, 3, 4}));

    // To the end of the list (first = 3 = n - N).
    Arc().ResetAngles();
    for (int step = 0; step < 3; ++step)
    {
        Drag(step, 21.0f);
        Arc().Update(0.0f);
        Arc().ResetAngles();
    }
    EXPECT_EQ(Arc().GetFirstIndex(0), 3);
    Drag(3, 30.0f);
    Arc().Update(0.0f);
    EXPECT_EQ(Arc().GetFirstIndex(0), 3);
    EXPECT_TRUE(AnglesNear(Angles(), {150, 140, 120, 100, 80}));
    EXPECT_EQ(Visible(), (std::vector<int>{3, 4, 5, 6, 7}));
}

TEST_F(ArcFixture, SnapBackAtTheStart)
{
    Fill(8);
    Arc().Update(0.0f);
    Drag(0, -89.0f);
    EXPECT_TRUE(AnglesNear(Angles(), {41, 21, 1, -19, -39}));
    Arc().Update(0.0f);
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
    EXPECT_TRUE(AnglesNear(Angles(), {110, 90, 70, 50, 30}));
}

// A hidden arc hides the images of kinds 0 and 1 every frame, never the drone camera's screen,
// and resets its angles; slot counts above five are capped.
TEST_F(ArcFixture, HiddenArcAndSlotCap)
{
    Fill(2);
    auto drone = Image(2, {100, 100}, false);
    Render().AddImage(drone);
    Arc().SetIsVisible(false);
    Drag(0, 10.0f);
    EXPECT_EQ(Visible(), std::vector<int>{});
    EXPECT_TRUE(drone->IsVisible());
    EXPECT_TRUE(AnglesNear(Angles(), {130, 110, 90, 70, 50}));
    Arc().SetImageCount(9);
    EXPECT_EQ(Arc().GetSlotCount(), 5);
    Arc().SetImageCount(-2);
    EXPECT_EQ(Arc().GetSlotCount(), 0);
}

// The list shrinks under a remembered window (first = 3 of 8): the window is brought back to the
// images that remain, nothing reads past the list (run under AddressSanitizer).
TEST_F(ArcFixture, ShrinkingListCrashesNothing)
{
    Fill(8);
    Arc().Update(0.0f);
    for (int step = 0; step < 3; ++step)
    {
        Drag(step, 21.0f);
        Arc().Update(0.0f);
        Arc().ResetAngles();
    }
    ASSERT_EQ(Arc().GetFirstIndex(0), 3);
    for (int i = 7; i >= 2; --i)
        Render().RemoveImage(images[size_t(i)]);
    images.resize(2);
    for (int frame = 0; frame < 3; ++frame)
    {
        Drag(1, frame == 1 ? -40.0f : 30.0f);
        Arc().Update(0.0f);
    }
    EXPECT_EQ(Arc().GetFirstIndex(0), 0);
    EXPECT_EQ(Arc().GetSlotCount(), 2);
    Render().RemoveImage(images[0]);
    Render().RemoveImage(images[1]);
    Arc().Update(0.0f);
}
