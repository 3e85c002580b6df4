// Every GLSL stage file shipped in resources/shaders, and every one the build generates from
// them, passes the reference compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "common/testutil.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
const std::map<std::string, std::string> kStages = {{".vs", "vert"}, {".fs", "frag"}, {".gs", "geom"}, {".cs", "comp"}};

// Validates files of one stage in a single run of the reference compiler (it compiles each file
// on its own and names every file it reports on); returns its exit status.
int Validate(const std::string& stage, const std::vector<std::filesystem::path>& files, std::string* output)
{
    std::string command = "glslangValidator -S " + stage;
    for (const auto& file : files)
        command += " " + TestUtil::ShellQuote(file.string());
    return TestUtil::RunCommand(command + " 2>&1", output);
}

// The text of a shipped resource file by its resource path (what an include names).
bool ReadShippedResource(const std::string& name, std::string& text)
{
    const std::vector<unsigned char> bytes =
        TestUtil::ReadBytes(std::filesystem::path(TestUtil::SourceDir()) / "resources" / name);
    text.assign(bytes.begin(), bytes.end());
    return !bytes.empty();
}

// Validates every stage file below folder, a stage that includes others as the shader loader
// hands it to the driver (its includes expanded, in a copy in a temporary folder); include
// parts (".glsl") are validated through the stages that include them. The render catalogue
// (".xml") is the only other kind of file allowed there. Returns how many stage files were
// checked.
int ValidateFolder(const std::filesystem::path& folder)
{
    TestUtil::TempDir expanded;
    std::map<std::string, std::vector<std::filesystem::path>> byStage;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file() || entry.path().extension() == ".xml" || entry.path().extension() == ".glsl")
            continue;
        auto stage = kStages.find(entry.path().extension().string());
        if (stage == kStages.end())
        {
            ADD_FAILURE() << "not a stage file: " << entry.path();
            continue;
        }
        const std::vector<unsigned char> bytes = TestUtil::ReadBytes(entry.path());
        const std::string source(bytes.begin(), bytes.end());
        std::string text, error;
        if (!SB::Shader::ExpandIncludes(source, ReadShippedResource, text, error))
        {
            ADD_FAILURE() << entry.path() << ": " << error;
            continue;
        }
        if (text == source)
        {
            byStage[stage->second].push_back(entry.path());
            continue;
        }
        const std::filesystem::path copy =
            expanded / std::filesystem::relative(entry.path(), folder).string().append(".expanded").append(
                           entry.path().extension().string());
        std::filesystem::create_directories(copy.parent_path());
        TestUtil::WriteBytes(copy, text.data(), text.size());
        byStage[stage->second].push_back(copy);
    }
    int checked = 0;
    for (const auto& [stage, files] : byStage)
    {
        std::string output;
        EXPECT_EQ(Validate(stage, files, &output), 0) << output;
        checked += static_cast<int>(files.size());
    }
    return checked;
}
} // namespace

TEST(ShaderResources, EveryStageFilePassesGlslang)
{
    EXPECT_GE(ValidateFolder(std::filesystem::path(TestUtil::SourceDir()) / "resources" / "shaders"), 4);
}

TEST(ShaderResources, EveryGeneratedStageFilePassesGlslang)
{
    const std::filesystem::path folder = std::filesystem::path(LUMETRA_BINARY_DIR) / "generated-resources" / "shaders";
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_GE(ValidateFolder(folder), 1);
}

TEST(ShaderResources, GlslangRejectsABrokenStage)
{
    TestUtil::TempDir dir;
    std::string text = "#version 450\nvoid main() { nope = 1.0; }\n";
    TestUtil::WriteBytes(dir / "broken.fs", text.data(), text.size());
    std::string output;
    EXPECT_NE(Validate("frag", {dir / "broken.fs"}, &output), 0) << output;
    // Among files that pass, in one run, the broken one still fails the run and is named.
    const std::filesystem::path good = std::filesystem::path(TestUtil::SourceDir()) / "resources/shaders/Sprite.fs";
    EXPECT_NE(Validate("frag", {good, dir / "broken.fs", good}, &output), 0) << output;
    EXPECT_NE(output.find("broken.fs"), std::string::npos) << output;
}
