// The camera tool in the right hand of the tool fixture, the test handing the capture manager
// the frame as soon as the tool asks for it: the frustum while aiming (its near corners
// computed here from the field of view), the flash for five frames and then the picture,
// "Save" (a card with a project, a PNG file without one, checked with pngcheck and Pillow),
// "Discard", "Show on TV" (the PNG bytes the client is handed, decoded by Pillow), "Previous
// Camera Position" (waits for a first snapshot; a project named "../x" keeps its picture
// inside the pictures folder) and picture names that never replace a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <glm/gtc/matrix_transform.hpp>

#include "capture/capturemanager.h"
#include "cards/cardmanager.h"
#include "common/toolrig.h"
#include "geometryrenderer/geometryrenderer.h"
#include "multiplayer/multiplayerclient.h"
#include "presentations/roommanager.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbvrworldtransform.h"
#include "toolchain/components/cameratool/cameratoollogic.h"
#include "toolchain/components/radialmenucomponent.h"
#include "virtualdisplay/virtualdisplay.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

constexpr int kW = CameraToolLogic::kWidth, kH = CameraToolLogic::kHeight;
const glm::ivec4 kAccent(232, 156, 56, 255);

// A session client that keeps the supplemental images it is handed.
class PictureClient : public MultiplayerClient
{
public:
    void UpdateSupplementalImage(const std::string& name, SB::FileHandle file) override
    {
        names.push_back(name);
        const char* data = file.GetPointerConst();
        images.push_back(data ? std::string(data, file.GetSize()) : std::string());
    }
    std::vector<std::string> names, images;
};

// A picture as the capture manager hands it: RGB8, rows bottom-up; every pixel differs from
// its neighbours so that a flipped or shifted row shows.
Raster Captured(int seed)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(kW, kH, 1));
    uint8_t* p = picture.GetData();
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x, p += 3)
        {
            p[0] = uint8_t(x + seed);
            p[1] = uint8_t(y);
            p[2] = uint8_t(x * 7 + y * 3 + seed);
        }
    return picture;
}

// Checks a PNG against the raw bottom-up raster with Pillow: size, mode and every row upright.
const char* const kComparePicture = R"(
import sys
import numpy as np
from PIL import Image
image = Image.open(sys.argv[1])
assert image.size == (2560, 1440), image.size
assert image.mode == "RGB", image.mode
raw = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(1440, 2560, 3)[::-1]
got = np.asarray(image)
assert (got == raw).all(), "rows differ"
print("same")
)";

