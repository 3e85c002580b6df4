// Region-read job of bench/regions_vs_zarr.py, in a process of its own:
//
//   lumetra-region-job PROJECT MODE PASSES BOXES
//
// Opens PROJECT (a ".vxg" block file) and reads every box of the file BOXES (one per line:
// "x y z width height depth" in voxels of the finest level) with ReadProjectRegion at the
// finest level of time point 0, PASSES times over, in order. MODE "sync" reads the blocks with
// the project's synchronous read (several at once, kept in the project's block cache as that
// read keeps them by default), "cached" with the project's queued reads into its block cache.
// Prints one line per pass:
//   "pass P seconds S bytes B checksum C"
// (C: the sum of every voxel read in the pass, modulo 2^64, for comparison with another reader
// of the same boxes; only the reads are timed) and exits 0, or prints the reason and exits 1.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "foundation/voxels/projectregionreader.h"
#include "projectfileio/project.h"

namespace
{
int Fail(const char* reason)
{
    std::printf("%s\n", reason);
    return 1;
}

struct Box
{
    glm::vec3 pos{0.0f};
    glm::vec3 size{0.0f};
};
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: lumetra-region-job PROJECT sync|cached PASSES BOXES");
    const std::string mode = argv[2];
    const int passes = std::atoi(argv[3]);
    if ((mode != "sync" && mode != "cached") || passes < 1 || passes > 100)
        return Fail("MODE is sync or cached; PASSES 1 to 100");
    std::vector<Box> boxes;
    {
        std::ifstream in(argv[4]);
        Box box;
        while (in >> box.pos.x >> box.pos.y >> box.pos.z >> box.size.x >> box.size.y >> box.size.z)
            boxes.push_back(box);
        if (boxes.empty())
            return Fail("no box in BOXES");
    }

    ProjectIO::Project project = ProjectIO::OpenProject(argv[1]);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return Fail("the project does not open");
    const int level = project.GetPyramidHeight();
    const bool synchronous = mode == "sync";
    for (int pass = 1; pass <= passes; ++pass)
    {
        uint64_t bytes = 0, checksum = 0;
        double seconds = 0.0;
        for (const Box& box : boxes)
        {
            // Only the read is timed, not the checksum.
            const auto start = std::chrono::steady_clock::now();
            const Raster region = ReadProjectRegion(project, 0, level, box.pos, box.size, synchronous);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!region.Valid() || region.GetBytesPerVoxel() != 2)
                return Fail("a region was not read");
            const uint8_t* data = region.GetData();
            const size_t count = region.GetDataSize() / 2;
            for (size_t i = 0; i < count; ++i)
            {
                uint16_t v;
                std::memcpy(&v, data + 2 * i, 2);
                checksum += v;
            }
            bytes += region.GetDataSize();
        }
        std::printf("pass %d seconds %.4f bytes %llu checksum %llu\n", pass, seconds, (unsigned long long)bytes,
                    (unsigned long long)checksum);
        std::fflush(stdout);
    }
    project.Close();
    return 0;
}
