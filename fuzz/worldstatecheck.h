// What a shared world state promises whatever its peers sent, checked by the harnesses that feed
// it (update records, client and server datagrams) so that a broken promise shows as a crash: the
// block and the audio file keep their sizes, the item offsets stay in order within the item file,
// and every item reads back within its bytes. Also the replay of recorded update streams.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>

#include "foundation/countingpointmanager/countingpointmanager.h"
#include "foundation/decoratortoolmanager/decoratortoolmanager.h"
#include "foundation/drawingmanager/drawingmanager.h"
#include "foundation/measuringtoolmanager/measuringtoolmanager.h"
#include "foundation/oniontrackingmanager/oniontrackingmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/raster.h"
#include "fuzzsupport.h"
#include "multiplayer/wireformat.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "tablet/tablet.h"

namespace Fuzz
{
inline void ReadEveryItem(const StateSync::WorldState& state)
{
    const StateSync::WorldState::ItemFile& items = state.m_items;
    std::string text;
    std::vector<std::string> texts;
    for (int index : {0, 1, 2, 3, 21, 24})
        items.ReadState(index, text);
    for (int index : {4, 5, 6, 11, 12, 26})
        items.ReadState(index, texts);
    std::vector<CountingPointManager::ColorPoint> points;
    items.ReadState(7, points);
    std::map<int, int> colours;
    items.ReadState(8, colours);
    std::vector<DecoratorToolManager::Arrow> arrows;
    items.ReadState(9, arrows);
    std::vector<DecoratorToolManager::Box> boxes;
    items.ReadState(10, boxes);
    std::vector<WhiteboardStroke> strokes;
    items.ReadState(13, strokes);
    std::vector<MeasuringToolManager::AngleAnchor> angles;
    items.ReadState(14, angles);
    std::vector<std::vector<MeasuringToolManager::Anchor>> lengths;
    items.ReadState(15, lengths);
    std::map<std::string, float> opacities;
    items.ReadState(16, opacities);
    std::vector<MaskStroke> masks;
    items.ReadState(17, masks);
    std::vector<std::pair<float, glm::vec3>> tfColours;
    items.ReadState(18, tfColours);
    std::vector<std::pair<float, float>> tfOpacities;
    items.ReadState(19, tfOpacities);
    std::map<std::string, glm::mat4> meshes;
    items.ReadState(20, meshes);
    Raster palette;
    items.ReadState(22, palette);
    items.ReadState(23, palette);
    std::map<int, OnionTrackingManager::OnionPointSeries> series;
    items.ReadState(25, series);
    std::vector<DrawingManager::DrawingNode> nodes;
    items.ReadState(27, nodes);
}

// The sizes and offsets, then every item. A state that was never initialised has no block.
inline void CheckWorldState(const StateSync::WorldState& state)
{
    if (!state.GetBlock())
        return;
    Check(state.m_stateFile.GetSize() == StateSync::StateBlock::kSize);
    Check(state.m_audioFile.GetSize() == StateSync::WorldState::kAudioFileSize);
    Check(StateSync::WorldState::ItemFile::AreOffsetsConsistent(state.m_items.m_offsets, state.m_items.m_file.GetSize()));
    ReadEveryItem(state);
}

// CheckWorldState for a state checked again and again (after every frame of a session): the walk
// over every item, by far the dearest part, runs only when the items differ from those of the
// last walk, since it depends on nothing else. One checker serves one input, so that what it
// keeps goes with the input.
class WorldStateChecker
{
public:
    void Check(const StateSync::WorldState& state)
    {
        if (!state.GetBlock())
            return;
        Fuzz::Check(state.m_stateFile.GetSize() == StateSync::StateBlock::kSize);
        Fuzz::Check(state.m_audioFile.GetSize() == StateSync::WorldState::kAudioFileSize);
        const StateSync::WorldState::ItemFile& items = state.m_items;
        Fuzz::Check(StateSync::WorldState::ItemFile::AreOffsetsConsistent(items.m_offsets, items.m_file.GetSize()));
        const char* bytes = items.m_file.Valid() ? items.m_file.GetPointerConst() : nullptr;
        const size_t size = bytes ? items.m_file.GetSize() : 0;
        if (m_walked && items.m_offsets == m_offsets && size == m_bytes.size() &&
            (size == 0 || std::memcmp(bytes, m_bytes.data(), size) == 0))
            return;
        ReadEveryItem(state);
        m_walked = true;
        m_offsets = items.m_offsets;
        m_bytes.assign(bytes ? bytes : "", size);
    }

private:
    bool m_walked = false;
    std::array<uint64_t, StateSync::WorldState::ITEM_COUNT> m_offsets{};
    std::string m_bytes;
};

// A recording stream (narrations, presentations) replayed entry by entry into a fresh world state,
// every entry's update records applied as a replay applies them, and the state then checked.
inline void ReplayRecording(const SB::FileHandle& recording)
{
    constexpr int kMaxEntries = 256;
    constexpr int kMaxRecords = 4096;
    if (!recording.Valid())
        return;
    StateSync::WorldState state;
    state.Init();
    recording.Seek(0);
    double time = 0.0;
    std::vector<char> body;
    int records = 0;
    for (int entry = 0; entry < kMaxEntries && ReadRecordingEntry(recording, time, body); ++entry)
    {
        SB::FileHandle update(new SB::MemoryFileNoCopy(body.data(), body.size()), "update");
        while (records < kMaxRecords && update.Tell() < body.size())
        {
            const size_t before = update.Tell();
            StateProcessorRegister::ProcessState(&state, update, false);
            ++records;
            if (update.Tell() <= before)
                break;
        }
    }
    CheckWorldState(state);
}
} // namespace Fuzz
