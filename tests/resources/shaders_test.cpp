// Every GLSL stage file shipped in resources/shaders, and every one the build generates from
// them, passes the reference compiler.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/testutil.h"

namespace
{
const std::map<std::string, std::string> kStages = {{".vs", "vert"}, {".fs", "frag"}, {".gs", "geom"}, {".cs", "comp"}};

int Validate(const std::filesystem::path& file, std::string* output)
{
    return TestUtil::RunCommand("glslangValidator -S " + kStages.at(file.extension().string()) + " " +
                                    TestUtil::ShellQuote(file.string()) + " 2>&1",
                                output);
}

// Validates every stage file below folder; the render catalogue (".xml") is the only other kind
// of file allowed there. Returns how many stage files were checked.
int ValidateFolder(const std::filesystem::path& folder)
{
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    {
        if (!entry.is_regular_file() || entry.path().extension() == ".xml")
            continue;
        if (!kStages.count(entry.path().extension().string()))
        {
            ADD_FAILURE() << "not a stage file: " << entry.path();
            continue;
        }
        std::string output;
        EXPECT_EQ(Validate(entry.path(), &output), 0) << entry.path() << "\n" << output;
        ++checked;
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
    EXPECT_NE(Validate(dir / "broken.fs", &output), 0) << output;
}
