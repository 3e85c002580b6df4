// What opening a voxel project does for its labels, drawing and multivariate data: the stored
// label instances load (in the project's coordinates times the voxel size), the plot of the
// dataset named by "mvdName" is made with its stored axes, its box shared and registered in the
// core's object scene, the axis index stored back by SaveMVDAxisIndex; strokes drawn before the
// opening are cleared (an undo brings them back); the per-frame update draws the plot.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gltestfixture.h"
#include "common/idlemultiplayerclient.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/labelmanager/labelmanager.h"
#include "foundation/multivariatedata/mvdloader.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "geometryrenderer/geometryrenderer.h"
#include "interactiveobject/interactiveobject.h"
#include "interactiveobject/objectscene.h"
#include "projectfileio/dbaccessor.h"
#include "projects/convertedvolumes.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

class PlotClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateMVDTransform(const glm::mat4& m) override { transforms.push_back(m); }
    void UpdateMVDAxisIndex(const glm::ivec4& a) override { axes.push_back(a); }
    std::vector<glm::mat4> transforms;
    std::vector<glm::ivec4> axes;
};

class Annotations : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite() { TestUtil::UseGeneratedResources(); }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(TestUtil::LoadShippedRenderSchemes());
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("demoMode", false);
        core = std::make_unique<Core>(glm::ivec2(96, 96), true);
        auto owned = std::make_unique<PlotClient>();
        client = owned.get();
        core->SetMultiplayerClient(std::move(owned));
    }
    void TearDown() override
    {
        core.reset();
        TaskManager::GetInstance()->WaitForAll();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<Core> core;
    PlotClient* client = nullptr;
};
} // namespace

TEST_F(Annotations, OpeningLoadsLabelsAndThePlot)
{
    TestUtil::TempDir dir;
    const std::string csv = (dir.Path() / "cells.csv").string();
    std::ofstream(csv) << "x,y,z,kind\n1,2,3,a\n4,5.5,6,b";
    const auto store = [&](ProjectIO::Project& project)
    {
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        const float voxelSize[3] = {0.5f, 0.5f, 2.0f};
        EXPECT_TRUE(db.Put("voxelSize", std::string(reinterpret_cast<const char*>(voxelSize), sizeof voxelSize)));
        EXPECT_TRUE(db.Put<std::string>(db.FullKey("labels:: Soma").c_str(), "Soma"));
        LabelManager labels;
        labels.InjectDB(db, nullptr);
        labels.AddLabelInstance(0, glm::vec3(12.5f, 3.0f, 40.0f), 0.01f);
        EXPECT_TRUE(MVD::Loader::IngestFromCSV(db, csv, true));
        EXPECT_TRUE(db.Put<std::string>(db.FullKey("mvdName").c_str(), "cells"));
        EXPECT_TRUE(db.Put<glm::ivec4>(db.FullKey("mvdAxisIndex").c_str(), glm::ivec4(2, 1, 0, 3)));
    };
    const std::string path =
        ConvertedVolumes::Convert(ConvertedVolumes::Tiff(glm::ivec3(16, 16, 8), 1), dir, "annotated", 1, store);

    DrawingManager& drawing = *core->GetDrawingManager();
    drawing.AddStroke(DrawingManager::Stroke(2));

    auto* project = new VoxelProject(core.get(), false);
    project->Init();
    core->SetProject(project);
    ASSERT_TRUE(project->OpenProjectFile(path.c_str(), false, true));

    ASSERT_NE(project->GetLabelManager(), nullptr);
    ASSERT_EQ(project->GetLabelManager()->GetInstances().size(), 1u);
    EXPECT_EQ(project->GetLabelManager()->GetInstances()[0].position, glm::vec3(12.5f, 3.0f, 40.0f));
    EXPECT_NE(project->GetLabelManager()->GetLabelTexture(0).texture, nullptr);

    EXPECT_TRUE(drawing.GetLocalStrokes().empty());
    drawing.Undo();
    EXPECT_EQ(drawing.GetLocalStrokes().size(), 1u);

    ASSERT_EQ(project->GetMultivariateData().size(), 1u);
    MVD::Visualization& plot = *project->GetMultivariateData()[0];
    EXPECT_EQ(plot.GetDataSet().GetName(), "cells");
    EXPECT_EQ(plot.GetAxisIndex(), glm::ivec4(2, 1, 0, 3));
    ASSERT_EQ(plot.GetGlyphs().size(), 2u);
    EXPECT_EQ(plot.GetGlyphs()[0].position, glm::vec3(0.0f)); // x from z (3 of 3..6), y, z from x
    EXPECT_EQ(plot.GetGlyphs()[1].color, glm::ivec4(0, 255, 0, 255)); // kind b: the top category
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
    EXPECT_EQ(plot.GetInteractiveBox()->GetTransformation(), placed);
    EXPECT_EQ(client->transforms, std::vector<glm::mat4>{placed});
    EXPECT_EQ(client->axes, std::vector<glm::ivec4>{glm::ivec4(2, 1, 0, 3)});
    // The box can be grabbed: the scene finds it at its centre.
    EXPECT_EQ(core->GetObjectScene()->GetClosestIntersectingObject(glm::vec3(-2.0f, 0.5f, 1.0f), 0.0f),
              plot.GetInteractiveBox());

    plot.SetAxisIndex(-1, 2);
    EXPECT_TRUE(project->SaveMVDAxisIndex());
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    EXPECT_EQ(db.Get<glm::ivec4>(db.FullKey("mvdAxisIndex").c_str(), glm::ivec4(9)), glm::ivec4(2, 1, -1, 3));

    // The frame's update draws the plot into the core's geometry renderer (grid, axes, legend).
    core->GetGeometryRenderer()->Clear(false);
    project->Update(0.016f);
    EXPECT_EQ(core->GetGeometryRenderer()->GetSWCSphereIndices().size(), 2u);
    EXPECT_GE(core->GetGeometryRenderer()->GetGlowCylinderIndices().size(), 2u * 75);
    TaskManager::GetInstance()->WaitForAll();
}
