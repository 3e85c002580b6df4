// StateSync::WorldState: the shared scene state of a multi-user session, kept as byte images so
// that it can be copied, compared, sent and differenced without knowing what it means.
//
// - m_stateFile: the state block, 7845 packed little-endian bytes; every fixed-size shared value
//   sits at the offset named in StateBlock below.
// - m_audioFile: 32 user audio records of 2720 bytes (1354 int16 samples, 4 unused bytes, an
//   f64 capture time at byte 2712), then an int32 0.
// - m_imageName, m_imageFile: the shared supplemental image.
// - m_items: the item file, 28 variable-length items (Item below) back to back in index order,
//   each starting at its offset; item 27 runs to the end of the file.
// - m_changed: set whenever an update or a restored state has been written into this state;
//   the application clears it at the end of each frame.
//
// Core owns one world state (made with graphics, after the local server, before the multi-user
// client); the server keeps its own; key-frame tracks keep copies. A world state has no lock:
// Core's lives on the main loop's thread, the server's on the server's thread.
//
// Values come from other users' clients and are kept as received: a time may be any double, NaN
// included, a matrix any floats, a text any bytes. Readers check what they use.
#pragma once

#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class Raster;

namespace StateSync
{
// Byte offsets of the state block's fields (types in the comments; "x 32" = one per user slot).
namespace StateBlock
{
constexpr size_t kStateVersion = 0;                    // int32, written by the server
constexpr size_t kProjectTransformation = 4;           // mat4
constexpr size_t kAttachedProjectTransformation = 68;  // mat4
constexpr size_t kUserCount = 132;                     // uint32, written by the server
constexpr size_t kCutplanes = 136;                     // 10 x vec4
constexpr size_t kHeadTransform = 296;                 // mat4 x 32
constexpr size_t kHandleTransforms = 2344;             // mat4 x 32, first hand
constexpr size_t kSecondHandleTransforms = 4392;       // mat4 x 32, second hand
constexpr size_t kShaderVariant = 6440;                // int32
constexpr size_t kShaderRenderID = 6444;               // int32
constexpr size_t kColorMatrix = 6448;                  // ivec4
constexpr size_t kColorPalette = 6464;                 // int32
constexpr size_t kAttachedShaderVariant = 6468;        // int32
constexpr size_t kAttachedShaderRenderID = 6472;       // int32
constexpr size_t kAttachedColorMatrix = 6476;          // ivec4
constexpr size_t kAttachedColorPalette = 6492;         // int32
constexpr size_t kCountingPointUniqueID = 6496;        // int32
constexpr size_t kROI = 6500;                          // 6 x f32: two corners
constexpr size_t kRotationCount = 6524;                // int32, written locally
constexpr size_t kRotationDirection = 6528;            // vec3, written locally
constexpr size_t kRotationPoint = 6540;                // vec3, written locally
constexpr size_t kLayoutVersion = 6552;                // int32
constexpr size_t kMeshTransformation = 6556;           // mat4
constexpr size_t kAttachedMeshTransformation = 6620;   // mat4
constexpr size_t kUserColors = 6684;                   // int32 x 32, ARGB
constexpr size_t kShouldClearWhiteboard = 6812;        // bool
constexpr size_t kAreMenusOpen = 6813;                 // uint32, bit per slot
constexpr size_t kSurfaceGlobalOpacity = 6817;         // f32
constexpr size_t kUserEmotions = 6821;                 // uint8 x 32
constexpr size_t kConfettiBuffer = 6853;               // 16 bytes x 32: f64 time, bool, 7 unused
constexpr size_t kIsRoomOn = 7365;                     // bool
constexpr size_t kSkyboxID = 7366;                     // int32
constexpr size_t kNarrationState = 7370;               // uint8
constexpr size_t kInactiveUsers = 7371;                // bool x 32
constexpr size_t kMutedUsers = 7403;                   // uint32, bit per slot
constexpr size_t kPartyMode = 7407;                    // f64
constexpr size_t kRoiLocked = 7415;                    // bool
constexpr size_t kNarrationMenuState = 7416;           // uint16: slot * 256 + menu type
constexpr size_t kNarrationMenuTransform = 7418;       // mat4
constexpr size_t kNarrationViewerPosition = 7482;      // vec3
constexpr size_t kNarrationViewerLookDirection = 7494; // vec3
constexpr size_t kRoomBrightness = 7506;               // f32
constexpr size_t kUseAutoBrightness = 7510;            // bool
constexpr size_t kMVDTransformation = 7511;            // mat4
constexpr size_t kMVDAxisIndex = 7575;                 // ivec4
constexpr size_t kAreLeftRadialMenusOpen = 7591;       // uint32, bit per slot
constexpr size_t kAreRightRadialMenusOpen = 7595;      // uint32, bit per slot
constexpr size_t kOverlapMasks = 7599;                 // bool
constexpr size_t kCutMeshes = 7600;                    // bool
constexpr size_t kMeshCutDistance = 7601;              // f32
constexpr size_t kTimepointID = 7605;                  // uint32
constexpr size_t kAttachedTimepointID = 7609;          // uint32
constexpr size_t kIsMoviePlaying = 7613;               // bool
constexpr size_t kIsAttachedMoviePlaying = 7614;       // bool
constexpr size_t kFrameHz = 7615;                      // uint8
constexpr size_t kAttachedFrameHz = 7616;              // uint8
constexpr size_t kMultiTrackingHash = 7617;            // char[65], zero-terminated text
constexpr size_t kFurnitureSettingID = 7682;           // uint8
constexpr size_t kChairCount = 7683;                   // uint8
constexpr size_t kUserAvatarVersions = 7684;           // uint8 x 32
constexpr size_t kIsMirrorModeEnabled = 7716;          // bool
constexpr size_t kUserAudioBufferMeans = 7717;         // int32 x 32
constexpr size_t kSize = 7845;

constexpr size_t kMatrixSize = 64;
constexpr size_t kConfettiRecordSize = 16;
constexpr size_t kConfettiFlagOffset = 8; // the bool behind the f64 of a confetti record
constexpr size_t kMultiTrackingHashSize = 65;
// The block layout that Init writes into kLayoutVersion.
constexpr int32_t kCurrentLayoutVersion = 23;
} // namespace StateBlock

// Indices of the items in the item file.
namespace Item
{
constexpr int OpenedProject = 0;              // string
constexpr int AttachedProject = 1;            // string
constexpr int ShaderUniforms = 2;             // string
constexpr int AttachedShaderUniforms = 3;     // string
constexpr int ToolNames = 4;                  // 32 strings, first hand
constexpr int SecondToolNames = 5;            // 32 strings, second hand
constexpr int UserGeometry = 6;               // 32 strings
constexpr int CountingPoints = 7;             // list of CountingPointManager::ColorPoint
constexpr int CountingPointColorMap = 8;      // map int32 -> int32
constexpr int ArrowDecorations = 9;           // list of DecoratorToolManager::Arrow
constexpr int BoxDecorations = 10;            // list of DecoratorToolManager::Box
constexpr int UserNames = 11;                 // 32 strings
constexpr int UserAffiliations = 12;          // 32 strings
constexpr int WhiteboardStrokes = 13;         // list of WhiteboardStroke
constexpr int AngleMeasurements = 14;         // list of MeasuringToolManager::AngleAnchor
constexpr int LengthMeasurements = 15;        // list of lists of MeasuringToolManager::Anchor
constexpr int SurfaceTagOpacities = 16;       // map string -> f32
constexpr int MaskStrokes = 17;               // list of MaskStroke
constexpr int TransferFunctionColors = 18;    // list of (f32, vec3)
constexpr int TransferFunctionOpacity = 19;   // list of (f32, f32)
constexpr int IndependentMeshTransforms = 20; // map string -> mat4
constexpr int PaletteHash = 21;               // string
constexpr int PaletteRaster = 22;             // Raster
constexpr int AttachedPaletteRaster = 23;     // Raster
constexpr int AttachedPaletteHash = 24;       // string
constexpr int MultiTrackingSeries = 25;       // map int32 -> OnionTrackingManager::OnionPointSeries
constexpr int UserAvatarURLs = 26;            // 32 strings
constexpr int DrawingPoints = 27;             // 32 DrawingManager::DrawingNode records
} // namespace Item

class WorldState
{
public:
    static constexpr int ITEM_COUNT = 28;
    static constexpr int kUserSlots = 32;
    static constexpr int kSharedCutplanes = 10;

