// The mask volume on a real GL context: brush strokes, clears, queued strokes and dilation
// against numpy running the same edits on the same grid; counts against a count of the
// numpy volume; probes, merges and their undo on volumes filled by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <glm/gtc/matrix_transform.hpp>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "configsettings/configmanager.h"
#include "foundation/voxels/densevoxelrenderer/densevoxelrenderer.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Volume = std::vector<uint16_t>;

// The numpy side: a volume of the mask's size edited by the lines of a script file.
//   size X Y Z | extent X Y Z | roi x0 y0 z0 x1 y1 z1 | overlap 0|1
//   stroke sphere|cube cx cy cz radius id erase current r00 r01 r02 r10 ... r22
//       (id in stored form; r the inverse cube rotation, local = r @ offset)
//   clear id | set x0 y0 z0 x1 y1 z1 value (a box of voxels, ends exclusive)
//   bright FILE (uint8 per voxel: inside the dilation window) | dilate lock only limit
//   trim id xmax (id in stored form: voxels with x below xmax, outside the window, lose it)
// It writes the volume and its per-value counts.
const char* kOracle = R"(
import sys, numpy as np
size = ext = None
roi = [0, 0, 0, 1, 1, 1]
overlap = False
vol = bright = None

def positions():
    z, y, x = np.meshgrid(np.arange(size[2]), np.arange(size[1]), np.arange(size[0]), indexing='ij')
    unit = np.stack([(x + 0.5) / size[0], (y + 0.5) / size[1], (z + 0.5) / size[2]], axis=-1)
    lo, hi = np.array(roi[:3]), np.array(roi[3:])
    return (lo + unit * (hi - lo) - 0.5) * np.array(ext)

def holds(v, i):
    return (v & i) != 0 if overlap else v == i

def dilate(vol, lock, only, limit):
    counts = np.bincount(vol.ravel(), minlength=65536)
    best = np.zeros(vol.shape, np.int64)
    for axis in range(3):                 # numpy axes are z, y, x; lock 0 stops x, 2 stops z
        if lock == 2 - axis:
            continue
        for side in (-1, 1):
            n = np.zeros(vol.shape, np.int64)
            src = [slice(None)] * 3
            dst = [slice(None)] * 3
            if side < 0:
                src[axis], dst[axis] = slice(0, -1), slice(1, None)
            else:
                src[axis], dst[axis] = slice(1, None), slice(0, -1)
            n[tuple(dst)] = vol[tuple(src)]
            if limit is not None:
                n[counts[n] >= limit] = 0
            if only:
                n = n & only if overlap else np.where(n == only, n, 0)
            if overlap:
                best |= n
            else:
                best = np.where((n > 0) & ((best == 0) | (n < best)), n, best)
    grow = (vol == 0) & (bright != 0) & (best > 0)
    out = vol.copy()
    out[grow] = best[grow]
    return out

for line in open(sys.argv[1]):
    w = line.split()
    if not w:
        continue
    if w[0] == 'size':
        size = [int(v) for v in w[1:]]
        vol = np.zeros(size[::-1], np.int64)
    elif w[0] == 'extent':
        ext = [float(v) for v in w[1:]]
    elif w[0] == 'roi':
        roi = [float(v) for v in w[1:]]
    elif w[0] == 'overlap':
        overlap = w[1] == '1'
    elif w[0] == 'stroke':
        c = np.array([float(v) for v in w[2:5]])
        r, i, erase, current = float(w[5]), int(w[6]), w[7] == '1', w[8] == '1'
        off = positions() - c
        if w[1] == 'sphere':
            d = np.sqrt((off ** 2).sum(-1))
        else:
            rot = np.array([float(v) for v in w[9:18]]).reshape(3, 3)
            d = np.abs(off @ rot.T).max(-1)
        assert np.abs(d - r).min() > 1e-4, 'a voxel centre lies on the brush surface'
        inside = d <= r
        if not erase:
            vol[inside] = (vol[inside] | i) if overlap else i
        elif not current:
            vol[inside] = 0
        else:
            hit = inside & holds(vol, i)
            vol[hit] = (vol[hit] & ~i) if overlap else 0
    elif w[0] == 'clear':
        i = int(w[1])
        hit = holds(vol, i)
        vol[hit] = (vol[hit] & ~i) if overlap else 0
    elif w[0] == 'set':
        x0, y0, z0, x1, y1, z1, v = [int(v) for v in w[1:]]
        vol[z0:z1, y0:y1, x0:x1] = v
    elif w[0] == 'bright':
        bright = np.fromfile(w[1], np.uint8).reshape(vol.shape)
    elif w[0] == 'trim':
        i, xmax = int(w[1]), int(w[2])
        x = np.arange(size[0])[None, None, :]
        hit = holds(vol, i) & (bright == 0) & (x < xmax)
        vol[hit] = (vol[hit] & ~i) if overlap else 0
    elif w[0] == 'dilate':
        limit = None if w[3] == '-' else int(w[3])
        vol = dilate(vol, int(w[1]), int(w[2]), limit)
vol.astype('<u2').tofile(sys.argv[2])
np.bincount(vol.ravel(), minlength=65536).astype('<u4').tofile(sys.argv[3])
)";

