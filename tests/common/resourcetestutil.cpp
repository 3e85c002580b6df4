#include "common/resourcetestutil.h"

#include "common/testutil.h"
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
