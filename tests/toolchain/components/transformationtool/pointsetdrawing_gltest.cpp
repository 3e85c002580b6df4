// What the transform tool shows while point pairs are placed, held as a user holds it (scripted
// headset, a converted project with the voxel size 0.3 x 0.7 x 1.9): the pair numbers on both
// projects, the dashed boxes, the cross on the point under the hand and dragging it with the
// trigger held, the hover radius, the tool's mode flag and the scene's grab and display flags,
// and one picture of a point set checked against a pinhole projection worked out in numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/picturetestutil.h"
#include "common/toolrig.h"
#include "toolchain/components/transformationtool/transformationtoolrig.h"
#include "configsettings/configmanager.h"
#include "geometryrenderer/geometryrenderer.h"
#include "geometryrenderer/usergeometrysync.h"
#include "labeltexturefactory/labeltexturefactory.h"
#include "projects/convertedvolumes.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbscene/sbrenderqueue.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/defaulttoolobjectmover.h"
#include "toolchain/components/defaulttoolscene.h"
#include "toolchain/components/transformationtool/transformationtool.h"
#include "toolchain/components/transformationtool/transformationtoolmenuhandler.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using TestUtil::ToolRig;
using TT = TransformationTool;

using TestUtil::ExpectNear;

bool SameColour(const GeometryRenderer::Vertex& v, const glm::ivec4& c)
{
    return v.color[0] == c.r && v.color[1] == c.g && v.color[2] == c.b && v.color[3] == c.a;
}

// The trace-sphere vertices of a renderer.
std::vector<GeometryRenderer::Vertex> Spheres(const GeometryRenderer& renderer)
{
    std::vector<GeometryRenderer::Vertex> out;
    for (uint32_t i : renderer.GetSWCSphereIndices())
        out.push_back(renderer.GetVertices().at(i));
    return out;
}

// The vertices of a renderer drawn as glow lines in one colour, each once.
std::vector<GeometryRenderer::Vertex> LineVertices(const GeometryRenderer& renderer, const glm::ivec4& colour)
{
    std::vector<uint32_t> seen;
    std::vector<GeometryRenderer::Vertex> out;
    for (uint32_t i : renderer.GetGlowLineIndices())
    {
        if (std::find(seen.begin(), seen.end(), i) != seen.end())
            continue;
        seen.push_back(i);
        if (SameColour(renderer.GetVertices().at(i), colour))
            out.push_back(renderer.GetVertices().at(i));
    }
    return out;
}

class PointSetDrawingTest : public TestUtil::TransformationToolRig
{
protected:
    void SetUp() override
    {
        TransformationToolRig::SetUp();
        if (HasFatalFailure())
            return;
        UseTextEngine();
        if (HasFatalFailure())
            return;
        // The hand-worked placement below maps tracking space to the scene unchanged.
        const SB::VRWorldTransform* world = core->GetVRWorldTransform();
        ASSERT_NE(world, nullptr);
        ASSERT_EQ(world->LocalToWorld(glm::vec3(1.0f, 2.0f, 3.0f)), glm::vec3(1.0f, 2.0f, 3.0f));
    }

