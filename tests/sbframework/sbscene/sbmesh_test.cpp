// Mesh records, the quad's geometry and render-proxy values, without GL.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbscene/sbrenderproxy.h"

namespace
{
// The defaults describe a valid record, so a test changes just the fields it is about: three
// vertices of 12 bytes with the position at offset 0, and -1 for each absent attribute.
struct Record
{
    int32_t position = 0, alpha = -1, colour = -1, normal = -1, uv = -1, uv2 = -1;
    int32_t vertexCount = 3, indexCount = 3, stride = 12;
};

// Writes a record; indices cycle through the vertices unless given.
SB::FileHandle Write(const Record& r, std::vector<uint32_t> indices = {}, int64_t cutBytes = 0)
{
    auto* file = new SB::MemoryFileAppenable();
    SB::FileHandle handle(file, "mesh");
    for (int32_t v : {r.position, r.alpha, r.colour, r.normal, r.uv, r.uv2, r.vertexCount, r.indexCount, r.stride})
        handle.WriteInt(v);
    // Index i names vertex i modulo the vertex count, so it stays in range. The divisor is at
    // least 1, so a count of zero or below cannot divide by zero.
    if (indices.empty())
        for (int32_t i = 0; i < r.indexCount; ++i)
            indices.push_back(static_cast<uint32_t>(i % std::max(r.vertexCount, 1)));
    for (uint32_t index : indices)
    {
        if (r.indexCount <= 65535)
            handle.WriteUInt16(static_cast<uint16_t>(index));
        else
            handle.WriteUInt(index);
    }
    // The product is taken in 64 bits, and a negative count writes nothing. Each byte holds the
    // low eight bits of its own offset, so a value read back tells which byte it came from.
    for (int64_t i = 0; i < int64_t(r.vertexCount) * r.stride; ++i)
        handle.WriteByte(static_cast<int8_t>(i));
    // The length goes with the pointer because the record contains zero bytes, which would end a C
    // string. cutBytes drops bytes from the end, where the vertex data lies.
    std::string bytes(handle.GetPointerConst(), handle.GetSize() - static_cast<size_t>(cutBytes));
    return SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), "mesh");
}
} // namespace

TEST(MeshRecord, IndexWidthFollowsTheIndexCount)
{
    Record r;
    // The largest count still written with 16-bit indices; one more switches to 32-bit.
    r.indexCount = 65535;
    std::shared_ptr<SB::Mesh> mesh;
    SB::FileHandle file = Write(r);
    SB::Read(file, mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_NE(mesh->GetRawShortIndices(), nullptr);
    EXPECT_EQ(mesh->GetRawIntIndices(), nullptr);
    // Ending exactly at the end shows that the reader used the right width: 36 header bytes, 65535
    // * 2 index bytes and 36 vertex bytes make 131142.
    EXPECT_EQ(file.Tell(), file.GetSize());

    r.indexCount = 65536; // 32-bit, with only three vertices
    file = Write(r);
    // The pointer still holds the first mesh here, so the missing short indices below also show
    // that the read replaced it.
    SB::Read(file, mesh);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetRawShortIndices(), nullptr);
    ASSERT_NE(mesh->GetRawIntIndices(), nullptr);
    EXPECT_EQ(mesh->GetRawIntIndices()[65535], 65535u % 3);
    EXPECT_EQ(file.Tell(), 36u + 4u * 65536u + 36u);
}

