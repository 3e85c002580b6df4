// The material factory without GL: texture names, and a factory that has no materials (the
// resource list is missing) reports every request instead of failing silently or crashing.
#include <gtest/gtest.h>

#include "common/testutil.h"
#include "materialmanager/materialfactory.h"

// What follows the last dot of the file name is replaced: "x.y.png" becomes "x.y.pvr". A dot in a
// directory does not count, so "dir.v2/file" gets ".pvr" appended, as do "ab" and the empty name.
TEST(MaterialFactoryNames, TextureNamesReplaceTheExtension)
{
    struct Row
    {
        const char* file;
        const char* texture;
    } rows[] = {
        {"bark.png", "bark.pvr"},   {"leaves.tga", "leaves.pvr"}, {"a.jpeg", "a.pvr"},
        {"ab", "ab.pvr"},           {"x.y.png", "x.y.pvr"},       {"dir.v2/file", "dir.v2/file.pvr"},
        {"dir/file.bmp", "dir/file.pvr"}, {"", ".pvr"},           {"skin.PVR", "skin.pvr"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(MaterialFactory::TextureName(row.file), row.texture) << row.file;
}

TEST(MaterialFactoryWithoutList, MissingListIsReportedAndEveryRequestFails)
{
    MaterialFactory factory;
    {
        // The inner scope ends this capture before the rows below start their own. The text is
        // compared as a whole, reported line number included, so a changed number in that message
        // fails the test.
        TestUtil::LogCapture log;
        factory.LoadMaterials();
        EXPECT_EQ(log.Text(), "I: Reading material list: Materials.xml\n"
                              "E: Missing file: Materials.xml\n"
                              "File:materialmanager/materialfactory\nline:24\n");
        EXPECT_TRUE(factory.materials.empty());
    }

    // One description per rule; each asks for a material the factory does not have.
    SB::MaterialDesc glass, unlitColour, unlitTexture, lightmap, lit;
    glass.channels[8].kind = 1;
    glass.channels[8].factor = 0.9f;
    // Kind 1 in channel 2 is not a texture, so this surface falls under the untextured rule.
    unlitColour.channels[2].kind = 1;
    // These three share a texture in channel 2 and so get past the untextured rule; what channels
    // 1 and 0 hold then tells them apart.
    for (SB::MaterialDesc* textured : {&unlitTexture, &lightmap, &lit})
    {
        textured->channels[2].kind = 2;
        textured->channels[2].texture = "bark.png";
    }
    unlitTexture.channels[1].kind = 2;
    lightmap.channels[0].kind = 2;
    const struct
    {
        const SB::MaterialDesc* description;
        const char* material;
    } rows[] = {{&glass, "GlassDisplay"},
                {&unlitColour, "UnlitColor"},
                {&unlitTexture, "UnlitTexture"},
                {&lightmap, "LitTextureLightmap"},
                {&lit, "LitTexture"}};
    for (const auto& row : rows)
    {
        TestUtil::LogCapture log;
        // The pointer starts out filled, so the null check below proves that a failed request
        // clears it instead of leaving the previous instance in place.
        std::shared_ptr<SB::MaterialInstance> out = std::make_shared<SB::MaterialInstance>("old", nullptr);
        factory.CreateMaterial(out, *row.description, "symbol");
        EXPECT_EQ(out, nullptr) << row.material;
        EXPECT_TRUE(log.Contains(std::string("E: Material \"") + row.material +
                                 "\" is not defined in Materials.xml\nFile:materialmanager/materialfactory\n"))
            << log.Text();
    }
}
