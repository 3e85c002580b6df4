#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/testutil.h"
#include "foundation/voxels/raster.h"
#include "foundation/voxels/rastertestutil.h"
#include "projectfileio/datatypes.h"

namespace
{
struct TypeRow
{
    Raster::DataType type;
    size_t bpv;
    ProjectIO::DataType component;
    int channels;
    // Of a raster 5 voxels wide: the packed line and the line rounded up to 4 bytes.
    size_t line;
    size_t stride;
};

// The full type table: bytes per voxel and the project-side pair of every raster type, and the
// line lengths of a raster 5 voxels wide (worked out by hand).
const TypeRow kTypes[] = {
    {Raster::R8, 1, ProjectIO::UINT8, 1, 5, 8},
    {Raster::R16, 2, ProjectIO::UINT16, 1, 10, 12},
    {Raster::R32, 4, ProjectIO::UINT32, 1, 20, 20},
    {Raster::RG8, 2, ProjectIO::UINT8, 2, 10, 12},
    {Raster::RG16, 4, ProjectIO::UINT16, 2, 20, 20},
    {Raster::RG32, 8, ProjectIO::UINT32, 2, 40, 40},
    {Raster::RGB8, 3, ProjectIO::UINT8, 3, 15, 16},
    {Raster::RGB16, 6, ProjectIO::UINT16, 3, 30, 32},
    {Raster::RGB32, 12, ProjectIO::UINT32, 3, 60, 60},
    {Raster::RGBA8, 4, ProjectIO::UINT8, 4, 20, 20},
    {Raster::RGBA16, 8, ProjectIO::UINT16, 4, 40, 40},
    {Raster::RGBA32, 16, ProjectIO::UINT32, 4, 80, 80},
    {Raster::RF, 4, ProjectIO::FLOAT, 1, 20, 20},
    {Raster::RGF, 8, ProjectIO::FLOAT, 2, 40, 40},
    {Raster::RGBF, 12, ProjectIO::FLOAT, 3, 60, 60},
    {Raster::RGBAF, 16, ProjectIO::FLOAT, 4, 80, 80},
    {Raster::RHF, 2, ProjectIO::HALF_FLOAT, 1, 10, 12},
    {Raster::RGHF, 4, ProjectIO::HALF_FLOAT, 2, 20, 20},
    {Raster::RGBHF, 6, ProjectIO::HALF_FLOAT, 3, 30, 32},
    {Raster::RGBAHF, 8, ProjectIO::HALF_FLOAT, 4, 40, 40},
};
} // namespace

TEST(Raster, TypeTableBytesPerVoxelStrideAndLength)
{
    for (const TypeRow& row : kTypes)
    {
        SCOPED_TRACE(row.type);
        EXPECT_EQ(Raster::GetBytesPerVoxel(row.type), row.bpv);
        EXPECT_EQ(Raster::GetChannelCount(row.type), row.channels);
        // Width 5, height 3, depth 2: 6 lines of the stride; line 2 of plane 1 is the sixth.
        Raster r = Raster::ConstructEmpty(row.type, {5, 3, 2});
        EXPECT_EQ(r.GetScanLineSize(), row.line);
        EXPECT_EQ(r.GetScanLineSizeAligned(), row.stride);
        EXPECT_EQ(r.GetDataSize(), 6 * row.stride);
        EXPECT_EQ(r.size(), 6 * row.stride + 16);
        EXPECT_TRUE(r.Valid());
        EXPECT_EQ(r.GetScanLinePtr(2, 1) - r.GetData(), ptrdiff_t(5 * row.stride));
        EXPECT_EQ(r.GetScanLinePtr(2, 1, false) - r.GetData(), ptrdiff_t(5 * row.line));

        ProjectIO::DataType component;
        ProjectIO::Channels channels;
        ProjectIO::RasterTypeToDataTypeAndChannel(row.type, component, channels);
        EXPECT_EQ(component, row.component);
        EXPECT_EQ(int(channels), row.channels);
        EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(row.component, row.channels), row.type);
        EXPECT_EQ(ProjectIO::DataTypeAndChannelToRasterType(row.component, ProjectIO::Channels(row.channels)),
                  row.type);
    }
}

