// LiveProjectBuilder: a project that grows by one time point whenever a new image has been
// written to its live directory, or whenever the host pushes a frame of voxels. The voxel project
// makes one when the local user makes it live (VoxelProject::MakeLiveProject) and calls Update
// once per frame.
//
// Update lists the directory's TIFF files (".tif" or ".tiff" in any case, in the order the file
// system lists them by time), takes them in sets of "liveFilesPerImage" files (one file per
// channel, 1 to 4) and converts the next complete set into the next time point on the shared
// thread pool, one conversion at a time. When it has fallen behind, every complete set but the
// newest becomes a copy of the previous time point (its index entries point at the same blocks)
// and counts as a dropped frame. A file counts as complete once its size was the same at two
// Updates in a row (another program may still be writing it; Linux has no open-file test).
//
// A project without a block size (made by ProjectIO::CreateProject and never converted) takes
// its geometry from the first image: the image's size halved (rounding up) until a block holds
// at most ConversionDriver::GetMaxBlockSize() voxels, each axis rounded up to a multiple of 4,
// the number of halvings as the pyramid height.
//
// Pushed frames (AddDataFrame) are copied into a block of the project's type at once (packed
// rows of the frame, channel i going to project channel channels[i]) and converted as a
// fragment placed by the frame's transformation into its time point; the octree driver then drops
// its block textures (on the frame-loop thread, in TaskManager::Update).
//
// Refused with a log line: "liveFilesPerImage" below 1 or above 4, a pushed frame whose size,
// channel list or project type does not make a block.
//
// Copies share one state: the flags, the figures and the queued work. Flags written by the pool
// threads are atomics. The state stays alive until the work queued on it has ended.
//
// Threads: Update, AddDataFrame and the destructor on the frame-loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "projectfileio/project.h"

class OctreeDriver;

class LiveProjectBuilder
{
public:
    // A frame pushed by the host.
    struct DataFrame
    {
        const uint8_t* data = nullptr; // owned by the caller: packed rows, channels interleaved
        glm::ivec3 dataSize{0};
        int timepointIndex = 0;
        std::vector<int> channels; // per frame channel, the project channel it goes to
        glm::mat4 transformation{1.0f};
    };

    LiveProjectBuilder(ProjectIO::Project project, OctreeDriver* driver);
    LiveProjectBuilder(const LiveProjectBuilder& other);
    LiveProjectBuilder(LiveProjectBuilder&& other) noexcept;
    LiveProjectBuilder& operator=(const LiveProjectBuilder& other);
    LiveProjectBuilder& operator=(LiveProjectBuilder&& other) noexcept;
    // When the last builder of the state goes, queued work no longer reaches the octree driver.
    ~LiveProjectBuilder();

    // Scans the live directory and starts at most one conversion.
    void Update();
    // Copies the frame into a block (so *consumed is true when this returns; false when the frame
    // is refused) and queues its conversion.
    void AddDataFrame(const DataFrame& frame, bool* consumed);
    int GetDroppedFramesCount() const;
    // Seconds the last conversion took; -1 until one has finished.
    float GetLastFrameSeconds() const;
    // Whether a conversion of this builder is queued or running.
    bool IsBusy() const;
    // The watched directory; empty when none is set.
    std::string GetLiveDirectory() const;

private:
    struct State;
    void AddTimepoint(const std::vector<std::string>& files);
    void AddDummyTimepoint(int timepoint);
    void Release();

    std::shared_ptr<State> m_state;
};
