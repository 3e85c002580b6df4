/*
 * Keeps a shared world state in memory files: a fixed-size block whose values are found by offset,
 * an audio file with one record per user slot, and an item file whose 28 serialised values lie
 * back to back behind an offset table. Init fills all three with defaults, and the getters return
 * values read out of the block or the items. WriteStream and ReadStream walk one table of field
 * groups, so both follow the same order; the layout version inside the block decides which groups
 * take part, and the items follow last. Audio and image stay out of the stream.
 */
#include "statesync/worldstate.h"

#include <algorithm>
#include <map>

#include <glm/mat4x4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rasterserialisation.h"
#include "logging.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbsourcename.h"
#include "tablet/tablet.h"

namespace
{
using StateSync::WorldState;
namespace Block = StateSync::StateBlock;

// The last item has no following offset to end it: GetRange ends it at the file size, and Replace
// has no later items to move for it.
constexpr int kLastItem = WorldState::ITEM_COUNT - 1;

// Each call gives a separate, empty file that the handle takes over. Writing past its end makes it
// longer, which Replace relies on when an item grows.
SB::FileHandle NewMemoryFile()
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), "");
}

// The identity whose last element (column 4, row 4) is 1.2: the default project placement.
glm::mat4 DefaultProjectTransformation()
{
    glm::mat4 m(1.0f);
    // A point (x, y, z, 1) comes out with w = 1.2, so after division by w it stands at about 0.83
    // of its coordinates.
    m[3][3] = 1.2f;
    return m;
}

// Copies with memcpy, so the offset need not be aligned for T. The type of the argument decides
// how many bytes are stored, hence the explicit int32_t and uint32_t at the calls; offset +
// sizeof(T) has to lie within the block.
template <typename T>
void Put(std::vector<char>& block, size_t offset, const T& value)
{
    std::memcpy(block.data() + offset, &value, sizeof(T));
}

// The state block after Init: zeros, then the defaults that are not zero.
const std::vector<char>& DefaultBlock()
{
    // Built on the first call and shared from then on; Init copies these bytes into each state's
    // own file, so the vector itself never changes.
    static const std::vector<char> block = [] {
        std::vector<char> b(Block::kSize, 0);
        Put(b, Block::kProjectTransformation, DefaultProjectTransformation());
        Put(b, Block::kAttachedProjectTransformation, DefaultProjectTransformation());
        // The shader and palette getters also answer -1 for a state without a block, so callers
        // see a fresh state and a missing one alike.
        for (size_t offset : {Block::kShaderVariant, Block::kShaderRenderID, Block::kColorPalette,
                              Block::kAttachedShaderVariant, Block::kAttachedShaderRenderID,
                              Block::kAttachedColorPalette, Block::kSkyboxID})
            Put(b, offset, int32_t(-1));
        Put(b, Block::kColorMatrix, glm::ivec4(-1));
        Put(b, Block::kAttachedColorMatrix, glm::ivec4(-1));
        // WriteStream chooses its groups by this value, so a fresh state is written in the current
        // layout until ReadStream puts a stored version here.
        Put(b, Block::kLayoutVersion, Block::kCurrentLayoutVersion);
        Put(b, Block::kUserColors, uint32_t(0xFFDDDDDDu));
        b[Block::kIsRoomOn] = 1;
        b[Block::kUseAutoBrightness] = 1;
        Put(b, Block::kRoomBrightness, 1.0f);
        // Meshes as the project shows them until someone changes the "All Surfaces" opacity: a
        // replay or key frame of a state that never carried the value leaves them visible.
        Put(b, Block::kSurfaceGlobalOpacity, 1.0f);
        return b;
    }();
    return block;
}

// ---- Stream form --------------------------------------------------------------------------------

// One value of the block as the stream writes it: its offset and its type.
enum class FieldType
{
    Int32,
    UInt32,
    Float,
    Double,
    Bool,
    UInt8,
    UInt16,
    Byte, // one raw byte of a text
};

struct StreamField
{
    // Counted in bytes from the start of the state block, not from the start of the stream.
    size_t offset;
    FieldType type;
};

// The fields written when the stored layoutVersion is greater than threshold (-1: always).
struct StreamGroup
{
    int threshold;
    std::vector<StreamField> fields;
};

// AddRun steps through the block by this size, so it has to equal the size of the C++ type that
// WriteField and ReadField use for the same enumerator. Otherwise the values of a run would
// overlap or leave gaps.
size_t FieldSize(FieldType type)
{
    switch (type)
    {
    case FieldType::Int32:
    case FieldType::UInt32:
    case FieldType::Float:
        return 4;
    case FieldType::Double:
        return 8;
    case FieldType::UInt16:
        return 2;
    case FieldType::Bool:
    case FieldType::UInt8:
    case FieldType::Byte:
        return 1;
    }
    // Reached only with a value outside the enumeration; the switch names each enumerator and has
    // no default.
    return 0;
}

// count consecutive values of one type from offset on.
void AddRun(std::vector<StreamField>& fields, size_t offset, FieldType type, size_t count)
{
    // Six floats from offset 100, for example, become six fields at 100, 104, 108, 112, 116 and
    // 120.
    for (size_t i = 0; i < count; ++i)
        fields.push_back({offset + i * FieldSize(type), type});
}

