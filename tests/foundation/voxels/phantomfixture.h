// The phantom of tests/foundation/voxels/phantom_fixtures.py for the drawing tests: a TIFF
// written by the script and a project converted from it, and the script's picture checks.
#pragma once

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"

namespace PhantomFixture
{
// The side of the project's blocks.
constexpr int kBlockSide = 32;

// Runs phantom_fixtures.py with args; output receives what it printed.
inline int Run(const std::vector<std::string>& args, std::string* output)
{
    return ConversionTest::RunScript("tests/foundation/voxels/phantom_fixtures.py", args, output);
}

struct Phantom
{
    std::string tiff;
    std::string folder; // the project's folder
    std::string vxg;    // its block file
};

// The phantom as a TIFF, and the project converted from it in blocks of kBlockSide voxels (one
// level below the root), made once per program.
inline const Phantom& Get()
{
    static TestUtil::TempDir dir;
    static const Phantom phantom = []
    {
        Phantom p;
        p.tiff = (dir.Path() / "phantom.tif").string();
        std::string output;
        EXPECT_EQ(Run({"tiff", p.tiff}, &output), 0) << output;
        {
            ProjectIO::Project created = ProjectIO::CreateProject(dir.Str(), "phantom");
            created.Init(ProjectIO::UINT16, ProjectIO::SingleChannel, glm::ivec3(kBlockSide), 0, 1);
            created.FinilizeConversion();
        }
        p.folder = (dir.Path() / "phantom").string();
        p.vxg = (dir.Path() / "phantom" / "phantom.vxg").string();
        ProjectIO::Project project = ProjectIO::OpenProject(p.folder);
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        ConversionDriver driver;
        driver.SetInput(OpenTIFF(p.tiff));
        driver.SetOutput(project);
        driver.AddTimepoint();
        EXPECT_EQ(project.GetFrameCount(), 1);
        project.Close();
        return p;
    }();
    return phantom;
}
} // namespace PhantomFixture
