// Stored mesh records: keys, exact encodings, the index-width rule, round trips through the
// store, damaged records refused, and a record read back by python3-plyvel and python3-lz4.
#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "common/testutil.h"
#include "foundation/meshset/meshrecords.h"
#include "foundation/meshset/surfacemesh.h"
#include "projectfileio/dbaccessor.h"

namespace
{
uint32_t F(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// A strip of n vertices along x (4 words each) and the indices (i, i+1, i+2) repeated to fill
// indexCount entries.
void Strip(int n, int indexCount, std::vector<uint32_t>& words, std::vector<uint32_t>& indices)
{
    words.clear();
    for (int i = 0; i < n; ++i)
        words.insert(words.end(), {F(float(i)), F(float(i % 2)), F(0.0f), 0x00007F00u});
    indices.clear();
    for (int i = 0; i < indexCount; ++i)
        indices.push_back(uint32_t(i % n));
}

struct StoreFixture : ::testing::Test
{
    TestUtil::TempDir dir;
    ProjectIO::DBAccessor db;
    void SetUp() override { ASSERT_TRUE(db.Open((dir / "meta").string(), true, false)); }
};
} // namespace

TEST(MeshKeysTest, NamesAndKeys)
{
    EXPECT_EQ(MeshKeys::Key(MeshKeys::kGeometry, "a.obj"), "meshes::a.obj");
    EXPECT_EQ(MeshKeys::Key(MeshKeys::kGeometry, "a:b"), "");
    EXPECT_EQ(MeshKeys::Key(MeshKeys::kGeometry, ""), "");
    EXPECT_TRUE(MeshKeys::IsValidName(std::string(236, 'x')));
    EXPECT_FALSE(MeshKeys::IsValidName(std::string(237, 'x')));
    EXPECT_EQ(MeshKeys::NameOfKey("default::meshBoundingBoxes::cell.obj"), "cell.obj");
    EXPECT_EQ(MeshKeys::NameOfKey("plain"), "plain");
    ASSERT_EQ(MeshKeys::kPerMeshPrefixes.size(), 7u);
    EXPECT_STREQ(MeshKeys::kPerMeshPrefixes[1], "meshBoundingBoxes::");
}

TEST(MeshRecordsTest, EncodingIsTheDocumentedLayout)
{
    MeshGeometryRecord r;
    r.vertexBlob = {1, 2, 3};
    r.vertexBytes = 16;
    r.wordsPerVertex = 4;
    r.indexBlob = {9};
    r.indexBytes = 6;
    r.bytesPerIndex = 2;
    r.boundsMin = {1, 2, 3};
    r.boundsMax = {4, 5, 6};
    const std::string bytes = MeshRecords::Encode(r);
    // 4+3, 4, 4, 4+1, 4, 4, 24
    ASSERT_EQ(bytes.size(), 52u);
    const unsigned char head[] = {3, 0, 0, 0, 1, 2, 3, 16, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 9, 6, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), head, sizeof(head)));
    float tail[6];
    std::memcpy(tail, bytes.data() + 28, 24);
    EXPECT_EQ(tail[0], 1.0f);
    EXPECT_EQ(tail[5], 6.0f);

    MeshGeometryRecord back;
    ASSERT_TRUE(MeshRecords::Decode(bytes, back));
    EXPECT_EQ(back.vertexBlob, r.vertexBlob);
    EXPECT_EQ(back.bytesPerIndex, 2);
    // Short, long and impossible counts are refused.
    EXPECT_FALSE(MeshRecords::Decode(bytes.substr(0, 51), back));
    EXPECT_FALSE(MeshRecords::Decode(bytes + "x", back));
    std::string huge = bytes;
    huge[3] = 0x7f;
    EXPECT_FALSE(MeshRecords::Decode(huge, back));

    MeshMeta meta{5, 7};
    EXPECT_EQ(MeshRecords::Encode(meta), std::string("\x05\0\0\0\x07\0\0\0", 8));
}

