#include "presentations/presentationmanager.h"

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "capture/videorecording.h"
#include "core.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/presentationlibrary.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "hud/hud.h"
#include "keyframes/keyframemanager.h"
#include "logging.h"
#include "narration/narrationplayer.h"
#include "presentations/podium.h"
#include "preview/preview.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfile.h"

namespace
{
constexpr const char* kSource = "presentationmanager";
constexpr int kWarningMilliseconds = 3000;
} // namespace

void PresentationManager::ShowWarning(const std::string& text) const
{
    Print(PRINT_WARNING, "%s", text.c_str());
    if (HUD* hud = m_core ? m_core->GetHUD() : nullptr)
        hud->ShowWarning(text, kWarningMilliseconds);
}

PresentationFile PresentationManager::ReadPresentationFile(const boost::filesystem::path& path,
                                                           SB::Location::Type location, bool* ok) const
{
    if (ok)
        *ok = false;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(kSource, __LINE__, "%s", "Failed to open selected vxp file");
        return PresentationFile();
    }
    PresentationFile presentation;
    if (!DeserialisePresentation(file, presentation))
    {
        Print(PRINT_ERROR, "The presentation \"%s\" is damaged: it ends before its last field (at byte %zu of %zu)",
              path.string().c_str(), file.Tell(), file.GetSize());
        return PresentationFile();
    }
    if (ok)
        *ok = true;
    return presentation;
}

boost::filesystem::path PresentationManager::FindPresentation(const std::string& name) const
{
    if (const PresentationLibrary* library = m_core ? m_core->GetPresentationLibrary() : nullptr)
        for (const boost::filesystem::path& p : library->GetFiles())
            if (p.stem() == boost::filesystem::path(name))
                return p;
    return boost::filesystem::path();
}

bool PresentationManager::PassesBuildCheck(const PresentationFile& presentation) const
{
    const uint32_t build = m_core ? uint32_t(m_core->GetBuildNumber()) : 0u;
    if (build != 0 && build < presentation.header.minBuildNumber)
    {
        ShowWarning("Update Required");
        return false;
    }
    return true;
}

bool PresentationManager::TakePresentation(const boost::filesystem::path& path, SB::Location::Type location)
{
    bool read = false;
    PresentationFile presentation = ReadPresentationFile(path, location, &read);
    if (!read)
        return false;
    m_currentPresentation = std::move(presentation);
    m_currentPath = path;
    return PassesBuildCheck(m_currentPresentation);
}

bool PresentationManager::StartNarration(int index)
{
    NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    const std::vector<PresentationFile::Narration>& narrations = m_currentPresentation.narrations;
    if (index < 0 || size_t(index) >= narrations.size())
    {
        Print(PRINT_ERROR, "The presentation \"%s\" has no narration %d (it has %zu)",
              m_currentPresentation.header.title.c_str(), index, narrations.size());
        m_state = 0;
        return false;
    }
    m_narrationIndex = index;
    const bool ok = player && player->PlayPresentation(narrations[size_t(index)]);
    m_state = ok ? 1 : 0;
    return ok;
}

bool PresentationManager::PlayPresentation(const std::string& name, int index)
{
    if (Podium* podium = m_core ? m_core->GetPodium() : nullptr)
        podium->SetMode(0);
    if (Preview* preview = m_core ? m_core->GetPreview() : nullptr)
        preview->SetDirty(true);
    const boost::filesystem::path path = FindPresentation(name);
    if (path.empty())
    {
        m_elapsedSeconds = 0.0f;
        if (m_playCallback)
            m_playCallback();
        return false;
    }
    if (!TakePresentation(path, SB::Location::ProgramData))
        return false;
    const bool ok = StartNarration(index);
    m_elapsedSeconds = 0.0f;
    if (m_playCallback)
        m_playCallback();
    return ok;
}

bool PresentationManager::PlayPresentation(const boost::filesystem::path& path)
{
    if (!SB::FileSystem::IsFile(path, SB::Location::Resources))
        return false;
    if (!TakePresentation(path, SB::Location::Resources))
        return false;
    return StartNarration(0);
}