TEST(MeshRecord, FieldsInRecordOrder)
{
    Record r;
    r.stride = 40;
    // The offsets differ from one another and do not follow the record's field order (alpha is
    // second in the record but last in the vertex), so two swapped fields would show up.
    r.position = 0, r.alpha = 36, r.colour = 12, r.normal = 24, r.uv = 28, r.uv2 = -1;
    r.vertexCount = 4, r.indexCount = 6;
    auto mesh = SB::Mesh::ReadRecord(Write(r, {0, 1, 2, 0, 2, 3}));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::POSITION), 0);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::ALPHA), 36);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::COLOR), 12);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::NORMAL), 24);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::UV), 28);
    EXPECT_EQ(mesh->GetAttributeOffset(SB::Mesh::UV2), -1);
    EXPECT_EQ(mesh->GetVertexCount(), 4);
    EXPECT_EQ(mesh->GetIndexCount(), 6);
    EXPECT_EQ(mesh->GetStride(), 40);
    EXPECT_EQ(mesh->GetRawShortIndices()[5], 3);
    // The last of 4 * 40 = 160 vertex bytes; Write stored its offset there, and it reads back as
    // unsigned.
    EXPECT_EQ(mesh->GetRawVertices()[159], 159);
    EXPECT_EQ(mesh->GetInstanceCount(), 1);
    EXPECT_EQ(mesh->IsModelMesh(), 1);
    EXPECT_EQ(mesh->GetCollisionMesh(), nullptr);
}

TEST(MeshRecord, BadRecordsAreRefused)
{
    // Starts from the valid default, so a refusal comes from the change made by the case.
    auto with = [](auto change) {
        Record r;
        change(r);
        return r;
    };
    // Only the header: counts that claim far more than is there.
    auto headerOnly = [](const Record& r) {
        SB::FileHandle file(new SB::MemoryFileAppenable(), "mesh");
        for (int32_t v : {r.position, r.alpha, r.colour, r.normal, r.uv, r.uv2, r.vertexCount, r.indexCount, r.stride})
            file.WriteInt(v);
        // Writing left the position at the end; reading has to start at the header.
        file.Seek(0);
        return file;
    };
    // Sample limits: position 4 plus three floats ends at byte 16 of a 12-byte vertex, and index 3
    // is one past the last of three vertices. The huge counts test the size arithmetic: 0x7FFFFFFF
    // squared would wrap to 1 in 32 bits, and 0x7FFFFFFF * 4 to -4, so either could pass for a
    // small size.
    struct Case
    {
        const char* what;
        SB::FileHandle file;
    } cases[] = {
        {"negative vertex count", Write(with([](Record& r) { r.vertexCount = -1, r.indexCount = 0; }))},
        {"negative index count", headerOnly(with([](Record& r) { r.indexCount = -5; }))},
        {"zero stride with vertices", Write(with([](Record& r) { r.stride = 0; }))},
        {"position past the vertex", Write(with([](Record& r) { r.position = 4; }))},
        {"normal offset below -1", Write(with([](Record& r) { r.normal = -2; }))},
        {"index names no vertex", Write(Record(), {0, 1, 3})},
        {"vertices cut", Write(Record(), {}, 1)},
        {"huge counts", headerOnly(with([](Record& r) { r.vertexCount = r.stride = 0x7FFFFFFF, r.indexCount = 0; }))},
        {"huge index count", headerOnly(with([](Record& r) { r.indexCount = 0x7FFFFFFF; }))},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so a message from an earlier case cannot satisfy this one.
        TestUtil::LogCapture log;
        EXPECT_EQ(SB::Mesh::ReadRecord(c.file), nullptr) << c.what;
        EXPECT_TRUE(log.Contains("E: Mesh record refused: ")) << c.what << ": " << log.Text();
        EXPECT_TRUE(log.Contains("File:sbframework/sbscene/sbmesh\n")) << c.what;
    }
    TestUtil::LogCapture log;
    // Twenty bytes hold five of the nine header integers.
    std::string shortHeader(20, '\0');
    SB::FileHandle file(new SB::MemoryFile(shortHeader.data(), shortHeader.size()), "mesh");
    EXPECT_EQ(SB::Mesh::ReadRecord(file), nullptr);
    EXPECT_TRUE(log.Contains("shorter than its header"));

    // An empty mesh is a good record.
    Record empty;
    empty.vertexCount = empty.indexCount = 0;
    EXPECT_NE(SB::Mesh::ReadRecord(Write(empty)), nullptr);
}