TEST(Raster, MappingOutsideTheTable)
{
    EXPECT_EQ(Raster::GetBytesPerVoxel(Raster::DataType(20)), 0u);
    EXPECT_EQ(Raster::GetBytesPerVoxel(Raster::DataType(-1)), 0u);
    EXPECT_EQ(int(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, 0)), -1);
    EXPECT_EQ(int(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::UINT8, 5)), -1);
    EXPECT_EQ(int(ProjectIO::DataTypeAndChannelToRasterType(ProjectIO::DataType(5), 1)), -1);
    for (int bad : {-1, 20, 1000})
    {
        ProjectIO::DataType component = ProjectIO::UINT16;
        ProjectIO::Channels channels = ProjectIO::TwoChannels;
        ProjectIO::RasterTypeToDataTypeAndChannel(Raster::DataType(bad), component, channels);
        EXPECT_EQ(int(component), -1);
        EXPECT_EQ(int(channels), -1);
    }
}

TEST(Raster, LengthsOfTheDocumentedSizes)
{
    Raster r8 = Raster::ConstructEmpty(Raster::R8, {5, 2, 1});
    EXPECT_EQ(r8.GetScanLineSize(), 5u);
    EXPECT_EQ(r8.GetScanLineSizeAligned(), 8u);
    EXPECT_EQ(r8.GetDataSize(), 16u);
    EXPECT_EQ(Raster::ConstructEmpty(Raster::RGB8, {1, 1, 1}).GetDataSize(), 4u);
    Raster r32 = Raster::ConstructEmpty(Raster::RGBA32, {3, 3, 3});
    EXPECT_EQ(r32.GetScanLineSizeAligned(), 48u);
    EXPECT_EQ(r32.GetDataSize(), 432u);

    // Zero-filled.
    for (size_t i = 0; i < r32.GetDataSize(); ++i)
        ASSERT_EQ(r32.GetData()[i], 0);

    Raster flat = Raster::ConstructEmpty(Raster::R16, {4, 0, 3});
    EXPECT_EQ(flat.GetDataSize(), 0u);
    EXPECT_FALSE(flat.Valid());
    EXPECT_EQ(Raster::ConstructEmpty(Raster::R8, {-4, 2, 2}).GetDataSize(), 0u);

    Raster none;
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.size(), 16u);
    EXPECT_EQ(none.GetSize(), glm::ivec3(0));
    EXPECT_EQ(none.GetDataType(), Raster::R8);
    EXPECT_EQ(none.GetData(), nullptr);
}

// A byte length that does not fit in 64 bits is 0, never a wrapped value: such a raster gets no
// buffer, is not valid, and the operations refuse it. The largest lengths that fit are exact.
TEST(Raster, LengthsThatDoNotFitAreZero)
{
    const int big = 2147483647;
    // Lines of 2^31 bytes (2147483647 rounded up to 4): 2147483647 of them make 2^62 - 2^31
    // bytes, 4 x 2147483647 make 2^64 - 2^33 (the last multiple of 2147483647 lines that fits), 5 x
    // do not; 16-byte voxels in lines of 34359738352 bytes times 2147483647^2 lines do not either.
    EXPECT_EQ(Raster::ComputeDataSize(Raster::R8, {big, big, 1}), 4611686016279904256u);
    EXPECT_EQ(Raster::ComputeDataSize(Raster::RGBA32, {big, big, big}), 0u);
    EXPECT_EQ(Raster::ComputeDataSize(Raster::R8, {big, big, big}), 0u);
    EXPECT_EQ(Raster::ComputeDataSize(Raster::R8, {big, big, 4}), 18446744065119617024u);
    EXPECT_EQ(Raster::ComputeDataSize(Raster::R8, {big, big, 5}), 0u);
    EXPECT_EQ(Raster::ComputeDataSize(Raster::R8, {big, big, 3}), 13835058048839712768u);

    Raster huge = Raster::ConstructEmpty(Raster::RGBA32, {big, big, big});
    EXPECT_FALSE(huge.Valid());
    EXPECT_EQ(huge.GetData(), nullptr);
    EXPECT_EQ(huge.GetDataSize(), 0u);
    Raster small = Raster::ConstructEmpty(Raster::RGBA32, {2, 2, 2});
    TestUtil::LogCapture log;
    EXPECT_FALSE(huge.Crop({0, 0, 0}, {2, 2, 2}).Valid());
    EXPECT_FALSE(Raster::Combine(huge, huge).Valid());
    huge.Place(small, {0, 0, 0});
    huge.Clear({0, 0, 0}, {2, 2, 2});
    EXPECT_FALSE(huge.DownSample2X().Valid());
}

