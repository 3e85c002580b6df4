// VoxelProject: the open volume as the rest of the system sees it, the only kind of
// BaseProject.
//
// Life cycle, on the frame-loop thread:
//
//     auto* project = new VoxelProject(core, attached);
//     project->Init();                                 // placement, renderers, render catalogue
//     if (!project->OpenProjectFile(path, false, true)) // refuses what is not a project
//         ...;
//     core->SetProject(project);                       // the core owns it from here
//     every frame: project->Update(dt); per view: project->OnNonUIRender(eye, flag, &camera);
//
// Init creates the project's placement (a UserCoordinateFrameTransformation, owned here), the
// dense voxel renderer (shared; lent out as a weak pointer) and the render catalogue (owned).
// OpenProjectFile opens the file through ProjectIO::OpenProject and stops there, returning
// false, when the path does not name a project that can be shown; otherwise it binds the
// octree driver to the project, restores the render settings of preset 0, sets the channel
// defaults (one channel white, more red, green, blue, violet), places the volume's box centred
// on the origin (voxel space: minus half the project's dimensions to plus half), re-applies the
// stored cut planes in order, reads the playback-rate index, and estimates the per-channel gray
// levels once per project file. Update streams blocks (OctreeDriver::Update), keeps the voxel
// scale isotropic when the setting "forceIsotropicity" is on, and moves the frame-load state
// to "loaded" once no wanted block is left to upload.
//
// Channel colours: column i of the colour matrix is channel i's colour (r, g, b, 1); the copy
// given to the dense voxel renderer has the columns of switched-off channels zeroed.
//
// The live directory. A project's metadata store may name a directory that a live acquisition
// writes into ("liveDirectory"). Project files are shared between users and machines, so a
// path stored in one is not followed: a live project is made only by the local user
// (MakeLiveProject), and the stored value is only reported.
//
// Opening also completes the project's volume library entry (creation date and data type; a
// project of another machine is told to the host), gives the neuron traces their transform and
// graph, and, when shared, sends its settings (ShareProjectSettings) and its placement to the
// other users once every manager has read the store. Destroying a project that was open clears
// the items it shared (see ClearSharedState); every project going sends the GUI action
// "histogramTab" on channel 64 of the core's event manager (the tablet shows its histogram page).
//
// A project made while the volume menu or the tablet is shown asks for its histogram. Opening
// hands the store to the labels, the region-of-interest manager, then the narration player, the
// annotation managers and the meshes; Update pushes the room's information lines about the
// project and steps the head slab, the live builder and the crosshair. Init switches foveated
// drawing off unless a headset is in use (VRSelector::ShouldUseVirtualDisplay), and binds the
// desktop keys 28 (foveated drawing on and off) and 48 (which of two shown projects is current)
// in the core's input manager; the destructor unbinds them. OnNonUIRender draws the
// front geometry buffer in voxel space, the data slices, the DVID slice and the meshes, and then
// the volume (the octree driver's drawing).
//
// A live project whose stack changes size (the first image of a project made empty, say) is
// placed anew: Update re-binds the octree driver to the new geometry, centres the box on it and
// resets the project's place in the room; a new time point is shown as it arrives.
//
// Channels, shader presets and the automatic thumbnail are in voxelprojectchannels.cpp, the
// voice grammar in voxelprojectvoice.cpp, frame playback in voxelprojectframes.cpp; cut planes
// (voxelproject_cutplanes.cpp), the settings shared with other users (voxelproject_shared.cpp),
// the analysis requests (voxelproject_analysis.cpp) and the citation panel (citationpanel.cpp)
// have files of their own.
//
// Ownership: the project owns its transformation, octree driver, render catalogue and project
// handle; the dense voxel renderer is shared with whoever asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/glm.hpp>

#include "projectfileio/project.h"
#include "projects/baseproject.h"
#include "sbframework/sbeventmanager.h"
#include "sphinxvoicecontroller/grammarrule.h"
#include "sphinxvoicecontroller/voicecommandevent.h"

