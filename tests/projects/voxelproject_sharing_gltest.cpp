// A voxel project's cut planes and slab, the settings it shares with the other users of a scene
// (published through a recording multi-user client, applied from the core's world state with
// scripted items, hostile ones included) and its analysis requests, on projects converted from TIFF files that
// tifffile wrote.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/fakeheadsets.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/cutplanemanager/cutplanemanager.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "labviewfacade.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "presentations/roommanager.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbbasicevents.h"
#include "sbframework/sbeventmanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"
#include "vrselector/vrselector.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

const glm::ivec3 kVolume(24, 20, 12);
const float kNaN = std::numeric_limits<float>::quiet_NaN();


std::string ConvertedProject(const TestUtil::TempDir& dir, const std::string& name, int channels)
{
    return ConvertedVolumes::Convert(ConvertedVolumes::Tiff(kVolume, channels), dir, name);
}

// Every call of the shared-settings items, in order, as "Item" -> the values sent. The items a
// client cannot be told apart by (the global mesh opacity, the mesh transforms) go into the world
// state given, as a client without a session writes them.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    explicit RecordingClient(StateSync::WorldState* published) : IdleMultiplayerClient(published) {}
    int GetState() const override { return state; }
    uint32_t GetClientSlots() const override { return 1; }
    void UpdateCutplanes(std::vector<glm::vec4>& planes) override
    {
        calls.push_back("Cutplanes");
        cutplanes.push_back(planes);
    }
    void UpdateShaderUniforms(const std::string& json) override { Text("ShaderUniforms", json); }
    void UpdateAttachedShaderUniforms(const std::string& json) override { Text("AttachedShaderUniforms", json); }
    void UpdateShaderVariant(int v) override { Int("ShaderVariant", v); }
    void UpdateAttachedShaderVariant(int v) override { Int("AttachedShaderVariant", v); }
    // The movie state is not a shared setting of these tests.
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}
    void UpdateShaderRenderID(int v) override { Int("ShaderRenderID", v); }
    void UpdateAttachedShaderRenderID(int v) override { Int("AttachedShaderRenderID", v); }
    void UpdateColorMatrix(const glm::ivec4& ids) override { Ids("ColorMatrix", ids); }
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) override { Ids("AttachedColorMatrix", ids); }
    void UpdateNewColorPalette(const std::string& id) override { Text("PaletteHash", id); }
    void UpdateNewAttachedColorPalette(const std::string& id) override { Text("AttachedPaletteHash", id); }
    void UpdateRasterPalette(const Raster& raster) override
    {
        calls.push_back("PaletteRaster");
        rasterSizes.push_back(raster.GetSize());
    }
    void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& a) override
    {
        calls.push_back("TransferFunctionColors");
        colorAnchors = a;
    }
    void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& a) override
    {
        calls.push_back("TransferFunctionOpacity");
        opacityAnchors = a;
    }
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& o) override
    {
        calls.push_back("SurfaceTagOpacities");
        tagOpacities = o;
    }
    void UpdateMultiTrackingHash(const std::string& hash) override { Text("MultiTrackingHash", hash); }
    void UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>&) override
    {
        calls.push_back("MultiTrackingSeries");
    }

    void Int(const char* item, int v)
    {
        calls.push_back(item);
        ints[item] = v;
    }
    void Text(const char* item, const std::string& v)
    {
        calls.push_back(item);
        texts[item] = v;
    }
    void Ids(const char* item, const glm::ivec4& v)
    {
        calls.push_back(item);
        ids[item] = v;
    }

    int state = STATE_CONNECTED;
    std::vector<std::string> calls;
    std::vector<std::vector<glm::vec4>> cutplanes;
    std::map<std::string, int> ints;
    std::map<std::string, std::string> texts;
    std::map<std::string, glm::ivec4> ids;
    std::vector<glm::ivec3> rasterSizes;
    std::vector<std::pair<float, glm::vec3>> colorAnchors;
    std::vector<std::pair<float, float>> opacityAnchors;
    std::map<std::string, float> tagOpacities;
};

// The shared settings another user published, as a test scripts them; Publish writes them into a
// world state, each at its block offset or into its item. The attached forms are the second entry
// of each pair. Planes the test does not script are published as the project's own, so that only
// the scripted items differ from the project.
struct SharedSettings
{
    // Every item "not set" again.
    void Reset() { *this = SharedSettings(); }

    void Publish(StateSync::WorldState& world, VoxelProject* project) const
    {
        namespace Block = StateSync::StateBlock;
        namespace Item = StateSync::Item;
        world.SetBlockValue(Block::kShaderRenderID, renderId[0]);
        world.SetBlockValue(Block::kAttachedShaderRenderID, renderId[1]);
        world.SetBlockValue(Block::kShaderVariant, variant[0]);
        world.SetBlockValue(Block::kAttachedShaderVariant, variant[1]);
        world.SetBlockValue(Block::kColorMatrix, colorIds[0]);
        world.SetBlockValue(Block::kAttachedColorMatrix, colorIds[1]);
        world.SetBlockValue(Block::kColorPalette, paletteNumber[0]);
        world.SetBlockValue(Block::kAttachedColorPalette, paletteNumber[1]);
        world.m_items.WriteState(Item::ShaderUniforms, uniforms[0]);
        world.m_items.WriteState(Item::AttachedShaderUniforms, uniforms[1]);
        world.m_items.WriteState(Item::PaletteHash, paletteId[0]);
        world.m_items.WriteState(Item::AttachedPaletteHash, paletteId[1]);
        world.m_items.WriteState(Item::PaletteRaster, paletteRaster[0]);
        world.m_items.WriteState(Item::AttachedPaletteRaster, paletteRaster[1]);
        std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes> shared = planes;
        if (!hasPlanes)
        {
            shared = {};
            const std::vector<glm::vec4> own = project ? project->GetPlaneList() : std::vector<glm::vec4>();
            for (size_t i = 0; i < own.size() && i < shared.size(); ++i)
                shared[i] = own[i];
        }
        for (size_t i = 0; i < shared.size(); ++i)
            world.SetBlockValue(Block::kCutplanes + i * sizeof(glm::vec4), shared[i]);
        world.SetBlockValue(Block::kCutMeshes, cutMeshes);
        world.m_items.WriteState(Item::TransferFunctionColors,
                                 hasTransferFunction ? colorAnchors : std::vector<std::pair<float, glm::vec3>>());
        world.m_items.WriteState(Item::TransferFunctionOpacity,
                                 hasTransferFunction ? opacityAnchors : std::vector<std::pair<float, float>>());
        world.m_changed = changed;
    }