class Camera : public TestUtil::ToolRig
{
protected:
    void SetUp() override
    {
        ToolRig::SetUp();
        if (HasFatalFailure())
            return;
        auto owned = std::make_unique<PictureClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    void EquipCamera()
    {
        tool = Equip("CameraTool", kRight);
        ASSERT_NE(tool, nullptr);
        logic = tool->GetComponent<CameraToolLogic>();
        ASSERT_NE(logic, nullptr);
    }
    GeometryRenderer& Renderer() { return *core->GetGeometryRenderer(); }
    // A shot: press, release, the frame that asks for the capture, the capture, the take-over.
    void Shoot(const Raster& picture)
    {
        AimAway();
        Click(kRight, kTrigger);
        Frame();
        ASSERT_NE(core->GetCaptureManager()->GetCaptureReceiver(), nullptr);
        EXPECT_EQ(core->GetCaptureManager()->GetCaptureReceiver()->GetSize(), glm::ivec2(kW, kH));
        EXPECT_FALSE(core->GetCaptureManager()->GetCaptureReceiver()->IsAlphaNeeded());
        ASSERT_TRUE(core->GetCaptureManager()->PushCapturedFrame(picture));
        Frame();
        ASSERT_TRUE(logic->IsSnapshotReady());
    }
    // The controller high above the volume, pointing up: the trigger is the camera's, not a grab.
    void AimAway()
    {
        Place(kRight, glm::vec3(0.0f, 0.0f, 10.0f), glm::rotate(glm::mat4(1.0f), 3.14159265f, glm::vec3(1, 0, 0)));
        Frame();
    }
    // The textures of the planes drawn in one frame.
    std::vector<std::shared_ptr<SB::Texture>> PlaneTextures()
    {
        Renderer().Clear(false);
        Frame();
        std::vector<std::shared_ptr<SB::Texture>> textures;
        for (const GeometryRenderer::TexturedEntry& entry : Renderer().GetPlanes())
            textures.push_back(entry.texture);
        return textures;
    }
    std::string Label(int button) { return tool->GetRadialMenuComponent()->GetLabel(button); }
    static std::filesystem::path Pictures(const std::string& name)
    {
        return SB::FileSystem::GetAbsolutePath(name, SB::Location::UserPictures).string();
    }
    void ExpectSamePicture(const std::filesystem::path& png, const Raster& picture)
    {
        ASSERT_TRUE(std::filesystem::is_regular_file(png)) << png;
        std::string check;
        EXPECT_EQ(TestUtil::RunCommand("pngcheck " + TestUtil::ShellQuote(png.string()), &check), 0) << check;
        TestUtil::TempDir dir;
        const auto raw = dir.Path() / "raw";
        std::ofstream(raw.string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(picture.GetData()), std::streamsize(picture.GetDataSize()));
        std::string output;
        EXPECT_EQ(TestUtil::RunPython(kComparePicture, {png.string(), raw.string()}, &output), 0) << output;
    }

    PictureClient* client = nullptr;
    CameraToolLogic* logic = nullptr;
};

// The snapshot camera's projection is the 60 degree, 1.6, 0.07 to 100 perspective.
TEST_F(Camera, TheProjectionIsTheSnapshotCamerasPerspective)
{
    EquipCamera();
    const glm::mat4 p = CameraToolLogic::Projection();
    const glm::mat4 reference = glm::perspective(glm::radians(60.0f), 1.6f, 0.07f, 100.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_FLOAT_EQ(p[c][r], reference[c][r]) << r << "," << c;
    // The design values, (row, column).
    EXPECT_NEAR(p[0][0], 1.0825317f, 1e-6f);
    EXPECT_NEAR(p[1][1], 1.7320508f, 1e-6f);
    EXPECT_NEAR(p[2][2], -1.0014009f, 1e-6f);
    EXPECT_NEAR(p[2][3], -1.0f, 1e-6f);
    EXPECT_NEAR(p[3][2], -0.14009807f, 1e-6f);
    const glm::mat4 product = logic->GetInverseProjection() * p;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(product[c][r], c == r ? 1.0f : 0.0f, 1e-4f) << r << "," << c;
}

// While the trigger is held the frustum stands in front of the eyes: a near rectangle 0.07 ahead,
// tan(30 degrees) x 0.07 half high and 1.6 times as wide, and four lines towards the far corners.
TEST_F(Camera, AimingShowsTheFrustumThenFlashThenPicture)
{
    EquipCamera();
    // The other hand's tool may draw in the same colour (the transformation tool's gizmo): what
    // a frame without the trigger draws in it is not part of the frustum.
    const auto accentVertices = [&] {
        std::vector<glm::vec3> found;
        for (const GeometryRenderer::Vertex& v : Renderer().GetVertices())
            if (glm::ivec4(v.color[0], v.color[1], v.color[2], v.color[3]) == kAccent)
                found.push_back(v.position);
        return found;
    };
    Renderer().Clear(false);
    AimAway();
    const std::vector<glm::vec3> idle = accentVertices();
    Press(kRight, kTrigger);
    Renderer().Clear(false);
    Frame();
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 h = world->GetWorldHeadPosition();
    const glm::mat4 e = world->GetWorldEyeMatrix();
    std::vector<glm::vec3> frustum;
    for (const glm::vec3& v : accentVertices())
        if (std::none_of(idle.begin(), idle.end(), [&](const glm::vec3& o) { return glm::distance(o, v) < 1e-6f; }))
            frustum.push_back(v);
    ASSERT_EQ(frustum.size(), 13u) << "a closed strip of five vertices and four lines";
    const float halfHeight = 0.07f * std::tan(3.14159265f / 6.0f), halfWidth = 1.6f * halfHeight;
    const auto at = [&](float x, float y, float z) {
        return h + glm::vec3(e * glm::vec4(x, y, z, 0.0f));
    };
    const glm::vec3 near[4] = {at(-halfWidth, -halfHeight, -0.07f), at(halfWidth, -halfHeight, -0.07f),
                               at(-halfWidth, halfHeight, -0.07f), at(halfWidth, halfHeight, -0.07f)};
    const int strip[5] = {0, 1, 3, 2, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_LT(glm::distance(frustum[size_t(i)], near[strip[i]]), 1e-4f) << i;
    // Corner 0's far end: 100 ahead, scaled up from the near corner.
    EXPECT_LT(glm::distance(frustum[6], at(-halfWidth * 100.0f / 0.07f, -halfHeight * 100.0f / 0.07f, -100.0f)), 0.05f);
    EXPECT_EQ(Label(RadialMenuComponent::Left), "Previous Camera Position");

    Pulses(kRight);
    Release(kRight, kTrigger);
    EXPECT_EQ(Pulses(kRight).size(), 1u);
    EXPECT_EQ(Label(RadialMenuComponent::Up), "Save");
    EXPECT_EQ(Label(RadialMenuComponent::Down), "Discard");
    EXPECT_EQ(Label(RadialMenuComponent::Right), "Show on TV");
    Frame();
    // Until the capture has happened the tool waits with nothing shown.
    Frame();
    EXPECT_FALSE(logic->IsSnapshotReady());
    ASSERT_TRUE(core->GetCaptureManager()->PushCapturedFrame(Captured(1)));
    Frame();
    ASSERT_TRUE(logic->IsSnapshotReady());
    ASSERT_NE(logic->GetSnapshotTexture(), nullptr);
    EXPECT_EQ(logic->GetSnapshotTexture()->m_width, kW);
    for (int frame = 0; frame < 5; ++frame)
    {
        const auto textures = PlaneTextures();
        ASSERT_EQ(textures.size(), 3u) << frame;
        EXPECT_EQ(textures[0], logic->GetFlashTexture()) << "flash frame " << frame;
    }
    const auto picture = PlaneTextures();
    ASSERT_EQ(picture.size(), 3u);
    EXPECT_EQ(picture[0], logic->GetSnapshotTexture());
    EXPECT_TRUE(core->GetVirtualDisplay()->IsViewVisible(5)) << "the right hand's radial view";

    // Discard hides the picture at once; it does not come back.
    logic->DiscardSnapshot();
    EXPECT_EQ(Label(RadialMenuComponent::Up), "");
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(PlaneTextures().empty()) << frame;
}

// Without a project "Save" writes a PNG named by the date and time; a second save within the same
// second writes a second file. The files are the captured rows turned upright.
TEST_F(Camera, SaveWithoutAProjectWritesPicturesThatNeverReplaceEachOther)
{
    EquipCamera();
    const Raster first = Captured(3);
    Shoot(first);
    logic->SaveSnapshot();
    EXPECT_TRUE(logic->IsDismissed());
    EXPECT_EQ(Label(RadialMenuComponent::Left), "Previous Camera Position");
    logic->SaveSnapshot();
    TaskManager::GetInstance()->WaitForAll();
    const std::vector<std::string>& saved = logic->GetSavedPictures();
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_NE(saved[0], saved[1]);
    for (const std::string& name : saved)
    {
        // "YYYY-MM-DD_hh-mm-ss.png", perhaps with a counter.
        EXPECT_EQ(name.substr(4, 1) + name.substr(7, 1) + name.substr(10, 1), "--_") << name;
        ExpectSamePicture(Pictures(name), first);
    }
}

// A free name: the wanted one, or the first counter that names no file and was not handed out.
TEST_F(Camera, PictureNamesGetACounterInsteadOfReplacingAFile)
{
    const std::filesystem::path taken = Pictures("cameratest/taken.png");
    std::filesystem::create_directories(taken.parent_path());
    std::ofstream(taken.string()) << "x";
    std::ofstream(Pictures("cameratest/taken_1.png").string()) << "x";
    struct Row
    {
        const char* wanted;
        const char* given;
    };
    for (const Row row : {Row{"cameratest/free.png", "cameratest/free.png"},
                          Row{"cameratest/free.png", "cameratest/free_1.png"},
                          Row{"cameratest/taken.png", "cameratest/taken_2.png"},
                          Row{"cameratest/free.png", "cameratest/free_2.png"}})
        EXPECT_EQ(CameraToolLogic::FreePictureName(row.wanted), row.given) << row.wanted;
}

// With a project "Save" stores a card whose thumbnail is made from the picture.
TEST_F(Camera, SaveWithAProjectStoresACard)
{
    project = OpenProject();
    ASSERT_NE(project, nullptr);
    EquipCamera();
    CardManager* cards = core->GetCardManager();
    const size_t before = cards->GetProjectCards(project->GetProjectName()).size();
    Shoot(Captured(5));
    logic->SaveSnapshot();
    cards->WaitForSaves();
    const ProjectCards after = cards->GetProjectCards(project->GetProjectName());
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_FALSE(after.begin()->second.m_imageDataThumbnail.empty());
    EXPECT_TRUE(logic->GetSavedPictures().empty()) << "the card manager writes the card's picture";
}

// "Show on TV" puts the picture on the room display and hands the client "TVImage.png" bytes
// that decode to the snapshot.
TEST_F(Camera, ShowOnTVHandsTheClientThePicture)
{
    EquipCamera();
    const Raster picture = Captured(9);
    Shoot(picture);
    logic->ShowOnTV();
    ASSERT_EQ(client->names, std::vector<std::string>{"TVImage.png"});
    EXPECT_EQ(core->GetRoom()->GetDisplayState(), 1);
    TestUtil::TempDir dir;
    const std::filesystem::path png = dir.Path() / "TVImage.png";
    std::ofstream(png.string(), std::ios::binary) << client->images[0];
    ExpectSamePicture(png, picture);
}

// "Previous Camera Position" waits for a first snapshot; then it puts the desktop camera where
// that snapshot was taken and saves a picture from there, inside a folder named after the
// project, even when the name tries to climb out.
TEST_F(Camera, PreviousCameraPositionWaitsForAFirstSnapshot)
{
    project = OpenProject();
    ASSERT_NE(project, nullptr);
    project->SetProjectName("../x");
    EquipCamera();
    logic->RequestPreviousCamera();
    const glm::vec3 cameraBefore = core->GetCamera()->GetPosition();
    for (int frame = 0; frame < 3; ++frame)
        Frame();
    EXPECT_TRUE(logic->IsPreviousRequested()) << "no snapshot yet: the request waits";
    EXPECT_FALSE(logic->IsPreviousShot());
    EXPECT_EQ(core->GetCaptureManager()->GetCaptureReceiver(), nullptr);
    EXPECT_EQ(core->GetCamera()->GetPosition(), cameraBefore);

    // The first snapshot: its capture stores the pose, and the waiting request acts in the next
    // frame (before that picture is taken over).
    AimAway();
    Click(kRight, kTrigger);
    Frame();
    ASSERT_TRUE(core->GetCaptureManager()->PushCapturedFrame(Captured(2)));
    EXPECT_TRUE(logic->HasPrevious());
    const glm::vec3 eye = core->GetVRWorldTransform()->GetWorldEyePosition();
    Frame();
    EXPECT_TRUE(logic->IsPreviousShot());
    EXPECT_FALSE(logic->IsPreviousRequested());
    EXPECT_LT(glm::distance(core->GetCamera()->GetPosition(), eye), 1e-5f);
    EXPECT_EQ(Label(RadialMenuComponent::Up), "Save");
    const Raster second = Captured(4);
    ASSERT_TRUE(core->GetCaptureManager()->PushCapturedFrame(second));
    TaskManager::GetInstance()->WaitForAll();
    ASSERT_EQ(logic->GetSavedPictures().size(), 1u);
    const std::filesystem::path file = Pictures(logic->GetSavedPictures()[0]);
    const std::filesystem::path folder = SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
    EXPECT_EQ(file.parent_path().parent_path().lexically_normal(), folder.lexically_normal()) << file;
    EXPECT_EQ(file.parent_path().filename().string().find('/'), std::string::npos);
    ExpectSamePicture(file, second);
    // The picture shown is the one taken from the previous position.
    Frame();
    ASSERT_TRUE(logic->IsSnapshotReady());
    EXPECT_EQ(std::memcmp(logic->GetSnapshot().GetData(), second.GetData(), second.GetDataSize()), 0);
}
} // namespace