// The import's encoding, which joins the vertex array's block straight into the value, gives
// the bytes of Encode of the record made from the same arrays, and the record decodes to them;
// for a small array (one piece), a large one compressed by the caller's threads in pieces, and
// no vertices.
TEST(MeshRecordsTest, EncodingWithTheBlockJoinedInPlaceIsTheRecordsEncoding)
{
    for (const size_t vertices : {size_t(5), size_t(300000), size_t(0)})
    {
        std::vector<uint32_t> words(vertices * 5);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = uint32_t(i % 5 == 4 ? 0xFF00FF : (i * 2654435761u) >> (i % 7));
        std::vector<uint32_t> indices;
        for (size_t t = 0; t + 2 < vertices; ++t)
            indices.insert(indices.end(), {uint32_t(t), uint32_t(t + 1), uint32_t(t + 2)});
        const glm::vec3 min(-1, -2, -3), max(4, 5, 6);
        const MeshGeometryRecord record = MeshRecords::MakeGeometryRecord(
            words.data(), int32_t(vertices), 5, indices.data(), int32_t(indices.size()), min, max);
        // The caller's threads compress pieces of their own choosing: the block may differ from
        // MakeGeometryRecord's (other piece borders), so the comparison is made against Encode of
        // a record holding that block.
        MeshRecords::PieceCompressor compressor(words.data(), words.size() * 4, 6);
        for (size_t i = 0; i + 1 < compressor.Pieces(); ++i)
            compressor.CompressPiece(i);
        MeshRecords::PieceCompressor same(words.data(), words.size() * 4, 6);
        MeshGeometryRecord expected = record;
        expected.vertexBlob = same.Finish();
        const std::string bytes = MeshRecords::EncodeGeometry(
            compressor, 5, MeshRecords::MakeIndexBlock(indices.data(), int32_t(indices.size())), min, max);
        EXPECT_TRUE(bytes == MeshRecords::Encode(expected)) << vertices;
        MeshGeometryRecord back;
        MeshGeometryArrays arrays;
        ASSERT_TRUE(MeshRecords::Decode(bytes, back)) << vertices;
        ASSERT_TRUE(MeshRecords::DecodeGeometry(back, arrays)) << vertices;
        EXPECT_TRUE(arrays.words == words) << vertices;
        EXPECT_EQ(arrays.vertexCount, int32_t(vertices));
        EXPECT_EQ(back.boundsMax, max);
    }
}

TEST(MeshRecordsTest, IndexWidthFollowsCountAndLargestIndex)
{
    struct Case
    {
        int vertices;
        int indices;
        int bytesPerIndex;
    } cases[] = {{3, 65534, 2}, {3, 65535, 4}, {70000, 3, 4}, {65536, 3, 2}};
    for (const Case& c : cases)
    {
        std::vector<uint32_t> words, indices;
        Strip(c.vertices, c.indices, words, indices);
        if (c.vertices > 3)
            indices = {0, 1, uint32_t(c.vertices - 1)};
        MeshGeometryRecord r = MeshRecords::MakeGeometryRecord(words.data(), c.vertices, 4, indices.data(),
                                                               int32_t(indices.size()), {0, 0, 0}, {1, 1, 1});
        EXPECT_EQ(r.bytesPerIndex, c.bytesPerIndex) << c.vertices << " " << c.indices;
        EXPECT_EQ(r.indexBytes, c.indices * c.bytesPerIndex);
        MeshGeometryArrays arrays;
        ASSERT_TRUE(MeshRecords::DecodeGeometry(r, arrays));
        EXPECT_EQ(arrays.words, words);
        if (c.bytesPerIndex == 2)
            EXPECT_EQ(std::vector<uint32_t>(arrays.indices16.begin(), arrays.indices16.end()), indices);
        else
            EXPECT_EQ(arrays.indices32, indices);
    }
}