class Oracle
{
public:
    Oracle& operator<<(const std::string& line)
    {
        m_script += line + "\n";
        return *this;
    }
    void Stroke(const char* shape, glm::vec3 c, float r, int id, bool erase, bool current,
                const glm::mat4& inverseRotation = glm::mat4(1.0f))
    {
        std::ostringstream s;
        s.precision(9);
        s << "stroke " << shape << " " << c.x << " " << c.y << " " << c.z << " " << r << " " << id << " "
          << erase << " " << current;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                s << " " << inverseRotation[col][row];
        *this << s.str();
    }
    // Runs the script; the expected volume and counts.
    [[nodiscard]] bool Run(Volume& volume, std::vector<uint32_t>& counts)
    {
        const std::string script = m_script;
        TestUtil::WriteBytes(m_dir / "edits.txt", script.data(), script.size());
        std::string out;
        if (TestUtil::RunPython(kOracle,
                                {(m_dir / "edits.txt").string(), (m_dir / "vol.raw").string(),
                                 (m_dir / "counts.raw").string()},
                                &out) != 0)
        {
            ADD_FAILURE() << out;
            return false;
        }
        auto bytes = TestUtil::ReadBytes(m_dir / "vol.raw");
        volume.resize(bytes.size() / 2);
        std::memcpy(volume.data(), bytes.data(), bytes.size());
        bytes = TestUtil::ReadBytes(m_dir / "counts.raw");
        counts.resize(bytes.size() / 4);
        std::memcpy(counts.data(), bytes.data(), bytes.size());
        return counts.size() == 65536;
    }
    const TestUtil::TempDir& Dir() const { return m_dir; }

private:
    TestUtil::TempDir m_dir;
    std::string m_script;
};

std::string IVec(glm::ivec3 v)
{
    return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z);
}

std::string Vec(glm::vec3 v)
{
    std::ostringstream s;
    s.precision(9);
    s << v.x << " " << v.y << " " << v.z;
    return s.str();
}

class DenseVoxelRendererGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
        ConfigManager::SetBoolVariable("interpolateVoxels", false);
        ConfigManager::SetBoolVariable("eraseCurrentMask", false);
        ConfigManager::SetBoolVariable("dilateCurrentMask", false);
        ConfigManager::SetIntVariable("dilateDirLock", 3); // "None"
        m_renderer = MakeRenderer();
    }
    void TearDown() override
    {
        m_renderer.reset();
        SB::UseProgram(0);
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    static std::unique_ptr<DenseVoxelRenderer> MakeRenderer()
    {
        auto renderer = std::make_unique<DenseVoxelRenderer>();
        TestUtil::LogCapture quiet; // the programs of the octree passes are not shipped yet
        renderer->Init(100, 100);
        return renderer;
    }
    // A mask volume whose voxels are the voxel-space units: extent = size, no region.
    void UseVolume(glm::ivec3 size)
    {
        m_renderer->SetVolumeSize(size);
        m_renderer->SetVolumeExtent(glm::vec3(size));
        m_renderer->SetROITransform({}, {}, true);
    }
    // The mask texture's voxels, x fastest.
    Volume ReadMask() const
    {
        const VolumeTexture mask = m_renderer->GetMaskTexture();
        const glm::ivec3 s = mask.GetSize();
        Volume v(static_cast<size_t>(s.x) * s.y * s.z);
        glPixelStorei(GL_PACK_ALIGNMENT, 2);
        glGetTextureImage(mask.GetTextureID(), 0, GL_RED, GL_UNSIGNED_SHORT,
                          static_cast<GLsizei>(v.size() * 2), v.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        return v;
    }
    // Fills the CPU raster box by box and publishes it, as the region-of-interest manager does.
    struct Box
    {
        glm::ivec3 min, max;
        uint16_t value;
    };
    void FillMask(const std::vector<Box>& boxes, Oracle* oracle = nullptr)
    {
        m_renderer->ResetMask(false);
        Raster& r = *m_renderer->GetMaskRaster();
        for (const Box& b : boxes)
        {
            for (int z = b.min.z; z < b.max.z; ++z)
                for (int y = b.min.y; y < b.max.y; ++y)
                    for (int x = b.min.x; x < b.max.x; ++x)
                        reinterpret_cast<uint16_t*>(r.GetScanLinePtr(y, z))[x] = b.value;
            if (oracle)
                *oracle << "set " + IVec(b.min) + " " + IVec(b.max) + " " + std::to_string(b.value);
        }
        m_renderer->ResetMask(true);
        m_renderer->SetMaskActive(true);
    }
    static size_t Differences(const Volume& a, const Volume& b)
    {
        if (a.size() != b.size())
            return std::max(a.size(), b.size());
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i)
            n += a[i] != b[i];
        return n;
    }

    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
};
} // namespace

TEST_F(DenseVoxelRendererGL, VolumeSizeRoundsUpToMultiplesOfFour)
{
    struct Case
    {
        glm::ivec3 in, out;
    };
    const Case cases[] = {{{101, 64, 7}, {104, 64, 8}},
                          {{4, 4, 4}, {4, 4, 4}},
                          {{1, 2, 3}, {4, 4, 4}},
                          {{5, 8, 9}, {8, 8, 12}}};
    for (const Case& c : cases)
    {
        m_renderer->SetVolumeSize(c.in);
        EXPECT_EQ(m_renderer->GetVolumeSize(), c.out) << c.in.x << " " << c.in.y << " " << c.in.z;
    }
    GLint limit = 0;
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &limit);
    const glm::ivec3 refused[] = {{0, 4, 4}, {4, -3, 4}, {4, 4, limit + 1}, {4, 4, 0x7FFFFFFF}};
    for (const glm::ivec3& size : refused)
    {
        TestUtil::LogCapture log;
        m_renderer->SetVolumeSize(size);
        EXPECT_EQ(m_renderer->GetVolumeSize(), glm::ivec3(8, 8, 12)) << size.z;
        EXPECT_TRUE(log.Contains("E: Mask volume size")) << log.Text();
    }
}

TEST_F(DenseVoxelRendererGL, MaskIdsInOverlapModeAreBits)
{
    struct Case
    {
        bool overlap;
        uint16_t id;
        uint16_t stored; // 0: refused, the previous id stays
    };
    const Case cases[] = {{true, 3, 4}, {true, 1, 1},  {true, 16, 32768}, {true, 17, 0},
                          {true, 0, 0}, {false, 3, 3}, {false, 300, 300}, {false, 0, 0}};
    for (const Case& c : cases)
    {
        m_renderer->SetOverlapMask(c.overlap);
        m_renderer->SetMaskID(9);
        const uint16_t before = m_renderer->GetMaskID();
        TestUtil::LogCapture log;
        m_renderer->SetMaskID(c.id);
        const bool refused = c.overlap && c.stored == 0;
        EXPECT_EQ(m_renderer->GetMaskID(), refused ? before : c.stored) << c.overlap << " " << c.id;
        EXPECT_EQ(log.Contains("W: Mask id"), refused) << log.Text();
    }
}