// The one description of the stream form, read and written alike.
const std::vector<StreamGroup>& StreamGroups()
{
    // The order of groups, and of fields within a group, is the byte order of the stream. Nothing
    // in the stream names a field, so moving, inserting or retyping one shifts everything behind
    // it for streams already stored.
    static const std::vector<StreamGroup> groups = [] {
        using T = FieldType;
        std::vector<StreamGroup> g;
        // The reference points into g, and the next push_back may move the groups elsewhere. A
        // reference is therefore good only until the next call of group: always is not used after
        // group(1), and f is set anew for each group it fills.
        auto group = [&g](int threshold) -> std::vector<StreamField>& {
            g.push_back({threshold, {}});
            return g.back().fields;
        };
        const size_t users = WorldState::kUserSlots;

        std::vector<StreamField>& always = group(-1);
        AddRun(always, Block::kStateVersion, T::Int32, 1);
        AddRun(always, Block::kUserCount, T::UInt32, 1);
        // Sixteen floats are one 4x4 matrix, in the order glm keeps it in memory, column after
        // column.
        AddRun(always, Block::kProjectTransformation, T::Float, 16);
        AddRun(always, Block::kAttachedProjectTransformation, T::Float, 16);
        // Ten planes of four floats each, the array GetCutplanes reads as glm::vec4.
        AddRun(always, Block::kCutplanes, T::Float, 40);
        AddRun(always, Block::kHeadTransform, T::Float, 16 * users);
        AddRun(always, Block::kHandleTransforms, T::Float, 16 * users);
        AddRun(always, Block::kSecondHandleTransforms, T::Float, 16 * users);
        // One run over 60 bytes that spans several named fields. It holds only while those fields
        // stay adjacent in the block and are all 32-bit integers.
        AddRun(always, Block::kShaderVariant, T::Int32, 15); // to CountingPointUniqueID
        AddRun(always, Block::kROI, T::Float, 6);
        AddRun(always, Block::kRotationCount, T::Int32, 1);
        // Three floats for each of the two vectors, which have to stay neighbours in the block for
        // a single run to cover both.
        AddRun(always, Block::kRotationDirection, T::Float, 6); // and rotationPoint
        // It has to stay in the unconditional group: ReadStream needs the stored version in the
        // block before it can decide on the first conditional group.
        AddRun(always, Block::kLayoutVersion, T::Int32, 1);

        std::vector<StreamField>* f = &group(1);
        AddRun(*f, Block::kMeshTransformation, T::Float, 16);
        AddRun(*f, Block::kAttachedMeshTransformation, T::Float, 16);
        // GetUserColor reads these as uint32_t. The signed type here carries the same four bytes,
        // so no colour changes on the way.
        AddRun(group(2), Block::kUserColors, T::Int32, users);
        f = &group(3);
        AddRun(*f, Block::kShouldClearWhiteboard, T::Bool, 1);
        AddRun(*f, Block::kAreMenusOpen, T::UInt32, 1);
        AddRun(group(4), Block::kSurfaceGlobalOpacity, T::Float, 1);
        AddRun(group(5), Block::kUserEmotions, T::UInt8, users);
        f = &group(6);
        // Time value and flag alternate from slot to slot on the stream, which two plain runs
        // could not express. Only these two values of a record are written, not any bytes between
        // them and the next record.
        for (size_t slot = 0; slot < users; ++slot)
        {
            const size_t record = Block::kConfettiBuffer + slot * Block::kConfettiRecordSize;
            AddRun(*f, record, T::Double, 1);
            AddRun(*f, record + Block::kConfettiFlagOffset, T::Bool, 1);
        }
        f = &group(7);
        AddRun(*f, Block::kIsRoomOn, T::Bool, 1);
        AddRun(*f, Block::kSkyboxID, T::Int32, 1);
        f = &group(8);
        AddRun(*f, Block::kNarrationState, T::UInt8, 1);
        AddRun(*f, Block::kInactiveUsers, T::Bool, users);
        f = &group(9);
        AddRun(*f, Block::kMutedUsers, T::UInt32, 1);
        AddRun(*f, Block::kPartyMode, T::Double, 1);
        f = &group(10);
        AddRun(*f, Block::kRoiLocked, T::Bool, 1);
        AddRun(*f, Block::kNarrationMenuState, T::UInt16, 1);
        AddRun(*f, Block::kNarrationMenuTransform, T::Float, 16);
        f = &group(11);
        AddRun(*f, Block::kNarrationViewerPosition, T::Float, 3);
        AddRun(*f, Block::kNarrationViewerLookDirection, T::Float, 3);
        f = &group(12);
        AddRun(*f, Block::kRoomBrightness, T::Float, 1);
        AddRun(*f, Block::kUseAutoBrightness, T::Bool, 1);
        f = &group(13);
        AddRun(*f, Block::kMVDTransformation, T::Float, 16);
        AddRun(*f, Block::kMVDAxisIndex, T::Int32, 4);
        f = &group(14);
        AddRun(*f, Block::kAreLeftRadialMenusOpen, T::UInt32, 1);
        AddRun(*f, Block::kAreRightRadialMenusOpen, T::UInt32, 1);
        AddRun(*f, Block::kOverlapMasks, T::Bool, 1);
        f = &group(15);
        AddRun(*f, Block::kCutMeshes, T::Bool, 1);
        AddRun(*f, Block::kMeshCutDistance, T::Float, 1);
        f = &group(16);
        AddRun(*f, Block::kTimepointID, T::UInt32, 1);
        AddRun(*f, Block::kAttachedTimepointID, T::UInt32, 1);
        AddRun(*f, Block::kIsMoviePlaying, T::Bool, 1);
        AddRun(*f, Block::kIsAttachedMoviePlaying, T::Bool, 1);
        AddRun(*f, Block::kFrameHz, T::UInt8, 1);
        AddRun(*f, Block::kAttachedFrameHz, T::UInt8, 1);
        // A text of fixed length: all its bytes are written, with no length in front, so changing
        // kMultiTrackingHashSize would change the stream form.
        AddRun(group(17), Block::kMultiTrackingHash, T::Byte, Block::kMultiTrackingHashSize);
        AddRun(group(18), Block::kFurnitureSettingID, T::UInt8, 1);
        AddRun(group(19), Block::kChairCount, T::UInt8, 1);
        AddRun(group(20), Block::kUserAvatarVersions, T::UInt8, users);
        AddRun(group(21), Block::kIsMirrorModeEnabled, T::Bool, 1);
        AddRun(group(22), Block::kUserAudioBufferMeans, T::Int32, users);
        return g;
    }();
    return groups;
}

