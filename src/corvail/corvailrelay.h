// CorvailRelay: publishes a project or a presentation on the sharing service. It zips the
// project's files when asked, stores the thumbnail, asks the service's relay for a signed upload
// address for each file, uploads the file there with an HTTP PUT (synchronously, on the calling
// thread, with the room manager's progress bar), and returns the address of the service's page
// on which the user completes the publication.
//
// The relay and the web site are the settings "sharingRelayURL" and "sharingFrontEndURL". Where
// a file cannot be read, zipped or uploaded (no relay address, transfer error, non-2xx reply),
// its address in the page is the message asking the user to select the file on the form.
// Temporary files live in the local application-data folder and are removed by the call that
// made them; no other file is ever deleted.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class RoomManager;

class CorvailRelay
{
public:
    CorvailRelay() = default;

    // kind: "projects" or "presentations"; thumbnail: PNG data in base64, or with
    // thumbnailIsFile a file path, or empty; zipFirst: path is a project file (".vxg") to zip
    // with its metadata archive; otherwise path is uploaded as it is.
    std::string HandleUpload(const std::string& kind, const std::string& name, const std::string& thumbnail,
                             bool thumbnailIsFile, bool zipFirst, const std::string& path, const std::string& notes);
    void SetRoomManager(RoomManager* roomManager) { m_roomManager = roomManager; }
    RoomManager* GetRoomManager() const { return m_roomManager; }

    static constexpr const char* kUploadFailed =
        "The automatic upload for this item has failed. Please select the proper file on the form";
    // The longest wait for the relay's answer.
    static constexpr int kMaxWaitSeconds = 60;

    // name as it may appear in a file name: letters, digits, "-", "_", "." and spaces, other
    // bytes replaced by "_", no leading dots, at most 100 bytes; "upload" when nothing is left.
    static std::string SafeFileName(const std::string& name);

private:
    std::string ZipProject(const std::string& projectPath, const std::string& name);
    std::string CreateImageFile(const std::string& base64Png, const std::string& name);
    std::string GetPostURL(const std::string& filePath, const std::string& kind);
    std::string Upload(const std::string& kind, const std::string& filePath, const std::string& name);
    std::string FormFrontEndUrl(const std::string& uploadUrl, const std::string& kindSingular,
                                const std::string& thumbnailUrl, const std::string& notes, const std::string& name);
    int ProgressFunc(int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal, int64_t uploaded);
    void DeleteUploadFile(const std::string& path);

    static int ProgressTrampoline(void* relay, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                                  int64_t uploaded);

    RoomManager* m_roomManager = nullptr;
    int m_progressCalls = 0;
    // The temporary files this upload made (the only ones it deletes).
    std::set<std::string> m_created;
};
