// A voxel project made with a core: its library entry, its neuron traces loaded from the
// project's metadata store and built into the geometry buffers on the thread pool, its
// placement sent to the other users when it opens, the shared items it clears when it goes, and
// its citation panel.
// The multi-user client and the narration player are fakes of the test (their subsystems are
// not part of this library yet); everything else is real, on projects converted from TIFF files
// that tifffile wrote.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/meshset/meshmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/meshset/surfacemesh.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "geometryrenderer/geometryrenderer.h"
#include "labviewfacade.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projects/convertedvolumes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "statesync/worldstate.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// Converts a one-channel TIFF of 24 x 20 x 12 voxels into dir/name with `traces` neuron-trace vertices (a chain) in its metadata
// store, written byte by byte as the stored records are laid out; returns the ".vxg" path.
std::string ConvertedProject(const TestUtil::TempDir& dir, const std::string& name, int traces,
                             const std::string& citation = "")
{
    const auto store = [&](ProjectIO::Project& project)
    {
        if (!citation.empty())
            project.SetCitation(citation);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        for (int64_t id = 1; id <= traces; ++id)
        {
            std::string vertex(41, '\0');
            const double x = double(id);
            const float radius = 1.0f;
            std::memcpy(&vertex[0], &id, 8);
            std::memcpy(&vertex[8], &x, 8);
            std::memcpy(&vertex[32], &radius, 4);
            EXPECT_TRUE(db.Put(db.FullKey("swcVertices::" + std::to_string(id)).c_str(), vertex));
        }
    };
    return ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(24, 20, 12), 1), dir, name, 1, store);
}

// Records the calls of the project's shared items; the items it does not record go into the
// world state given, as a client without a session writes them.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    explicit RecordingClient(StateSync::WorldState* published) : IdleMultiplayerClient(published) {}
    int GetState() const override { return STATE_CONNECTED; }
    uint32_t GetClientSlots() const override { return 1; }
    void UpdateCutplanes(std::vector<glm::vec4>& planes) override { cutPlanes.push_back(planes); }
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}
    void UpdateProjectTransform(const glm::mat4& m) override { transforms.push_back(m); }
    void UpdateAttachedProjectTransform(const glm::mat4& m) override { attachedTransforms.push_back(m); }
    void UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& p) override
    {
        Item("CountingPoints", p.size());
    }
    void UpdateCountingPointColorMap(const std::map<int, int>& m) override { Item("CountingPointColorMap", m.size()); }
    void UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>& s) override
    {
        Item("MultiTrackingSeries", s.size());
    }
    void UpdateMultiTrackingHash(const std::string& h) override { Item("MultiTrackingHash", h.size()); }
    void UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& a) override
    {
        Item("ArrowDecorations", a.size());
    }
    void UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& b) override
    {
        Item("BoxDecorations", b.size());
    }
    void UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& a) override
    {
        Item("AngleMeasurements", a.size());
    }
    void UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>& l) override
    {
        Item("LengthMeasurements", l.size());
    }
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& o) override
    {
        Item("SurfaceTagOpacities", o.size());
    }

    void Clear()
    {
        transforms.clear();
        attachedTransforms.clear();
        cutPlanes.clear();
        items.clear();
    }

    std::vector<glm::mat4> transforms;
    std::vector<glm::mat4> attachedTransforms;
    std::vector<std::vector<glm::vec4>> cutPlanes;
    std::map<std::string, std::vector<size_t>> items; // item -> sizes sent

private:
    void Item(const char* name, size_t size) { items[name].push_back(size); }
};

class RestoringNarration : public NarrationPlayer
{
public:
    int GetState() const override { return STATE_PLAYING; }
    bool GetIsRestoringState() const override { return true; }
};

class VoxelProjectCoreGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseGeneratedResources();
        TestUtil::UseAuthoredResources(); // "citationBackground.pvr"
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        core = std::make_unique<Core>(glm::ivec2(96, 96), false);
        published.Init();
        auto recording = std::make_unique<RecordingClient>(&published);
        client = recording.get();
        core->SetMultiplayerClient(std::move(recording));
    }
    void TearDown() override
    {
        project.reset();
        TaskManager::GetInstance()->WaitForAll();
        core.reset();
        TestUtil::GLTest::TearDown();
    }

    VoxelProject& Make(bool attached)
    {
        project = std::make_unique<VoxelProject>(core.get(), attached);
        project->Init();
        return *project;
    }

    // What the client writes of the items it does not record (before the core, which owns it).
    StateSync::WorldState published;
    std::unique_ptr<Core> core;
    RecordingClient* client = nullptr;
    std::unique_ptr<VoxelProject> project;
};

const std::vector<std::string> kClearedItems = {
    "AngleMeasurements", "ArrowDecorations",   "BoxDecorations",      "CountingPointColorMap",
    "CountingPoints",    "LengthMeasurements", "MultiTrackingHash",   "MultiTrackingSeries",
    "SurfaceTagOpacities",
};
} // namespace

// Opening: the library entry of the path is completed (a project of another machine is told
// to the host), the traces load from the store, the placement goes to the other users; the
// traces are built into B on the pool while the managers draw into A. Loading the store again
// reads the traces and makes a new mesh set, placed as at open, with the stored meshes and set
// transform. Destroying the project sends the identity placement, ten zero cut planes, the
// identity for each mesh's own transform and every cleared item once, empty.
TEST_F(VoxelProjectCoreGL, OpensSharesAndClears)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "shared", 3);
    VolumeLibrary* library = core->GetVolumeLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.name = "shared";
    entry.path = path;
    entry.local = false;
    library->PutEntry(entry, "", false);
    std::vector<std::string> remote;
    library->SetRemoteProjectOpenedCallback([&remote](const std::string& name) { remote.push_back(name); });

    VoxelProject& p = Make(false);
    ASSERT_TRUE(p.OpenProjectFile(path.c_str(), false, true));
    EXPECT_EQ(remote, std::vector<std::string>{"shared"});
    const VolumeLibrary::LibraryEntry stored = library->GetEntry("shared");
    EXPECT_EQ(stored.dataType, "16-Bit");
    EXPECT_EQ(stored.creationDate, p.GetProjectFile().GetProjectCreationTime());
    EXPECT_FALSE(stored.creationDate.empty());
    const glm::vec3 size = p.GetProjectFile().GetVoxelSize();
    EXPECT_EQ(stored.voxelSize.rfind(std::to_string(int(size.x)), 0), 0u) << stored.voxelSize;
    EXPECT_NE(stored.voxelSize.find(" x "), std::string::npos) << stored.voxelSize;

    ASSERT_EQ(client->transforms.size(), 1u);
    EXPECT_EQ(client->transforms[0], p.GetTransformation()->GetTransform());
    EXPECT_TRUE(client->attachedTransforms.empty());

    ASSERT_NE(p.GetSWCManager(), nullptr);
    EXPECT_EQ(p.GetSWCManager()->GetVertexCount(), 3u);
    p.Update(0.016f);
    EXPECT_EQ(p.GetGrFront(), p.GetGeometryRendererA());
    TaskManager::GetInstance()->WaitForAll();
    EXPECT_EQ(p.GetGeometryRendererB()->GetSWCSphereIndices().size(), 3u);

    // Loading again from the store (after another program changed it) replaces the graph and
    // the meshes: a triangle stored as a mesh, and a set transform.
    const std::shared_ptr<MeshSet> before = p.GetMeshSetPtr();
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(before->GetSurfaceMeshes().empty());
    const glm::mat4 setTransform = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, -1.0f, 0.5f));
    {
        ProjectIO::DBAccessor db = p.GetProjectFile().GetDBAccessor();
        ASSERT_TRUE(db.DeleteFullKey(db.FullKey("swcVertices::3").c_str()));
        auto triangle = std::make_shared<SurfaceMesh>("cell.obj");
        std::vector<float> words{1, 1, 1, 0, 5, 1, 1, 0, 1, 5, 1, 0};
        std::vector<uint16_t> indices{0, 1, 2};
        triangle->SetVertexData(words, 4);
        triangle->SetIndices16(indices);
        triangle->SetBoundingBox(glm::vec3(1.0f), glm::vec3(5.0f, 5.0f, 1.0f));
        ASSERT_TRUE(triangle->Save(db, glm::vec3(10.0f, 20.0f, 30.0f)));
        ASSERT_TRUE(db.Put<glm::mat4>(db.FullKey("meshTransform").c_str(), setTransform));
    }
    p.ReinjectDB();
    EXPECT_EQ(p.GetSWCManager()->GetVertexCount(), 2u);
    const std::shared_ptr<MeshSet> after = p.GetMeshSetPtr();
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before);
    EXPECT_EQ(after->GetModelMatrix(), setTransform * before->GetModelMatrix()) << "the normalisation of the open";
    MeshManager* meshes = p.GetMeshManager();
    for (int i = 0; i < 200 && !after->GetMeshByName("cell.obj"); ++i)
    {
        meshes->WaitForTasks();
        meshes->Update();
    }
    const std::shared_ptr<SurfaceMesh> cell = after->GetMeshByName("cell.obj");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetVertexCount(), 3);

    // The mesh moved on its own, as the other users hold it.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 4.0f));
    cell->SetTransform(moved);
    after->ShareMeshTransforms();
    std::map<std::string, glm::mat4> own;
    published.GetItemFile().ReadState(StateSync::Item::IndependentMeshTransforms, own);
    ASSERT_EQ(own, (std::map<std::string, glm::mat4>{{"cell.obj", moved}}));

    client->Clear();
    project.reset();
    ASSERT_EQ(client->transforms.size(), 1u);
    EXPECT_EQ(client->transforms[0], glm::mat4(1.0f));
    ASSERT_EQ(client->cutPlanes.size(), 1u);
    EXPECT_EQ(client->cutPlanes[0], std::vector<glm::vec4>(10, glm::vec4(0.0f)));
    for (const std::string& item : kClearedItems)
        EXPECT_EQ(client->items[item], std::vector<size_t>{0}) << item;
    EXPECT_EQ(client->items.size(), kClearedItems.size());
    own.clear();
    published.GetItemFile().ReadState(StateSync::Item::IndependentMeshTransforms, own);
    EXPECT_TRUE(own.empty()) << "the identity takes the mesh's entry out";
}