namespace SB
{
class Texture;
}
class AutoCounterDisField;
class IInputCallback;
class Crosshair;
class LiveProjectBuilder;
class DataSliceRenderer;
class DenseVoxelRenderer;
class MeshSet;
class SteppedTaskManager;
namespace StateSync
{
class WorldState;
}
class OctreeDriver;
class RenderSchemes;
class UserCoordinateFrameTransformation;
namespace MVD
{
class Visualization;
}

class VoxelProject : public BaseProject, public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>
{
public:
    // The channel colours.
    enum Colors : int32_t
    {
        RED = 0,
        ORANGE = 1,
        YELLOW = 2,
        GREEN = 3,
        LIGHT_BLUE = 4,
        BLUE = 5,
        VIOLET = 6,
        WHITE = 7,
        GREY = 8,
        BLACK = 9,
        COLOR_COUNT = 10,
    };
    // The frame-load state: nothing requested, the frame's blocks loading, all shown.
    enum FrameLoadState : int32_t
    {
        FRAME_NOT_REQUESTED = 0,
        FRAME_LOADING = 1,
        FRAME_LOADED = 2,
    };
    // The playback rates (frames per second) that the rate index selects.
    static const std::vector<float>& PlaybackRates();
    static constexpr int kDefaultPlaybackRateIndex = 5;

    VoxelProject(Core* core, bool isAttached);
    ~VoxelProject() override;

    // --- BaseProject ------------------------------------------------------------------------

    Type GetType() const override { return TYPE_VOXEL; }
    // Draws the volume for one eye or view (eye and flag go to the octree driver's drawing).
    void OnNonUIRender(int eye, bool flag, SB::Camera* camera) override;
    void Update(float dt) override;
    std::string GetProjectUnit() const override { return m_voxelUnit; }
    // Loads the neuron traces from the metadata store again and makes a new mesh set (placed as
    // at open) that loads the stored meshes and set transform (nothing before a file is open).
    void ReinjectDB() override;
    // Hands the project's store to the narration player (which keeps it for the host), the
    // point traces, measurements, onion series, counting points, the proofreader, the
    // decorations, the mesh-review markers and the meshes (when the project file opens).
    void InjectAnnotationStores();
    VoxelProject* ToVoxelProject() override { return this; }
    using BaseProject::ToVoxelProject;

    // --- Life cycle -------------------------------------------------------------------------

    // Creates the placement (box (-1, -1, -1)..(1, 1, 1); placed in the room at once while the
    // card manager restores a shared card), the dense voxel renderer (Init(100, 100)) and the
    // render catalogue, replacing any made before. Once, before OpenProjectFile.
    void Init();
    // Opens the project file and restores its stored state (see the header comment).
    // skipKeyFrames leaves the key frames alone; share resets the placement in the room and
    // passes the cut planes on with their share flag. False, with a log line, when Init has
    // not run or the path does not name a project that can be shown (missing, damaged,
    // written by a newer version, still being converted or interrupted); the project is then
    // left without a project file, and may be deleted or opened again.
    bool OpenProjectFile(const char* path, bool skipKeyFrames, bool share = true);
    // Whether a project file is open.
    bool IsOpen() const { return m_isOpen; }

    // --- Accessors --------------------------------------------------------------------------

