// lumetra-cli: the command-line host of the engine.
//   lumetra-cli pack [--key TEXT] <folder>... <out.sb>
//                                                     packs folders, merged into one tree, into
//                                                     a resource archive
//   lumetra-cli list [--key TEXT] <archive>           reads an archive back and lists its entries
//   lumetra-cli run [INPUT] [--output DIR] [--name NAME] [--overwrite] [--verbose]
//                   [--picture PNG | --no-picture]
//                                                     converts an image file or folder (without
//                                                     one, a generated sample volume) into a
//                                                     ".vxg" project, prints its summary and
//                                                     writes a PNG picture of its volume; an
//                                                     existing project of that name is replaced
//                                                     only with --overwrite
//   lumetra-cli view PROJECT [--verbose]              shows a project in a window
//   lumetra-cli video PROJECT --output FILE.mp4 [--seconds N] [--size WxH] [--verbose]
//                                                     records the project's key-frame sequence
//                                                     (a still view without one) into a video
// "--help" (alone or after a command) prints the usage and exits with 0; a wrong argument prints
// it and exits with 2. Without a display, the picture of "run" and the video of "video" are drawn
// under a private virtual X server.
#include "logging.h"
#include "platform/hugepageheap.h"
#include "runjob.h"
#include "videojob.h"
#include "viewjob.h"
#include "sbframework/sbfilesystem/sbzipreader.h"
#include "sbframework/sbfilesystem/sbzipwriter.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// The key text that scrambles the entries of the resource archive. Start-up code that mounts
// "data.sb" must read it with the same key; --key overrides it for other archives.
constexpr const char* kResourceArchiveKey = "tamBUSKwopelRIDnuvhaxy";

// The engine's log while packing and listing (which have no project to keep a log in): its
// warnings and errors on the standard error stream, without the source locations of reports.
void LogToStderr(const char* format, va_list arguments)
{
    const int level = PrintLevelInProgress();
    if (level == PRINT_WARNING || level == PRINT_ERROR)
        std::vfprintf(stderr, format, arguments);
}

constexpr const char* kPackUsage = "usage: lumetra-cli pack [--key TEXT] <folder>... <out.sb>\n";
constexpr const char* kListUsage = "usage: lumetra-cli list [--key TEXT] <archive>\n";

// The usage of every command, on out.
void PrintUsage(std::FILE* out)
{
    std::fprintf(
        out,
        "usage: lumetra-cli COMMAND [ARGUMENTS]\n"
        "\n"
        "  lumetra-cli run [INPUT] [--output DIR] [--name NAME] [--overwrite] [--verbose] [--picture PNG | --no-picture]\n"
        "      converts an image file or folder (without one, a generated sample volume) into a\n"
        "      project, prints its summary and writes a picture of its volume\n"
        "  lumetra-cli view PROJECT [--verbose]\n"
        "      shows a project in a window\n"
        "  lumetra-cli video PROJECT --output FILE.mp4 [--seconds N] [--size WxH] [--verbose]\n"
        "      records the project's key-frame sequence (a still view without one) into an MP4 video\n"
        "  lumetra-cli pack [--key TEXT] <folder>... <out.sb>\n"
        "      packs folders, merged into one tree, into a resource archive\n"
        "  lumetra-cli list [--key TEXT] <archive>\n"
        "      lists the entries of an archive\n"
        "\n"
        "\"lumetra-cli COMMAND --help\" describes the arguments of a command.\n");
}

int Usage()
{
    PrintUsage(stderr);
    return 2;
}

int UnknownCommand(const std::string& command)
{
    std::fprintf(stderr, "unknown command: \"%s\"\n\n", command.c_str());
    return Usage();
}

bool IsHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// The entries of the archive: relative name -> the file on disk ("" for a folder, whose name
// ends in '/'), gathered from every source folder. In name order each folder precedes its
// contents.
using EntryMap = std::map<std::string, fs::path>;

