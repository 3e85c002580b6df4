// Shared-state updates as a peer sends them: the input is a stream of update records (after a
// first byte whose low bit is the presenter rule, onlyUserStates) applied one after another to a
// world state, as a client applies the body of an update datagram.
//
// What the world state promises is checked here, so that a broken promise shows as a crash: the
// block and the audio file keep their sizes, the item offsets stay in order within the item file,
// every item reads back within its bytes, the stream form rebuilds the same state, and a binary
// delta of the block and of the item file against their earlier form patches back exactly.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "multiplayer/bdelta.h"
#include "sbframework/sbfilesystem/sbfile.h"
#include "statesync/istateprocessor.h"
#include "statesync/worldstate.h"
#include "worldstatecheck.h"

namespace
{
using Fuzz::Check;

// The records applied from one input. A list item grows by one record per record (each is read
// whole, extended and written back), so that an input's work grows with the square of its
// records: 128 reach every processor and grow every list past any size its reader treats
// apart, where 4096 let inputs of a few hundred strokes take most of the fuzzer's time.
constexpr int kMaxRecords = 128;
using StateSync::WorldState;

std::vector<char> Bytes(const SB::FileHandle& file)
{
    const char* p = file.GetPointerConst();
    return p ? std::vector<char>(p, p + file.GetSize()) : std::vector<char>();
}

// The delta of old to new patches back to new.
void CheckDelta(const std::vector<char>& before, const std::vector<char>& after)
{
    void* patch = nullptr;
    uint64_t patchSize = 0;
    Check(DeltaDiff(before.data(), before.size(), after.data(), after.size(), &patch, &patchSize) == DELTA_OK);
    Check(patchSize <= after.size() + 1);
    void* rebuilt = nullptr;
    uint64_t rebuiltSize = 0;
    Check(DeltaPatch(before.data(), before.size(), patch, patchSize, &rebuilt, &rebuiltSize) == DELTA_OK);
    Check(rebuiltSize == after.size() && (after.empty() || std::memcmp(rebuilt, after.data(), after.size()) == 0));
    std::free(patch);
    std::free(rebuilt);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool onlyUserStates = data[0] & 1;
    WorldState state;
    state.Init();
    const std::vector<char> blockBefore = Bytes(state.m_stateFile);
    const std::vector<char> itemsBefore = Bytes(state.m_items.m_file);

    std::vector<char> body(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
    SB::FileHandle update(new SB::MemoryFileNoCopy(body.data(), body.size()), "update");
    for (int n = 0; n < kMaxRecords && update.Tell() < body.size(); ++n)
        StateProcessorRegister::ProcessState(&state, update, onlyUserStates);

    Fuzz::CheckWorldState(state);

    SB::FileHandle stream(new SB::MemoryFileAppenable(), "stream");
    state.WriteStream(stream);
    stream.Seek(0);
    WorldState copy;
    copy.ReadStream(stream);
    Check(Bytes(copy.m_stateFile) == Bytes(state.m_stateFile));
    Check(Bytes(copy.m_items.m_file) == Bytes(state.m_items.m_file));
    Check(copy.m_items.m_offsets == state.m_items.m_offsets);

    CheckDelta(blockBefore, Bytes(state.m_stateFile));
    CheckDelta(itemsBefore, Bytes(state.m_items.m_file));
    return 0;
}
