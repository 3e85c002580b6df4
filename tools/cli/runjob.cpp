#include "runjob.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "archiveprogress.h"
#include "datalibraries/supplementallibrary.h"
#include "errorcapture.h"
#include "foundation/memorymanagement/memoryreserver.h"
#include "foundation/voxels/dicomreader.h"
#include "foundation/voxels/directorydescription.h"
#include "foundation/voxels/hdf5reader.h"
#include "foundation/voxels/lifreader.h"
#include "foundation/voxels/tiffreader.h"
#include "labviewfacade.h"
#include "logging.h"
#include "projectfileio/conversiondriver.h"
#include "projectfileio/projecthelpers.h"
#include "projectfileio/projectimplstandard.h"
#include "openedproject.h"
#include "runlog.h"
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
        std::vector<float> values(size_t(std::max(size.x, 0)));
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                Row(offset + glm::ivec3(0, y, z), values);
                uint16_t* row = reinterpret_cast<uint16_t*>(raster.GetScanLinePtr(y, z));
                for (int x = 0; x < size.x; ++x)
                    row[x] = uint16_t(std::min(values[size_t(x)], 65535.0f));
            }
        return raster;
    }
    glm::ivec3 GetSize() const override { return glm::ivec3(kSide); }
    int GetFrameCount() const override { return 1; }
    ProjectIO::DataType GetDataType() const override { return ProjectIO::UINT16; }
    ProjectIO::Channels GetChannelsCount() const override { return ProjectIO::SingleChannel; }
    bool HasSupportOfArbitraryReads() const override { return true; }

private:
    struct Sphere
    {
        glm::vec3 centre;
        float radius, brightness;
    };
    struct Tube
    {
        glm::vec3 a, b;
        float radius, brightness;
    };
    static inline const Sphere kSpheres[] = {{{64, 70, 80}, 28, 42000},
                                          {{180, 90, 150}, 20, 52000},
                                          {{120, 190, 60}, 14, 36000},
                                          {{200, 200, 210}, 24, 47000},
                                          {{70, 180, 190}, 10, 60000}};
    static inline const Tube kTubes[] = {{{20, 30, 20}, {230, 220, 240}, 4, 30000},
                                      {{240, 20, 128}, {30, 240, 100}, 3, 26000}};

    // The voxels of the row from start along x (values.size() of them). A shape adds to a voxel
    // only within its radius, so each shape is evaluated only over the part of the row within
    // its radius plus one voxel (of a tube: of the line through it); the voxels come out as if
    // every shape were evaluated everywhere, the additions in the same order.
    static void Row(glm::ivec3 start, std::vector<float>& values)
    {
        const int count = int(values.size());
        for (int x = 0; x < count; ++x)
        {
            const glm::vec3 p(start + glm::ivec3(x, 0, 0));
            // Background: a gentle gradient with a deterministic grain.
            const uint32_t grain = uint32_t(p.x) * 73856093u ^ uint32_t(p.y) * 19349663u ^ uint32_t(p.z) * 83492791u;
            values[size_t(x)] = 400.0f + 2.0f * p.z + float(grain % 97);
        }
        const glm::vec2 yz(start.y, start.z);
        for (const Sphere& s : kSpheres)
        {
            const glm::vec2 d = yz - glm::vec2(s.centre.y, s.centre.z);
            const float left = (s.radius + 1.0f) * (s.radius + 1.0f) - glm::dot(d, d);
            if (left <= 0.0f)
                continue;
            const float half = std::sqrt(left);
            const int x0 = std::max(0, int(std::floor(s.centre.x - half)) - start.x);
            const int x1 = std::min(count - 1, int(std::ceil(s.centre.x + half)) - start.x);
            for (int x = x0; x <= x1; ++x)
            {
                const float r = glm::length(glm::vec3(start + glm::ivec3(x, 0, 0)) - s.centre) / s.radius;
                if (r < 1.0f)
                    values[size_t(x)] += s.brightness * (1.0f - r * r);
            }
        }
        for (const Tube& t : kTubes)
        {
            const glm::vec3 ab = t.b - t.a;
            // The squared distance of (X, y, z) from the tube's line is a X^2 + b X + c; the
            // tube reaches only where it is below (radius + 1)^2.
            const glm::vec3 u = glm::normalize(ab);
            const glm::vec3 w0 = glm::vec3(start) - t.a;
            const float along = glm::dot(w0, u);
            const float a = 1.0f - u.x * u.x, b = 2.0f * (w0.x - u.x * along);
            const float c = glm::dot(w0, w0) - along * along - (t.radius + 1.0f) * (t.radius + 1.0f);
            int x0 = 0, x1 = count - 1;
            if (a > 1e-4f)
            {
                const float discriminant = b * b - 4.0f * a * c;
                if (discriminant <= 0.0f)
                    continue;
                const float root = std::sqrt(discriminant);
                x0 = std::max(x0, int(std::floor((-b - root) / (2.0f * a))) - 1);
                x1 = std::min(x1, int(std::ceil((-b + root) / (2.0f * a))) + 1);
            }
            for (int x = x0; x <= x1; ++x)
            {
                const glm::vec3 p(start + glm::ivec3(x, 0, 0));
                const float along01 = std::clamp(glm::dot(p - t.a, ab) / glm::dot(ab, ab), 0.0f, 1.0f);
                const float d = glm::length(p - (t.a + along01 * ab)) / t.radius;
                if (d < 1.0f)
                    values[size_t(x)] += t.brightness * (1.0f - d);
            }
        }
    }
};

