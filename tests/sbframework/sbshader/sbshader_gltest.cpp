// Shader programs on a real GL context: compile reports, link failures, the standard slots,
// the uniform table and the current-program rule.
#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "sbframework/sbshader/sbshader.h"

using SB::Shader;

namespace
{
// Reads all three attributes in its outputs, so the linker keeps a_pos, a_uv and a_normal active.
// It uses element 1 of u_color and the fragment stage uses element 0, so the linked array has two
// active elements, which the count of 2 in the table test relies on.
const char* kVertex = R"(#version 450 compatibility
in vec3 a_pos;
in vec2 a_uv;
in vec3 a_normal;
uniform mat4 u_WVP;
uniform vec4 u_color[2];
out vec2 v_uv;
void main()
{
    v_uv = a_uv + a_normal.xy;
    gl_Position = u_WVP * vec4(a_pos, 1.0) + u_color[1];
}
)";

// The scalar uniforms are declared as u_b, u_a, u_C, out of name order, so the walk in the table
// test can only come out sorted if the table sorts them. Each one feeds fragColor; an unread
// uniform could be dropped at link time and change the expected count of 6.
const char* kFragment = R"(#version 450 compatibility
in vec2 v_uv;
uniform sampler2D u_texture;
uniform vec4 u_color[2];
uniform float u_b;
uniform float u_a;
uniform float u_C;
out vec4 fragColor;
void main()
{
    fragColor = texture(u_texture, v_uv) * u_color[0] * (u_a + u_b + u_C);
}
)";

// Adds nothing to the shared GL fixture; it only gives these tests a suite name of their own. They
// create shaders directly, without the program cache.
class ShaderGL : public TestUtil::GLTest
{
};
} // namespace

TEST_F(ShaderGL, StandardSlotsAndUniformTable)
{
    Shader shader;
    const char* label = "test-program";
    // The arguments are defines, name, vertex, fragment and geometry source; a null geometry
    // source means no such stage. A return of 0 is success, 1 is failure.
    ASSERT_EQ(shader.LoadFromSource("", label, kVertex, kFragment, nullptr), 0);
    EXPECT_NE(shader.GetProgramID(), 0xFFFFFFFFu);
    // Both sides are char pointers, so this compares addresses, not text: the shader hands back
    // the very pointer it was given. The label must therefore outlive the shader.
    EXPECT_EQ(shader.GetName(), label);

    EXPECT_GE(shader.a_pos.location, 0);
    EXPECT_GE(shader.a_uv.location, 0);
    EXPECT_GE(shader.a_normal.location, 0);
    // Neither stage declares a_color or a_weight, so their slots keep -1, the same value GL gives
    // for an unknown name.
    EXPECT_EQ(shader.a_color.location, -1);
    EXPECT_EQ(shader.a_weight.location, -1);
    EXPECT_EQ(shader.a_pos.location, glGetAttribLocation(shader.GetProgramID(), "a_pos"));

    EXPECT_EQ(shader.u_WVP.type, Shader::SB_FLOAT_MAT4);
    EXPECT_EQ(shader.u_WVP.count, 1);
    EXPECT_EQ(shader.u_WVP.location, glGetUniformLocation(shader.GetProgramID(), "u_WVP"));
    EXPECT_EQ(shader.u_texture.type, Shader::SB_SAMPLER_2D);
    EXPECT_EQ(shader.u_texture.location, glGetUniformLocation(shader.GetProgramID(), "u_texture"));
    // An array uniform: the driver names it "u_color[0]", so the plain name finds no slot.
    EXPECT_EQ(shader.u_color.location, -1);
    EXPECT_EQ(shader.u_color.count, 0);
    // The table is keyed by the name the driver reports, so an array is found only with its "[0]"
    // suffix. The count is the number of elements, 2 here, while a plain uniform such as u_WVP has
    // 1.
    Shader::Uniform color = shader.GetUniform("u_color[0]");
    EXPECT_EQ(color.type, Shader::SB_FLOAT_VEC4);
    EXPECT_EQ(color.count, 2);
    EXPECT_EQ(shader.u_VP.location, -1);
    EXPECT_EQ(shader.GetUniform("u_nothing").location, -1);
    EXPECT_EQ(shader.GetUniform("u_nothing").count, 0);

    // Name order is byte order: capitals first.
    std::vector<std::string> names;
    // The walk position is kept inside the shader, so it must be reset before each walk.
    shader.ResetUniformIterator();
    const char* name = nullptr;
    while (Shader::Uniform* record = shader.NextUniform(&name))
    {
        names.push_back(name);
        EXPECT_EQ(record->location, shader.GetUniform(name).location);
    }
    // By byte value 'C' (0x43) < 'W' (0x57) < 'a' (0x61), which puts u_WVP before u_a. The six
    // entries come from both stages, and u_color, declared in both, appears once.
    EXPECT_EQ(names, (std::vector<std::string>{"u_C", "u_WVP", "u_a", "u_b", "u_color[0]", "u_texture"}));
    EXPECT_EQ(shader.GetUniformCount(), 6);
    // A finished walk stays finished: another call gives null again instead of starting over.
    EXPECT_EQ(shader.NextUniform(&name), nullptr);

    // A copy carries the tables and walks its own.
    Shader copy = shader;
    EXPECT_EQ(copy.u_WVP.location, shader.u_WVP.location);
    // The original's walk has ended by now, so the copy is reset before it is expected to start at
    // the first name.
    copy.ResetUniformIterator();
    ASSERT_NE(copy.NextUniform(&name), nullptr);
    EXPECT_STREQ(name, "u_C");
}