    // The audio file: kUserSlots records of kAudioRecordSize bytes, then an int32 0.
    static constexpr size_t kAudioRecordSize = 2720;
    static constexpr size_t kAudioSampleBytes = 2708; // 1354 mono int16 samples
    static constexpr size_t kAudioTimestampOffset = 2712;
    static constexpr size_t kAudioFileSize = kUserSlots * kAudioRecordSize + 4;

    // Where an item lies in the item file: the bytes from start up to end. Equal positions: the
    // item holds nothing.
    struct ItemRange
    {
        uint64_t start = 0;
        uint64_t end = 0;
    };

    // The 28 items serialised back to back in index order in a growable memory file, with the
    // offset at which each starts. Offsets never decrease and never pass the end of the file.
    class ItemFile
    {
    public:
        // Every item holds its default (an empty text, 32 empty texts, an empty list or map, an
        // empty raster, 32 zeroed drawing nodes).
        ItemFile();
        // An independent copy: the offsets and a new memory file with the source's bytes.
        ItemFile(const ItemFile& other);
        // Copies the offsets and shares the source's file.
        ItemFile& operator=(const ItemFile& other);

        // Replaces item index (0 to 27) with the serialised value. A longer or shorter value moves
        // the items behind it and their offsets; a shorter one leaves the file's length as it was
        // (the stale bytes trail item 27, which carries its own count). Item 27 is written in place
        // and may grow the file. Instances exist for every value type of the item table.
        template <typename T>
        void WriteState(int index, const T& value);
        // Deserialises item index into value, reading nothing beyond the item's bytes; an item of
        // size 0 leaves value untouched.
        template <typename T>
        void ReadState(int index, T& value) const;

