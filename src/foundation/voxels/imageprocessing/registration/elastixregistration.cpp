/*
 * Aligns up to four 3D images by running the elastix program as a child process and writes each
 * one as a 16-bit file. Images are loaded first and kept as float volumes; the first is the fixed
 * one, and every later one is registered to it separately. Writing runs as a background task that
 * exchanges files with elastix through a temporary folder per moving image. The task and the
 * object share only the progress record and the loaded images, so the caller learns the outcome by
 * polling the progress: 1 is done, -1 is failed, with the reason in the log.
 */
#include "foundation/voxels/imageprocessing/registration/elastixregistration.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <itkCastImageFilter.h>
#include <itkImage.h>
#include <itkImageFileReader.h>
#include <itkImageFileWriter.h>
#include <itkImageIOBase.h>
#include <itkImageIOFactory.h>
#include <itkImageSeriesReader.h>
#include <itkMetaImageIOFactory.h>
#include <itkNiftiImageIOFactory.h>
#include <itkNrrdImageIOFactory.h>
#include <itkPNGImageIOFactory.h>
#include <itkRescaleIntensityImageFilter.h>
#include <itkTIFFImageIOFactory.h>

#include "logging.h"
#include "sbframework/sbsourcename.h"
#include "taskmanager/taskmanager.h"

namespace
{
using FloatImage = itk::Image<float, 3>;
using UShortImage = itk::Image<unsigned short, 3>;

// The translation registration elastix runs (mutual information over a two-level pyramid).
const char* const kParameters = R"((FixedInternalImagePixelType "float")
(MovingInternalImagePixelType "float")
(FixedImageDimension 3)
(MovingImageDimension 3)
(UseDirectionCosines "true")
(Registration "MultiResolutionRegistration")
(Interpolator "BSplineInterpolator")
(ResampleInterpolator "FinalBSplineInterpolator")
(Resampler "DefaultResampler")
(FixedImagePyramid "FixedSmoothingImagePyramid")
(MovingImagePyramid "MovingSmoothingImagePyramid")
(Optimizer "AdaptiveStochasticGradientDescent")
(Transform "TranslationTransform")
(Metric "AdvancedMattesMutualInformation")
(NumberOfHistogramBins 32)
(AutomaticTransformInitialization "true")
(HowToCombineTransforms "Compose")
(NumberOfResolutions 2)
(MaximumNumberOfIterations 250)
(NumberOfSpatialSamples 4096)
(NewSamplesEveryIteration "true")
(ImageSampler "RandomCoordinate")
(BSplineInterpolationOrder 1)
(FinalBSplineInterpolationOrder 3)
(DefaultPixelValue 0)
(WriteResultImage "true")
(ResultImagePixelType "float")
(ResultImageFormat "mha")
)";

// The image file formats read and written (once per process).
void RegisterImageFormats()
{
    // Every constructor comes through here, possibly on several threads; the flag keeps the
    // factories from being added to ITK's global list more than once.
    static std::once_flag once;
    std::call_once(once, [] {
        itk::TIFFImageIOFactory::RegisterOneFactory();
        itk::MetaImageIOFactory::RegisterOneFactory();
        itk::PNGImageIOFactory::RegisterOneFactory();
        itk::NrrdImageIOFactory::RegisterOneFactory();
        itk::NiftiImageIOFactory::RegisterOneFactory();
    });
}

void Fail(const std::string& what)
{
    Print(PRINT_ERROR, "Registration failed: %s", what.c_str());
}

// The whole image rescaled to 0..65535 as unsigned 16-bit, written to path.
void WriteRescaled(FloatImage* image, const std::string& path)
{
    // The image's own minimum maps to 0 and its maximum to 65535. With voxels from 100 to 1100, a
    // voxel of 600 becomes 500 x 65.535 = 32767.5, which the cast truncates to 32767. Each file is
    // stretched by its own range, so equal values in two output files need not mean equal input
    // intensities.
    auto rescale = itk::RescaleIntensityImageFilter<FloatImage, FloatImage>::New();
    rescale->SetInput(image);
    rescale->SetOutputMinimum(0.0f);
    rescale->SetOutputMaximum(65535.0f);
    auto cast = itk::CastImageFilter<FloatImage, UShortImage>::New();
    cast->SetInput(rescale->GetOutput());
    auto writer = itk::ImageFileWriter<UShortImage>::New();
    writer->SetFileName(path);
    writer->SetInput(cast->GetOutput());
    // The filters above are only connected until this call, which pulls the data through them and
    // throws on failure.
    writer->Update();
}