    bool changed = false;
    std::array<int, 2> renderId{-1, -1}, variant{-1, -1}, paletteNumber{-1, -1};
    std::array<std::string, 2> uniforms, paletteId;
    std::array<glm::ivec4, 2> colorIds{glm::ivec4(-1), glm::ivec4(-1)};
    std::array<Raster, 2> paletteRaster;
    bool hasPlanes = false;
    std::array<glm::vec4, StateSync::WorldState::kSharedCutplanes> planes{};
    bool hasTransferFunction = false;
    bool cutMeshes = false;
    std::vector<std::pair<float, glm::vec3>> colorAnchors;
    std::vector<std::pair<float, float>> opacityAnchors;
};

class FixedNarrationPlayer : public NarrationPlayer
{
public:
    int GetState() const override { return state; }
    bool GetIsRestoringState() const override { return restoring; }
    int state = STATE_IDLE;
    bool restoring = false;
};

// Slot index of the set's cut planes as a plane of project space: the stored unit normal and the
// stored point moved back by the set's model matrix (a translation, for a set made at project
// open, which keeps the normal).
glm::vec4 ProjectPlane(const MeshSet& set, int index)
{
    const auto [normal, point] = set.GetCutPlane(index);
    const glm::vec3 n(normal);
    return glm::vec4(n, -glm::dot(n, glm::vec3(set.GetModelMatrix() * point)));
}

// Planes of unit normals compared to a float's rounding of the set's mappings.
::testing::AssertionResult SamePlane(const glm::vec4& got, const glm::vec4& expected)
{
    if (glm::all(glm::lessThan(glm::abs(got - expected), glm::vec4(1e-4f))))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << got.x << ", " << got.y << ", " << got.z << ", " << got.w << ")";
}

// A shared palette raster: an RGB8 or other raster of the size, every byte distinct per row.
Raster PaletteRaster(Raster::DataType type, glm::ivec3 size)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    uint8_t* data = raster.GetData();
    const size_t bytes = size_t(size.x) * size_t(size.y) * size_t(size.z) * raster.GetBytesPerVoxel();
    for (size_t i = 0; i < bytes; ++i)
        data[i] = uint8_t(i * 7 + 3);
    return raster;
}

std::string RenderText(RenderSchemes::Render& render)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, render.Serialize());
}

// What "nothing changed" compares.
struct Look
{
    std::vector<glm::vec4> planes;
    int planeCount = 0;
    int currentPlane = 0;
    int render = 0;
    int variant = 0;
    std::string uniforms;
    glm::ivec4 colorIds{0};
    glm::mat4 colorMatrix{0.0f};
    std::string palette;
    std::vector<std::pair<float, glm::vec3>> colorAnchors;
    std::vector<std::pair<float, float>> opacityAnchors;

    static Look Of(VoxelProject& p)
    {
        Look l;
        l.planes = p.GetPlaneList();
        l.planeCount = p.GetPlaneCount();
        l.currentPlane = p.GetOctree()->GetCurrentPlaneIndex();
        RenderSchemes* schemes = p.GetRenderSchemes();
        l.render = schemes->GetCurrentRenderID();
        l.variant = schemes->GetCurrentRender()->GetActiveVariant();
        l.uniforms = RenderText(*schemes->GetCurrentRender());
        l.colorIds = p.GetColorIds();
        l.colorMatrix = p.GetColorMatrix();
        l.palette = schemes->GetCurrentPaletteID();
        l.colorAnchors = schemes->GetTransferFunction()->GetColors();
        l.opacityAnchors = schemes->GetTransferFunction()->GetOpacities();
        return l;
    }
    bool operator==(const Look&) const = default;
};

class VoxelProjectSharing : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("forceIsotropicity", false);
        ConfigManager::SetBoolVariable("useColorBlindMode", false);
        ConfigManager::SetBoolVariable("cutMesh", true);
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        published.Init();
        auto clientOwned = std::make_unique<RecordingClient>(&published);
        auto playerOwned = std::make_unique<FixedNarrationPlayer>();
        client = clientOwned.get();
        player = playerOwned.get();
        core->SetMultiplayerClient(std::move(clientOwned));
        core->SetNarrationPlayer(std::move(playerOwned));
    }
    void TearDown() override
    {
        project.reset(); // textures and programs go while the context is current
        core.reset();
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    VoxelProject& Open(const std::string& path, bool attached = false)
    {
        project = std::make_unique<VoxelProject>(core.get(), attached);
        project->Init();
        EXPECT_TRUE(project->OpenProjectFile(path.c_str(), false, false)) << path;
        // The set the project made when its file opened.
        meshSet = project->GetMeshSetPtr();
        EXPECT_NE(meshSet, nullptr);
        client->calls.clear();
        return *project;
    }
    std::string OneChannel()
    {
        if (m_oneChannel.empty())
            m_oneChannel = ConvertedProject(m_dir, "one", 1);
        return m_oneChannel;
    }

    TestUtil::TempDir m_dir;
    std::string m_oneChannel;
    // What the client writes of the items it does not record (declared before the core, which
    // owns the client).
    StateSync::WorldState published;
    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    // What the test scripts; Publish puts it into the core's world state.
    SharedSettings shared;
    SharedSettings* state = &shared;
    void Publish() { shared.Publish(*core->GetWorldState(), project.get()); }
    FixedNarrationPlayer* player = nullptr;
    std::shared_ptr<MeshSet> meshSet;
    std::unique_ptr<VoxelProject> project;
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

const glm::vec4 kA(1.0f, 0.0f, 0.0f, -2.0f);
const glm::vec4 kB(-1.0f, 0.0f, 0.0f, 5.0f);
const glm::vec4 kC(0.0f, 1.0f, 0.0f, 1.0f);
const glm::vec4 kZero(0.0f);
} // namespace

