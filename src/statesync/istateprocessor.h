// State processors: the code that applies one shared-state update to a world state.
//
// An update is an int32 state id (IStateProcessor::Types) followed by that state's payload, all
// little-endian; the same bytes are written by the multi-user client's setters, carried in
// update datagrams, applied by client and server, and recorded into narrations. One processor
// per id reads the payload and stores the value into the state block or the item file of a
// StateSync::WorldState (statesync/worldstate.h names the offsets and items).
//
// StateProcessorRegister holds the processors (built once while the library loads) and the
// processor hash, the SHA-256 of the processors' names that servers announce and clients
// compare. ProcessState applies one update. Nothing here locks: the client and narration
// replay call it on the main loop's thread, the server on its own, each with its own state.
//
// What a peer sends is bounded before it is used: a user slot outside 0 to 31 is consumed and
// dropped; an audio record is stored only when it carries exactly 2708 sample bytes; a cut-plane
// list stores at most ten planes and zeroes the rest; a supplemental image is stored only up to
// kMaxSupplementalImageBytes.
#pragma once

#include "sbframework/sbfilesystem/sbfilehandle.h"

#include <cstdint>
#include <map>
#include <string>

namespace StateSync
{
class WorldState;
}

class IStateProcessor
{
public:
    // The state ids.
    enum Types : int32_t
    {
        ProjectTransformation = 201,
        AttachedProjectTransformation = 202,
        Cutplanes = 203,
        HeadTransform = 204,
        HandleTransforms = 205,
        ShaderVariant = 206,
        AttachedShaderVariant = 207,
        ShaderRenderID = 208,
        AttachedShaderRenderID = 209,
        ColorMatrix = 210,
        AttachedColorMatrix = 211,
        ColorPalette = 212,
        AttachedColorPalette = 213,
        CountingPointUniqueID = 214,
        ROI = 215,
        MeshTransformation = 216,
        AttachedMeshTransformation = 217,
        UserColors = 218,
        ShouldClearWhiteboard = 219,
        AreMenusOpen = 220,
        SurfaceGlobalOpacity = 221,
        UserEmotions = 222,
        ConfettiBuffer = 223,
        IsRoomOn = 224,
        SkyboxID = 225,
        NarrationState = 226,
        InactiveUsers = 227,
        MutedUsers = 228,
        PartyMode = 229,
        RoiLocked = 230,
        NarrationMenuState = 231,
        NarrationMenuTransform = 232,
        NarrationViewerPosition = 233,
        NarrationViewerLookDirection = 234,
        RoomBrightness = 235,
        UseAutoBrightness = 236,
        MVDTransformation = 237,
        MVDAxisIndex = 238,
        AreLeftRadialMenusOpen = 239,
        AreRightRadialMenusOpen = 240,
        OverlapMasks = 241,
        CutMeshes = 242,
        MeshCutDistance = 243,
        TimepointID = 244,
        AttachedTimepointID = 245,
        IsMoviePlaying = 246,
        IsAttachedMoviePlaying = 247,
        FrameHz = 248,
        AttachedFrameHz = 249,
        MultiTrackingHash = 250,
        FurnitureSettingID = 251,
        ChairCount = 252,
        UserAvatarVersions = 253,
        UserAudioBufferMeans = 254,
        UserAudioBuffer = 400,
        OpenedProject = 500,
        AttachedProject = 501,
        ShaderUniforms = 502,
        AttachedShaderUniforms = 503,
        ToolNames = 504,
        UserGeometry = 505,
        CountingPoints = 506,
        CountingPointColorMap = 507,
        ArrowDecorations = 508,
        BoxDecorations = 509,
        UserNames = 510,
        UserAffiliations = 511,
        WhiteboardStrokes = 512,
        AngleMeasurements = 513,
        LengthMeasurements = 514,
        SurfaceTagOpacities = 515,
        MaskStrokes = 516,
        TransferFunctionColors = 517,
        TransferFunctionOpacity = 518,
        IndependentMeshTransforms = 519,
        PaletteRaster = 520,
        AttachedPaletteRaster = 521,
        PaletteHash = 522,
        AttachedPaletteHash = 523,
        MultiTrackingSeries = 524,
        UserAvatarURLs = 525,
        DrawingPoints = 526,
        IsMirrorModeEnabled = 527,
        SupplementalImage = 700,
    };

    // Reads the payload from update (positioned just after the id) and stores it into state.
    virtual void UpdateState(StateSync::WorldState* state, SB::FileHandle update) = 0;
    // True for a state with one value for the whole scene, false for a user's own state.
    virtual bool IsGlobalState() = 0;

protected:
    ~IStateProcessor() = default;
};

class IStateProcessorGlobal : public IStateProcessor
{
public:
    bool IsGlobalState() override { return true; }

protected:
    ~IStateProcessorGlobal() = default;
};

class IStateProcessorUser : public IStateProcessor
{
public:
    bool IsGlobalState() override { return false; }

protected:
    ~IStateProcessorUser() = default;
};

class StateProcessorRegister
{
public:
    // The largest supplemental image (state 700) a world state takes: 256 MiB.
    static constexpr uint64_t kMaxSupplementalImageBytes = uint64_t(256) << 20;

    // Builds the table: one processor per id in registration order, the names, the processor
    // hash, and a fresh scratch world state. One instance is made while the library loads;
    // another rebuilds the same table.
    StateProcessorRegister();

    // Applies one update: reads the int32 id from update, then lets its processor read the
    // payload. With onlyUserStates set, a global state goes to the scratch state (and is dropped);
    // otherwise the state receives it and its m_changed is set. An unknown id is reported and
    // nothing after the id is read. The handle stands after the payload afterwards.
    static void ProcessState(StateSync::WorldState* state, SB::FileHandle update, bool onlyUserStates);

    // The SHA-256 of the processors' names in registration order followed by "6", as 64
    // lowercase hexadecimal digits.
    static std::string GetProcessorHash();

    // Id to processor.
    static std::map<int, IStateProcessor*> m_processors;
};
