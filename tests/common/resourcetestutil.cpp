#include "common/resourcetestutil.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

void TestUtil::UseSourceResources()
{
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(SourceDir() + "/resources");
        return true;
    }();
    (void)added;
}

void TestUtil::UseGeneratedResources()
{
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(std::string(LUMETRA_BINARY_DIR) + "/generated-resources");
        return true;
    }();
    (void)added;
}

void TestUtil::UseAuthoredResources()
{
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(std::string(LUMETRA_BINARY_DIR) + "/authored-resources");
        return true;
    }();
    (void)added;
}

const std::filesystem::path& TestUtil::ResourceScratch()
{
    static const TempDir dir;
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(dir.Str());
        return true;
    }();
    (void)added;
    return dir.Path();
}

bool TestUtil::LoadShippedRenderSchemes()
{
    static const bool loaded = []
    {
        LogCapture log;
        const bool ok = RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        if (!ok)
            ADD_FAILURE() << log.Text();
        return ok;
    }();
    return loaded;
}
