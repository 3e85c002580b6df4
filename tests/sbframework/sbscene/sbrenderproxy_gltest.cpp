// Buffers, meshes, the quad and render proxies drawing into a frame buffer on a real context;
// pixels are read back and the render statistics checked.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbrenderstats.h"
#include "sbframework/sbscene/sbmesh.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// Pixel p has its centre at (p + 0.5) / 16 - 1 in clip space, so pixel 16 lies just right of the
// middle, at 0.03125.
constexpr int kSize = 32;

// Gives each test a bound and cleared target, so a test can draw at once and read the pixels back.
class DrawTest : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before GL is used.
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        // Alpha is cleared to 0 and the draws here write a higher alpha, so a pixel with alpha 0
        // was not drawn.
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // The tests call Update again after drawing and read the counts then; this call keeps
        // earlier work out of them.
        SB::RenderStats::GetInstance().Update(0.0f); // start a fresh frame
    }
    void TearDown() override
    {
        m_target.Unbind();
        TestUtil::GLTest::TearDown();
    }

    // A square of half size h around the origin, in the z = 0 plane.
    static std::shared_ptr<SB::Mesh> Square(float h)
    {
        // Corners run counter-clockwise from the lower left, three floats or 12 bytes each; the
        // two triangles share the diagonal from 0 to 2.
        const float positions[] = {-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0};
        const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
        auto mesh = std::make_shared<SB::Mesh>();
        mesh->SetVertexData(positions, 4, 12);
        mesh->SetIndices(indices, 6);
        mesh->SetAttributeOffset(SB::Mesh::POSITION, 0);
        return mesh;
    }

    // A white surface leaves the proxy's or instance's colour unchanged in the picture, so a test
    // can compare it directly.
    static std::shared_ptr<SB::MaterialInstance> Unlit(const glm::vec3& surface = glm::vec3(1.0f))
    {
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("UnlitColor.fs", "UnlitColor.vs", "");
        auto instance = SB::MaterialManager::Instance()->CreateMaterial("UnlitColor", shader)->CreateInstance("unlit");
        instance->SetVec3("u_unlitColor", surface);
        return instance;
    }

    // Rows count from the bottom, as in GL, so a large y is near the top of the picture.
    static std::vector<uint8_t> Pixel(int x, int y) { return TestUtil::ReadPixelsRGBA(x, y, 1, 1); }

    SB::FBO m_target;
};
} // namespace

TEST_F(DrawTest, ProxyLeavesItsLinearColour)
{
    SB::RenderProxy proxy;
    proxy.SetMesh(Square(1.0f));
    proxy.UploadMesh(false);
    proxy.SetMaterial(Unlit());
    proxy.SetColor(glm::vec4(0.5f, 0.5f, 0.5f, 0.5f));
    // With identity matrices the model's coordinates are clip coordinates, so the square from -1
    // to 1 fills the target.
    proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f));
    // 0.5 ^ 2.2 = 0.21763764, stored as 0.21763764 * 255 = 55.5 -> 55 in an 8-bit target.
    EXPECT_EQ(Pixel(16, 16), (std::vector<uint8_t>{55, 55, 55, 128}));
    EXPECT_EQ(Pixel(0, 0), Pixel(31, 31));

    // Closes the frame so that its counts can be read.
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 1);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 2);
    // The raw arrays went with the upload.
    auto* mesh = static_cast<SB::Mesh*>(proxy.GetMesh().get());
    EXPECT_EQ(mesh->GetRawVertices(), nullptr);
    EXPECT_EQ(mesh->GetRawShortIndices(), nullptr);
}