template <typename T>
void WriteTyped(SB::FileHandle& file, const WorldState& state, size_t offset)
{
    SB::Write(file, state.GetBlockValue<T>(offset));
}

// Starts from the value already in the block, so a read that leaves the variable untouched stores
// the same value back. The handle is const, yet reading still moves its position, which is how
// successive fields follow one another.
template <typename T>
void ReadTyped(const SB::FileHandle& file, WorldState& state, size_t offset)
{
    T value = state.GetBlockValue<T>(offset);
    SB::Read(file, value);
    state.SetBlockValue(offset, value);
}

// Turns the type tag known at run time into the template argument that fixes the number of bytes.
// Each case has to name the same C++ type as its counterpart in ReadField, or writing and reading
// fall out of step from that field on.
void WriteField(SB::FileHandle& file, const WorldState& state, const StreamField& field)
{
    switch (field.type)
    {
    case FieldType::Int32: WriteTyped<int32_t>(file, state, field.offset); break;
    case FieldType::UInt32: WriteTyped<uint32_t>(file, state, field.offset); break;
    case FieldType::Float: WriteTyped<float>(file, state, field.offset); break;
    case FieldType::Double: WriteTyped<double>(file, state, field.offset); break;
    case FieldType::Bool: WriteTyped<bool>(file, state, field.offset); break;
    case FieldType::UInt8: WriteTyped<uint8_t>(file, state, field.offset); break;
    case FieldType::UInt16: WriteTyped<uint16_t>(file, state, field.offset); break;
    case FieldType::Byte: WriteTyped<char>(file, state, field.offset); break;
    }
}

// The counterpart of WriteField: it reads one value at the file's position and stores it at the
// field's offset. A new FieldType needs a case here, in WriteField and in FieldSize.
void ReadField(const SB::FileHandle& file, WorldState& state, const StreamField& field)
{
    switch (field.type)
    {
    case FieldType::Int32: ReadTyped<int32_t>(file, state, field.offset); break;
    case FieldType::UInt32: ReadTyped<uint32_t>(file, state, field.offset); break;
    case FieldType::Float: ReadTyped<float>(file, state, field.offset); break;
    case FieldType::Double: ReadTyped<double>(file, state, field.offset); break;
    case FieldType::Bool: ReadTyped<bool>(file, state, field.offset); break;
    case FieldType::UInt8: ReadTyped<uint8_t>(file, state, field.offset); break;
    case FieldType::UInt16: ReadTyped<uint16_t>(file, state, field.offset); break;
    case FieldType::Byte: ReadTyped<char>(file, state, field.offset); break;
    }
}

// The offsets of an item file as the data stores them: uint64 count, then count offsets. A count
// below 28 leaves the later items empty at the last offset read. The stream form reports a count
// above 28 itself (tooMany); the datagram form refuses it as a failed read of the count.
bool ReadOffsets(const SB::FileHandle& file, std::array<uint64_t, WorldState::ITEM_COUNT>& offsets, bool& tooMany)
{
    // Cleared first, so that after a false result the caller can tell a table that is too long
    // from a count that could not be read.
    tooMany = false;
    uint64_t count = 0;
    if (!SB::Serialiser<uint64_t>::ReadCount(file, count, 8))
        return false;
    // Checked before the loop, since a larger count would write past the end of the 28-element
    // array.
    if (count > uint64_t(WorldState::ITEM_COUNT))
    {
        tooMany = true;
        return false;
    }
    offsets.fill(0);
    for (uint64_t i = 0; i < count; ++i)
        SB::Read(file, offsets[i]);
    for (uint64_t i = count; i < uint64_t(WorldState::ITEM_COUNT); ++i)
        offsets[i] = count > 0 ? offsets[count - 1] : 0;
    return true;
}

// The uint64 byte count and the bytes of an item file, copied out of a memory source into a new
// memory file; false when the count is more than the source holds.
bool ReadItemBytes(const SB::FileHandle& file, SB::FileHandle& items)
{
    const char* source = file.GetPointerConst();
    uint64_t size = 0;
    // Without memory to copy from, only an empty block can be taken.
    if (!SB::Serialiser<uint64_t>::ReadCount(file, size, 1, source ? SB::SerialDetail::kUnbounded : 0))
        return false;
    // The position just after the count, where the item bytes begin. GetPointerConst gives the
    // start of the whole source, so this has to be added to it.
    const size_t position = file.Tell();
    items = NewMemoryFile();
    if (size > 0)
    {
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, items.Write(source + position, size), "IO Error");
        items.Seek(0);
        // The bytes were taken through the pointer, which does not move the source's position;
        // this steps over them so that the next read starts behind the items.
        file.Seek(position + size);
    }
    return true;
}
} // namespace

