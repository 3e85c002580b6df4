// The octree driver's compute passes on a GL context, over blocks of a small synthetic
// project: histograms, colocalisation and mask counts against numpy computed over the same
// voxels with the same block weights; automatic window and threshold written into the render;
// the intensity list; batching against a lowered storage limit; the automatic window's
// histogram counted on the processor against the compute pass; pass precedence and the
// delayed histogram; the ray-cast pass over a slab phantom handed to the ray caster.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/roimanager/roimanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "foundation/voxels/octreedriver.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/project.h"
#include "projectfileio/projectimplinterface.h"
#include "projects/itransformation.h"
#include "projects/raycaster/raycaster.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Block = OctreeDriver::Block;
using VoxelFunction = std::function<uint8_t(int node, int channel, int x, int y, int z)>;
using VoxelFunction16 = std::function<uint16_t(int node, int channel, int x, int y, int z)>;

// A project of 8-bit blocks made by a voxel function (16-bit blocks with a 16-bit one), read at
// once when asked.
class SyntheticProject : public ProjectIO::ProjectImplInterface
{
public:
    SyntheticProject(int height, glm::ivec3 blockSize, int channels, VoxelFunction voxel,
                     VoxelFunction16 voxel16 = {})
        : m_height(height), m_blockSize(blockSize), m_channels(channels), m_voxel(std::move(voxel)),
          m_voxel16(std::move(voxel16))
    {
        for (int d = 0, level = 1; d <= height; ++d, level *= 8)
            m_nodes += level;
    }
    Raster MakeBlock(int node) const
    {
        if (m_voxel16)
        {
            static const Raster::DataType kTypes[] = {Raster::R16, Raster::RG16, Raster::RGB16, Raster::RGBA16};
            Raster block = Raster::ConstructEmpty(kTypes[m_channels - 1], m_blockSize);
            for (int z = 0; z < m_blockSize.z; ++z)
                for (int y = 0; y < m_blockSize.y; ++y)
                {
                    uint16_t* row = reinterpret_cast<uint16_t*>(block.GetScanLinePtr(y, z));
                    for (int x = 0; x < m_blockSize.x; ++x)
                        for (int c = 0; c < m_channels; ++c)
                            row[x * m_channels + c] = m_voxel16(node, c, x, y, z);
                }
            return block;
        }
        static const Raster::DataType kTypes[] = {Raster::R8, Raster::RG8, Raster::RGB8, Raster::RGBA8};
        Raster block = Raster::ConstructEmpty(kTypes[m_channels - 1], m_blockSize);
        for (int z = 0; z < m_blockSize.z; ++z)
            for (int y = 0; y < m_blockSize.y; ++y)
            {
                uint8_t* row = block.GetScanLinePtr(y, z);
                for (int x = 0; x < m_blockSize.x; ++x)
                    for (int c = 0; c < m_channels; ++c)
                        row[x * m_channels + c] = m_voxel(node, c, x, y, z);
            }
        return block;
    }
    using ProjectImplInterface::GetBlock;
    Raster GetBlock(int frame, int node, bool, std::function<bool()>) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (frame != 0 || node < 0 || node >= m_nodes)
            return Raster();
        auto it = m_cache.find(node);
        if (it == m_cache.end())
            it = m_cache.emplace(node, MakeBlock(node)).first;
        return it->second;
    }
    // Drops a block from the cache, as an eviction would: asked for without loading, it is
    // not there.
    void Evict(int node)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cache.erase(node);
        m_evicted.insert(node);
    }
    Raster GetBlock(int frame, int node, bool load) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!load && m_evicted.count(node))
                return Raster();
        }
        return GetBlock(frame, node, load, {});
    }
    bool DoesBlockExist(int frame, int node) override { return frame == 0 && node >= 0 && node < m_nodes; }
    int GetFrameCount() const override { return 1; }
    int GetPyramidHeight() const override { return m_height; }
    int GetTreeK() const override { return 8; }
    glm::ivec3 GetBlockSize() const override { return m_blockSize; }
    ProjectIO::Channels GetChannelCount() const override { return ProjectIO::Channels(m_channels); }
    ProjectIO::DataType GetDataType() const override { return m_voxel16 ? ProjectIO::UINT16 : ProjectIO::UINT8; }
    glm::vec3 GetVoxelSize() override { return glm::vec3(1.0f); }
    void InitMemoryReservation() override {}
    void Init(ProjectIO::DataType, ProjectIO::Channels, glm::ivec3, int, int) override {}
    void Terminate() override {}
    void Wait() override {}
    bool AddBlock(Raster, int, int, MemoryReservation, bool) override { return false; }
    Raster GetBlockSynchronous(int, int, MemoryReservation, bool) override { return Raster(); }
    void FinalizeConversion() override {}
    void FreeBlock() override {}
    void UpdateCacheSize() override {}
    ProjectIO::ProjectStatus GetStatus() const override { return ProjectIO::PS_VALID; }
    MemoryReserver GetReserver() override { return MemoryReserver(); }
    std::string GetProjectHash() const override { return std::string(); }
    boost::filesystem::path GetPathToVxgFile() const override { return boost::filesystem::path(); }
    uint64_t GetCacheSize() override { return 0; }
    void SetMinCacheSize(uint64_t) override {}
    void SetMaxCacheSize(uint64_t) override {}
    uint64_t GetMaxCacheSize() const override { return 0; }
    glm::mat4 GetSWCTransform() const override { return glm::mat4(1.0f); }
    bool CreateIndex() override { return true; }
    std::string GetRawProjectHash() const override { return std::string(); }

private:
    int m_height;
    glm::ivec3 m_blockSize;
    int m_channels;
    VoxelFunction m_voxel;
    VoxelFunction16 m_voxel16;
    int m_nodes = 0;
    std::mutex m_mutex;
    std::map<int, Raster> m_cache;
    std::set<int> m_evicted; // guarded by m_mutex
};

// A pseudo-random byte per voxel, about a third of them 0.
uint8_t Noise(int node, int channel, int x, int y, int z)
{
    uint32_t h = uint32_t(node * 73856093) ^ uint32_t(channel * 19349663) ^ uint32_t(x * 83492791) ^
                 uint32_t(y * 2654435761u) ^ uint32_t(z * 40503);
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h % 3) == 0 ? 0 : uint8_t(h >> 8);
}

