// Materials on a real context: the parameter layout from a program, XML defaults, instance
// uploads, globals shared across materials and texture units.
#include <gtest/gtest.h>

#include <cstring>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
// The newline after the version directive is required, because a preprocessor directive ends with
// its line. This stage declares no uniforms, so every parameter a material finds comes from the
// fragment source of the test.
const char* kVertex = "#version 450\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n";

class MaterialGL : public TestUtil::GLTest
{
protected:
    // Returns a raw pointer that stays owned by m_shaders, so callers must not delete it. The
    // checks are EXPECT rather than ASSERT because gtest's fatal assertions only compile in
    // functions returning void.
    SB::Shader* Program(const std::string& fragment)
    {
        m_shaders.emplace_back(new SB::Shader());
        // The capture must be ended by GetCapturedStdout before another one starts. A printed
        // "ERROR" fails the test even when LoadFromSource returns 0.
        testing::internal::CaptureStdout();
        EXPECT_EQ(m_shaders.back()->LoadFromSource("", "test", kVertex, fragment.c_str(), nullptr), 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        return m_shaders.back().get();
    }

    // Holding pointers keeps each shader at a fixed address when the vector grows, so a test can
    // call Program twice and still use the first result.
    std::vector<std::unique_ptr<SB::Shader>> m_shaders;
};

// Reads from the program object, not from an instance's value block, so it shows what was really
// uploaded. The program need not be current. count must cover the whole uniform (3 for a vec3, 16
// for a mat4), since GL writes all its components. The -1 fill stays visible if GL writes nothing.
std::vector<float> UniformValues(SB::Shader* shader, const char* name, int count)
{
    std::vector<float> values(static_cast<size_t>(count), -1.0f);
    glGetUniformfv(shader->GetProgramID(), shader->GetUniform(name).location, values.data());
    return values;
}
} // namespace

