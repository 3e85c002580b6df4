/*
 * Makes sure that a small project full of zeros exists at a path under the program data folder.
 * Ensure returns at once when the path already is a project; otherwise it converts an empty volume
 * in a staging folder, renames the results into place and removes the staging folder. The folder
 * and rename steps report through an error code, which is logged and turned into a false result.
 */
#include "projects/placeholderprojects.h"

#include <boost/filesystem/operations.hpp>

#include "foundation/voxels/emptyreader.h"
#include "logging.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/project.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = boost::filesystem;

namespace
{
// The placeholders' volume: one small block of zeros.
const glm::ivec3 kPlaceholderSize(32, 32, 32);
} // namespace

fs::path PlaceholderProjects::PathOf(const char* fileName)
{
    return SB::FileSystem::GetAbsolutePath(fileName, SB::Location::ProgramData);
}

bool PlaceholderProjects::Ensure(const char* fileName)
{
    const fs::path target = PathOf(fileName);
    if (ProjectIO::IsAProjectFile(target))
        return true;

    const fs::path folder = target.parent_path();
    const std::string name = target.stem().string();
    boost::system::error_code error;
    fs::create_directories(folder, error);
    if (error)
    {
        Print(PRINT_ERROR, "The placeholder project %s cannot be made: folder %s: %s", target.string().c_str(),
              folder.string().c_str(), error.message().c_str());
        return false;
    }
    // A private staging folder: a conversion that fails leaves nothing under the real name.
    const fs::path staging = folder / fs::unique_path(".placeholder-%%%%-%%%%-%%%%");
    // It lies inside the target's own folder so that the later renames stay on one file system, as
    // a plain rename requires.
    fs::create_directory(staging, error);
    if (error)
    {
        Print(PRINT_ERROR, "The placeholder project %s cannot be made: folder %s: %s", target.string().c_str(),
              staging.string().c_str(), error.message().c_str());
        return false;
    }
    bool made = false;
    {
        // This scope destroys the driver and the project before their files are renamed or removed
        // below.
        ProjectIO::Project project = ProjectIO::CreateProject(staging, name);
        ConversionDriver driver;
        driver.SetInput(OpenEmptyReader(kPlaceholderSize, ProjectIO::SingleChannel, ProjectIO::UINT8, 1));
        driver.SetOutput(project);
        driver.Start();
        // Only the done status counts as success; whatever else Start leaves behind is discarded
        // with the staging folder.
        made = project.GetStatus() == ProjectIO::PS_CONVERSION_DONE;
    }
    // For a target "empty.vxg" the converted block file is expected at empty/empty.vxg inside
    // staging, and the metadata path is derived from the same name.
    const fs::path madeFolder = staging / name;
    const fs::path madeMeta = ProjectIO::GetMetaDirectory(madeFolder, name);
    const fs::path targetMeta = ProjectIO::GetMetaDirectory(folder, name);
    if (made)
    {
        // The metadata store first, then the block file: the block file is what makes the
        // path a project, so it lands last.
        fs::remove_all(targetMeta, error);
        // Old metadata had to go first, since a directory cannot be renamed onto one that still
        // has contents. This call overwrites the error of the removal, so its own result decides
        // whether the block file follows.
        fs::rename(madeMeta, targetMeta, error);
        if (!error)
            fs::rename(madeFolder / (name + ".vxg"), target, error);
        made = !error && ProjectIO::IsAProjectFile(target);
        if (!made)
            Print(PRINT_ERROR, "The placeholder project %s cannot be moved into place: %s", target.string().c_str(),
                  error ? error.message().c_str() : "it is not a project afterwards");
    }
    else
    {
        Print(PRINT_ERROR, "The placeholder project %s cannot be made: the conversion failed", target.string().c_str());
    }
    // Runs after success and failure alike; its error is ignored because the result is already
    // settled.
    fs::remove_all(staging, error);
    if (made)
        Print(PRINT_INFO, "Made the placeholder project %s", target.string().c_str());
    return made;
}