TEST_F(DrawTest, InstancesComeFromTheOwnersUpload)
{
    auto mesh = Square(0.1f);
    // The first argument releases the raw arrays after the upload; the instance data set below is
    // uploaded separately.
    mesh->Upload(true, false);
    std::vector<glm::mat4> matrices;
    std::vector<glm::vec4> colours;
    for (int i = 0; i < 5; ++i)
    {
        // Centres are 0.4 apart and squares 0.2 wide, which leaves gaps of 0.2 where the
        // background must show.
        matrices.push_back(glm::translate(glm::mat4(1.0f), glm::vec3(-0.8f + 0.4f * i, 0.0f, 0.0f)));
        colours.push_back(glm::vec4(0.2f * (i + 1), 1.0f, 0.0f, 1.0f));
    }
    mesh->SetInstanceCount(5);
    mesh->SetInstanceMatrices(matrices.data());
    mesh->SetInstanceColors(colours.data());
    mesh->UploadInstanceColors();
    mesh->UploadInstanceMatrices();
    EXPECT_EQ(mesh->GetBuffer().GetInstanceCount(), 5);

    // With two world matrices the proxy draws whatever instance data the mesh holds.
    SB::RenderProxy proxy;
    proxy.SetMesh(mesh);
    proxy.SetMaterial(Unlit());
    // The proxy starts with one matrix, so index 1 appends a second. Its identity value does not
    // place anything: the squares appear at the matrices uploaded through the mesh.
    proxy.SetWorldMatrixAt(glm::mat4(1.0f), 1);
    proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f));
    for (int i = 0; i < 5; ++i)
    {
        int x = static_cast<int>((0.1f + 0.2f * i) * kSize); // instance centres at 3, 9, 16, 22, 28
        auto p = Pixel(x, 16);
        // Red rises in steps of 51, from 51 to 255, so a wrong colour for an instance exceeds the
        // tolerance of 1, which is there for rounding.
        EXPECT_NEAR(p[0], 0.2f * (i + 1) * 255.0f, 1.0f) << "instance " << i;
        EXPECT_EQ(p[1], 255) << "instance " << i;
    }
    // Pixel 6 has its centre at -0.594, between the first square's right edge at -0.7 and the
    // second's left edge at -0.5.
    EXPECT_EQ(Pixel(6, 16)[1], 0); // between instances
    EXPECT_EQ(Pixel(16, 28)[1], 0);

    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 1);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 5 * 2);
}

TEST_F(DrawTest, OutOfRangeIndicesAreReportedAndNotDrawn)
{
    const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0};
    // The two index widths report the same condition with different levels and line numbers. The
    // line number is compared as text, so it has to match what the mesh logs.
    struct Case
    {
        bool wide;
        const char* level;
        int line;
    } cases[] = {{false, "E: ", 62}, {true, "W: ", 46}};
    for (const Case& c : cases)
    {
        auto mesh = std::make_shared<SB::Mesh>();
        mesh->SetVertexData(positions, 3, 12);
        mesh->SetAttributeOffset(SB::Mesh::POSITION, 0);
        if (c.wide)
        {
            // Two bad indices for three vertices: 3 is one past the end, and 0xFFFFFFFF would be
            // -1 if taken as signed.
            const uint32_t indices[] = {0, 3, 2, 0, 1, 0xFFFFFFFFu};
            mesh->SetIndices(indices, 6);
        }
        else
        {
            const uint16_t indices[] = {0, 3, 2, 0, 1, 3};
            mesh->SetIndices(indices, 6);
        }
        TestUtil::LogCapture log;
        SB::RenderProxy proxy;
        proxy.SetMesh(mesh);
        proxy.UploadMesh(false);
        std::string report = std::string(c.level) +
                             "m_rawIntIndices[i] < 0 || m_rawIntIndices[i] >= m_verticesCount\n"
                             "File:sbframework/sbscene/sbmesh\nline:" +
                             std::to_string(c.line) + "\n";
        std::string text = log.Text();
        size_t first = text.find(report);
        ASSERT_NE(first, std::string::npos) << text;
        // The search resumes one character after the first match, so it needs a second report to
        // succeed.
        EXPECT_NE(text.find(report, first + 1), std::string::npos) << "one report per bad index";
        // One bad index empties the whole index buffer; the good ones are not kept either.
        EXPECT_EQ(mesh->GetBuffer().GetIndexCount(), 0);
        proxy.SetMaterial(Unlit());
        proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f));
    }
    // This pixel's centre, about (0.53, -0.47), lies inside the triangle that the three vertices
    // span, so a draw with repaired indices would colour it.
    EXPECT_EQ(Pixel(24, 8)[3], 0);
    SB::RenderStats::GetInstance().Update(0.0f);
    // Covers both cases, since the frame was not updated between them.
    EXPECT_EQ(SB::RenderStats::GetInstance().GetDrawCalls(), 0);
}

TEST_F(DrawTest, UploadKeepsOrReleasesRawData)
{
    auto mesh = Square(0.5f);
    mesh->Upload(false, false);
    float first[12] = {}, second[12] = {};
    // Reads four vertices of three floats, filling the 12 values.
    mesh->GetBuffer().ReadVertices(first, 4, 3);
    // A second upload has the same data to send because the first one kept the raw arrays.
    mesh->Upload(false, false);
    mesh->GetBuffer().ReadVertices(second, 4, 3);
    EXPECT_EQ(std::vector<float>(first, first + 12), std::vector<float>(second, second + 12));
    // The x of the second corner, which is the half size.
    EXPECT_EQ(first[3], 0.5f);
    uint16_t indices[6] = {};
    mesh->GetBuffer().ReadIndices(indices, 6);
    EXPECT_EQ(indices[5], 3);
    EXPECT_EQ(mesh->GetBuffer().GetIndexType(), GL_UNSIGNED_SHORT);

    mesh->Upload(true, false);
    EXPECT_EQ(mesh->GetRawVertices(), nullptr);
    mesh->Upload(true, false); // nothing left to upload: empty buffers
    // Starts at -1 so that the 0 expected below has to come from the query.
    GLint size = -1;
    glBindBuffer(GL_ARRAY_BUFFER, mesh->GetBuffer().GetVertexBuffer());
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 0);

    // No index array at all: nothing is uploaded and the vertices still go.
    auto bare = std::make_shared<SB::Mesh>();
    const float one[3] = {0, 0, 0};
    bare->SetVertexData(one, 1, 12);
    bare->Upload(true, false);
    EXPECT_EQ(bare->GetRawVertices(), nullptr);
}

