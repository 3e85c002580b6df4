// The material factory reading a "Materials.xml" of the test's own (no shipped resources in
// this program): a later material of a name replaces an earlier one.
#include <gtest/gtest.h>

#include <cstring>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "materialmanager/materialfactory.h"
#include "sbframework/sbshader/sbshadermanager.h"

namespace
{
class MaterialListGL : public TestUtil::GLTest
{
};

const char* kVertex = "#version 450\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n";
// The output is computed from u_unlitColor because a GLSL compiler may drop a uniform that has no
// effect on the result.
const char* kFragment = "#version 450\nuniform vec3 u_unlitColor;\nout vec4 c;\n"
                        "void main() { c = vec4(u_unlitColor, 1.0); }\n";
} // namespace

TEST_F(MaterialListGL, LaterMaterialsOfANameAreKept)
{
    const std::filesystem::path& scratch = TestUtil::ResourceScratch();
    std::filesystem::create_directories(scratch / "shaders");
    TestUtil::WriteBytes(scratch / "shaders" / "list.vs", kVertex, std::strlen(kVertex));
    TestUtil::WriteBytes(scratch / "shaders" / "list.fs", kFragment, std::strlen(kFragment));
    // Both UnlitColor entries use the same shaders and differ in the default alone, red first and
    // blue second, so the default shows which one was kept. The last element has another tag and
    // must be skipped, although its name is one the factory uses.
    const std::string list = "<materials>"
                             "<material name=\"UnlitColor\"><shader fs=\"list.fs\" vs=\"list.vs\"/>"
                             "<parameter name=\"u_unlitColor\" type=\"vec3\" value=\"1 0 0\"/></material>"
                             "<material name=\"UnlitColor\"><shader fs=\"list.fs\" vs=\"list.vs\"/>"
                             "<parameter name=\"u_unlitColor\" type=\"vec3\" value=\"0 0 1\"/></material>"
                             "<notamaterial name=\"LitTexture\"/>"
                             "</materials>";
    TestUtil::WriteBytes(scratch / "Materials.xml", list.data(), list.size());
    // The list gives bare file names, so the base path has to be set before LoadMaterials for
    // "list.vs" to be found in the shaders folder.
    SB::ShaderManager::Instance()->SetBasePath("shaders/");

    MaterialFactory factory;
    factory.LoadMaterials();
    // Three named elements leave one entry: the duplicate shares its key and the unknown tag adds
    // nothing.
    ASSERT_EQ(factory.materials.size(), 1u);
    SB::Material& material = *factory.materials.at("UnlitColor");
    const SB::Parameter* colour = material.FindParameter("u_unlitColor");
    ASSERT_NE(colour, nullptr);
    const float* defaults = material.GetDefaults() + colour->GetOffset();
    EXPECT_EQ(glm::vec3(defaults[0], defaults[1], defaults[2]), glm::vec3(0.0f, 0.0f, 1.0f));

    // A surface without texture gets the (later) material, its colour from channel 0.
    SB::MaterialDesc untextured;
    // This colour differs from the default (0, 0, 1), so the last check can tell a colour taken
    // from the channel from an untouched default. The kind of the channel stays as constructed.
    untextured.channels[0].colour = glm::vec4(0.5f, 0.25f, 0.125f, 1.0f);
    std::shared_ptr<SB::MaterialInstance> out;
    factory.CreateMaterial(out, untextured, "unused");
    ASSERT_NE(out, nullptr);
    // Compared by address: the instance must refer to the factory's own material, not to an equal
    // copy.
    EXPECT_EQ(out->GetMaterial().get(), &material);
    const float* value = static_cast<const float*>(out->GetValues()) + colour->GetOffset();
    EXPECT_EQ(glm::vec3(value[0], value[1], value[2]), glm::vec3(0.5f, 0.25f, 0.125f));
}