TEST_F(DenseVoxelRendererGL, CountsBeforeAndAfterAFirstCount)
{
    EXPECT_TRUE(m_renderer->GetMaskCounts().empty());
    // The 4 x 4 x 4 volume of Init: one work group.
    m_renderer->CountMaskIDs();
    ASSERT_EQ(m_renderer->GetMaskCounts().size(), 65536u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[0], 64u);

    m_renderer->SetVolumeSize({101, 64, 7});
    ConfigManager::SetBoolVariable("interpolateVoxels", true);
    m_renderer->ResetMask(false);
    // Labels are never interpolated, whatever the setting.
    GLint filter = 0;
    glGetTextureParameteriv(m_renderer->GetMaskTexture().GetTextureID(), GL_TEXTURE_MAG_FILTER, &filter);
    EXPECT_EQ(filter, GL_NEAREST);
    EXPECT_EQ(m_renderer->GetMaskTexture().GetSize(), glm::ivec3(104, 64, 8));
    EXPECT_EQ(m_renderer->GetMaskRaster()->GetSize(), glm::ivec3(104, 64, 8));
    EXPECT_EQ(m_renderer->GetMaskRaster()->GetDataType(), Raster::R16);
    m_renderer->CountMaskIDs();
    const std::vector<uint32_t>& counts = m_renderer->GetMaskCounts();
    EXPECT_EQ(counts[0], 104u * 64u * 8u);
    uint64_t others = 0;
    for (size_t i = 1; i < counts.size(); ++i)
        others += counts[i];
    EXPECT_EQ(others, 0u);
}

// Spheres and a rotated cube painted, erased and erased by id in a mask that covers part of
// the volume (a region of interest), in a voxel space twice as fine as the mask.
TEST_F(DenseVoxelRendererGL, StrokesMatchNumpyAndCountsMatchItsCount)
{
    const glm::ivec3 size(24, 20, 16);
    const glm::vec3 extent(48, 40, 32);
    const glm::vec3 roiMin(0.1f, 0.2f, 0.0f), roiMax(0.6f, 0.7f, 0.5f);
    m_renderer->SetVolumeSize(size);
    m_renderer->SetVolumeExtent(extent);
    m_renderer->SetROITransform(roiMin, roiMax, false);
    Oracle oracle;
    oracle << "size 24 20 16"
           << "extent " + Vec(extent) << "roi " + Vec(roiMin) + " " + Vec(roiMax) << "overlap 0";

    m_renderer->SetMaskID(3);
    m_renderer->Brush({-8.37f, -2.11f, -5.29f}, 5.13f, false, 0);
    m_renderer->ApplyEdits();
    oracle.Stroke("sphere", {-8.37f, -2.11f, -5.29f}, 5.13f, 3, false, false);

    const glm::mat4 rotation =
        glm::rotate(glm::rotate(glm::mat4(1.0f), 0.52f, glm::vec3(0, 0, 1)), 0.31f, glm::vec3(1, 0, 0));
    const glm::mat4 inverse = glm::inverse(rotation);
    m_renderer->SetMaskID(5);
    m_renderer->SetCubeRotation(inverse);
    m_renderer->Brush({-4.3f, 0.77f, -3.1f}, 3.37f, false, 1);
    m_renderer->ApplyEdits();
    oracle.Stroke("cube", {-4.3f, 0.77f, -3.1f}, 3.37f, 5, false, false, inverse);

    m_renderer->Brush({-6.1f, -1.3f, -4.7f}, 2.21f, true, 0);
    m_renderer->ApplyEdits();
    oracle.Stroke("sphere", {-6.1f, -1.3f, -4.7f}, 2.21f, 5, true, false);

    ConfigManager::SetBoolVariable("eraseCurrentMask", true);
    m_renderer->Brush({-9.9f, 1.2f, -2.6f}, 4.63f, true, 0);
    m_renderer->ApplyEdits();
    oracle.Stroke("sphere", {-9.9f, 1.2f, -2.6f}, 4.63f, 5, true, true);

    Volume want;
    std::vector<uint32_t> wantCounts;
    ASSERT_TRUE(oracle.Run(want, wantCounts));
    Volume mask = ReadMask();
    ASSERT_EQ(mask.size(), want.size());
    EXPECT_EQ(Differences(mask, want), 0u);
    EXPECT_GT(wantCounts[3], 100u);
    EXPECT_GT(wantCounts[5], 20u);

    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskCounts(), wantCounts);
}

TEST_F(DenseVoxelRendererGL, ClearRemovesOneIdFromTheWholeVolume)
{
    for (bool overlap : {false, true})
    {
        SCOPED_TRACE(overlap ? "overlap" : "plain");
        UseVolume({16, 16, 12});
        m_renderer->ResetMask(false);
        m_renderer->SetOverlapMask(overlap);
        Oracle oracle;
        oracle << "size 16 16 12"
               << "extent 16 16 12" << (overlap ? "overlap 1" : "overlap 0");
        const struct
        {
            uint16_t id;
            glm::vec3 centre;
            float radius;
        } strokes[] = {
            {1, {-2.3f, 0.4f, 0.2f}, 4.1f}, {3, {1.7f, -0.6f, -0.3f}, 3.6f}, {2, {4.2f, 4.1f, 2.2f}, 2.7f}};
        for (const auto& s : strokes)
        {
            m_renderer->SetMaskID(s.id);
            m_renderer->Brush(s.centre, s.radius, false, 0);
            m_renderer->ApplyEdits();
            oracle.Stroke("sphere", s.centre, s.radius, m_renderer->GetMaskID(), false, false);
        }
        m_renderer->ClearMaskID(3);
        m_renderer->ApplyEdits();
        oracle << (overlap ? "clear 4" : "clear 3");
        Volume want;
        std::vector<uint32_t> counts;
        ASSERT_TRUE(oracle.Run(want, counts));
        EXPECT_EQ(Differences(ReadMask(), want), 0u);
        // Overlapping spheres of ids 1 and 3 made voxels holding both bits; id 1 stays there.
        if (overlap)
        {
            EXPECT_GT(counts[1], 0u);
        }
        EXPECT_EQ(counts[overlap ? 4 : 3], 0u);
        EXPECT_GT(counts[2], 0u);
    }
}