// The attached project uses the attached forms; a project opened without sharing sends no
// placement; one that never opened, or that closes while a recorded state is being restored,
// clears nothing.
TEST_F(VoxelProjectCoreGL, AttachedUnsharedAndUnopenedProjects)
{
    TestUtil::TempDir dir;
    const std::string path = ConvertedProject(dir, "second", 0);

    VoxelProject& attached = Make(true);
    ASSERT_TRUE(attached.OpenProjectFile(path.c_str(), false, true));
    ASSERT_EQ(client->attachedTransforms.size(), 1u);
    EXPECT_TRUE(client->transforms.empty());
    EXPECT_EQ(attached.GetSWCManager()->GetVertexCount(), 0u);
    client->Clear();
    project.reset();
    EXPECT_EQ(client->attachedTransforms, std::vector<glm::mat4>{glm::mat4(1.0f)});
    EXPECT_TRUE(client->transforms.empty());

    client->Clear();
    Make(false).OpenProjectFile(path.c_str(), false, false);
    EXPECT_TRUE(client->transforms.empty()) << "not shared";
    project.reset();
    EXPECT_EQ(client->transforms.size(), 1u) << "closing clears it all the same";

    client->Clear();
    EXPECT_FALSE(Make(false).OpenProjectFile((dir.Path() / "missing.vxg").string().c_str(), false, true));
    project.reset();
    EXPECT_TRUE(client->transforms.empty());
    EXPECT_TRUE(client->cutPlanes.empty());
    EXPECT_TRUE(client->items.empty());

    core->SetNarrationPlayer(std::make_unique<RestoringNarration>());
    ASSERT_TRUE(Make(false).OpenProjectFile(path.c_str(), false, true));
    client->Clear();
    project.reset();
    EXPECT_TRUE(client->transforms.empty());
    EXPECT_TRUE(client->items.empty());
}