    // The level-of-detail driver of the volume, owned by the project; never null.
    OctreeDriver* GetOctree() const { return m_octree.get(); }
    // The render catalogue; null before Init.
    RenderSchemes* GetRenderSchemes() const { return m_renderSchemes.get(); }
    std::weak_ptr<DenseVoxelRenderer> GetDVR() const { return m_denseVoxelRenderer; }
    // The data slices tools add; null before Init.
    DataSliceRenderer* GetDataSliceRenderer() const { return m_dataSliceRenderer.get(); }
    // Empties the data slices.
    void ResetDataSliceRenderer();
    // The meshes shown with the volume; may be null.
    std::shared_ptr<MeshSet> GetMeshSetPtr() const { return m_meshSet; }
    // Gives the project its meshes (the mesh subsystem makes the set).
    void SetMeshSetPtr(std::shared_ptr<MeshSet> meshSet) { m_meshSet = std::move(meshSet); }
    // A new mesh set for the open project, with the normalisation of its box.
    void MakeMeshSet();
    // A copy of the project handle (sharing the implementation); empty before a file is open.
    ProjectIO::Project GetProjectFile() const { return m_project; }
    boost::filesystem::path GetPathToProjectFile() const { return m_path; }
    // The project's dimensions (2^height x block size x voxel size), from the project file.
    glm::vec3 GetStackSize();
    int GetChannelCount() const;
    int GetFrameCount() const;
    std::string GetCitation() const { return m_citation; }
    // The experiment that was current when the project opened ("default" without one).
    std::string GetCurrentExperiment() const { return m_currentExperiment; }
    // Whether the on-screen cut plane has been set up for this project.
    bool HasOnScreenCutPlaneConfig() const { return m_hasOnScreenCutPlaneConfig; }
    void SetHasOnScreenCutPlaneConfig(bool configured) { m_hasOnScreenCutPlaneConfig = configured; }
    bool GetIsCurrent() const { return m_isCurrent; }
    void SetIsCurrent(bool current) { m_isCurrent = current; }
    bool GetIsBound() const { return m_isBound; }
    void SetIsBound(bool bound) { m_isBound = bound; }
    // True until the current frame's blocks are all shown.
    bool IsBusy() const { return m_frameLoadState != FRAME_LOADED; }
    FrameLoadState GetFrameLoadState() const { return m_frameLoadState; }
    // Shows frame: nothing for a frame outside 0..count-1 or the current one; otherwise the
    // octree driver streams it and the state is "loading" until the driver has uploaded every
    // block it wants. With share, while the movie does not play, the other users are told.
    void LoadFrame(int frame, bool share = true);
    // LoadFrame(0) for a project with at least one frame.
    void LoadFirstFrame();
    // The frame shown; -1 before the first LoadFrame.
    int GetCurrentFrameId() const { return m_currentFrameId; }
    bool GetIsPlaying() const { return m_isPlaying; }
    int GetPlaybackRateIndex() const { return m_playbackRateIndex; }

    // --- Frames and playback (voxelprojectframes.cpp) ---------------------------------------

    float GetCurrentFrameTime() const { return 0.0f; }
    // One playback step forwards / backwards (wrapping when looping, else stopping at the
    // ends; a one-frame project logs a warning).
    void LoadNextFrame() { SwitchFrame(true); }
    void LoadPreviousFrame() { SwitchFrame(false); }
    // Plays or stops the movie; with share the other users are told (and, when it stops, the
    // frame it stopped on).
    void SetPlayState(bool playing, bool share = true);
    bool GetPlayState() const { return m_isPlaying; }
    bool IsPlaying() const { return m_isPlaying; }
    void ToggleLoop() { m_isLooping = !m_isLooping; }
    bool IsLooping() const { return m_isLooping; }
    // Whether the last movie step found the frame's blocks still loading.
    bool IsMovieStalling() const { return m_isStalling; }
    bool AreMovieControlsDirty() const { return m_areMovieControlsDirty; }
    void SetAreMovieControlsDirty(bool dirty) { m_areMovieControlsDirty = dirty; }
    int GetFrameHzIndex() const { return m_playbackRateIndex; }
    // The number of playback rates (9).
    int GetFrameHzIndexEnd() const { return int(PlaybackRates().size()); }
    float GetFrameHzValue() const { return PlaybackRates()[size_t(m_playbackRateIndex)]; }
    // Selects a playback rate; the index wraps around the table (true modulo: -1 is the last
    // rate, 9 the first, -10 the last again). With share the other users are told.
    void SetFrameHzIndex(int index, bool share = true);
    // The default rate (15 frames per second), always told to the other users.
    void ResetFrameHz();
    // Sets the key-frame time to the frame position at the current rate (unless key frames
    // play or are captured).
    void UpdateKeyFrameTime();
    float GetStartTime() const { return 0.0f; }
    float GetEndTime() const { return 0.0f; }

    // --- Channels ---------------------------------------------------------------------------