TEST_F(DenseVoxelRendererGL, ClearingIdsWithoutAMaskIsRefused)
{
    UseVolume({8, 8, 8});
    const struct
    {
        bool overlap;
        uint16_t id;
    } refused[] = {{false, 0}, {true, 0}, {true, 17}};
    for (const auto& c : refused)
    {
        m_renderer->SetOverlapMask(c.overlap);
        TestUtil::LogCapture log;
        m_renderer->ClearMaskID(c.id);
        EXPECT_TRUE(log.Contains("W: Clearing mask id")) << log.Text();
        EXPECT_FALSE(m_renderer->IsMaskActive());
    }
}

TEST_F(DenseVoxelRendererGL, QueuedStrokesApplyInOrderAndRestoreTheBrush)
{
    UseVolume({16, 12, 12});
    Oracle oracle;
    oracle << "size 16 12 12"
           << "extent 16 12 12"
           << "overlap 0";
    m_renderer->SetMaskID(7);
    const glm::mat4 identity(1.0f);
    glm::mat4 cube = identity; // element [3][3] = 1: a cube
    glm::mat4 sphere = identity;
    sphere[3][3] = 0.0f;
    m_renderer->QueueEdit(2, {-1.2f, 0.3f, 0.1f, 4.37f}, sphere);
    m_renderer->QueueEdit(4, {2.6f, 1.1f, -0.4f, 2.45f}, cube);
    m_renderer->QueueEdit(4 | DenseVoxelRenderer::kEraseFlag, {0.4f, 0.2f, 0.3f, 1.73f}, sphere);
    m_renderer->QueueEdit(9 | DenseVoxelRenderer::kClearFlag, {0.0f, 0.0f, 0.0f, 100.0f},
                          sphere); // id 9: none
    m_renderer->QueueEdit(2 | DenseVoxelRenderer::kClearFlag, {0.0f, 0.0f, 0.0f, 0.0f}, sphere);
    m_renderer->QueueEdit(6, {-4.1f, -2.2f, 2.3f, 1.9f}, sphere);
    oracle.Stroke("sphere", {-1.2f, 0.3f, 0.1f}, 4.37f, 2, false, false);
    oracle.Stroke("cube", {2.6f, 1.1f, -0.4f}, 2.45f, 4, false, false);
    oracle.Stroke("sphere", {0.4f, 0.2f, 0.3f}, 1.73f, 4, true, false);
    oracle << "clear 9"
           << "clear 2";
    oracle.Stroke("sphere", {-4.1f, -2.2f, 2.3f}, 1.9f, 6, false, false);
    ASSERT_TRUE(m_renderer->HasQueuedEdits());
    m_renderer->ProcessEditQueue();
    EXPECT_FALSE(m_renderer->HasQueuedEdits());
    EXPECT_EQ(m_renderer->GetMaskID(), 7);

    Volume want;
    std::vector<uint32_t> counts;
    ASSERT_TRUE(oracle.Run(want, counts));
    EXPECT_EQ(Differences(ReadMask(), want), 0u);
    EXPECT_GT(counts[4], 0u);
    EXPECT_GT(counts[6], 0u);

    // Nothing left pending: the next pass repaints nothing.
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), want), 0u);
}

TEST_F(DenseVoxelRendererGL, QueuedStrokesInOverlapModeUseBitsAndDropIdsWithoutOne)
{
    UseVolume({8, 8, 8});
    m_renderer->SetOverlapMask(true);
    m_renderer->SetMaskID(2);
    glm::mat4 cube(1.0f);
    m_renderer->QueueEdit(5, {0.0f, 0.0f, 0.0f, 3.5f}, cube);
    m_renderer->QueueEdit(1, {0.0f, 0.0f, 0.0f, 1.5f}, cube);
    m_renderer->QueueEdit(0, {0.0f, 0.0f, 0.0f, 9.0f}, cube);
    m_renderer->QueueEdit(20, {0.0f, 0.0f, 0.0f, 9.0f}, cube);
    m_renderer->QueueEdit(5 | DenseVoxelRenderer::kClearFlag, {}, cube);
    TestUtil::LogCapture log;
    m_renderer->ProcessEditQueue();
    EXPECT_TRUE(log.Contains("W: Mask stroke with id 0 dropped")) << log.Text();
    EXPECT_TRUE(log.Contains("W: Mask stroke with id 20 dropped")) << log.Text();
    EXPECT_EQ(m_renderer->GetMaskID(), 2);
    // Cube of half-side 3.5 painted bit 16, inner cube of half-side 1.5 bit 1; bit 16 then
    // cleared everywhere: only the inner 4 x 4 x 4 voxels keep a value, 1.
    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskCounts()[1], 64u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[16], 0u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[17], 0u);
}

