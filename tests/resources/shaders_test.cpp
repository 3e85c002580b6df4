// Every GLSL stage file shipped in resources/shaders passes the reference compiler.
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
} // namespace

TEST(ShaderResources, EveryStageFilePassesGlslang)
{
    std::filesystem::path folder = std::filesystem::path(TestUtil::SourceDir()) / "resources" / "shaders";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
    {
        ASSERT_TRUE(kStages.count(entry.path().extension().string())) << "not a stage file: " << entry.path();
        std::string output;
        EXPECT_EQ(Validate(entry.path(), &output), 0) << entry.path() << "\n" << output;
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

TEST(ShaderResources, GlslangRejectsABrokenStage)
{
    TestUtil::TempDir dir;
    std::string text = "#version 450\nvoid main() { nope = 1.0; }\n";
    TestUtil::WriteBytes(dir / "broken.fs", text.data(), text.size());
    std::string output;
    EXPECT_NE(Validate(dir / "broken.fs", &output), 0) << output;
}