// 16-bit values over the whole range, about a third of them 0, many of them at the edges of
// the 256 bins: 257 k - 129 is the last value of bin k - 1, 257 k - 128 the first of bin k.
uint16_t Noise16(int node, int channel, int x, int y, int z)
{
    const uint32_t k = Noise(node, channel, x, y, z);
    if (k == 0)
        return 0;
    switch ((x + y + z + channel) % 3)
    {
    case 0:
        return uint16_t(257 * k - 129);
    case 1:
        return uint16_t(257 * k - 128);
    default:
        return uint16_t(std::min(65535u, 257 * k + Noise(node + 9, channel, x, y, z)));
    }
}

// The numpy side: per-block voxel files with their weights; prints the weighted per-channel
// histogram shares (plain display form), the channel means, the porosity, the automatic
// window bins per channel and the colocalisation sums.
const char* kOracle = R"(
import sys, numpy as np
ch, bins, fa, fb = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
blocks = []
for i in range(5, len(sys.argv), 2):
    blocks.append((np.fromfile(sys.argv[i], np.uint8).reshape(-1, ch), float(sys.argv[i + 1])))
hist = np.zeros((ch, bins))
for v, w in blocks:
    for c in range(ch):
        hist[c] += np.bincount(v[:, c], minlength=bins)[:bins] * w
empty = sum((v[:, 0] == 0).sum() * w for v, w in blocks)
total = hist.sum(axis=1)
print('porosity', empty / total[0] if total[0] else empty)
share = hist / np.where(total > 0, total, 1)[:, None]
print('means', ' '.join(repr(float((np.arange(bins)[1:] * share[c, 1:]).sum())) for c in range(ch)))
display = np.log2(100 * share + 1) / np.log2(101)
for c in range(ch):
    print('display', c, ' '.join(repr(float(x)) for x in display[c]))
for c in range(ch):
    h = share[c]; z = h[0]; low, high = 0, 255
    if z != 1:
        s = 0.0
        for b in range(1, 256):
            s += h[b] / (1 - z)
            if h[b] != 0 and s > fa:
                low = b - 1; break
        if low < 255:
            s = 0.0
            for b in range(255, low, -1):
                s += h[b] / (1 - z)
                if h[b] != 0 and s > fb:
                    high = b; break
    print('window', c, low, high)
if ch >= 2:
    both = sum(((v[:, 0] > 0) & (v[:, 1] > 0)).sum() * w for v, w in blocks)
    first = sum((v[:, 0] > 0).sum() * w for v, w in blocks)
    second = sum((v[:, 1] > 0).sum() * w for v, w in blocks)
    print('coloc', both, first, second)
t = np.arange(256) / 255.0
print('logwindow', ' '.join(repr(float(x)) for x in np.log((1 - t) * np.exp(-4.0) + t)))
)";

struct Expected
{
    double porosity = 0.0;
    std::vector<double> means;
    std::vector<std::vector<double>> display;
    std::vector<glm::ivec2> windows;
    glm::dvec3 coloc{0.0};
    // The log-window value of each bin n: ln((1 - t) e^-4 + t), t = n / 255 (-4 to 0).
    std::vector<double> logWindow;
};

class OctreeDriverComputeGL : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        if (TestUtil::GLTest::ContextError().empty() && RenderSchemes::GetRenderTemplates().empty())
            RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
    }
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ConfigManager::SetIntVariable("maxLevel", 0);
        ConfigManager::SetFloatVariable("blockStop", 1.0f);
        ConfigManager::SetIntVariable("videoMemoryMB", 2048);
        ConfigManager::SetBoolVariable("showSubBoundBoxs", false);
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        renderer = std::make_unique<DenseVoxelRenderer>();
        renderer->Init(100, 100);
        ASSERT_NE(renderer->GetHistogramShader(), nullptr);
        ASSERT_NE(renderer->GetColocalShader(), nullptr);
        ASSERT_NE(renderer->GetIntensityDistanceShader(), nullptr);
        schemes = std::make_unique<RenderSchemes>();
    }
    void TearDown() override
    {
        driver.reset();
        renderer.reset();
        schemes.reset();
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }

    // A driver over a project of height 1 (root and eight children) of 8^3 blocks, every
    // block loaded: the root by the first Update, the children by capture mode.
    void Make(int channels, VoxelFunction voxel, glm::ivec3 blockSize = glm::ivec3(8), VoxelFunction16 voxel16 = {})
    {
        impl = std::make_shared<SyntheticProject>(1, blockSize, channels, std::move(voxel), std::move(voxel16));
        driver = std::make_unique<OctreeDriver>();
        driver->Init(ProjectIO::Project(impl), nullptr, schemes.get(), renderer.get(), nullptr, false);
        ASSERT_TRUE(driver->IsBound());
        driver->SetCaptureMode(true);
        for (int i = 0; i < 3; ++i)
            driver->Update(0.0f);
        driver->SetCaptureMode(false);
        for (int node = 0; node < 9; ++node)
            ASSERT_TRUE(driver->GetBlockTexture(node).texture.IsLoaded()) << node;
        driver->RequestMaskCount(false); // the root's arrival asked for one
    }
    Block BlockOf(int node) const
    {
        const OctreeDriver::Box root = driver->GetRootBox();
        if (node == 0)
            return Block{root.min, root.max, 0};
        OctreeDriver::Box box = driver->GetChildBox(root, node - 1);
        return Block{box.min, box.max, node};
    }
    std::vector<Block> Blocks(std::initializer_list<int> nodes) const
    {
        std::vector<Block> list;
        for (int n : nodes)
            list.push_back(BlockOf(n));
        return list;
    }
    // Writes the voxels of the block of the node, packed (no row padding), channels interleaved,
    // to a file named after it; returns the file and the block's size.
    std::pair<std::string, glm::ivec3> WriteBlockFile(int node, int channels, const std::string& name)
    {
        const Raster block = impl->MakeBlock(node);
        const glm::ivec3 size = block.GetSize();
        std::vector<uint8_t> bytes;
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
            {
                const uint8_t* row = block.GetScanLinePtr(y, z);
                bytes.insert(bytes.end(), row, row + size.x * channels);
            }
        const auto path = m_dir / (name + ".raw");
        TestUtil::WriteBytes(path, bytes.data(), bytes.size());
        return {path.string(), size};
    }
    // numpy over the blocks' voxels with the blocks' weights (full-resolution voxels per voxel).
    Expected Oracle(const std::vector<Block>& list, int channels, glm::vec2 fractions = glm::vec2(0.0f))
    {
        std::vector<std::string> args = {std::to_string(channels), "256", std::to_string(fractions.x),
                                         std::to_string(fractions.y)};
        for (size_t i = 0; i < list.size(); ++i)
        {
            const auto [path, size] = WriteBlockFile(list[i].node, channels, "block" + std::to_string(i));
            const glm::vec3 extent = list[i].max - list[i].min;
            const float weight = extent.x / size.x * extent.y / size.y * extent.z / size.z;
            args.push_back(path);
            args.push_back(std::to_string(weight));
        }
        std::string out;
        EXPECT_EQ(TestUtil::RunPython(kOracle, args, &out), 0) << out;
        Expected e;
        std::istringstream lines(out);
        std::string line;
        while (std::getline(lines, line))
        {
            std::istringstream w(line);
            std::string key;
            w >> key;
            if (key == "porosity")
                w >> e.porosity;
            else if (key == "means")
                for (double v; w >> v;)
                    e.means.push_back(v);
            else if (key == "display")
            {
                int c;
                w >> c;
                e.display.emplace_back();
                for (double v; w >> v;)
                    e.display.back().push_back(v);
            }
            else if (key == "window")
            {
                int c, low, high;
                w >> c >> low >> high;
                e.windows.emplace_back(low, high);
            }
            else if (key == "coloc")
                w >> e.coloc.x >> e.coloc.y >> e.coloc.z;
            else if (key == "logwindow")
                for (double v; w >> v;)
                    e.logWindow.push_back(v);
        }
        return e;
    }
    RenderSchemes::Render& Current() { return *schemes->GetCurrentRender(); }

    std::unique_ptr<DenseVoxelRenderer> renderer;
    std::unique_ptr<RenderSchemes> schemes;
    std::shared_ptr<SyntheticProject> impl;
    std::unique_ptr<OctreeDriver> driver;
    TestUtil::TempDir m_dir;