TEST_F(DenseVoxelRendererGL, InactiveMaskOnlyBindsTheTexture)
{
    UseVolume({8, 8, 8});
    m_renderer->Brush({0.1f, 0.2f, 0.3f}, 2.5f, false, 0);
    m_renderer->SetMaskActive(false);
    m_renderer->ApplyEdits();
    const VolumeTexture mask = m_renderer->GetMaskTexture();
    GLint bound = 0;
    glActiveTexture(GL_TEXTURE6);
    glGetIntegerv(GL_TEXTURE_BINDING_3D, &bound);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(static_cast<GLuint>(bound), mask.GetTextureID());
    EXPECT_EQ(mask.GetSize(), glm::ivec3(4, 4, 4)); // not even re-created
    EXPECT_EQ(ReadMask(), Volume(64, 0));

    // The stroke waits for the mask to be in use.
    m_renderer->SetMaskActive(true);
    m_renderer->ApplyEdits();
    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskTexture().GetSize(), glm::ivec3(8, 8, 8));
    EXPECT_GT(m_renderer->GetMaskCounts()[1], 0u);
}

namespace
{
// A 24 x 20 x 16 mask: id 3 in x < 12, id 2 in x >= 12, both only where z < 8; nothing in the
// upper half. Voxel space: voxel (x, y, z) has its centre at (x - 11.5, y - 9.5, z - 7.5).
const glm::ivec3 kProbeSize(24, 20, 16);
} // namespace

TEST_F(DenseVoxelRendererGL, ProbePicksTheSmallestIdWithTheMostVoxels)
{
    UseVolume(kProbeSize);
    FillMask({{{0, 0, 0}, {12, 20, 8}, 3}, {{12, 0, 0}, {24, 20, 8}, 2}});
    const Volume original = ReadMask();
    struct Case
    {
        const char* name;
        glm::vec3 at;
        uint16_t picked;
    };
    const Case cases[] = {
        {"equal halves of 3 and 2", {0.0f, 0.0f, -4.0f}, 2},
        {"mostly 3", {-1.3f, 0.0f, -4.0f}, 3},
        {"mostly 2", {1.3f, 0.0f, -4.0f}, 2},
        {"nothing labelled", {0.0f, 0.0f, 4.5f}, 0},
    };
    for (const Case& c : cases)
    {
        m_renderer->ProbeAt(c.at, 3.3f, 0);
        m_renderer->ApplyEdits();
        EXPECT_EQ(m_renderer->GetProbeResult(), c.picked) << c.name;
        EXPECT_EQ(Differences(ReadMask(), original), 0u) << c.name;
    }
}

TEST_F(DenseVoxelRendererGL, PairProbeMergesAndTheIdPairUndoesIt)
{
    UseVolume(kProbeSize);
    FillMask({{{0, 0, 0}, {12, 20, 8}, 3}, {{12, 0, 0}, {24, 20, 8}, 2}});
    const Volume original = ReadMask();

    // Kind 1 without a picked mask ends at once.
    m_renderer->ProbeAt({-4.0f, 0.0f, -4.0f}, 2.0f, 1);
    m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetProbeResults(), glm::ivec2(0, 0));
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), original), 0u);

    m_renderer->ProbeAt({4.0f, 0.0f, -4.0f}, 2.0f, 0); // pick 2
    m_renderer->ApplyEdits();
    m_renderer->ProbeAt({-4.0f, 0.0f, -4.0f}, 2.0f, 1); // find 3
    m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetProbeResults(), glm::ivec2(3, 2));
    EXPECT_EQ(Differences(ReadMask(), original), 0u); // the merge is the next pass
    m_renderer->ApplyEdits();
    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskCounts()[3], 0u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[2], 24u * 20u * 8u);
    const Volume merged = ReadMask();
    m_renderer->ApplyEdits(); // the probe has ended
    EXPECT_EQ(Differences(ReadMask(), merged), 0u);

    const glm::ivec2 undo = m_renderer->GetProbeResults();
    m_renderer->SetIDPair(glm::uvec2(undo));
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), original), 0u);

    // A later pick probe leaves the volume alone (the last pair is not merged again).
    m_renderer->ProbeAt({4.0f, 0.0f, -4.0f}, 2.0f, 0);
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), original), 0u);
    m_renderer->SetIDPair(glm::uvec2(0, 2)); // ignored
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), original), 0u);
}

TEST_F(DenseVoxelRendererGL, DeleteProbeClearsTheFoundIdAndTheIdPairRestoresIt)
{
    UseVolume(kProbeSize);
    FillMask({{{0, 0, 0}, {12, 20, 8}, 3}, {{12, 0, 0}, {24, 20, 8}, 2}});
    const Volume original = ReadMask();
    m_renderer->ProbeAt({4.0f, 0.0f, -4.0f}, 2.0f, 0); // pick 2: the undo pair is then (3, 2)
    m_renderer->ApplyEdits();
    m_renderer->ProbeAt({-4.0f, 0.0f, -4.0f}, 2.0f, 2);
    m_renderer->ApplyEdits(); // finds 3
    m_renderer->ApplyEdits(); // clears it
    EXPECT_EQ(m_renderer->GetProbeResults(), glm::ivec2(3, 2));
    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskCounts()[3], 0u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[2], 12u * 20u * 8u);

    m_renderer->SetIDPair(glm::uvec2(m_renderer->GetProbeResults()));
    m_renderer->ApplyEdits();
    EXPECT_EQ(Differences(ReadMask(), original), 0u);
}

namespace
{
// The dilation's block: one R8, R16 or R32 volume over the whole mask, bright (inside the
// window 0.5..1) in a slab and a ball, dark elsewhere.
Raster MakeBlock(Raster::DataType type, glm::ivec3 size, std::vector<uint8_t>& bright)
{
    Raster r = Raster::ConstructEmpty(type, size);
    bright.assign(static_cast<size_t>(size.x) * size.y * size.z, 0);
    size_t i = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x, ++i)
            {
                const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(16, 10, 9);
                const bool on = (y >= 3 && y < 9) || glm::dot(d, d) < 20.0f;
                bright[i] = on;
                uint8_t* line = r.GetScanLinePtr(y, z);
                if (type == Raster::R8)
                    line[x] = on ? 200 : 40;
                else if (type == Raster::R16)
                    reinterpret_cast<uint16_t*>(line)[x] = on ? 50000 : 9000;
                else
                    reinterpret_cast<uint32_t*>(line)[x] = on ? 3000000000u : 100000000u;
            }
    return r;
}
} // namespace

