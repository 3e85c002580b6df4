#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/swcmanager/swcmanager.h"
#include "foundation/voxels/hdf5reader.h"
#include "projectfileio/conversiontestutil.h"

#include <glm/gtc/epsilon.hpp>

namespace
{
// Writes name in dir with the fixture script; arguments: X Y Z LEVELS CHANNELS DTYPE FRAMES.
std::string MakeIms(const TestUtil::TempDir& dir, const std::string& name, std::vector<std::string> arguments)
{
    const std::string path = (dir / name).string();
    arguments.insert(arguments.begin(), {"ims", path});
    std::string output;
    EXPECT_EQ(ConversionTest::RunScript("tests/foundation/voxels/volume_fixtures.py", arguments, &output), 0)
        << output;
    return path;
}

uint16_t At(const Raster& r, int x, int y, int z, int c)
{
    const int channels = Raster::GetChannelCount(r.GetDataType());
    return reinterpret_cast<const uint16_t*>(r.GetScanLinePtr(y, z))[x * channels + c];
}
} // namespace

// The layout's metadata, boxes of every level with the channels joined, and the extra queries.
TEST(HDF5Reader, ImarisLayout)
{
    TestUtil::TempDir dir;
    const std::string path = MakeIms(dir, "a.ims", {"50", "40", "12", "3", "2", "uint16", "2"});
    HDF5Reader reader;
    reader.OpenFile(path);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(50, 40, 12));
    EXPECT_EQ(reader.GetFrameCount(), 2);
    EXPECT_EQ(reader.GetResolutionLayersCount(), 3);
    EXPECT_EQ(reader.GetDataType(), ProjectIO::UINT16);
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::TwoChannels);
    EXPECT_TRUE(reader.HasSupportOfArbitraryReads());
    EXPECT_EQ(reader.GetNativeHDF5Reader(), &reader);
    EXPECT_EQ(reader.GetUnits(), "\xB5m");
    EXPECT_TRUE(glm::all(glm::epsilonEqual(reader.GetVoxelDimensions(), glm::vec3(0.5f, 1.0f, 1.5f), 1e-6f)));
    EXPECT_EQ(reader.GetChannelNames(), (std::vector<std::string>{"Channel 1: dye0", "Channel 2: dye1"}));
    EXPECT_EQ(reader.GetLevelSize(1), glm::ivec3(25, 20, 6));
    EXPECT_EQ(reader.GetLevelSize(3), glm::ivec3(0));
    EXPECT_NEAR(reader.GetDataRangeUsage(), 101 * 0.003921569f, 1e-6f);
    const auto counts = reader.GetCounts();
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(counts[0].size(), 2u);
    EXPECT_EQ(counts[0][0], glm::vec3(15, 25, 35)); // moved by -ExtMin

    // A box reaching past the dataset: the part inside holds [z][y][x] of the dataset, the rest zero.
    const Raster box = reader.ReadBlock({40, 30, 5}, {16, 12, 8}, 1);
    ASSERT_EQ(box.GetDataType(), Raster::RG16);
    ASSERT_EQ(box.GetSize(), glm::ivec3(16, 12, 8));
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < 2; ++c)
                {
                    const bool inside = 40 + x < 50 && 30 + y < 40 && 5 + z < 12;
                    const uint16_t expected =
                        inside ? uint16_t(ConversionTest::Formula(40 + x, 30 + y, 5 + z, c, 1)) : 0;
                    ASSERT_EQ(At(box, x, y, z, c), expected) << x << " " << y << " " << z << " " << c;
                }
    const Raster coarse = reader.ReadBlock({0, 0, 0}, {25, 20, 6}, 0, 1);
    EXPECT_EQ(At(coarse, 3, 4, 5, 1), uint16_t(ConversionTest::Formula(3, 4, 5, 1, 0) + 3));

    // A frame past the last gives zeros; one channel after selecting it.
    const Raster past = reader.ReadBlock({0, 0, 0}, {4, 4, 4}, 2);
    EXPECT_TRUE(ConversionTest::SameBytes(past, Raster::ConstructEmpty(Raster::RG16, {4, 4, 4})));
    reader.SetIncludedChannels({1});
    EXPECT_EQ(reader.GetChannelsCount(), ProjectIO::SingleChannel);
    const Raster one = reader.ReadBlock({1, 2, 3}, {1, 1, 1}, 0);
    EXPECT_EQ(one.GetDataType(), Raster::R16);
    EXPECT_EQ(At(one, 0, 0, 0, 0), uint16_t(ConversionTest::Formula(1, 2, 3, 1, 0)));
    reader.SetIncludedChannels({});
    EXPECT_FALSE(reader.ReadBlock({0, 0, 0}, {2, 2, 2}, 0).Valid());
}