    // The placement point worked out from what the controller reports: its position in the
    // scene moved 0.07 back along the third axis of its orientation in the scene.
    glm::vec3 HandPlacement(bool hand)
    {
        const SB::VR::IControllerPtr controller = Controller(hand);
        const SB::VRWorldTransform* world = core->GetVRWorldTransform();
        const glm::vec3 position = world->LocalToWorld(controller->GetPosition());
        const glm::mat4 orientation = world->ApplyToMatrix(controller->GetTransform());
        return position - 0.07f * glm::vec3(orientation[2]);
    }
    // The unrotated controller placed so that its placement point lies at point.
    void PlacePlacement(bool hand, const glm::vec3& point)
    {
        Place(hand, glm::vec3(0.0f));
        const glm::vec3 offset = HandPlacement(hand);
        Place(hand, point - offset);
        ExpectNear(HandPlacement(hand), point, 1e-5f, "placement");
    }
    // A point placed with the trigger at the world point.
    void PlacePoint(const glm::vec3& world)
    {
        PlacePlacement(kRight, world);
        Click(kRight, kTrigger);
    }
    // Empties what the renderers hold, so that the next frame's drawing stands alone.
    void ClearRenderers()
    {
        core->GetGeometryRenderer()->Clear(false);
        bound->GetGrFront()->Clear(false);
        if (VoxelProject* attached = core->GetAttachedProject())
            attached->GetGrFront()->Clear(false);
    }
    // The label texture of a pair number as the user sees it: black on white, 15 x 13 pixels.
    std::shared_ptr<SB::Texture> Label(int n)
    {
        return core->GetLabelTextureFactory()->GetLabelTexture(" " + std::to_string(n) + " ",
                                                               glm::vec4(0.0f, 0.0f, 0.0f, 255.0f), glm::vec4(1.0f),
                                                               TextEngine::GetInstance()->GetFontId("ScaleBar"),
                                                               glm::ivec2(15, 13));
    }
    // The red cross vertices of the core's renderer (six for one cross).
    std::vector<GeometryRenderer::Vertex> Crosses(const glm::ivec4& colour = {255, 0, 0, 255})
    {
        return LineVertices(*core->GetGeometryRenderer(), colour);
    }

};

SB::BasicEvents::GUIAction Action(const std::string& name, const std::string& argument)
{
    SB::BasicEvents::GUIAction action;
    action.name = name;
    action.argument = argument;
    return action;
}

// The tool's mode flag follows the point-set mode, whichever way the mode is set; the other
// hand's flag stays as it was.
TEST_F(PointSetDrawingTest, ModeFlagFollowsThePointSetMode)
{
    EXPECT_FALSE(right->GetModeFlag()) << "after construction";
    EXPECT_FALSE(left->GetModeFlag()) << "after construction";
    auto* menu = dynamic_cast<TransformationToolMenuHandler*>(right->GetMenuHandler());
    ASSERT_NE(menu, nullptr);
    struct Step
    {
        const char* name;
        std::function<void()> act;
        bool flag;
    };
    const std::vector<Step> steps = {
        {"mode 1", [&] { rightTool->SetPointSetMode(1); }, true},
        {"mode 2", [&] { rightTool->SetPointSetMode(2); }, true},
        {"mode 0", [&] { rightTool->SetPointSetMode(0); }, false},
        {"mode 2, then reset", [&] { rightTool->SetPointSetMode(2); rightTool->Reset(); }, false},
        {"the menu enables mode 1", [&] { menu->OnEvent(Action("enable_point_set", "1")); }, true},
        {"a refused confirm keeps the mode", [&] { EXPECT_FALSE(rightTool->ConfirmPointSet()); }, true},
        {"the menu turns the mode off", [&] { menu->OnEvent(Action("enable_point_set", "0")); }, false},
        {"mode 1, then reset", [&] { rightTool->SetPointSetMode(1); rightTool->Reset(); }, false},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(right->GetModeFlag(), step.flag);
        EXPECT_EQ(right->GetModeFlag(), rightTool->GetPointSetMode() != 0);
        EXPECT_FALSE(left->GetModeFlag());
    }
}