    // Which parameters the host's channel controls edit: all channels, or channel 1 to 4.
    enum ChannelControlState : int32_t
    {
        CHANNEL_CONTROL_GLOBAL = 0,
        CHANNEL_CONTROL_1 = 1,
        CHANNEL_CONTROL_2 = 2,
        CHANNEL_CONTROL_3 = 3,
        CHANNEL_CONTROL_4 = 4,
    };

    // (r, g, b) of channel slot 0 to 3 (black for other slots).
    glm::vec3 GetColorForChannel(int channel) const;
    // The colour id of channel slot 0 to 3 (BLACK for other slots).
    Colors GetColorIdForChannel(int channel) const;
    glm::ivec4 GetColorIds() const { return m_colorIds; }
    // Shows channel slot 0 to 3 in a colour of the table, tells the other users (the attached
    // project in its own item) and rebuilds the voice words; other slots and ids outside the
    // table are ignored with a log line, and nothing changes while a narration is replayed.
    // (Refreshing the wrist menu's check boxes joins with the VR menus.)
    void SetColorIdForChannel(int channel, Colors color);
    // With the setting "useColorBlindMode" on, a project of n > 1 channels shows violet and
    // yellow, then light blue and blue for its third and fourth channels; otherwise nothing.
    void SetColorBlindMode();
    glm::bvec4 GetChannelSwitches() const { return m_channelSwitches; }
    // The colour matrix (column i: channel i's colour) before the switches are applied.
    glm::mat4 GetColorMatrix() const { return m_colorMatrix; }
    // The colour's name ("red" ... "black"); "" for an id outside the table.
    static std::string GetColorNameStr(Colors color);

    // --- Channels and shader presets (voxelprojectchannels.cpp) -----------------------------

    // The id of the first colour named exactly text (case-sensitive); BLACK for any other text.
    static Colors GetColorTypeFromStr(const std::string& text);
    // Flips the switch of channel slot 0 to 3 (a larger slot only re-sends the matrix).
    void ToggleColorChannelSwitch(unsigned int channel);
    ChannelControlState GetChannelControlState() const { return m_channelControlState; }
    void SetChannelControlState(ChannelControlState state) { m_channelControlState = state; }
    // The current shader preset (0 to 9).
    int GetShaderPreset() const { return m_shaderPreset; }
    // Whether preset 0 to 9 was saved (its active render is stored); false for other numbers.
    bool HasShaderPreset(int preset) const;
    // Makes preset 0 to 9 current, and restores its render settings, playback rate and colours
    // when it was saved. False (logged, nothing changed) for other numbers.
    bool SetShaderPreset(int preset);
    // Stores the render settings, colour ids and playback rate under the current preset; then,
    // when the project's library entry has no thumbnail yet, asks for one (SetAutoThumbnail).
    // False (logged) when the store refused them.
    bool SaveShaderSettings();
    // The colour of an id; black for an id outside the table.
    static glm::vec3 GetColorValue(int color);

    // --- Citation and estimates -------------------------------------------------------------

    // The citation panel's text: "<b>Citation</b><n>", then the citation with every "\n"
    // written "<n>" and every "\r" removed.
    static std::string GetCitationPanelText(const std::string& citation);
    // The citation panel's textures (none for a project without a citation, or made without a
    // label texture factory) and its size in pixels (the measured text + 50 each way).
    std::shared_ptr<SB::Texture> GetCitationLabel() const { return m_citationLabel; }
    std::shared_ptr<SB::Texture> GetCitationBackground() const { return m_citationBackground; }
    glm::ivec2 GetCitationPanelSize() const { return m_citationPanelSize; }

    // --- Cut planes and slab (voxelproject_cutplanes.cpp) ------------------------------------
    // The planes live in the octree driver (up to ten, see OctreeDriver); every plane set here
    // is mirrored into the mesh set, when the project has one, at the same index.