FloatImage::Pointer ReadFloat(const std::string& path)
{
    auto reader = itk::ImageFileReader<FloatImage>::New();
    reader->SetFileName(path);
    reader->Update();
    FloatImage::Pointer image = reader->GetOutput();
    // Cuts the image loose from the reader, so that it outlives the reader and later updates
    // downstream don't run the read again.
    image->DisconnectPipeline();
    return image;
}

void WriteFloat(FloatImage* image, const std::string& path)
{
    auto writer = itk::ImageFileWriter<FloatImage>::New();
    writer->SetFileName(path);
    writer->SetInput(image);
    writer->Update();
}

// Runs the elastix program on two files in folder: no shell, output to folder/elastix.log;
// the exit status checked.
bool RunElastix(const std::filesystem::path& folder, const std::string& fixed, const std::string& moving,
                const std::string& parameters, std::string& error)
{
    const std::string program = ElastixRegistration::ElastixProgram();
    const std::string out = folder.string(), log = (folder / "elastix.log").string();
    // Both arrays are built before the fork because allocating memory in the child is not safe in
    // a threaded process. argv points into the strings of args, so args must not change until
    // execv.
    std::vector<std::string> args = {program, "-f", fixed, "-m", moving, "-p", parameters, "-out", out, "-threads", "2"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        error = std::string("the elastix program could not be started: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the log can't be opened, elastix still runs, with the output streams inherited from
        // this process.
        if (fd >= 0)
        {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            close(fd);
        }
        execv(program.c_str(), argv.data());
        // Reached only when execv failed. _exit skips the exit handlers and stream buffers copied
        // from the parent; the parent then sees status 127.
        _exit(127);
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR means wait again.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
        {
            error = "the elastix program could not be waited for";
            return false;
        }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        // Keeps the last matching line of the log for the message; "rror" matches both "Error" and
        // "error". A child killed by a signal is reported as 128 plus the signal number, for
        // example 137 for signal 9.
        std::string tail;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.find("ERROR") != std::string::npos || line.find("rror") != std::string::npos)
                tail = line;
        error = "the elastix program ended with status " +
                std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) +
                (tail.empty() ? std::string() : " (" + tail + ")");
        return false;
    }
    return true;
}

// A private folder for one run, removed with everything in it.
class WorkFolder
{
public:
    // mkdtemp replaces the X's in place and creates the folder for this user only. On failure the
    // path stays empty, which callers must check before use.
    WorkFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumetra-registration-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~WorkFolder()
    {
        // The overload with an error code is used so that a failed removal doesn't throw out of
        // the destructor.
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};
} // namespace

struct ElastixRegistration::Image
{
    FloatImage::Pointer image;
    // The voxel type stored in the file, kept because the voxels themselves are converted to float
    // on reading.
    itk::IOComponentEnum component = itk::IOComponentEnum::UNKNOWNCOMPONENTTYPE;
};

const char* ElastixRegistration::ElastixProgram()
{
    return "/usr/bin/elastix";
}

ElastixRegistration::ElastixRegistration() : m_progress(std::make_shared<Progress>())
{
    RegisterImageFormats();
}

ElastixRegistration::~ElastixRegistration() = default;

// The order of calls matters: the first series added becomes the fixed image, and the position of
// each series selects its target path when writing.
bool ElastixRegistration::AddImageSeries(const std::vector<std::string>& paths)
{
    if (m_images.size() >= 4)
    {
        Print(PRINT_ERROR, "Cannot register more than four images.");
        Print(PRINT_ERROR, "File:%s\nline:%d\n", SB_SOURCE_NAME, 22);
        return false;
    }
    if (paths.empty())
    {
        Fail("no file was given for the image series");
        return false;
    }
    try
    {
        auto image = std::make_shared<Image>();
        // Only the header of the first file is read here, to learn the component type; the whole
        // series is taken to have that type.
        itk::ImageIOBase::Pointer io =
            itk::ImageIOFactory::CreateImageIO(paths[0].c_str(), itk::CommonEnums::IOFileMode::ReadMode);
        if (!io)
        {
            Fail("\"" + paths[0] + "\" is not an image file that can be read");
            return false;
        }
        io->SetFileName(paths[0]);
        io->ReadImageInformation();
        image->component = io->GetComponentType();
        if (paths.size() == 1)
            image->image = ReadFloat(paths[0]);
        else
        {
            // The files are stacked along the third axis in the order given; nothing sorts them.
            auto reader = itk::ImageSeriesReader<FloatImage>::New();
            reader->SetFileNames(paths);
            reader->Update();
            image->image = reader->GetOutput();
            image->image->DisconnectPipeline();
        }
        // Appended only after a complete read, so a failed call leaves the list as it was.
        m_images.push_back(image);
        return true;
    }
    catch (const std::exception& e)
    {
        Fail(std::string("the image series could not be read: ") + e.what());
        return false;
    }
    catch (...)
    {
        Fail("the image series could not be read");
        return false;
    }
}