// Two full cycles (six frames) of dilation against numpy's growth step, for blocks of three
// types, a direction lock, growth of the current id only, and a count limit.
TEST_F(DenseVoxelRendererGL, DilationGrowsInsideTheWindowAndRecounts)
{
    const glm::ivec3 size(24, 16, 12);
    struct Case
    {
        const char* name;
        Raster::DataType type;
        int dirLock;
        bool currentOnly;
        bool limit;
    };
    const Case cases[] = {
        {"8-bit block", Raster::R8, 3, false, false},
        {"16-bit block, in XY-planes", Raster::R16, 2, false, false},
        {"8-bit block, in YZ-planes", Raster::R8, 0, false, false},
        {"32-bit block, current id 2 only", Raster::R32, 3, true, false},
        {"count limit of id 1, in XZ-planes", Raster::R8, 1, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseVolume(size);
        m_renderer->SetDilationLimitMaskID(0);
        ConfigManager::SetIntVariable("dilateDirLock", c.dirLock);
        ConfigManager::SetBoolVariable("dilateCurrentMask", c.currentOnly);
        m_renderer->SetMaskID(2);
        Oracle oracle;
        oracle << "size 24 16 12"
               << "overlap 0";
        // Ids 1 and 4 compete for the voxels between them.
        FillMask({{{3, 4, 5}, {5, 6, 7}, 1}, {{6, 4, 4}, {7, 6, 7}, 4}, {{14, 6, 8}, {16, 7, 9}, 2}},
                 &oracle);

        std::vector<uint8_t> bright;
        VolumeTexture block;
        ASSERT_TRUE(block.Upload(MakeBlock(c.type, size, bright)));
        TestUtil::WriteBytes(oracle.Dir() / "bright.raw", bright.data(), bright.size());
        oracle << "bright " + (oracle.Dir() / "bright.raw").string();
        m_renderer->SetBlocks({DilationBlock{glm::vec3(0.0f), glm::vec3(1.0f), block.GetTextureID()}});
        if (c.limit)
            m_renderer->SetDilationLimitMaskID(1); // id 1 may not grow past its count now

        m_renderer->SetAllowMaskDilation(true);
        m_renderer->StartMaskDilation(0, {0.5f, 1.0f});
        const std::string step = "dilate " + std::to_string(c.dirLock) + " " + (c.currentOnly ? "2" : "0") +
                                 " " + (c.limit ? "8" : "-");
        for (int cycle = 0; cycle < 2; ++cycle)
        {
            for (int state : {1, 2, 3})
            {
                EXPECT_EQ(m_renderer->GetDilationState(), state);
                m_renderer->ApplyEdits();
            }
            EXPECT_EQ(m_renderer->GetDilationState(), 1);
            oracle << step;
        }
        Volume want;
        std::vector<uint32_t> counts;
        ASSERT_TRUE(oracle.Run(want, counts));
        EXPECT_EQ(Differences(ReadMask(), want), 0u);
        EXPECT_EQ(m_renderer->GetMaskCounts(), counts); // recounted after each cycle
        EXPECT_GT(counts[2], 2u);
        if (c.limit)
        {
            EXPECT_EQ(counts[1], 8u);
        }
    }
}

// Trimming the current mask to the window 0.5..1 against numpy: blocks of three types, one
// covering only the part of the volume below x = 12 (voxels beyond keep their ids), overlap
// mode losing only the current bit; other ids stay. A window holding every intensity trims
// nothing; without a mask in use nothing is trimmed.
TEST_F(DenseVoxelRendererGL, TrimKeepsTheCurrentMaskInsideTheWindow)
{
    const glm::ivec3 size(24, 16, 12);
    struct Case
    {
        const char* name;
        Raster::DataType type;
        int covered; // the block spans x 0 .. covered
        bool overlap;
        glm::vec2 window;
    };
    const Case cases[] = {{"8-bit block", Raster::R8, 24, false, {0.5f, 1.0f}},
                          {"16-bit block over x < 12", Raster::R16, 12, false, {0.5f, 1.0f}},
                          {"32-bit block, overlap", Raster::R32, 24, true, {0.5f, 1.0f}},
                          {"a window of every intensity", Raster::R8, 24, false, {0.0f, 1.0f}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseVolume(size);
        m_renderer->SetOverlapMask(c.overlap);
        m_renderer->SetMaskID(2); // stored 2 either way: id 2, or bit 1 << 1
        Oracle oracle;
        oracle << "size 24 16 12" << (c.overlap ? "overlap 1" : "overlap 0");
        // The current mask over bright and dark voxels; id 1 (overlap: bits 1 and 2) and id 4
        // beside it.
        FillMask({{{2, 1, 2}, {20, 12, 10}, 2}, {{0, 0, 0}, {6, 5, 5}, uint16_t(c.overlap ? 3 : 1)},
                  {{19, 11, 8}, {24, 16, 12}, 4}},
                 &oracle);
        m_renderer->SetMaskActive(true);
        std::vector<uint8_t> bright;
        MakeBlock(c.type, size, bright);
        if (c.window.x <= 0.0f)
            std::fill(bright.begin(), bright.end(), uint8_t(1));
        TestUtil::WriteBytes(oracle.Dir() / "bright.raw", bright.data(), bright.size());
        oracle << "bright " + (oracle.Dir() / "bright.raw").string();
        std::vector<uint8_t> unused;
        VolumeTexture block;
        ASSERT_TRUE(block.Upload(MakeBlock(c.type, glm::ivec3(c.covered, size.y, size.z), unused)));
        const DilationBlock covering{glm::vec3(0.0f), glm::vec3(float(c.covered) / float(size.x), 1.0f, 1.0f),
                                     block.GetTextureID()};
        const Volume untrimmed = ReadMask();
        EXPECT_TRUE(m_renderer->TrimMask(0, c.window, {covering}));
        oracle << "trim 2 " + std::to_string(c.covered);
        Volume want;
        std::vector<uint32_t> counts;
        ASSERT_TRUE(oracle.Run(want, counts));
        EXPECT_EQ(want == untrimmed, c.window.x <= 0.0f) << "numpy trims voxels unless every intensity is kept";
        EXPECT_EQ(Differences(ReadMask(), want), 0u);
        EXPECT_EQ(m_renderer->GetMaskCounts(), counts) << "counted again";
    }
    m_renderer->SetOverlapMask(false);

    UseVolume(size);
    FillMask({{{2, 1, 2}, {20, 12, 10}, 2}});
    m_renderer->SetMaskID(2);
    m_renderer->SetMaskActive(false);
    const Volume before = ReadMask();
    std::vector<uint8_t> bright;
    VolumeTexture block;
    ASSERT_TRUE(block.Upload(MakeBlock(Raster::R8, size, bright)));
    TestUtil::LogCapture log;
    EXPECT_FALSE(m_renderer->TrimMask(0, {0.5f, 1.0f}, {DilationBlock{glm::vec3(0.0f), glm::vec3(1.0f),
                                                                     block.GetTextureID()}}));
    EXPECT_TRUE(log.Contains("Mask not trimmed: no mask is in use")) << log.Text();
    m_renderer->SetMaskActive(true);
    EXPECT_FALSE(m_renderer->TrimMask(0, {0.5f, 1.0f}, {}));
    EXPECT_EQ(ReadMask(), before);
}

TEST_F(DenseVoxelRendererGL, DilationLimitCountsFirstWhenNeverCounted)
{
    UseVolume({8, 8, 8});
    FillMask({{{1, 1, 1}, {4, 3, 2}, 5}});
    EXPECT_TRUE(m_renderer->GetMaskCounts().empty());
    m_renderer->SetDilationLimitMaskID(5);
    ASSERT_EQ(m_renderer->GetMaskCounts().size(), 65536u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[5], 6u);
    EXPECT_EQ(m_renderer->GetMaskCounts()[0], 512u - 6u);
}

TEST_F(DenseVoxelRendererGL, DilationStopsWhenNotAllowedOrStopped)
{
    UseVolume({8, 8, 8});
    FillMask({{{1, 1, 1}, {2, 2, 2}, 1}});
    m_renderer->StartMaskDilation(0, {0.0f, 1.0f});
    EXPECT_EQ(m_renderer->GetDilationState(), 1);
    m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetDilationState(), 0);

    m_renderer->SetAllowMaskDilation(true);
    m_renderer->StartMaskDilation(0, {0.0f, 1.0f});
    m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetDilationState(), 2);
    m_renderer->StopMaskDilation();
    EXPECT_EQ(m_renderer->GetDilationState(), 0);
    m_renderer->ApplyEdits();
    m_renderer->CountMaskIDs();
    EXPECT_EQ(m_renderer->GetMaskCounts()[1], 1u);
}