// Mode 2: the first points on the attached project and the second points on the bound one carry
// the same pair number; the entry being filled shows its first point only; each label sits
// 0.015 above its point in the scene; each project's box is drawn dashed, the bound one faint
// while the attached project is the current one.
TEST_F(PointSetDrawingTest, Mode2LabelsNumberThePairsOnBothProjects)
{
    VoxelProject* attached = Attach();
    ASSERT_NE(attached, nullptr);
    ITransformation* a = attached->GetTransformation();
    ITransformation* b = bound->GetTransformation();
    a->SetPosition({0.5f, 0.0f, 1.2f});
    b->SetPosition({-0.5f, 0.0f, 1.2f});
    rightTool->SetPointSetMode(2);
    const std::vector<glm::vec3> firsts = {{0.45f, 0.02f, 1.2f}, {0.55f, -0.03f, 1.25f}, {0.5f, 0.04f, 1.15f}};
    const std::vector<glm::vec3> seconds = {{-0.45f, 0.01f, 1.22f}, {-0.52f, -0.02f, 1.18f}};
    PlacePoint(firsts[0]);
    PlacePoint(seconds[0]);
    PlacePoint(firsts[1]);
    PlacePoint(seconds[1]);
    PlacePoint(firsts[2]);
    ASSERT_TRUE(rightTool->IsWaitingForSecondPoint());
    // The hand away from every point.
    PlacePlacement(kRight, {0.0f, -1.0f, 1.2f});

    struct Case
    {
        const char* name;
        bool attachedCurrent;
        int boundAlpha;
    };
    for (const Case& c : {Case{"bound current", false, 255}, Case{"attached current", true, 25}})
    {
        SCOPED_TRACE(c.name);
        attached->SetIsCurrent(c.attachedCurrent);
        bound->SetIsCurrent(!c.attachedCurrent);
        ClearRenderers();
        UserGeometrySync* sync = core->GetUserGeometrySync();
        ASSERT_NE(sync, nullptr);
        sync->Send(); // empties what earlier frames recorded
        Frame();
        // The other users get every point's sphere where it stands in the scene.
        std::vector<glm::vec3> shared;
        {
            std::stringstream text(sync->GetText());
            for (std::string batch; std::getline(text, batch, ':');)
            {
                if (batch.size() < 2 || batch.compare(batch.size() - 2, 2, ";s") != 0)
                    continue;
                std::stringstream vertices(batch);
                for (std::string vertex; std::getline(vertices, vertex, ';');)
                {
                    glm::vec3 q(0.0f);
                    if (std::sscanf(vertex.c_str(), "%f,%f,%f", &q.x, &q.y, &q.z) == 3)
                        shared.push_back(q);
                }
            }
        }
        for (const std::vector<glm::vec3>* points : {&firsts, &seconds})
            for (const glm::vec3& point : *points)
            {
                float nearest = 1e9f;
                for (const glm::vec3& q : shared)
                    nearest = std::min(nearest, glm::distance(q, point));
                EXPECT_LT(nearest, 2e-3f) << point.x << " " << point.y << " " << point.z << " in " << sync->GetText();
            }
        const struct
        {
            GeometryRenderer* renderer;
            ITransformation* transformation;
            const std::vector<glm::vec3>& points;
            glm::ivec3 colour;
        } sides[2] = {{attached->GetGrFront(), a, firsts, {255, 0, 0}}, {bound->GetGrFront(), b, seconds, {0, 0, 255}}};
        for (const auto& side : sides)
        {
            const std::vector<GeometryRenderer::TexturedEntry>& billboards = side.renderer->GetBillboards();
            ASSERT_EQ(billboards.size(), side.points.size());
            const std::vector<GeometryRenderer::Vertex> spheres = Spheres(*side.renderer);
            ASSERT_EQ(spheres.size(), side.points.size());
            for (size_t i = 0; i < side.points.size(); ++i)
            {
                SCOPED_TRACE("pair " + std::to_string(i + 1));
                EXPECT_EQ(billboards[i].texture, Label(int(i) + 1)) << "the label reads \" " << i + 1 << " \"";
                EXPECT_EQ(billboards[i].rectangle, glm::ivec4(15, 13, 7, 6));
                const glm::vec3 at = side.renderer->GetVertices().at(size_t(billboards[i].vertexIndex)).position;
                ExpectNear(side.transformation->VoxelToWorld(at), side.points[i] + glm::vec3(0.0f, 0.0f, 0.015f), 1e-4f,
                           "label");
                ExpectNear(side.transformation->VoxelToWorld(spheres[i].position), side.points[i], 1e-4f, "sphere");
                EXPECT_TRUE(SameColour(spheres[i], glm::ivec4(side.colour, 255)));
            }
        }
        EXPECT_TRUE(Crosses().empty()) << "nothing is hovered";
        // The boxes: dashes along the edges, in the attached colour and the bound colour.
        EXPECT_GT(LineVertices(*attached->GetGrFront(), {127, 0, 0, 255}).size(), 24u);
        const std::vector<GeometryRenderer::Vertex> boundBox = LineVertices(*bound->GetGrFront(), {0, 0, 127, c.boundAlpha});
        EXPECT_GT(boundBox.size(), 24u);
        for (const GeometryRenderer::Vertex& v : boundBox)
        {
            const ITransformation::BoundingBox box = b->GetBoundingBox();
            const glm::vec3 p = v.position;
            const int onFaces = int(std::fabs(p.x - box.min.x) < 1e-3f || std::fabs(p.x - box.max.x) < 1e-3f)
                                + int(std::fabs(p.y - box.min.y) < 1e-3f || std::fabs(p.y - box.max.y) < 1e-3f)
                                + int(std::fabs(p.z - box.min.z) < 1e-3f || std::fabs(p.z - box.max.z) < 1e-3f);
            EXPECT_GE(onFaces, 2) << "a dash vertex lies on an edge of the bound box";
        }
    }
}