// ---- Cut planes and slab ------------------------------------------------------------------------

// A slab puts its two planes at indices 0 and 1 (whatever planes were there), leaves the index
// on 0, mirrors both into the mesh set and always tells the other users; an ordinary plane set
// afterwards clears both slab planes and lands at index 0.
TEST_F(VoxelProjectSharing, SlabTakesIndicesZeroAndOneAndAPlaneAfterItReplacesIt)
{
    VoxelProject& p = Open(OneChannel());
    for (int i = 0; i < 4; ++i)
    {
        p.SetCutPlaneObject(kC, false);
        p.NextCutplaneObject();
    }
    ASSERT_EQ(p.GetPlaneCount(), 4);

    p.SetSlab(kA, kB, false);
    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = kA;
    expected[1] = kB;
    EXPECT_EQ(p.GetPlaneList(), expected);
    EXPECT_EQ(p.GetPlaneCount(), 2);
    EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 0);
    EXPECT_TRUE(p.IsSlabActive());
    EXPECT_EQ(meshSet->GetCutPlaneCount(), 2);
    EXPECT_TRUE(SamePlane(ProjectPlane(*meshSet, 0), kA));
    EXPECT_TRUE(SamePlane(ProjectPlane(*meshSet, 1), kB));
    ASSERT_EQ(client->cutplanes.size(), 1u) << "a slab is shared although share was false";
    EXPECT_EQ(client->cutplanes[0], expected);
    EXPECT_TRUE(p.GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));

    p.SetCutPlaneObject(kC, false);
    expected.assign(10, kZero);
    expected[0] = kC;
    EXPECT_EQ(p.GetPlaneList(), expected);
    EXPECT_EQ(p.GetPlaneCount(), 1);
    EXPECT_FALSE(p.IsSlabActive());

    p.ResetCutPlaneObject();
    EXPECT_EQ(p.GetPlaneList(), std::vector<glm::vec4>(10, kZero));
    EXPECT_EQ(p.GetPlaneCount(), 0);
    EXPECT_FALSE(p.GetRenderSchemes()->GetCurrentRender()->IsOptionEnabled("CUT_PLANE"));
    EXPECT_EQ(meshSet->GetCutPlaneCount(), 0);
}

// Stepping: previous stays at 0, next wraps from 9 to 0.
TEST_F(VoxelProjectSharing, PlaneStepping)
{
    VoxelProject& p = Open(OneChannel());
    p.PreviousCutplaneObject();
    EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 0);
    for (int i = 1; i <= 9; ++i)
    {
        p.NextCutplaneObject();
        EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), i);
    }
    p.NextCutplaneObject();
    EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 0);
}

// Saving skips empty slots: planes at 0 and 2 with an empty slot 1 are stored as two planes
// (checked in the store with LevelDB's own Python binding) and reopen at 0 and 1, the index on
// the last. The colour list is stored with the manager's ten colours and read back at open.
TEST_F(VoxelProjectSharing, SavedPlanesReopenCompactedWithTheirColours)
{
    const std::string path = OneChannel();
    std::string store;
    {
        VoxelProject& p = Open(path);
        p.SetCutPlaneObject(kA, false);
        p.NextCutplaneObject();
        p.NextCutplaneObject();
        p.SetCutPlaneObject(kB, false);
        ASSERT_EQ(p.GetPlaneCount(), 3);
        EXPECT_TRUE(p.SaveCutPlanes());
        p.GetCutPlaneManager()->CycleColor(0);
        EXPECT_TRUE(p.SaveCutPlanesColorList());
        store = p.GetProjectFile().GetDBAccessor().GetPath();
        project.reset();
    }

    const char* script = R"(
import sys, plyvel, struct
db = plyvel.DB(sys.argv[1], create_if_missing=False)
for name in (b"default::cutPlaneList", b"default::cutPlanesColorList"):
    v = db.get(name)
    n = struct.unpack_from("<i", v)[0]
    print(name.decode(), n, len(v), " ".join("%g" % f for f in struct.unpack_from("<%df" % (4 * n), v, 4)))
db.close()
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {store}, &out), 0) << out;
    EXPECT_NE(out.find("default::cutPlaneList 2 36 1 0 0 -2 -1 0 0 5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("default::cutPlanesColorList 10 164 0 102 0 255 255 153 51 255"), std::string::npos) << out;
    EXPECT_NE(out.find("127 0 255 255 255 51 51 255\n"), std::string::npos) << out;

    VoxelProject& p = Open(path);
    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = kA;
    expected[1] = kB;
    EXPECT_EQ(p.GetPlaneList(), expected);
    EXPECT_EQ(p.GetPlaneCount(), 2);
    EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 1);
    EXPECT_EQ(p.GetCutPlaneManager()->GetColor(0), glm::vec4(0, 102, 0, 255));
    EXPECT_EQ(p.GetCutPlaneManager()->GetColor(9), glm::vec4(255, 51, 51, 255));
}

