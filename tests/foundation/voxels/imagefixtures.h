// Image-reader test helpers: fixtures written by tests/foundation/voxels/image_fixtures.py
// (tifffile, Pillow, libtiff and libjpeg tools) with their reference decodes, and plane-by-plane
// comparison of a reader with a reference.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/testutil.h"
#include "foundation/voxels/ireader.h"

namespace ImageFixtures
{
// Writes the fixtures of a group ("tiff", "png", "jpeg", "bigtiff", "series") into dir.
inline bool Make(const std::string& group, const std::filesystem::path& dir)
{
    const std::string script = TestUtil::SourceDir() + "/tests/foundation/voxels/image_fixtures.py";
    const std::string command = std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script) + " " +
                                group + " " + TestUtil::ShellQuote(dir.string());
    return TestUtil::RunCommand(command) == 0;
}

// The voxels of a plane raster with its rows packed (no padding).
inline std::vector<uint8_t> Packed(const Raster& r)
{
    std::vector<uint8_t> out;
    if (!r.Valid())
        return out;
    const size_t line = r.GetScanLineSize();
    out.resize(line * size_t(r.GetSize().y) * size_t(r.GetSize().z));
    for (int z = 0; z < r.GetSize().z; ++z)
        for (int y = 0; y < r.GetSize().y; ++y)
            std::memcpy(out.data() + (size_t(z) * r.GetSize().y + y) * line, r.GetScanLinePtr(y, z), line);
    return out;
}

// Every plane of every frame, packed, in (frame, z) order; read by `threads` threads taking
// planes in turn.
inline std::vector<std::vector<uint8_t>> ReadAll(IReader& reader, int threads = 1)
{
    const glm::ivec3 size = reader.GetSize();
    const int frames = reader.GetFrameCount();
    std::vector<std::vector<uint8_t>> planes(size_t(frames) * size_t(size.z));
    auto work = [&](int first)
    {
        for (size_t i = size_t(first); i < planes.size(); i += size_t(threads))
            planes[i] = Packed(reader.ReadBlock(glm::ivec3(0, 0, int(i % size.z)),
                                                glm::ivec3(size.x, size.y, 1), int(i / size.z)));
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work, t);
    for (auto& t : pool)
        t.join();
    return planes;
}

// Every plane the reader returns equals the reference decode, byte for byte.
inline ::testing::AssertionResult MatchesReference(IReader& reader, const std::filesystem::path& refFile)
{
    const std::vector<unsigned char> expected = TestUtil::ReadBytes(refFile);
    const std::vector<std::vector<uint8_t>> planes = ReadAll(reader);
    const glm::ivec3 size = reader.GetSize();
    const size_t planeBytes = reader.GetBytesPerVoxel() * size_t(size.x) * size_t(size.y);
    if (planeBytes * planes.size() != expected.size() || expected.empty())
        return ::testing::AssertionFailure()
               << refFile << ": the reference holds " << expected.size() << " bytes, the reader "
               << planes.size() << " planes of " << planeBytes;
    for (size_t i = 0; i < planes.size(); ++i)
    {
        if (planes[i].size() != planeBytes)
            return ::testing::AssertionFailure() << "plane " << i << " has " << planes[i].size() << " bytes";
        if (std::memcmp(planes[i].data(), expected.data() + i * planeBytes, planeBytes) != 0)
            return ::testing::AssertionFailure() << "plane " << i << " (frame " << i / size.z << ", z "
                                                 << i % size.z << ") differs from " << refFile;
    }
    return ::testing::AssertionSuccess();
}

// A whole-plane request for plane z of frame 0.
inline Raster ReadPlane(IReader& reader, int z, int frame = 0)
{
    const glm::ivec3 size = reader.GetSize();
    return reader.ReadBlock(glm::ivec3(0, 0, z), glm::ivec3(size.x, size.y, 1), frame);
}

// Fixtures of one group, made once per test program in a temporary folder.
template <const char* Group> class FixtureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TestUtil::TempDir;
        s_made = Make(Group, s_dir->Path());
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_made) << "the fixture script failed for " << Group; }
    static std::string P(const std::string& name) { return (*s_dir / name).string(); }
    static std::filesystem::path Ref(const std::string& name) { return *s_dir / (name + ".ref"); }

    static inline TestUtil::TempDir* s_dir = nullptr;
    static inline bool s_made = false;
};
} // namespace ImageFixtures