    // Sets the plane at the driver's current index (after clearing a slab); share makes the
    // driver tell the other users the render variant it switches to.
    void SetCutPlaneObject(const glm::vec4& plane, bool share = false) override;
    // Replaces every plane by the two facing planes of a slab, first at index 0 and second at
    // index 1, leaves the current index at 0 and sends the plane list to the other users.
    void SetSlab(const glm::vec4& first, const glm::vec4& second, bool share = false) override;
    // No planes, current index 0, the render's cut-plane option off; ends a slab.
    void ResetCutPlaneObject() override;
    // The driver's current plane index + 1 (from 9 back to 0), - 1 (staying at 0).
    void NextCutplaneObject() override;
    void PreviousCutplaneObject() override;
    int GetPlaneCount() const;
    // A copy of the driver's ten planes.
    std::vector<glm::vec4> GetPlaneList() const;
    // Whether the planes are a slab (SetSlab, until a reset or an ordinary plane).
    bool IsSlabActive() const { return m_slabActive; }
    // Stores the planes that are not all zero, in list order, under "cutPlaneList" of the
    // current experiment; OpenProjectFile re-applies them from index 0. False (logged) without
    // an open project or when the store refuses the write.
    bool SaveCutPlanes();
    // Stores the cut-plane manager's colours of planes 0 to 9 under "cutPlanesColorList".
    bool SaveCutPlanesColorList();

    // --- Shared project settings (voxelproject_shared.cpp) -----------------------------------
    // The project's look travels to the other users of a shared scene as items of the world
    // state, published through the multi-user client and applied when the world state reports
    // a change. The attached project uses the attached form of every item. Items from other
    // users are checked before use: indices outside their tables, colour ids outside 0 to 9,
    // planes and anchors that are not finite, over-long texts, oversized palette rasters and
    // anchor lists are ignored with a log line, and leave the project as it was.

    // Publishes, in this order: render, variant, uniforms, colours, palette, cut planes; marks
    // the region of interest for publishing; the mesh manager's tag and global opacities; the
    // transfer function; the mesh set's transform (attached form for the attached project; the
    // bound project's meshes then share their own transforms); the onion-tracking series.
    // Nothing while a narration is played back.
    void ShareProjectSettings() override;
    // Applies the world state's items in order: cut planes, render, variant, uniforms,
    // colours, palette number, palette id (adding a shared palette this installation lacks),
    // transfer function. Update calls it when the world state reports a change.
    void ReceiveSharedProjectSettings();
    // While set (a slider is being dragged), incoming uniform texts are ignored.
    void SetIsAdjustingUniforms(bool adjusting) { m_isAdjustingUniforms = adjusting; }
    bool GetIsAdjustingUniforms() const { return m_isAdjustingUniforms; }

    // Bounds on what other users send.
    static constexpr size_t kMaxSharedUniformsBytes = size_t(1) << 20;
    static constexpr size_t kMaxSharedPaletteIdBytes = 128;
    static constexpr size_t kMaxSharedAnchors = 1024;

    // --- Analysis, masks and meshing requests (voxelproject_analysis.cpp) ---------------------
    // Most requests set a flag of the octree driver, whose next draw runs the GPU pass.

    // A plain histogram, while the volume menu (fourth menu level) or the tablet is shown.
    void CreateHistogram();
    // Under the same condition: a delayed (on) or immediate (off) plain histogram.
    void UpdateHistogram(bool on);
    // A colocalisation count, while the tablet is shown and the project has several channels.
    void CalculateColoc();
    void CastRays();
    // Histograms that set the current render's threshold, or its window (cutting off 30% of
    // the voxels below).
    void AutoThreshold();
    void AutoWindow();
    // The mask id edited and counted: driver and dense voxel renderer take it, a mask count is
    // requested, then the histogram and colocalisation under their conditions.
    void SetMaskID(unsigned short id);
    // Stops the mask dilation (grow false) or, when the mask is in use and no dilation runs,
    // starts it inside the current render's threshold (clamped to 0..1) of the
    // region-of-interest manager's dilation channel.
    void DilateMasks(bool grow);
    void AllowMaskDilation(bool allow);
    // Meshing from the masks in use or from the intensity levels present; only the current
    // project meshes, and not while the mesh manager has pending tasks (logged). Meshing by
    // intensity first requests the fine histogram; its read-back calls it again.
    void CreateMesh();
    void CreateMeshByIntensity();
    // Starts automatic counting (the threshold: the current render's low native threshold of
    // the channel "autoCountChn", clamped to [1/255, 1]); false (logged) while a count runs or
    // when it cannot start. An asynchronous count runs on the project's private task queue:
    // its GPU passes one tile per Update, its climbs on the queue's workers.
    bool TiledConvolution(bool async = true);
    // Releases the automatic counter (work already queued keeps it until it ends).
    void ResetAutoCounter();
    // The automatic counter held; null without one.
    std::shared_ptr<AutoCounterDisField> GetAutoCounter() const { return m_autoCounter; }
    // Whether the automatic count's climbing is done (true without a count).
    bool AreClimbersDone() const;
    // Flips which of two shown projects meshing works on (input code 48); the wrist menu hears of
    // it through the GUI action "wrist_selection_action" ("1" for the attached project, "0"
    // otherwise) on channel 32 of the core's event manager.
    void ToggleIsCurrent();
    bool GetIsFoveatedEnabled() const;
    void SetFoveated(bool on);
    // Flips foveated drawing in the dense voxel renderer (input code 28).
    void OnFoveatedToggle();

