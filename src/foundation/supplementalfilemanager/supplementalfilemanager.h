// SupplementalFileManager: shows one supplemental picture at a time on the display screens of the
// virtual room, framed to 3:2: a PNG of the supplemental library (program-data folder), or, when
// the library has no file of that name, the image bytes another user shared through the world
// state. It steps through the slide show (the library's active files) by index, follows the
// shared image while a multi-user session is connected or a narration plays, shares the shown
// file with the other users (in the background) and puts its name into narration recordings.
//
// Safety. Names from the world state (peers, recordings) are reduced to their last path element;
// shared bytes are bounded in size and in pixels before they are decoded, and are decoded from a
// private temporary file of this process (mode 0600, removed at once) rather than from a fixed
// work file in a folder shared by every user; publishing reads the file on a pool thread and
// hands the bytes back to the frame thread, which alone talks to the multi-user client. The
// displayed name changes only when a picture was actually shown.
//
// Card files (".vxc") show the picture saved in the card; while a presentation plays, its
// embedded files stand for the library's.
//
// Threads: every operation runs on the frame-loop thread; the publish task's file read runs on
// the shared thread pool.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/voxels/raster.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

class Core;

class SupplementalFileManager
{
public:
    // Largest shared picture taken from the world state: bytes, and pixels per side.
    static constexpr size_t kMaxSharedImageBytes = 64u << 20;
    static constexpr uint32_t kMaxSharedImageSide = 16384;

    explicit SupplementalFileManager(Core* core);
    ~SupplementalFileManager();
    SupplementalFileManager(const SupplementalFileManager&) = delete;
    SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

    std::string GetDisplayImageName() const { return m_displayImageName; }
    int GetSlideIndex() const { return m_slideIndex; }
    // Shows the file at path below the program-data folder ("supplemental/<name>", an entry of
    // the active files list); an empty path or one that is neither a PNG nor a card clears the
    // display; a missing file changes nothing.
    void SetDisplayImage(const boost::filesystem::path& path);
    // Shows active file number index; index == count (or < 0) clears the display, index > count
    // shows the first file.
    void SetSlideIndex(int index);
    // Restores the scene saved in a card file (with its attached project when it names one).
    void LaunchVXC(const boost::filesystem::path& path);
    // Per frame: follows the shared picture while connected or while a narration plays; a
    // changed active folder resets the slide index.
    void Update(float dt);

    // The 3:2 frame of a picture of size (w, h, d): the frame's size and where the picture sits.
    static void FrameSize(const glm::ivec3& picture, glm::ivec3& frame, glm::ivec3& position);

private:
    void ClearDisplay();
    void ShowImageFile(const boost::filesystem::path& path);
    void ShowCardFile(const boost::filesystem::path& path);
    // Finds the named file (library first, then the world state's bytes) and shows it; false
    // when there was nothing to show.
    bool DisplayImageFile(const std::string& name);
    bool DisplayCardFile(const boost::filesystem::path& path);
    // The world state's shared bytes, or source's bytes, shown under name; recorded is the name
    // a recording gets.
    bool ShowSharedBytes(const std::string& name, const std::string& recorded);
    bool ShowSourceBytes(const std::string& name, const SB::FileHandle& source, const std::string& recorded);
    // name is on display now; a recording gets recorded.
    void Shown(const std::string& name, const std::string& recorded);
    // Decodes, frames and shows PNG bytes / a PNG file; false (logged) when it cannot be read.
    bool ShowPNGBytes(const std::string& bytes, const char* origin);
    bool ShowPNGFile(const std::string& path);
    void PublishImageFile(const boost::filesystem::path& path);
    void PublishCardFile(const boost::filesystem::path& path);
    int ActiveFileCount() const;

    Core* m_core;
    std::string m_sharedImageName;
    std::string m_displayImageName;
    int32_t m_slideIndex = 0;
    // Cleared when the manager goes, so that a publish finishing later does nothing.
    std::shared_ptr<std::atomic<bool>> m_alive;
};