TEST(Raster, MaskCorners)
{
    EXPECT_EQ(Raster::GetMask(0), glm::ivec3(0, 0, 0));
    EXPECT_EQ(Raster::GetMask(5), glm::ivec3(1, 0, 1));
    EXPECT_EQ(Raster::GetMask(6), glm::ivec3(0, 1, 1));
    EXPECT_EQ(Raster::GetMask(7), glm::ivec3(1, 1, 1));
    EXPECT_EQ(Raster::GetMask(8), glm::ivec3(-1000));
    EXPECT_EQ(Raster::GetMask(-1), glm::ivec3(-1000));
}

TEST(Raster, CopiesShareVoxelsAndNewRastersDoNot)
{
    Raster a = Raster::ConstructEmpty(Raster::R16, {3, 2, 2});
    Raster copy = a;
    copy.GetScanLinePtr(1, 1)[0] = 42;
    EXPECT_EQ(a.GetScanLinePtr(1, 1)[0], 42);

    Raster fresh = Raster::ConstructEmpty(a);
    EXPECT_EQ(fresh.GetDataType(), Raster::R16);
    EXPECT_EQ(fresh.GetSize(), a.GetSize());
    EXPECT_NE(fresh.GetData(), a.GetData());
    EXPECT_EQ(fresh.GetScanLinePtr(1, 1)[0], 0);

    // A moved-from raster keeps nothing it could be read through.
    Raster moved = std::move(copy);
    EXPECT_EQ(moved.GetData(), a.GetData());
    EXPECT_EQ(copy.GetData(), nullptr);
    EXPECT_FALSE(copy.Valid());
    Raster assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.GetData(), a.GetData());
    EXPECT_FALSE(moved.Valid());
}

TEST(Raster, ConstructFromDataAdoptsTheBuffer)
{
    std::shared_ptr<uint8_t> data(new uint8_t[16](), std::default_delete<uint8_t[]>());
    data.get()[8] = 9;
    Raster r = Raster::ConstructFromData(Raster::R8, {5, 2, 1}, data);
    EXPECT_EQ(r.GetData(), data.get());
    EXPECT_EQ(r.GetDataSize(), 16u);
    EXPECT_EQ(r.GetScanLinePtr(1, 0)[0], 9);
}

TEST(Raster, SetDataTypeChangesOnlyTheLabel)
{
    Raster r = Raster::ConstructEmpty(Raster::R16, {3, 3, 1});
    r.SetDataType(Raster::RG8);
    EXPECT_TRUE(r.Valid());
    EXPECT_EQ(r.GetDataSize(), 24u);
    r.SetDataType(Raster::RGBA8);
    EXPECT_FALSE(r.Valid());
}

TEST(Raster, FileMappedRasterOwnsOnlyTheFileItMade)
{
    TestUtil::TempDir dir;
    const std::string path = (dir / "mapped.bin").string();
    {
        Raster mapped = Raster::ConstructEmptyFileMapped(Raster::RGB16, {7, 4, 3}, path);
        ASSERT_TRUE(mapped.Valid());
        EXPECT_TRUE(mapped.IsFileMapped());
        EXPECT_TRUE(std::filesystem::exists(path));
        EXPECT_EQ(std::filesystem::file_size(path), mapped.GetDataSize());
        for (size_t i = 0; i < mapped.GetDataSize(); ++i)
            ASSERT_EQ(mapped.GetData()[i], 0);

        // A second mapping elsewhere is a buffer of its own.
        Raster other = Raster::ConstructEmptyFileMapped(Raster::RGB16, {7, 4, 3}, (dir / "other.bin").string());
        ASSERT_TRUE(other.Valid());
        mapped.GetData()[5] = 77;
        EXPECT_EQ(other.GetData()[5], 0);

        // Operations read and write mapped voxels as any others.
        Raster block = Raster::ConstructEmpty(Raster::RGB16, {3, 2, 2});
        std::memset(block.GetData(), 0x5A, block.GetDataSize());
        other.Place(block, {4, 2, 1});
        Raster back = other.Crop({4, 2, 1}, {3, 2, 2});
        EXPECT_TRUE(RasterTest::SameVoxels(back, block));
        EXPECT_EQ(other.GetScanLinePtr(2, 1)[4 * 6 - 1], 0);

        Raster copy = mapped;
        mapped = Raster();
        EXPECT_TRUE(std::filesystem::exists(path)); // a copy still holds the buffer
        EXPECT_EQ(copy.GetData()[5], 77);
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(dir / "other.bin"));
}