// The signal that asked the run to end (Ctrl-C, kill, a closed terminal; 0: none). The handler
// only records it: the conversion is stopped by the thread that watches its progress, and what
// it left unfinished is kept as a failed conversion's is.
volatile std::sig_atomic_t g_endingSignal = 0;
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

extern "C" void RecordEndingSignal(int signal)
{
    g_endingSignal = signal;
}

// Records the ending signals while it lives (from the start of the run to the end of its
// conversion); the earlier handling is put back after, so that a signal during the picture of a
// complete project ends the program as usual.
class EndingSignals
{
public:
    EndingSignals()
    {
        struct sigaction action{};
        action.sa_handler = &RecordEndingSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &action, &m_previous[i]);
    }
    ~EndingSignals() { Restore(); }
    void Restore()
    {
        if (m_restored)
            return;
        m_restored = true;
        for (size_t i = 0; i < std::size(kEndingSignals); ++i)
            sigaction(kEndingSignals[i], &m_previous[i], nullptr);
    }
    EndingSignals(const EndingSignals&) = delete;
    EndingSignals& operator=(const EndingSignals&) = delete;

private:
    struct sigaction m_previous[std::size(kEndingSignals)];
    bool m_restored = false;
};

// Keeps other runs of the tool from making or replacing a project of the same name in the same
// folder while this one converts into it: the project's folder is locked (flock) for the run,
// and the output folder for the moment in which a project is checked, erased and made, so that
// of two runs started at once into one name, one converts and the other is refused with the
// reason instead of erasing the first one's project under it.
class ProjectClaim
{
public:
    ~ProjectClaim()
    {
        if (m_project >= 0)
            ::close(m_project);
    }
    // Locks the output folder, and refuses (false, with why) when another run holds the project
    // folder of that name.
    bool Begin(const fs::path& output, const fs::path& folder, std::string& why)
    {
        m_output = ::open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_output >= 0)
            while (::flock(m_output, LOCK_EX) != 0 && errno == EINTR)
            {
            }
        const int existing = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (existing < 0)
            return true;
        const bool free = ::flock(existing, LOCK_EX | LOCK_NB) == 0;
        ::close(existing);
        if (!free)
            why = "another run of lumetra-cli is converting into it now";
        return free;
    }
    // Holds the project folder just made, and lets the output folder go.
    void Made(const fs::path& folder)
    {
        m_project = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_project >= 0)
            ::flock(m_project, LOCK_EX | LOCK_NB);
        End();
    }
    void End()
    {
        if (m_output >= 0)
            ::close(m_output);
        m_output = -1;
    }

private:
    int m_output = -1;
    int m_project = -1;
};

