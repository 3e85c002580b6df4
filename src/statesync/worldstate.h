// The shared world state of a multi-user session: the item file that holds its variable-length
// items, its binary encoding, and the operations that readers of its items use. The multi-user
// subsystem builds the world state itself on this interface; so far it offers where the
// user-geometry item lies, for the user-geometry sync, the items that the confetti follows and
// the movie items that the voxel project follows.
//
// Item values come from other users' clients and are used as received: a time may be any double,
// NaN included, and a matrix any floats.
#pragma once

#include "sbframework/sbfilesystem/sbfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbserialisation.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

class Raster;

namespace StateSync
{
class WorldState
{
public:
    static constexpr int ITEM_COUNT = 28;

    // Where an item lies in the item file: the bytes from start up to end. Equal positions: the
    // item holds nothing.
    struct ItemRange
    {
        uint64_t start = 0;
        uint64_t end = 0;
    };

    // The 28 items serialised back to back in index order in a growable memory file, with the
    // offset at which each starts.
    struct ItemFile
    {
        ItemFile() : m_file(new SB::MemoryFileAppenable(), "") {}

        std::array<uint64_t, ITEM_COUNT> m_offsets{};
        SB::FileHandle m_file;
    };

    virtual ~WorldState() = default;

    // The item file of the variable-length items.
    virtual const ItemFile& GetItemFile() const = 0;
    // The user-geometry item: a string list (int32 count, then per string an int32 length and
    // the bytes) with one text per client slot, the latest geometry text of each user.
    virtual ItemRange GetUserGeometryItem() const = 0;

    // Whether a state has been received from the server since the application last cleared the
    // flag (it does so at the end of every frame).
    virtual bool IsUpdated() const = 0;
    // PartyMode: the time at which a user last started a celebration; 0 when none.
    virtual double GetPartyMode() const = 0;
    // ConfettiBuffer of a user slot (0 to 31): the time at which the user last started (non-zero)
    // or stopped (0) a confetti stream, and whether it comes from the second handle.
    virtual std::pair<double, bool> GetConfettiBuffer(int slot) const = 0;
    // HandleTransforms of a user slot: handle 0 (first) or 1 (second), as the user's client sent
    // it. Column 2 is the handle's pointing axis, column 3 its position.
    virtual glm::mat4 GetHandleTransform(int slot, int handle) const = 0;
    // Movie state of the bound project (TimepointID, IsMoviePlaying, FrameHz) and of the
    // attached one (AttachedTimepointID, IsAttachedMoviePlaying, AttachedFrameHz): the frame
    // shown, whether the movie plays, the playback-rate index. As received: any value.
    virtual int GetTimepointID(bool attached) const = 0;
    virtual bool GetIsMoviePlaying(bool attached) const = 0;
    virtual uint8_t GetFrameHz(bool attached) const = 0;

    // ---- The voxel project's shared settings ----------------------------------------------
    // attached selects the attached forms of the items. A world state that does not carry an
    // item reports it as not set (-1, empty, or false from the getters that fill a value).

    static constexpr int kSharedCutplanes = 10;

    // Whether another user changed the shared project settings since the application last
    // cleared the flag (it does so at the end of every frame, as for IsUpdated).
    virtual bool IsProjectSettingsChanged() const { return false; }
    // ShaderRenderID, ShaderVariant: indices as the sender had them; -1 = not set.
    virtual int GetShaderRenderID(bool attached) const { return -1; }
    virtual int GetShaderVariant(bool attached) const { return -1; }
    // ShaderUniforms: the JSON text of the sender's current render; empty = not set.
    virtual std::string GetShaderUniforms(bool attached) const { return std::string(); }
    // ColorMatrix: the colour ids of channels 0 to 3; all -1 = not set.
    virtual glm::ivec4 GetColorMatrix(bool attached) const { return glm::ivec4(-1); }
    // ColorPalette: legacy palette number; -1 = not set.
    virtual int GetColorPalette(bool attached) const { return -1; }
    // PaletteHash: the palette id; empty = not set.
    virtual std::string GetPaletteHash(bool attached) const { return std::string(); }
    // PaletteRaster: the palette's colours; false when the state holds none. The raster is
    // decoded within the bytes its item holds.
    virtual bool GetPaletteRaster(bool attached, Raster& raster) const { return false; }
    // Cutplanes: the ten shared planes; false when the state holds none.
    virtual bool GetCutplanes(std::array<glm::vec4, kSharedCutplanes>& planes) const { return false; }
    // CutMeshes: whether the meshes are clipped by the cut planes; false (cut untouched) when
    // the state does not carry it.
    virtual bool GetCutMeshes(bool& cut) const { return false; }
    // TransferFunctionColors and TransferFunctionOpacity: the anchor lists; false when the
    // state holds none.
    virtual bool GetTransferFunction(std::vector<std::pair<float, glm::vec3>>& colors,
                                     std::vector<std::pair<float, float>>& opacities) const
    {
        return false;
    }

