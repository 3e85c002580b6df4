// Slide-show archives (".vxSlides", a zip file) imported into the supplemental library as the
// host imports a file a user picked: the input is the archive. The imported folder is then made
// the active folder, which lists its slides.
//
// Checked: nothing is written outside the new folder but the library's own index file; every
// path the import returns and every slide lies in the new folder and is there on disk; every file
// the import wrote (of a slide's kind, in folders of the folder kind, at most 32 folders deep) is
// a slide of its own, whatever the archive's index list says or lacks.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "datalibraries/libraryfiles.h"
#include "datalibraries/supplementallibrary.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
namespace stdfs = std::filesystem;
namespace fs = boost::filesystem;

void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "slideshow: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const stdfs::path programData(SB::FileSystem::GetAbsolutePath("", SB::Location::ProgramData).string());
    std::error_code ignored;
    stdfs::remove_all(programData, ignored);
    const std::string archive = Fuzz::WriteInput("slides/show.vxSlides", data, size);

    SupplementalLibrary library;
    library.ReloadLibrary();
    const std::vector<fs::path> imported = library.ImportSlideShow(archive);
    if (imported.empty())
    {
        Check(!stdfs::exists(programData / "supplemental" / "show"), "a refused archive left its folder");
        return 0;
    }
    const fs::path target("supplemental/show");
    Check(imported.front() == target, "the import did not make the folder named after the archive");
    for (const fs::path& entry : imported)
        Check(LibraryFiles::IsWithin(entry, target) && stdfs::exists(programData / entry.string()),
              "an imported path lies outside the new folder or is not on disk");

    // Only the new folder and the index file.
    std::set<std::string> top;
    for (const auto& entry : stdfs::directory_iterator(programData))
        top.insert(entry.path().filename().string());
    for (const std::string& name : top)
        Check(name == "supplemental" || name == "supplementalLibrary.json", "the import wrote beside its folder");
    for (const auto& entry : stdfs::directory_iterator(programData / "supplemental"))
        Check(entry.path().filename() == "show", "the import wrote beside its folder");

    library.SetActiveFilesList("show");
    std::set<fs::path> slides;
    for (const fs::path& slide : library.GetActiveFilesList())
    {
        Check(LibraryFiles::IsWithin(slide, target) && stdfs::exists(programData / slide.string()), "a slide is not in the new folder");
        Check(slides.insert(slide).second, "a slide is listed twice");
    }
    const stdfs::path folder = programData / "supplemental" / "show";
    for (auto it = stdfs::recursive_directory_iterator(folder, ignored); it != stdfs::recursive_directory_iterator();
         it.increment(ignored))
    {
        if (it.depth() > 32 || !it->is_regular_file())
            continue;
        // The library's kinds decide: a file of the kind Folder (no extension) is no slide, and
        // the files below a folder of another kind (a name with an extension) are none either.
        const fs::path relative(stdfs::relative(it->path(), folder).string());
        bool slide = SupplementalLibrary::GetFileFormat(relative.filename()) != SupplementalLibrary::Folder;
        for (fs::path p = relative.parent_path(); slide && !p.empty(); p = p.parent_path())
            slide = SupplementalLibrary::GetFileFormat(p.filename()) == SupplementalLibrary::Folder;
        if (!slide)
            continue;
        Check(slides.count(target / relative) == 1, "a file the import wrote is no slide");
    }
    return 0;
}