// Arrays of several MiB are compressed in pieces on several threads and joined into one LZ4
// block: python3-lz4 decodes each block to the array, as our decoder does, for data that
// compresses well, data that does not (every piece ends in literals), and sizes that do not
// split evenly.
TEST(MeshRecordsTest, LargeArraysJoinedFromPiecesAreOneLz4Block)
{
    std::vector<std::vector<uint8_t>> arrays;
    std::vector<uint8_t> pattern((9 << 20) + 13);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = uint8_t((i / 7) % 251 ^ (i % 3 ? 0 : i >> 12));
    arrays.push_back(pattern);
    uint32_t state = 99;
    std::vector<uint8_t> noise((5 << 20) + 1);
    for (uint8_t& b : noise)
        b = uint8_t((state = state * 1103515245u + 12345u) >> 24);
    arrays.push_back(noise);
    std::vector<uint8_t> mixed(noise.begin(), noise.begin() + (3 << 20));
    mixed.insert(mixed.end(), size_t(4 << 20), 7);
    arrays.push_back(mixed);

    TestUtil::TempDir dir;
    std::vector<std::string> args;
    for (size_t k = 0; k < arrays.size(); ++k)
    {
        const std::vector<uint8_t> block = MeshRecords::Compress(arrays[k].data(), arrays[k].size());
        ASSERT_FALSE(block.empty()) << k;
        std::vector<uint8_t> back;
        ASSERT_TRUE(MeshRecords::Decompress(block, arrays[k].size(), back)) << k;
        EXPECT_TRUE(back == arrays[k]) << k;
        const std::string raw = (dir / ("array" + std::to_string(k))).string();
        TestUtil::WriteBytes(raw, arrays[k].data(), arrays[k].size());
        TestUtil::WriteBytes(raw + ".lz4", block.data(), block.size());
        args.push_back(raw);
    }
    const std::string script = R"(
import sys
import lz4.block
for raw in sys.argv[1:]:
    data = open(raw, "rb").read()
    block = open(raw + ".lz4", "rb").read()
    assert lz4.block.decompress(block, uncompressed_size=len(data)) == data, raw
print("ok")
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, args, &out), 0) << out;
}

// An array compressed piece by piece while it is written: each Filled call covers only what
// is final, the bytes after it still hold other values that are overwritten afterwards, and
// the block decodes (with the LZ4 library's decoder) to the array as it ends up, for fills
// that end inside a piece, on a piece's end, one byte at a time near the end, and not at all.
TEST(MeshRecordsTest, ArrayCompressedWhileWrittenDecodesToItsFinalBytes)
{
    const size_t size = (7 << 20) + 5;
    const auto finalByte = [](size_t i) { return uint8_t((i / 5) % 241 ^ (i % 11 ? 0 : i >> 13)); };
    // A step beyond the size: the array is written whole and nothing is said filled before Finish.
    for (const size_t step : {size_t(1) << 19, (size_t(7) << 20) / 3, size + 1})
    {
        std::vector<uint8_t> array(size, 0xEE);
        MeshRecords::PieceCompressor compressor(array.data(), array.size());
        for (size_t filled = 0; filled < size;)
        {
            const size_t next = std::min(size, filled + step);
            for (size_t i = filled; i < next; ++i)
                array[i] = finalByte(i);
            filled = next;
            if (step > size)
                break;
            if (filled == size)
                for (size_t last = size - 3; last <= size; ++last)
                    compressor.Filled(last);
            else
                compressor.Filled(filled);
        }
        ASSERT_LE(compressor.NextPieceEnd(), size) << step;
        const std::vector<uint8_t> block = compressor.Finish();
        std::vector<uint8_t> back;
        ASSERT_TRUE(MeshRecords::Decompress(block, size, back)) << step;
        std::vector<uint8_t> expected(size);
        for (size_t i = 0; i < size; ++i)
            expected[i] = finalByte(i);
        EXPECT_TRUE(back == expected) << step;
    }
}