TEST(QuadMesh, UVTable)
{
    SB::QuadMesh quad;
    int count = 0;
    glm::vec2 origin(0.25f, 0.5f), size(0.5f, 0.25f);
    auto vertices = quad.GenerateVertices(&origin, &size, &count);
    ASSERT_EQ(count, 4);
    const glm::vec2 positions[4] = {{-1, -1}, {-1, 1}, {1, 1}, {1, -1}};
    // u runs from 0.25 to 0.25 + 0.5 = 0.75. v is flipped: the lower corners take 0.5 + 0.25 =
    // 0.75 and the upper ones 0.5, so the texture's first row ends up on top.
    const glm::vec2 uvs[4] = {{0.25f, 0.75f}, {0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 0.75f}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(vertices[i].position, positions[i]) << i;
        EXPECT_EQ(vertices[i].uv, uvs[i]) << i;
    }
    auto indices = quad.GenerateIndices(&count);
    ASSERT_EQ(count, 6);
    // Both triangles run counter-clockwise for the positions above.
    EXPECT_EQ(std::vector<uint16_t>(indices.get(), indices.get() + 6), (std::vector<uint16_t>{0, 2, 1, 0, 3, 2}));
    // Two vec2 without padding; the GL test of the quad reads its vertices back as four floats
    // each.
    EXPECT_EQ(sizeof(SB::GeneratedMesh::Vertex), 16u);
    EXPECT_EQ(quad.IsModelMesh(), 0);
    EXPECT_EQ(quad.GetCollisionMesh(), nullptr);
    EXPECT_EQ(quad.GetTransform(), glm::mat3(1.0f));
}

TEST(RenderProxy, ColoursAreStoredLinear)
{
    SB::RenderProxy proxy;
    EXPECT_EQ(proxy.GetColor(), glm::vec4(1.0f));
    ASSERT_EQ(proxy.GetWorldMatrices().size(), 1u);
    proxy.SetColor(glm::vec4(0.5f));
    // 0.5 ^ 2.2 = 0.21763764. Alpha is coverage rather than colour and stays at 0.5.
    EXPECT_FLOAT_EQ(proxy.GetColor().r, 0.21763764f);
    EXPECT_FLOAT_EQ(proxy.GetColor().b, 0.21763764f);
    EXPECT_EQ(proxy.GetColor().a, 0.5f);
    EXPECT_EQ(proxy.GetColors().size(), 1u);

    SB::RenderProxy fresh;
    fresh.AddColor(glm::vec4(1.0f, 0.0f, 0.5f, 1.0f));
    ASSERT_EQ(fresh.GetColors().size(), 2u);
    EXPECT_EQ(fresh.GetColors()[0], glm::vec4(1.0f)); // the white default stays first
    // With no colours left GetColor answers transparent black rather than the white default.
    fresh.ClearColors();
    EXPECT_EQ(fresh.GetColor(), glm::vec4(0.0f));

    glm::mat4 m = glm::mat4(2.0f);
    fresh.SetWorldMatrixAt(m, 5); // appends, does not pad
    ASSERT_EQ(fresh.GetWorldMatrices().size(), 2u);
    EXPECT_EQ(fresh.GetWorldMatrices()[1], m);
    // An index inside the list overwrites its entry, unlike the 5 above.
    fresh.SetWorldMatrixAt(glm::mat4(3.0f), 0);
    EXPECT_EQ(fresh.GetWorldMatrices()[0], glm::mat4(3.0f));
    fresh.SetWorldMatrix(m);
    EXPECT_EQ(fresh.GetWorldMatrices().size(), 1u);

    // A copy shares the mesh and copies the values.
    auto mesh = std::make_shared<SB::Mesh>();
    fresh.SetMesh(mesh);
    SB::RenderProxy copy = fresh;
    EXPECT_EQ(copy.GetMesh(), mesh);
    // The colours of fresh were cleared above; its list staying empty shows that the copy has a
    // list of its own.
    copy.SetColor(glm::vec4(0.0f));
    EXPECT_EQ(fresh.GetColors().size(), 0u);
}
