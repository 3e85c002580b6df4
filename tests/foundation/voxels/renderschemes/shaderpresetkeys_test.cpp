// The key names of shader presets: every form for presets 0, 1 and 9, and nothing at all for a
// preset outside 0 to 9 (no key form exists for them).
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"

namespace
{
using Key = std::optional<std::string>;
}

// The trimmed forms drop as many leading characters as the preset number, while activeRenderer
// keeps its text and appends the number, except for preset 0, which stays bare.
TEST(ShaderPresetKeys, NamesOfEveryFormForPresetsZeroToNine)
{
    struct Case
    {
        int preset;
        Key colorSwitch, playbackHz, activeRenderer, legacy;
    };
    // For preset 9, "colorSwitch::" loses "colorSwit" and leaves "ch::", and the ten characters of
    // "playbackHz" shrink to "z", the shortest key that still has text.
    const Case cases[] = {
        {0, "colorSwitch::", "playbackHz", "activeRenderer", "colorMatrix"},
        {1, "olorSwitch::", "laybackHz", "activeRenderer1", "olorMatrix"},
        {2, "lorSwitch::", "aybackHz", "activeRenderer2", "lorMatrix"},
        {3, "orSwitch::", "ybackHz", "activeRenderer3", std::nullopt}, // legacy lists: presets 0-2
        {9, "ch::", "z", "activeRenderer9", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.preset);
        EXPECT_TRUE(ShaderPresetKeys::IsValidPreset(c.preset));
        EXPECT_EQ(ShaderPresetKeys::ColorSwitch(c.preset), c.colorSwitch);
        EXPECT_EQ(ShaderPresetKeys::PlaybackHz(c.preset), c.playbackHz);
        EXPECT_EQ(ShaderPresetKeys::ActiveRenderer(c.preset), c.activeRenderer);
        EXPECT_EQ(ShaderPresetKeys::LegacyColorMatrix(c.preset), c.legacy);
        // PresetKey is compared as plain text: preset 0 gives "paletteHash", preset 3 gives
        // "paletteHash3".
        EXPECT_EQ(RenderSchemes::PresetKey("paletteHash", c.preset),
                  c.preset == 0 ? std::string("paletteHash") : "paletteHash" + std::to_string(c.preset));
    }
}

TEST(ShaderPresetKeys, PresetsOutsideZeroToNineHaveNoKey)
{
    // Trimming alone would not refuse all of these: "colorSwitch::" has 13 characters, so 12 would
    // still leave ":", 13 would leave nothing and 14 would run past the end. The range has to be
    // checked for every form, including the numbered ones, which could be built for any integer.
    for (int preset : {-1, 10, 12, 13, 14, INT_MIN, INT_MAX})
    {
        SCOPED_TRACE(preset);
        EXPECT_FALSE(ShaderPresetKeys::IsValidPreset(preset));
        EXPECT_EQ(ShaderPresetKeys::ColorSwitch(preset), std::nullopt);
        EXPECT_EQ(ShaderPresetKeys::PlaybackHz(preset), std::nullopt);
        EXPECT_EQ(ShaderPresetKeys::ActiveRenderer(preset), std::nullopt);
        EXPECT_EQ(ShaderPresetKeys::LegacyColorMatrix(preset), std::nullopt);
        EXPECT_EQ(ShaderPresetKeys::Numbered("renders", preset), std::nullopt);
    }
    // A trimmed text never comes back empty.
    EXPECT_EQ(ShaderPresetKeys::Trimmed("ab", 2), std::nullopt);
    EXPECT_EQ(ShaderPresetKeys::Trimmed("ab", 1), "b");
}