    // The items below have defaults for implementations that do not carry them (the session
    // then names no project and is never marked as updated by them).
    // OpenedProject and AttachedProject: the library keys of the projects the session shows;
    // "\n" means no project, an empty string that the item is absent.
    virtual std::string GetOpenedProject() const { return std::string(); }
    virtual std::string GetAttachedProject() const { return std::string(); }
    // UserNames and UserAffiliations: one text per user slot (0 to 31) as the users' clients
    // sent them (outside text: markup characters and all); shorter lists for fewer slots.
    virtual std::vector<std::string> GetUserNames() const { return {}; }
    virtual std::vector<std::string> GetUserAffiliations() const { return {}; }
    // UserColors of a user slot: 32-bit ARGB.
    virtual uint32_t GetUserColor(int slot) const { return 0; }
    // Clears the updated flag (the application does so at the end of a frame that consumed
    // the state).
    virtual void ClearUpdated() {}

    // ---- Region of interest -----------------------------------------------------------------
    // ROI, RoiLocked and OverlapMasks: the shared box (first corner, second corner; all zero for
    // no box), whether it is locked and whether its mask keeps overlapping ids. False, with the
    // arguments untouched, for a world state that does not carry them.
    virtual bool GetROI(std::pair<glm::vec3, glm::vec3>& box, bool& locked, bool& overlapMasks) const
    {
        return false;
    }
    // Writes the three items (nothing where they are not carried).
    virtual void SetROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlapMasks) {}
    // Item 17, MaskStrokes: int32 count, then 84-byte strokes; the region-of-interest manager
    // reads it from the item file and empties it here once it has taken the strokes over
    // (nothing where the item is not carried).
    static constexpr int kMaskStrokesItem = 17;
    virtual void ClearMaskStrokes() {}
};
} // namespace StateSync

// The offsets as a fixed-length array, the uint64 size of the item data, then the data as one
// raw block. Writing moves the item file's position to 0. Reading takes the block straight out
// of the source's memory, so the source must be a memory file, and the size must fit in the
// bytes left; otherwise the size read fails and the item file's data are left as they were
// (as they are when the offset table is refused).
template <>
struct SB::Serialiser<StateSync::WorldState::ItemFile>
{
    static constexpr size_t kMinSize = 8 + 8 * StateSync::WorldState::ITEM_COUNT + 8;

    static void Write(FileHandle& file, const StateSync::WorldState::ItemFile& x)
    {
        SB::Write(file, x.m_offsets);
        const uint64_t size = x.m_file.Valid() ? x.m_file.GetSize() : 0;
        if (x.m_file.Valid())
            x.m_file.Seek(0);
        SB::Write(file, size);
        const char* data = x.m_file.Valid() ? x.m_file.GetPointerConst() : nullptr;
        if (size > 0)
            VXASSERT_AT("statesync/worldstate", __LINE__, data && file.Write(data, size), "IO Error");
    }

    static void Read(const FileHandle& file, StateSync::WorldState::ItemFile& x)
    {
        if (!Serialiser<std::array<uint64_t, StateSync::WorldState::ITEM_COUNT>>::ReadChecked(file, x.m_offsets))
            return;
        const char* source = file.GetPointerConst();
        uint64_t size = 0;
        // Without memory to copy from, only an empty block can be taken.
        if (!Serialiser<uint64_t>::ReadCount(file, size, 1, source ? SerialDetail::kUnbounded : 0))
            return;
        const size_t position = file.Tell();
        SB::FileHandle items(new SB::MemoryFileAppenable(), "");
        if (size > 0)
        {
            VXASSERT_AT("statesync/worldstate", __LINE__, items.Write(source + position, size), "IO Error");
            items.Seek(0);
            file.Seek(position + size);
        }
        x.m_file = items;
    }
};
