// ElastixRegistration: registers up to three image series onto a first one and writes all of
// them as 16-bit unsigned image files. The host adds the series (AddImageSeries), starts the work
// (WriteRegisteredFiles) and polls GetProgress until it reaches 1; -1 tells that the run failed
// (an unreadable image, a failed registration, an unwritable target; the reason is logged).
//
// The images are read, rescaled and written with ITK (the file format follows the path's
// extension); each moving image is registered onto the fixed one by Debian's elastix program
// (translation transform, mutual information), run without a shell in a private temporary
// folder that is removed afterwards, its exit status checked. The work runs as one task of the
// shared thread pool on its own copy of the images, so that nothing escapes the task, a second
// run finds the images as they were added (a signed 16-bit fixed image is offset once per run),
// and the object may go while a run is under way.
//
// Threads: AddImageSeries, WriteRegisteredFiles and GetProgress on the host's thread; images are
// not added while a run is under way.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ElastixRegistration
{
public:
    // The image of one series (ITK types stay in the source file).
    struct Image;

    ElastixRegistration();
    ~ElastixRegistration();
    ElastixRegistration(const ElastixRegistration&) = delete;
    ElastixRegistration& operator=(const ElastixRegistration&) = delete;

    // Reads the files as one series (one file may hold a whole volume) and appends the image;
    // false (logged) when four images are held or the files cannot be read as one volume.
    bool AddImageSeries(const std::vector<std::string>& paths);
    // Starts the task; false (logged) when the number of paths differs from the number of
    // images.
    bool WriteRegisteredFiles(const std::vector<std::string>& targets);
    // 0 to 1 while a run goes on and when it has ended; -1 after a failed run.
    float GetProgress();

    // The program run for each registration.
    static const char* ElastixProgram();

private:
    struct Progress
    {
        std::mutex mutex;
        float value = 0.0f;
    };
    std::vector<std::shared_ptr<const Image>> m_images;
    std::shared_ptr<Progress> m_progress;
};