// The mesh set clips with as many planes as the driver holds while meshes are cut: the setting
// "cutMesh" outside a session, in a session the shared item of the world state. Planes switch the
// render's plane option back on, and the other users learn the new variant.
TEST_F(VoxelProjectSharing, PerFrameMeshClippingAndPlaneOption)
{
    VoxelProject& p = Open(OneChannel());
    p.SetSlab(kA, kB);
    struct Case
    {
        const char* name;
        bool setting;
        bool session; // connected: the world state's CutMeshes decides
        bool sharedValue;
        int expected; // the set's plane count after Update
    };
    for (const Case& c : std::vector<Case>{{"setting on", true, false, false, 2},
                                           {"setting off", false, false, true, 0},
                                           {"shared off beats the setting", true, true, false, 0},
                                           {"shared on beats the setting", false, true, true, 2}})
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("cutMesh", c.setting);
        client->state = c.session ? MultiplayerClient::STATE_CONNECTED : 0;
        state->cutMeshes = c.sharedValue;
        Publish();
        meshSet->SetCutPlaneCount(7);
        p.Update(0.016f);
        EXPECT_EQ(meshSet->GetCutPlaneCount(), c.expected);
    }
    client->state = MultiplayerClient::STATE_CONNECTED;

    RenderSchemes::Render* render = p.GetRenderSchemes()->GetCurrentRender();
    render->EnableOption("CUT_PLANE", false, false);
    ASSERT_FALSE(render->IsOptionEnabled("CUT_PLANE"));
    client->calls.clear();
    p.Update(0.016f);
    EXPECT_TRUE(render->IsOptionEnabled("CUT_PLANE"));
    EXPECT_EQ(client->calls, std::vector<std::string>{"ShaderVariant"});
    EXPECT_EQ(client->ints["ShaderVariant"], render->GetActiveVariant());
}

// Opening with share set publishes the project's settings at once.
TEST_F(VoxelProjectSharing, OpeningWithShareSetPublishes)
{
    project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile(OneChannel().c_str(), false, true));
    EXPECT_EQ(client->ints.count("ShaderRenderID"), 1u);
    EXPECT_EQ(client->cutplanes.size(), 1u);
}

// ---- Publishing -------------------------------------------------------------------------------

// The bound project publishes its render, variant, uniform text, colours, palette id and raster,
// its ten planes, the mesh manager's tag and global opacities, its transfer function, the mesh
// set's transform and its meshes' own, and the onion series, and marks the region of interest
// for publishing; the attached project the attached forms, no raster and not the meshes' own
// transforms; nothing while a narration is played back.
TEST_F(VoxelProjectSharing, PublishesItsLookInTheFormOfItsBinding)
{
    namespace Block = StateSync::StateBlock;
    const glm::mat4 setMove = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    const glm::mat4 meshMove = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.5f, 0.0f));
    {
        VoxelProject& p = Open(OneChannel());
        p.SetCutPlaneObject(kA);
        // The user's opacities, a set moved and one of its meshes moved on its own.
        MeshManager* meshes = p.GetMeshManager();
        meshes->SetTagOpacity("nuclei", 0.25f, false);
        meshes->SetGlobalOpacity(0.6f);
        auto moved = std::make_shared<SurfaceMesh>("moved.obj");
        meshSet->AddMesh(moved);
        moved->SetTransform(meshMove);
        meshSet->SetTransform(setMove);
        p.GetROIManager()->SetPerformRoi(false);
        published.Init();
        client->calls.clear();

        p.ShareProjectSettings();
        const std::vector<std::string> bound{
            "ShaderRenderID",      "ShaderVariant",          "ShaderUniforms",          "ColorMatrix",
            "PaletteHash",         "PaletteRaster",          "Cutplanes",               "SurfaceTagOpacities",
            "TransferFunctionColors", "TransferFunctionOpacity", "MultiTrackingHash",   "MultiTrackingSeries"};
        EXPECT_EQ(client->calls, bound);
        EXPECT_EQ(client->tagOpacities, (std::map<std::string, float>{{"nuclei", 0.25f}}));
        EXPECT_EQ(published.GetBlockValue<float>(Block::kSurfaceGlobalOpacity), 0.6f);
        EXPECT_EQ(published.GetBlockValue<glm::mat4>(Block::kMeshTransformation), setMove);
        std::map<std::string, glm::mat4> own;
        published.GetItemFile().ReadState(StateSync::Item::IndependentMeshTransforms, own);
        EXPECT_EQ(own, (std::map<std::string, glm::mat4>{{"moved.obj", meshMove}}));
        EXPECT_TRUE(p.GetROIManager()->GetPerformRoi());
        RenderSchemes* schemes = p.GetRenderSchemes();
        EXPECT_EQ(client->ints["ShaderRenderID"], schemes->GetCurrentRenderID());
        EXPECT_EQ(client->ints["ShaderVariant"], schemes->GetCurrentRender()->GetActiveVariant());
        EXPECT_EQ(client->texts["ShaderUniforms"], RenderText(*schemes->GetCurrentRender()));
        EXPECT_EQ(client->texts["ShaderUniforms"].find('\n'), std::string::npos) << "written without indentation";
        EXPECT_EQ(client->ids["ColorMatrix"], glm::ivec4(VoxelProject::WHITE, VoxelProject::GREEN, VoxelProject::BLUE,
                                                         VoxelProject::VIOLET));
        EXPECT_EQ(client->texts["PaletteHash"], schemes->GetCurrentPaletteID());
        ASSERT_EQ(client->cutplanes.size(), 1u);
        EXPECT_EQ(client->cutplanes[0].size(), 10u);
        EXPECT_EQ(client->cutplanes[0][0], kA);

        client->calls.clear();
        player->state = NarrationPlayer::STATE_PLAYING;
        p.ShareProjectSettings();
        EXPECT_TRUE(client->calls.empty());
        player->state = NarrationPlayer::STATE_IDLE;
    }

    VoxelProject& attached = Open(OneChannel(), true);
    auto moved = std::make_shared<SurfaceMesh>("moved.obj");
    meshSet->AddMesh(moved);
    moved->SetTransform(meshMove);
    meshSet->SetTransform(setMove);
    published.Init();
    client->calls.clear();
    attached.ShareProjectSettings();
    const std::vector<std::string> forms{
        "AttachedShaderRenderID", "AttachedShaderVariant",   "AttachedShaderUniforms", "AttachedColorMatrix",
        "AttachedPaletteHash",    "Cutplanes",               "SurfaceTagOpacities",    "TransferFunctionColors",
        "TransferFunctionOpacity", "MultiTrackingHash",      "MultiTrackingSeries"};
    EXPECT_EQ(client->calls, forms);
    EXPECT_EQ(published.GetBlockValue<float>(Block::kSurfaceGlobalOpacity), 1.0f);
    EXPECT_EQ(published.GetBlockValue<glm::mat4>(Block::kAttachedMeshTransformation), setMove);
    EXPECT_EQ(published.GetBlockValue<glm::mat4>(Block::kMeshTransformation), glm::mat4(0.0f)) << "not set";
    std::map<std::string, glm::mat4> own;
    published.GetItemFile().ReadState(StateSync::Item::IndependentMeshTransforms, own);
    EXPECT_TRUE(own.empty());
}

