// NarrationPlayer: recording (the countdown's end, the snapshot that opens every recording, the
// preview picture), stopping, saving and discarding, trimming a played narration, and recording
// a new voice track over a playing narration (redub).
#include "narration/narrationplayer.h"

#include <algorithm>
#include <cstring>

#include <glm/glm.hpp>

#include "capture/capturemanager.h"
#include "capture/capturereceiver.h"
#include "configsettings/configmanager.h"
#include "core.h"
#include "datalibraries/libraryfiles.h"
#include "datalibraries/narrationlibrary.h"
#include "dronecamera/dronecamera.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/meshset/meshset.h"
#include "foundation/multivariatedata/mvdvisualization.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/supplementalfilemanager/supplementalfilemanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "interactiveobject/interactiveobject.h"
#include "logging.h"
#include "menustates/menustatemachine.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationstream.h"
#include "presentations/roommanager.h"
#include "projects/baseproject.h"
#include "projects/itransformation.h"
#include "projects/voxelproject/voxelproject.h"
#include "sbframework/sbcamera.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbvrworldtransform.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"

namespace
{
constexpr const char* kSource = "narration/narrationplayer";

// The file starts empty and grows in memory. The path is a label carried by the handle:
// SaveRecording reads the recording's name back from it.
SB::FileHandle NewStream(const std::string& path)
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), boost::filesystem::path(path));
}

// The settings a recording snapshot carries for the narrator's avatar and the room.
uint8_t SettingByte(const char* name)
{
    // The cast keeps the low 8 bits, so a setting of 300 would be shared as 44.
    return uint8_t(ConfigManager::GetIntVariable(name));
}

// A project's own shared settings, its meshes' transforms and its movie state.
void ShareProject(MultiplayerClient& client, BaseProject& project, bool attached)
{
    // A project that is not a voxel project gives null here, and then only its name, transform and
    // own settings are shared. The attached and the opened project use separate client calls, so
    // one snapshot can hold both.
    VoxelProject* voxels = project.ToVoxelProject();
    std::shared_ptr<MeshSet> meshes = voxels ? voxels->GetMeshSetPtr() : nullptr;
    if (attached)
    {
        client.UpdateAttachedProject(project.GetProjectName());
        if (project.GetTransformation())
            client.UpdateAttachedProjectTransform(project.GetTransformation()->GetTransform());
        if (meshes)
            client.UpdateAttachedMeshTransform(meshes->GetTransform());
    }
    else
    {
        client.UpdateOpenedProject(project.GetProjectName());
        if (project.GetTransformation())
            client.UpdateProjectTransform(project.GetTransformation()->GetTransform());
        if (meshes)
            client.UpdateMeshTransform(meshes->GetTransform());
    }
    project.ShareProjectSettings();
    if (meshes)
        meshes->ShareMeshTransforms();
    if (!voxels)
        return;
    // The attached project ends here: decorations, plots, onion tracking and counting points are
    // shared for the opened project only.
    if (attached)
    {
        if (voxels->GetRenderSchemes())
            client.UpdateAttachedRasterPalette(voxels->GetRenderSchemes()->GetRaster());
        client.UpdateAttachedTimepointID(voxels->GetCurrentFrameId());
        client.UpdateIsAttachedMoviePlaying(voxels->GetIsPlaying());
        client.UpdateAttachedFrameHz(uint8_t(voxels->GetFrameHzIndex()));
        return;
    }
    if (DecoratorToolManager* decorations = project.GetDecoratorToolManager())
    {
        client.UpdateArrowDecorations(decorations->GetArrowContainer());
        client.UpdateBoxDecorations(decorations->GetBoxContainer());
    }
    // Only the first plot is shared, even when the project holds several.
    const std::vector<std::shared_ptr<MVD::Visualization>>& plots = voxels->GetMultivariateData();
    if (!plots.empty() && plots.front())
    {
        if (plots.front()->GetInteractiveBox())
            client.UpdateMVDTransform(plots.front()->GetInteractiveBox()->GetTransformation());
        client.UpdateMVDAxisIndex(plots.front()->GetAxisIndex());
    }
    if (voxels->GetRenderSchemes())
        client.UpdateRasterPalette(voxels->GetRenderSchemes()->GetRaster());
    OnionTrackingManager* onions = project.GetOnionTrackingManager();
    if (onions)
        onions->UpdateWorldState();
    client.UpdateTimepointID(voxels->GetCurrentFrameId());
    client.UpdateIsMoviePlaying(voxels->GetIsPlaying());
    client.UpdateFrameHz(uint8_t(voxels->GetFrameHzIndex()));
    if (CountingPointManager* counting = project.GetCountingPointManager())
        counting->SyncCountingPoints();
    if (onions)
        onions->UpdateWorldState();
}
} // namespace