    // The input codes Init binds (on press) and the destructor unbinds.
    static constexpr int32_t kFoveatedToggleCode = 28;
    static constexpr int32_t kToggleIsCurrentCode = 48;

    // (The mask-program uniforms of meshing and the counting threshold: voxelproject_analysis.h.)

    // --- Multivariate data ------------------------------------------------------------------

    // The plots of the project's multivariate dataset (at most one: the dataset named by
    // "mvdName"), made when the project file opens and updated every frame.
    std::vector<std::shared_ptr<MVD::Visualization>>& GetMultivariateData() { return m_multivariateData; }
    // Stores "mvdAxisIndex" (four int32) of the first plot; false (logged) without a plot or an
    // open project, or when the store refuses it.
    bool SaveMVDAxisIndex();

    // --- Live data --------------------------------------------------------------------------

    // The live directory that the project's metadata store names ("" when none); reported at
    // open, never followed (see the header comment).
    std::string GetStoredLiveDirectory() const { return m_storedLiveDirectory; }
    // Makes the open project live (the local user's choice): stores directory (an existing
    // absolute folder) and filesPerImage (1 to 4) as the project's "liveDirectory" and
    // "liveFilesPerImage" and makes the builder that Update drives from then on. False (logged,
    // nothing changed) without an open project or for another folder or count.
    bool MakeLiveProject(const std::string& directory, int filesPerImage);
    // The live builder; null until MakeLiveProject.
    std::shared_ptr<LiveProjectBuilder> GetLiveProjectBuilder() const { return m_liveBuilder; }

    // --- Crosshair --------------------------------------------------------------------------

    // The project's crosshair (made by Init with the core, drawn by Update); null before Init.
    std::shared_ptr<Crosshair> GetCrosshair() const { return m_crosshair; }

    // --- Voice commands (voxelprojectvoice.cpp) ----------------------------------------------

    // The command kind that names a channel colour (its second word).
    static constexpr int kVoiceColorCommand = 2;
    // The rule set under which the project's colour words are registered.
    static constexpr int kVoiceRuleSet = 2;
    // A recognised command of kind 2 flips every channel slot of the named colour.
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    // The project's rule tree: a sequence whose one child is a captured alternatives group of
    // the four slot colours' names.
    std::shared_ptr<const VoiceCmd::GrammarRule> GetVCmdGrammarRule() const { return m_vcmdGrammarRule; }

protected:
    // A project without a core, file or renderers, for tests of the code that uses projects.
    VoxelProject();

    // Channel slot (0 to 3) colour; the matrix with switched-off columns zeroed goes to the
    // dense voxel renderer.
    void SetColorForChannel(int channel, const glm::vec3& rgb);
    // Sends the colour matrix, switched-off columns zeroed, to the dense voxel renderer.
    void SendColorMatrix();