TEST_F(MaterialGL, LayoutInNameOrder)
{
    // The uniforms are declared in the reverse of name order, so a layout that followed
    // declaration order would fail. Each one contributes to the output because a linker may drop
    // unused uniforms.
    SB::Shader* shader = Program("#version 450\nuniform sampler2D u_texture;\nuniform vec4 u_color;\n"
                                 "uniform float u_brightness;\nout vec4 c;\n"
                                 "void main() { c = texture(u_texture, vec2(0.5)) * u_color * u_brightness; }\n");
    auto material = SB::MaterialManager::Instance()->CreateMaterial("layout", shader);
    ASSERT_EQ(material->GetParameterCount(), 3);
    // Offsets count 4-byte words: the float takes word 0, the vec4 words 1 to 4 and the sampler
    // word 5. That makes 6 words, or 24 bytes.
    struct Row
    {
        const char* name;
        uint32_t offset;
        int32_t type;
    } rows[] = {{"u_brightness", 0, SB::Shader::SB_FLOAT},
                {"u_color", 1, SB::Shader::SB_FLOAT_VEC4},
                {"u_texture", 5, SB::Shader::SB_SAMPLER_2D}};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(material->GetParameterIndex(rows[i].name), i);
        EXPECT_EQ(material->GetParameter(i)->GetOffset(), rows[i].offset) << rows[i].name;
        EXPECT_EQ(material->GetParameter(i)->GetType(), rows[i].type);
        EXPECT_FALSE(material->GetParameter(i)->IsGlobal());
    }
    EXPECT_EQ(material->GetWordCount() * 4, 24u);
    EXPECT_EQ(material->GetParameterIndex("u_missing"), -1);
    EXPECT_EQ(material->FindParameter("u_missing"), nullptr);

    // Instance uploads reach the program.
    auto instance = material->CreateInstance("one");
    EXPECT_EQ(instance->GetMaterial(), material);
    material->FindParameter("u_color")->SetVec4(instance->GetValues(), glm::vec4(0.1f, 0.2f, 0.3f, 0.4f));
    material->FindParameter("u_brightness")->SetFloat(instance->GetValues(), 2.5f);
    material->FindParameter("u_texture")->SetInt(instance->GetValues(), 3);
    // The setters above wrote to the instance's own block, and Bind carries those values to the
    // program. Exact float comparison works below because the values are copied without
    // arithmetic.
    instance->Bind();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), shader->GetProgramID());
    // The cached program id has to agree with what GL itself reports as current.
    EXPECT_EQ(SB::g_currentProgram, shader->GetProgramID());
    EXPECT_EQ(UniformValues(shader, "u_color", 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(UniformValues(shader, "u_brightness", 1), (std::vector<float>{2.5f}));
    GLint unit = -1;
    glGetUniformiv(shader->GetProgramID(), shader->GetUniform("u_texture").location, &unit);
    EXPECT_EQ(unit, 3);
    instance->Unbind();
}

TEST_F(MaterialGL, TypesWithoutStorageShareTheNextOffset)
{
    // In name order, u_a takes no words, so u_b also starts at 0. The ivec3 does take 3 words,
    // which puts u_c at 3 and the total at 4.
    SB::Shader* shader = Program("#version 450\nuniform samplerCube u_a;\nuniform ivec3 u_b;\nuniform float u_c;\n"
                                 "out vec4 c;\nvoid main() { c = texture(u_a, vec3(1.0)) * float(u_b.x) * u_c; }\n");
    auto material = SB::MaterialManager::Instance()->CreateMaterial("cube", shader);
    ASSERT_EQ(material->GetParameterCount(), 3);
    EXPECT_EQ(material->FindParameter("u_a")->GetOffset(), 0u);
    EXPECT_EQ(material->FindParameter("u_b")->GetOffset(), 0u);
    EXPECT_EQ(material->FindParameter("u_c")->GetOffset(), 3u);
    EXPECT_EQ(material->GetWordCount(), 4u);
    auto instance = material->CreateInstance("i");
    int values[3] = {4, 5, 6};
    // Fills words 0 to 2, the slot of u_b, and leaves word 3 for u_c alone.
    std::memcpy(instance->GetValues(), values, sizeof values);
    instance->Bind(); // the ivec3 and the cube sampler are never uploaded
    GLint b[3] = {-1, -1, -1};
    glGetUniformiv(shader->GetProgramID(), shader->GetUniform("u_b").location, b);
    // Linking sets uniforms to zero, so 0 means that the 4 in the block never arrived. The -1 fill
    // rules out a query that wrote nothing.
    EXPECT_EQ(b[0], 0);
}

TEST_F(MaterialGL, XmlDefaultsSeedEveryInstance)
{
    std::filesystem::path dir = TestUtil::ResourceScratch() / "materials";
    std::filesystem::create_directories(dir);
    std::string fragment = "#version 450\nuniform vec3 u_unlitColor;\nuniform float u_gain;\nuniform mat4 u_extra;\n"
                           "out vec4 c;\nvoid main() { c = u_extra * vec4(u_unlitColor * u_gain, 1.0); }\n";
    TestUtil::WriteBytes(dir / "XmlTest.fs", fragment.data(), fragment.size());
    TestUtil::WriteBytes(dir / "XmlTest.vs", kVertex, std::strlen(kVertex));
    // Must come before LoadMaterial, because the shader element gives bare file names.
    SB::ShaderManager::Instance()->SetBasePath("materials/");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<material name="Tinted">
        <shader fs="XmlTest.fs" vs="XmlTest.vs"/>
        <parameter name="u_unlitColor" type="vec3" value="0.25 0.5 0.75"/>
        <parameter name="u_gain" type="mat4" value="1 2 3"/>
        <parameter name="u_extra" type="mat4" value="2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1"/>
        <parameter name="u_notThere" type="float" value="1"/>
    </material>)"));
    // Has to exist before the load to catch the message about u_gain, a float uniform given a mat4
    // value.
    TestUtil::LogCapture log;
    auto material = SB::MaterialManager::Instance()->LoadMaterial(doc.child("material"));
    EXPECT_EQ(material->GetName(), "Tinted");
    EXPECT_EQ(material->GetShader(), SB::ShaderManager::Instance()->GetShader("XmlTest.fs", "XmlTest.vs", ""));
    EXPECT_TRUE(log.Contains("Parameter \"u_gain\" of type \"mat4\" does not fit its uniform")) << log.Text();

    auto a = material->CreateInstance("a");
    auto b = material->CreateInstance("b");
    // Changes only b; the checks on a show that the defaults are copied per instance.
    b->SetVec3("u_unlitColor", glm::vec3(1.0f, 0.0f, 0.0f));
    b->SetVec3("u_nothing", glm::vec3(9.0f)); // unknown names do nothing
    SB::Shader* shader = material->GetShader();
    a->Bind();
    EXPECT_EQ(UniformValues(shader, "u_unlitColor", 3), (std::vector<float>{0.25f, 0.5f, 0.75f}));
    // The rejected default leaves 0, not the leading 1 of "1 2 3".
    EXPECT_EQ(UniformValues(shader, "u_gain", 1), (std::vector<float>{0.0f}));
    // Element 5 is column 1, row 1 of the matrix, on the diagonal, where the XML has 2.
    EXPECT_EQ(UniformValues(shader, "u_extra", 16)[5], 2.0f);
    // Both instances use the same program, so b's Bind overwrites a's values and a had to be
    // checked first.
    b->Bind();
    EXPECT_EQ(UniformValues(shader, "u_unlitColor", 3), (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

TEST_F(MaterialGL, GlobalsAreSharedByMaterials)
{
    SB::Shader* first = Program("#version 450\nuniform vec3 u_sunDirection;\nuniform float u_x;\nout vec4 c;\n"
                                "void main() { c = vec4(u_sunDirection, u_x); }\n");
    SB::Shader* second = Program("#version 450\nuniform float u_a;\nuniform float u_b;\nuniform vec3 u_sunDirection;\n"
                                 "out vec4 c;\nvoid main() { c = vec4(u_sunDirection * u_a, u_b); }\n");
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<m><parameter name="u_sunDirection" global="true" type="vec3" value="5 5 5"/></m>)"));
    SB::MaterialManager* manager = SB::MaterialManager::Instance();
    auto one = manager->CreateMaterial("one", first);
    auto two = manager->CreateMaterial("two", second);
    one->LoadParameters(doc.child("m"));
    two->LoadParameters(doc.child("m"));
    SB::Parameter* p1 = one->FindParameter("u_sunDirection");
    SB::Parameter* p2 = two->FindParameter("u_sunDirection");
    EXPECT_TRUE(p1->IsGlobal());
    EXPECT_TRUE(p2->IsGlobal());
    // As ordinary parameters they would sit at words 0 and 2, since u_a and u_b sort first in the
    // second program. Equal offsets therefore point to one shared slot, while locations remain
    // specific to each program.
    EXPECT_EQ(p1->GetOffset(), p2->GetOffset());
    EXPECT_EQ(p1->GetLocation(), first->GetUniform("u_sunDirection").location);
    EXPECT_EQ(p2->GetLocation(), second->GetUniform("u_sunDirection").location);

    // Written once in the global block, uploaded by both.
    manager->FindGlobalParameter("u_sunDirection")->SetVec3(manager->GetGlobalValues(), glm::vec3(1.0f, 2.0f, 3.0f));
    auto i1 = one->CreateInstance("i1");
    auto i2 = two->CreateInstance("i2");
    i1->Bind();
    i2->Bind();
    // Uniform values belong to their program, so the first one can still be read after i2 is
    // bound.
    EXPECT_EQ(UniformValues(first, "u_sunDirection", 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(UniformValues(second, "u_sunDirection", 3), (std::vector<float>{1.0f, 2.0f, 3.0f}));
}

TEST_F(MaterialGL, TexturesGoToConsecutiveUnits)
{
    SB::Shader* shader = Program("#version 450\nuniform sampler2D u_texture;\nout vec4 c;\n"
                                 "void main() { c = texture(u_texture, vec2(0.5)); }\n");
    auto instance = SB::MaterialManager::Instance()->CreateMaterial("textured", shader)->CreateInstance("t");
    for (int i = 0; i < 3; ++i)
        instance->m_textures.push_back(SB::Texture::Create());
    instance->m_textures.push_back(nullptr); // an empty slot is skipped
    instance->Bind();
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    // The last real texture, at index 2, leaves its unit active; the null entry at index 3 does
    // not move it.
    EXPECT_EQ(active, GL_TEXTURE2);
    for (int i = 0; i < 3; ++i)
    {
        // The binding query only reports the active unit, so each unit is selected before it is
        // read.
        glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), instance->m_textures[i]->m_id);
    }
    instance->Unbind();
    for (int i = 0; i < 3; ++i)
    {
        glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(bound, 0);
    }
    // The active unit is context state, so the loop's last choice is reset to unit 0.
    glActiveTexture(GL_TEXTURE0);
}
