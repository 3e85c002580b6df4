// The material factory on a real context with the shipped "Materials.xml": the five materials
// build, and the rule table picks material, instance name, textures and the unlit colour.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "materialmanager/materialfactory.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtexture/pvrtestfile.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// Each test gets the context from GLTest, the shipped resources for the material list and shaders,
// and three small textures written to the scratch folder. The textures are written here because
// CreateMaterial looks them up by name in the test bodies.
class MaterialFactoryGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        // A fatal assertion in the base SetUp leaves that function but not this one, so it is
        // checked here before anything relies on the context.
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        // The textures the descriptions name, as small PVR files.
        const std::filesystem::path textures = TestUtil::ResourceScratch() / "Textures";
        std::filesystem::create_directories(textures);
        // 4 by 4 pixels is enough: a width of 4 later shows that the file was loaded, whereas a
        // request for a missing file leaves a texture of width 0.
        for (const char* name : {"mf_bark.pvr", "mf_glow.pvr", "mf_light.pvr"})
        {
            const PVRTest::Header header = PVRTest::RGBA8(4, 4);
            const std::vector<unsigned char> file = PVRTest::Build(header, PVRTest::Data(header));
            TestUtil::WriteBytes(textures / name, file.data(), file.size());
        }
    }
};

// A channel holding a plain colour, with alpha fixed at 1. The factor matters for channel 8, where
// the glass rule compares it with 0.8.
SB::MaterialChannel Colour(float r, float g, float b, float factor = 1.0f)
{
    SB::MaterialChannel channel;
    channel.kind = SB::MaterialChannel::KIND_COLOUR;
    channel.colour = glm::vec4(r, g, b, 1.0f);
    channel.factor = factor;
    return channel;
}

// Takes the name with its source extension, such as "mf_bark.png"; the factory turns it into
// "mf_bark.pvr" before it asks for the texture.
SB::MaterialChannel Texture(const char* name)
{
    SB::MaterialChannel channel;
    channel.kind = SB::MaterialChannel::KIND_TEXTURE;
    channel.texture = name;
    return channel;
}

// Fetches a texture by its final .pvr name so that it can be compared by pointer, which relies on
// the manager handing out the same object for a repeated name.
std::shared_ptr<SB::Texture> Shared(const char* name) { return SB::TextureManager::GetInstance()->GetTexture(name, true); }
} // namespace

TEST_F(MaterialFactoryGL, TheFiveMaterialsBuild)
{
    MaterialFactory factory;
    TestUtil::LogCapture log;
    // The two captures serve different checks: the log must be exactly one line, while standard
    // output may hold text as long as "ERROR" is not in it.
    testing::internal::CaptureStdout();
    factory.LoadMaterials();
    const std::string compiler = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.Text(), "I: Reading material list: Materials.xml\n");
    EXPECT_EQ(compiler.find("ERROR"), std::string::npos) << compiler;
    ASSERT_EQ(factory.materials.size(), 5u);
    for (const char* name : {"GlassDisplay", "UnlitColor", "UnlitTexture", "LitTextureLightmap", "LitTexture"})
    {
        // Asserted rather than expected, because at() below throws for a name that is not in the
        // map.
        ASSERT_TRUE(factory.materials.count(name)) << name;
        SB::Material& material = *factory.materials.at(name);
        EXPECT_EQ(material.GetName(), name);
        ASSERT_NE(material.GetShader(), nullptr) << name;
        EXPECT_NE(material.GetShader()->GetProgramID(), 0u) << name;
    }
    // The textured programs read their textures where the render proxy puts them.
    EXPECT_NE(factory.materials.at("LitTexture")->GetShader()->u_texture.location, -1);
    // OpenGL reports location -1 for a uniform that is not active in the linked program, so this
    // fails if the shader stops using its lightmap.
    EXPECT_NE(factory.materials.at("LitTextureLightmap")->GetShader()->u_lightmap.location, -1);
    EXPECT_NE(factory.materials.at("UnlitColor")->FindParameter("u_unlitColor"), nullptr);
}

