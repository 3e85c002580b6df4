#include "runjob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "datalibraries/supplementallibrary.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/hdf5reader.h"
#include "labviewfacade.h"
#include "logging.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectimplstandard.h"
#include "viewjob.h"

namespace fs = std::filesystem;

namespace
{
// The size of the picture of the converted volume.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;

// The sample volume: 256^3 16-bit voxels of a dim, slowly varying background with a few bright
// spheres and two bright tubes, as a microscope stack of labelled cells and fibres might look.
class SampleVolume : public IReader
{
public:
    static constexpr int kSide = 256;

    using IReader::ReadBlock;
    Raster ReadBlock(glm::ivec3 offset, glm::ivec3 size, int) override
    {
        Raster raster = Raster::ConstructEmpty(Raster::R16, size);
        if (!raster.Valid())
            return Raster();
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                uint16_t* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    row[x] = Value(glm::vec3(offset + glm::ivec3(x, y, z)));
            }
        return raster;
    }
    glm::ivec3 GetSize() const override { return glm::ivec3(kSide); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }

private:
    static uint16_t Value(glm::vec3 p)
    {
        struct Sphere
        {
            glm::vec3 centre;
            float radius, brightness;
        };
        static const Sphere spheres[] = {{{64, 70, 80}, 28, 42000},
                                         {{180, 90, 150}, 20, 52000},
                                         {{120, 190, 60}, 14, 36000},
                                         {{200, 200, 210}, 24, 47000},
                                         {{70, 180, 190}, 10, 60000}};
        struct Tube
        {
            glm::vec3 a, b;
            float radius, brightness;
        };
        static const Tube tubes[] = {{{20, 30, 20}, {230, 220, 240}, 4, 30000},
                                     {{240, 20, 128}, {30, 240, 100}, 3, 26000}};
        // Background: a gentle gradient with a deterministic grain.
        uint32_t grain = uint32_t(p.x) * 73856093u ^ uint32_t(p.y) * 19349663u ^ uint32_t(p.z) * 83492791u;
        float value = 400.0f + 2.0f * p.z + float(grain % 97);
        for (const Sphere& s : spheres)
        {
            const float d = glm::length(p - s.centre) / s.radius;
            if (d < 1.0f)
                value += s.brightness * (1.0f - d * d);
        }
        for (const Tube& t : tubes)
        {
            const glm::vec3 ab = t.b - t.a;
            const float along = std::clamp(glm::dot(p - t.a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
            const float d = glm::length(p - (t.a + along * ab)) / t.radius;
            if (d < 1.0f)
                value += t.brightness * (1.0f - d);
        }
        return uint16_t(std::min(value, 65535.0f));
    }
};

// The log of a run. Warnings and errors reach the user at once, on the standard error stream;
// information lines only with --verbose. Every line is kept, up to a bound, for the project's
// "log.txt".
class RunLog
{
public:
    static void Install(bool verbose)
    {
        Instance().m_verbose = verbose;
        LoggingFunc = &RunLog::Callback;
    }
    // Appends the kept lines to the file (a project's log, begun by the project).
    static void AppendTo(const fs::path& file)
    {
        RunLog& log = Instance();
        std::lock_guard<std::mutex> lock(log.m_mutex);
        if (FILE* out = std::fopen(file.c_str(), "a"))
        {
            std::fwrite(log.m_kept.data(), 1, log.m_kept.size(), out);
            if (log.m_dropped)
                std::fprintf(out, "(%zu further bytes of log left out)\n", log.m_dropped);
            std::fclose(out);
        }
    }

private:
    static constexpr size_t kMaxKept = size_t(16) << 20;

    static RunLog& Instance()
    {
        static RunLog log;
        return log;
    }

    // A line reaches the callback as its level prefix, its text and its end, on one thread; the
    // location lines of a report follow on the same thread, so the level of the last prefix
    // seen on a thread holds for what follows it there.
    static void Callback(const char* format, va_list arguments)
    {
        thread_local bool quiet = false;
        for (const char* prefix : {"I: ", "W: ", "E: ", "GL: "})
            if (std::strcmp(format, prefix) == 0)
                quiet = prefix[0] == 'I';
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, copy);
        va_end(copy);
        if (length <= 0)
            return;
        std::string text(size_t(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, arguments);
        text.pop_back();

        RunLog& log = Instance();
        std::lock_guard<std::mutex> lock(log.m_mutex);
        if (!quiet || log.m_verbose)
            std::fputs(text.c_str(), stderr);
        if (log.m_kept.size() + text.size() <= kMaxKept)
            log.m_kept += text;
        else
            log.m_dropped += text.size();
    }

    std::mutex m_mutex;
    bool m_verbose = false;
    std::string m_kept;
    size_t m_dropped = 0;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The DICOM series of the first readable file (in name order): the files of the folder with
// its Series Number.
DataProvider OpenDICOMSeries(const std::vector<std::string>& files)
{
    for (const std::string& reference : files)
    {
        DirectoryDescription description;
        description.InspectByReferenceFile(reference);
        if (description.GetFileType() != DirectoryDescription::DICOM)
            continue;
        const std::vector<std::string> series = description.GetFileList();
        if (series.size() < files.size())
            std::printf("Converting the %zu of %zu DICOM files that belong to the series of %s\n", series.size(),
                        files.size(), reference.c_str());
        return OpenDICOMs(series);
    }
    std::fprintf(stderr, "none of the %zu DICOM files is readable\n", files.size());
    return DataProvider();
}

// The reader for a file or a folder of images; an invalid provider (after a message) when there
// is none.
DataProvider OpenInput(const fs::path& input)
{
    std::error_code error;
    if (fs::is_directory(input, error))
    {
        std::vector<std::string> tiffs, pngs, jpegs, dicoms;
        for (const auto& entry : fs::directory_iterator(input, error))
        {
            const std::string ext = Lower(entry.path().extension().string());
            if (ext == ".tif" || ext == ".tiff")
                tiffs.push_back(entry.path().string());
            else if (ext == ".png")
                pngs.push_back(entry.path().string());
            else if (ext == ".jpg" || ext == ".jpeg")
                jpegs.push_back(entry.path().string());
            else if (ext == ".dcm")
                dicoms.push_back(entry.path().string());
        }
        for (auto* list : {&tiffs, &pngs, &jpegs, &dicoms})
            std::sort(list->begin(), list->end());
        if (!tiffs.empty())
            return OpenTIFFs(tiffs, false);
        if (!pngs.empty())
            return OpenPNGs(pngs);
        if (!jpegs.empty())
            return OpenJPEGs(jpegs);
        if (!dicoms.empty())
            return OpenDICOMSeries(dicoms);
        std::fprintf(stderr, "no TIFF, PNG, JPEG or DICOM images in %s\n", input.c_str());
        return DataProvider();
    }
    if (!fs::is_regular_file(input, error))
    {
        std::fprintf(stderr, "no such file or folder: %s\n", input.c_str());
        return DataProvider();
    }
    const std::string ext = Lower(input.extension().string());
    if (ext == ".tif" || ext == ".tiff")
        return OpenTIFF(input.string());
    if (ext == ".png")
        return OpenPNGs({input.string()});
    if (ext == ".jpg" || ext == ".jpeg")
        return OpenJPEGs({input.string()});
    if (ext == ".dcm")
        return OpenDICOMs({input.string()});
    if (ext == ".czi")
        return OpenCZI(input.string());
    if (ext == ".lif")
        return OpenLIF(input.string());
    if (ext == ".ims" || ext == ".h5" || ext == ".hdf5")
    {
        auto reader = std::make_shared<HDF5Reader>();
        reader->OpenFile(input.string());
        return DataProvider(reader);
    }
    std::fprintf(stderr, "not an image type this host reads: %s\n", input.c_str());
    return DataProvider();
}

std::string Bytes(double bytes)
{
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4)
    {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", bytes, units[unit]);
    return text;
}

// Polls the driver until its run ends: a redrawn bar on a terminal, a line per tenth otherwise.
// The driver is asked often, so that the end of a short run is seen at once, but the bar is
// redrawn only every tenth of a second.
void ShowProgress(const ConversionDriver& driver)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kPoll = std::chrono::milliseconds(5);
    // From 99.9 % on every block has been handed over and only the completion of the file is
    // left, which takes a few tens of milliseconds: its end is noticed within one.
    constexpr float kFinishing = 99.9f;
    constexpr auto kPollFinishing = std::chrono::milliseconds(1);
    constexpr auto kRedraw = std::chrono::milliseconds(100);
    const bool terminal = isatty(STDOUT_FILENO);
    int lastTenth = -1;
    Clock::time_point nextRedraw = Clock::now();
    for (;;)
    {
        const float percent = driver.GetPercentage();
        const bool done = percent >= 100.0f;
        if (terminal)
        {
            if (done || Clock::now() >= nextRedraw)
            {
                constexpr int kWidth = 40;
                const int filled = int(percent / 100.0f * kWidth);
                std::printf("\r[%s%s] %5.1f%%  %5.1f s elapsed  %5.1f s left ",
                            std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), percent,
                            driver.GetElapsedTime(), driver.GetRemainingTime());
                std::fflush(stdout);
                nextRedraw = Clock::now() + kRedraw;
            }
        }
        else if (int(percent / 10.0f) > lastTenth)
        {
            lastTenth = int(percent / 10.0f);
            std::printf("converting: %5.1f%%  %5.1f s\n", percent, driver.GetElapsedTime());
            std::fflush(stdout);
        }
        if (done)
            break;
        std::this_thread::sleep_for(percent >= kFinishing ? kPollFinishing : kPoll);
    }
    if (terminal)
        std::printf("\n");
}

// Blocks stored in the project's index (every frame).
uint64_t StoredBlocks(const ProjectIO::Project& project)
{
    auto* impl = dynamic_cast<ProjectIO::ProjectImplStandard*>(project.GetImpl().get());
    if (!impl)
        return 0;
    const uint64_t frames = uint64_t(std::max(project.GetFrameCount(), 0));
    std::lock_guard<std::mutex> lock(impl->FileLock());
    const ProjectIO::Index& index = impl->GetIndex();
    const uint64_t entries = std::min<uint64_t>(index.Size(), index.GetNodesPerFrame() * frames);
    uint64_t count = 0;
    for (uint64_t i = 0; i < entries; ++i)
        count += index.GetOffset(i) != 0;
    return count;
}
} // namespace

