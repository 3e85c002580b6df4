// Stage preprocessing of shader programs: the define grammar, the version-line split, the
// numbered listing and the cache keys. No GL needed.
#include <gtest/gtest.h>

#include "sbframework/sbshader/sbshader.h"
#include "sbframework/sbshader/sbshadermanager.h"

#include <map>
#include <string>

using SB::Shader;

namespace
{
std::string DefineLines(const char* defines)
{
    std::vector<Shader::DefineEntry> entries;
    if (!Shader::ParseDefines(defines, entries))
        return "malformed";
    std::string out;
    for (const auto& e : entries)
        out += e.value.empty() ? "[" + e.name + "]" : "[" + e.name + "=" + e.value + "]";
    return out;
}
} // namespace

TEST(ShaderDefines, Grammar)
{
    struct Case
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"   \t", ""},
        {"  A;B = 1;C", "[A][B=1][C]"},
        {"A1=2", "[A]"},            // a digit ends the name and the list
        {"1A", "malformed"},        // starts with a digit
        {";A", "malformed"},        // starts with a semicolon
        {"A;;B", "malformed"},      // an empty entry spoils the whole list
        {"A; 2", "malformed"},      // even after good entries
        {"A;", "[A]"},              // a ';' at the very end
        {"A ; B\t;  ", "[A][B]"},
        {"A=; B=x_9", "[A][B=x_9]"}, // an empty value is a define without value
        {"A B", "[A]"},             // any other character ends the list
        {"_X=1-2;Y", "[_X=1]"},
        {"MAX_LIGHTS = 4 ; USE_FOG", "[MAX_LIGHTS=4][USE_FOG]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DefineLines(c.text), c.expected) << "defines: '" << c.text << "'";
    std::vector<Shader::DefineEntry> entries;
    EXPECT_TRUE(Shader::ParseDefines(nullptr, entries));
    EXPECT_TRUE(entries.empty());
}