// An array whose pieces are compressed by the caller's threads, in no fixed order and some
// left to Finish, is one LZ4 block: the LZ4 library's Python binding decodes it to the array,
// for a piece count that splits the array unevenly, one the size allows only in part, and one.
TEST(MeshRecordsTest, PiecesCompressedByTheCallersThreadsJoinIntoOneBlock)
{
    const size_t size = (3 << 20) + 7;
    std::vector<uint8_t> array(size);
    uint32_t state = 5;
    for (size_t i = 0; i < size; ++i)
        array[i] = i % 4096 < 2048 ? uint8_t(i / 9) : uint8_t((state = state * 1103515245u + 12345u) >> 24);
    TestUtil::TempDir dir;
    const std::string raw = (dir / "array").string();
    TestUtil::WriteBytes(raw, array.data(), array.size());
    std::vector<std::string> args = {raw};
    for (const size_t wanted : {size_t(7), size_t(40), size_t(1)})
    {
        MeshRecords::PieceCompressor compressor(array.data(), array.size(), wanted);
        const size_t pieces = compressor.Pieces();
        EXPECT_EQ(pieces, std::min<size_t>(wanted, 12)) << wanted; // at least 256 KiB each
        size_t covered = 0;
        for (size_t i = 0; i < pieces; ++i)
        {
            EXPECT_EQ(compressor.PieceRange(i).first, covered) << wanted;
            covered = compressor.PieceRange(i).second;
        }
        EXPECT_EQ(covered, size) << wanted;
        // Every other piece from the end, on two threads; the rest at Finish.
        std::atomic<size_t> next{0};
        const auto work = [&]
        {
            for (size_t k; (k = next.fetch_add(2)) < pieces;)
                compressor.CompressPiece(pieces - 1 - k);
        };
        std::thread other(work);
        work();
        other.join();
        const std::vector<uint8_t> block = compressor.Finish();
        std::vector<uint8_t> back;
        ASSERT_TRUE(MeshRecords::Decompress(block, size, back)) << wanted;
        EXPECT_TRUE(back == array) << wanted;
        const std::string name = raw + "." + std::to_string(wanted) + ".lz4";
        TestUtil::WriteBytes(name, block.data(), block.size());
        args.push_back(name);
    }
    const std::string script = R"(
import sys
import lz4.block
data = open(sys.argv[1], "rb").read()
for name in sys.argv[2:]:
    assert lz4.block.decompress(open(name, "rb").read(), uncompressed_size=len(data)) == data, name
print("ok")
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, args, &out), 0) << out;
}

TEST(MeshRecordsTest, DamagedRecordsDecodeToNothing)
{
    std::vector<uint32_t> words, indices;
    Strip(4, 6, words, indices);
    const MeshGeometryRecord good =
        MeshRecords::MakeGeometryRecord(words.data(), 4, 4, indices.data(), 6, {0, 0, 0}, {3, 1, 0});
    std::vector<std::pair<const char*, MeshGeometryRecord>> bad;
    auto add = [&](const char* what, auto change)
    {
        MeshGeometryRecord r = good;
        change(r);
        bad.emplace_back(what, r);
    };
    add("words 0", [](MeshGeometryRecord& r) { r.wordsPerVertex = 0; });
    add("words 8", [](MeshGeometryRecord& r) { r.wordsPerVertex = 8; });
    add("bytes per index 3", [](MeshGeometryRecord& r) { r.bytesPerIndex = 3; });
    add("vertex bytes larger", [](MeshGeometryRecord& r) { r.vertexBytes += 16; });
    add("vertex bytes huge", [](MeshGeometryRecord& r) { r.vertexBytes = 0x7ffffff0; });
    add("index bytes negative", [](MeshGeometryRecord& r) { r.indexBytes = -12; });
    add("blob cut", [](MeshGeometryRecord& r) { r.vertexBlob.resize(r.vertexBlob.size() / 2); });
    add("index past vertices", [&](MeshGeometryRecord& r) {
        std::vector<uint32_t> far = {0, 1, 4, 0, 1, 2};
        r = MeshRecords::MakeGeometryRecord(words.data(), 4, 4, far.data(), 6, {0, 0, 0}, {1, 1, 1});
    });
    for (auto& [what, record] : bad)
    {
        MeshGeometryArrays arrays;
        EXPECT_FALSE(MeshRecords::DecodeGeometry(record, arrays)) << what;
        EXPECT_TRUE(arrays.words.empty()) << what;
        const std::atomic<bool> cancel{false};
        TestUtil::LogCapture log;
        SurfaceMesh mesh(record, "m", cancel);
        EXPECT_EQ(mesh.GetVertexCount(), 0) << what;
        EXPECT_EQ(mesh.GetIndexCount(), 0) << what;
        EXPECT_TRUE(log.Contains("is not loaded")) << what;
    }
}