private:
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

// The plain histogram of the shown voxels, weighted per block, equals numpy's; so do the
// channel means and the porosity; with the storage limit lowered below one list's buffer the
// pass runs in batches and still gives the same figures.
TEST_F(OctreeDriverComputeGL, PlainHistogramEqualsNumpyWithBlockWeightsAndWhenBatched)
{
    Make(2, Noise);
    struct Case
    {
        const char* what;
        std::vector<Block> list;
        uint64_t limit;
        int batches;
    };
    const uint64_t perBlock = (2 * 256 + 1) * 4;
    const Case cases[] = {
        {"root alone (weight 8)", Blocks({0}), 0, 1},
        {"four children and the root", Blocks({1, 4, 6, 8, 0}), 0, 1},
        {"eight children, two blocks per batch", Blocks({1, 2, 3, 4, 5, 6, 7, 8}), 2 * perBlock + 100, 4},
        {"root and three children, one block per batch", Blocks({0, 2, 5, 7}), perBlock, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        driver->SetStorageLimit(c.limit);
        driver->RequestHistogram(true, 0);
        driver->RunRequestedPass(c.list);
        ASSERT_TRUE(driver->IsHistogramReady());
        EXPECT_FALSE(driver->IsHistogramRequested());
        EXPECT_EQ(driver->GetLastPassBatches(), c.batches);
        driver->SetHistogramReady(false);
        const Expected e = Oracle(c.list, 2);
        ASSERT_EQ(e.display.size(), 2u);
        const std::vector<glm::vec4> h = driver->GetHistogram();
        ASSERT_EQ(h.size(), 256u);
        for (int ch = 0; ch < 2; ++ch)
            for (int b = 0; b < 256; ++b)
                ASSERT_NEAR(h[size_t(b)][ch], e.display[size_t(ch)][size_t(b)], 1e-5)
                    << "channel " << ch << " bin " << b;
        const glm::vec4 means = driver->GetChannelMeans();
        EXPECT_NEAR(means.x, e.means[0], 1e-3);
        EXPECT_NEAR(means.y, e.means[1], 1e-3);
        EXPECT_EQ(means.z, -1.0f);
        EXPECT_EQ(means.w, -1.0f);
        EXPECT_NEAR(driver->GetPorosity(), e.porosity, 1e-6);
    }
}

// Blocks whose sides are no multiple of a work group's reach (8 x 8 voxels across, 32 deep)
// count every voxel once: the groups at the far edges skip what lies past them, and columns
// longer than one group's depth are split between two.
TEST_F(OctreeDriverComputeGL, PassesCountEveryVoxelOfBlocksOfOddSizes)
{
    Make(2, Noise, glm::ivec3(10, 5, 37));
    const std::vector<Block> list = Blocks({0, 3, 8});
    const Expected e = Oracle(list, 2);
    driver->RequestHistogram(true, 0);
    driver->RunRequestedPass(list);
    ASSERT_TRUE(driver->IsHistogramReady());
    const std::vector<glm::vec4> h = driver->GetHistogram();
    ASSERT_EQ(h.size(), 256u);
    ASSERT_EQ(e.display.size(), 2u);
    for (int ch = 0; ch < 2; ++ch)
        for (int b = 0; b < 256; ++b)
            ASSERT_NEAR(h[size_t(b)][ch], e.display[size_t(ch)][size_t(b)], 1e-5) << "channel " << ch << " bin " << b;
    EXPECT_NEAR(driver->GetPorosity(), e.porosity, 1e-6);

    driver->RequestColocalization(true);
    driver->RunRequestedPass(list);
    ASSERT_TRUE(driver->IsColocalizationReady());
    ASSERT_GT(e.coloc.y, 0.0);
    EXPECT_NEAR(driver->GetColocalizationCoefficients().x, e.coloc.x / e.coloc.y, 1e-6);
    EXPECT_NEAR(driver->GetColocalizationCoefficients().y, e.coloc.x / e.coloc.z, 1e-6);

    // Without a mask volume every voxel counts for id 0: the blocks' full-resolution voxels,
    // known without a pass; an empty mask volume gives the same counts from the program.
    const float root = 10.0f * 5.0f * 37.0f * 8.0f, child = 10.0f * 5.0f * 37.0f;
    for (const bool maskVolume : {false, true})
    {
        SCOPED_TRACE(maskVolume ? "an empty mask volume" : "no mask volume");
        if (maskVolume)
            renderer->ResetMask(false);
        ASSERT_EQ(renderer->GetMaskRaster() != nullptr, maskVolume);
        driver->RequestMaskCount(true);
        driver->RunRequestedPass(list);
        EXPECT_FALSE(driver->IsMaskCountRequested());
        EXPECT_EQ(driver->GetLastPassBatches(), maskVolume ? 1 : 0) << "a pass ran only over a mask volume";
        const std::vector<float>& counts = driver->GetMaskCounts();
        ASSERT_EQ(counts.size(), 65536u);
        EXPECT_EQ(counts[0], root + 2.0f * child);
        EXPECT_EQ(std::count(counts.begin() + 1, counts.end(), 0.0f), 65535);
    }
}

// Automatic window (kind 1) and threshold (kind 2) write the render's parameters from the
// histogram of the raw voxels; a plain histogram of the new settings stays requested.
TEST_F(OctreeDriverComputeGL, AutomaticWindowAndThresholdWriteTheRender)
{
    struct Case
    {
        const char* what;
        VoxelFunction voxel;
        glm::vec2 fractions;
    };
    const Case cases[] = {
        {"noise, no cut-off", Noise, glm::vec2(0.0f)},
        {"noise, 5% below and 10% above", Noise, glm::vec2(0.05f, 0.1f)},
        {"a ramp of 40..199",
         [](int, int, int x, int y, int z) { return uint8_t(40 + (x + 8 * y + 64 * z) % 160); },
         glm::vec2(0.2f, 0.2f)},
        {"all zero", [](int, int, int, int, int) { return uint8_t(0); }, glm::vec2(0.1f, 0.1f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Make(1, c.voxel);
        driver->SetAutoWindowFractions(c.fractions);
        const std::vector<Block> list = Blocks({1, 2, 3, 4, 5, 6, 7, 8});
        driver->RequestHistogram(true, 1);
        driver->RunRequestedPass(list);
        const Expected e = Oracle(list, 1, c.fractions);
        ASSERT_EQ(e.windows.size(), 1u);
        const glm::vec2 window = Current().FindVec2Parameter("Window")->value;
        EXPECT_FLOAT_EQ(window.x, float(e.logWindow.at(size_t(e.windows[0].x))));
        EXPECT_FLOAT_EQ(window.y, float(e.logWindow.at(size_t(e.windows[0].y))));
        EXPECT_TRUE(driver->IsHistogramRequested());
        EXPECT_EQ(driver->GetHistogramKind(), 0);
        EXPECT_FALSE(driver->IsHistogramReady());
        // The plain histogram follows.
        driver->RunRequestedPass(list);
        EXPECT_TRUE(driver->IsHistogramReady());
        EXPECT_FALSE(driver->IsHistogramRequested());

        driver->RequestHistogram(true, 2);
        driver->RunRequestedPass(list);
        const glm::vec2 threshold = Current().FindVec2Parameter("Threshold")->value;
        // The threshold of the same shares of bins 1..255 (numpy's plain display undone).
        std::vector<double> shares;
        for (int b = 1; b < 256; ++b)
            shares.push_back((std::pow(101.0, e.display[0][size_t(b)]) - 1.0) / 100.0);
        const bool allZero = e.display[0][0] > 0.999999;
        const int a = allZero ? 0 : FindHistogramThreshold(shares);
        EXPECT_NEAR(threshold.x, e.logWindow.at(size_t(a)), 1e-6);
        EXPECT_EQ(threshold.y, 0.0f);
        if (allZero)
        {
            EXPECT_EQ(window, glm::vec2(-4.0f, 0.0f)) << "an all-zero channel keeps the full window";
            EXPECT_FLOAT_EQ(threshold.x, -4.0f);
        }
        driver->RunRequestedPass(list); // the plain histogram after the threshold
    }
}

// Counted on the processor, the histograms of the automatic window and threshold fall into the
// compute pass's bins: the same shares, porosity and render parameters, for 8- and 16-bit
// blocks of one to three channels (16-bit values on both sides of bin edges), blocks of odd
// sizes and the root's weight. A block the project's cache no longer holds leaves the count to
// the compute pass.
TEST_F(OctreeDriverComputeGL, HistogramOnTheProcessorEqualsTheComputePass)
{
    struct Case
    {
        const char* what;
        int channels;
        bool sixteenBit;
        glm::ivec3 blockSize;
        int evicted; // a node dropped from the cache, or -1
    };
    const Case cases[] = {
        {"8-bit, one channel", 1, false, glm::ivec3(8), -1},
        {"8-bit, two channels, odd block size", 2, false, glm::ivec3(10, 5, 37), -1},
        {"16-bit, one channel", 1, true, glm::ivec3(8), -1},
        {"16-bit, three channels, odd block size", 3, true, glm::ivec3(9, 7, 33), -1},
        {"16-bit, one channel, a block evicted", 1, true, glm::ivec3(8), 3},
    };
    struct Result
    {
        std::vector<glm::vec4> shares;
        float porosity = 0.0f;
        glm::vec2 window{0.0f}, threshold{0.0f};
        glm::vec4 low{0.0f}, high{0.0f};
        bool onHost = false;
        int batches = -1;
    };
    for (const Case& c : cases)
        for (const int kind : {1, 2})
        {
            SCOPED_TRACE(std::string(c.what) + (kind == 1 ? ", automatic window" : ", automatic threshold"));
            if (c.sixteenBit)
                Make(c.channels, Noise, c.blockSize, Noise16);
            else
                Make(c.channels, Noise, c.blockSize);
            if (c.evicted >= 0)
                impl->Evict(c.evicted);
            Current().EnableOption("COLORRGB", c.channels > 1, true);
            driver->SetAutoWindowFractions(glm::vec2(0.05f, 0.1f));
            const std::vector<Block> list = Blocks({0, 1, 3, 6, 8});
            const auto run = [&](bool host)
            {
                // Values no pass writes, so that each run's own are compared.
                Current().FindVec2Parameter("Window")->value = glm::vec2(-3.5f, -0.5f);
                Current().FindVec2Parameter("Threshold")->value = glm::vec2(-3.5f, -0.5f);
                if (c.channels > 1)
                {
                    Current().FindVec4Parameter("RGBA Window Low")->value = glm::vec4(-3.5f);
                    Current().FindVec4Parameter("RGBA Window High")->value = glm::vec4(-0.5f);
                }
                driver->SetHostCounting(host);
                driver->RequestHistogram(true, kind);
                driver->RunRequestedPass(list);
                Result r;
                r.shares = driver->GetHistogram();
                r.porosity = driver->GetPorosity();
                r.window = Current().FindVec2Parameter("Window")->value;
                r.threshold = Current().FindVec2Parameter("Threshold")->value;
                if (c.channels > 1)
                {
                    r.low = Current().FindVec4Parameter("RGBA Window Low")->value;
                    r.high = Current().FindVec4Parameter("RGBA Window High")->value;
                }
                r.onHost = driver->WasLastHistogramOnHost();
                r.batches = driver->GetLastPassBatches();
                EXPECT_EQ(driver->GetHistogramKind(), 0);
                driver->CancelHistogram(); // the plain histogram that follows
                return r;
            };
            const Result pass = run(false);
            const Result host = run(true);
            EXPECT_FALSE(pass.onHost);
            EXPECT_EQ(pass.batches, 1);
            EXPECT_EQ(host.onHost, c.evicted < 0);
            EXPECT_EQ(host.batches, c.evicted < 0 ? 0 : 1);
            ASSERT_EQ(host.shares.size(), 256u);
            ASSERT_EQ(pass.shares.size(), 256u);
            for (int b = 0; b < 256; ++b)
                ASSERT_EQ(host.shares[size_t(b)], pass.shares[size_t(b)]) << "bin " << b;
            EXPECT_GT(pass.shares[0].x, 0.0f);
            EXPECT_LT(pass.shares[0].x, 1.0f);
            EXPECT_EQ(host.porosity, pass.porosity);
            if (kind == 1)
            {
                EXPECT_NE(pass.window, glm::vec2(-3.5f, -0.5f)) << "the window was written";
                EXPECT_EQ(host.window, pass.window);
                EXPECT_EQ(host.low, pass.low);
                EXPECT_EQ(host.high, pass.high);
            }
            else
            {
                EXPECT_NE(pass.threshold, glm::vec2(-3.5f, -0.5f)) << "the threshold was written";
                EXPECT_EQ(host.threshold, pass.threshold);
            }
        }
}

// A two-channel project's automatic window leaves "Window" at (-4, 0) and writes the channel
// windows into "RGBA Window Low/High" when the render shows channels in colour; a channel of
// only zeros keeps (-4, 0).
TEST_F(OctreeDriverComputeGL, AutomaticWindowPerChannelWithAnAllZeroChannel)
{
    Make(2,
         [](int node, int c, int x, int y, int z) { return c == 1 ? uint8_t(0) : Noise(node, c, x, y, z); });
    Current().EnableOption("COLORRGB", true, true);
    ASSERT_TRUE(Current().IsOptionEnabled("COLORRGB"));
    const std::vector<Block> list = Blocks({0});
    driver->RequestHistogram(true, 1);
    driver->RunRequestedPass(list);
    const Expected e = Oracle(list, 2);
    EXPECT_EQ(Current().FindVec2Parameter("Window")->value, glm::vec2(-4.0f, 0.0f));
    const glm::vec4 low = Current().FindVec4Parameter("RGBA Window Low")->value;
    const glm::vec4 high = Current().FindVec4Parameter("RGBA Window High")->value;
    EXPECT_FLOAT_EQ(low.x, float(e.logWindow.at(size_t(e.windows[0].x))));
    EXPECT_FLOAT_EQ(high.x, float(e.logWindow.at(size_t(e.windows[0].y))));
    EXPECT_FLOAT_EQ(low.y, -4.0f);
    EXPECT_FLOAT_EQ(high.y, 0.0f);
    EXPECT_EQ(glm::vec2(low.z, high.z), glm::vec2(-4.0f, 0.0f)) << "channels the project lacks";
}

// The intensity list (kind 3) holds the values present in channel 0 apart from 0.
TEST_F(OctreeDriverComputeGL, IntensityListOfBinsZeroAndSeven)
{
    Make(1, [](int, int, int x, int y, int z) { return uint8_t((x + y + z) % 2 ? 7 : 0); });
    driver->RequestHistogram(true, 3);
    driver->RunRequestedPass(Blocks({0, 3}));
    EXPECT_TRUE(driver->IsIntensityListReady());
    EXPECT_FALSE(driver->IsHistogramRequested());
    EXPECT_EQ(driver->GetHistogramKind(), 0);
    EXPECT_EQ(driver->GetIntensityList(), std::vector<uint16_t>{7});
}

// Colocalisation of two channels: the share of each channel's voxels that has the other.
TEST_F(OctreeDriverComputeGL, ColocalisationEqualsNumpy)
{
    Make(2, Noise);
    for (const auto& list : {Blocks({0}), Blocks({2, 3, 5, 8}), std::vector<Block>{}})
    {
        driver->RequestColocalization(true);
        driver->RunRequestedPass(list);
        EXPECT_TRUE(driver->IsColocalizationReady());
        EXPECT_FALSE(driver->IsColocalizationRequested());
        driver->SetColocalizationReady(false);
        if (list.empty())
        {
            EXPECT_EQ(driver->GetColocalizationCoefficients(), glm::vec2(0.0f)) << "an empty list";
            continue;
        }
        const Expected e = Oracle(list, 2);
        ASSERT_GT(e.coloc.y, 0.0);
        EXPECT_NEAR(driver->GetColocalizationCoefficients().x, e.coloc.x / e.coloc.y, 1e-6);
        EXPECT_NEAR(driver->GetColocalizationCoefficients().y, e.coloc.x / e.coloc.z, 1e-6);
    }
}

// numpy's colocalisation sums over the voxels whose centres lie in the box [lo, hi) of the
// volume's unit cube (every voxel with no box): arguments channels, the two channels compared,
// the box (six numbers or "none"), then per block its voxel file, weight, normalised box
// (six numbers) and size (three numbers).
const char* kRegionOracle = R"(
import sys, numpy as np
a = sys.argv[1:]
ch, c1, c2 = int(a[0]), int(a[1]), int(a[2])
if a[3] == 'none':
    box, i = None, 4
else:
    box, i = np.array([float(x) for x in a[3:9]]).reshape(2, 3), 9
both = first = second = 0.0
while i < len(a):
    path, w = a[i], float(a[i + 1])
    bb = np.array([float(x) for x in a[i + 2:i + 8]]).reshape(2, 3)
    sx, sy, sz = int(a[i + 8]), int(a[i + 9]), int(a[i + 10])
    i += 11
    v = np.fromfile(path, np.uint8).reshape(sz, sy, sx, ch).astype(np.int64)
    keep = np.ones((sz, sy, sx), bool)
    if box is not None:
        z, y, x = np.indices((sz, sy, sx))
        for axis, idx, n in ((0, x, sx), (1, y, sy), (2, z, sz)):
            p = bb[0, axis] + (idx + 0.5) / n * (bb[1, axis] - bb[0, axis])
            t = (p - box[0, axis]) / (box[1, axis] - box[0, axis])
            keep &= (t >= 0) & (t < 1)
    one, two = (v[..., c1] > 0) & keep, (v[..., c2] > 0) & keep
    both += (one & two).sum() * w
    first += one.sum() * w
    second += two.sum() * w
print(both, first, second)
)";

// Colocalisation with the region-of-interest manager: the channels it has chosen are compared,
// and while its box is locked only the voxels inside the box count (the blocks' voxels weighted
// as usual, the box crossing block borders); unlocked, the whole list counts whatever box is
// set. Each case against numpy over the same voxels.
TEST_F(OctreeDriverComputeGL, ColocalisationOfTheChosenChannelsInsideALockedRegion)
{
    Make(3, Noise);
    ROIManager roi(nullptr, false);
    driver->SetROIManager(&roi);
    // The current render cannot draw a region (no "ROI" option): the locked region limits the
    // count all the same.
    ASSERT_FALSE(Current().IsOptionEnabled("ROI"));
    const std::vector<Block> list = Blocks({0, 2, 3, 8});
    struct Case
    {
        const char* name;
        bool locked;
        glm::ivec2 channels;
        glm::vec3 lo, hi;
    };
    const Case cases[] = {
        {"unlocked: every voxel, channels 1 and 2", false, {1, 2}, glm::vec3(0.25f), glm::vec3(0.75f)},
        {"locked box across the blocks, channels 1 and 2", true, {1, 2}, {0.2f, 0.3f, 0.1f}, {0.8f, 0.6f, 0.55f}},
        {"locked box inside one child, channels 0 and 2", true, {0, 2}, {0.55f, 0.05f, 0.1f}, {0.95f, 0.45f, 0.4f}},
        {"locked box, channels 2 and 0", true, {2, 0}, {0.0f, 0.5f, 0.25f}, {1.0f, 1.0f, 1.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        roi.SetLocked(c.locked);
        roi.SetColocChannels(0, c.channels.x);
        roi.SetColocChannels(1, c.channels.y);
        renderer->SetROITransform(c.lo, c.hi, false);
        std::vector<std::string> args = {"3", std::to_string(c.channels.x), std::to_string(c.channels.y)};
        if (c.locked)
            for (const glm::vec3& corner : {c.lo, c.hi})
                for (int a = 0; a < 3; ++a)
                    args.push_back(std::to_string(corner[a]));
        else
            args.push_back("none");
        const OctreeDriver::Box root = driver->GetRootBox();
        for (size_t i = 0; i < list.size(); ++i)
        {
            const auto [path, size] = WriteBlockFile(list[i].node, 3, "region" + std::to_string(i));
            const glm::vec3 extent = list[i].max - list[i].min;
            args.push_back(path);
            args.push_back(std::to_string(extent.x / size.x * extent.y / size.y * extent.z / size.z));
            for (const glm::vec3& corner : {list[i].min, list[i].max})
                for (int a = 0; a < 3; ++a)
                    args.push_back(std::to_string((corner[a] - root.min[a]) / (root.max[a] - root.min[a])));
            for (int a = 0; a < 3; ++a)
                args.push_back(std::to_string(size[a]));
        }
        std::string out;
        ASSERT_EQ(TestUtil::RunPython(kRegionOracle, args, &out), 0) << out;
        glm::dvec3 e(0.0);
        std::istringstream(out) >> e.x >> e.y >> e.z;
        ASSERT_GT(e.y, 0.0);
        ASSERT_GT(e.z, 0.0);

        driver->RequestColocalization(true);
        driver->RunRequestedPass(list);
        ASSERT_TRUE(driver->IsColocalizationReady());
        driver->SetColocalizationReady(false);
        EXPECT_NEAR(driver->GetColocalizationCoefficients().x, e.x / e.y, 1e-6);
        EXPECT_NEAR(driver->GetColocalizationCoefficients().y, e.x / e.z, 1e-6);
    }
    driver->SetROIManager(nullptr);
}

// Mask counts of the shown blocks against the mask volume laid over the whole volume, also
// in batches of one block; ids in use; clearing.
TEST_F(OctreeDriverComputeGL, MaskCountsOfTheShownVoxels)
{
    Make(1, Noise);
    // The mask volume has the block size (8^3) and covers the root box: voxel (x, y, z) holds
    // id 1 + x / 4 + 2 * (z / 4) (ids 1..4, each a quarter of the volume).
    std::shared_ptr<Raster> mask = renderer->GetMaskRaster();
    renderer->ResetMask(false);
    mask = renderer->GetMaskRaster();
    ASSERT_TRUE(mask);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                const uint16_t id = uint16_t(1 + x / 4 + 2 * (z / 4));
                std::memcpy(mask->GetScanLinePtr(y, z) + x * 2, &id, 2);
            }
    renderer->ResetMask(true);
    // The region-of-interest menus are marked for refresh by every count and by the clearing.
    ROIManager roi(nullptr, false);
    driver->SetROIManager(&roi);
    for (const uint64_t limit : {uint64_t(0), uint64_t(65536 * 4)})
    {
        driver->SetStorageLimit(limit);
        roi.SetAreMenusDirty(false, false);
        // Child 1 (node 2) is the upper half in x and the lower half in y and z: its 512
        // voxels, one full-resolution voxel each, all lie on id 2. The root's 512 voxels stand
        // for 8 each and split evenly over the four ids.
        driver->RequestMaskCount(true);
        driver->RunRequestedPass(Blocks({2, 0}));
        EXPECT_FALSE(driver->IsMaskCountRequested());
        EXPECT_EQ(roi.GetAreMenusDirty(), std::make_pair(true, true));
        EXPECT_EQ(driver->GetLastPassBatches(), limit ? 2 : 1);
        const std::vector<float>& counts = driver->GetMaskCounts();
        EXPECT_EQ(counts[1], 1024.0f);
        EXPECT_EQ(counts[2], 1024.0f + 512.0f);
        EXPECT_EQ(counts[3], 1024.0f);
        EXPECT_EQ(counts[4], 1024.0f);
        EXPECT_EQ(counts[0], 0.0f);
        EXPECT_EQ(driver->GetMaskIDsInUse(), (std::vector<uint16_t>{1, 2, 3, 4}));
        driver->SetMaskID(2);
        EXPECT_EQ(driver->GetCurrentMaskCount(), 1536.0f);
    }
    roi.SetAreMenusDirty(false, false);
    driver->ClearMaskCounts();
    EXPECT_TRUE(driver->GetMaskIDsInUse().empty());
    EXPECT_EQ(roi.GetAreMenusDirty(), std::make_pair(true, true));
    driver->SetROIManager(nullptr);
}

// One pass per call, histogram first; the others stay requested.
TEST_F(OctreeDriverComputeGL, PassPrecedence)
{
    Make(2, Noise);
    const std::vector<Block> list = Blocks({0});
    driver->RequestMaskCount(true);
    driver->RequestColocalization(true);
    driver->RequestHistogram(true, 0);
    driver->RequestHistogram(true, 1); // a pending request is kept as it is
    EXPECT_EQ(driver->GetHistogramKind(), 0);
    driver->RunRequestedPass(list);
    EXPECT_TRUE(driver->IsHistogramReady());
    EXPECT_TRUE(driver->IsColocalizationRequested());
    EXPECT_TRUE(driver->IsMaskCountRequested());
    driver->RunRequestedPass(list);
    EXPECT_TRUE(driver->IsColocalizationReady());
    EXPECT_TRUE(driver->IsMaskCountRequested());
    driver->RunRequestedPass(list);
    EXPECT_FALSE(driver->IsMaskCountRequested());
}

// A withdrawn histogram (the plain one that follows an automatic window, which a picture does
// not show) does not run: the next pass in precedence runs in its place, and the window stays.
TEST_F(OctreeDriverComputeGL, WithdrawnHistogramLeavesTheWindowAndLetsTheNextPassRun)
{
    Make(1, Noise);
    const std::vector<Block> list = Blocks({1, 2, 3, 4, 5, 6, 7, 8});
    driver->SetAutoWindowFractions(glm::vec2(0.05f, 0.1f));
    driver->RequestHistogram(true, 1);
    driver->RunRequestedPass(list);
    const glm::vec2 window = Current().FindVec2Parameter("Window")->value;
    ASSERT_TRUE(driver->IsHistogramRequested()) << "the plain histogram follows the window";
    driver->CancelHistogram();
    EXPECT_FALSE(driver->IsHistogramRequested());
    EXPECT_EQ(driver->GetHistogramKind(), 0);
    driver->RequestMaskCount(true);
    driver->RunRequestedPass(list);
    EXPECT_FALSE(driver->IsMaskCountRequested()) << "the mask count ran in the histogram's place";
    EXPECT_FALSE(driver->IsHistogramReady());
    EXPECT_EQ(Current().FindVec2Parameter("Window")->value, window);
    // A new request after the withdrawal is taken as usual.
    driver->RequestHistogram(true, 0);
    driver->RunRequestedPass(list);
    EXPECT_TRUE(driver->IsHistogramReady());
}

// The histogram of a one-channel project (counted by the program's loop for one channel) has
// the same counts, bin for bin, as channel 0 of a two-channel project holding the same voxels
// (counted by the general loop), for neutral and for narrowed thresholds and windows.
TEST_F(OctreeDriverComputeGL, OneChannelCountsEqualTheGeneralLoops)
{
    struct Case
    {
        const char* what;
        glm::vec2 threshold, window;
    };
    const Case cases[] = {
        {"the render's own settings", glm::vec2(-1.0f), glm::vec2(-1.0f)}, // first: nothing changed yet
        {"neutral", glm::vec2(0.0f, 1.0f), glm::vec2(0.0f, 1.0f)},
        {"window 0.1..0.6", glm::vec2(0.0f, 1.0f), glm::vec2(0.1f, 0.6f)},
        {"thresholds 0.2..0.8", glm::vec2(0.2f, 0.8f), glm::vec2(0.0f, 1.0f)},
        {"both", glm::vec2(0.25f, 0.9f), glm::vec2(0.3f, 0.7f)},
        {"a window of no width", glm::vec2(0.0f, 1.0f), glm::vec2(0.5f, 0.5f)},
    };
    // The kept value (a logarithm on the -4..0 scale) that reaches the program as v.
    const auto kept = [](glm::vec2 v)
    {
        const float e = std::exp(-4.0f);
        return glm::log(v * (1.0f - e) + e);
    };
    const auto counts = [&](int channels, const Case& c)
    {
        Make(channels, [](int node, int, int x, int y, int z) { return Noise(node, 0, x, y, z); },
             glm::ivec3(10, 5, 37));
        if (c.threshold.x >= 0.0f)
        {
            Current().FindVec2Parameter("Threshold")->value = kept(c.threshold);
            Current().FindVec2Parameter("Window")->value = kept(c.window);
        }
        driver->RequestHistogram(true, 0);
        driver->RunRequestedPass(Blocks({0, 3, 8}));
        EXPECT_TRUE(driver->IsHistogramReady());
        std::vector<float> shares;
        for (const glm::vec4& bin : driver->GetHistogram())
            shares.push_back(bin.x);
        return std::make_pair(shares, driver->GetPorosity());
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto one = counts(1, c);
        const auto general = counts(2, c);
        ASSERT_EQ(one.first.size(), 256u);
        EXPECT_EQ(one.first, general.first);
        EXPECT_EQ(one.second, general.second);
    }
}

// Without drawing, a requested pass runs over the blocks a draw would list: with no camera
// handed over the cut is the root alone, whose histogram equals numpy's; in capture mode, or
// without a request, nothing runs.
TEST_F(OctreeDriverComputeGL, PassWithoutDrawingCountsTheCut)
{
    Make(1, Noise);
    driver->Update(0.0f);
    driver->SetCaptureMode(true);
    driver->RequestHistogram(true, 0);
    driver->RunRequestedPassWithoutDrawing();
    EXPECT_TRUE(driver->IsHistogramRequested()) << "capture mode draws every finest block: no cut to count";
    driver->SetCaptureMode(false);
    driver->RunRequestedPassWithoutDrawing();
    EXPECT_FALSE(driver->IsHistogramRequested());
    ASSERT_TRUE(driver->IsHistogramReady());
    ASSERT_EQ(driver->GetDisplayList().size(), 1u);
    EXPECT_EQ(driver->GetDisplayList()[0].node, 0);
    const Expected e = Oracle(Blocks({0}), 1);
    ASSERT_EQ(e.display.size(), 1u);
    const std::vector<glm::vec4> h = driver->GetHistogram();
    ASSERT_EQ(h.size(), 256u);
    for (int b = 0; b < 256; ++b)
        ASSERT_NEAR(h[size_t(b)].x, e.display[0][size_t(b)], 1e-5) << "bin " << b;
    driver->SetHistogramReady(false);
    driver->RunRequestedPassWithoutDrawing();
    EXPECT_FALSE(driver->IsHistogramReady()) << "no request, no pass";
}

// The delayed histogram is requested by the eleventh Update after it was scheduled; a second
// delayed schedule does not restart it; an immediate one cancels it and requests at once.
TEST_F(OctreeDriverComputeGL, DelayedHistogramFiresOnTheEleventhUpdate)
{
    Make(1, Noise);
    driver->ScheduleHistogram(true);
    for (int update = 1; update <= 11; ++update)
    {
        EXPECT_FALSE(driver->IsHistogramRequested()) << "before update " << update;
        driver->Update(0.0f);
        if (update == 5)
            driver->ScheduleHistogram(true); // a running delay goes on
    }
    EXPECT_TRUE(driver->IsHistogramRequested());
    EXPECT_EQ(driver->GetHistogramDelay(), 0);

    driver->RunRequestedPass(Blocks({0}));
    driver->ScheduleHistogram(true);
    driver->Update(0.0f);
    driver->ScheduleHistogram(false);
    EXPECT_EQ(driver->GetHistogramDelay(), 0);
    EXPECT_TRUE(driver->IsHistogramRequested());
    EXPECT_EQ(driver->GetHistogramKind(), 0);

    driver->SetAutoWindowFractions(glm::vec2(0.6f, 0.5f));
    EXPECT_EQ(driver->GetAutoWindowFractions(), glm::vec2(0.5f, 0.5f));
    driver->SetAutoWindowFractions(glm::vec2(0.2f, 0.3f));
    EXPECT_EQ(driver->GetAutoWindowFractions(), glm::vec2(0.2f, 0.3f));
}
} // namespace

namespace
{
// The ray-cast pass over a slab phantom (voxels of full-resolution z in [-4, 4) bright, the
// rest empty) with a box over the whole 16^3 volume whose rays run down z: the ray caster
// finds the slab's faces at box depths +0.5 and -0.5 (8 voxels apart), within one voxel of the
// sampled level, on every ray, from the finest blocks and from the root alone.
TEST_F(OctreeDriverComputeGL, RayCastOfASlabPhantomFindsItsFaces)
{
    // Full-resolution z of a voxel: children with bit 2 set hold the upper half.
    Make(1,
         [](int node, int, int, int, int z)
         {
             const float fullZ =
                 node == 0 ? (z + 0.5f) * 2.0f - 8.0f : z + 0.5f + ((node - 1) & 4 ? 0.0f : -8.0f);
             return uint8_t(std::abs(fullZ) < 4.0f ? 200 : 0);
         });
    RayCaster caster(nullptr);
    driver->SetRayCaster(&caster);
    glm::mat4 box(0.0f);
    box[0] = glm::vec4(8.0f, 0.0f, 0.0f, 0.0f);  // box x: volume x
    box[1] = glm::vec4(0.0f, 0.0f, 8.0f, 0.0f);  // box y: volume z, entry on top
    box[2] = glm::vec4(0.0f, -8.0f, 0.0f, 0.0f); // box z: volume -y
    box[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    struct Case
    {
        const char* what;
        std::vector<Block> list;
        int resolution;
        int samples;
        float voxel; // one voxel of the sampled level in box units
    };
    const Case cases[] = {
        {"eight finest blocks", Blocks({1, 2, 3, 4, 5, 6, 7, 8}), 13, 64, 0.125f},
        {"the root, one voxel per two of the finest level", Blocks({0}), 6, 32, 0.25f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        caster.Reset();
        caster.SetRayTransform(box);
        driver->RequestRayCast(true);
        driver->RunRequestedPass(c.list);
        EXPECT_FALSE(driver->IsRayCastRequested());
        EXPECT_EQ(caster.GetPlaneResolution(), glm::vec2(float(c.resolution)));
        EXPECT_EQ(driver->GetRaySamples(), c.samples);
        ASSERT_TRUE(caster.HasCastResult());
        EXPECT_EQ(caster.GetSamplesPerRay(), c.samples);
        ASSERT_EQ(caster.GetRayProfiles().size(), size_t(c.resolution * c.resolution));
        caster.DetectSurfaces();
        ASSERT_EQ(caster.GetRayResults().size(), size_t(c.resolution * c.resolution));
        // Per ray: the front depth (box units); the thickness measured by the analysis along
        // the mean normal, in voxels: the slab's 8, within a sampled voxel at each face; and
        // the thickness over the largest one.
        for (const glm::vec3& ray : caster.GetRayResults())
        {
            EXPECT_NEAR(ray.x, 0.5f, c.voxel);
            EXPECT_NEAR(ray.y, 8.0f, 2.0f * c.voxel * 8.0f);
            EXPECT_GT(ray.z, 0.0f);
            EXPECT_LE(ray.z, 1.0f);
        }
        // The mean profile: 200 inside the slab, 0 outside.
        const std::vector<float>& mean = caster.GetMeanProfile();
        EXPECT_FLOAT_EQ(*std::max_element(mean.begin(), mean.end()), 200.0f);
        EXPECT_EQ(mean.front(), 0.0f);
    }

    // The pass waits for a box: a ray transform of zeros has no volume.
    caster.Reset();
    driver->RequestRayCast(true);
    driver->RunRequestedPass(Blocks({0}));
    EXPECT_FALSE(caster.HasCastResult());
    EXPECT_FALSE(driver->IsRayCastRequested());
}
} // namespace