// The point under the hand shows a cross instead of its sphere; while the trigger is held it
// follows the hand, frame by frame; let go, it stays. Only one point is hovered at a time: the
// second point of the same pair on the same spot keeps its sphere.
TEST_F(PointSetDrawingTest, HoveredPointShowsACrossAndFollowsTheHeldTrigger)
{
    ITransformation* t = bound->GetTransformation();
    rightTool->SetPointSetMode(1);
    const glm::vec3 w1 = t->VoxelToWorld({2.0f, 1.0f, 0.5f});
    const glm::vec3 w2 = t->VoxelToWorld({-3.0f, -2.0f, -1.0f});
    PlacePoint(w1);
    PlacePoint(w1);
    PlacePoint(w2);
    ASSERT_EQ(TT::GetPointPairs().size(), 2u);
    const glm::vec3 stored = TT::GetPointPairs()[0].first;

    PlacePlacement(kRight, w1 + glm::vec3(0.005f, 0.0f, 0.0f));
    ClearRenderers();
    Frame();
    const std::vector<GeometryRenderer::Vertex> cross = Crosses();
    ASSERT_EQ(cross.size(), 6u) << "one three-axis cross";
    glm::vec3 centre(0.0f);
    for (const GeometryRenderer::Vertex& v : cross)
        centre += v.position / 6.0f;
    ExpectNear(centre, w1, 1e-4f, "the cross sits on the hovered point");
    EXPECT_TRUE(Crosses({0, 0, 255, 255}).empty()) << "only one point is hovered";
    const std::vector<GeometryRenderer::Vertex> spheres = Spheres(*bound->GetGrFront());
    ASSERT_EQ(spheres.size(), 2u) << "the hovered point has no sphere";
    EXPECT_TRUE(SameColour(spheres[0], {0, 0, 255, 255}));
    ExpectNear(t->VoxelToWorld(spheres[0].position), w1, 1e-4f, "the second point on the same spot");
    EXPECT_TRUE(SameColour(spheres[1], {255, 0, 0, 255}));
    ExpectNear(t->VoxelToWorld(spheres[1].position), w2, 1e-4f);
    EXPECT_EQ(TT::GetPointPairs()[0].first, stored) << "no trigger, no move";

    // Held: the point goes where the hand puts it, step by step.
    Hold(kRight, kTrigger, true);
    glm::vec3 hand = w1 + glm::vec3(0.005f, 0.0f, 0.0f);
    for (int step = 0; step < 4; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        hand += glm::vec3(0.008f, 0.0f, 0.004f);
        PlacePlacement(kRight, hand);
        Frame();
        const glm::vec3 expected = t->WorldToVoxel(HandPlacement(kRight));
        ExpectNear(TT::GetPointPairs()[0].first, expected, 1e-4f, "dragged");
        ExpectNear(t->VoxelToWorld(TT::GetPointPairs()[0].second), w1, 1e-4f, "its partner stays");
        ExpectNear(t->VoxelToWorld(TT::GetPointPairs()[1].first), w2, 1e-4f, "the other pair stays");
    }
    EXPECT_EQ(TT::GetPointPairs().size(), 2u) << "holding places no point";
    const glm::vec3 dropped = TT::GetPointPairs()[0].first;
    Hold(kRight, kTrigger, false);
    PlacePlacement(kRight, hand + glm::vec3(0.008f, 0.0f, 0.0f));
    Frame();
    EXPECT_EQ(TT::GetPointPairs()[0].first, dropped) << "let go, the point stays";
}