// ---- Item file ----------------------------------------------------------------------------------

namespace
{
// The default items as the first item file made wrote them: their offsets, bytes and the file's
// position after the writes.
struct DefaultItemBytes
{
    std::array<uint64_t, StateSync::WorldState::ITEM_COUNT> offsets{};
    std::vector<char> bytes;
    size_t position = 0;
};
} // namespace

// The function-local static runs its lambda once, on the first object made, and other threads
// constructing one meanwhile wait for it. That first object leaves with its items already written;
// later ones fall through to the copy at the end.
StateSync::WorldState::ItemFile::ItemFile() : m_file(NewMemoryFile())
{
    // Serialising the 28 defaults costs far more than copying their bytes, and every new state
    // (each Init, each state read from a stream or a datagram) makes one: the first item file
    // made serialises them, every later one copies what it wrote.
    static const DefaultItemBytes defaults = [this]
    {
        // Per-user lists start with one empty text for each slot, so that a fresh list can be
        // indexed by slot.
        const std::vector<std::string> slots(kUserSlots);
        // Each WriteState goes through Replace, which places an item by its index and moves the
        // later ones up, so the result does not depend on these lines following the order of the
        // indices. Every item needs a line here, or it would start without bytes.
        WriteState(Item::OpenedProject, std::string());
        WriteState(Item::AttachedProject, std::string());
        WriteState(Item::ShaderUniforms, std::string());
        WriteState(Item::AttachedShaderUniforms, std::string());
        WriteState(Item::ToolNames, slots);
        WriteState(Item::SecondToolNames, slots);
        WriteState(Item::UserGeometry, slots);
        WriteState(Item::CountingPoints, std::vector<CountingPointManager::ColorPoint>());
        WriteState(Item::CountingPointColorMap, std::map<int, int>());
        WriteState(Item::ArrowDecorations, std::vector<DecoratorToolManager::Arrow>());
        WriteState(Item::BoxDecorations, std::vector<DecoratorToolManager::Box>());
        WriteState(Item::UserNames, slots);
        WriteState(Item::UserAffiliations, slots);
        WriteState(Item::WhiteboardStrokes, std::vector<WhiteboardStroke>());
        WriteState(Item::AngleMeasurements, std::vector<MeasuringToolManager::AngleAnchor>());
        WriteState(Item::LengthMeasurements, std::vector<std::vector<MeasuringToolManager::Anchor>>());
        WriteState(Item::SurfaceTagOpacities, std::map<std::string, float>());
        WriteState(Item::MaskStrokes, std::vector<MaskStroke>());
        WriteState(Item::TransferFunctionColors, std::vector<std::pair<float, glm::vec3>>());
        WriteState(Item::TransferFunctionOpacity, std::vector<std::pair<float, float>>());
        WriteState(Item::IndependentMeshTransforms, std::map<std::string, glm::mat4>());
        WriteState(Item::PaletteHash, std::string());
        WriteState(Item::PaletteRaster, Raster());
        WriteState(Item::AttachedPaletteHash, std::string());
        WriteState(Item::AttachedPaletteRaster, Raster());
        WriteState(Item::MultiTrackingSeries, std::map<int, OnionTrackingManager::OnionPointSeries>());
        WriteState(Item::UserAvatarURLs, slots);
        WriteState(Item::DrawingPoints, std::vector<DrawingManager::DrawingNode>(kUserSlots));
        DefaultItemBytes made;
        made.offsets = m_offsets;
        const char* data = m_file.GetPointerConst();
        made.bytes.assign(data, data + m_file.GetSize());
        made.position = m_file.Tell();
        return made;
    }();
    if (m_file.GetSize() != 0)
        return; // this is the item file that wrote them
    m_offsets = defaults.offsets;
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_file.Write(defaults.bytes.data(), defaults.bytes.size()),
                "IO Error");
    m_file.Seek(defaults.position);
}

// A deep copy: the bytes go into a file of its own, so later writes to either object leave the
// other alone. A source without a file gives an empty one, and the copy stands at position 0
// wherever the source stood.
StateSync::WorldState::ItemFile::ItemFile(const ItemFile& other) : m_offsets(other.m_offsets), m_file(NewMemoryFile())
{
    const char* data = other.m_file.Valid() ? other.m_file.GetPointerConst() : nullptr;
    const size_t size = other.m_file.Valid() ? other.m_file.GetSize() : 0;
    if (data && size > 0)
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_file.Write(data, size), "IO Error");
    m_file.Seek(0);
}

// Takes the other's file handle instead of copying bytes, unlike the copy constructor. The
// assignments from Init and from WorldState's operator= pass a temporary that disappears at once.
// With a lasting source, both objects would use one file with separate offset tables, and a
// Replace in one would move bytes under the other's offsets.
StateSync::WorldState::ItemFile& StateSync::WorldState::ItemFile::operator=(const ItemFile& other)
{
    m_offsets = other.m_offsets;
    m_file = other.m_file;
    return *this;
}

// Offsets must never fall and must not pass the end of the file; equal neighbours are allowed and
// mean an empty item. For a file of 20 bytes, a table starting 0, 8, 8, 20 passes, while 0, 12, 8
// fails at the third entry. With this rule kept, the unsigned differences in Replace cannot wrap.
bool StateSync::WorldState::ItemFile::AreOffsetsConsistent(const std::array<uint64_t, ITEM_COUNT>& offsets,
                                                          uint64_t fileSize)
{
    for (int i = 0; i < ITEM_COUNT; ++i)
    {
        if (offsets[i] > fileSize)
            return false;
        if (i > 0 && offsets[i] < offsets[i - 1])
            return false;
    }
    return true;
}