TEST(Raster, FileMappedRasterRefusesAnExistingFile)
{
    TestUtil::TempDir dir;
    const auto path = dir / "precious.dat";
    TestUtil::WriteBytes(path, "keep me", 7);
    TestUtil::LogCapture log;
    {
        Raster r = Raster::ConstructEmptyFileMapped(Raster::R8, {4, 4, 4}, path.string());
        EXPECT_FALSE(r.Valid());
        EXPECT_EQ(r.GetData(), nullptr);
    }
    EXPECT_TRUE(log.Contains("for mapping")) << log.Text();
    ASSERT_TRUE(std::filesystem::exists(path));
    auto bytes = TestUtil::ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");

    // Nothing to map: reported, and the file made for it is gone again.
    log.Clear();
    Raster empty = Raster::ConstructEmptyFileMapped(Raster::R8, {0, 4, 4}, (dir / "empty.bin").string());
    EXPECT_FALSE(empty.Valid());
    EXPECT_TRUE(log.Contains("Could not create file mapping object")) << log.Text();
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.bin"));
}

TEST(Raster, AssignedReservationLivesAsLongAsTheBuffer)
{
    MemoryReserver reserver;
    reserver.Init([](size_t) {}, [] {});
    reserver.SetLimit(10000);
    MemoryReservation budget = reserver.Reserve(1000);
    EXPECT_EQ(reserver.GetUsed(), 1000u);
    {
        Raster r = Raster::ConstructEmpty(Raster::RGB8, {5, 4, 2}); // 16 x 4 x 2 = 128 bytes
        r.AssignMemoryReservation(budget);
        EXPECT_EQ(budget.GetSize(), 872u);
        EXPECT_EQ(r.GetMemoryReservation().GetSize(), 128u);
        Raster copy = r;
        Raster moved = std::move(r);
        EXPECT_EQ(r.GetMemoryReservation().GetSize(), 0u);
        r = Raster();
        moved = Raster();
        EXPECT_EQ(reserver.GetUsed(), 1000u); // the copy still holds it
        // ConstructEmpty(other) keeps other's reservation handle.
        Raster sibling = Raster::ConstructEmpty(copy);
        copy = Raster();
        EXPECT_EQ(reserver.GetUsed(), 1000u);
        EXPECT_EQ(sibling.GetMemoryReservation().GetSize(), 128u);
    }
    EXPECT_EQ(reserver.GetUsed(), 872u);
}

namespace
{
// A reserver that notes, when bytes come back to it, whether the buffer they stood for was
// freed by then.
class ReleaseWitness : public IMemoryReserverImpl
{
public:
    explicit ReleaseWitness(const bool& freed) : m_freed(freed) {}
    void Reset(std::function<void(size_t)>, std::function<void()>) override {}
    bool Reserve(size_t) override { return true; }
    void SetLimit(size_t) override {}
    void Release(size_t bytes) override
    {
        freedAtRelease = m_freed;
        released += bytes;
    }
    size_t GetLimit() override { return 0; }
    size_t GetUsed() override { return 0; }

    bool freedAtRelease = false;
    size_t released = 0;

private:
    const bool& m_freed;
};
} // namespace

// The last raster that holds a buffer frees it before the buffer's reservation goes back: a
// request that the release lets through finds the memory free, rather than allocating beside a
// buffer that is still held.
TEST(Raster, TheBufferIsFreedBeforeItsReservationGoesBack)
{
    const glm::ivec3 size(8, 4, 2);
    const size_t bytes = size_t(Raster::ComputeDataSize(Raster::R16, size));
    bool freed = false;
    auto witness = std::make_shared<ReleaseWitness>(freed);
    {
        Raster r = Raster::ConstructFromData(
            Raster::R16, size, std::shared_ptr<uint8_t>(new uint8_t[bytes], [&freed](uint8_t* p)
                                                        {
                                                            delete[] p;
                                                            freed = true;
                                                        }));
        r.AssignMemoryReservation(MemoryReservation(std::make_shared<MemoryReservation::Data>(bytes, witness)));
        Raster copy = r;
        r = Raster();
        EXPECT_FALSE(freed);
        EXPECT_EQ(witness->released, 0u);
    }
    EXPECT_TRUE(freed);
    EXPECT_EQ(witness->released, bytes);
    EXPECT_TRUE(witness->freedAtRelease);
}