TEST_F(DrawTest, BufferIndexWidthsAndRelease)
{
    SB::MeshBuffer never;
    never.Release(); // never created: nothing happens

    const float vertices[6] = {1, 2, 3, 4, 5, 6};
    // 70000 does not fit in 16 bits, where it would become 4464, so reading it back proves that
    // the full width was kept.
    const uint32_t wide[3] = {0, 1, 70000};
    SB::MeshBuffer buffer;
    buffer.Create();
    buffer.Upload(vertices, 2, 12, wide, 3, 4);
    EXPECT_EQ(buffer.GetIndexType(), GL_UNSIGNED_INT);
    GLint size = 0;
    // The sizes are queried by target, so both buffers have to be bound first: 3 indices * 4 bytes
    // = 12 and 2 vertices * 12 bytes = 24.
    buffer.BindBuffers();
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 12);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 24);
    buffer.Unbind();
    uint32_t back[3] = {};
    buffer.ReadIndices(back, 3);
    EXPECT_EQ(back[2], 70000u);

    const uint16_t narrow[3] = {2, 1, 0};
    // The same buffers are filled again with another index size; the type has to follow and the
    // old 12 bytes shrink to 3 * 2 = 6.
    buffer.Upload(vertices, 2, 12, narrow, 3, 2);
    EXPECT_EQ(buffer.GetIndexType(), GL_UNSIGNED_SHORT);
    buffer.BindBuffers();
    glGetBufferParameteriv(GL_ELEMENT_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 6);
    buffer.Unbind();
    buffer.Upload(vertices, 2, 12, narrow, 3, 3); // any other size keeps the type
    EXPECT_EQ(buffer.GetIndexType(), GL_UNSIGNED_SHORT);

    // Kept in a local because Release sets the buffer's own name to 0, and the old name is needed
    // to ask GL whether it is gone.
    GLuint name = buffer.GetVertexBuffer();
    EXPECT_TRUE(glIsBuffer(name));
    buffer.Release();
    EXPECT_FALSE(glIsBuffer(name));
    EXPECT_EQ(buffer.GetVertexBuffer(), 0u);
}