TEST(MeshRecordsTest, MaterialImagesAreCheckedAgainstTheirRaster)
{
    std::vector<uint8_t> pixels(4 * 2 * 3 * 3); // RGB8 4 x 2 x 3
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i % 5);
    MeshMaterial m;
    m.dataType = 6; // RGB8
    m.sizeX = 4;
    m.sizeY = 2;
    m.sizeZ = 3;
    m.image = MeshRecords::EncodeMaterialImage(pixels.data(), pixels.size());
    MeshMaterial back;
    ASSERT_TRUE(MeshRecords::Decode(MeshRecords::Encode(m), back));
    std::vector<uint8_t> out;
    ASSERT_TRUE(MeshRecords::DecodeMaterialImage(back, out));
    EXPECT_EQ(out, pixels);
    back.sizeZ = 4; // the payload no longer fills the raster
    EXPECT_FALSE(MeshRecords::DecodeMaterialImage(back, out));
    back.sizeZ = 3;
    back.image.resize(back.image.size() - 1);
    EXPECT_FALSE(MeshRecords::DecodeMaterialImage(back, out));
}

TEST_F(StoreFixture, StoreThenLoadGivesTheSameMeshForEveryLayout)
{
    for (int words = 4; words <= 7; ++words)
    {
        const bool coloured = words % 2 == 1, textured = words > 5;
        SurfaceMesh mesh("layout" + std::to_string(words) + ".obj");
        mesh.SetHasColors(coloured);
        mesh.SetHasMaterials(textured);
        std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3};
        mesh.SetIndices32(idx);
        mesh.AllocateVertices(5); // sets the count; the import fills the words
        std::vector<glm::vec3> p = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {9, 9, 9}};
        std::vector<std::array<uint8_t, 3>> c(5, {10, 20, 30});
        std::vector<glm::vec2> uv(5, {0.25f, 0.75f});
        ASSERT_TRUE(mesh.BuildAndStore(db, p, coloured ? c : decltype(c){}, textured ? uv : decltype(uv){}, {}));
        EXPECT_EQ(mesh.GetWordsPerVertex(), words);

        const MeshGeometryRecord r = MeshRecords::GetGeometry(db, mesh.GetName());
        EXPECT_EQ(r.wordsPerVertex, words);
        EXPECT_EQ(r.bytesPerIndex, 2);
        EXPECT_EQ(r.boundsMin, glm::vec3(0, 0, 0));
        EXPECT_EQ(r.boundsMax, glm::vec3(9, 9, 9));
        const std::atomic<bool> cancel{false};
        SurfaceMesh loaded(r, mesh.GetName(), cancel);
        EXPECT_EQ(loaded.HasColors(), coloured);
        EXPECT_EQ(loaded.HasMaterials(), textured);
        EXPECT_FALSE(loaded.IsUnsaved());
        ASSERT_EQ(loaded.GetVertexCount(), 5);
        EXPECT_EQ(0, std::memcmp(loaded.GetVertexArray(), mesh.GetVertexArray(), size_t(5 * words * 4)));
        ASSERT_NE(loaded.GetIndices16(), nullptr);
        EXPECT_EQ(loaded.GetIndices16()[5], 3);
        // The normal of the square is +z: floor(127 x 1) = 127; the unused vertex gets 0, 0, 0.
        const uint32_t* v = loaded.GetVertexArray();
        EXPECT_EQ(v[3], 0x007F0000u);
        EXPECT_EQ(v[4 * words + 3], 0u);
        if (coloured)
        {
            EXPECT_EQ(v[4], 0x001E140Au);
        }
        MeshMeta meta;
        ASSERT_TRUE(MeshRecords::GetMeta(db, mesh.GetName(), meta));
        EXPECT_EQ(meta.vertexCount, 5);
        EXPECT_EQ(meta.triangleCount, 2);
        // Picking through the collision model built at load.
        EXPECT_FLOAT_EQ(loaded.Intersect({1, 1, 5}, {0, 0, -1}), 5.0f);
        EXPECT_EQ(loaded.Intersect({5, 5, 5}, {0, 0, -1}), 3.4028235e38f);
    }
}