// A stroke between the copy and the copy-back of a dilation cycle is kept: the cycle starts
// again from the edited mask.
TEST_F(DenseVoxelRendererGL, StrokeDuringADilationCycleIsKept)
{
    const glm::ivec3 size(24, 16, 12);
    UseVolume(size);
    FillMask({{{3, 4, 5}, {5, 6, 7}, 1}});
    std::vector<uint8_t> bright;
    VolumeTexture block;
    ASSERT_TRUE(block.Upload(MakeBlock(Raster::R8, size, bright)));
    m_renderer->SetBlocks({DilationBlock{glm::vec3(0.0f), glm::vec3(1.0f), block.GetTextureID()}});
    m_renderer->SetAllowMaskDilation(true);
    m_renderer->StartMaskDilation(0, {0.5f, 1.0f});
    m_renderer->ApplyEdits(); // mask copied into the edit volume
    EXPECT_EQ(m_renderer->GetDilationState(), 2);

    m_renderer->SetMaskID(6);
    m_renderer->Brush({6.0f, 2.0f, 2.0f}, 2.2f, false, 0);
    m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetDilationState(), 1);
    m_renderer->CountMaskIDs();
    const uint32_t painted = m_renderer->GetMaskCounts()[6];
    ASSERT_GT(painted, 0u);
    for (int i = 0; i < 3; ++i)
        m_renderer->ApplyEdits();
    EXPECT_EQ(m_renderer->GetDilationState(), 1);
    EXPECT_GE(m_renderer->GetMaskCounts()[6], painted);
    EXPECT_GT(m_renderer->GetMaskCounts()[1], 8u);
}

TEST_F(DenseVoxelRendererGL, TransformsAndLentPrograms)
{
    m_renderer->SetROITransform({0.25f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.5f}, false);
    const glm::vec4 corner = m_renderer->GetROIInverseTransform() * glm::vec4(0.75f, 1.0f, 0.5f, 1.0f);
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.z, 1.0f, 1e-6f);
    m_renderer->SetROITransform({0.25f, 0.5f, 0.0f}, {0.75f, 1.0f, 0.5f}, true);
    EXPECT_EQ(m_renderer->GetROIInverseTransform(), glm::mat4(1.0f));

    const glm::mat4 colours = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 2.0f, 1.0f));
    m_renderer->SetColorMatrix(colours);
    EXPECT_EQ(m_renderer->GetColorMatrix(), colours);

    EXPECT_NE(m_renderer->GetMaskShader(), nullptr);
    EXPECT_NE(m_renderer->GetCountShader(), nullptr);
    EXPECT_GE(m_renderer->GetCountShader()->GetUniform("u_mask").location, 0);
    EXPECT_GE(m_renderer->GetMaskShader()->GetUniform("u_rasterSize").location, 0);
}

