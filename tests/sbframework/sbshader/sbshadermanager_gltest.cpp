// The program cache over stage files read from the resources: sharing, defines, missing and
// refused files, and stages inside a mounted archive.
#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbfilesystem/fstestutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbfilesystem/ziptestutil.h"
#include "sbframework/sbshader/sbshadermanager.h"

using FsTest::WriteText;

namespace
{
// A minimal stage that compiles without defines. Tests write it to scratch files, so a failed load
// there comes from the file lookup and not from the source.
const char* kFragment = "#version 450\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
// Uses a_pos in the position so the attribute stays active; the archive test checks its location.
const char* kVertex = "#version 450\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n";

// Prepares each test with a GL context, the source tree's resources and the "shaders/" base path.
// Tests that need their own files write them to the scratch folder and move the base path there.
class ShaderManagerGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        // This override hides the base version, so it has to be called explicitly, and first,
        // before the resource and manager setup.
        TestUtil::GLTest::SetUp();
        TestUtil::UseSourceResources();
        // The manager is one shared instance and some tests below change its base path, so it is
        // set again before every test.
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
    }
};
} // namespace

TEST_F(ShaderManagerGL, SameFilesShareOneProgramDefinesMakeAnother)
{
    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    SB::Shader* a = manager->GetShader("UnlitColor.fs", "UnlitColor.vs", "");
    SB::Shader* b = manager->GetShader("UnlitColor.fs", "UnlitColor.vs", "");
    // The define text is part of the key, so the same files with "EXTRA=1" give a separate shader
    // object and a separate GL program, even if no stage reads EXTRA.
    SB::Shader* c = manager->GetShaderWithDefines("EXTRA=1", "UnlitColor.fs", "UnlitColor.vs", "");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_NE(a->GetProgramID(), c->GetProgramID());
    // The shader is named after its key. The key holds the file names as passed, without the base
    // path, and an empty part stays as "GS:" or "D:".
    EXPECT_STREQ(a->GetName(), "FS:UnlitColor.fs;VS:UnlitColor.vs;GS:;D:");
    EXPECT_STREQ(c->GetName(), "FS:UnlitColor.fs;VS:UnlitColor.vs;GS:;D:EXTRA=1");
    EXPECT_GE(a->a_pos.location, 0);
    EXPECT_GE(a->u_VP.location, 0);
    EXPECT_GE(a->GetUniform("u_model_matrix_tbo").location, 0);
}

TEST_F(ShaderManagerGL, MissingFileYieldsNoProgramAndIsCached)
{
    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    TestUtil::LogCapture log;
    SB::Shader* shader = manager->GetShader("Nowhere.fs", "UnlitColor.vs", "");
    // A failed load still returns a shader object, not null. Callers have to look at the program
    // id to tell whether it can be used.
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_EQ(shader->a_pos.location, -1);
    EXPECT_TRUE(log.Contains("E: Missing file: shaders/Nowhere.fs\n")) << log.Text();
    EXPECT_TRUE(log.Contains("File:sbframework/sbshader/sbshader\n"));
    // Empties the capture so that the next check sees only what the second request logs.
    log.Clear();
    EXPECT_EQ(manager->GetShader("Nowhere.fs", "UnlitColor.vs", ""), shader);
    EXPECT_EQ(log.Text(), ""); // failures are cached, not retried

    // A named geometry stage that is missing fails the program too.
    SB::Shader* withGeometry = manager->GetShader("UnlitColor.fs", "UnlitColor.vs", "Nowhere.gs");
    EXPECT_EQ(withGeometry->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("Missing file: ")) << log.Text();
}