TEST_F(StoreFixture, EmptyImportStoresTheStartBounds)
{
    SurfaceMesh mesh(0, "empty.obj", 0);
    EXPECT_EQ(mesh.GetIdentity(), "0000000000000000-0");
    EXPECT_FALSE(mesh.IsUnsaved());
    ASSERT_TRUE(mesh.BuildAndStore(db, {}, {}, {}, {}));
    const MeshGeometryRecord r = MeshRecords::GetGeometry(db, "empty.obj");
    EXPECT_EQ(r.boundsMin, glm::vec3(1e12f));
    EXPECT_EQ(r.boundsMax, glm::vec3(-1e24f));
    MeshMeta meta{-1, -1};
    ASSERT_TRUE(MeshRecords::GetMeta(db, "empty.obj", meta));
    EXPECT_EQ(meta.vertexCount, 0);
    EXPECT_EQ(meta.triangleCount, 0);
    // A name that cannot be a key stores nothing.
    TestUtil::LogCapture log;
    SurfaceMesh bad("a:b.obj");
    EXPECT_FALSE(bad.BuildAndStore(db, {}, {}, {}, {}));
    EXPECT_TRUE(log.Contains("without ':'"));
    EXPECT_EQ(MeshRecords::GetGeometry(db, "b.obj").bytesPerIndex, -1);
}

TEST_F(StoreFixture, SaveWritesFourKeysAndFreesTheArrays)
{
    SurfaceMesh mesh("saved.obj");
    EXPECT_TRUE(mesh.IsUnsaved());
    std::vector<float> words;
    for (int i = 0; i < 3; ++i)
    {
        const float p[4] = {float(i == 1), float(i == 2), 0.0f, 0.0f};
        words.insert(words.end(), p, p + 4);
    }
    mesh.SetVertexData(words, 4);
    EXPECT_TRUE(words.empty());
    std::vector<uint16_t> idx = {0, 1, 2};
    mesh.SetIndices16(idx);
    mesh.SetBoundingBox({0, 0, 0}, {1, 1, 0});
    ASSERT_TRUE(mesh.Save(db, {1, 2, 3}));
    EXPECT_FALSE(mesh.HasVertexArray());
    EXPECT_EQ(mesh.GetVertexCount(), 3);
    std::string bounds;
    ASSERT_TRUE(db.Get(db.FullKey("meshBoundingBoxes::saved.obj").c_str(), bounds));
    ASSERT_EQ(bounds.size(), 24u);
    EXPECT_EQ(db.Get<glm::vec3>(db.FullKey("meshColors::saved.obj").c_str(), glm::vec3(0)), glm::vec3(1, 2, 3));
    // Stored once, the mesh cannot be stored again until its geometry is set anew.
    TestUtil::LogCapture log;
    EXPECT_FALSE(mesh.Save(db, {1, 2, 3}));
    EXPECT_TRUE(log.Contains("no longer in memory"));
}