// Gives the item's bytes as start and end, end exclusive. Only the two offsets of this item are
// checked, so one damaged entry does not stop the others from being read. Every failure yields the
// empty range, which ReadState takes as nothing stored.
StateSync::WorldState::ItemRange StateSync::WorldState::ItemFile::GetRange(int index) const
{
    if (index < 0 || index > kLastItem || !m_file.Valid())
        return {};
    const uint64_t size = m_file.GetSize();
    const uint64_t start = m_offsets[index];
    const uint64_t end = index == kLastItem ? size : m_offsets[index + 1];
    if (start > end || end > size)
    {
        Print(PRINT_WARNING, "World state: item %d lies outside its item file (bytes %llu to %llu of %llu)", index,
              static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
              static_cast<unsigned long long>(size));
        return {};
    }
    return {start, end};
}

// Swaps an item's bytes and keeps all items back to back. Say item 3 fills bytes 100 to 110 of a
// 150-byte file and gets 14 bytes: four bytes are added at the end, the 40 bytes from 110 on move
// to 114, offsets 4 to 27 rise by 4, and the new bytes go to 100. The data must not point into the
// item file itself, whose memory may move meanwhile.
void StateSync::WorldState::ItemFile::Replace(int index, const char* data, size_t size)
{
    if (index < 0 || index > kLastItem)
    {
        Print(PRINT_ERROR, "World state: there is no item %d (items are 0 to %d)", index, kLastItem);
        return;
    }
    // With this new, empty file only a table of zeros passes the check that follows; any other
    // offset would lie beyond the end.
    if (!m_file.Valid())
        m_file = NewMemoryFile();
    const uint64_t fileSize = m_file.GetSize();
    // The whole table is checked, not just this item, because every later offset is about to be
    // shifted and the sizes below come from unsigned subtraction.
    if (!AreOffsetsConsistent(m_offsets, fileSize))
    {
        Print(PRINT_ERROR, "World state: the item offsets do not fit the %llu bytes of the item file; item %d is not "
                           "written", static_cast<unsigned long long>(fileSize), index);
        return;
    }

    const uint64_t start = m_offsets[index];
    if (index != kLastItem)
    {
        const uint64_t end = m_offsets[index + 1];
        const uint64_t oldSize = end - start;
        // An item of unchanged length, such as a new value of a fixed-size type, is overwritten in
        // place without moving anything.
        if (oldSize != size)
        {
            const uint64_t tail = fileSize - end;
            if (size > oldSize)
            {
                // Room for the longer item at the end of the file first, then the tail moves up.
                const std::vector<char> room(size - oldSize, 0);
                m_file.Seek(fileSize);
                VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_file.Write(room.data(), room.size()), "IO Error");
            }
            // The pointer is fetched only after the growing write, which may have moved the file's
            // memory. Old and new place of the tail can overlap, so this has to be memmove and not
            // memcpy.
            if (char* bytes = m_file.GetPointer(); bytes && tail > 0)
                std::memmove(bytes + start + size, bytes + end, tail);
            // Offsets after this item are at least its old end, so taking oldSize away first
            // cannot go below zero; in the example above, 110 - 10 + 14 gives 114.
            for (int i = index + 1; i < ITEM_COUNT; ++i)
                m_offsets[i] = m_offsets[i] - oldSize + size;
        }
    }
    SB::FileHandle file = m_file;
    file.Seek(start);
    // An empty item only needs its offsets, and data may be null in that case.
    if (size > 0)
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, file.Write(data, size), "IO Error");
}

// Serialises into a separate file first, because Replace has to know the full length before it can
// make room.
template <typename T>
void StateSync::WorldState::ItemFile::WriteState(int index, const T& value)
{
    SB::FileHandle serialised = NewMemoryFile();
    SB::Write(serialised, value);
    Replace(index, serialised.GetPointerConst(), serialised.GetSize());
}

// Leaves value as the caller set it when the item is empty, its range is invalid or there is no
// file. Callers therefore start from the value they want in that case, as the getters do with an
// empty text or list.
template <typename T>
void StateSync::WorldState::ItemFile::ReadState(int index, T& value) const
{
    const ItemRange range = GetRange(index);
    const char* data = m_file.Valid() ? m_file.GetPointerConst() : nullptr;
    if (range.end <= range.start || !data)
        return;
    // A view on the item's own bytes: a damaged item cannot read into the next one.
    SB::FileHandle item(new SB::MemoryFileNoCopy(const_cast<char*>(data) + range.start, range.end - range.start), "");
    // The view borrows the memory of m_file, so it must not outlive this call or a write to that
    // file. The const_cast only satisfies its constructor; the item is read and not changed.
    SB::Deserialise(item, value);
}

// The two templates are defined in this source file, so other sources can link only against the
// types listed here, and a new item type needs a line of its own. The macro is variadic because a
// type like std::map<int, int> contains a comma, which the preprocessor would take as a separator
// between arguments.
#define LUMETRA_WORLDSTATE_ITEM_TYPE(...)                                                                  \
    template void StateSync::WorldState::ItemFile::WriteState<__VA_ARGS__>(int, const __VA_ARGS__&);       \
    template void StateSync::WorldState::ItemFile::ReadState<__VA_ARGS__>(int, __VA_ARGS__&) const;