void PresentationManager::StopPlaying()
{
    m_state = 0;
    m_narrationIndex = 0;
    if (SupplementalFileManager* supplemental = m_core ? m_core->GetSupplementalFileManager() : nullptr)
        supplemental->SetSlideIndex(-1);
    if (m_stopCallback)
        m_stopCallback();
}

void PresentationManager::Update(float)
{
    const NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr;
    if (m_state != 1 || !player || player->GetState() != NarrationPlayer::STATE_IDLE)
        return;
    ++m_narrationIndex;
    const std::vector<PresentationFile::Narration>& narrations = m_currentPresentation.narrations;
    if (m_narrationIndex >= 0 && size_t(m_narrationIndex) < narrations.size())
    {
        // A narration that cannot start leaves the player idle: the next update moves on.
        m_core->GetNarrationPlayer()->PlayPresentation(narrations[size_t(m_narrationIndex)]);
    }
    else
    {
        m_currentPresentation = PresentationFile();
        m_state = 0;
        const KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
        if (keyFrames && keyFrames->GetIsCapturing())
        {
            if (CaptureManager* capture = m_core->GetCaptureManager())
                if (const std::shared_ptr<CaptureReciever>& receiver = capture->GetCaptureReceiver())
                    receiver->SetEndTime(0);
            if (SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
                supplemental->SetDisplayImage(boost::filesystem::path());
        }
    }
    if (m_highlightCallback)
        m_highlightCallback();
}

std::vector<std::string> PresentationManager::CheckProjects(const std::string& name, bool* ok)
{
    if (ok)
        *ok = false;
    std::vector<std::string> missing;
    const boost::filesystem::path path = FindPresentation(name);
    if (path.empty())
        return missing;
    bool read = false;
    const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData, &read);
    if (!read)
        return missing;
    if (ok)
        *ok = true;
    const VolumeLibrary* volumes = m_core ? m_core->GetVolumeLibrary() : nullptr;
    for (const PresentationFile::NarrationProject& project : presentation.projects)
        if (!volumes || volumes->GetProjectByHash(project.hash).name.empty())
            missing.push_back(project.name);
    if (!missing.empty())
        ShowWarning("You are missing projects \nshown in this presentation");
    return missing;
}

namespace
{
int32_t TotalSeconds(const PresentationFile& presentation)
{
    uint32_t total = 0;
    for (const PresentationFile::Narration& narration : presentation.narrations)
        total += uint32_t(narration.narrationDurationSeconds);
    return int32_t(total);
}
} // namespace

int32_t PresentationManager::GetPresentationDuration(const std::string& name) const
{
    const std::string component = LibraryFiles::ToFileNameComponent(name);
    if (component.empty())
    {
        SB_ERROR_REPORT(kSource, __LINE__, "%s", "Failed to open selected vxp file");
        return 0;
    }
    return TotalSeconds(
        ReadPresentationFile(boost::filesystem::path("presentation") / (component + ".vxp"), SB::Location::ProgramData));
}

int32_t PresentationManager::GetCurrentPlayingPresentationDuration() const
{
    return TotalSeconds(m_currentPresentation);
}

float PresentationManager::GetElapsedPresentationTime(const std::string& narrationName) const
{
    double sum = 0.0;
    for (const PresentationFile::Narration& narration : m_currentPresentation.narrations)
    {
        if (narration.narrationName == narrationName)
            return float(sum);
        sum += double(narration.narrationDurationSeconds);
    }
    return float(sum);
}

void PresentationManager::SetNarrationIndex(int index)
{
    const int n = int(m_currentPresentation.narrations.size());
    if (n == 0)
        return;
    if (index < 0)
        m_narrationIndex = n - 1;
    else if (index >= n)
        m_narrationIndex = -1;
    else
        m_narrationIndex = index - 1;
}

void PresentationManager::RecordVideo()
{
    VideoRecording::Start(m_core, m_currentPresentation.header.title, "Recording Presentation Video");
}