        // The bytes of item index; empty when the index or the offsets are out of order.
        ItemRange GetRange(int index) const;
        // Whether the offsets never decrease and stay within the file.
        static bool AreOffsetsConsistent(const std::array<uint64_t, ITEM_COUNT>& offsets, uint64_t fileSize);

        std::array<uint64_t, ITEM_COUNT> m_offsets{};
        SB::FileHandle m_file;

    private:
        // Puts size bytes in place of item index (see WriteState).
        void Replace(int index, const char* data, size_t size);
    };

    // Empty file handles, an empty image name and the default items; usable after Init.
    WorldState();
    // Shares the block, the audio file and the image with other (a write into the block of one
    // copy is seen by the other), copies the image name and m_changed, and copies the items
    // deeply. Init on a copy gives it files of its own.
    WorldState(const WorldState& other);
    WorldState& operator=(const WorldState& other);
    ~WorldState() = default;

    // Rebuilds the whole state with its defaults in new files: the default block, a silent audio
    // file, the default items, no image; m_changed false.
    void Init();

    // ---- The state block --------------------------------------------------------------------
    // The block's bytes; null before Init.
    char* GetBlock();
    const char* GetBlock() const;
    // A value at an offset of the block (a default value before Init). A bool is any non-zero
    // byte.
    template <typename T>
    T GetBlockValue(size_t offset) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const char* block = GetBlock();
        if (!block || offset + sizeof(T) > StateBlock::kSize)
            return T{};
        if constexpr (std::is_same_v<T, bool>)
            return block[offset] != 0;
        else
        {
            T value;
            std::memcpy(&value, block + offset, sizeof(T));
            return value;
        }
    }
    // Stores a value at an offset of the block (nothing before Init).
    template <typename T>
    void SetBlockValue(size_t offset, const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        char* block = GetBlock();
        if (!block || offset + sizeof(T) > StateBlock::kSize)
            return;
        if constexpr (std::is_same_v<T, bool>)
            block[offset] = value ? 1 : 0;
        else
            std::memcpy(block + offset, &value, sizeof(T));
    }

    // The audio record of a user slot (0 to 31); null before Init or for another slot.
    char* GetAudioRecord(int slot);
    const char* GetAudioRecord(int slot) const;

    // ---- Stream form ------------------------------------------------------------------------
    // The state block field by field, grouped by the layout version that added each field (the
    // groups the block's layoutVersion allows), then the item file: uint64 28, the 28 offsets as
    // uint64, a uint64 byte count and the bytes. The audio file and the image are not part of it.
    void WriteStream(SB::FileHandle& file) const;
    // Init, then the groups the stored layoutVersion allows (later fields keep their defaults),
    // then the item file. An item file from a newer layout (more than 28 items) or with damaged
    // offsets is logged and the items keep their defaults; false then (a short read of a field is
    // reported by the serialiser's assertion and the file, not here).
    bool ReadStream(const SB::FileHandle& file);

    // ---- Typed readers of the shared values ---------------------------------------------------
    const ItemFile& GetItemFile() const { return m_items; }
    ItemFile& GetItemFile() { return m_items; }
    // The user-geometry item: 32 strings, the latest geometry text of each user slot.
    ItemRange GetUserGeometryItem() const { return m_items.GetRange(Item::UserGeometry); }
    // PartyMode: the time at which a user last started a celebration; 0 when none.
    double GetPartyMode() const { return GetBlockValue<double>(StateBlock::kPartyMode); }
    // ConfettiBuffer of a user slot (0 to 31): the time at which the user last started (non-zero)
    // or stopped (0) a confetti stream, and whether it comes from the second handle.
    std::pair<double, bool> GetConfettiBuffer(int slot) const;
    // HandleTransforms of a user slot: handle 0 (first) or 1 (second). Column 2 is the handle's
    // pointing axis, column 3 its position.
    glm::mat4 GetHandleTransform(int slot, int handle) const;
    // Movie state of the bound project (attached false) or of the attached one: the frame shown,
    // whether the movie plays, the playback-rate index.
    int GetTimepointID(bool attached) const;
    bool GetIsMoviePlaying(bool attached) const;
    uint8_t GetFrameHz(bool attached) const;