    bool m_hasOnScreenCutPlaneConfig = false;
    std::shared_ptr<MeshSet> m_meshSet;
    std::unique_ptr<OctreeDriver> m_octree;

private:
    // Every step of OpenProjectFile after the file was found valid.
    void RestoreProjectState(bool share);
    // Makes the plot of the dataset named by "mvdName", shares its box and axes and registers
    // the box in the core's object scene.
    void LoadMultivariateData();
    void SetUpChannels();
    // Binds the octree driver to the project file (not while the file has no geometry yet) and
    // hands it the ray caster and the region-of-interest manager.
    void BindOctree();
    // The live project's step of Update: a stack of another size is bound and placed anew, a
    // new time point shown.
    // The room's progress bar "Auto Counting" while the automatic counter runs: opened while its
    // progress is below 1, moved every frame, closed when it reaches 1.
    void FollowAutoCounter();
    // The room's five lines about the project, every frame: its name, the experiment, the frame
    // shown (counted from 1), the frame count and the current render's name.
    void PushInformationLines();
    // The mesh manager takes the store and loads the set transform and the stored meshes into
    // the project's mesh set.
    void LoadStoredMeshes(const std::shared_ptr<ProjectIO::DBAccessor>& db);
    void FollowLiveProject();
    // Restores the colour ids stored for the current preset ("colorSwitch::" trimmed, under
    // the experiment; ids outside the table ignored), unless colour-blind mode is on. migrate first moves the lists that older versions kept
    // under "colorMatrix" (preset i: the text without its first i characters) to the key of
    // the same preset that this reads, deleting each old key once the new one is written.
    void LoadSavedColorMatrix(bool migrate);
    void RestoreCutPlanes(bool share);
    // Registers the voice rule with the core's voice-command manager and the project as a
    // receiver of voice commands (from Init).
    void RegisterVoiceCommands();
    // Rebuilds the voice rule from the slot colours and hands its pattern to the manager.
    void UpdateVCmdGrammarRule() const;
    // Asks the capture manager for a 135 x 135 picture; its PNG becomes the library entry's
    // thumbnail (base64).
    void SetAutoThumbnail();
    void SwitchFrame(bool forward);
    // Per-frame playback: before the octree driver's update (step clock, driver flags), after
    // it (movie steps), and following the shared movie state while in a session.
    void UpdatePlaybackClock(float dt);
    void StepMovie();
    void FollowSharedMovieState();
    // Whether the narration player replays (state 2): the project then follows it.
    bool IsNarrationReplaying() const;
    // Publishes the render state (render, variant, uniforms, colours, palette id and, for the
    // bound project, the palette raster).
    void ShareShaderSettings() const;
    // ReceiveSharedProjectSettings when the world state reports a change.
    void ApplySharedSettingsIfChanged();
    // The steps of ReceiveSharedProjectSettings.
    void ReceiveSharedCutPlanes(const StateSync::WorldState& state);
    void ReceiveSharedRender(const StateSync::WorldState& state);
    void ReceiveSharedUniforms(const StateSync::WorldState& state);
    void ReceiveSharedColors(const StateSync::WorldState& state);
    void ReceiveSharedPalette(const StateSync::WorldState& state);
    void ReceiveSharedTransferFunction(const StateSync::WorldState& state);
    // Channel colours other users chose (ids checked by the caller).
    void ApplyColorIds(const glm::ivec4& ids);
    // Per frame: the mesh set clips with the driver's planes while meshes are cut (the setting
    // "cutMesh", or the shared item while in a session or replaying a narration), and the
    // current render's "CUT_PLANE" option is switched on while planes exist (the other users
    // are told the render's new variant).
    void UpdateCutPlanes();
    // After a mesh tool's request: "positiveMask" off (saved), then CreateMesh unless the
    // desktop's virtual display is in use.
    void CreateMeshCallBack();
    // Sets the meshing region and the mask program's uniforms (the current render's, or neutral
    // ones) and starts the mesh manager's run; false (logged) when the project cannot mesh.
    bool StartMeshing(const std::vector<uint16_t>& values, bool displayUniforms);
    // The volume menu (fourth menu level) or the tablet is shown.
    bool AnalysisViewShown() const;
    bool TabletShown() const;
    void EstimateTotalGrayValue();
    // The citation panel's label ("Large" font measured at 72 DPI, white on almost clear black)
    // and background ("citationBackground.pvr") textures, for a project with a citation.
    void MakeCitationPanel();
    // Three flat quads in the x-z plane below the box's minimum corner, into the front geometry
    // buffer: the background slightly larger between two copies of the label; one panel pixel
    // is 0.00015 world units.
    void DrawCitationPanel();
    // The transformation's box: centred on the origin with the project's dimensions.
    void SetBoundingBoxFromStack();
    // Empties the project state (a failed open).
    void CloseProjectFile();
    // Sends the placement to the other users (the attached form for the attached project).
    void ShareTransform();
    // On destruction of a project that was open, unless a recorded state is being restored:
    // the project's shared items go back to empty (identity placement, ten zero cut planes, the
    // identity transform for each of its meshes, no counting points, tracks, decorations,
    // measurements or surface opacities).
    void ClearSharedState();