// A project going away sends the tablet back to its histogram page: the GUI action
// "histogramTab" on channel 64 of the core's event manager, and on no other channel.
TEST_F(VoxelProjectSharing, DestructionShowsTheHistogramPage)
{
    struct Actions : SB::EventReceiver<SB::BasicEvents::GUIAction>
    {
        std::vector<std::string> names;
        void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& event) override { names.push_back(event.name); }
    } channel64, others;
    core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&channel64, 64);
    core->GetEventManager()->AddReceiver<SB::BasicEvents::GUIAction>(&others, uint8_t(255 & ~64));
    Open(OneChannel());
    channel64.names.clear();
    project.reset();
    EXPECT_EQ(channel64.names, std::vector<std::string>{"histogramTab"});
    EXPECT_TRUE(others.names.empty());
}

// A project going away clears its cut planes for the other users, unless a narration is
// restoring a recorded state.
TEST_F(VoxelProjectSharing, DestructionClearsTheSharedPlanes)
{
    Open(OneChannel()).SetSlab(kA, kB);
    client->cutplanes.clear();
    project.reset();
    ASSERT_EQ(client->cutplanes.size(), 1u);
    EXPECT_EQ(client->cutplanes[0], std::vector<glm::vec4>(10, kZero));

    Open(OneChannel()).SetSlab(kA, kB);
    client->cutplanes.clear();
    player->restoring = true;
    project.reset();
    EXPECT_TRUE(client->cutplanes.empty());
}

// ---- Applying -----------------------------------------------------------------------------------

// Three shared planes in slots 0, 4 and 7 become the driver's planes 0, 1 and 2, the mesh set
// gets them at the same indices, and the index the user was editing is current again.
TEST_F(VoxelProjectSharing, SharedPlanesAreCompactedAndTheIndexRestored)
{
    VoxelProject& p = Open(OneChannel());
    p.SetSlab(kA, kB);
    for (int i = 0; i < 5; ++i)
        p.NextCutplaneObject();
    ASSERT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 5);
    meshSet->SetCutPlaneCount(7);

    state->hasPlanes = true;
    state->planes[0] = kA;
    state->planes[4] = kB;
    state->planes[7] = kC;
    Publish();
    p.ReceiveSharedProjectSettings();
    std::vector<glm::vec4> expected(10, kZero);
    expected[0] = kA;
    expected[1] = kB;
    expected[2] = kC;
    EXPECT_EQ(p.GetPlaneList(), expected);
    EXPECT_EQ(p.GetPlaneCount(), 3);
    EXPECT_EQ(p.GetOctree()->GetCurrentPlaneIndex(), 5);
    EXPECT_FALSE(p.IsSlabActive());
    // The count follows at the next Update.
    EXPECT_EQ(meshSet->GetCutPlaneCount(), 0);
    EXPECT_TRUE(SamePlane(ProjectPlane(*meshSet, 0), kA));
    EXPECT_TRUE(SamePlane(ProjectPlane(*meshSet, 1), kB));
    EXPECT_TRUE(SamePlane(ProjectPlane(*meshSet, 2), kC));
}

// Items that are "not set" leave the project as it was; Update applies the world state only
// when it reports a change.
TEST_F(VoxelProjectSharing, UnsetItemsChangeNothingAndUpdateWaitsForAChange)
{
    VoxelProject& p = Open(OneChannel());
    p.SetCutPlaneObject(kA);
    p.GetRenderSchemes()->SetCurrentPalette(3);
    ASSERT_EQ(p.GetRenderSchemes()->GetCurrentPaletteIDint(), 3);
    const Look before = Look::Of(p);
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_TRUE(Look::Of(p) == before);
    EXPECT_EQ(p.GetRenderSchemes()->GetCurrentPaletteIDint(), 3);

    state->colorIds[0] = glm::ivec4(VoxelProject::RED, VoxelProject::ORANGE, VoxelProject::BLUE, VoxelProject::VIOLET);
    Publish();
    p.Update(0.016f);
    EXPECT_EQ(p.GetColorIds(), before.colorIds) << "no change reported";
    state->changed = true;
    Publish();
    p.Update(0.016f);
    EXPECT_EQ(p.GetColorIds(), state->colorIds[0]);
    EXPECT_EQ(p.GetColorForChannel(1), VoxelProject::GetColorValue(VoxelProject::ORANGE));
}

