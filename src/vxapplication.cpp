#include "vxapplication.h"

#include <cstdio>
#include <dlfcn.h>
#include <memory>
#include <sstream>

#include <boost/filesystem/operations.hpp>

#include "configsettings/configmanager.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/sbtexturemanager.h"
#include "taskmanager/taskmanager.h"

namespace
{
// Descrambles the entries of the resource archive. Obfuscation only: the archive holds the
// program's own shaders, menus and settings defaults, nothing secret.
constexpr const char* kResourceArchiveKey = "tamBUSKwopelRIDnuvhaxy";

// The folder holding this library. The resource archive is looked up relative to it rather
// than to the working directory, so that a "data.sb" planted where the program happens to be
// started cannot replace the program's shaders, menus and settings defaults.
boost::filesystem::path LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || !info.dli_fname)
        return {};
    boost::filesystem::path library(info.dli_fname);
    boost::system::error_code ec;
    boost::filesystem::path absolute = boost::filesystem::canonical(library, ec);
    return (ec ? library : absolute).parent_path();
}

SB::FileHandle OpenResourceArchive()
{
    using SB::FileSystem;
    namespace Location = SB::Location;
    const boost::filesystem::path folder = LibraryFolder();
    if (!folder.empty())
    {
        // A build tree or an installation keeps the archive one level above the library
        // (bin/ or lib/ beside data.sb), a flat installation right beside it.
        for (const char* relative : {"../data.sb", "data.sb"})
        {
            SB::FileHandle file =
                FileSystem::OpenFile(folder / relative, SB::IFile::FILE_READ, Location::WorkingDir);
            if (file.Valid())
                return file;
        }
    }
    return FileSystem::OpenFile("data.sb", SB::IFile::FILE_READ, Location::ProgramFiles);
}

// The word after "<key>: " on a line, at most 1023 characters; false when the line does not
// have that form.
bool ReadTaggedWord(const std::string& line, const char* format, std::string& word)
{
    char buffer[1024];
    if (std::sscanf(line.c_str(), format, buffer) != 1)
        return false;
    word = buffer;
    return true;
}
} // namespace

vxApplication::~vxApplication()
{
    Free();
}

void vxApplication::SetupFileSystem()
{
    SB::FileSystem::DumpSystemPaths();

    SB::FileHandle zipfile = OpenResourceArchive();
    VXASSERT_AT("vxapplication", __LINE__, zipfile.Valid(),
                "Missing data.sb. Did you run 'buildDataWithArchive.py'?");
    // Mounted even when missing: lookups in it then find nothing and fall through to the
    // resource search folders.
    SB::FileSystem::AddArchive(std::make_shared<SB::ZipReader>(zipfile, kResourceArchiveKey));

    std::istringstream buildInfo(SB::FileSystem::OpenFile("buildInfo.txt").ReadAllText());
    std::string line;
    while (std::getline(buildInfo, line))
    {
        Print(PRINT_INFO, "%s", line.c_str());
        if (!ReadTaggedWord(line, "BUILD: %1023s", m_buildNumber))
            ReadTaggedWord(line, "GIT_DESCRIBE: %1023s", m_gitDescribe);
    }

    ConfigManager::LoadConfig();

    SB::ShaderManager::Instance()->SetBasePath("shaders/");
    SB::TextureManager::GetInstance()->SetBasePath("Textures/");
}

int vxApplication::Init()
{
    if (m_hasGlfw && SB::GLFunctionsLoaded())
    {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClearDepth(1.0);
    }
    Print(PRINT_WARNING, "vxApplication::Init: the application core is not available in this build; "
                         "running without a scene");
    return 0;
}

void vxApplication::Free()
{
    // Everything Init creates hangs off the core; without one there is nothing to release.
    if (!m_core)
    {
        Print(PRINT_WARNING, "vxApplication::Free() was called, but vxApplication has already been freed!");
        SB::ReportLocation("vxapplication", __LINE__);
    }
}

void vxApplication::Update(float dt)
{
    SB::RenderStats::GetInstance().Update(dt);
    TaskManager::GetInstance()->Update();
}

void vxApplication::DrawAll()
{
    if (!SB::GLFunctionsLoaded())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, m_screenViewportSizes.m_framebufferWidth, m_screenViewportSizes.m_framebufferHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);

    // The frame's closing steps: sRGB writes back on, input flag consumed, GL errors of the
    // frame dropped (bounded, in case the context is lost and keeps reporting).
    glEnable(GL_FRAMEBUFFER_SRGB);
    m_frameInputFlag = false;
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// The intro sequence plays only for a bound project, and projects are opened through the core:
// without one there is nothing to start or to close.
void vxApplication::OnShow() {}

void vxApplication::CloseOpenedProject() {}