LUMETRA_WORLDSTATE_ITEM_TYPE(std::string)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<std::string>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<CountingPointManager::ColorPoint>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::map<int, int>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<DecoratorToolManager::Arrow>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<DecoratorToolManager::Box>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<WhiteboardStroke>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<MeasuringToolManager::AngleAnchor>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<std::vector<MeasuringToolManager::Anchor>>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::map<std::string, float>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<MaskStroke>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<std::pair<float, glm::vec3>>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<std::pair<float, float>>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::map<std::string, glm::mat4>)
LUMETRA_WORLDSTATE_ITEM_TYPE(Raster)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::map<int, OnionTrackingManager::OnionPointSeries>)
LUMETRA_WORLDSTATE_ITEM_TYPE(std::vector<DrawingManager::DrawingNode>)
#undef LUMETRA_WORLDSTATE_ITEM_TYPE

void SB::Serialiser<StateSync::WorldState::ItemFile>::Write(FileHandle& file, const StateSync::WorldState::ItemFile& x)
{
    // The offset table, the byte count and the bytes go out in the order in which ReadOffsets and
    // ReadItemBytes take them back. An object without a file writes its offsets and a count of 0.
    SB::Write(file, x.m_offsets);
    const uint64_t size = x.m_file.Valid() ? x.m_file.GetSize() : 0;
    if (x.m_file.Valid())
        x.m_file.Seek(0);
    SB::Write(file, size);
    const char* data = x.m_file.Valid() ? x.m_file.GetPointerConst() : nullptr;
    if (size > 0)
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, data && file.Write(data, size), "IO Error");
}

// Fills local variables first and touches x only at the end, so after any failure x keeps its
// former offsets and items, never a mixture of both.
void SB::Serialiser<StateSync::WorldState::ItemFile>::Read(const FileHandle& file, StateSync::WorldState::ItemFile& x)
{
    std::array<uint64_t, WorldState::ITEM_COUNT> offsets{};
    bool tooMany = false;
    if (!ReadOffsets(file, offsets, tooMany))
    {
        // More offsets than the table holds: a failed read of the count, as for any fixed array.
        VXASSERT_AT_TEXT(SB_SERIALISATION_SOURCE, 154, "file.ReadUInt64(x)", !tooMany, "IO Error");
        return;
    }
    SB::FileHandle items;
    if (!ReadItemBytes(file, items))
        return;
    // Compares the received offsets with the number of bytes that actually arrived, before
    // anything uses them to address the file.
    const bool fits = WorldState::ItemFile::AreOffsetsConsistent(offsets, items.GetSize());
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, fits, "IO Error");
    if (!fits)
        return;
    x.m_offsets = offsets;
    x.m_file = items;
}

// ---- World state --------------------------------------------------------------------------------

StateSync::WorldState::WorldState() = default;

// The block, audio and image are copied as file handles, whereas m_items goes through ItemFile's
// copy constructor and gets bytes of its own. Assignment does the same, so a new member has to be
// added in both places.
StateSync::WorldState::WorldState(const WorldState& other)
    : m_stateFile(other.m_stateFile), m_audioFile(other.m_audioFile), m_imageName(other.m_imageName),
      m_imageFile(other.m_imageFile), m_items(other.m_items), m_changed(other.m_changed)
{
}

StateSync::WorldState& StateSync::WorldState::operator=(const WorldState& other)
{
    if (this == &other)
        return *this;
    m_stateFile = other.m_stateFile;
    m_audioFile = other.m_audioFile;
    m_imageName = other.m_imageName;
    m_imageFile = other.m_imageFile;
    m_items = ItemFile(other.m_items); // a deep copy, as the copy constructor makes
    m_changed = other.m_changed;
    return *this;
}

// Puts new files in place rather than clearing the old ones, so whoever holds a copy of an old
// handle keeps the old contents. Pointers obtained earlier from GetBlock or GetAudioRecord do not
// refer to the new state.
void StateSync::WorldState::Init()
{
    const std::vector<char>& block = DefaultBlock();
    m_stateFile = NewMemoryFile();
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_stateFile.Write(block.data(), block.size()), "IO Error");
    m_stateFile.Seek(0);

    // Zeros for the records of all slots, made once and copied into each state, so GetAudioRecord
    // finds a full-size file right after Init.
    static const std::vector<char> silence(kAudioFileSize, 0);
    m_audioFile = NewMemoryFile();
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, m_audioFile.Write(silence.data(), silence.size()), "IO Error");
    m_audioFile.Seek(0);

    m_items = ItemFile();
    m_imageName.clear();
    // An empty handle together with an empty name stands for no image.
    m_imageFile = SB::FileHandle();
    m_changed = false;
}

// Null until Init has run, and for a file shorter than the block. A caller that gets a pointer can
// therefore use every offset below kSize without testing the size again.
char* StateSync::WorldState::GetBlock()
{
    if (!m_stateFile.Valid() || m_stateFile.GetSize() < StateBlock::kSize)
        return nullptr;
    return m_stateFile.GetPointer();
}

const char* StateSync::WorldState::GetBlock() const
{
    if (!m_stateFile.Valid() || m_stateFile.GetSize() < StateBlock::kSize)
        return nullptr;
    return m_stateFile.GetPointerConst();
}