// What another user sends that does not fit is ignored, item by item, and nothing else of the
// project changes: indices outside the tables, colour ids outside 0..9, values that are not
// numbers, texts and rasters beyond their bounds, anchor lists too long.
TEST_F(VoxelProjectSharing, HostileItemsChangeNothing)
{
    struct Case
    {
        const char* name;
        std::function<void(SharedSettings&)> script;
    };
    const int big = 1000000000;
    const std::vector<Case> cases{
        {"render -2", [](SharedSettings& s) { s.renderId[0] = -2; }},
        {"render 1e9", [&](SharedSettings& s) { s.renderId[0] = big; }},
        {"variant -7", [](SharedSettings& s) { s.variant[0] = -7; }},
        {"variant 1e9", [&](SharedSettings& s) { s.variant[0] = big; }},
        {"colour id -2", [](SharedSettings& s) { s.colorIds[0] = glm::ivec4(-2, 1, 2, 3); }},
        {"colour id 10", [](SharedSettings& s) { s.colorIds[0] = glm::ivec4(0, 1, 2, 10); }},
        {"colour id 1e9", [&](SharedSettings& s) { s.colorIds[0] = glm::ivec4(big, 1, 2, 3); }},
        {"uniform NaN", [](SharedSettings& s) { s.uniforms[0] = R"({"u_intensity":"nan","u_threshold":"nan 0"})"; }},
        {"uniform infinite", [](SharedSettings& s) { s.uniforms[0] = R"({"u_contrast":"inf"})"; }},
        {"uniforms not JSON", [](SharedSettings& s) { s.uniforms[0] = "{\"u_contrast\": "; }},
        {"uniforms nested deeply", [](SharedSettings& s) { s.uniforms[0] = std::string(100000, '[') + "1"; }},
        {"uniforms 2 MiB", [](SharedSettings& s)
         { s.uniforms[0] = "{\"u_contrast\":\"0.5\",\"x\":\"" + std::string(2 << 20, 'a') + "\"}"; }},
        {"plane NaN", [](SharedSettings& s)
         {
             s.hasPlanes = true;
             s.planes[3] = glm::vec4(kNaN, 0.0f, 1.0f, 0.0f);
         }},
        {"palette number 1e9", [&](SharedSettings& s) { s.paletteNumber[0] = big; }},
        {"palette id 1000 bytes", [](SharedSettings& s) { s.paletteId[0] = std::string(1000, 'f'); }},
        {"palette raster 100 MB", [](SharedSettings& s)
         {
             s.paletteId[0] = std::string(64, 'a');
             s.paletteRaster[0] = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(5120, 5120, 1));
         }},
        {"palette raster 16-bit", [](SharedSettings& s)
         {
             s.paletteId[0] = std::string(64, 'b');
             s.paletteRaster[0] = PaletteRaster(Raster::R16, glm::ivec3(255, 1, 1));
         }},
        {"palette without raster", [](SharedSettings& s) { s.paletteId[0] = std::string(64, 'c'); }},
        {"anchors 5000", [](SharedSettings& s)
         {
             s.hasTransferFunction = true;
             s.colorAnchors.assign(5000, {0.5f, glm::vec3(1.0f)});
         }},
        {"anchor NaN", [](SharedSettings& s)
         {
             s.hasTransferFunction = true;
             s.colorAnchors = {{0.0f, glm::vec3(1.0f)}};
             s.opacityAnchors = {{kNaN, 1.0f}};
         }},
    };
    VoxelProject& p = Open(OneChannel());
    p.SetCutPlaneObject(kA);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        state->Reset();
        // Palette 0 with an empty id keeps palette 0 (see the palette step).
        state->paletteNumber[0] = p.GetRenderSchemes()->GetCurrentPaletteIDint();
        state->paletteId[0] = p.GetRenderSchemes()->GetCurrentPaletteID();
        const Look before = Look::Of(p);
        c.script(*state);
        state->changed = true;
        Publish();
        TestUtil::LogCapture log;
        p.Update(0.016f);
        EXPECT_TRUE(Look::Of(p) == before);
        EXPECT_FALSE(log.Text().empty()) << "the refusal is logged";
    }
}

// While a slider is dragged the incoming uniform text is ignored, the other items are applied;
// afterwards the text is applied.
TEST_F(VoxelProjectSharing, AdjustingUniformsIgnoresIncomingText)
{
    VoxelProject& p = Open(OneChannel());
    RenderSchemes::Render* render = p.GetRenderSchemes()->GetCurrentRender();
    RenderSchemes::Render::FloatParameter* contrast = render->FindFloatParameter("Contrast");
    ASSERT_NE(contrast, nullptr);
    const float original = contrast->value;
    Json::Value shared = render->Serialize();
    shared[contrast->uniform] = "0.75";
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    state->uniforms[0] = Json::writeString(writer, shared);
    state->colorIds[0] = glm::ivec4(VoxelProject::RED, VoxelProject::GREEN, VoxelProject::BLUE, VoxelProject::VIOLET);

    Publish();
    p.SetIsAdjustingUniforms(true);
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(contrast->value, original);
    EXPECT_EQ(p.GetColorIdForChannel(0), VoxelProject::RED);

    p.SetIsAdjustingUniforms(false);
    p.ReceiveSharedProjectSettings();
    EXPECT_FLOAT_EQ(contrast->value, 0.75f);
}

// A valid render and variant from another user are taken.
TEST_F(VoxelProjectSharing, SharedRenderAndVariantAreTaken)
{
    VoxelProject& p = Open(OneChannel());
    RenderSchemes* schemes = p.GetRenderSchemes();
    ASSERT_GE(schemes->GetRenderCount(), 2);
    state->renderId[0] = 1;
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(schemes->GetCurrentRenderID(), 1);
    const int variants = int(schemes->GetCurrentRender()->GetVariants().size());
    ASSERT_GE(variants, 2);
    const int other = schemes->GetCurrentRender()->GetActiveVariant() == 0 ? 1 : 0;
    state->variant[0] = other;
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(schemes->GetCurrentRender()->GetActiveVariant(), other);
    EXPECT_EQ(client->ints.count("ShaderRenderID"), 0u) << "an accepted variant is not answered";
}

// A palette this installation lacks is added from the shared raster and selected; going back to
// a palette it has only selects it. The attached project reads the attached items.
TEST_F(VoxelProjectSharing, UnknownPaletteIsAddedFromTheSharedRaster)
{
    VoxelProject& p = Open(OneChannel());
    RenderSchemes* schemes = p.GetRenderSchemes();
    schemes->SetCurrentPalette(2);
    const std::string known = schemes->GetCurrentPaletteID();
    ASSERT_FALSE(known.empty());
    const std::string unknown(64, 'e');
    ASSERT_FALSE(schemes->HasPalette(unknown));

    state->paletteId[0] = unknown;
    state->paletteRaster[0] = PaletteRaster(Raster::RGB8, glm::ivec3(1, 255, 1));
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(schemes->GetCurrentPaletteID(), unknown);
    EXPECT_TRUE(schemes->HasPalette(unknown));
    EXPECT_EQ(schemes->GetRaster().GetSize(), glm::ivec3(1, 255, 1));

    state->paletteId[0] = known;
    state->paletteRaster[0] = Raster();
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(schemes->GetCurrentPaletteID(), known);
}