TEST_F(MaterialFactoryGL, RuleTable)
{
    MaterialFactory factory;
    factory.LoadMaterials();

    struct Row
    {
        const char* what;
        std::vector<std::pair<int, SB::MaterialChannel>> channels;
        const char* material;
        // The position in the list is the unit: the lightmap row expects channel 2 (mf_bark) on
        // unit 0 and channel 0 (mf_light) on unit 1.
        std::vector<const char*> textures; // by unit
    } rows[] = {
        {"glass above 0.8", {{8, Colour(1, 1, 1, 0.81f)}, {2, Texture("mf_bark.png")}}, "GlassDisplay", {}},
        {"glass wins over every texture",
         {{8, Colour(1, 1, 1, 0.9f)}, {0, Texture("mf_light.tga")}, {1, Texture("mf_glow.png")}, {2, Texture("mf_bark.png")}},
         "GlassDisplay",
         {}},
        {"a factor of 0.8 exactly is not glass", {{8, Colour(1, 1, 1, 0.8f)}, {2, Texture("mf_bark.png")}}, "LitTexture",
         {"mf_bark.pvr"}},
        {"transparency of another kind is not glass", {{8, Texture("x.png")}, {2, Texture("mf_bark.png")}},
         "LitTexture",
         {"mf_bark.pvr"}},
        {"an untextured surface", {{0, Colour(0.1f, 0.2f, 0.3f)}, {2, Colour(0.9f, 0.9f, 0.9f)}}, "UnlitColor", {}},
        {"no diffuse channel at all", {{1, Texture("mf_glow.png")}}, "UnlitColor", {}},
        {"an unlit texture", {{1, Texture("mf_glow.png")}, {2, Texture("mf_bark.png")}}, "UnlitTexture",
         {"mf_glow.pvr"}},
        {"a lightmap", {{0, Texture("mf_light.tga")}, {2, Texture("mf_bark.png")}}, "LitTextureLightmap",
         {"mf_bark.pvr", "mf_light.pvr"}},
        {"a plain texture", {{2, Texture("mf_bark.png")}}, "LitTexture", {"mf_bark.pvr"}},
    };
    for (const Row& row : rows)
    {
        // A new description for each row, so that channels set by an earlier row cannot leak into
        // this one.
        SB::MaterialDesc description;
        for (const auto& [index, channel] : row.channels)
            description.channels[index] = channel;
        std::shared_ptr<SB::MaterialInstance> out;
        TestUtil::LogCapture log;
        factory.CreateMaterial(out, description, "unused");
        ASSERT_NE(out, nullptr) << row.what;
        EXPECT_EQ(out->GetMaterial()->GetName(), row.material) << row.what;
        EXPECT_EQ(out->GetName(), std::string("MaterialFactory") + row.material) << row.what;
        // The sizes must match before the loop below indexes m_textures by the row's units.
        ASSERT_EQ(out->m_textures.size(), row.textures.size()) << row.what;
        for (size_t unit = 0; unit < row.textures.size(); ++unit)
        {
            EXPECT_EQ(out->m_textures[unit], Shared(row.textures[unit])) << row.what << ", unit " << unit;
            EXPECT_EQ(out->m_textures[unit]->m_width, 4) << row.what << ": the file was found";
        }
        // A successful request must stay silent, so a warning about a texture or a parameter also
        // fails the row.
        EXPECT_EQ(log.Text(), "") << row.what;
    }

    // The unlit colour comes from channel 0, not from channel 2.
    SB::MaterialDesc untextured;
    untextured.channels[0] = Colour(0.1f, 0.2f, 0.3f);
    untextured.channels[2] = Colour(0.9f, 0.8f, 0.7f);
    std::shared_ptr<SB::MaterialInstance> out;
    factory.CreateMaterial(out, untextured, "unused");
    ASSERT_NE(out, nullptr);
    const SB::Parameter* colour = out->GetMaterial()->FindParameter("u_unlitColor");
    ASSERT_NE(colour, nullptr);
    // The offset is added to a float pointer, so it counts floats, not bytes. It comes from the
    // material, while the values belong to the instance.
    const float* value = static_cast<const float*>(out->GetValues()) + colour->GetOffset();
    EXPECT_EQ(glm::vec3(value[0], value[1], value[2]), glm::vec3(0.1f, 0.2f, 0.3f));

    // Instances are new each time and share their material.
    std::shared_ptr<SB::MaterialInstance> again;
    factory.CreateMaterial(again, untextured, "unused");
    EXPECT_NE(again, out);
    EXPECT_EQ(again->GetMaterial(), out->GetMaterial());
}

TEST_F(MaterialFactoryGL, AMissingMaterialOrTextureIsReported)
{
    MaterialFactory factory;
    factory.LoadMaterials();
    // Removing one entry after a good load makes the lookup fail for this material alone;
    // UnlitTexture stays available for the second half of the test.
    factory.materials.erase("LitTexture");
    SB::MaterialDesc lit;
    lit.channels[2] = Texture("mf_bark.png");
    std::shared_ptr<SB::MaterialInstance> out;
    {
        TestUtil::LogCapture log;
        factory.CreateMaterial(out, lit, "unused");
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(log.Contains("E: Material \"LitTexture\" is not defined in Materials.xml\n")) << log.Text();
    }
    // A texture file that does not exist: the texture manager reports it and the instance
    // keeps the empty texture.
    SB::MaterialDesc unlit;
    // Textures in channels 1 and 2 pick UnlitTexture, whose single texture comes from channel 1,
    // so the missing file is the one requested.
    unlit.channels[1] = Texture("mf_nothing_here.png");
    unlit.channels[2] = Texture("mf_bark.png");
    TestUtil::LogCapture log;
    factory.CreateMaterial(out, unlit, "unused");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->m_textures.size(), 1u);
    ASSERT_NE(out->m_textures[0], nullptr);
    EXPECT_EQ(out->m_textures[0]->m_width, 0);
    EXPECT_TRUE(log.Contains("mf_nothing_here.pvr")) << log.Text();
}