TEST(ShaderDefines, VersionSplit)
{
    struct Case
    {
        std::string source;
        std::string prefix;
    } cases[] = {
        {"#version 450\nvoid main(){}", "#version 450\n"},
        {"/* head\n comment */\n\n#version 450 core\r\nvoid main(){}", "/* head\n comment */\n\n#version 450 core\r\n"},
        {"#version 330 core // note\nvoid main(){}", "#version 330 core"},
        {"  \t# version 120\n", "  \t# version 120\n"},
        {"// line comment\n#version 450 compatibility\n", "// line comment\n#version 450 compatibility\n"},
        {"void main(){}", ""},
        {"#define X\n#version 450\n", ""},
        {"/ #version 450\n", ""},       // a '/' that opens no comment
        {"\r#version 450\n", ""},       // a lone carriage return
        {"#version\t450", "#version\t450"},
        {"#version450\n", ""},          // needs a blank after "version"
        {"#version core\n", ""},        // needs digits
        {"/* never closed #version 450\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.source.substr(0, Shader::VersionPrefixLength(c.source)), c.prefix) << c.source;
}

TEST(ShaderDefines, StageTextAndListingNumbers)
{
    int start = 0;
    std::string text = Shader::BuildStageText("  A;B = 1;C", "#version 450\nline2\nline3\n", &start);
    EXPECT_EQ(text, "#version 450\n#define A\n#define B 1\n#define C\n#line 2\nline2\nline3\n");
    EXPECT_EQ(start, -3); // 1 - (3 define lines + 1)
    EXPECT_EQ(Shader::NumberedListing(text, start),
              " -3:\t#version 450\n -2:\t#define A\n -1:\t#define B 1\n  0:\t#define C\n  1:\t#line 2\n"
              "  2:\tline2\n  3:\tline3\n\n");

    // Without a version line the define lines come first and the body keeps numbers from 1.
    text = Shader::BuildStageText("X", "a\nb", &start);
    EXPECT_EQ(text, "#define X\n#line 0\na\nb"); // GLSL 1.10 counts the line after "#line 0" as 1
    EXPECT_EQ(Shader::NumberedListing(text, start), " -1:\t#define X\n  0:\t#line 0\n  1:\ta\n  2:\tb\n");

    // A multi-line prefix: the body still keeps its file numbers.
    text = Shader::BuildStageText("X", "/* a\nb */\n#version 450 core\r\nbody\n", &start);
    EXPECT_EQ(text, "/* a\nb */\n#version 450 core\r\n#define X\n#line 4\nbody\n");
    EXPECT_NE(Shader::NumberedListing(text, start).find("  4:\tbody\n"), std::string::npos);

    // A comment after the profile word: the defines go on their own lines before the comment,
    // which stays numbered as line 1 (where it is in the file).
    text = Shader::BuildStageText("X", "#version 330 core // c\nvoid main(){}\n", &start);
    EXPECT_EQ(text, "#version 330 core\n#define X\n#line 1\n // c\nvoid main(){}\n");
    std::string listing = Shader::NumberedListing(text, start);
    EXPECT_NE(listing.find("  1:\t // c\n  2:\tvoid main(){}\n"), std::string::npos) << listing;

    // The "#line" number by version: desktop GLSL before 3.30 gives the line after "#line N" the
    // number N + 1, GLSL ES (300 es, and 100) gives it N; the body is file line 2 in each. No
    // defines (or malformed ones): the source unchanged, numbered from 1.
    EXPECT_EQ(Shader::BuildStageText("X", "#version 120\nx", &start), "#version 120\n#define X\n#line 1\nx");
    EXPECT_EQ(Shader::BuildStageText("X", "#version 300 es\nx", &start), "#version 300 es\n#define X\n#line 2\nx");
    EXPECT_EQ(Shader::BuildStageText("X", "#version 100\nx", &start), "#version 100\n#define X\n#line 2\nx");
    EXPECT_EQ(Shader::BuildStageText("", "#version 450\nx", &start), "#version 450\nx");
    EXPECT_EQ(start, 1);
    EXPECT_EQ(Shader::BuildStageText("9bad", "#version 450\nx", &start), "#version 450\nx");
    EXPECT_EQ(start, 1);
}

TEST(ShaderManager, CacheKeys)
{
    EXPECT_EQ(SB::ShaderManager::MakeShaderKey("", "skybox.fs", "skybox.vs", ""), "FS:skybox.fs;VS:skybox.vs;GS:;D:");
    EXPECT_EQ(SB::ShaderManager::MakeComputeShaderKey("", "Convolution.cs"), "CS:Convolution.cs;D:");
    EXPECT_EQ(SB::ShaderManager::MakeShaderKey("A;B=1", "a.fs", "a.vs", "a.gs"), "FS:a.fs;VS:a.vs;GS:a.gs;D:A;B=1");
    EXPECT_EQ(SB::ShaderManager::MakeComputeShaderKey("N=4", "c.cs"), "CS:c.cs;D:N=4");
}

TEST(Shader, EmptyShaderHasNoSlots)
{
    Shader shader;
    EXPECT_EQ(shader.GetProgramID(), 0xFFFFFFFFu);
    for (int i = 0; i < Shader::kAttributeSlots; ++i)
        EXPECT_EQ(shader.AttributeSlot(i).location, -1);
    for (int i = 0; i < Shader::kUniformSlots; ++i)
        EXPECT_EQ(shader.UniformSlot(i).count, 0);
    EXPECT_EQ(shader.GetUniform("u_WVP").location, -1);
    shader.ResetUniformIterator();
    EXPECT_EQ(shader.NextUniform(nullptr), nullptr);
    EXPECT_STREQ(Shader::kAttributeNames[8], "a_weight");
    EXPECT_STREQ(Shader::kUniformNames[10], "u_local2dTransform");
    EXPECT_EQ(&shader.UniformSlot(19), &shader.u_rand);
    EXPECT_EQ(&shader.AttributeSlot(6), &shader.a_uv);
}

// Include directives: the included text between #line directives that number its lines 1.. as
// its own source string and give the including text its numbers back; nesting; the failures.
TEST(ShaderIncludes, ExpansionAndLineNumbers)
{
    const std::map<std::string, std::string> files = {
        {"a.glsl", "float A() { return 1.0; }\n"},
        {"nested.glsl", "// nested\n#include \"a.glsl\"\nfloat B() { return A(); }"},
        {"self.glsl", "#include \"self.glsl\"\n"},
    };
    const Shader::IncludeReader reader = [&files](const std::string& name, std::string& text)
    {
        auto it = files.find(name);
        if (it == files.end())
            return false;
        text = it->second;
        return true;
    };
    struct Case
    {
        const char* source;
        bool ok;
        const char* expected; // the text, or a part of the reason
    } cases[] = {
        // No directive: unchanged.
        {"#version 450\nvoid main() {}\n", true, "#version 450\nvoid main() {}\n"},
        // GLSL 4.50 numbers the line after "#line N" as N.
        {"#version 450\n#include \"a.glsl\"\nvoid main() {}\n", true,
         "#version 450\n#line 1 1\nfloat A() { return 1.0; }\n#line 3 0\nvoid main() {}\n"},
        // Blanks around '#', a comment after the name; before 3.30 the next line is N + 1.
        {"#version 120\n  #  include \"a.glsl\" // the helpers\nvoid main() {}", true,
         "#version 120\n#line 0 1\nfloat A() { return 1.0; }\n#line 2 0\nvoid main() {}"},
        // Nested: each include is a source string of its own, numbered in order of appearance;
        // a file without a last line break gets one.
        {"#version 450\n#include \"nested.glsl\"\n", true,
         "#version 450\n#line 1 1\n// nested\n#line 1 2\nfloat A() { return 1.0; }\n#line 3 1\n"
         "float B() { return A(); }\n#line 3 0\n"},
        // A name that is not an include stays as it is.
        {"#version 450\n#includes \"a.glsl\"\n", true, "#version 450\n#includes \"a.glsl\"\n"},
        {"#version 450\n#include \"missing.glsl\"\n", false, "source 0 line 2: Missing file: missing.glsl"},
        {"#version 450\n#include <a.glsl>\n", false, "line 2: an include directive names one file"},
        {"#version 450\n#include \"a.glsl\" x\n", false, "line 2: an include directive names one file"},
        {"#version 450\n#include \"self.glsl\"\n", false, "includes nest deeper than 8 files at self.glsl"},
    };
    for (const Case& c : cases)
    {
        std::string out, error;
        EXPECT_EQ(Shader::ExpandIncludes(c.source, reader, out, error), c.ok) << c.source;
        if (c.ok)
            EXPECT_EQ(out, c.expected) << c.source;
        else
        {
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
            EXPECT_TRUE(out.empty());
        }
    }
}