// The citation panel: a project with a citation gets its label (the panel text in the "Large"
// font) and the background texture; with "showCitation" on, each update draws three flat quads
// below the box's minimum corner into the front buffer: the background (0.0015 world units
// larger all round) between two labels, one panel pixel 0.00015 world units. A project without
// a citation, or with the setting off, draws none.
TEST_F(VoxelProjectCoreGL, CitationPanel)
{
    TestUtil::TempDir dir;
    const std::string cited = ConvertedProject(dir, "cited", 0, "First line\r\nSecond line");
    const std::string plain = ConvertedProject(dir, "plain", 0);
    project.reset();
    auto graphics = std::make_unique<Core>(glm::ivec2(96, 96), true);
    ASSERT_NE(graphics->GetLabelTextureFactory(), nullptr);

    struct Case
    {
        const char* name;
        const std::string* path;
        bool show;
        size_t planes;
    };
    const Case cases[] = {
        {"cited, shown", &cited, true, 9},
        {"cited, setting off", &cited, false, 0},
        {"no citation", &plain, true, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConfigManager::SetBoolVariable("showCitation", c.show);
        auto p = std::make_unique<VoxelProject>(graphics.get(), false);
        p->Init();
        ASSERT_TRUE(p->OpenProjectFile(c.path->c_str(), false, true));
        const bool hasCitation = c.path == &cited;
        EXPECT_EQ(p->GetCitationLabel() != nullptr, hasCitation);
        EXPECT_EQ(p->GetCitationBackground() != nullptr, hasCitation);
        p->Update(0.016f);
        GeometryRenderer* front = p->GetGrFront();
        ASSERT_NE(front, nullptr);
        const auto& planes = front->GetPlanes();
        ASSERT_EQ(planes.size(), c.planes);
        if (c.planes == 0)
            continue;

        const glm::ivec2 pixels = p->GetCitationPanelSize();
        EXPECT_GT(pixels.x, 50);
        EXPECT_GT(pixels.y, 50);
        EXPECT_EQ(p->GetCitationLabel()->m_width, pixels.x);
        EXPECT_EQ(p->GetCitationBackground()->m_width, 64) << "citationBackground.pvr";
        const float s = p->GetTransformation()->WorldToVoxelDistance(1.0f);
        const glm::vec3 corner = p->GetTransformation()->GetBoundingBox().min;
        const float width = 2.0f * pixels.x * 0.00015f * s;
        const float depth = 2.0f * pixels.y * 0.00015f * s;
        struct Quad
        {
            float height;
            float grow;
            std::shared_ptr<SB::Texture> texture;
        };
        const Quad quads[] = {
            {-0.009f, 0.0015f, p->GetCitationBackground()},
            {-0.01f, 0.0f, p->GetCitationLabel()},
            {-0.008f, 0.0f, p->GetCitationLabel()},
        };
        for (int q = 0; q < 3; ++q)
        {
            SCOPED_TRACE(q);
            const auto& v = front->GetVertices();
            const glm::vec3 ll = v[planes[3 * q].vertexIndex].position;
            const glm::vec3 lr = v[planes[3 * q + 1].vertexIndex].position;
            const glm::vec3 ul = v[planes[3 * q + 2].vertexIndex].position;
            const float g = quads[q].grow * s;
            const float tolerance = 1e-4f * s;
            EXPECT_NEAR(ll.x, corner.x - g, tolerance);
            EXPECT_NEAR(ll.z, corner.z - g, tolerance);
            EXPECT_NEAR(ll.y, corner.y + quads[q].height * s, tolerance);
            EXPECT_NEAR(lr.x - ll.x, width + 2.0f * g, tolerance);
            EXPECT_NEAR(ul.z - ll.z, depth + 2.0f * g, tolerance);
            EXPECT_EQ(lr.y, ll.y);
            EXPECT_EQ(ul.x, ll.x);
            EXPECT_EQ(planes[3 * q].texture, quads[q].texture);
        }
    }
    ConfigManager::SetBoolVariable("showCitation", true);
}