// Recording does not start here. Update counts the time down and calls Record when it reaches
// zero.
void NarrationPlayer::RecordWithCountdown(const std::string& name)
{
    // Zero means that no countdown runs. A second request during a countdown is ignored, so the
    // first name stays in force.
    if (m_countdown != 0.0f)
        return;
    m_countdown = kCountdownSeconds;
    m_recordingName = name;
}

// Moves the player from idle to recording. The client must write into the stream before
// WriteSnapshot runs, since the snapshot is made of ordinary client updates and is recorded like
// any later change.
bool NarrationPlayer::Record()
{
    // A finished recording that is neither saved nor discarded also refuses here, so a new one
    // cannot replace its stream.
    if (m_state != STATE_IDLE)
    {
        Refuse(__LINE__, "NarrationPlayer is in wrong state for recording.");
        return false;
    }
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client)
    {
        SB_ERROR_REPORT(kSource, __LINE__, "%s", "Nothing is recorded: there is no multi-user client to record");
        return false;
    }
    m_stream = NewStream(m_recordingName);
    // The set belongs to one recording. It is emptied before the image on display is added, so
    // files of an earlier recording are not listed with this one.
    m_requiredSupplementalFiles.clear();
    client->Init();
    client->Record(m_stream);
    m_state = STATE_RECORDING;
    if (const SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager())
        RequireSupplementalFile(supplemental->GetDisplayImageName());
    WriteSnapshot();

    // The preview: the first frame rendered from now on, without the interfaces.
    if (CaptureManager* capture = m_core->GetCaptureManager())
    {
        // The receiver can outlive the player. The callback holds the flag weakly and touches the
        // player only while the flag exists and is true.
        std::weak_ptr<bool> alive = m_alive;
        capture->SetReciever(std::make_shared<FrameCallbackReceiver>(
            glm::ivec2(kPreviewWidth, kPreviewHeight), false,
            [this, alive](Raster frame)
            {
                const std::shared_ptr<bool> living = alive.lock();
                if (!living || !*living)
                    return;
                // The preview becomes an empty stream first, so a frame that is not valid leaves
                // an empty picture and not one from an earlier recording.
                m_preview = NewStream("");
                if (frame.Valid())
                {
                    // The frame is flipped vertically before it is stored. If the flip yields
                    // nothing valid, the frame is stored as it came.
                    Raster upright = frame.MirrorY();
                    SB::Write(m_preview, upright.Valid() ? upright : frame);
                }
            }));
    }
    // Update takes one off per call until the count is zero.
    m_hideInterfacesFrames = kHiddenInterfaceFrames;
    return true;
}