    // The voxel project's shared settings; attached selects the attached forms. -1 (all four -1
    // for the colour ids) and empty texts mean "not set".
    int GetShaderRenderID(bool attached) const;
    int GetShaderVariant(bool attached) const;
    std::string GetShaderUniforms(bool attached) const;
    glm::ivec4 GetColorMatrix(bool attached) const;
    int GetColorPalette(bool attached) const;
    std::string GetPaletteHash(bool attached) const;
    // PaletteRaster: false when the item holds an empty raster.
    bool GetPaletteRaster(bool attached, Raster& raster) const;
    // Cutplanes: the ten shared planes (all zero: no planes); false before Init.
    bool GetCutplanes(std::array<glm::vec4, kSharedCutplanes>& planes) const;
    // CutMeshes: whether the meshes are clipped by the cut planes; false before Init.
    bool GetCutMeshes(bool& cut) const;
    // TransferFunctionColors and TransferFunctionOpacity: false when both lists are empty.
    bool GetTransferFunction(std::vector<std::pair<float, glm::vec3>>& colors,
                             std::vector<std::pair<float, float>>& opacities) const;
    // OpenedProject and AttachedProject: the library keys of the projects the session shows;
    // "\n" means no project, an empty text that none was named.
    std::string GetOpenedProject() const;
    std::string GetAttachedProject() const;
    // UserNames and UserAffiliations: one text per user slot, as the users' clients sent them.
    std::vector<std::string> GetUserNames() const;
    std::vector<std::string> GetUserAffiliations() const;
    // UserColors of a user slot: 32-bit ARGB.
    uint32_t GetUserColor(int slot) const;
    // HeadTransform of a user slot: columns 0 to 2 the head's axes (the face looks along -Z),
    // column 3 its position; all zeros for a slot out of range.
    glm::mat4 GetHeadTransform(int slot) const;
    // UserEmotions of a user slot (0 neutral ... 4 hand raised, 5 asleep); 0 out of range.
    uint8_t GetUserEmotion(int slot) const;
    // InactiveUsers: whether the server marked the user slot inactive this cycle.
    bool GetIsUserInactive(int slot) const;
    // AreMenusOpen and MutedUsers: bit n set for user slot n.
    uint32_t GetAreMenusOpen() const { return GetBlockValue<uint32_t>(StateBlock::kAreMenusOpen); }
    uint32_t GetMutedUsers() const { return GetBlockValue<uint32_t>(StateBlock::kMutedUsers); }
    // The user slot that owns the narration menu (the high byte of NarrationMenuState).
    int GetNarrationMenuOwner() const { return GetBlockValue<uint16_t>(StateBlock::kNarrationMenuState) >> 8; }
    // MVDTransformation and MVDAxisIndex: the multivariate plot's box and the columns on its
    // x, y, z and colour axes; all zeros means not set.
    glm::mat4 GetMVDTransformation() const { return GetBlockValue<glm::mat4>(StateBlock::kMVDTransformation); }
    glm::ivec4 GetMVDAxisIndex() const { return GetBlockValue<glm::ivec4>(StateBlock::kMVDAxisIndex); }

    SB::FileHandle m_stateFile;
    SB::FileHandle m_audioFile;
    std::string m_imageName;
    SB::FileHandle m_imageFile;
    ItemFile m_items;
    bool m_changed = false;
};
} // namespace StateSync

// The item file as the State datagram carries it: the offsets as a fixed-length array (uint64 28,
// then the 28 offsets), the uint64 size of the item data, then the data as one raw block. Writing
// moves the item file's position to 0. Reading takes the block straight out of the source's
// memory, so the source must be a memory file, and the size must fit in the bytes left; offsets
// that do not fit the data are refused. A refused read leaves the item file as it was.
template <>
struct SB::Serialiser<StateSync::WorldState::ItemFile>
{
    static constexpr size_t kMinSize = 8 + 8 * StateSync::WorldState::ITEM_COUNT + 8;

    static void Write(FileHandle& file, const StateSync::WorldState::ItemFile& x);
    static void Read(const FileHandle& file, StateSync::WorldState::ItemFile& x);
};

// The stream form of a world state (WorldState::WriteStream and ReadStream).
template <>
struct SB::Serialiser<StateSync::WorldState>
{
    static constexpr size_t kMinSize = 8;

    static void Write(FileHandle& file, const StateSync::WorldState& x) { x.WriteStream(file); }
    static void Read(const FileHandle& file, StateSync::WorldState& x) { x.ReadStream(file); }
};