TEST_F(DrawTest, QuadShowsTexturesUpright)
{
    // A 2 x 2 texture stored top row first: red, green on top; blue, white below.
    const uint8_t texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    auto texture = SB::Texture::Create();
    texture->Bind(0);
    // GL places the first row given at v = 0, so the picture is upright because the quad gives its
    // upper corners the smaller v.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    // The default minifying filter needs mipmaps, which this texture lacks. Nearest filtering also
    // keeps the four colours unmixed, so the pixels can be compared exactly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture->Unbind();

    auto quad = std::make_shared<SB::QuadMesh>();
    // A value that must not survive: Regenerate puts the rectangle into the vertices' UVs and
    // resets the transform to offset 0, scale 1, as checked below.
    quad->SetTextureTransform(glm::vec4(0.5f, 0.5f, 0.5f, 0.5f));
    glm::vec2 origin(0.0f), size(1.0f);
    quad->Regenerate(&origin, &size);
    EXPECT_EQ(quad->GetTextureTransform(), glm::vec4(0.0f, 0.0f, 1.0f, 1.0f));

    SB::Shader* sprite = SB::ShaderManager::Instance()->GetShader("Sprite.fs", "Sprite.vs", "");
    auto material = SB::MaterialManager::Instance()->CreateMaterial("Sprite", sprite);
    auto instance = material->CreateInstance("sprite");
    material->FindParameter("u_local2dTransform")->SetMat3(instance->GetValues(), glm::mat3(1.0f));
    instance->m_textures.push_back(texture);
    SB::RenderProxy proxy;
    proxy.SetMesh(quad);
    proxy.SetMaterial(instance);
    proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f));
    EXPECT_EQ(Pixel(4, 28), (std::vector<uint8_t>{255, 0, 0, 255}));    // top left
    EXPECT_EQ(Pixel(28, 28), (std::vector<uint8_t>{0, 255, 0, 255}));   // top right
    EXPECT_EQ(Pixel(4, 4), (std::vector<uint8_t>{0, 0, 255, 255}));     // bottom left
    EXPECT_EQ(Pixel(28, 4), (std::vector<uint8_t>{255, 255, 255, 255})); // bottom right
    SB::RenderStats::GetInstance().Update(0.0f);
    EXPECT_EQ(SB::RenderStats::GetInstance().GetTriangles(), 2);

    // A sub-rectangle of the texture: the right column only, through the proxy's UV scale.
    glClear(GL_COLOR_BUFFER_BIT);
    glm::vec2 rightOrigin(0.5f, 0.0f), rightSize(0.5f, 1.0f);
    quad->Regenerate(&rightOrigin, &rightSize);
    float uvs[8] = {};
    // Vertex 0 is the lower left corner, so it gets u = 0.5 and the flipped v = 0 + 1.
    quad->GetBuffer().ReadVertices(uvs, 2, 4); // {x, y, u, v} of vertices 0 and 1
    EXPECT_EQ(uvs[2], 0.5f);
    EXPECT_EQ(uvs[3], 1.0f);
    proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f));
    // The right column now spans the whole width, green above white. The proxy needed no new call
    // because it shares the regenerated quad.
    EXPECT_EQ(Pixel(4, 28), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(4, 4), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST_F(DrawTest, QuadWithoutUVAttribute)
{
    // Halving the positions makes the quad cover pixels 8 to 23, which leaves (2, 2) as
    // background.
    const char* vertex = "#version 450\nin vec2 a_pos;\nvoid main() { gl_Position = vec4(a_pos * 0.5, 0.0, 1.0); }\n";
    const char* fragment = "#version 450\nout vec4 c;\nvoid main() { c = vec4(1.0, 1.0, 0.0, 1.0); }\n";
    SB::Shader shader;
    ASSERT_EQ(shader.LoadFromSource("", "plain", vertex, fragment, nullptr), 0);
    // The test depends on this: the program has no UV input, so the quad must draw without setting
    // that attribute.
    ASSERT_EQ(shader.a_uv.location, -1);
    SB::QuadMesh quad;
    glm::vec2 origin(0.0f), size(1.0f);
    quad.Regenerate(&origin, &size);
    SB::UseProgram(shader.GetProgramID());
    quad.Draw(shader);
    EXPECT_EQ(Pixel(16, 16), (std::vector<uint8_t>{255, 255, 0, 255}));
    EXPECT_EQ(Pixel(2, 2)[3], 0);
    // Starts at 1 so that the 0 below comes from GL; Draw must leave the position array disabled.
    GLint enabled = 1;
    glGetVertexAttribiv(static_cast<GLuint>(shader.a_pos.location), GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, 0);
}

TEST_F(DrawTest, DrawWithShaderUsesTheCallersProgram)
{
    auto mesh = Square(1.0f);
    mesh->Upload(true, false);
    SB::RenderProxy proxy;
    proxy.SetMesh(mesh);
    // Blue, while the proxy's colour is set to red further down: a red pixel shows that the
    // caller's program drew the mesh and not the material's.
    auto material = Unlit(glm::vec3(0.0f, 0.0f, 1.0f));
    proxy.SetMaterial(material);
    proxy.DrawInstanced(glm::mat4(1.0f), glm::vec3(0.0f)); // uploads one instance (white)
    glClear(GL_COLOR_BUFFER_BIT);

    // The position is the one vertex input; transform and colour arrive as uniforms, which
    // DrawWithShader has to fill from its matrix and the proxy.
    const char* vertex = "#version 450\nin vec3 a_pos;\nuniform mat4 u_WVP;\nuniform vec4 u_color;\n"
                         "out vec4 v;\nvoid main() { v = u_color; gl_Position = u_WVP * vec4(a_pos, 1.0); }\n";
    const char* fragment = "#version 450\nin vec4 v;\nout vec4 c;\nvoid main() { c = v; }\n";
    SB::Shader shader;
    ASSERT_EQ(shader.LoadFromSource("", "plain", vertex, fragment, nullptr), 0);
    SB::UseProgram(shader.GetProgramID());
    // Components of 0 and 1 are unchanged by the linear conversion, so the pixel is exactly 255,
    // 0, 0.
    proxy.SetColor(glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
    // Shrinks the square to -0.5 to 0.5, or pixels 8 to 23; a matrix that was not applied would
    // colour (2, 2) as well.
    glm::mat4 half = glm::scale(glm::mat4(1.0f), glm::vec3(0.5f));
    proxy.DrawWithShader(shader, half, glm::vec3(0.0f));
    EXPECT_EQ(Pixel(16, 16), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(Pixel(2, 2)[3], 0); // u_WVP = VP x W shrank it
}