// Shares the whole current state once, so that a replay can start from the recording alone. The
// core and the client are used without a test: Record has checked both before it calls this.
void NarrationPlayer::WriteSnapshot()
{
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    const SupplementalFileManager* supplemental = m_core->GetSupplementalFileManager();
    RoomManager* room = m_core->GetRoom();
    client.UpdateSupplementalImage(supplemental ? supplemental->GetDisplayImageName() : std::string(),
                                   SB::FileHandle());
    client.UpdateAvatarEmotion(SettingByte("avatarEmotion"));
    client.UpdateUserColor(ConfigManager::GetIntVariable("avatarColorARGB"));
    // Without a room the snapshot says that the room is on, with table mode 0 and no chairs.
    client.UpdateIsRoomOn(room ? room->GetRoomVisibilityState() : true);
    // The shared sky box carries the keep-floor-and-screens switch as the value 8.
    const int sky = ConfigManager::GetIntVariable("skyboxID");
    // For an id below 8 the exclusive or adds the flag: sky box 3 is shared as 11.
    client.UpdateSkyboxID(room && room->GetKeepTVandFloor() ? sky ^ 8 : sky);
    const MenuStateMachine* menus = m_core->GetMenuStateMachine();
    const MenuState* top = menus ? menus->GetCurrentState() : nullptr;
    client.UpdateNarrationMenuState(top ? top->GetType() : 0);
    client.UpdateRoomBrightnessValue(ConfigManager::GetFloatVariable("roomBrightness"));
    client.UpdateAutoBrightness(ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
    client.UpdateConferenceTableID(room ? static_cast<uint8_t>(room->GetTableMode()) : uint8_t(0));
    client.UpdateChairCount(room ? static_cast<uint8_t>(room->GetChairCount()) : uint8_t(0));
    client.UpdateUserAvatarInfo(ConfigManager::GetStringVariable("avatarGlbURL"), SettingByte("avatarGlbVersion"), true);
    const float cutDistance = ConfigManager::GetFloatVariable("surfaceCutOffset");
    const bool cutMeshes = ConfigManager::GetBoolVariable("cutMesh");
    client.UpdateMeshCutDistance(cutDistance);
    client.UpdateCutMeshes(cutMeshes);
    // The two cut values are also written straight into the local world state, besides going
    // through the client.
    if (StateSync::WorldState* world = WorldState())
    {
        world->SetBlockValue(StateSync::StateBlock::kMeshCutDistance, cutDistance);
        world->SetBlockValue(StateSync::StateBlock::kCutMeshes, cutMeshes);
    }

    // Without an open project a lone line break is shared as its name, so the snapshot still holds
    // an entry for the opened project.
    if (BaseProject* project = m_core->GetProject())
        ShareProject(client, *project, false);
    else
        client.UpdateOpenedProject("\n");
    if (VoxelProject* attached = m_core->GetAttachedProject())
        ShareProject(client, *attached, true);

    // The viewer: the drone's view while the drone films, otherwise the user's head and gaze.
    const DroneCamera* drone = m_core->GetDroneCamera();
    const SB::VRWorldTransform* transform = m_core->GetVRWorldTransform();
    const SB::Camera* camera = m_core->GetCamera();
    if (drone && drone->GetIsDroneEnabled())
    {
        client.UpdateNarrationViewerPosition(drone->GetDronePosition());
        // A drone standing exactly on its focus point has no direction, and normalising a zero
        // vector would divide by zero. The zero vector is shared instead.
        const glm::vec3 toFocus = drone->GetFocusPoint() - drone->GetDronePosition();
        client.UpdateNarrationViewerLookDirection(glm::length(toFocus) > 0.0f ? glm::normalize(toFocus)
                                                                              : glm::vec3(0.0f));
    }
    else
    {
        client.UpdateNarrationViewerPosition(transform ? transform->GetWorldHeadPosition() : glm::vec3(0.0f));
        client.UpdateNarrationViewerLookDirection(camera ? camera->GetDirection() : glm::vec3(0.0f));
    }
}

// Ends the client's recording and keeps what SaveRecording will need: the project names, the
// duration and the stream. Nothing is written to the library yet.
bool NarrationPlayer::StopRecording()
{
    if (m_state != STATE_RECORDING)
    {
        Refuse(__LINE__, "NarrationPlayer is in wrong state to stop recording.");
        return false;
    }
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    m_recordedProjectNames.clear();
    if (client)
    {
        // Names and time are taken while the client is still recording, before it is disconnected
        // and shut down.
        const std::set<std::string> projects = client->GetRecordedProjects();
        m_recordedProjectNames.assign(projects.begin(), projects.end());
        const double time = client->GetTime();
        // Converting a double outside the range of int32_t is undefined, so such a time becomes 0.
        // NaN fails both comparisons and also gives 0. Fractions are dropped: 12.9 becomes 12.
        m_recordedDurationSeconds = time >= 0.0 && time < 2147483647.0 ? int32_t(time) : 0;
        client->Disconnect();
        client->Deinit();
    }
    // The player stays in this state until SaveRecording or DiscardRecording makes it idle again.
    m_state = STATE_RECORDED;
    return true;
}

// Hands the finished recording to the library, then releases it and returns to idle.
void NarrationPlayer::SaveRecording()
{
    // The name comes from the stream and not from m_recordingName, which RecordWithCountdown may
    // have changed since this recording began.
    const std::string name = m_stream.GetPath().string();
    NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr;
    // The library gets the form of the name that can serve as a file name. When nothing usable is
    // left the result is empty, and the recording is not stored.
    const std::string component = LibraryFiles::ToFileNameComponent(name);
    if (!library)
        Print(PRINT_ERROR, "The recording \"%s\" is not saved: there is no narration library", name.c_str());
    else if (component.empty())
        Print(PRINT_ERROR, "The recording \"%s\" is not saved: its name does not make a file name", name.c_str());
    else
    {
        // A missing stream or preview is replaced by an empty one, so the library gets a valid
        // handle for both.
        SB::FileHandle stream = m_stream.Valid() ? m_stream : NewStream(name);
        library->CreateNarrationFile(m_core->GetBuildNumber(), component, stream, m_recordedDurationSeconds,
                                     m_recordedProjectNames,
                                     std::vector<std::string>(m_requiredSupplementalFiles.begin(),
                                                              m_requiredSupplementalFiles.end()),
                                     m_preview.Valid() ? m_preview : NewStream(""));
    }
    // This runs on every path, so a recording that was not saved is not kept either.
    m_stream = SB::FileHandle();
    m_preview = SB::FileHandle();
    m_state = STATE_IDLE;
    m_areMenusDirty = {true, true};
    // In a session Update copies the shared state into m_state. If the shared value were left at
    // another state, the next update would undo the change to idle.
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(STATE_IDLE);
}

// Drops the stream and the preview without touching the library, and shares the idle state for the
// same reason as SaveRecording.
void NarrationPlayer::DiscardRecording()
{
    m_stream = SB::FileHandle();
    m_preview = SB::FileHandle();
    m_state = STATE_IDLE;
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr)
        client->UpdateNarrationState(STATE_IDLE);
}