// A point is hovered closer than 0.015 to the placement point, never beyond.
TEST_F(PointSetDrawingTest, NoHoverBeyondTheRadius)
{
    ITransformation* t = bound->GetTransformation();
    rightTool->SetPointSetMode(1);
    const glm::vec3 w = t->VoxelToWorld({1.0f, -1.0f, 0.5f});
    PlacePoint(w);
    const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, -2.0f, 2.0f));
    struct Case
    {
        float distance;
        bool hovered;
    };
    for (const Case& c : {Case{0.0f, true}, Case{0.01f, true}, Case{0.0148f, true}, Case{0.0152f, false},
                          Case{0.02f, false}, Case{0.1f, false}})
    {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        PlacePlacement(kRight, w + c.distance * direction);
        ClearRenderers();
        Frame();
        EXPECT_EQ(Crosses().size(), c.hovered ? 6u : 0u);
        EXPECT_EQ(Spheres(*bound->GetGrFront()).size(), c.hovered ? 0u : 1u);
    }
}

// Without bounding boxes the scene's grab flag (and the object mover's holding mark) is on while the trigger holds one of two volumes
// taken alone; a grab of both leaves it as it was, letting go clears it. The display flag tells
// whether either project moves its surfaces only, and the scene's drawing copies it into the
// display.
TEST_F(PointSetDrawingTest, SceneFlagsFollowTheGrabAndTheSurfacesOnlySwitch)
{
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    DefaultToolScene* scene = right->GetScene();
    ASSERT_NE(scene, nullptr);
    DefaultToolObjectMover* mover = right->GetObjectMover();
    ASSERT_NE(mover, nullptr);
    EXPECT_FALSE(scene->GetGrabFlag());
    EXPECT_FALSE(scene->GetDisplayFlag());
    VoxelProject* attached = AttachSideBySide();
    ASSERT_NE(attached, nullptr);
    struct Case
    {
        const char* name;
        bool lock;
        glm::vec3 tip;
        bool held;
    };
    for (const Case& c : {Case{"tip in the bound box", false, {-0.6f, 0.0f, 1.2f}, true},
                          Case{"tip in the attached box", false, {0.6f, 0.0f, 1.2f}, true},
                          Case{"tip between: both", false, {0.0f, 0.0f, 1.2f}, false},
                          Case{"project lock: both", true, {-0.6f, 0.0f, 1.2f}, false}})
    {
        SCOPED_TRACE(c.name);
        TT::SetProjectLock(c.lock);
        PlaceTip(kRight, c.tip);
        Frame();
        Press(kRight, kTrigger);
        Frame();
        EXPECT_EQ(scene->GetGrabFlag(), c.held);
        EXPECT_EQ(mover->IsHolding(), c.held) << "the mover's holding mark goes with the grab flag";
        Release(kRight, kTrigger);
        EXPECT_FALSE(scene->GetGrabFlag());
        EXPECT_FALSE(mover->IsHolding());
        Frame();
        EXPECT_FALSE(scene->GetGrabFlag());
    }
    TT::SetProjectLock(false);

    SB::RenderQueue queue;
    struct Switch
    {
        bool boundOnly, attachedOnly, flag;
    };
    for (const Switch& s : {Switch{false, false, false}, Switch{true, false, true}, Switch{false, true, true},
                            Switch{true, true, true}, Switch{false, false, false}})
    {
        SCOPED_TRACE(std::to_string(s.boundOnly) + " " + std::to_string(s.attachedOnly));
        bound->SetMoveMeshOnly(s.boundOnly);
        attached->SetMoveMeshOnly(s.attachedOnly);
        Frame();
        EXPECT_EQ(scene->GetDisplayFlag(), s.flag);
        scene->Render(queue, nullptr);
        EXPECT_EQ(scene->GetModel().displayFlag, s.flag);
    }
    bound->SetMoveMeshOnly(true);
    Frame();
    ASSERT_TRUE(scene->GetDisplayFlag());
    core->CloseProjects();
    Frame();
    EXPECT_FALSE(scene->GetDisplayFlag()) << "without a project";
}