TEST_F(ShaderGL, BrokenStagePrintsBannerListingAndLog)
{
    const char* broken = "#version 450\n// line 2\nvoid main()\n{\n    undefinedThing = 1.0;\n}\n";
    Shader shader;
    testing::internal::CaptureStdout();
    uint32_t stage = shader.Compile(GL_FRAGMENT_SHADER, "A;B=2", broken, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(stage, 0u);
    EXPECT_EQ(out.find("\n  <----------------- ERROR ! ----------------->\n"), 0u) << out;
    EXPECT_NE(out.find(" -2:\t#version 450\n -1:\t#define A\n  0:\t#define B 2\n  1:\t#line 2\n  2:\t// line 2\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  5:\t    undefinedThing = 1.0;\n  6:\t}\n\n"), std::string::npos) << out;
    size_t log = out.find("Compilation log:\n");
    ASSERT_NE(log, std::string::npos);
    // The driver names the line as it is in the file.
    EXPECT_NE(out.find("0:5(", log), std::string::npos) << out;
    const std::string closing = "\n  <------------------------------------------->\n";
    EXPECT_EQ(out.substr(out.size() - closing.size()), closing);
    EXPECT_EQ(out.find("Warning"), std::string::npos);
}

TEST_F(ShaderGL, LineNumbersHoldWithoutVersionLine)
{
    // GLSL 1.10 (no version line) numbers the line after "#line N" as N + 1, 3.30 and later as
    // N; either way the driver must point at the file's line.
    const char* broken = "void main()\n{\n    undefinedThing = 1.0;\n}\n";
    Shader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.Compile(GL_FRAGMENT_SHADER, "X", broken, false), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("  3:\t    undefinedThing"), std::string::npos) << out;
    EXPECT_NE(out.find("0:3(", out.find("Compilation log:")), std::string::npos) << out;
}

TEST_F(ShaderGL, WarningCompilePrintsNoClosingBanner)
{
    // Reading x before it is set is legal to compile, so the stage succeeds and any output can
    // only be a warning. There are no defines, so the listing starts at 1 and "float x;" is number
    // 5.
    const char* warns = "#version 450\nout vec4 c;\nvoid main()\n{\n    float x;\n    c = vec4(x);\n}\n";
    Shader shader;
    testing::internal::CaptureStdout();
    uint32_t stage = shader.Compile(GL_FRAGMENT_SHADER, "", warns, false);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(stage, 0u);
    // A driver need not warn about this. Without output the test ends here with a clear reason
    // instead of failing each search below.
    if (out.empty())
        GTEST_FAIL() << "the driver gave no warning log for an uninitialised variable";
    EXPECT_EQ(out.find("\n  <--- Warning ! --->\n"), 0u) << out;
    EXPECT_NE(out.find("  5:\t    float x;\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Compilation log:\n"), std::string::npos);
    EXPECT_EQ(out.find("ERROR"), std::string::npos);
    EXPECT_EQ(out.find("<------------------------------------------->"), std::string::npos);

    // Quiet mode says nothing about warnings.
    testing::internal::CaptureStdout();
    // The last argument is the quiet flag. The same source warned above, so the empty output is
    // due to the flag, and the stage must still compile.
    EXPECT_NE(shader.Compile(GL_FRAGMENT_SHADER, "", warns, true), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    glDeleteShader(stage);
}

TEST_F(ShaderGL, LinkFailureIsLoggedAndLeavesSlotsEmpty)
{
    // Missing() is declared but has no body. That is valid for a single stage, so both stages
    // compile and the error first shows at link time.
    const char* fragment = "#version 450\nout vec4 c;\nvec4 Missing();\nvoid main() { c = Missing(); }\n";
    TestUtil::LogCapture log;
    Shader shader;
    // Only the log is checked here; whatever goes to stdout is captured and dropped to keep the
    // test output readable.
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.LoadFromSource("", "broken", kVertex, fragment, nullptr), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.Contains("W: Error linking program:\n")) << log.Text();
    // The source name and the line number are part of the expected text, so a change to either in
    // the log record fails this check.
    EXPECT_TRUE(log.Contains("File:sbframework/sbshader/sbshader\nline:63\n")) << log.Text();
    EXPECT_NE(shader.GetProgramID(), 0xFFFFFFFFu); // the program name is stored either way
    EXPECT_EQ(shader.a_pos.location, -1);
    EXPECT_EQ(shader.u_WVP.location, -1);
    // A failed link leaves the uniform table as empty as in a shader that was never loaded.
    EXPECT_EQ(shader.GetUniformCount(), 0);
}