// Adds every folder and regular file below folder (relative to root). A file that another
// source folder already gave is refused.
bool GatherFolder(EntryMap& entries, const fs::path& root, const fs::path& folder)
{
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error))
    {
        const std::string name = item.path().lexically_relative(root).generic_string();
        if (item.is_directory())
        {
            entries[name + "/"] = fs::path();
            if (!GatherFolder(entries, root, item.path()))
                return false;
        }
        else if (item.is_regular_file())
        {
            auto [entry, added] = entries.emplace(name, item.path());
            if (!added)
            {
                std::fprintf(stderr, "%s is given twice: %s and %s\n", name.c_str(), entry->second.c_str(),
                             item.path().c_str());
                return false;
            }
        }
    }
    if (error)
    {
        std::fprintf(stderr, "cannot read folder %s: %s\n", folder.c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool AddEntries(SB::ZipWriter& writer, const EntryMap& entries)
{
    for (const auto& [name, path] : entries)
    {
        if (path.empty())
        {
            if (!writer.AddDirectory(name.c_str(), true))
                return false;
            continue;
        }
        SB::FileHandle file(new SB::DiskFile(path.string(), SB::IFile::FILE_READ), path.string());
        if (!file.Valid())
        {
            std::fprintf(stderr, "cannot open %s\n", path.c_str());
            return false;
        }
        if (!writer.AddFile(name, file, 8, true))
            return false;
    }
    return true;
}

// Packs the contents of the folders, merged into one tree, into the archive. The archive is
// written beside its final name and renamed over it, so a failed pack never leaves a damaged
// archive in place.
int Pack(const std::vector<fs::path>& folders, const fs::path& out, const char* key)
{
    EntryMap entries;
    for (const fs::path& folder : folders)
    {
        if (!fs::is_directory(folder))
        {
            std::fprintf(stderr, "not a folder: %s\n", folder.c_str());
            return 1;
        }
        if (!GatherFolder(entries, folder, folder))
            return 1;
    }
    const fs::path temporary = out.string() + ".tmp";
    bool ok;
    {
        SB::FileHandle file(new SB::DiskFile(temporary.string(), SB::IFile::FILE_WRITE), out.string());
        if (!file.Valid())
        {
            std::fprintf(stderr, "cannot create %s\n", temporary.c_str());
            return 1;
        }
        SB::ZipWriter writer(file, key);
        ok = AddEntries(writer, entries);
        ok = writer.Finish() && ok;
    }
    std::error_code error;
    if (ok)
        fs::rename(temporary, out, error);
    if (!ok || error)
    {
        fs::remove(temporary, error);
        std::fprintf(stderr, "packing into %s failed\n", out.c_str());
        return 1;
    }
    for (const fs::path& folder : folders)
        std::printf("packed %s into %s\n", folder.c_str(), out.c_str());
    return 0;
}

// Decodes every entry reachable from the directory (which checks its size and CRC) in pieces,
// never holding an entry in memory, and prints its name and size.
bool ListDirectory(const SB::ZipReader& reader, const SB::ZipReader::Directory& directory,
                   const std::string& prefix, size_t& entries)
{
    bool ok = true;
    for (const auto& [name, id] : directory.m_files)
    {
        uint64_t size = 0;
        if (!reader.CheckFileById(id, &size))
        {
            ok = false;
            continue;
        }
        std::printf("%s%s\t%llu\n", prefix.c_str(), name.c_str(), static_cast<unsigned long long>(size));
        ++entries;
    }
    for (const auto& [name, subdirectory] : directory.m_subdirectories)
    {
        std::printf("%s%s/\n", prefix.c_str(), name.c_str());
        ++entries;
        ok = ListDirectory(reader, subdirectory, prefix + name + "/", entries) && ok;
    }
    return ok;
}

int List(const fs::path& archive, const char* key)
{
    SB::FileHandle file(new SB::DiskFile(archive.string(), SB::IFile::FILE_READ), archive.string());
    if (!file.Valid())
    {
        std::fprintf(stderr, "cannot open %s\n", archive.c_str());
        return 1;
    }
    SB::ZipReader reader(file, key);
    if (!reader.IsValid())
    {
        std::fprintf(stderr, "not a valid archive: %s\n", archive.c_str());
        return 1;
    }
    size_t entries = 0;
    const bool ok = ListDirectory(reader, *reader.GetDirectory(""), "", entries);
    std::printf("%zu entries in %s\n", entries, archive.c_str());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    LoggingFunc = &LogToStderr;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage();
    const std::string& command = args[0];
    if (IsHelp(command) || command == "help")
    {
        PrintUsage(stdout);
        return 0;
    }
    // "COMMAND --help" describes the command, whatever else is given.
    if (std::any_of(args.begin() + 1, args.end(), IsHelp))
    {
        if (command == "run")
            PrintRunUsage(stdout);
        else if (command == "view")
            PrintViewUsage(stdout);
        else if (command == "video")
            PrintVideoUsage(stdout);
        else if (command == "pack")
            std::fputs(kPackUsage, stdout);
        else if (command == "list")
            std::fputs(kListUsage, stdout);
        else
            return UnknownCommand(command);
        return 0;
    }
    // The commands that draw volumes start again with huge pages for the heap, where the
    // graphics driver makes volume textures: they spare a page fault per 4 KiB of them, more than
    // the restart costs (about 75 ms of loading); the others start as they are, and so does a
    // build whose heap is a sanitizer's. A run without a picture draws nothing: its conversion
    // holds its blocks in huge pages of their own, and the restart would only cost the loading.
    if ((command == "view" || command == "video") && Platform::HeapReadsGlibcTunables())
        Platform::RestartWithHugePageHeap(argv);
    if (command == "run")
    {
        // Wrong arguments are told before a virtual display is started for the picture, which
        // needs an OpenGL context and so a display.
        RunOptions options;
        if (!ParseRunArguments(std::vector<std::string>(args.begin() + 1, args.end()), options))
            return 2;
        if (options.picture && Platform::HeapReadsGlibcTunables())
            Platform::RestartWithHugePageHeap(argv);
        int exitCode = 0;
        // A run ended by a signal says so itself.
        if (options.picture && RunUnderVirtualDisplay(argc, argv, &exitCode, true))
            return exitCode;
        return RunConversionJob(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "video")
    {
        // Wrong arguments, a missing project and an output that cannot be written are told
        // before a virtual display is started.
        VideoOptions options;
        if (!ParseVideoArguments(std::vector<std::string>(args.begin() + 1, args.end()), options))
            return 2;
        if (!CheckVideoPaths(options))
            return 1;
        int exitCode = 0;
        if (RunUnderVirtualDisplay(argc, argv, &exitCode))
            return exitCode;
        return RunVideoJob(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "view")
        return RunViewJob(std::vector<std::string>(args.begin() + 1, args.end()));
    std::string key = kResourceArchiveKey;
    if (args.size() >= 3 && args[1] == "--key")
    {
        key = args[2];
        args.erase(args.begin() + 1, args.begin() + 3);
    }
    if (command == "pack" && args.size() >= 3)
        return Pack(std::vector<fs::path>(args.begin() + 1, args.end() - 1), args.back(), key.c_str());
    if (command == "list" && args.size() == 2)
        return List(args[1], key.c_str());
    if (command == "pack")
        std::fputs(kPackUsage, stderr);
    else if (command == "list")
        std::fputs(kListUsage, stderr);
    else
        return UnknownCommand(command);
    return 2;
}