// Cuts off everything after the pause position, stores the shortened narration under its old name
// and ends the playing. The refusals leave the stream and its position unchanged.
bool NarrationPlayer::TrimRemaining()
{
    if (m_state != STATE_PAUSED)
    {
        Refuse(__LINE__, "Must be paused to trim narration. Not trimming.");
        return false;
    }
    if (m_playsPresentationNarration)
    {
        SB_ERROR_REPORT(kSource, __LINE__, "The narration \"%s\" is not trimmed: it belongs to a presentation",
                        m_playingNarrationName.c_str());
        return false;
    }
    if (!m_stream.Valid())
    {
        Refuse(__LINE__, "The narration is not trimmed: it has no recording");
        return false;
    }
    // While paused the position stands before the first record not yet replayed.
    const size_t kept = std::min(m_stream.Tell(), m_stream.GetSize());
    // The kept part goes into a new stream. The narration in use is replaced only after the copy
    // has succeeded.
    SB::FileHandle trimmed = NewStream(m_playingNarrationName);
    if (kept != 0)
    {
        std::vector<char> bytes(kept);
        m_stream.Seek(0);
        if (!m_stream.Read(bytes.data(), kept) || !trimmed.Write(bytes.data(), kept))
        {
            // The read began at byte 0, so the pause position is restored and playing can go on
            // from where it stood.
            m_stream.Seek(kept);
            Refuse(__LINE__, "The narration is not trimmed: its recording cannot be read");
            return false;
        }
    }
    trimmed.Seek(0);
    m_stream = trimmed;
    m_narrationFile.narration.recording = m_stream;
    // The clock becomes the new duration in whole seconds: 83.6 gives 83. The upper bound keeps
    // the value within int32_t.
    m_narrationFile.narration.narrationDurationSeconds = int32_t(std::clamp(m_elapsedSeconds, 0.0f, 2.0e9f));
    // The library is updated before StopPlaying, while the file and the name of the playing
    // narration are still at hand.
    if (NarrationLibrary* library = m_core ? m_core->GetNarrationLibrary() : nullptr)
        library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName);
    StopPlaying();
    m_areMenusDirty = {true, true};
    return true;
}

// Notes a file that the recording depends on. An empty path, as when no image is shown, is
// ignored, and a path given twice is kept once.
void NarrationPlayer::RequireSupplementalFile(const std::string& path)
{
    if (!path.empty())
        m_requiredSupplementalFiles.insert(path);
}

// ---- Redub --------------------------------------------------------------------------------------

void NarrationPlayer::SetIsRedubbingAudio(bool on)
{
    // Each start of a redub begins with an empty stream. Switching off leaves the stream in place,
    // so its contents stay available.
    if (on)
        m_redubStream = NewStream(m_recordingName);
    m_isRedubbingAudio = on;
}

