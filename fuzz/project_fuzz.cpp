// Block files opened as projects (the metadata store is made beside them), with the blocks of
// up to kMaxBlocks (frame, node) slots read; once as given and once with the file's digests set
// right.
#include <algorithm>

#include "blockfilerepair.h"
#include "fuzzsupport.h"
#include "projectfileio/project.h"

namespace
{
constexpr int kMaxBlocks = 24;

void Open(const std::vector<uint8_t>& bytes)
{
    using namespace ProjectIO;
    Fuzz::Remove("projects");
    Fuzz::WriteInput("projects/p/p.vxg", bytes.data(), bytes.size());
    {
        Project project = OpenProject((Fuzz::Scratch() / "projects" / "p").string());
        if (project.GetStatus() == PS_VALID)
        {
            const int frames = project.GetFrameCount();
            for (int slot = 0; slot < kMaxBlocks; ++slot)
                project.GetBlockSynchronous(frames > 0 ? slot % frames : 0, frames > 0 ? slot / frames : slot,
                                            MemoryReservation(), false);
            project.GetProjectHash();
            project.GetVoxelSize();
        }
        project.Close();
    }
    Fuzz::Remove("projects");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    Open(bytes);
    Fuzz::RepairBlockFile(bytes);
    if (!std::equal(bytes.begin(), bytes.end(), data))
        Open(bytes);
    return 0;
}