// Records lie one after another by slot, so slot 3 starts at 3 * kAudioRecordSize. The file must
// have its full size even for slot 0, so a record handed out is never cut short.
char* StateSync::WorldState::GetAudioRecord(int slot)
{
    if (slot < 0 || slot >= kUserSlots || !m_audioFile.Valid() || m_audioFile.GetSize() < kAudioFileSize)
        return nullptr;
    char* data = m_audioFile.GetPointer();
    return data ? data + size_t(slot) * kAudioRecordSize : nullptr;
}

const char* StateSync::WorldState::GetAudioRecord(int slot) const
{
    if (slot < 0 || slot >= kUserSlots || !m_audioFile.Valid() || m_audioFile.GetSize() < kAudioFileSize)
        return nullptr;
    const char* data = m_audioFile.GetPointerConst();
    return data ? data + size_t(slot) * kAudioRecordSize : nullptr;
}

void StateSync::WorldState::WriteStream(SB::FileHandle& file) const
{
    // Taken from the state, not from the current version: a state read from an older stream is
    // written back in that older layout, without the groups it never had.
    const int32_t layout = GetBlockValue<int32_t>(StateBlock::kLayoutVersion);
    for (const StreamGroup& group : StreamGroups())
    {
        // With a stored layout of 3, for example, the groups with thresholds 1 and 2 are written
        // and those from 3 on are left out, since 3 <= 3.
        if (group.threshold >= 0 && layout <= group.threshold)
            continue;
        for (const StreamField& field : group.fields)
            WriteField(file, *this, field);
    }
    SB::Write(file, m_items);
}

// Returns false when the items cannot be taken. The block then holds the values read so far, while
// the items, audio and image are those of Init.
bool StateSync::WorldState::ReadStream(const SB::FileHandle& file)
{
    // Has to come first: groups missing from an older stream are skipped below and keep these
    // defaults.
    Init();
    for (const StreamGroup& group : StreamGroups())
    {
        // The first group holds layoutVersion; later groups are read only when the stored layout
        // has them.
        if (group.threshold >= 0 && GetBlockValue<int32_t>(StateBlock::kLayoutVersion) <= group.threshold)
            continue;
        for (const StreamField& field : group.fields)
            ReadField(file, *this, field);
    }

    std::array<uint64_t, ITEM_COUNT> offsets{};
    bool tooMany = false;
    if (!ReadOffsets(file, offsets, tooMany))
    {
        // Only a table with more than 28 offsets is reported here; a count that cannot be read
        // ends in a plain false.
        if (tooMany)
        {
            Print(PRINT_ERROR, "Cannot read this WorldState, which is from a newer version of Voxaria");
            PrintFunc("File:%s\nline:%d\n", SB_SOURCE_NAME, 581);
        }
        return false;
    }
    SB::FileHandle items;
    if (!ReadItemBytes(file, items))
        return false;
    if (!ItemFile::AreOffsetsConsistent(offsets, items.GetSize()))
    {
        Print(PRINT_ERROR, "World state: the stored item offsets do not fit its %llu item bytes; the items keep "
                           "their defaults", static_cast<unsigned long long>(items.GetSize()));
        return false;
    }
    // Both are set together, and only after the check, because offsets and bytes make sense only
    // as a pair. The file is a copy made by ReadItemBytes, so the state does not depend on the
    // source any longer.
    m_items.m_offsets = offsets;
    m_items.m_file = items;
    return true;
}

// ---- Typed readers ------------------------------------------------------------------------------

std::pair<double, bool> StateSync::WorldState::GetConfettiBuffer(int slot) const
{
    // A fresh slot also reads as 0.0 and false, so this answer does not tell an invalid slot from
    // an unused one.
    if (slot < 0 || slot >= kUserSlots)
        return {0.0, false};
    const size_t record = StateBlock::kConfettiBuffer + size_t(slot) * StateBlock::kConfettiRecordSize;
    return {GetBlockValue<double>(record), GetBlockValue<bool>(record + StateBlock::kConfettiFlagOffset)};
}

// The two handles are kept in two separate arrays of one matrix per slot, not side by side. Slot 2
// with handle 1 lies two matrices into the second array. The zero matrix returned for bad
// arguments is also what a slot holds after Init.
glm::mat4 StateSync::WorldState::GetHandleTransform(int slot, int handle) const
{
    if (slot < 0 || slot >= kUserSlots || handle < 0 || handle > 1)
        return glm::mat4(0.0f);
    const size_t base = handle == 0 ? StateBlock::kHandleTransforms : StateBlock::kSecondHandleTransforms;
    return GetBlockValue<glm::mat4>(base + size_t(slot) * StateBlock::kMatrixSize);
}

int StateSync::WorldState::GetTimepointID(bool attached) const
{
    return int(GetBlockValue<uint32_t>(attached ? StateBlock::kAttachedTimepointID : StateBlock::kTimepointID));
}

bool StateSync::WorldState::GetIsMoviePlaying(bool attached) const
{
    return GetBlockValue<bool>(attached ? StateBlock::kIsAttachedMoviePlaying : StateBlock::kIsMoviePlaying);
}

uint8_t StateSync::WorldState::GetFrameHz(bool attached) const
{
    return GetBlockValue<uint8_t>(attached ? StateBlock::kAttachedFrameHz : StateBlock::kFrameHz);
}

int StateSync::WorldState::GetShaderRenderID(bool attached) const
{
    // Without a block the answer is -1, as in a fresh state, so that a missing block is not
    // mistaken for id 0.
    if (!GetBlock())
        return -1;
    return GetBlockValue<int32_t>(attached ? StateBlock::kAttachedShaderRenderID : StateBlock::kShaderRenderID);
}

