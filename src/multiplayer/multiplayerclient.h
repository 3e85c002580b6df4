// MultiplayerClient: the local user's side of a shared scene.
//
// So far the operations that the desktop trackball (cut planes), the render catalogue (shader
// uniforms), the volume drawing (shader variants), the user-geometry sync (the local user's
// geometry, the session state and the client slots) and the voxel project (channel colours,
// movie state and its shared settings: render, palette, transfer function; its placement when it
// opens and the items it clears when it closes) use; the
// multi-user subsystem builds the
// client itself (connection, shared state, recording) on this interface.
//
// The channel, movie, shared-settings and project-item operations have a body here: a client
// that does not carry one of those items logs so once per item and client, and sends nothing.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"

class Raster;

class MultiplayerClient
{
public:
    // Connection states; any other value means not in a session.
    enum State
    {
        STATE_CONNECTED = 2,
        STATE_RECORDING = 3,
        STATE_PAUSED = 4,
    };

    virtual ~MultiplayerClient() = default;

    // The connection state (see State).
    virtual int GetState() const = 0;
    // True while connected or recording.
    bool IsActiveState() const
    {
        const int state = GetState();
        return state == STATE_CONNECTED || state == STATE_RECORDING;
    }
    // The local user's client slot (0 to 31).
    virtual int GetUserId() const = 0;
    // The client-slot bit field last received from the server: bit n set, slot n in use.
    virtual uint32_t GetClientSlots() const = 0;

    // Sends the local user's geometry text (the user-geometry item of the shared world state)
    // to the server, or records it while recording.
    virtual void UpdateUserGeometry(const std::string& text) = 0;
    // Shares the project's cut planes (normal in x, y, z; offset in w) with the other users,
    // or records them while a session is recorded. A recording always carries ten planes, so
    // the caller's list may be resized to ten.
    virtual void UpdateCutplanes(std::vector<glm::vec4>& planes) = 0;

    // The local microphone's mute flag (false at construction); the heads-up display shows an
    // icon while it is set.
    bool GetIsMuted() const { return m_isMuted; }
    void SetIsMuted(bool muted) { m_isMuted = muted; }

    // Shares the JSON text of the current render's parameters (shared-state item 502 for the
    // bound project, 503 for the attached one).
    virtual void UpdateShaderUniforms(const std::string& json) = 0;
    virtual void UpdateAttachedShaderUniforms(const std::string& json) = 0;
    // Shares the active variant (option combination) of the current render (shared-state item
    // 206 for the bound project, 207 for the attached one).
    virtual void UpdateShaderVariant(int variant) = 0;
    virtual void UpdateAttachedShaderVariant(int variant) = 0;

    // Shares the colour ids (0 to 9) of channel slots 0 to 3 of the bound / attached project.
    virtual void UpdateColorMatrix(const glm::ivec4& colorIds);
    virtual void UpdateAttachedColorMatrix(const glm::ivec4& colorIds);
    // Movie state of the bound / attached project: the frame shown, whether the movie plays,
    // and the playback-rate index (0 to 8).
    virtual void UpdateTimepointID(int frame);
    virtual void UpdateAttachedTimepointID(int frame);
    virtual void UpdateIsMoviePlaying(bool playing);
    virtual void UpdateIsAttachedMoviePlaying(bool playing);
    virtual void UpdateFrameHz(uint8_t rateIndex);
    virtual void UpdateAttachedFrameHz(uint8_t rateIndex);
    // ---- The voxel project's shared settings ----------------------------------------------
    // Each shares one item of the bound project; the Attached forms carry the attached
    // project's. -1 (all four -1 for the colour ids) means "not set".

    // Index of the current render in the render catalogue.
    virtual void UpdateShaderRenderID(int render);
    virtual void UpdateAttachedShaderRenderID(int render);
    // The id (key) of the current palette.
    virtual void UpdateNewColorPalette(const std::string& paletteId);
    virtual void UpdateNewAttachedColorPalette(const std::string& paletteId);
    // The current palette's colour raster, for users whose installation lacks that palette.
    virtual void UpdateRasterPalette(const Raster& raster);
    // The transfer function's colour anchors (position, RGB) and opacity anchors (position,
    // opacity), all on 0..1.
    virtual void UpdateTransferFunctionColors(const std::vector<std::pair<float, glm::vec3>>& anchors);
    virtual void UpdateTransferFunctionOpacity(const std::vector<std::pair<float, float>>& anchors);

    // ---- The opened projects ------------------------------------------------------------
    // Shares the names of the opened and the attached project (items OpenedProject and
    // AttachedProject); "\n" names no attached project.
    virtual void UpdateOpenedProject(const std::string& name);
    virtual void UpdateAttachedProject(const std::string& name);

    // ---- The project's placement and annotation items -------------------------------------
    // The bound project's placement (model to world; item ProjectTransformation), and the
    // attached project's.
    virtual void UpdateProjectTransform(const glm::mat4& transform);
    virtual void UpdateAttachedProjectTransform(const glm::mat4& transform);
    // The annotation items of the bound project.
    virtual void UpdateCountingPoints(const std::vector<CountingPointManager::ColorPoint>& points);
    virtual void UpdateCountingPointColorMap(const std::map<int, int>& colorMap);
    // The next counting-point unique id (the fixed block's CountingPointUniqueID).
    virtual void UpdateCountingPointUniqueID(int uniqueID);
    virtual void UpdateMultiTrackingHash(const std::string& hash);
    virtual void UpdateMultiTrackingSeries(const std::map<int, OnionTrackingManager::OnionPointSeries>& series);
    virtual void UpdateArrowDecorations(const std::vector<DecoratorToolManager::Arrow>& arrows);
    virtual void UpdateBoxDecorations(const std::vector<DecoratorToolManager::Box>& boxes);
    virtual void UpdateAngleMeasurements(const std::vector<MeasuringToolManager::AngleAnchor>& angles);
    virtual void UpdateLengthMeasurements(const std::vector<std::vector<MeasuringToolManager::Anchor>>& lengths);
    virtual void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities);
    // The global opacity of the meshes (item SurfaceGlobalOpacity) and the transforms of single
    // meshes by name (item IndependentMeshTransforms; identity resets a mesh).
    virtual void UpdateSurfaceGlobalOpacity(float opacity);
    virtual void UpdateMeshTransforms(const std::map<std::string, glm::mat4>& transforms);

    // ---- Key frames ------------------------------------------------------------------------
    // The rotation pivot (RotationPoint) and axis (RotationDirection) of key-frame spins, in the
    // bound project's voxel coordinates.
    virtual void UpdateRotationPoint(const glm::vec3& point);
    virtual void UpdateRotationDirection(const glm::vec3& direction);

    // ---- Regions of interest ---------------------------------------------------------------
    // The ROI box (first corner, second corner, six floats), whether it is locked and whether
    // its mask keeps overlapping ids (items ROI, RoiLocked, OverlapMasks); without a connection
    // they go into the local world state.
    virtual void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks);
    // One paint stroke of a mask (item MaskStrokes of the sending user).
    virtual void UpdateRoiMask(const MaskStroke& stroke);
    // The supplemental picture on the room's screens (state 700 "SupplementalImage"): its file
    // name and, while connected, its bytes; while recording the name alone.
    virtual void UpdateSupplementalImage(const std::string& name, SB::FileHandle file);

protected:
    // Logs once per item name that this client does not carry the item.
    void ReportItemNotCarried(const char* item);

private:
    bool m_isMuted = false;
    std::set<std::string> m_itemsReported;
};
