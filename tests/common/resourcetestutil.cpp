/*
 * Points the framework's file system at the resources a test needs: source, generated or authored
 * folders, the packed archive, or a scratch folder. Each source is set up by a function-local
 * static, so repeated calls from many tests add it once per process. ScratchResourcesFirst changes
 * the search order for its lifetime and puts the earlier list back afterwards.
 */
#include "common/resourcetestutil.h"

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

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

bool TestUtil::UseShippedArchive()
{
    // The outcome of the first try is kept: a failed mount is reported in the test that made it,
    // and later callers just get false.
    static const bool mounted = []
    {
        const std::string archive = std::string(LUMETRA_BINARY_DIR) + "/data.sb";
        auto reader = std::make_shared<SB::ZipReader>(
            SB::FileSystem::OpenFile(archive, SB::IFile::FILE_READ, SB::Location::WorkingDir), "tamBUSKwopelRIDnuvhaxy");
        if (!reader->IsValid())
        {
            ADD_FAILURE() << archive << " does not open as the resource archive";
            return false;
        }
        SB::FileSystem::AddArchive(reader);
        return true;
    }();
    // Outside the static, so the base paths are set again on each call, even if another test has
    // changed them.
    SB::ShaderManager::Instance()->SetBasePath("shaders/");
    SB::TextureManager::GetInstance()->SetBasePath("Textures/");
    GUILoader::GetInstance()->SetSchemePath("Menus/");
    return mounted;
}

const std::filesystem::path& TestUtil::ResourceScratch()
{
    // Must come before the static below, whose initialiser reads it.
    static const TempDir dir;
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(dir.Str());
        return true;
    }();
    (void)added;
    return dir.Path();
}

TestUtil::ScratchResourcesFirst::ScratchResourcesFirst()
{
    // Called before the list is read, so the saved order includes the scratch folder. With paths
    // A, B and scratch, m_previous keeps that order and the new one is scratch, A, B.
    const std::string scratch = ResourceScratch().string(); // added (last) at the first call
    std::vector<SB::FileSystem::path> order{scratch};
    for (const SB::FileSystem::path& folder : SB::FileSystem::GetResourcesSearchPaths())
    {
        m_previous.push_back(folder.string());
        if (folder.string() != scratch)
            order.push_back(folder);
    }
    SB::FileSystem::SetResourcesSearchPaths(order);
}

TestUtil::ScratchResourcesFirst::~ScratchResourcesFirst()
{
    // The whole saved list is put back, so resource folders should be added before this object is
    // made; one added during its life drops out here.
    SB::FileSystem::SetResourcesSearchPaths(std::vector<SB::FileSystem::path>(m_previous.begin(), m_previous.end()));
}

bool TestUtil::LoadShippedRenderSchemes()
{
    static const bool loaded = []
    {
        // Captures the log while the file is read, so that a failed load can show its messages.
        // The result is kept, so the resources must be reachable before the first call.
        LogCapture log;
        const bool ok = RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
        if (!ok)
            ADD_FAILURE() << log.Text();
        return ok;
    }();
    return loaded;
}