TEST_F(ShaderManagerGL, NamesMayNotLeaveTheBaseFolder)
{
    const std::filesystem::path& root = TestUtil::ResourceScratch();
    // Outside.fs lies next to the base folder and the Inside files lie in it. All of them hold
    // valid source, so the refusals below can only be about the name.
    WriteText(root / "leave/Outside.fs", kFragment);
    WriteText(root / "leave/shaders/Inside.fs", kFragment);
    WriteText(root / "leave/shaders/Inside.vs", kVertex);
    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    manager->SetBasePath("leave/shaders/");

    TestUtil::LogCapture log;
    // Shows first that the base path and the files work; without this the failures below would
    // prove little.
    EXPECT_NE(manager->GetShader("Inside.fs", "Inside.vs", "")->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_EQ(manager->GetShader("../Outside.fs", "Inside.vs", "")->GetProgramID(), 0xFFFFFFFFu);
    // A refused name is reported like a missing file, with the base path and the name joined as
    // given and the ".." left in.
    EXPECT_TRUE(log.Contains("E: Missing file: leave/shaders/../Outside.fs\n")) << log.Text();
    // Here "sub/.." cancels out and the second ".." leaves the folder, ending at the existing
    // leave/Outside.fs. Checking only for a leading ".." would let this name through.
    EXPECT_EQ(manager->GetShader("sub/../../Outside.fs", "Inside.vs", "")->GetProgramID(), 0xFFFFFFFFu);
    // An absolute name is not read from where it points, with or without a base path.
    EXPECT_EQ(manager->GetShader((root / "leave/Outside.fs").string(), "Inside.vs", "")->GetProgramID(),
              0xFFFFFFFFu);
    // With an empty base path, names count from the resource folder itself. The file refused above
    // is now inside the base and loads under its relative name.
    manager->SetBasePath("");
    EXPECT_NE(manager->GetShader("leave/Outside.fs", "leave/shaders/Inside.vs", "")->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_EQ(manager->GetShader((root / "leave/Outside.fs").string(), "leave/shaders/Inside.vs", "")->GetProgramID(),
              0xFFFFFFFFu);
    // The fragment name has just loaded, so this failure comes from the vertex name: it climbs
    // above the resource folder, and is refused even though it leads back into it.
    EXPECT_EQ(manager->GetShader("leave/Outside.fs", "../leave/shaders/Inside.vs", "")->GetProgramID(), 0xFFFFFFFFu);
}

// Mounted archives are searched before the resource folders: a stage file that lies only in
// the archive is found, and an archive's copy wins over a folder's copy of the same name.
TEST_F(ShaderManagerGL, StagesFromAMountedArchive)
{
    const char* red = "#version 450\nout vec4 c;\nvoid main() { c = vec4(1.0, 0.0, 0.0, 1.0); }\n";
    const char* broken = "#version 450\nthis does not compile\n";
    // Builds the archive in memory. Entry names carry the "zipped/" prefix because the base path
    // set below is joined in front of the file names.
    std::string archive = ZipTest::MakeArchive([&](SB::ZipWriter& writer) {
        writer.AddDirectory("zipped/");
        writer.AddFile("zipped/Red.fs", ZipTest::HandleOver(red, "Red.fs"), 8);
        writer.AddFile("zipped/Plain.vs", ZipTest::HandleOver(kVertex, "Plain.vs"), 0);
    });
    auto reader = ZipTest::ReaderOver(archive);
    // Checked before the reader is moved into the file system; after the move this pointer is
    // empty.
    ASSERT_TRUE(reader->IsValid());
    SB::FileSystem::AddArchive(std::move(reader));
    // The folder's copy of Plain.vs does not compile: the archive's must be the one read.
    WriteText(TestUtil::ResourceScratch() / "zipped/Plain.vs", broken);

    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    manager->SetBasePath("zipped/");
    TestUtil::LogCapture log;
    // Red.fs exists only in the archive and Plain.vs in both places, so one successful load covers
    // both the lookup and the precedence.
    SB::Shader* shader = manager->GetShader("Red.fs", "Plain.vs", "");
    ASSERT_NE(shader->GetProgramID(), 0xFFFFFFFFu) << log.Text();
    EXPECT_GE(shader->a_pos.location, 0);
    EXPECT_FALSE(log.Contains("Missing file")) << log.Text();
}

TEST_F(ShaderManagerGL, ComputeProgramsFromFiles)
{
    // SCALE comes only from the define list, so the stage does not compile without it. A group has
    // 4 invocations, one for each float in the buffer.
    std::string text = "#version 450\nlayout(local_size_x = 4) in;\nlayout(std430, binding = 0) buffer B { float v[]; };\n"
                       "uniform float u_time;\nvoid main() { v[gl_GlobalInvocationID.x] = u_time * SCALE; }\n";
    WriteText(TestUtil::ResourceScratch() / "compute/Fill.cs", text);
    SB::ShaderManager* manager = SB::ShaderManager::Instance();
    manager->SetBasePath("compute/");
    SB::Shader* shader = manager->GetComputeShaderWithDefines("SCALE=2", "Fill.cs");
    EXPECT_EQ(shader, manager->GetComputeShaderWithDefines("SCALE=2", "Fill.cs"));
    ASSERT_NE(shader->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_STREQ(shader->GetName(), "CS:Fill.cs;D:SCALE=2");

    // Run it: four floats become u_time * 2.
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // 16 bytes hold four 4-byte floats, and the bind below uses index 0 to match "binding = 0" in
    // the shader.
    glBufferData(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    // Has to come before glUniform1f, which writes to whichever program is current.
    SB::UseProgram(shader->GetProgramID());
    glUniform1f(shader->u_time.location, 1.5f);
    // One group of local size 4 gives invocation ids 0 to 3, which fill the buffer exactly.
    glDispatchCompute(1, 1, 1);
    // Shader writes to a storage buffer are not ordered with later reads by themselves. This bit
    // covers access through glGetBufferSubData; without it the read below could return old data.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    float values[4] = {};
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 16, values);
    // 1.5 * 2 = 3. The array starts at zero, so a read that delivers nothing fails here.
    for (float v : values)
        EXPECT_FLOAT_EQ(v, 3.0f);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glDeleteBuffers(1, &buffer);

    TestUtil::LogCapture log;
    EXPECT_EQ(manager->GetComputeShader("Missing.cs")->GetProgramID(), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Contains("Missing file: ")) << log.Text();
}