// The words for the signal that ended the run: "signal 2 (Interrupt)".
std::string SignalText(int signal)
{
    return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Names a DICOM file of the folder that cannot be read, with what is wrong with it.
void TellUnreadableDICOMFile(const std::string& file, const std::string& reason)
{
    std::printf("Left out    %s: it cannot be read (%s)\n", file.c_str(),
                reason.empty() ? "not a DICOM file this reader takes" : reason.c_str());
}

// Names every file of the folder that the series leaves out, with the reason: a file that
// cannot be read as DICOM (with what is wrong with it), one of another series, or one whose
// Instance Number another file of the series has (the later one in name order is kept).
void TellLeftOutDICOMFiles(const std::vector<std::string>& files, const std::vector<std::string>& series,
                           const std::string& reference)
{
    std::vector<std::string> kept = series;
    for (std::string& file : kept)
        file = fs::path(file).lexically_normal().string();
    std::sort(kept.begin(), kept.end());
    DICOMFileInfo first(reference);
    const bool firstRead = DICOMReader::ParseFile(reference, first);
    for (const std::string& file : files)
    {
        if (std::binary_search(kept.begin(), kept.end(), fs::path(file).lexically_normal().string()))
            continue;
        DICOMFileInfo info(file);
        std::string reason;
        if (!DICOMReader::ParseFile(file, info, &reason))
        {
            TellUnreadableDICOMFile(file, reason);
            continue;
        }
        if (firstRead && !DICOMReader::SameSeries(info, first))
        {
            std::printf("Left out    %s: it belongs to %s, not to %s\n", file.c_str(),
                        DICOMReader::DescribeSeries(info, first).c_str(),
                        DICOMReader::DescribeSeries(first, info).c_str());
            continue;
        }
        // Of the series, but another file has its place in it.
        std::string twin;
        for (const std::string& other : series)
        {
            DICOMFileInfo otherInfo(other);
            if (info.m_hasImageIndex && DICOMReader::ParseFile(other, otherInfo) && otherInfo.m_hasImageIndex &&
                otherInfo.m_iImageIndex == info.m_iImageIndex)
            {
                twin = other;
                break;
            }
        }
        if (!twin.empty())
            std::printf("Left out    %s: %s has its Instance Number %d as well and is kept\n", file.c_str(),
                        twin.c_str(), int(info.m_iImageIndex));
        else
            std::printf("Left out    %s: the series does not take it\n", file.c_str());
    }
}

// The DICOM series that most of the readable files belong to (by Series Number, or by Series
// Instance UID for files without one; of series as large, the one whose first file comes first
// in name order), so that a stray file never picks the series.
DataProvider OpenDICOMSeries(const std::vector<std::string>& files)
{
    // Each series by its first file and its count of files; the files that cannot be read,
    // with the reason.
    std::vector<std::pair<DICOMFileInfo, size_t>> seen;
    std::vector<std::pair<std::string, std::string>> unreadable;
    for (const std::string& file : files)
    {
        DICOMFileInfo info(file);
        std::string reason;
        if (!DICOMReader::ParseFile(file, info, &reason))
        {
            unreadable.emplace_back(file, reason);
            continue;
        }
        auto same = std::find_if(seen.begin(), seen.end(),
                                 [&](const auto& entry) { return DICOMReader::SameSeries(entry.first, info); });
        if (same == seen.end())
            seen.emplace_back(std::move(info), 1);
        else
            ++same->second;
    }
    auto largest = std::max_element(seen.begin(), seen.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; });
    if (largest != seen.end())
    {
        const std::string reference = largest->first.m_strFileName.empty() ? files.front() : largest->first.m_strFileName;
        DirectoryDescription description;
        description.InspectByReferenceFile(reference);
        if (description.GetFileType() == DirectoryDescription::DICOM)
        {
            const std::vector<std::string> series = description.GetFileList();
            if (series.size() < files.size())
            {
                std::printf("Converting the %zu of %zu DICOM files that belong to the series of %s\n",
                            series.size(), files.size(), reference.c_str());
                TellLeftOutDICOMFiles(files, series, reference);
            }
            return OpenDICOMs(series);
        }
    }
    for (const auto& [file, reason] : unreadable)
        TellUnreadableDICOMFile(file, reason);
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

// The project's name from its input: the file's name without its extension, and without the
// ".ome" of an OME-TIFF's ".ome.tif"; a folder's name as it is (given as "planes/" or "." too).
std::string DefaultName(const fs::path& given)
{
    std::error_code error;
    fs::path input = fs::absolute(given, error).lexically_normal();
    if (input.filename().empty())
        input = input.parent_path();
    if (fs::is_directory(input, error))
        return input.filename().string();
    std::string name = input.filename().stem().string();
    const std::string ext = Lower(input.extension().string());
    if ((ext == ".tif" || ext == ".tiff") && name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".ome")
        name.resize(name.size() - 4);
    return name;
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

// Shows the driver's progress until its run ends or stops: a redrawn bar on a terminal, a line
// per tenth otherwise. Between updates it waits for the end of the run, which wakes it at once,
// so the end is seen as it comes; the bar is redrawn every tenth of a second, and the progress
// lines are looked at as often as kTick. An ending signal stops the conversion (which then ends
// as stopped); it is noticed within kTick.
void ShowProgress(ConversionDriver& driver)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(25);
    constexpr auto kRedraw = std::chrono::milliseconds(100);
    // The time left is estimated from the rate so far, once there is one to speak of.
    constexpr float kEstimateFromPercent = 1.0f;
    constexpr float kEstimateFromSeconds = 0.5f;
    const bool terminal = isatty(STDOUT_FILENO);
    int lastTenth = -1;
    Clock::time_point nextRedraw = Clock::now();
    bool stopAsked = false;
    for (;;)
    {
        if (const int signal = g_endingSignal; signal && !stopAsked)
        {
            driver.Stop("interrupted by " + SignalText(signal));
            stopAsked = true;
        }
        const float percent = std::clamp(driver.GetPercentage(), 0.0f, 100.0f);
        // A run that stopped never reaches 100.
        const bool done = percent >= 100.0f || driver.HasStopped();
        if (terminal)
        {
            if (done || Clock::now() >= nextRedraw)
            {
                constexpr int kWidth = 40;
                const int filled = int(percent / 100.0f * kWidth);
                const float elapsed = driver.GetElapsedTime();
                char left[32] = "";
                if (!done && percent >= kEstimateFromPercent && elapsed >= kEstimateFromSeconds)
                    std::snprintf(left, sizeof left, "%.1f s left", double(driver.GetRemainingTime()));
                std::printf("\r[%s%s] %5.1f%%  %5.1f s elapsed  %-16s", std::string(filled, '#').c_str(),
                            std::string(kWidth - filled, '.').c_str(), double(percent), double(elapsed),
                            left);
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
        driver.WaitForEnd(kTick);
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

void PrintRunUsage(std::FILE* out)
{
    std::fprintf(
        out,
        "usage: lumetra-cli run [INPUT] [--output DIR] [--name NAME] [--overwrite] [--verbose]\n"
        "                       [--picture PNG | --no-picture]\n"
        "\n"
        "Converts INPUT into the project DIR/NAME/NAME.vxg, prints its summary and writes a picture of its\n"
        "volume. Exits with 0 when every voxel was converted, 1 when the run failed, 2 for wrong arguments.\n"
        "\n"
        "  INPUT          an image file (multi-page TIFF, PNG, JPEG, Imaris .ims, DICOM .dcm, CZI .czi, LIF\n"
        "                 .lif) or a folder of TIFF, PNG, JPEG or DICOM files; without it, a generated\n"
        "                 sample volume of 256 x 256 x 256 voxels\n"
        "  --output DIR   the folder in which the project's folder is made (default: the working folder)\n"
        "  --name NAME    the project's name (default: the input's name, \"sample\" for the sample volume)\n"
        "  --overwrite    replaces a project of that name that exists already (without it, such a run is\n"
        "                 refused)\n"
        "  --verbose      shows the engine's information lines, and every warning, as well (the terminal\n"
        "                 shows its errors and first warnings); they always go to the project's log.txt\n"
        "  --picture PNG  where the picture is written (default: NAME.png in the project's folder)\n"
        "  --no-picture   writes no picture (and needs no display)\n"
        "  --help         shows this text\n");
}

bool ParseRunArguments(const std::vector<std::string>& args, RunOptions& options)
{
    options = RunOptions();
    std::error_code error;
    options.output = fs::current_path(error);
    for (size_t i = 0; i < args.size(); ++i)
    {
        if (args[i] == "--output" && i + 1 < args.size())
            options.output = args[++i];
        else if (args[i] == "--picture" && i + 1 < args.size())
            options.picturePath = args[++i];
        else if (args[i] == "--no-picture")
            options.picture = false;
        else if (args[i] == "--name" && i + 1 < args.size())
            options.name = args[++i];
        else if (args[i] == "--verbose")
            options.verbose = true;
        else if (args[i] == "--overwrite")
            options.overwrite = true;
        else if (options.input.empty() && !args[i].empty() && args[i][0] != '-')
            options.input = args[i];
        else
        {
            const bool option = !args[i].empty() && args[i][0] == '-';
            const bool needsValue = args[i] == "--output" || args[i] == "--picture" || args[i] == "--name";
            std::fprintf(stderr, "%s: \"%s\"\n\n",
                         needsValue ? "this option needs a value"
                         : option   ? "unknown option"
                                    : "unexpected argument (one INPUT at most)",
                         args[i].c_str());
            PrintRunUsage(stderr);
            return false;
        }
    }
    return true;
}

namespace
{
// Keeps a project whose conversion did not complete only under NAME.incomplete, with the run's
// log, so that it never passes for the whole volume; says why on the terminal, in one line
// (the error lines that led there are in the log). Returns exitCode.
int KeepIncomplete(const fs::path& output, const std::string& name, const std::string& why, int exitCode = 1)
{
    RunLog::DropHeldErrors();
    std::error_code error;
    const fs::path folder = output / name;
    const fs::path kept = output / (name + ".incomplete");
    fs::remove_all(kept, error);
    fs::rename(folder, kept, error);
    if (error)
        fs::remove_all(folder, error);
    else
        RunLog::AppendTo(kept / "log.txt");
    std::fprintf(stderr, "%s; %s\n", ErrorCapture::Bounded(why).c_str(),
                 fs::exists(kept, error) ? ("the incomplete project is kept in " + kept.string()).c_str()
                                         : "no project was kept");
    return exitCode;
}

int RunConversion(const std::vector<std::string>& args)
{
    // The JPEG decoders of compressed DICOM files, for the length of the job.
    struct Codecs
    {
        Codecs() { DICOMReader::RegisterDecoderCodecs(); }
        ~Codecs() { DICOMReader::CleanupDecoderCodecs(); }
    } codecs;
    RunOptions options;
    if (!ParseRunArguments(args, options))
        return 2;
    fs::path input = options.input, output = options.output;
    std::string name = options.name;
    const bool verbose = options.verbose;
    const bool picture = options.picture;
    fs::path picturePath = options.picturePath;
    const bool overwrite = options.overwrite;
    // The engine's warnings reach the terminal too: a conversion that leaves something out, or
    // reads the input in a way the user should know of, says so there.
    RunLog::Install(verbose, true);
    // Until the conversion has ended, a failure is told in one line with its reason: the error
    // lines behind it go to the log. The warnings wait while a step's progress is shown.
    RunLog::HoldErrors();
    EndingSignals signals;

    DataProvider source;
    // The last error the reader told while it opened the input: an input it refuses ends with
    // that reason.
    std::string refusal;
    {
        ErrorCapture opening;
        try
        {
            source = input.empty() ? DataProvider(std::make_shared<SampleVolume>()) : OpenInput(input);
        }
        catch (const std::exception& e)
        {
            RunLog::DropHeldErrors();
            opening.DropEchoes(); // the line below tells the reason
            // The TIFF reader's refusal to open a file names no reason; its error line names the
            // file and libtiff's or the system's reason.
            const bool unnamed = dynamic_cast<const TIFFReader::TIFFException<0>*>(&e) && !opening.Reports().empty();
            const std::string reason = unnamed ? opening.Reports().back() : ErrorCapture::Bounded(e.what());
            std::fprintf(stderr, "cannot read %s: %s\n", input.c_str(), reason.c_str());
            return 1;
        }
        if (!opening.Reports().empty())
            refusal = opening.Reports().back();
    }
    if (const int signal = g_endingSignal)
    {
        RunLog::DropHeldErrors();
        std::fprintf(stderr, "interrupted by %s before converting\n", SignalText(signal).c_str());
        return 128 + signal;
    }
    const glm::ivec3 size = source.Valid() ? source.GetSize() : glm::ivec3(0);
    if (!source.Valid() || size.x <= 0 || size.y <= 0 || size.z <= 0 || source.GetFrameCount() <= 0)
    {
        if (!refusal.empty())
        {
            RunLog::DropHeldErrors();
            std::fprintf(stderr, "cannot convert %s: %s\n", input.c_str(), refusal.c_str());
        }
        else if (source.Valid())
        {
            RunLog::DropHeldErrors();
            std::fprintf(stderr, "%s holds no voxels\n", input.c_str());
        }
        else
            RunLog::ShowHeldErrors(); // the opening said why, if anything did
        return 1;
    }
    if (name.empty())
        name = input.empty() ? "sample" : DefaultName(input);
    if (name.empty() || name == "." || name == "..")
        name = "project";

    std::error_code error;
    // The picture's folder is the user's to make, as a video's is: a missing one is told before
    // anything is converted.
    if (picture && !picturePath.empty() && !OutputFolderExists(fs::absolute(picturePath, error), picturePath))
        return 1;
    fs::create_directories(output, error);
    output = fs::absolute(output, error);
    // Creating a project erases whatever has its name: an existing project is replaced only when
    // the user asks for it.
    if (fs::exists(fs::symlink_status(output / name, error)) && !overwrite)
    {
        std::fprintf(stderr, "%s already exists; give --overwrite to replace it, or --name for another name\n",
                     (output / name).c_str());
        return 1;
    }
    // What the reader warned of while it opened the input comes before the conversion's lines.
    std::fflush(stdout);
    RunLog::ShowHeldWarnings();
    const int frames = source.GetFrameCount();
    // A LIF file is a collection of images: the line names the one converted.
    std::string what = input.empty() ? std::string("the sample volume") : input.string();
    if (auto lif = std::dynamic_pointer_cast<LIFReader>(source.GetReader()); lif && lif->GetImageCount() > 0)
        what += ", image " + std::to_string(lif->GetImageNumber()) + " of " +
                std::to_string(lif->GetImageCount()) + ", '" + lif->GetImageName() + "'";
    std::printf("Converting %s (%d x %d x %d voxels, %d frame%s, %s, %d channel%s) into %s\n", what.c_str(),
                size.x, size.y, size.z, frames, frames == 1 ? "" : "s",
                ProjectIO::GetDataTypeAsString(source.GetDataType()).c_str(), int(source.GetChannelsCount()),
                int(source.GetChannelsCount()) == 1 ? "" : "s", (output / name / (name + ".vxg")).c_str());
    // A project holds at most four channels: of an input with more, the first four are
    // converted, and the user is told so rather than finding the others missing later.
    if (const size_t inFile = source.GetChannelNames().size(); inFile > size_t(source.GetChannelsCount()))
        std::printf("%s holds %zu channels; a project holds at most %d, so the first %d are converted\n",
                    input.c_str(), inFile, int(source.GetChannelsCount()), int(source.GetChannelsCount()));

    const auto started = std::chrono::steady_clock::now();
    const fs::path folder = output / name;
    int failedReads = 0;
    bool stopped = false;
    std::string stopReason;
    size_t budget = 0, held = 0;
    double seconds = 0.0;
    // The application that draws the picture; started on this thread (which keeps its OpenGL
    // context) while the conversion runs, so that the picture does not wait for its window,
    // settings and programs after the conversion.
    std::optional<CliView::OpenedProject> opened;
    ProjectClaim claim;
    {
        std::string creation;
        if (!claim.Begin(output, folder, creation))
        {
            RunLog::DropHeldErrors();
            std::fprintf(stderr, "cannot create the project %s in %s: %s\n", name.c_str(), output.c_str(),
                         ErrorCapture::Bounded(creation).c_str());
            return 1;
        }
        std::unique_ptr<ProjectIO::Project> project;
        {
            ErrorCapture creating;
            project = std::make_unique<ProjectIO::Project>(ProjectIO::CreateProject(output.string(), name));
            creation = creating.Text("");
        }
        claim.Made(folder);
        if (project->GetPathToVxgFile().empty())
        {
            RunLog::DropHeldErrors();
            // Another run making a project of that name at the same time is the usual reason.
            const std::string reason =
                creation.empty() ? "its folder cannot be made" : ErrorCapture::Bounded(creation);
            std::fprintf(stderr, "cannot create the project %s in %s: %s\n", name.c_str(), output.c_str(),
                         reason.c_str());
            return 1;
        }
        auto driver = std::make_unique<ConversionDriver>();
        driver->SetInput(source);
        driver->SetOutput(*project);
        budget = driver->GetMinimalNeededRAM();
        driver->StartAsynchronous();
        // The progress is shown, and the project completed, by a thread of its own meanwhile;
        // the conversion's time ends with the completion, whatever the start still takes.
        std::exception_ptr failure;
        std::thread converting(
            [&]
            {
                try
                {
                    ShowProgress(*driver);
                    // The conversion's blocks: the reserver's own high mark.
                    held = project->GetReserver().GetPeak();
                    stopped = driver->HasStopped();
                    stopReason = driver->GetStopReason();
                    failedReads = driver->GetFailedReads();
                    // The project is completed (or left unfinished) and closed with its last
                    // handle.
                    {
                        CliArchive::ArchiveProgress archiving;
                        driver.reset();
                        project.reset();
                    }
                    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
            });
        struct Join
        {
            std::thread& thread;
            ~Join()
            {
                if (thread.joinable())
                    thread.join();
            }
        } join{converting};
        if (picture)
        {
            opened.emplace();
            // A start that fails says so when the picture is made.
            opened->Start(false);
        }
        converting.join();
        // An exception of the conversion's thread (memory that ran out) ends the run as it did
        // on this thread (RunConversionJob tells it).
        if (failure)
            std::rethrow_exception(failure);
    }
    // The conversion is over: a signal from here on ends the program as usual.
    signals.Restore();

    // A project with voxels that could not be read, or whose conversion stopped, would pass for
    // the whole volume: it is kept only under a name that says it is incomplete. A run ended by
    // a signal exits with 128 + its number, as a shell tells it.
    if (const int signal = g_endingSignal; signal && stopped)
        return KeepIncomplete(output, name, "conversion interrupted by " + SignalText(signal), 128 + signal);
    if (failedReads > 0)
        return KeepIncomplete(output, name,
                              "conversion failed: " + std::to_string(failedReads) +
                                  (failedReads == 1 ? " read of " : " reads of ") +
                                  (input.empty() ? std::string("the sample volume") : input.string()) + " failed" +
                                  (stopReason.empty() ? std::string() : " (" + stopReason + ")"));
    if (stopped)
        return KeepIncomplete(output, name, "conversion failed: the conversion stopped: " + stopReason);
    RunLog::ShowHeldErrors();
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
    // 64-bit: a tall pyramid of large blocks spans more voxels than an int holds.
    const glm::i64vec3 extent = glm::i64vec3(bs) * (int64_t(1) << std::clamp(height, 0, 32));
    // In floating point: the bytes of a huge volume's claimed voxels never wrap.
    const double raw =
        double(size.x) * double(size.y) * double(size.z) * double(frames) * double(source.GetBytesPerVoxel());
    uintmax_t fileBytes = fs::file_size(project.GetPathToVxgFile().string(), error);
    if (error)
        fileBytes = 0;
    const glm::vec3 voxel = project.GetVoxelSize();
    std::printf("Project     %s\n", project.GetPathToVxgFile().c_str());
    const std::string unit = project.GetVoxelUnit();
    // A file that names no unit gives none (or "??"); without a size either, 1 x 1 x 1 stands in.
    const bool noUnit = unit.empty() || unit == "??";
    // A DICOM series says which sizes its files give: the others are 1, assumed.
    glm::bvec3 given(true);
    if (auto dicom = std::dynamic_pointer_cast<DICOMReader>(source.GetReader()))
        given = dicom->GetGivenVoxelSizes();
    std::string assumed;
    for (int a = 0; a < 3; ++a)
        if (!given[a])
            assumed += std::string(assumed.empty() ? "" : " and ") + "xyz"[a];
    char voxelText[200];
    if ((noUnit && voxel == glm::vec3(1.0f)) || !glm::any(given))
        std::snprintf(voxelText, sizeof voxelText, "voxel size not given (1 x 1 x 1 assumed)");
    else
        std::snprintf(voxelText, sizeof voxelText, "voxel %g x %g x %g %s%s", voxel.x, voxel.y, voxel.z,
                      noUnit ? "(no unit given)" : unit.c_str(),
                      assumed.empty() ? "" : (" (" + assumed + " not given, 1 assumed)").c_str());
    std::printf("Size        %d x %d x %d voxels (blocks span %lld x %lld x %lld), %s\n", size.x, size.y, size.z,
                (long long)extent.x, (long long)extent.y, (long long)extent.z, voxelText);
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
    std::printf("File        %s for %s of voxels\n", Bytes(double(fileBytes)).c_str(), Bytes(raw).c_str());
    // The rate in the unit that suits it (a small volume converts at kilobytes per second).
    std::printf("Time        %.2f s (%s/s of voxels)\n", seconds,
                Bytes(raw / std::max(seconds, 1e-3)).c_str());
    // The conversion's blocks are charged to its budget and never exceed it; the process as a
    // whole holds the libraries, the reader and the tool besides.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "Memory      %s at most held by the conversion (its budget: %s); %s at most for the whole process\n",
        Bytes(double(held)).c_str(), Bytes(double(budget)).c_str(),
        Bytes(double(usage.ru_maxrss) * 1024).c_str());
    if (!picture)
        return 0;
    // The application opens the project through this handle's blocks: the coarsest levels,
    // which its first view wants, are read while it opens the project.
    CliView::ReadCoarseLevels(project, 0, CliView::kReadAheadBytes);
    if (picturePath.empty())
        picturePath = folder / (name + ".png");
    picturePath = fs::absolute(picturePath, error);
    std::fflush(stdout);
    // The project is complete whatever happens to its picture; a picture that fails says so.
    std::string pictureFailure;
    try
    {
        if (WriteProjectPicture(*opened, folder, picturePath, kPictureWidth, kPictureHeight) != 0)
            pictureFailure = "see the lines above";
    }
    catch (const std::bad_alloc&)
    {
        pictureFailure = "not enough memory";
    }
    catch (const std::exception& e)
    {
        pictureFailure = ErrorCapture::Bounded(e.what());
    }
    // The application closes before the run's lines go to the project's log, its own with them.
    {
        CliArchive::ArchiveProgress archiving;
        opened.reset();
        project.Close();
    }
    if (!pictureFailure.empty())
    {
        std::fprintf(stderr, "the picture of the volume could not be made (%s); the project is complete\n",
                     pictureFailure.c_str());
        return 1;
    }
    std::printf("Picture     %s\n", picturePath.c_str());
    return 0;
}
} // namespace

int RunConversionJob(const std::vector<std::string>& args)
{
    // Nothing may leave the job: an exception that reaches it (memory that ran out outside the
    // conversion's own handling) ends the run with its reason and exit status 1, not a signal.
    try
    {
        return RunConversion(args);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "lumetra-cli run stopped: not enough memory\n");
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "lumetra-cli run stopped: %s\n", ErrorCapture::Bounded(e.what()).c_str());
    }
    return 1;
}