namespace
{
// Runs the lent Mask program over a 9 x 9 x 9 block raster (8 voxels and a seam voxel per
// axis) bound as the meshing code binds it: input on unit 7, mask on unit 6, output as the
// byte view (image 1, R8) or as 16-bit labels (image 2, R16). Returns the output bytes.
std::vector<uint8_t> RunMaskProgram(const SB::Shader& shader, const VolumeTexture& mask, const Raster& block,
                                    bool labels, bool cullOnly, int channel, int bytesPerChannel)
{
    VolumeTexture input, output;
    EXPECT_TRUE(input.Upload(block));
    if (labels)
    {
        EXPECT_TRUE(output.Upload(block));
        glBindImageTexture(2, output.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R16);
    }
    else
    {
        EXPECT_TRUE(output.UploadBytes(block));
        glBindImageTexture(1, output.GetTextureID(), 0, GL_TRUE, 0, GL_WRITE_ONLY, GL_R8);
    }
    VolumeTexture maskCopy = mask;
    maskCopy.Bind(6);
    input.Bind(7);
    SB::UseProgram(shader.GetProgramID());
    auto set = [&](const char* name) { return shader.GetUniform(name).location; };
    const glm::ivec3 size = block.GetSize();
    glUniform3i(set("u_rasterSize"), size.x, size.y, size.z);
    glUniform1i(set("u_channelCount"), static_cast<int>(block.GetBytesPerVoxel()) / bytesPerChannel);
    glUniform1i(set("u_channel"), channel);
    glUniform1i(set("u_bpChn"), bytesPerChannel);
    glUniform3f(set("u_bbMin"), 0.0f, 0.0f, 0.0f);
    glUniform3f(set("u_bbMax"), 1.0f, 1.0f, 1.0f);
    glUniform3i(set("u_rangeMin"), -1, -1, 2); // closed below z = 2
    glUniform3i(set("u_rangeMax"), -1, 6, -1); // and above y = 6
    glUniform1i(set("u_mask"), 6);
    glUniform1i(set("u_voxels"), 7);
    glUniform1f(set("u_positiveMask"), 1.0f);
    glUniform1i(set("u_splitByID"), labels ? 1 : 0);
    glUniform1i(set("u_cullOnly"), cullOnly ? 1 : 0);
    glUniform2f(set("u_nativeThreshold"), 0.5f, 1.0f);
    glDispatchCompute((size.x + 3) / 4, (size.y + 3) / 4, (size.z + 3) / 4);
    glMemoryBarrier(0x120);
    input.Unbind();
    maskCopy.Unbind();
    std::vector<uint8_t> out(block.GetDataSize(), 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTextureImage(output.GetTextureID(), 0, GL_RED, labels ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE,
                      static_cast<GLsizei>(out.size()), out.data());
    return out;
}
} // namespace

// The Mask program under the binding contract of the meshing code: in mask mode the chosen
// channel's byte marks the voxels inside the closed sides, inside the window and painted
// (the seam voxels lie outside the mask); in label mode voxels carry the mask id, or with
// cull-only their own label.
TEST_F(DenseVoxelRendererGL, MaskProgramClassifiesABlockForMeshing)
{
    UseVolume({8, 8, 8});
    FillMask({{{0, 0, 0}, {4, 8, 8}, 3}});
    const SB::Shader* shader = m_renderer->GetMaskShader();
    ASSERT_NE(shader, nullptr);
    const glm::ivec3 size(9, 9, 9);
    // Strictly inside the closed sides (z from 2, y up to 6): the voxels on a bound are outside.
    auto inside = [](int, int y, int z) { return z > 2 && y < 6; };
    // The mask lies over this block only: the seam voxels (index 8) hold no mask value.
    auto painted = [](int x, int, int z) { return x < 4 && z < 8; };

    // Two 8-bit channels: channel 1 is bright (200) for y < 5, dim (30) elsewhere.
    Raster rg = Raster::ConstructEmpty(Raster::RG8, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                rg.GetScanLinePtr(y, z)[2 * x] = static_cast<uint8_t>(x * 10 + 1);
                rg.GetScanLinePtr(y, z)[2 * x + 1] = y < 5 ? 200 : 30;
            }
    std::vector<uint8_t> bytes =
        RunMaskProgram(*shader, m_renderer->GetMaskTexture(), rg, false, false, 1, 1);
    size_t marked = 0;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
            {
                const size_t at = static_cast<size_t>(rg.GetScanLinePtr(y, z) - rg.GetData()) + 2 * x;
                const bool mesh = inside(x, y, z) && y < 5 && painted(x, y, z);
                ASSERT_EQ(bytes[at + 1], mesh ? 255 : 0) << x << "," << y << "," << z;
                ASSERT_EQ(bytes[at], x * 10 + 1) << "the other channel's byte is kept";
                marked += mesh;
            }
    EXPECT_EQ(marked, 4u * 5u * 5u);

    // A 16-bit label volume: label mode writes the mask id where the window passes (labels
    // above 0.5 of the range), cull-only mode the volume's own labels inside the region.
    Raster r16 = Raster::ConstructEmpty(Raster::R16, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x)
                reinterpret_cast<uint16_t*>(r16.GetScanLinePtr(y, z))[x] =
                    static_cast<uint16_t>(x % 2 ? 40000 + x : 7 + y);
    for (bool cullOnly : {false, true})
    {
        SCOPED_TRACE(cullOnly ? "cull only" : "mask ids");
        bytes = RunMaskProgram(*shader, m_renderer->GetMaskTexture(), r16, true, cullOnly, 0, 2);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const size_t at = static_cast<size_t>(r16.GetScanLinePtr(y, z) - r16.GetData()) + 2 * x;
                    uint16_t label = 0;
                    std::memcpy(&label, &bytes[at], 2);
                    const uint16_t value = reinterpret_cast<const uint16_t*>(r16.GetScanLinePtr(y, z))[x];
                    uint16_t want = 0;
                    if (inside(x, y, z))
                        want = cullOnly ? value : (value >= 32768 && painted(x, y, z) ? 3 : 0);
                    ASSERT_EQ(label, want) << x << "," << y << "," << z;
                }
    }
}