    std::unique_ptr<UserCoordinateFrameTransformation> m_ownedTransformation;
    std::unique_ptr<RenderSchemes> m_renderSchemes;
    std::shared_ptr<DenseVoxelRenderer> m_denseVoxelRenderer;
    std::unique_ptr<DataSliceRenderer> m_dataSliceRenderer;

    ProjectIO::Project m_project;
    boost::filesystem::path m_path;
    bool m_isOpen = false;
    bool m_wasOpened = false; // a project file was open at some time
    std::string m_voxelUnit;
    std::string m_citation;
    std::string m_currentExperiment;
    glm::vec3 m_stackSize{0.0f};
    int m_frameCount = 0;
    std::string m_storedLiveDirectory;
    std::shared_ptr<SB::Texture> m_citationLabel;
    std::shared_ptr<SB::Texture> m_citationBackground;
    glm::ivec2 m_citationPanelSize{0};

    bool m_isPlaying = false;
    FrameLoadState m_frameLoadState = FRAME_NOT_REQUESTED;
    float m_stepAccumulator = 0.0f;
    int m_currentFrameId = -1;
    float m_framePosition = 0.0f;
    int m_playbackRateIndex = kDefaultPlaybackRateIndex;

    glm::mat4 m_colorMatrix{1.0f};
    glm::ivec4 m_colorIds{WHITE, GREEN, BLUE, VIOLET};
    glm::bvec4 m_channelSwitches{false};
    ChannelControlState m_channelControlState = CHANNEL_CONTROL_GLOBAL;
    int m_shaderPreset = 0;

    bool m_isLooping = true;
    bool m_isPlayingForward = true;
    bool m_isStalling = false;
    int m_frameIdLastTestedForStalling = -1;
    bool m_areMovieControlsDirty = false;

    std::shared_ptr<VoiceCmd::GrammarRule> m_vcmdGrammarRule =
        std::make_shared<VoiceCmd::GrammarRule>(VoiceCmd::GrammarRule::SEQUENCE, false);
    // Expires with the project: work that finishes later (a capture, the thumbnail task) checks
    // it before it touches the project.
    std::shared_ptr<int> m_aliveToken = std::make_shared<int>(0);

    bool m_isCurrent = true;
    bool m_isBound = true;
    bool m_slabActive = false;
    bool m_isAdjustingUniforms = false;

    std::shared_ptr<AutoCounterDisField> m_autoCounter;
    std::vector<std::shared_ptr<MVD::Visualization>> m_multivariateData;
    // The private task queue (automatic counting): made on first use; its Update runs one
    // completion and one main-thread job per frame. Stopped first on destruction, so that no
    // worker outlives what its work touches.
    std::unique_ptr<SteppedTaskManager> m_taskManager;

    std::shared_ptr<Crosshair> m_crosshair;
    std::shared_ptr<LiveProjectBuilder> m_liveBuilder;
    // The callbacks Init registered with the core's input manager (which owns them until the
    // destructor takes them out again); none without a core.
    std::vector<IInputCallback*> m_inputCallbacks;
    // The channel count the channel defaults were set up for.
    int m_channelsSetUp = 0;
};
