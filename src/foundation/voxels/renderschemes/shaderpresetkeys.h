// The metadata keys of a shader preset: one place that forms them for every reader and writer
// (the render settings, the channel colours, the playback rate, the preset test).
//
// A preset is one saved look of a project, numbered 0 to 9. Two key forms exist side by side:
//   numbered: the name, then the decimal preset number; nothing added for preset 0
//             ("activeRenderer", "activeRenderer1", ..., "activeRenderer9"); the render
//             settings' keys;
//   trimmed:  a fixed text without its first p characters ("colorSwitch::" for preset 0,
//             "olorSwitch::" for preset 1; "playbackHz", "laybackHz", ...); the channel colours
//             and the playback rate.
// The trimmed form only has room for presets 0 to 9 ("playbackHz" has ten characters), so
// every preset outside 0 to 9 is refused by both forms: the functions give nothing, and every
// entry point that takes a preset number refuses it with a log line. The keys returned are the
// names below the experiment; the caller adds "<experiment>::".
#pragma once

#include <optional>
#include <string>

namespace ShaderPresetKeys
{
constexpr int kFirstPreset = 0;
constexpr int kLastPreset = 9;

constexpr bool IsValidPreset(int preset) { return preset >= kFirstPreset && preset <= kLastPreset; }

// name + decimal preset (nothing added for 0); nothing for a preset outside 0 to 9.
std::optional<std::string> Numbered(const std::string& name, int preset);
// text without its first preset characters; nothing for a preset outside 0 to 9 or one that
// would leave the text empty.
std::optional<std::string> Trimmed(const std::string& text, int preset);

// The channel colour ids of a preset ("colorSwitch::" trimmed).
std::optional<std::string> ColorSwitch(int preset);
// The playback-rate index of a preset ("playbackHz" trimmed).
std::optional<std::string> PlaybackHz(int preset);
// The active render's name of a preset ("activeRenderer" numbered); also what tells whether
// the preset was ever saved.
std::optional<std::string> ActiveRenderer(int preset);
// Where older versions kept the colour ids of presets 0 to 2 ("colorMatrix" trimmed).
std::optional<std::string> LegacyColorMatrix(int preset);
// How many presets had a legacy colour list.
constexpr int kLegacyColorMatrixPresets = 3;
} // namespace ShaderPresetKeys