TEST_F(ShaderGL, BrokenStageFailsTheLoad)
{
    // The failed vertex stage is not attached. A compatibility context links the fragment stage
    // alone (fixed-function vertex processing), but the load still reports the failure and
    // leaves the tables empty.
    Shader shader;
    testing::internal::CaptureStdout();
    EXPECT_EQ(shader.LoadFromSource("", "broken", "#version 450\nvoid main() { nope; }\n", kFragment, nullptr), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR !"), std::string::npos);
    // Starts at -1 so that a query that writes nothing cannot pass for the expected count of 1.
    GLint stages = -1;
    glGetProgramiv(shader.GetProgramID(), GL_ATTACHED_SHADERS, &stages);
    EXPECT_EQ(stages, 1);
    EXPECT_EQ(shader.GetUniformCount(), 0);
    EXPECT_EQ(shader.u_texture.location, -1);

    // Compute loading follows the same rule: a stage that does not compile makes the load return
    // 1.
    Shader compute;
    testing::internal::CaptureStdout();
    EXPECT_EQ(compute.LoadComputeFromSource("", "broken", "#version 450\nlayout(local_size_x = 1) in;\nvoid main() { nope; }\n"), 1);
    testing::internal::GetCapturedStdout();
}

TEST_F(ShaderGL, DefinesReachTheStages)
{
    // SCALE is defined nowhere in this source, so the vertex stage compiles only if the define
    // list reaches it. RED does the same job for the fragment stage by switching u_red on.
    const char* vertex = "#version 450\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos * SCALE, 1.0); }\n";
    const char* fragment = "#version 450\nout vec4 c;\n#ifdef RED\nuniform float u_red;\n#endif\n"
                           "void main() { c = vec4(0.0);\n#ifdef RED\n c.r = u_red;\n#endif\n}\n";
    Shader with, without;
    // The list becomes "#define SCALE 2" and "#define RED", and both go into each stage.
    ASSERT_EQ(with.LoadFromSource("SCALE=2;RED", "with", vertex, fragment, nullptr), 0);
    EXPECT_GE(with.GetUniform("u_red").location, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(without.LoadFromSource("SCALE=2", "without", vertex, fragment, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(without.GetUniform("u_red").location, -1);
}

TEST_F(ShaderGL, ComputeProgramAndGeometryStage)
{
    // The stored value depends on u_time, which keeps the uniform active. The program is only
    // linked here, never dispatched, so no buffer needs to be bound.
    const char* compute = "#version 450\nlayout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer B { float v[]; };\n"
                          "uniform float u_time;\nvoid main() { v[gl_GlobalInvocationID.x] = u_time; }\n";
    Shader shader;
    ASSERT_EQ(shader.LoadComputeFromSource("", "compute", compute), 0);
    EXPECT_GE(shader.u_time.location, 0);
    EXPECT_EQ(shader.a_pos.location, -1);

    // Only the geometry stage uses u_focus, so finding its location below proves that this stage
    // was linked into the program.
    const char* geometry = "#version 450\nlayout(points) in;\nlayout(points, max_vertices = 1) out;\n"
                           "uniform float u_focus;\nvoid main() { gl_Position = gl_in[0].gl_Position + u_focus; EmitVertex(); }\n";
    const char* vertex = "#version 450\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n";
    const char* fragment = "#version 450\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    Shader withGeometry;
    ASSERT_EQ(withGeometry.LoadFromSource("", "geometry", vertex, fragment, geometry), 0);
    EXPECT_GE(withGeometry.u_focus.location, 0);
    GLint stages = 0;
    glGetProgramiv(withGeometry.GetProgramID(), GL_ATTACHED_SHADERS, &stages);
    // Vertex, fragment and geometry stages are all still attached after the link.
    EXPECT_EQ(stages, 3);
}

TEST_F(ShaderGL, CurrentProgramRule)
{
    Shader a, b;
    ASSERT_EQ(a.LoadFromSource("", "a", kVertex, kFragment, nullptr), 0);
    // No stage reads X. The second load still makes a program of its own, giving the two different
    // ids this test needs.
    ASSERT_EQ(b.LoadFromSource("X", "b", kVertex, kFragment, nullptr), 0);
    SB::UseProgram(a.GetProgramID());
    EXPECT_EQ(SB::g_currentProgram, a.GetProgramID());
    // Someone outside the rule changes the program: the rule trusts its record and does nothing.
    glUseProgram(b.GetProgramID());
    SB::UseProgram(a.GetProgramID());
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), b.GetProgramID());
    // After the end-of-frame reset the next use always reaches GL.
    SB::g_currentProgram = 0xFFFFFFFFu;
    SB::UseProgram(a.GetProgramID());
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<uint32_t>(current), a.GetProgramID());
}