// The attached project applies the attached items and ignores the bound project's.
TEST_F(VoxelProjectSharing, AttachedProjectReadsTheAttachedItems)
{
    VoxelProject& p = Open(OneChannel(), true);
    state->colorIds[0] = glm::ivec4(VoxelProject::RED, VoxelProject::RED, VoxelProject::RED, VoxelProject::RED);
    state->colorIds[1] = glm::ivec4(VoxelProject::YELLOW, VoxelProject::GREEN, VoxelProject::BLUE, VoxelProject::VIOLET);
    Publish();
    p.ReceiveSharedProjectSettings();
    EXPECT_EQ(p.GetColorIds(), state->colorIds[1]);
}

// ---- Analysis requests ------------------------------------------------------------------------

// The request flags each operation sets in the octree driver, with the tablet hidden and shown,
// on one and on two channels.
TEST_F(VoxelProjectSharing, AnalysisRequestsSetTheDriverFlags)
{
    struct Case
    {
        const char* name;
        int channels;
        bool tablet;
        std::function<void(VoxelProject&)> call;
        bool histogram;
        int kind;
        bool coloc;
        bool rayCast;
        bool maskCount;
    };
    const std::vector<Case> cases{
        {"histogram, tablet hidden", 1, false, [](VoxelProject& p) { p.CreateHistogram(); }, false, 0, false, false, false},
        {"histogram, tablet shown", 1, true, [](VoxelProject& p) { p.CreateHistogram(); }, true, 0, false, false, false},
        {"histogram update now", 1, true, [](VoxelProject& p) { p.UpdateHistogram(false); }, true, 0, false, false,
         false},
        {"histogram update delayed", 1, true, [](VoxelProject& p) { p.UpdateHistogram(true); }, false, 0, false,
         false, false},
        {"histogram update, tablet hidden", 1, false, [](VoxelProject& p) { p.UpdateHistogram(false); }, false, 0,
         false, false, false},
        {"coloc, one channel", 1, true, [](VoxelProject& p) { p.CalculateColoc(); }, false, 0, false, false, false},
        {"coloc, two channels, tablet hidden", 2, false, [](VoxelProject& p) { p.CalculateColoc(); }, false, 0, false,
         false, false},
        {"coloc, two channels", 2, true, [](VoxelProject& p) { p.CalculateColoc(); }, false, 0, true, false, false},
        {"ray cast", 1, false, [](VoxelProject& p) { p.CastRays(); }, false, 0, false, true, false},
        {"auto threshold", 1, false, [](VoxelProject& p) { p.AutoThreshold(); }, true, 2, false, false, false},
        {"auto window", 1, false, [](VoxelProject& p) { p.AutoWindow(); }, true, 1, false, false, false},
        {"mask id, tablet hidden", 2, false, [](VoxelProject& p) { p.SetMaskID(5); }, false, 0, false, false, true},
        {"mask id, tablet shown", 2, true, [](VoxelProject& p) { p.SetMaskID(5); }, true, 0, true, false, true},
    };
    const std::string two = ConvertedProject(m_dir, "two", 2);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made with the tablet hidden, the project asks for nothing until the call.
        core->GetTablet()->SetVisible(false);
        VoxelProject& p = Open(c.channels == 1 ? OneChannel() : two);
        core->GetTablet()->SetVisible(c.tablet);
        OctreeDriver* octree = p.GetOctree();
        c.call(p);
        EXPECT_EQ(octree->IsHistogramRequested(), c.histogram);
        if (c.histogram)
        {
            EXPECT_EQ(octree->GetHistogramKind(), c.kind);
        }
        EXPECT_EQ(octree->IsColocalizationRequested(), c.coloc);
        EXPECT_EQ(octree->IsRayCastRequested(), c.rayCast);
        EXPECT_EQ(octree->IsMaskCountRequested(), c.maskCount);
    }
    EXPECT_EQ(project->GetOctree()->GetMaskID(), 5);
    EXPECT_EQ(project->GetDVR().lock()->GetMaskID(), 5);
    EXPECT_EQ(project->GetOctree()->GetAutoWindowFractions(), glm::vec2(0.0f));
    project->AutoWindow();
    EXPECT_EQ(project->GetOctree()->GetAutoWindowFractions(), glm::vec2(0.3f, 0.0f));
}

