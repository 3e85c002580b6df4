// Imaris (HDF5) files opened as projects: the resolution levels become the octree, and the
// blocks of the first frame (at most kMaxBlocks, coarse levels first) are read through the
// project's read queue.
#include "fuzzsupport.h"
#include "projectfileio/project.h"

namespace
{
constexpr int kMaxBlocks = 24;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::Remove("project");
    const std::string path = Fuzz::WriteInput("project/input.ims", data, size);
    {
        ProjectIO::Project project = ProjectIO::OpenProject(path);
        if (project.GetStatus() == ProjectIO::PS_VALID)
        {
            for (int node = 0; node < kMaxBlocks; ++node)
                project.GetBlock(0, node, true);
            project.Wait();
            for (int node = 0; node < kMaxBlocks; ++node)
                project.GetBlock(0, node, false);
        }
        project.Close();
    }
    Fuzz::Remove("project");
    return 0;
}