// The filament objects as one graph: two groups of three vertices give ids 0 to 5 (the second
// group's follow the first's, so that no two filaments share an id) at their positions moved by
// -ExtMin (5 on every axis), with the fourth value as radius, and their segments as edges shifted
// alike; segments naming a row their group does not have are reported and left out (shifted, they
// would join another filament). A third group whose vertex table has four columns, and a fourth
// whose segment table claims more bytes than the file holds, are reported and left out; the walk
// stops at the first missing group.
TEST(HDF5Reader, FilamentGraphs)
{
    TestUtil::TempDir dir;
    const std::string path = MakeIms(dir, "f.ims", {"8", "8", "4", "1", "1", "uint8", "1"});
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(
                  "import sys, h5py, numpy as np\n"
                  "f = h5py.File(sys.argv[1], 'a')\n"
                  "c = f['Scene/Content']\n"
                  "def group(k, vertices, segments):\n"
                  "    g = c.create_group('Filaments%d/Graphs' % k)\n"
                  "    g.create_dataset('Vertices', data=np.array(vertices, np.float32))\n"
                  "    if segments is not None:\n"
                  "        g.create_dataset('Segments', data=np.array(segments, np.int64))\n"
                  "group(0, [[1, 2, 3, 0.5, 9], [4, 5, 6, 1.5, 9], [7, 8, 9, 2.5, 9]], [[0, 1], [1, 2]])\n"
                  "group(1, [[-5, -5, -5, 1, 0], [0, 0, 0, 2, 0], [10, 20, 30, 3, 0]], [[2, 0], [0, 3], [-1, 1]])\n"
                  "group(2, [[1, 1, 1, 1]], [[0, 0]])\n"
                  "g = c.create_group('Filaments3/Graphs')\n"
                  "g.create_dataset('Vertices', data=np.zeros((1, 5), np.float32))\n"
                  "g.create_dataset('Segments', shape=(1 << 40, 2), dtype=np.int64)\n"
                  "group(5, [[0, 0, 0, 0, 0]], None)\n",
                  {path}, &output),
              0)
        << output;
    TestUtil::LogCapture log;
    HDF5Reader reader;
    reader.OpenFile(path);
    const SWCP::Graph graph = reader.GetSWCGraph();
    ASSERT_EQ(graph.vertices.size(), 6u);
    const double expected[6][5] = {{0, 6, 7, 8, 0.5},  {1, 9, 10, 11, 1.5},  {2, 12, 13, 14, 2.5},
                                   {3, 0, 0, 0, 1},    {4, 5, 5, 5, 2},      {5, 15, 25, 35, 3}};
    for (size_t i = 0; i < 6; ++i)
    {
        const SWCP::Vertex& v = graph.vertices[i];
        EXPECT_EQ(v.id, int64_t(expected[i][0])) << i;
        EXPECT_EQ(v.x, expected[i][1]) << i;
        EXPECT_EQ(v.y, expected[i][2]) << i;
        EXPECT_EQ(v.z, expected[i][3]) << i;
        EXPECT_EQ(v.radius, float(expected[i][4])) << i;
        EXPECT_EQ(v.type, 0);
        EXPECT_FALSE(v.visited);
    }
    ASSERT_EQ(graph.edges.size(), 3u);
    const int64_t edges[3][2] = {{0, 1}, {1, 2}, {5, 3}};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(graph.edges[i].idParent, edges[i][0]) << i;
        EXPECT_EQ(graph.edges[i].idChild, edges[i][1]) << i;
    }
    EXPECT_TRUE(graph.rootIDs.empty());
    EXPECT_TRUE(graph.meta.empty());
    EXPECT_TRUE(log.Contains("Filaments2/Graphs/Vertices of the HDF5 file is not read: it is not a table of 5"))
        << log.Text();
    EXPECT_TRUE(log.Contains("Filaments3/Graphs/Segments of the HDF5 file is not read")) << log.Text();
    EXPECT_TRUE(log.Contains("Filaments1/Graphs/Segments of the HDF5 file: 2 segments name a row that Vertices "
                             "does not have; they are left out."))
        << log.Text();

    // A file without a scene has no filaments.
    const std::string plain = MakeIms(dir, "p.ims", {"4", "4", "2", "1", "1", "uint8", "1"});
    ASSERT_EQ(TestUtil::RunPython("import sys, h5py\nf = h5py.File(sys.argv[1], 'a')\ndel f['Scene']\n", {plain},
                                  &output),
              0)
        << output;
    HDF5Reader empty;
    empty.OpenFile(plain);
    EXPECT_TRUE(empty.GetSWCGraph().vertices.empty());
}