int RunConversionJob(const std::vector<std::string>& args)
{
    // The JPEG decoders of compressed DICOM files, for the length of the job.
    struct Codecs
    {
        Codecs() { DICOMReader::RegisterDecoderCodecs(); }
        ~Codecs() { DICOMReader::CleanupDecoderCodecs(); }
    } codecs;
    fs::path input, output = fs::current_path();
    std::string name;
    bool verbose = false;
    bool picture = true;
    fs::path picturePath;
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--output" && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == "--picture" && i + 1 < args.size())
            picturePath = args[++i];
        else if (args[i] == "--no-picture")
            picture = false;
        else if (args[i] == "--name" && i + 1 < args.size())
            name = args[++i];
        else if (args[i] == "--verbose")
            verbose = true;
        else if (input.empty() && !args[i].empty() && args[i][0] != '-')
            input = args[i];
        else
        {
            std::fprintf(stderr, "unknown argument: %s\n", args[i].c_str());
            return 2;
        }
    }
    RunLog::Install(verbose);

    DataProvider source;
    try
    {
        source = input.empty() ? DataProvider(std::make_shared<SampleVolume>()) : OpenInput(input);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), e.what());
        return 1;
    }
    const glm::ivec3 size = source.Valid() ? source.GetSize() : glm::ivec3(0);
    if (!source.Valid() || size.x <= 0 || size.y <= 0 || size.z <= 0 || source.GetFrameCount() <= 0)
    {
        if (source.Valid())
            std::fprintf(stderr, "%s holds no voxels\n", input.c_str());
        return 1;
    }
    if (name.empty())
        name = input.empty() ? "sample" : input.filename().stem().string();
    if (name.empty() || name == "." || name == "..")
        name = "project";

    std::error_code error;
    fs::create_directories(output, error);
    output = fs::absolute(output, error);
    const int frames = source.GetFrameCount();
    std::printf("Converting %s (%d x %d x %d voxels, %d frame%s, %s, %d channel%s) into %s\n",
                input.empty() ? "the sample volume" : input.c_str(), size.x, size.y, size.z, frames,
                frames == 1 ? "" : "s", ProjectIO::GetDataTypeAsString(source.GetDataType()).c_str(),
                int(source.GetChannelsCount()), int(source.GetChannelsCount()) == 1 ? "" : "s",
                (output / name / (name + ".vxg")).c_str());

    const auto started = std::chrono::steady_clock::now();
    const fs::path folder = output / name;
    int failedReads = 0;
    size_t budget = 0;
    {
        ProjectIO::Project project = ProjectIO::CreateProject(output.string(), name);
        if (project.GetPathToVxgFile().empty())
        {
            std::fprintf(stderr, "cannot create the project %s in %s\n", name.c_str(), output.c_str());
            return 1;
        }
        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(project);
        budget = driver.GetMinimalNeededRAM();
        driver.StartAsynchronous();
        ShowProgress(driver);
        failedReads = driver.GetFailedReads();
    } // the project is completed and closed with its last handle
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // A project with voxels that could not be read would pass for the whole volume: it is kept
    // only under a name that says it is incomplete.
    if (failedReads > 0)
    {
        const fs::path kept = output / (name + ".incomplete");
        fs::remove_all(kept, error);
        fs::rename(folder, kept, error);
        if (error)
            fs::remove_all(folder, error);
        else
            RunLog::AppendTo(kept / "log.txt");
        std::fprintf(stderr, "conversion failed: %d read%s of %s failed; %s\n", failedReads,
                     failedReads == 1 ? "" : "s", input.c_str(),
                     fs::exists(kept, error) ? ("the incomplete project is kept in " + kept.string()).c_str()
                                             : "no project was kept");
        return 1;
    }
    // The lines of the run, and those of opening the project for its summary, end in its log.
    struct AppendLog
    {
        fs::path file;
        ~AppendLog() { RunLog::AppendTo(file); }
    } appendLog{folder / "log.txt"};

    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    if (project.GetStatus() != ProjectIO::PS_VALID)
    {
        std::fprintf(stderr, "the converted project does not open as a valid project (status %d)\n",
                     int(project.GetStatus()));
        return 1;
    }
    const glm::ivec3 bs = project.GetBlockSize();
    const int height = project.GetPyramidHeight();
    const glm::ivec3 extent = bs * (1 << height);
    const uint64_t raw = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) * uint64_t(frames) *
                         uint64_t(source.GetBytesPerVoxel());
    const uintmax_t fileBytes = fs::file_size(project.GetPathToVxgFile().string(), error);
    const glm::vec3 voxel = project.GetVoxelSize();
    std::printf("Project     %s\n", project.GetPathToVxgFile().c_str());
    const std::string unit = project.GetVoxelUnit();
    std::printf("Size        %d x %d x %d voxels (blocks span %d x %d x %d), voxel %g x %g x %g%s%s\n",
                size.x, size.y, size.z, extent.x, extent.y, extent.z, voxel.x, voxel.y, voxel.z,
                unit == "??" ? "" : " ", unit == "??" ? "" : unit.c_str());
    std::printf("Levels      %d (pyramid height %d)\n", height + 1, height);
    std::printf("Blocks      %llu of %d x %d x %d voxels\n", (unsigned long long)StoredBlocks(project), bs.x,
                bs.y, bs.z);
    std::printf("Data type   %s, %d channel%s, %d frame%s\n",
                ProjectIO::GetDataTypeAsString(project.GetDataType()).c_str(), int(project.GetChannelCount()),
                int(project.GetChannelCount()) == 1 ? "" : "s", project.GetFrameCount(),
                project.GetFrameCount() == 1 ? "" : "s");
    // Values the source shifted or narrowed to fit the voxel type (DICOM), with how.
    if (const std::string mapping = project.GetValueMapping(); !mapping.empty())
        std::printf("Values      %s\n", mapping.c_str());
    std::printf("File        %s for %s of voxels\n", Bytes(double(fileBytes)).c_str(),
                Bytes(double(raw)).c_str());
    std::printf("Time        %.2f s (%.0f MB/s of voxels)\n", seconds,
                double(raw) / 1e6 / std::max(seconds, 1e-9));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("Memory      %s at most, for a conversion budget of %s\n", Bytes(double(usage.ru_maxrss) * 1024).c_str(),
                Bytes(double(budget)).c_str());
    if (!picture)
        return 0;
    project.Close();
    if (picturePath.empty())
        picturePath = folder / (name + ".png");
    picturePath = fs::absolute(picturePath, error);
    std::fflush(stdout);
    if (WriteProjectPicture(folder, picturePath, kPictureWidth, kPictureHeight) != 0)
    {
        std::fprintf(stderr, "the picture of the volume could not be made\n");
        return 1;
    }
    std::printf("Picture     %s\n", picturePath.c_str());
    return 0;
}