TEST_F(StoreFixture, PythonReadsTheStoredRecord)
{
    SurfaceMesh mesh("py.obj");
    std::vector<float> words = {0.5f, 1.5f, 2.5f, 0.0f, -3.0f, 4.0f, 8.0f, 0.0f, 7.0f, 7.0f, 7.0f, 0.0f};
    mesh.SetVertexData(words, 4);
    std::vector<uint16_t> idx = {0, 1, 2};
    mesh.SetIndices16(idx);
    mesh.SetBoundingBox({-3, 1.5f, 2.5f}, {7, 7, 8});
    ASSERT_TRUE(mesh.Save(db, {1, 2, 3}));
    const std::string path = db.GetPath();
    db.Close();
    const char* script = R"(
import struct, sys, plyvel, lz4.block as L
db = plyvel.DB(sys.argv[1])
v = db.get(b'default::meshes::py.obj')
n = struct.unpack_from('<i', v, 0)[0]; blob = v[4:4 + n]; o = 4 + n
vb, wpv = struct.unpack_from('<ii', v, o); o += 8
m = struct.unpack_from('<i', v, o)[0]; iblob = v[o + 4:o + 4 + m]; o += 4 + m
ib, bpi = struct.unpack_from('<ii', v, o); o += 8
verts = L.decompress(blob, uncompressed_size=vb)
idx = struct.unpack('<%dH' % (ib // 2), L.decompress(iblob, uncompressed_size=ib))
pos = [struct.unpack_from('<3f', verts, i * wpv * 4) for i in range(vb // (wpv * 4))]
print(wpv, bpi, idx, pos, struct.unpack_from('<6f', v, o), len(v) - o - 24)
)";
    std::string out;
    ASSERT_EQ(TestUtil::RunPython(script, {path}, &out), 0) << out;
    EXPECT_EQ(out, "4 2 (0, 1, 2) [(0.5, 1.5, 2.5), (-3.0, 4.0, 8.0), (7.0, 7.0, 7.0)] "
                   "(-3.0, 1.5, 2.5, 7.0, 7.0, 8.0) 0\n");
}

// Stored values from elsewhere: every single-byte change and every cut of an encoded record
// either decodes to a mesh whose indices stay within its vertices or loads nothing.
TEST(MeshRecordsTest, ChangedAndCutRecordsCrashNothing)
{
    std::vector<uint32_t> words, indices;
    Strip(5, 9, words, indices);
    const std::string good = MeshRecords::Encode(
        MeshRecords::MakeGeometryRecord(words.data(), 5, 4, indices.data(), 9, {0, 0, 0}, {4, 1, 0}));
    const std::atomic<bool> cancel{false};
    TestUtil::LogCapture quiet;
    int loaded = 0;
    for (size_t at = 0; at < good.size(); ++at)
        for (int value : {0x00, 0x01, 0x7f, 0x80, 0xff})
        {
            std::string bytes = good;
            bytes[at] = char(value);
            MeshGeometryRecord record;
            if (!MeshRecords::Decode(bytes, record))
                continue;
            SurfaceMesh mesh(record, "m", cancel);
            if (!mesh.HasVertexArray())
                continue;
            ++loaded;
            const int32_t n = mesh.GetVertexCount();
            for (int32_t i = 0; i < mesh.GetIndexCount(); ++i)
                ASSERT_LT(mesh.GetIndices16() ? mesh.GetIndices16()[i] : mesh.GetIndices32()[i], uint32_t(n));
        }
    EXPECT_GT(loaded, 0);
    for (size_t length = 0; length < good.size(); ++length)
    {
        MeshGeometryRecord record;
        EXPECT_FALSE(MeshRecords::Decode(good.substr(0, length), record)) << length;
    }
}
