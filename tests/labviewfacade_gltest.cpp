// The plain C facade as a C host sees it: the library is loaded with dlopen and every call goes
// through the exported C names (dlsym), not through the C++ declarations. The image series is
// written by tifffile; the project's voxels are checked against the fixture's formula.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/engineenvironment.h"
#include "common/testutil.h"
#include "datalibraries/volumelibrary.h"
#include "foundation/voxels/projectregionreader.h"
#include "labviewfacade.h"
#include "projectfileio/conversiontestutil.h"
#include "projectfileio/project.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

// The facade's exports, found by their C names in the loaded library.
struct Host
{
    void* library = nullptr;
    void (*init)() = nullptr;
    void (*terminate)() = nullptr;
    void (*update)() = nullptr;
    void (*openProject)(const char*) = nullptr;
    bool (*createProject)(const char*, const char*, const char*, bool) = nullptr;
    void (*setCrosshair)(int, int, int, bool) = nullptr;
    void (*setROI)(int, int, int, int, int, int) = nullptr;
    int (*getX)() = nullptr;
    int (*getY)() = nullptr;
    int (*getZ)() = nullptr;

    template <typename F> void Find(F& function, const char* name)
    {
        function = reinterpret_cast<F>(dlsym(library, name));
        EXPECT_NE(function, nullptr) << name << ": " << dlerror();
    }

    Host()
    {
        // The library file that holds the facade: the one this program is linked with.
        Dl_info info{};
        EXPECT_NE(dladdr(reinterpret_cast<void*>(&LabViewFacade_Init), &info), 0);
        library = dlopen(info.dli_fname, RTLD_NOW);
        EXPECT_NE(library, nullptr) << dlerror();
        if (!library)
            return;
        Find(init, "LabViewFacade_Init");
        Find(terminate, "LabViewFacade_Terminate");
        Find(update, "LabViewFacade_Update");
        Find(openProject, "LabViewFacade_OpenProject");
        Find(createProject, "LabViewFacade_CreateProject");
        Find(setCrosshair, "LabViewFacade_SetCrosshair");
        Find(setROI, "LabViewFacade_SetROI");
        Find(getX, "LabViewFacade_GetCrosshairPositionX");
        Find(getY, "LabViewFacade_GetCrosshairPositionY");
        Find(getZ, "LabViewFacade_GetCrosshairPositionZ");
    }
    ~Host()
    {
        if (library)
            dlclose(library);
    }
};

// Six 16-bit planes "plane_00<z>.tif" of 24 x 20 voxels, plane z holding frame 0 of the
// fixture formula at depth z; also a file "other.lif" with LIF's extension.
void WriteSeries(const std::filesystem::path& folder)
{
    const char* script = R"(
import sys, numpy as np, tifffile
out = sys.argv[1]
for z in range(6):
    y, x = np.indices((20, 24), dtype=np.int64)
    v = (x * 7 + y * 13 + z * 31 + (x * y) % 97) & 0xFFFF
    v = v + np.where((x - 40) ** 2 + (y - 50) ** 2 + (z - 20) ** 2 <= 144, 20000, 0)
    tifffile.imwrite('%s/plane_%03d.tif' % (out, z), v.astype(np.uint16), photometric='minisblack')
open(out + '/other.lif', 'wb').write(b'\x70\x00\x00\x00not a real container')
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {folder.string()}, &output), 0) << output;
}
} // namespace

TEST(LabViewFacadeHost, CreatesOpensAndPlacesTheCrosshair)
{
    Host host;
    ASSERT_NE(host.library, nullptr);
    TestUtil::TempDir images;
    TestUtil::TempDir projects;
    WriteSeries(images.Path());

    // Init twice initialises once; after Terminate it initialises again.
    {
        TestUtil::LogCapture log;
        host.init();
        host.init();
        EXPECT_FALSE(log.Contains("previously initialized")) << log.Text();
        host.terminate();
        log.Clear();
        host.init();
        EXPECT_FALSE(log.Contains("previously initialized")) << log.Text();
        EXPECT_TRUE(log.Contains("Working directory")) << log.Text();
    }

    // Nothing bound yet: the crosshair functions do nothing and read 0.
    host.setCrosshair(3, 4, 5, true);
    EXPECT_EQ(host.getX(), 0);

    // The fourth plane as the reference: the whole series is converted.
    const std::string reference = (images.Path() / "plane_003.tif").string();
    ASSERT_TRUE(host.createProject("p", projects.Str().c_str(), reference.c_str(), false));
    const std::filesystem::path vxg = projects.Path() / "p" / "p.vxg";
    ASSERT_TRUE(std::filesystem::exists(vxg));
    {
        ProjectIO::Project project = ProjectIO::OpenProject(vxg.string());
        ASSERT_EQ(project.GetFrameCount(), 1);
        const Raster voxels = ReadProjectRegion(project, 0, project.GetPyramidHeight(), glm::vec3(0.0f),
                                                glm::vec3(24.0f, 20.0f, 6.0f), true);
        ASSERT_TRUE(voxels.Valid());
        for (int z = 0; z < 6; ++z)
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 24; ++x)
                {
                    uint16_t value = 0;
                    std::memcpy(&value, voxels.GetScanLinePtr(y, z) + size_t(x) * 2, 2);
                    ASSERT_EQ(value, ConversionTest::Formula(x, y, z, 0, 0)) << x << " " << y << " " << z;
                }
    }
    {
        VolumeLibrary library;
        library.ReloadLibrary();
        const VolumeLibrary::LibraryEntry entry = library.GetEntry("p");
        EXPECT_EQ(entry.name, "p");
        EXPECT_EQ(entry.path, (projects.Path() / "p" / "p.vxg").string());
        EXPECT_EQ(entry.type, VolumeLibrary::LibraryEntry::DENSE);
    }

    // Opened as the bound project: the crosshair goes and comes back in whole voxels.
    host.openProject(vxg.string().c_str());
    for (int i = 0; i < 3; ++i)
        host.update();
    host.setCrosshair(3, 4, 5, true);
    EXPECT_EQ(host.getX(), 3);
    EXPECT_EQ(host.getY(), 4);
    EXPECT_EQ(host.getZ(), 5);
    host.setCrosshair(0, 19, 1, false);
    EXPECT_EQ(host.getX(), 0);
    EXPECT_EQ(host.getY(), 19);
    EXPECT_EQ(host.getZ(), 1);
    host.setROI(5, 2, 1, 1, 6, 3);
    host.update();

    // A LIF reference is refused before anything is made.
    {
        TestUtil::LogCapture log;
        const std::string lif = (images.Path() / "other.lif").string();
        EXPECT_FALSE(host.createProject("q", projects.Str().c_str(), lif.c_str(), false));
        EXPECT_FALSE(std::filesystem::exists(projects.Path() / "q"));
        EXPECT_TRUE(log.Contains("Unsupported file type.")) << log.Text();
    }
    // A reference that does not exist, and null texts, give false.
    EXPECT_FALSE(host.createProject("r", projects.Str().c_str(), (images.Path() / "missing.tif").c_str(), false));
    EXPECT_FALSE(std::filesystem::exists(projects.Path() / "r"));
    EXPECT_FALSE(host.createProject(nullptr, projects.Str().c_str(), reference.c_str(), false));
    host.openProject(nullptr);
    host.terminate();
}