// numpy projects the points with a pinhole camera (eye, looking along +y, up +z, vertical field
// of view) and checks the picture: a red or blue disc of the sphere's size at every point not
// hovered, a red plus (no disc) at the hovered one, and a white label with dark text above each
// point.
const char* const kPictureScript = R"PY(
import json, math, sys
import numpy as np
from PIL import Image
png, layout = sys.argv[1], json.loads(sys.argv[2])
img = np.asarray(Image.open(png).convert("RGB")).astype(int)
size, eye, tan = layout["size"], np.array(layout["eye"]), math.tan(math.radians(layout["fov"]) / 2)
r, g, b = img[..., 0], img[..., 1], img[..., 2]
masks = {"red": (r > 40) & (r > 2 * g + 10) & (r > 2 * b + 10), "blue": (b > 40) & (b > 2 * r + 10) & (b > 2 * g + 10)}
def project(p):
    d = np.array(p) - eye
    return ((d[0] / (d[1] * tan) + 1) * size / 2 - 0.5, (1 - d[2] / (d[1] * tan)) * size / 2 - 0.5, d[1])
def window(mask, x, y, half):
    ys, xs = np.nonzero(mask[max(0, int(round(y)) - half):int(round(y)) + half + 1, max(0, int(round(x)) - half):int(round(x)) + half + 1])
    return xs + max(0, int(round(x)) - half), ys + max(0, int(round(y)) - half)
out = []
for item in layout["items"]:
    x, y, depth = project(item["p"])
    pixels = size / 2 / (depth * tan)
    res = {"kind": item["kind"], "x": round(x, 2), "y": round(y, 2)}
    if item["kind"] in ("sphere", "cross"):
        xs, ys = window(masks[item["colour"]], x, y, 14 if item["kind"] == "cross" else 7)
        res["count"] = int(xs.size)
        res["offset"] = round(float(math.hypot(xs.mean() - x, ys.mean() - y)), 2) if xs.size else 99.0
        if item["kind"] == "sphere":
            res["expected"] = round(math.pi * (item["radius"] * pixels) ** 2, 1)
        else:
            arm = item["half"] * pixels
            m = masks[item["colour"]]
            res["arms"] = int(sum(bool(m[int(round(y + dy)), int(round(x + dx))]) for dx, dy in ((0.7 * arm, 0), (-0.7 * arm, 0), (0, 0.7 * arm), (0, -0.7 * arm))))
            res["diagonals"] = int(sum(bool(m[int(round(y + dy)), int(round(x + dx))]) for dx, dy in ((3, 3), (-3, 3), (3, -3), (-3, -3))))
    else:
        cx, cy, _ = project(np.array(item["p"]) + np.array([0, 0, 0.015]))
        w, h = 15 * 0.0012 * pixels, 13 * 0.0012 * pixels
        left, top = cx - 7 / 15 * w, cy - 6 / 13 * h
        inner = img[int(top + 2):int(top + h - 2), int(left + 2):int(left + w - 2)]
        res["white"] = round(float((inner.min(axis=2) > 200).mean()), 2)
        res["dark"] = int((inner.max(axis=2) < 90).sum())
    out.append(res)
print(json.dumps(out))
)PY";

