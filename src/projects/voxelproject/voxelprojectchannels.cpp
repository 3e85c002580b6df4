// Channels and shader presets of the voxel project: colour names, channel switches, saving and
// restoring a preset (render settings, colour ids, playback rate) and the automatic thumbnail.
//
// Preset keys come from ShaderPresetKeys (presets 0 to 9 only):
//   "<experiment>::" + "colorSwitch::" trimmed by p   vector of int32 (count, ids of slots 0-3)
//   "<experiment>::" + "playbackHz" trimmed by p      4 raw bytes: the playback-rate index
//   "<experiment>::" + "activeRenderer" numbered by p the render settings' active render; its
//                                                     presence means the preset was saved
#include <climits>
#include <cstring>

#include "capture/capturemanager.h"
#include "capture/saveimage.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"
#include "logging.h"
#include "misc/base64.h"
#include "projectfileio/dbaccessor.h"
#include "projects/voxelproject/voxelproject.h"
#include "taskmanager/taskmanager.h"

namespace
{
constexpr int kThumbnailEdge = 135;

void LogRefusedPreset(const char* what, int preset)
{
    Print(PRINT_WARNING, "%s: shader preset %d refused; presets are %d to %d", what, preset,
          ShaderPresetKeys::kFirstPreset, ShaderPresetKeys::kLastPreset);
}
} // namespace

VoxelProject::Colors VoxelProject::GetColorTypeFromStr(const std::string& text)
{
    for (int id = 0; id < COLOR_COUNT; ++id)
        if (GetColorNameStr(Colors(id)) == text)
            return Colors(id);
    return BLACK;
}

void VoxelProject::ToggleColorChannelSwitch(unsigned int channel)
{
    if (channel < 4)
        m_channelSwitches[int(channel)] = !m_channelSwitches[int(channel)];
    // Re-sending column 0 with its own colour sends the whole matrix with the new switches.
    SetColorForChannel(0, GetColorForChannel(0));
}

// ---- Presets ------------------------------------------------------------------------------------

bool VoxelProject::HasShaderPreset(int preset) const
{
    const std::optional<std::string> key = ShaderPresetKeys::ActiveRenderer(preset);
    if (!key || !m_isOpen)
        return false;
    // The stored value is a string (int32 length first); any value of at least those four
    // bytes means the preset was saved.
    std::string bytes;
    ProjectIO::Project project = m_project; // a handle sharing the same project
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    return db.Get(db.FullKey(*key).c_str(), bytes) && bytes.size() >= 4;
}

bool VoxelProject::SetShaderPreset(int preset)
{
    if (!ShaderPresetKeys::IsValidPreset(preset))
    {
        LogRefusedPreset("SetShaderPreset", preset);
        return false;
    }
    m_shaderPreset = preset;
    if (!HasShaderPreset(preset))
        return true;
    if (m_renderSchemes)
        m_renderSchemes->LoadShaderSettings(m_project, preset);
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const int rate = db.GetInt(ShaderPresetKeys::PlaybackHz(preset)->c_str(), m_playbackRateIndex);
    if (rate >= 0 && rate < GetFrameHzIndexEnd())
        m_playbackRateIndex = rate;
    else
        Print(PRINT_WARNING, "Shader preset %d: stored playback rate index %d is outside 0..%d; %d kept", preset, rate,
              GetFrameHzIndexEnd() - 1, m_playbackRateIndex);
    LoadSavedColorMatrix(false);
    // The other users see the restored render.
    ShareShaderSettings();
    return true;
}

bool VoxelProject::SaveShaderSettings()
{
    if (!m_isOpen || !m_renderSchemes)
    {
        Print(PRINT_WARNING, "Shader settings not saved: no project is open");
        return false;
    }
    const int preset = m_shaderPreset;
    if (!m_renderSchemes->SaveShaderSettings(m_project, preset))
        return false;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    const std::vector<int32_t> ids{m_colorIds[0], m_colorIds[1], m_colorIds[2], m_colorIds[3]};
    const bool colours = db.Put<std::vector<int32_t>>(db.FullKey(*ShaderPresetKeys::ColorSwitch(preset)).c_str(), ids);
    const bool rate = db.PutInt(ShaderPresetKeys::PlaybackHz(preset)->c_str(), m_playbackRateIndex);
    if (!colours || !rate)
    {
        Print(PRINT_ERROR, "Shader preset %d of %s: the channel colours or the playback rate could not be stored",
              preset, GetProjectName().c_str());
        return false;
    }
    if (m_core)
        if (VolumeLibrary* library = m_core->GetVolumeLibrary())
            if (library->HasEntry(GetProjectName()) && library->GetEntry(GetProjectName()).thumbnail.empty())
                SetAutoThumbnail();
    return true;
}

// ---- Automatic thumbnail ------------------------------------------------------------------------

void VoxelProject::SetAutoThumbnail()
{
    CaptureManager* capture = m_core ? m_core->GetCaptureManager() : nullptr;
    if (!capture)
    {
        Print(PRINT_WARNING, "No thumbnail for %s: there is no capture manager", GetProjectName().c_str());
        return;
    }
    // The capture and the encoding may finish after the project is gone: they hold only the
    // project's alive token, its name and the core.
    std::weak_ptr<int> alive = m_aliveToken;
    Core* core = m_core;
    const std::string name = GetProjectName();
    auto onFrame = [alive, core, name](Raster frame)
    {
        if (alive.expired())
            return;
        core->GetCaptureManager()->SetIsThumbnailCapture(false);
        // The PNG is made on the pool; the library entry is changed on the frame-loop thread,
        // in the pool's completion step, where every other user of the library runs.
        TaskManager::GetInstance()->AddPriorityTask(new Task(
            [alive, core, name, frame](std::function<void()>& callback)
            {
                if (frame.GetSize().z != 1)
                {
                    Print(PRINT_ERROR, "No thumbnail for %s: the capture is not a picture", name.c_str());
                    return;
                }
                const Raster image = ConvertRasterToImage(frame, glm::ivec2(kThumbnailEdge));
                const std::vector<uint8_t> png = image.Valid() ? SavePNG(image) : std::vector<uint8_t>();
                if (png.empty())
                {
                    Print(PRINT_ERROR, "No thumbnail for %s: the picture could not be encoded", name.c_str());
                    return;
                }
                std::string text = Base64Encode(png.data(), uint32_t(png.size()));
                callback = [alive, core, name, text = std::move(text)]()
                {
                    if (alive.expired())
                        return;
                    VolumeLibrary* library = core->GetVolumeLibrary();
                    if (!library || !library->HasEntry(name))
                        return;
                    VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
                    entry.thumbnail = text;
                    library->PutEntry(entry, "", true);
                };
            }));
    };
    capture->SetReciever(std::make_shared<FrameCallbackReceiver>(glm::ivec2(kThumbnailEdge), false, onFrame));
    capture->SetIsThumbnailCapture(true);
}