// True means only that the task was queued; registration errors show up later as a progress of -1.
bool ElastixRegistration::WriteRegisteredFiles(const std::vector<std::string>& targets)
{
    if (targets.size() != m_images.size())
    {
        Print(PRINT_ERROR,
              "Number of target paths given for registration must match number of images for registration.");
        Print(PRINT_ERROR, "File:%s\nline:%d\n", SB_SOURCE_NAME, 40);
        return false;
    }
    {
        // Reset before the task is queued, so that a caller polling right away doesn't take the
        // final value of an earlier run for this one.
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        m_progress->value = 0.0f;
    }
    // The task gets its own copies of the pointers and doesn't capture this, so it can finish
    // after the object is destroyed, and images added later don't affect it.
    std::shared_ptr<Progress> progress = m_progress;
    std::vector<std::shared_ptr<const Image>> images = m_images;
    TaskManager::GetInstance()->AddTask(new Task([progress, images, targets] {
        auto add = [&](float step) {
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->value += step;
        };
        try
        {
            const size_t n = images.size();
            FloatImage::Pointer fixed;
            for (size_t i = 1; i < n; ++i)
            {
                // The fixed image is prepared once, in the first round, and reused for every later
                // moving image.
                if (i == 1)
                {
                    // A copy of the fixed image: a signed 16-bit one is offset into 0..65535.
                    auto copy = itk::CastImageFilter<FloatImage, FloatImage>::New();
                    copy->SetInput(images[0]->image);
                    copy->Update();
                    fixed = copy->GetOutput();
                    fixed->DisconnectPipeline();
                    // Maps -32768 to 0, 0 to 32768 and 32767 to 65535. The shift is applied to the
                    // copy because the loaded image is shared with the object; a second run would
                    // otherwise shift it again.
                    if (images[0]->component == itk::IOComponentEnum::SHORT)
                    {
                        float* p = fixed->GetBufferPointer();
                        const size_t count = fixed->GetBufferedRegion().GetNumberOfPixels();
                        for (size_t k = 0; k < count; ++k)
                            p[k] += 32768.0f;
                    }
                    WriteRescaled(fixed, targets[0]);
                    add(0.1f);
                }
                // Lives for one round of the loop, so its files are deleted before the next image
                // starts, and also when an exception leaves the round.
                WorkFolder folder;
                if (folder.Path().empty())
                    throw std::runtime_error("no private temporary folder could be made");
                const std::string fixedFile = (folder.Path() / "fixed.mha").string();
                const std::string movingFile = (folder.Path() / "moving.mha").string();
                const std::string parameters = (folder.Path() / "parameters.txt").string();
                WriteFloat(fixed, fixedFile);
                WriteFloat(images[i]->image, movingFile);
                // The temporary stream is closed at the end of this statement, so the file is
                // complete before elastix opens it.
                std::ofstream(parameters) << kParameters;
                std::string error;
                if (!RunElastix(folder.Path(), fixedFile, movingFile, parameters, error))
                    throw std::runtime_error(error);
                // elastix numbers results by parameter file, and one is passed, hence 0; the
                // extension follows from ResultImageFormat in the parameters.
                FloatImage::Pointer result = ReadFloat((folder.Path() / "result.0.mha").string());
                WriteRescaled(result, targets[i]);
                // The fixed image counts for 0.1 and the moving ones share the rest: with four
                // images the progress goes 0.1, 0.4, 0.7, 1.0.
                add(0.9f / float(n - 1));
            }
            std::lock_guard<std::mutex> lock(progress->mutex);
            // Set outright, because the float steps may not add up to exactly 1.
            progress->value = 1.0f;
        }
        catch (const std::exception& e)
        {
            Fail(e.what());
            std::lock_guard<std::mutex> lock(progress->mutex);
            // Target files written before the failure stay on disk.
            progress->value = -1.0f;
        }
        catch (...)
        {
            Fail("an unknown error");
            std::lock_guard<std::mutex> lock(progress->mutex);
            progress->value = -1.0f;
        }
    }));
    return true;
}

float ElastixRegistration::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_progress->mutex);
    return m_progress->value;
}