// Meshing works only on the current project: a project that is not current does nothing, not
// even a log line. The current one starts a run of the mesh manager over its blocks, and refuses
// a second while the first has tasks pending; meshing by intensity first asks the driver for the
// fine histogram of the intensity levels.
TEST_F(VoxelProjectSharing, MeshingStartsOnlyOnTheCurrentProject)
{
    VoxelProject& p = Open(OneChannel());
    {
        p.SetIsCurrent(false);
        TestUtil::LogCapture log;
        p.CreateMesh();
        p.CreateMeshByIntensity();
        EXPECT_EQ(log.Text(), "");
    }
    p.SetIsCurrent(true);
    MeshManager* meshes = p.GetMeshManager();
    ASSERT_NE(meshes, nullptr);
    {
        // Before a time point is shown there is nothing to mesh.
        TestUtil::LogCapture log;
        p.CreateMesh();
        EXPECT_TRUE(log.Contains("Meshing not started: time point -1 is not in the project.")) << log.Text();
        EXPECT_FALSE(meshes->HasPendingTasks());
    }
    p.LoadFrame(0, false);
    {
        TestUtil::LogCapture log;
        p.CreateMesh();
        EXPECT_TRUE(log.Contains("has been pushed to queue.")) << log.Text();
        EXPECT_TRUE(meshes->HasPendingTasks());
        log.Clear();
        p.CreateMesh();
        p.CreateMeshByIntensity();
        EXPECT_EQ(log.Text(), "I: [[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]\n"
                              "I: [[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]\n");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (meshes->HasPendingTasks() && std::chrono::steady_clock::now() < deadline)
    {
        meshes->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(meshes->HasPendingTasks());
    p.GetOctree()->RequestHistogram(false, 0);
    p.CreateMeshByIntensity();
    EXPECT_TRUE(p.GetOctree()->IsHistogramRequested());
    EXPECT_EQ(p.GetOctree()->GetHistogramKind(), 3);
}

// Which project is current: alone it always becomes current (and its box fades in); beside an
// attached project the flag flips, and becoming current asks for the histogram.
TEST_F(VoxelProjectSharing, ToggleIsCurrent)
{
    VoxelProject& p = Open(OneChannel());
    p.SetIsCurrent(false);
    p.ToggleIsCurrent();
    EXPECT_TRUE(p.GetIsCurrent());
    EXPECT_TRUE(p.GetBoundingBoxFading());

    core->SetAttachedProject(new VoxelProject(core.get(), true));
    core->GetTablet()->SetVisible(true);
    p.ToggleIsCurrent();
    EXPECT_FALSE(p.GetIsCurrent());
    EXPECT_FALSE(p.GetBoundingBoxFading());
    ASSERT_FALSE(p.GetOctree()->IsHistogramRequested());
    p.ToggleIsCurrent();
    EXPECT_TRUE(p.GetIsCurrent());
    EXPECT_TRUE(p.GetBoundingBoxFading());
    EXPECT_TRUE(p.GetOctree()->IsHistogramRequested());
}

// Init switches foveated drawing (on in a new dense voxel renderer) off on the desktop and
// leaves it on while a headset is in use.
TEST_F(VoxelProjectSharing, FoveationIsForTheHeadset)
{
    ASSERT_FALSE(core->GetVRSelector()->ShouldUseVirtualDisplay());
    EXPECT_FALSE(Open(OneChannel()).GetIsFoveatedEnabled()) << "desktop";
    TestUtil::FakeHeadsets headsets(true, false);
    ASSERT_TRUE(core->GetVRSelector()->TrySetState(3));
    ASSERT_TRUE(core->GetVRSelector()->ShouldUseVirtualDisplay());
    EXPECT_TRUE(Open(OneChannel()).GetIsFoveatedEnabled()) << "headset";
    project.reset();
    core->GetVRSelector()->TrySetState(0);
}

// A project made while the tablet is shown asks for the plain histogram at once (and opening its
// file keeps the request); made while the tablet is hidden it asks for none.
TEST_F(VoxelProjectSharing, MadeWhileTheTabletIsShownItAsksForItsHistogram)
{
    for (bool shown : {false, true})
    {
        SCOPED_TRACE(shown);
        core->GetTablet()->SetVisible(shown);
        const OctreeDriver* octree = Open(OneChannel()).GetOctree();
        EXPECT_EQ(octree->IsHistogramRequested(), shown);
        if (shown)
        {
            EXPECT_EQ(octree->GetHistogramKind(), 0);
        }
    }
}

// Opening hands the project's store to the narration player, which keeps it for the host: what
// the project stores reads back through the player's accessor.
TEST_F(VoxelProjectSharing, TheNarrationPlayerHoldsTheStoreOfTheOpenedProject)
{
    EXPECT_EQ(player->GetCurrentDBAccessor().GetInt("narrationProbe", -1), -1);
    VoxelProject& p = Open(OneChannel());
    ProjectIO::DBAccessor own = p.GetProjectFile().GetDBAccessor();
    ASSERT_TRUE(own.PutInt("narrationProbe", 7));
    EXPECT_EQ(player->GetCurrentDBAccessor().GetInt("narrationProbe", -1), 7);
}

// Every update pushes the room's five lines about the project: its name, the experiment, the
// frame shown counted from 1, the frame count and the current render's name.
TEST_F(VoxelProjectSharing, UpdatePushesTheProjectsInformationLines)
{
    VoxelProject& p = Open(OneChannel());
    p.LoadFrame(0, false);
    RoomManager* room = core->GetRoom();
    ASSERT_NE(room, nullptr);
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        room->ClearTextlines();
        p.Update(0.016f);
        const std::vector<std::string> expected{
            "Project name: <c#a0a010ff>one</c>", "Current experiment: <c#dd733cff>default</c>",
            "Frame: <c#a0a010ff>1</c>", "Total number of frames: <c#a0a010ff>1</c>",
            "Current shader: <c#a0a010ff>" + p.GetRenderSchemes()->GetCurrentRender()->GetName() + "</c>"};
        EXPECT_EQ(room->GetTextlines(), expected);
    }
    // A name is shown as it is spelt, not read as markup.
    VoxelProject& tagged = Open(ConvertedProject(m_dir, "<b>x", 1));
    room->ClearTextlines();
    tagged.Update(0.016f);
    ASSERT_FALSE(room->GetTextlines().empty());
    EXPECT_EQ(room->GetTextlines()[0], "Project name: <c#a0a010ff>\xEF\xBC\x9C" "b>x</c>");
}

// Foveation and mask dilation reach the dense voxel renderer.
TEST_F(VoxelProjectSharing, FoveationAndDilationForwardToTheRenderer)
{
    VoxelProject& p = Open(OneChannel());
    p.SetFoveated(false);
    EXPECT_FALSE(p.GetIsFoveatedEnabled());
    p.SetFoveated(true);
    EXPECT_TRUE(p.GetIsFoveatedEnabled());
    p.AllowMaskDilation(true);
    p.DilateMasks(false);
    EXPECT_EQ(p.GetDVR().lock()->GetDilationState(), 0);
}