// Files that are not Imaris files leave the reader without voxels and report it; nothing throws.
TEST(HDF5Reader, BadFiles)
{
    TestUtil::TempDir dir;
    TestUtil::LogCapture log;
    HDF5Reader missing;
    missing.OpenFile((dir / "none.ims").string());
    EXPECT_EQ(missing.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains("Can not open file!"));

    std::string output;
    const std::string bad = (dir / "bad.ims").string();
    ASSERT_EQ(TestUtil::RunPython(
                  "import sys, h5py, numpy as np\n"
                  "f = h5py.File(sys.argv[1], 'w')\n"
                  "f.create_dataset('DataSet/ResolutionLevel 0/TimePoint 0/Channel 0/Data',\n"
                  "                 data=np.zeros((2, 2, 2), np.uint8))\n"
                  "f.create_group('DataSetInfo/Image').attrs['X'] = np.array(list('99999999999'), 'S1')\n"
                  "f['DataSetInfo/Image'].attrs['Y'] = 'two'\n",
                  {bad}, &output),
              0)
        << output;
    HDF5Reader reader;
    reader.OpenFile(bad);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_EQ(reader.GetFrameCount(), 0);
    EXPECT_TRUE(log.Contains("the image size"));
}

// Chunked datasets are decoded chunk by chunk by the reader (deflate and shuffle undone here,
// other byte orders converted, unwritten chunks read as the fill value), over boxes that cut
// through chunks at the edges; a chunk that inflates to less than its size is refused, where the
// library would copy a whole chunk out of the shorter buffer.
TEST(HDF5Reader, ChunkPipelines)
{
    TestUtil::TempDir dir;
    TestUtil::LogCapture log;
    const std::string path = (dir / "chunks.ims").string();
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(
                  "import sys, zlib, h5py, numpy as np\n"
                  "f = h5py.File(sys.argv[1], 'w')\n"
                  "image = f.create_group('DataSetInfo/Image')\n"
                  "for k, v in (('X', 13), ('Y', 11), ('Z', 9)):\n"
                  "    image.attrs[k] = np.array(list(str(v)), 'S1')\n"
                  "f.create_group('DataSetInfo/TimeInfo').attrs['FileTimePoints'] = np.array(['1'], 'S1')\n"
                  "t = f.create_group('DataSet/ResolutionLevel 0/TimePoint 0')\n"
                  "v = (np.arange(9 * 11 * 13).reshape(9, 11, 13) * 37 % 65521).astype(np.uint16)\n"
                  "t.create_dataset('Channel 0/Data', data=v, chunks=(4, 5, 6), compression='gzip', shuffle=True)\n"
                  "t.create_dataset('Channel 1/Data', data=v.astype('>u2'), chunks=(4, 5, 6), compression='gzip')\n"
                  "d = t.create_dataset('Channel 2/Data', shape=v.shape, dtype=np.uint16, chunks=(4, 5, 6),\n"
                  "                     fillvalue=77)\n"
                  "d[0:4, 0:5, 0:6] = v[0:4, 0:5, 0:6]\n"
                  "d = t.create_dataset('Channel 3/Data', shape=v.shape, dtype=np.uint16, chunks=(4, 5, 6),\n"
                  "                     compression='gzip')\n"
                  "d.id.write_direct_chunk((0, 0, 0), zlib.compress(bytes(100)))\n",
                  {path}, &output),
              0)
        << output;
    HDF5Reader reader;
    reader.OpenFile(path);
    ASSERT_EQ(reader.GetSize(), glm::ivec3(13, 11, 9));
    auto value = [](int x, int y, int z) { return uint16_t((z * 11 * 13 + y * 13 + x) * 37 % 65521); };
    const glm::ivec3 offset(3, 2, 1), size(9, 8, 7);
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE(channel);
        const Raster box = reader.ReadBlockOfChannel(offset, size, 0, channel, 0);
        ASSERT_EQ(box.GetSize(), size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x)
                {
                    const glm::ivec3 at = offset + glm::ivec3(x, y, z);
                    const bool written = channel != 2 || (at.x < 6 && at.y < 5 && at.z < 4);
                    ASSERT_EQ(At(box, x, y, z, 0), written ? value(at.x, at.y, at.z) : 77) << x << " " << y << " " << z;
                }
    }
    // A damaged chunk gives no voxels, not zeros that would pass for data, for the channel and for
    // every box that includes it.
    EXPECT_FALSE(reader.ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4), 0, 3, 0).Valid());
    EXPECT_TRUE(log.Contains("Can not read DataSet/ResolutionLevel 0/TimePoint 0/Channel 3/Data of the HDF5 file: "
                             "a chunk does not inflate to its 240 bytes."))
        << log.Text();
    reader.SetIncludedChannels({0, 3});
    EXPECT_FALSE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
    reader.SetIncludedChannels({0, 1});
    EXPECT_TRUE(reader.ReadBlock(glm::ivec3(0), glm::ivec3(4), 0).Valid());
    // A channel the file does not hold is no voxels either.
    log.Clear();
    EXPECT_FALSE(reader.ReadBlockOfChannel(glm::ivec3(0), glm::ivec3(4), 0, 7, 0).Valid());
    EXPECT_TRUE(log.Contains("Channel 7/Data of the HDF5 file: it is missing or cannot be read.")) << log.Text();
}

// A file whose attribute message the HDF5 library decodes past its end (it reads out of its
// buffer in H5Aexists_by_name): its metadata are read in a child process first, which the
// library brings down, so the file is refused with the reason and this process goes on.
TEST(HDF5Reader, AFileTheLibraryFailsOnIsRefused)
{
    const std::string path = TestUtil::SourceDir() + "/fuzz/regressions/imaris/attribute-decoded-past-its-message.ims";
    TestUtil::LogCapture log;
    HDF5Reader reader;
    reader.OpenFile(path);
    EXPECT_EQ(reader.GetSize(), glm::ivec3(0));
    EXPECT_TRUE(log.Contains("Can not open " + path + ": the HDF5 library fails on its metadata (")) << log.Text();
}
