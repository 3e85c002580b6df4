/*
 * Forms preset keys by appending the number or cutting that many leading characters, giving
 * nullopt for a refused preset.
 */
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"

namespace ShaderPresetKeys
{
std::optional<std::string> Numbered(const std::string& name, int preset)
{
    if (!IsValidPreset(preset))
        return std::nullopt;
    return preset == 0 ? name : name + std::to_string(preset);
}

std::optional<std::string> Trimmed(const std::string& text, int preset)
{
    // "playbackHz" has ten characters, so preset 9 still passes and leaves "z".
    if (!IsValidPreset(preset) || static_cast<size_t>(preset) >= text.size())
        return std::nullopt;
    return text.substr(static_cast<size_t>(preset));
}

std::optional<std::string> ColorSwitch(int preset) { return Trimmed("colorSwitch::", preset); }

std::optional<std::string> PlaybackHz(int preset) { return Trimmed("playbackHz", preset); }

std::optional<std::string> ActiveRenderer(int preset) { return Numbered("activeRenderer", preset); }

std::optional<std::string> LegacyColorMatrix(int preset)
{
    // Trimmed alone would accept presets 3 to 9 too, returning "orMatrix" for 3, so the narrower
    // range is checked first.
    if (preset < 0 || preset >= kLegacyColorMatrixPresets)
        return std::nullopt;
    return Trimmed("colorMatrix", preset);
}
} // namespace ShaderPresetKeys