int StateSync::WorldState::GetShaderVariant(bool attached) const
{
    if (!GetBlock())
        return -1;
    return GetBlockValue<int32_t>(attached ? StateBlock::kAttachedShaderVariant : StateBlock::kShaderVariant);
}

// Empty when no text was ever stored as well as when the item cannot be found, because ReadState
// then leaves the local text alone.
std::string StateSync::WorldState::GetShaderUniforms(bool attached) const
{
    std::string text;
    m_items.ReadState(attached ? Item::AttachedShaderUniforms : Item::ShaderUniforms, text);
    return text;
}

glm::ivec4 StateSync::WorldState::GetColorMatrix(bool attached) const
{
    if (!GetBlock())
        return glm::ivec4(-1);
    return GetBlockValue<glm::ivec4>(attached ? StateBlock::kAttachedColorMatrix : StateBlock::kColorMatrix);
}

int StateSync::WorldState::GetColorPalette(bool attached) const
{
    if (!GetBlock())
        return -1;
    return GetBlockValue<int32_t>(attached ? StateBlock::kAttachedColorPalette : StateBlock::kColorPalette);
}

std::string StateSync::WorldState::GetPaletteHash(bool attached) const
{
    std::string text;
    m_items.ReadState(attached ? Item::AttachedPaletteHash : Item::PaletteHash, text);
    return text;
}

// Reads into a local raster first: the default item is a raster without data, and it must not
// overwrite the caller's. On false the caller's raster is unchanged.
bool StateSync::WorldState::GetPaletteRaster(bool attached, Raster& raster) const
{
    Raster stored;
    m_items.ReadState(attached ? Item::AttachedPaletteRaster : Item::PaletteRaster, stored);
    if (stored.GetDataSize() == 0 || !stored.GetData())
        return false;
    raster = stored;
    return true;
}

bool StateSync::WorldState::GetCutplanes(std::array<glm::vec4, kSharedCutplanes>& planes) const
{
    if (!GetBlock())
        return false;
    // Planes lie 16 bytes apart, so plane 3 starts 48 bytes into the array. All slots are copied,
    // including those that hold only zeros.
    for (int i = 0; i < kSharedCutplanes; ++i)
        planes[size_t(i)] = GetBlockValue<glm::vec4>(StateBlock::kCutplanes + size_t(i) * sizeof(glm::vec4));
    return true;
}

// The result says whether there is a block, and cut carries the value. A caller can thus tell a
// stored false from no state at all; without a block, cut is left alone.
bool StateSync::WorldState::GetCutMeshes(bool& cut) const
{
    if (!GetBlock())
        return false;
    cut = GetBlockValue<bool>(StateBlock::kCutMeshes);
    return true;
}

bool StateSync::WorldState::GetTransferFunction(std::vector<std::pair<float, glm::vec3>>& colors,
                                                std::vector<std::pair<float, float>>& opacities) const
{
    std::vector<std::pair<float, glm::vec3>> storedColors;
    std::vector<std::pair<float, float>> storedOpacities;
    m_items.ReadState(Item::TransferFunctionColors, storedColors);
    m_items.ReadState(Item::TransferFunctionOpacity, storedOpacities);
    // One list alone is enough. If only colours are stored, the caller's opacities are replaced by
    // an empty list; both are left alone only when neither is stored.
    if (storedColors.empty() && storedOpacities.empty())
        return false;
    colors = std::move(storedColors);
    opacities = std::move(storedOpacities);
    return true;
}

std::string StateSync::WorldState::GetOpenedProject() const
{
    std::string name;
    m_items.ReadState(Item::OpenedProject, name);
    return name;
}

std::string StateSync::WorldState::GetAttachedProject() const
{
    std::string name;
    m_items.ReadState(Item::AttachedProject, name);
    return name;
}

// Indexed by user slot, with an empty text for each slot after Init. The length is whatever was
// stored, and the list is empty when the item is missing, so check the size before indexing.
std::vector<std::string> StateSync::WorldState::GetUserNames() const
{
    std::vector<std::string> names;
    m_items.ReadState(Item::UserNames, names);
    return names;
}

std::vector<std::string> StateSync::WorldState::GetUserAffiliations() const
{
    std::vector<std::string> affiliations;
    m_items.ReadState(Item::UserAffiliations, affiliations);
    return affiliations;
}

// A slot out of range gives the zero matrix rather than the identity, the same as a slot whose
// transform was never set.
glm::mat4 StateSync::WorldState::GetHeadTransform(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return glm::mat4(0.0f);
    return GetBlockValue<glm::mat4>(StateBlock::kHeadTransform + size_t(slot) * StateBlock::kMatrixSize);
}

uint8_t StateSync::WorldState::GetUserEmotion(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return 0;
    return GetBlockValue<uint8_t>(StateBlock::kUserEmotions + size_t(slot));
}

// A slot out of range counts as not inactive, so false alone does not prove that the slot exists.
bool StateSync::WorldState::GetIsUserInactive(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return false;
    return GetBlockValue<bool>(StateBlock::kInactiveUsers + size_t(slot));
}

uint32_t StateSync::WorldState::GetUserColor(int slot) const
{
    if (slot < 0 || slot >= kUserSlots)
        return 0;
    // Four bytes for each slot, so slot 5 is found 20 bytes after kUserColors.
    return GetBlockValue<uint32_t>(StateBlock::kUserColors + size_t(slot) * 4);
}
