// Projects converted from 16-bit TIFF volumes that tests/foundation/voxels/volume_fixtures.py
// writes with tifffile, for the project tests.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <tuple>

#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "labviewfacade.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"

namespace ConvertedVolumes
{
// The TIFF of that size and channel count, written once per program.
inline std::string Tiff(glm::ivec3 size, int channels)
{
    static TestUtil::TempDir dir;
    static std::map<std::tuple<int, int, int, int>, std::string> paths;
    const auto key = std::make_tuple(size.x, size.y, size.z, channels);
    auto found = paths.find(key);
    if (found != paths.end())
        return found->second;
    const std::string tiff = (dir.Path() / ("volume" + std::to_string(paths.size()) + ".tif")).string();
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py",
                                        {"tiff", tiff, std::to_string(size.x), std::to_string(size.y),
                                         std::to_string(size.z), std::to_string(channels)},
                                        &output),
              0)
        << output;
    paths[key] = tiff;
    return tiff;
}

// Converts tiff into dir/name, with frames - 1 more time points of the same volume, and returns
// the path of its ".vxg"; edit runs on the project before its handle goes.
inline std::string Convert(const std::string& tiff, const TestUtil::TempDir& dir, const std::string& name,
                           int frames = 1, const std::function<void(ProjectIO::Project&)>& edit = nullptr)
{
    {
        ProjectIO::Project project = ProjectIO::CreateProject(dir.Str(), name);
        ConversionDriver driver;
        driver.SetInput(OpenTIFF(tiff));
        driver.SetOutput(project);
        driver.Start();
        EXPECT_EQ(project.GetStatus(), ProjectIO::PS_CONVERSION_DONE);
        for (int f = 1; f < frames; ++f)
            driver.AddTimepoint();
        EXPECT_EQ(project.GetFrameCount(), frames);
        if (edit)
            edit(project);
    }
    return (dir.Path() / name / (name + ".vxg")).string();
}
} // namespace ConvertedVolumes
