/*
 * Applies serialised updates to a WorldState. An update is an int32 id followed by a payload;
 * ProcessState looks the id up in a table and lets that processor read the payload and store it,
 * either at a byte offset of the state's fixed block or as a typed entry of its item store.
 * Payloads carry no type information, so the type named at each processor must match what the
 * sender wrote. The table, the processor hash and a scratch state for discarded updates are built
 * once, by a static object at the end, and this code takes no lock of its own around them.
 */
#include "statesync/istateprocessor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <vector>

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
#include "misc/sha256.h"
#include "sbframework/sbassert.h"
#include "sbframework/sbfilesystem/sbserialisation.h"
#include "sbframework/sbsourcename.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

// Filled by the register's constructor, which runs during static initialisation. Statics of one
// source file are initialised in order of definition, so this map and the strings below must stay
// above s_register. The pointers refer to function-local statics and are not owned by the map.
std::map<int, IStateProcessor*> StateProcessorRegister::m_processors;

namespace
{
using StateSync::WorldState;
namespace Block = StateSync::StateBlock;
namespace Item = StateSync::Item;

// The names of the registered processors and their hash, and the state that receives updates to
// be discarded.
std::string s_names;
// The SHA-256 of s_names, so it changes when a processor is added, renamed or moved in the
// registration table.
std::string s_hash;
// Global updates that must not be applied are run against this state instead, so their payload is
// read exactly as usual while the caller's state stays as it was.
std::unique_ptr<WorldState> s_scratch;

// ---- Reading payloads ---------------------------------------------------------------------------

uint64_t BytesLeft(const SB::FileHandle& update)
{
    return SB::SerialDetail::BytesLeft(update);
}

// Passes over bytes of the payload (no further than the end of the update).
void Skip(const SB::FileHandle& update, uint64_t bytes)
{
    // The count is limited before it is added to the position, so a huge 64-bit size from a
    // payload cannot wrap the sum. Asked to pass 64 bytes with 10 left, it moves by 10.
    update.Seek(update.Tell() + size_t(std::min(bytes, BytesLeft(update))));
}

// The user slot at the head of a per-user payload, read raw: -1 when the payload is too short.
int32_t ReadSlot(const SB::FileHandle& update)
{
    // Because -1 is no valid slot, a payload too short for its slot takes the same refusal path as
    // one naming a slot out of range.
    int32_t slot = -1;
    if (!update.ReadInt(slot))
        return -1;
    return slot;
}

// Every slot taken from a payload has to pass this test before it is used, since it becomes a
// block offset, a list index or a shift count.
bool IsUserSlot(int32_t slot)
{
    return slot >= 0 && slot < WorldState::kUserSlots;
}

// One typed value of the payload ("IO Error" when the payload is short; the value then keeps
// what was read).
template <typename T>
T ReadValue(const SB::FileHandle& update)
{
    // Value-initialised, so that a read that delivers nothing yields zero or an empty object
    // instead of indeterminate bytes. The caller is not told about a failed read.
    T value{};
    SB::Read(update, value);
    return value;
}

// A refusal of a peer's update, logged the first time it happens at its site: a peer repeating it
// every frame must not flood the log.
#define REPORT_REFUSED_ONCE(...)                                                                       \
    do                                                                                                 \
    {                                                                                                  \
        static std::atomic<bool> reported_{false};                                                     \
        if (!reported_.exchange(true))                                                                 \
            Print(PRINT_WARNING, __VA_ARGS__);                                                         \
    } while (0)

// ---- Storing --------------------------------------------------------------------------------

template <typename T>
void StoreGlobal(WorldState* state, const SB::FileHandle& update, size_t offset)
{
    // T decides both how the payload is read and how many bytes are written at the offset, so it
    // has to agree with the sender and with the block's layout.
    state->SetBlockValue(offset, ReadValue<T>(update));
}

template <typename T>
void StoreItem(WorldState* state, const SB::FileHandle& update, int item)
{
    // The item number and T belong together: code that reads the item back has to ask for the same
    // type, as AppendRecord does with its vector of records.
    T value{};
    SB::Read(update, value);
    state->m_items.WriteState(item, value);
}

// A per-user value: slot, then the value, stored at base + slot * stride.
template <typename T>
void StorePerUser(WorldState* state, const SB::FileHandle& update, size_t base, size_t stride = sizeof(T))
{
    const int32_t slot = ReadSlot(update);
    if (!IsUserSlot(slot))
    {
        // The value is passed over so that the position still ends behind the payload. This counts
        // sizeof(T) bytes, so T must be a type of fixed size that is serialised in exactly that
        // many bytes, such as a matrix, an int32_t or a uint8_t.
        Skip(update, sizeof(T));
        return;
    }
    // With the default stride the values form a plain array: a 64-byte matrix for slot 3 goes to
    // base + 192.
    state->SetBlockValue(base + size_t(slot) * stride, ReadValue<T>(update));
}

// A per-user bit: slot, then a bool that sets or clears the slot's bit of a bit field.
void StoreUserBit(WorldState* state, const SB::FileHandle& update, size_t offset)
{
    const int32_t slot = ReadSlot(update);
    if (!IsUserSlot(slot))
    {
        Skip(update, 1);
        return;
    }
    // The other users' bits are kept by reading the whole field, changing one bit and writing it
    // back. With bits 0001, switching slot 3 on gives 1001, and switching it off again gives 0001.
    // The shifted 1 is unsigned so that slot 31 is well defined too.
    const bool on = ReadValue<bool>(update);
    uint32_t bits = state->GetBlockValue<uint32_t>(offset);
    const uint32_t bit = uint32_t(1) << slot;
    bits = on ? (bits | bit) : (bits & ~bit);
    state->SetBlockValue(offset, bits);
}

// A project placement: stored unless no element is below or above zero (all zero or not a number).
void StoreTransformation(WorldState* state, const SB::FileHandle& update, size_t offset)
{
    // Comparisons with NaN are false, so neither a NaN nor a zero counts as content. One ordinary
    // non-zero element is enough for the whole matrix to be stored, whatever the others are.
    const glm::mat4 m = ReadValue<glm::mat4>(update);
    bool any = false;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            any = any || m[c][r] < 0.0f || m[c][r] > 0.0f;
    // A matrix without content leaves the earlier placement in force; its bytes have been consumed
    // all the same.
    if (any)
        state->SetBlockValue(offset, m);
}

// A per-user text: slot, then the text, which replaces the slot's entry of a list of 32 texts.
template <int... Items>
void StoreUserTexts(WorldState* state, const SB::FileHandle& update)
{
    // The texts are read before the slot is checked: their length varies, so reading them is the
    // way to get past them when the slot is refused.
    const int32_t slot = ReadSlot(update);
    std::array<std::string, sizeof...(Items)> texts;
    for (std::string& text : texts)
        SB::Read(update, text);
    if (!IsUserSlot(slot))
        return;
    // Payload order is template argument order: for ToolNames the first text goes to
    // Item::ToolNames and the second to Item::SecondToolNames.
    size_t i = 0;
    for (int item : {Items...})
    {
        // An item is replaced as a whole, so the list is fetched, changed at one index and written
        // back. An item not yet stored gives an empty list, which is first grown to one entry per
        // slot; the entries of other users stay as they were.
        std::vector<std::string> list;
        state->m_items.ReadState(item, list);
        if (list.size() < size_t(WorldState::kUserSlots))
            list.resize(WorldState::kUserSlots);
        list[size_t(slot)] = std::move(texts[i++]);
        state->m_items.WriteState(item, list);
    }
}

// One record appended to the list of an item.
template <typename Record>
void AppendRecord(WorldState* state, const SB::FileHandle& update, int item)
{
    // The list is fetched, extended and written back as a whole, so records keep their order of
    // arrival and each append costs more as the list grows. No slot is read here, even for the
    // processors of the User kind that use it.
    const Record record = ReadValue<Record>(update);
    std::vector<Record> list;
    state->m_items.ReadState(item, list);
    list.push_back(record);
    state->m_items.WriteState(item, list);
}

// The comparison is exact: a diagonal element of 0.9999999 makes the matrix differ, and so does a
// NaN anywhere. Negative zero equals zero and still passes.
bool IsIdentity(const glm::mat4& m)
{
    const glm::mat4 identity(1.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (m[c][r] != identity[c][r])
                return false;
    return true;
}
} // namespace

// ---- The processors -------------------------------------------------------------------------------

#define STATE_PROCESSOR(NAME, KIND)                                                                    \
    namespace                                                                                          \
    {                                                                                                  \
    class NAME##Processor final : public IStateProcessor##KIND                                         \
    {                                                                                                  \
    public:                                                                                            \
        void UpdateState(WorldState* state, SB::FileHandle update) override;                           \
    };                                                                                                 \
    }                                                                                                  \
    void NAME##Processor::UpdateState([[maybe_unused]] WorldState* state, [[maybe_unused]] SB::FileHandle update)

// The macro ends in the head of UpdateState, so the braces after each use are that processor's
// body. Its second argument picks the base class; the generated class does not override
// IsGlobalState, so this choice alone decides whether ProcessState diverts the update when only
// user states are wanted.
STATE_PROCESSOR(ProjectTransformation, Global) { StoreTransformation(state, update, Block::kProjectTransformation); }
STATE_PROCESSOR(AttachedProjectTransformation, Global)
{
    StoreTransformation(state, update, Block::kAttachedProjectTransformation);
}
STATE_PROCESSOR(OpenedProject, Global) { StoreItem<std::string>(state, update, Item::OpenedProject); }
STATE_PROCESSOR(AttachedProject, Global) { StoreItem<std::string>(state, update, Item::AttachedProject); }

// A list of planes: the first ten are stored, missing ones are zero, further ones are consumed.
STATE_PROCESSOR(Cutplanes, Global)
{
    // Without a usable count the function ends before anything is stored, so the earlier planes
    // stay.
    int32_t count = 0;
    if (!SB::Serialiser<int32_t>::ReadCount(update, count, sizeof(glm::vec4)))
        return;
    // Starting from zeros makes an update replace the whole set: after one with 3 planes, entries
    // 3 to 9 are zero, even if an earlier update had filled them. A count of 0 therefore clears
    // all of them.
    std::array<glm::vec4, WorldState::kSharedCutplanes> planes{};
    for (int32_t i = 0; i < count; ++i)
    {
        const glm::vec4 plane = ReadValue<glm::vec4>(update);
        if (i < WorldState::kSharedCutplanes)
            planes[size_t(i)] = plane;
    }
    // Planes lie 16 bytes apart, so plane 2 is written at kCutplanes + 32.
    for (size_t i = 0; i < planes.size(); ++i)
        state->SetBlockValue(Block::kCutplanes + i * sizeof(glm::vec4), planes[i]);
}

STATE_PROCESSOR(HeadTransform, User) { StorePerUser<glm::mat4>(state, update, Block::kHeadTransform); }

STATE_PROCESSOR(HandleTransforms, User)
{
    // The slot is handled by hand because one slot is followed by two matrices that go to two
    // separate arrays, each indexed by the slot. A refused slot has to pass over both.
    const int32_t slot = ReadSlot(update);
    if (!IsUserSlot(slot))
    {
        Skip(update, 2 * Block::kMatrixSize);
        return;
    }
    const glm::mat4 first = ReadValue<glm::mat4>(update);
    const glm::mat4 second = ReadValue<glm::mat4>(update);
    state->SetBlockValue(Block::kHandleTransforms + size_t(slot) * Block::kMatrixSize, first);
    state->SetBlockValue(Block::kSecondHandleTransforms + size_t(slot) * Block::kMatrixSize, second);
}

STATE_PROCESSOR(ToolNames, User) { StoreUserTexts<Item::ToolNames, Item::SecondToolNames>(state, update); }
STATE_PROCESSOR(UserGeometry, User) { StoreUserTexts<Item::UserGeometry>(state, update); }

// Slot, capture time, byte count, samples: stored only as a whole record of 2708 sample bytes.
STATE_PROCESSOR(UserAudioBuffer, User)
{
    const int32_t slot = ReadSlot(update);
    const double timestamp = ReadValue<double>(update);
    const int32_t length = ReadValue<int32_t>(update);
    // A negative length is turned into 0 before the conversion, as -1 would otherwise become
    // 18446744073709551615. Zero then fails the size comparison below like any other wrong length.
    const uint64_t count = length > 0 ? uint64_t(length) : 0;
    if (!IsUserSlot(slot) || count != WorldState::kAudioSampleBytes || count > BytesLeft(update))
    {
        // Only a wrong length is reported. A bad slot, or an update that ends too early, is
        // dropped without a message.
        if (count != WorldState::kAudioSampleBytes)
            REPORT_REFUSED_ONCE("User audio ignored: %d sample bytes, %zu expected", length,
                                WorldState::kAudioSampleBytes);
        Skip(update, count);
        return;
    }
    // The samples are read into a local buffer first, so that a failed read leaves the slot's
    // previous record whole.
    std::array<char, WorldState::kAudioSampleBytes> samples;
    if (!update.Read(samples.data(), samples.size()))
        return;
    // The state may have no record to offer, in which case the audio is dropped. The capture time
    // is stored at its own offset in the record, not in payload order, and memcpy spares it any
    // alignment requirement.
    if (char* record = state->GetAudioRecord(slot))
    {
        std::memcpy(record, samples.data(), samples.size());
        std::memcpy(record + WorldState::kAudioTimestampOffset, &timestamp, sizeof timestamp);
    }
}

STATE_PROCESSOR(CountingPointUniqueID, Global) { StoreGlobal<int32_t>(state, update, Block::kCountingPointUniqueID); }

STATE_PROCESSOR(ROI, Global)
{
    // Two vectors of 12 bytes each are stored side by side, the second at kROI + 12.
    const glm::vec3 first = ReadValue<glm::vec3>(update);
    const glm::vec3 second = ReadValue<glm::vec3>(update);
    state->SetBlockValue(Block::kROI, first);
    state->SetBlockValue(Block::kROI + sizeof(glm::vec3), second);
}

STATE_PROCESSOR(ShaderVariant, Global) { StoreGlobal<int32_t>(state, update, Block::kShaderVariant); }
STATE_PROCESSOR(ShaderUniforms, Global) { StoreItem<std::string>(state, update, Item::ShaderUniforms); }
STATE_PROCESSOR(ShaderRenderID, Global) { StoreGlobal<int32_t>(state, update, Block::kShaderRenderID); }
STATE_PROCESSOR(ColorMatrix, Global) { StoreGlobal<glm::ivec4>(state, update, Block::kColorMatrix); }
STATE_PROCESSOR(ColorPalette, Global) { StoreGlobal<int32_t>(state, update, Block::kColorPalette); }
STATE_PROCESSOR(PaletteHash, Global) { StoreItem<std::string>(state, update, Item::PaletteHash); }
STATE_PROCESSOR(AttachedShaderVariant, Global) { StoreGlobal<int32_t>(state, update, Block::kAttachedShaderVariant); }
STATE_PROCESSOR(AttachedShaderUniforms, Global)
{
    StoreItem<std::string>(state, update, Item::AttachedShaderUniforms);
}
STATE_PROCESSOR(AttachedShaderRenderID, Global)
{
    StoreGlobal<int32_t>(state, update, Block::kAttachedShaderRenderID);
}
STATE_PROCESSOR(AttachedColorMatrix, Global) { StoreGlobal<glm::ivec4>(state, update, Block::kAttachedColorMatrix); }
STATE_PROCESSOR(AttachedColorPalette, Global) { StoreGlobal<int32_t>(state, update, Block::kAttachedColorPalette); }
STATE_PROCESSOR(AttachedPaletteHash, Global) { StoreItem<std::string>(state, update, Item::AttachedPaletteHash); }
STATE_PROCESSOR(PaletteRaster, Global) { StoreItem<Raster>(state, update, Item::PaletteRaster); }
STATE_PROCESSOR(AttachedPaletteRaster, Global) { StoreItem<Raster>(state, update, Item::AttachedPaletteRaster); }
STATE_PROCESSOR(CountingPoints, Global)
{
    StoreItem<std::vector<CountingPointManager::ColorPoint>>(state, update, Item::CountingPoints);
}
STATE_PROCESSOR(CountingPointColorMap, Global)
{
    StoreItem<std::map<int, int>>(state, update, Item::CountingPointColorMap);
}
STATE_PROCESSOR(ArrowDecorations, Global)
{
    StoreItem<std::vector<DecoratorToolManager::Arrow>>(state, update, Item::ArrowDecorations);
}
STATE_PROCESSOR(BoxDecorations, Global)
{
    StoreItem<std::vector<DecoratorToolManager::Box>>(state, update, Item::BoxDecorations);
}
STATE_PROCESSOR(UserNames, User) { StoreUserTexts<Item::UserNames>(state, update); }
STATE_PROCESSOR(UserAffiliations, User) { StoreUserTexts<Item::UserAffiliations>(state, update); }
STATE_PROCESSOR(UserColors, User) { StorePerUser<int32_t>(state, update, Block::kUserColors); }
// Stored just as received: unlike the project placements above, a matrix of zeros is not held back
// here and replaces the earlier one.
STATE_PROCESSOR(MeshTransformation, Global) { StoreGlobal<glm::mat4>(state, update, Block::kMeshTransformation); }
STATE_PROCESSOR(AttachedMeshTransformation, Global)
{
    StoreGlobal<glm::mat4>(state, update, Block::kAttachedMeshTransformation);
}
STATE_PROCESSOR(WhiteboardStrokes, Global) { AppendRecord<WhiteboardStroke>(state, update, Item::WhiteboardStrokes); }
// Only the flag is stored; the list of strokes is not touched by this processor.
STATE_PROCESSOR(ShouldClearWhiteboard, Global) { StoreGlobal<bool>(state, update, Block::kShouldClearWhiteboard); }
// The whole bit field of open menus.
STATE_PROCESSOR(AreMenusOpen, User) { StoreGlobal<uint32_t>(state, update, Block::kAreMenusOpen); }

// Name, byte count, bytes: a new image file, also for no bytes; an image beyond the cap, or one
// that claims more bytes than the update holds, is consumed and dropped.
STATE_PROCESSOR(SupplementalImage, Global)
{
    std::string name;
    SB::Read(update, name);
    // The size is a 64-bit claim by the sender. It is compared with the cap and with the bytes
    // really present before a buffer of that size is allocated.
    const uint64_t size = ReadValue<uint64_t>(update);
    if (size > StateProcessorRegister::kMaxSupplementalImageBytes || size > BytesLeft(update))
    {
        REPORT_REFUSED_ONCE("Supplemental image ignored: %llu bytes, of which %llu arrived (at most %llu taken)",
                            static_cast<unsigned long long>(size), static_cast<unsigned long long>(BytesLeft(update)),
                            static_cast<unsigned long long>(StateProcessorRegister::kMaxSupplementalImageBytes));
        Skip(update, size);
        return;
    }
    // The image is completed in a handle of its own and put into the state last, so a failed read
    // returns with the earlier name and file still in place.
    SB::FileHandle image(new SB::MemoryFileAppenable(), "");
    if (size > 0)
    {
        std::vector<char> bytes(size);
        if (!update.Read(bytes.data(), bytes.size()))
            return;
        VXASSERT_AT(SB_SOURCE_NAME, __LINE__, image.Write(bytes.data(), bytes.size()), "IO Error");
        // Writing leaves the position behind the last byte; it is set back so that a reader starts
        // at the first one.
        image.Seek(0);
    }
    // Name and file change together, so that the name belongs to the stored bytes. An empty image
    // still replaces both.
    state->m_imageName = name;
    state->m_imageFile = image;
}

STATE_PROCESSOR(AngleMeasurements, Global)
{
    StoreItem<std::vector<MeasuringToolManager::AngleAnchor>>(state, update, Item::AngleMeasurements);
}
STATE_PROCESSOR(LengthMeasurements, Global)
{
    StoreItem<std::vector<std::vector<MeasuringToolManager::Anchor>>>(state, update, Item::LengthMeasurements);
}
STATE_PROCESSOR(SurfaceTagOpacities, Global)
{
    StoreItem<std::map<std::string, float>>(state, update, Item::SurfaceTagOpacities);
}
STATE_PROCESSOR(SurfaceGlobalOpacity, Global) { StoreGlobal<float>(state, update, Block::kSurfaceGlobalOpacity); }
STATE_PROCESSOR(TransferFunctionColors, Global)
{
    StoreItem<std::vector<std::pair<float, glm::vec3>>>(state, update, Item::TransferFunctionColors);
}
STATE_PROCESSOR(TransferFunctionOpacity, Global)
{
    StoreItem<std::vector<std::pair<float, float>>>(state, update, Item::TransferFunctionOpacity);
}
STATE_PROCESSOR(UserEmotions, User) { StorePerUser<uint8_t>(state, update, Block::kUserEmotions); }

STATE_PROCESSOR(ConfettiBuffer, User)
{
    // The 9 bytes passed over for a refused slot are the double (8) and the bool (1) read below.
    // In the block the two are placed by record size and flag offset, so padding there does not
    // affect the payload.
    const int32_t slot = ReadSlot(update);
    if (!IsUserSlot(slot))
    {
        Skip(update, 9);
        return;
    }
    const double time = ReadValue<double>(update);
    const bool second = ReadValue<bool>(update);
    const size_t record = Block::kConfettiBuffer + size_t(slot) * Block::kConfettiRecordSize;
    state->SetBlockValue(record, time);
    state->SetBlockValue(record + Block::kConfettiFlagOffset, second);
}

STATE_PROCESSOR(IsRoomOn, Global) { StoreGlobal<bool>(state, update, Block::kIsRoomOn); }
STATE_PROCESSOR(FurnitureSettingID, Global) { StoreGlobal<uint8_t>(state, update, Block::kFurnitureSettingID); }
STATE_PROCESSOR(ChairCount, Global) { StoreGlobal<uint8_t>(state, update, Block::kChairCount); }
STATE_PROCESSOR(SkyboxID, Global) { StoreGlobal<int32_t>(state, update, Block::kSkyboxID); }
STATE_PROCESSOR(NarrationState, Global) { StoreGlobal<uint8_t>(state, update, Block::kNarrationState); }
STATE_PROCESSOR(NarrationMenuState, Global) { StoreGlobal<uint16_t>(state, update, Block::kNarrationMenuState); }
STATE_PROCESSOR(NarrationMenuTransform, Global)
{
    StoreGlobal<glm::mat4>(state, update, Block::kNarrationMenuTransform);
}
STATE_PROCESSOR(InactiveUsers, User) { StorePerUser<bool>(state, update, Block::kInactiveUsers); }
// Muting is kept as one bit per slot in a shared field, whereas InactiveUsers above keeps a bool
// of its own for each slot. The payloads look alike, a slot and a bool, but the two helpers are
// not interchangeable.
STATE_PROCESSOR(MutedUsers, User) { StoreUserBit(state, update, Block::kMutedUsers); }
// Being of the User kind does not imply a slot in the payload: this is one value for the whole
// state. The kind matters only in ProcessState, where it lets the update through when global ones
// are diverted. RoomBrightness and UseAutoBrightness below work the same way.
STATE_PROCESSOR(PartyMode, User) { StoreGlobal<double>(state, update, Block::kPartyMode); }
STATE_PROCESSOR(RoiLocked, Global) { StoreGlobal<bool>(state, update, Block::kRoiLocked); }
STATE_PROCESSOR(RoomBrightness, User) { StoreGlobal<float>(state, update, Block::kRoomBrightness); }
STATE_PROCESSOR(UseAutoBrightness, User) { StoreGlobal<bool>(state, update, Block::kUseAutoBrightness); }
STATE_PROCESSOR(MaskStrokes, User) { AppendRecord<MaskStroke>(state, update, Item::MaskStrokes); }

// Mesh name and matrix: the identity removes the mesh's entry, any other matrix sets it.
STATE_PROCESSOR(IndependentMeshTransforms, User)
{
    std::string name;
    SB::Read(update, name);
    const glm::mat4 m = ReadValue<glm::mat4>(update);
    std::map<std::string, glm::mat4> transforms;
    state->m_items.ReadState(Item::IndependentMeshTransforms, transforms);
    // The map thus holds only meshes that have a matrix other than the identity, and a missing
    // entry stands for the identity. Erasing a name that is not there does nothing.
    if (IsIdentity(m))
        transforms.erase(name);
    else
        transforms[name] = m;
    state->m_items.WriteState(Item::IndependentMeshTransforms, transforms);
}

STATE_PROCESSOR(NarrationViewerPosition, Global)
{
    StoreGlobal<glm::vec3>(state, update, Block::kNarrationViewerPosition);
}
STATE_PROCESSOR(NarrationViewerLookDirection, Global)
{
    StoreGlobal<glm::vec3>(state, update, Block::kNarrationViewerLookDirection);
}
STATE_PROCESSOR(MVDTransformation, Global) { StoreGlobal<glm::mat4>(state, update, Block::kMVDTransformation); }
STATE_PROCESSOR(MVDAxisIndex, Global) { StoreGlobal<glm::ivec4>(state, update, Block::kMVDAxisIndex); }
// One bit is changed per update here, from a slot and a bool, while AreMenusOpen above takes the
// complete field and replaces the bits of all users at once.
STATE_PROCESSOR(AreLeftRadialMenusOpen, User) { StoreUserBit(state, update, Block::kAreLeftRadialMenusOpen); }
STATE_PROCESSOR(AreRightRadialMenusOpen, User) { StoreUserBit(state, update, Block::kAreRightRadialMenusOpen); }
STATE_PROCESSOR(OverlapMasks, Global) { StoreGlobal<bool>(state, update, Block::kOverlapMasks); }
STATE_PROCESSOR(CutMeshes, Global) { StoreGlobal<bool>(state, update, Block::kCutMeshes); }
STATE_PROCESSOR(MeshCutDistance, Global) { StoreGlobal<float>(state, update, Block::kMeshCutDistance); }
STATE_PROCESSOR(TimepointID, Global) { StoreGlobal<uint32_t>(state, update, Block::kTimepointID); }
STATE_PROCESSOR(AttachedTimepointID, Global) { StoreGlobal<uint32_t>(state, update, Block::kAttachedTimepointID); }
STATE_PROCESSOR(IsMoviePlaying, Global) { StoreGlobal<bool>(state, update, Block::kIsMoviePlaying); }
STATE_PROCESSOR(IsAttachedMoviePlaying, Global) { StoreGlobal<bool>(state, update, Block::kIsAttachedMoviePlaying); }
STATE_PROCESSOR(FrameHz, Global) { StoreGlobal<uint8_t>(state, update, Block::kFrameHz); }
STATE_PROCESSOR(AttachedFrameHz, Global) { StoreGlobal<uint8_t>(state, update, Block::kAttachedFrameHz); }
STATE_PROCESSOR(MultiTrackingSeries, Global)
{
    StoreItem<std::map<int, OnionTrackingManager::OnionPointSeries>>(state, update, Item::MultiTrackingSeries);
}

// 65 bytes of text.
STATE_PROCESSOR(MultiTrackingHash, Global)
{
    // The text has a fixed size and is read raw, without a length in front of it. It is copied
    // only when all bytes arrived, so a short update leaves the earlier hash intact.
    std::array<char, Block::kMultiTrackingHashSize> text{};
    const bool read = update.Read(text.data(), text.size());
    VXASSERT_AT(SB_SOURCE_NAME, __LINE__, read, "IO Error");
    if (read)
        if (char* block = state->GetBlock())
            std::memcpy(block + Block::kMultiTrackingHash, text.data(), text.size());
}

STATE_PROCESSOR(UserAvatarVersions, User) { StorePerUser<uint8_t>(state, update, Block::kUserAvatarVersions); }
STATE_PROCESSOR(UserAvatarURLs, User) { StoreUserTexts<Item::UserAvatarURLs>(state, update); }

// Slot and one drawing node, which replaces the slot's node.
STATE_PROCESSOR(DrawingPoints, Global)
{
    const int32_t slot = ReadSlot(update);
    // The node is read before the slot is tested, so that a refused update is consumed as well.
    const DrawingManager::DrawingNode node = ReadValue<DrawingManager::DrawingNode>(update);
    if (!IsUserSlot(slot))
        return;
    std::vector<DrawingManager::DrawingNode> nodes;
    state->m_items.ReadState(Item::DrawingPoints, nodes);
    // The list has one node per slot. It starts out empty, is filled up with default nodes when
    // first used, and later updates change only the sender's entry.
    if (nodes.size() < size_t(WorldState::kUserSlots))
        nodes.resize(WorldState::kUserSlots);
    nodes[size_t(slot)] = node;
    state->m_items.WriteState(Item::DrawingPoints, nodes);
}

STATE_PROCESSOR(IsMirrorModeEnabled, Global) { StoreGlobal<bool>(state, update, Block::kIsMirrorModeEnabled); }
STATE_PROCESSOR(UserAudioBufferMeans, User) { StorePerUser<int32_t>(state, update, Block::kUserAudioBufferMeans); }

#undef STATE_PROCESSOR

// ---- The register ---------------------------------------------------------------------------------

namespace
{
// One row of the table: the id that starts an update, the name that goes into the hash, and a
// function that returns the processor.
struct Registration
{
    int id;
    const char* name;
    IStateProcessor* (*instance)();
};

// Every processor exists once for the whole process.
template <typename P>
IStateProcessor* Instance()
{
    // Constructed at the first call and the same object on every later one, so its address can be
    // kept in the map for the rest of the process.
    static P processor;
    return &processor;
}

// One token supplies the id, the hashed name and the class, so the three cannot drift apart.
// Renaming a processor therefore changes the hash as well.
#define REGISTRATION(NAME) {IStateProcessor::NAME, #NAME, &Instance<NAME##Processor>}

// Registration order: the order of the names in the processor hash.
const Registration kRegistrations[] = {
    REGISTRATION(ProjectTransformation),
    REGISTRATION(AttachedProjectTransformation),
    REGISTRATION(OpenedProject),
    REGISTRATION(AttachedProject),
    REGISTRATION(Cutplanes),
    REGISTRATION(HeadTransform),
    REGISTRATION(HandleTransforms),
    REGISTRATION(ToolNames),
    REGISTRATION(UserGeometry),
    REGISTRATION(UserAudioBuffer),
    REGISTRATION(CountingPointUniqueID),
    REGISTRATION(ROI),
    REGISTRATION(ShaderVariant),
    REGISTRATION(ShaderUniforms),
    REGISTRATION(ShaderRenderID),
    REGISTRATION(ColorMatrix),
    REGISTRATION(ColorPalette),
    REGISTRATION(PaletteHash),
    REGISTRATION(AttachedShaderVariant),
    REGISTRATION(AttachedShaderUniforms),
    REGISTRATION(AttachedShaderRenderID),
    REGISTRATION(AttachedColorMatrix),
    REGISTRATION(AttachedColorPalette),
    REGISTRATION(AttachedPaletteHash),
    REGISTRATION(PaletteRaster),
    REGISTRATION(AttachedPaletteRaster),
    REGISTRATION(CountingPoints),
    REGISTRATION(CountingPointColorMap),
    REGISTRATION(ArrowDecorations),
    REGISTRATION(BoxDecorations),
    REGISTRATION(UserNames),
    REGISTRATION(UserAffiliations),
    REGISTRATION(UserColors),
    REGISTRATION(MeshTransformation),
    REGISTRATION(AttachedMeshTransformation),
    REGISTRATION(WhiteboardStrokes),
    REGISTRATION(ShouldClearWhiteboard),
    REGISTRATION(AreMenusOpen),
    REGISTRATION(SupplementalImage),
    REGISTRATION(AngleMeasurements),
    REGISTRATION(LengthMeasurements),
    REGISTRATION(SurfaceTagOpacities),
    REGISTRATION(SurfaceGlobalOpacity),
    REGISTRATION(TransferFunctionColors),
    REGISTRATION(TransferFunctionOpacity),
    REGISTRATION(UserEmotions),
    REGISTRATION(ConfettiBuffer),
    REGISTRATION(IsRoomOn),
    REGISTRATION(FurnitureSettingID),
    REGISTRATION(ChairCount),
    REGISTRATION(SkyboxID),
    REGISTRATION(NarrationState),
    REGISTRATION(NarrationMenuState),
    REGISTRATION(NarrationMenuTransform),
    REGISTRATION(InactiveUsers),
    REGISTRATION(MutedUsers),
    REGISTRATION(PartyMode),
    REGISTRATION(RoiLocked),
    REGISTRATION(RoomBrightness),
    REGISTRATION(UseAutoBrightness),
    REGISTRATION(MaskStrokes),
    REGISTRATION(IndependentMeshTransforms),
    REGISTRATION(NarrationViewerPosition),
    REGISTRATION(NarrationViewerLookDirection),
    REGISTRATION(MVDTransformation),
    REGISTRATION(MVDAxisIndex),
    REGISTRATION(AreLeftRadialMenusOpen),
    REGISTRATION(AreRightRadialMenusOpen),
    REGISTRATION(OverlapMasks),
    REGISTRATION(CutMeshes),
    REGISTRATION(MeshCutDistance),
    REGISTRATION(TimepointID),
    REGISTRATION(AttachedTimepointID),
    REGISTRATION(IsMoviePlaying),
    REGISTRATION(IsAttachedMoviePlaying),
    REGISTRATION(FrameHz),
    REGISTRATION(AttachedFrameHz),
    REGISTRATION(MultiTrackingSeries),
    REGISTRATION(MultiTrackingHash),
    REGISTRATION(UserAvatarVersions),
    REGISTRATION(UserAvatarURLs),
    REGISTRATION(DrawingPoints),
    REGISTRATION(IsMirrorModeEnabled),
    REGISTRATION(UserAudioBufferMeans),
};
#undef REGISTRATION

// Catches a row that was forgotten or added without adjusting the number. It counts rows only: an
// id listed twice in place of another would pass, and the later row would win in the map.
static_assert(sizeof(kRegistrations) / sizeof(kRegistrations[0]) == 84, "84 state processors");
} // namespace

StateProcessorRegister::StateProcessorRegister()
{
    // Cleared so that constructing another register gives the same text, and so the same hash,
    // instead of a doubled one. The map entries are simply overwritten with the same pointers.
    s_names.clear();
    for (const Registration& registration : kRegistrations)
    {
        m_processors[registration.id] = registration.instance();
        // Names are joined without a separator, in table order, so the text begins
        // "ProjectTransformationAttachedProjectTransformation".
        s_names += registration.name;
    }
    // This suffix is hashed along with the names, so changing it alters the hash even when the
    // table stays the same.
    s_names += "6";
    s_hash = sha256(s_names);
    // The scratch state is made ready here, together with the table, so that a diverted update
    // finds it in place.
    s_scratch = std::make_unique<WorldState>();
    s_scratch->Init();
}

void StateProcessorRegister::ProcessState(StateSync::WorldState* state, SB::FileHandle update, bool onlyUserStates)
{
    int32_t id = 0;
    // A short read may have written some of the bytes of id, so it is set back rather than used
    // half filled. The id is taken in the machine's own byte order.
    if (!update.Read(reinterpret_cast<char*>(&id), sizeof id))
        id = 0; // a short update names no processor
    // The lookup uses find because the index operator would add a null processor for an unknown
    // id.
    const auto it = m_processors.find(id);
    VXASSERT_AT_TEXT(SB_SOURCE_NAME, 147, "it != m_processors.end()", it != m_processors.end(),
                     "Unknown state processor type");
    // Tested again after the assertion, so that an unknown id is ignored if execution continues
    // past it.
    if (it == m_processors.end())
        return;
    // This comes before the check for a missing state, so a diverted global update is consumed
    // even when the caller has no world state. The caller's m_changed is left alone, since nothing
    // of that state was altered.
    if (onlyUserStates && it->second->IsGlobalState())
    {
        if (s_scratch)
            it->second->UpdateState(s_scratch.get(), update);
        return;
    }
    // Reached only by updates that are really to be applied. The payload stays unread in this
    // case, with the position just behind the id.
    if (!state)
    {
        Print(PRINT_ERROR, "State update %d not applied: there is no world state", id);
        return;
    }
    it->second->UpdateState(state, update);
    // Set after every update that reached a processor, including one whose payload was refused or
    // equal to what was stored. It means that an update was handled, not that a value differs.
    state->m_changed = true;
}

// Returns the value computed by the constructor, so a call costs a string copy and no hashing. Two
// programs get equal hashes when their names, table order and suffix agree; the payload layouts
// are not part of it.
std::string StateProcessorRegister::GetProcessorHash()
{
    return s_hash;
}

namespace
{
// The table exists before any update can arrive.
const StateProcessorRegister s_register;
} // namespace