// Keeps the latest microphone chunk until RedubAudioBuffer writes it out. A call without samples
// changes nothing.
void NarrationPlayer::UpdateAudioBuffer(const short* samples, unsigned bytes, double timestamp)
{
    if (!samples)
        return;
    // The size counts bytes, not samples. What exceeds one chunk is dropped.
    const size_t taken = std::min<size_t>(bytes, kAudioChunkBytes);
    std::memcpy(m_audioChunk.data(), samples, taken);
    // A short chunk is padded with silence rather than with the previous one's end.
    std::fill(m_audioChunk.begin() + std::ptrdiff_t(taken), m_audioChunk.end(), 0);
    // A chunk that arrives again with the same timestamp is not marked as new, so it is not
    // written a second time.
    if (timestamp != m_lastAudioTimestamp)
    {
        m_lastAudioTimestamp = timestamp;
        m_hasNewAudio = true;
    }
}

// Copies one replayed packet to the output without its voice items, then adds the new voice as a
// record of its own. Each item is also applied to the world state, because that is how its length
// is found.
void NarrationPlayer::RedubAudioBuffer(SB::FileHandle packet, SB::FileHandle output, double time, int length)
{
    StateSync::WorldState* world = WorldState();
    // The walk stays within both the stated length and the real size. A negative length counts as
    // 0, so nothing is walked.
    const size_t end = std::min(packet.GetSize(), size_t(std::max(length, 0)));
    const char* data = packet.GetPointerConst();
    const bool writable = output.Valid();
    // The record head is written before the first copied item; its length is patched to what
    // was copied once the packet is walked.
    size_t head = 0;
    bool headWritten = false;
    uint32_t copied = 0;
    // An item starts with a 4-byte id, so a rest of one to three bytes is not an item and is left
    // alone.
    while (data && packet.Tell() + 4 <= end)
    {
        const size_t start = packet.Tell();
        int32_t id = 0;
        // The id is only looked at here. The position stays at the item's start, where
        // ProcessState begins to read.
        std::memcpy(&id, data + start, sizeof id);
        if (!StateProcessorRegister::m_processors.count(id))
            break; // what follows cannot be delimited
        if (id == IStateProcessor::UserAudioBuffer)
        {
            // The old voice is heard but not copied.
            StateProcessorRegister::ProcessState(world, packet, false);
        }
        else
        {
            // The head waits for the first item to copy, so a packet that holds only voice leaves
            // no empty record.
            if (writable && !headWritten)
            {
                head = output.Tell();
                NarrationStream::WriteRecord(output, time, nullptr, 0);
                headWritten = true;
            }
            StateProcessorRegister::ProcessState(world, packet, false);
            // An item carries no general length: its end is where the processor stopped reading,
            // limited to the packet's end. From 40 to 64 means that 24 bytes are copied.
            const size_t after = std::min(packet.Tell(), end);
            if (writable && after > start)
            {
                output.Write(data + start, after - start);
                copied += uint32_t(after - start);
            }
        }
        // A processor that did not move the position would make this loop endless.
        if (packet.Tell() <= start)
            break;
    }
    if (headWritten)
    {
        // The length field follows the time in the record head. Items of 24 and 30 bytes make it
        // 54. The output then returns to its end, so that the next record is appended and does not
        // overwrite this one.
        const size_t back = output.Tell();
        output.Seek(head + NarrationStream::kTimeSize);
        output.WriteUInt(copied);
        output.Seek(back);
    }
    packet.Seek(0);

    // The mark is cleared only once the chunk is written, so without a valid output the chunk
    // stays waiting.
    if (m_hasNewAudio && writable)
    {
        // The newest microphone chunk, stamped with the time of the packet it was heard during.
        std::vector<char> item;
        // The item is the id, the slot, the time, the byte count and the samples: 4 + 4 + 8 + 4 =
        // 20 bytes before the sound.
        item.reserve(kAudioRecordLength);
        const auto append = [&item](const void* bytes, size_t size)
        { item.insert(item.end(), static_cast<const char*>(bytes), static_cast<const char*>(bytes) + size); };
        const int32_t id = IStateProcessor::UserAudioBuffer;
        const int32_t slot = 0;
        const int32_t count = int32_t(kAudioChunkBytes);
        append(&id, 4);
        append(&slot, 4);
        append(&time, 8);
        append(&count, 4);
        append(m_audioChunk.data(), kAudioChunkBytes);
        // Both records carry the same time, so a replay that reaches the packet reaches the new
        // voice in the same update.
        NarrationStream::WriteRecord(output, time, item.data(), uint32_t(item.size()));
        m_hasNewAudio = false;
    }
}