// One picture of a point set in mode 1 (two pairs, one first point hovered), drawn as the frame
// draws it: the project's front renderer in its voxel space, the core's renderer in the scene.
TEST_F(PointSetDrawingTest, PictureOfThePointSet)
{
    ITransformation* t = bound->GetTransformation();
    const glm::vec3 c = t->VoxelToWorld(glm::vec3(0.0f));
    rightTool->SetPointSetMode(1);
    const glm::vec3 f1 = c + glm::vec3(-0.04f, 0.0f, -0.03f), s1 = c + glm::vec3(0.04f, 0.0f, -0.03f);
    const glm::vec3 f2 = c + glm::vec3(-0.04f, 0.0f, 0.025f), s2 = c + glm::vec3(0.04f, 0.0f, 0.025f);
    for (const glm::vec3& p : {f1, s1, f2, s2})
        PlacePoint(p);
    PlacePlacement(kRight, f2 + glm::vec3(0.003f, 0.0f, 0.0f));
    ClearRenderers();
    Frame();
    ASSERT_EQ(Crosses().size(), 6u);

    // The renderers' programs from the shipped shader folder, for this picture.
    const ToolRig::ShippedPrograms shipped;
    bound->GetGrFront()->LoadShaders();
    core->GetGeometryRenderer()->LoadShaders();
    for (GeometryRenderer* renderer : {bound->GetGrFront(), core->GetGeometryRenderer()})
        for (GeometryRenderer::Program p : {GeometryRenderer::GLOW_LINE, GeometryRenderer::BILLBOARD,
                                            GeometryRenderer::TRACE_SPHERE})
            ASSERT_NE(renderer->GetProgram(p), nullptr) << "program " << int(p);

    constexpr int kSize = 128;
    constexpr float kFov = 30.0f;
    const glm::vec3 eye = c + glm::vec3(0.0f, -0.25f, 0.0f);
    SB::Camera camera;
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(eye);
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.SetPerspective(kFov, 1.0f);
    camera.SetClipPlanes(0.01f, 10.0f);
    camera.UpdateProjectionMatrix();
    SB::FBO target;
    ASSERT_EQ(target.Init(kSize, kSize, true, false, true, true), 0);
    target.Bind();
    glViewport(0, 0, kSize, kSize);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    bound->GetGrFront()->Draw(camera, t->GetCorrectedTransform());
    core->GetGeometryRenderer()->Draw(camera);
    const std::vector<uint8_t> pixels = TestUtil::ReadPixelsRGBA(0, 0, kSize, kSize);
    target.Unbind();
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    const std::filesystem::path png = TestUtil::PictureFolder(m_dir) / "transformation_point_set.png";
    ASSERT_TRUE(TestUtil::SavePicture(png, pixels, kSize, kSize));
    const auto json = [](const glm::vec3& v)
    { return "[" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", " + std::to_string(v.z) + "]"; };
    std::string items;
    const auto add = [&](const std::string& item) { items += (items.empty() ? "" : ", ") + item; };
    add("{\"kind\": \"sphere\", \"p\": " + json(f1) + ", \"colour\": \"red\", \"radius\": 0.0035}");
    add("{\"kind\": \"sphere\", \"p\": " + json(s1) + ", \"colour\": \"blue\", \"radius\": 0.0035}");
    add("{\"kind\": \"sphere\", \"p\": " + json(s2) + ", \"colour\": \"blue\", \"radius\": 0.0035}");
    add("{\"kind\": \"cross\", \"p\": " + json(f2) + ", \"colour\": \"red\", \"half\": 0.01}");
    for (const glm::vec3& p : {f1, s1, f2, s2})
        add("{\"kind\": \"label\", \"p\": " + json(p) + "}");
    const std::string layout = "{\"size\": " + std::to_string(kSize) + ", \"fov\": " + std::to_string(kFov) +
                               ", \"eye\": " + json(eye) + ", \"items\": [" + items + "]}";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(kPictureScript, {png.string(), layout}, &output), 0) << output;
    std::printf("%s\n", output.c_str());
    // Parse the per-item results: kind, position, then the measures.
    size_t at = 0;
    int index = 0;
    while ((at = output.find("{\"kind\": \"", at)) != std::string::npos)
    {
        const std::string item = output.substr(at, output.find('}', at) - at);
        at += item.size();
        SCOPED_TRACE("item " + std::to_string(index++) + ": " + item);
        const auto number = [&](const char* key)
        {
            const size_t k = item.find(std::string("\"") + key + "\": ");
            return k == std::string::npos ? -1.0 : std::stod(item.substr(k + std::string(key).size() + 4));
        };
        if (item.find("\"sphere\"") != std::string::npos)
        {
            EXPECT_LT(number("offset"), 1.0) << "the disc is centred on the projected point";
            EXPECT_GT(number("count"), 0.5 * number("expected"));
            EXPECT_LT(number("count"), 1.8 * number("expected") + 6.0);
        }
        else if (item.find("\"cross\"") != std::string::npos)
        {
            EXPECT_LT(number("offset"), 1.0) << "the cross is centred on the projected point";
            EXPECT_EQ(number("arms"), 4.0) << "the arms reach out";
            EXPECT_EQ(number("diagonals"), 0.0) << "a plus, not a sphere";
        }
        else
        {
            EXPECT_GT(number("white"), 0.4) << "a white label above the point";
            EXPECT_GT(number("dark"), 2.0) << "with its number in dark ink";
        }
    }
    EXPECT_EQ(index, 8);
}
} // namespace
