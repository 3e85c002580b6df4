// Per-project render settings: the metadata form (LoadShaderSettings, SaveShaderSettings) and
// the JSON form (Serialize, Deserialize) of a catalogue's state.
//
// Metadata keys, each "<experiment>::<name>" with name followed by the preset suffix s (empty
// for preset 0, else the decimal number 1 to 9; ShaderPresetKeys::Numbered); presets outside
// 0 to 9 are refused. R is a render's name, U a parameter's uniform:
//   "activeRenderer"+s                 string  name of the current render
//   "paletteHash"+s                    string  current palette key ("transfer", a SHA-256 key,
//                                              an added palette's name, or empty)
//   "palette"+s                        int32   legacy palette number (-2: the transfer
//                                              function); read, never written
//   "transferFunctionColors"+s         int32 count, then per anchor four float32 (position,
//                                      red, green, blue)
//   "transferFunctionOpacity"+s        int32 count, then per anchor two float32 (position,
//                                      opacity)
//   "renders"+s+"::"+R+"::enabledOptions"  string  each enabled option's name and one blank
//   "renders"+s+"::"+R+"::"+U          string  the stored value, "%.5f" per component,
//                                              blank-separated
// Strings are int32 length and bytes; everything is little-endian.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <optional>
#include <set>
#include <sstream>

#include <json/json.h>

#include "foundation/voxels/renderschemes/renderschemes.h"
#include "foundation/voxels/renderschemes/shaderpresetkeys.h"
#include "logging.h"
#include "misc/jsonparse.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"

namespace
{
// The full key of a setting, or nothing (with a log line) when it would not fit the store's
// key buffer: a cut key could collide with another setting's.
std::optional<std::string> FullKey(const std::string& experiment, const std::string& name)
{
    // The limit applies to the joined key, so a long experiment name leaves less room for the
    // setting's own name. Callers leave out just the setting whose key is refused; a key of
    // exactly MAX_KEY - 1 characters still passes.
    std::string key = experiment + "::" + name;
    if (key.size() > static_cast<size_t>(ProjectIO::MAX_KEY - 1))
    {
        Print(PRINT_WARNING, "Render setting key of %zu characters refused (at most %d): %.80s...",
              key.size(), ProjectIO::MAX_KEY - 1, key.c_str());
        return std::nullopt;
    }
    return key;
}

// Cuts at every single blank and keeps empty pieces, so the result has at least one element: "a b
// " gives "a", "b" and an empty piece. A doubled or trailing blank in a number list thus becomes a
// piece that StrictFloat refuses.
std::vector<std::string> SplitAtSpaces(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;)
    {
        const size_t end = text.find(' ', start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

// A whole piece as a finite float; nothing for anything else.
std::optional<float> StrictFloat(const std::string& piece)
{
    // strtof consumes nothing from an empty text, so end would equal the end of the piece and the
    // text would pass as 0.
    if (piece.empty())
        return std::nullopt;
    char* end = nullptr;
    const float value = std::strtof(piece.c_str(), &end);
    // The end test refuses trailing characters, as in "1.5x"; the finite test refuses "nan", "inf"
    // and values too large for a float, such as "1e99".
    if (end != piece.c_str() + piece.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Sets each parameter with this uniform name in one typed list. A name the list lacks changes
// nothing and is not reported, so both loaders can pass on settings of parameters a render does
// not have.
template <typename P, typename T>
void SetMatching(std::vector<P>& list, const std::string& uniform, const T& value)
{
    for (P& p : list)
        if (p.uniform == uniform)
            p.value = value;
}

// Components printed as a float is streamed by default (six significant digits).
template <typename T> std::string StreamText(const T& value)
{
    std::ostringstream out;
    // The classic locale fixes the decimal point and leaves out digit grouping, whatever the
    // global locale is.
    out.imbue(std::locale::classic());
    // A vec3 of 1, 0.5 and 0 becomes "1 0.5 0"; the float 0.12345678 becomes "0.123457".
    if constexpr (std::is_same_v<T, float>)
        out << value;
    else
        for (int i = 0; i < T::length(); ++i)
            out << (i ? " " : "") << value[i];
    return out.str();
}

// Stores each value as text under its uniform name. The number of components in that text is the
// only trace of the parameter's type, and Render::Deserialize picks the list from it.
template <typename P> void AddToJson(const std::vector<P>& list, Json::Value& object)
{
    for (const P& p : list)
        object[p.uniform] = StreamText(p.value);
}

// Splits at any run of white space, so unlike SplitAtSpaces it yields no empty tokens: " 1  2"
// gives two values and a blank text gives none. atof returns 0 for a token that does not start
// with a number.
std::vector<float> Tokens(const std::string& text)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    std::vector<float> values;
    std::string token;
    while (in >> token)
        values.push_back(static_cast<float>(std::atof(token.c_str())));
    return values;
}

// Reduces a variant's options to a sorted set of names, which can be compared with the names read
// from JSON whatever their order there.
std::set<std::string> OptionNames(const std::map<std::string, RenderSchemes::Render::Option>& options)
{
    std::set<std::string> names;
    for (const auto& entry : options)
        names.insert(entry.first);
    return names;
}
} // namespace

std::string RenderSchemes::PresetKey(const std::string& name, int preset)
{
    // Callers check the preset first; an invalid one never forms a key.
    return ShaderPresetKeys::Numbered(name, preset).value_or(std::string());
}

// ---- JSON form of one render -------------------------------------------------------------------

Json::Value RenderSchemes::Render::Serialize() const
{
    // Created as an object, so a render without parameters gives an empty object instead of null.
    Json::Value object(Json::objectValue);
    AddToJson(m_floatParameters, object);
    AddToJson(m_vec2Parameters, object);
    AddToJson(m_vec3Parameters, object);
    AddToJson(m_vec4Parameters, object);
    return object;
}

// Applies uniform values to the parameters this render has. It serves stored "Sliders" as well as
// ActivateRender, which carries values from one render to the next, so unknown uniforms are
// expected and ignored. Parameters that are not mentioned keep their values.
void RenderSchemes::Render::Deserialize(const Json::Value& value)
{
    // ActivateRender passes null when there was no previous render, and a missing "Sliders" member
    // arrives as null too.
    if (!value.isObject())
        return;
    for (const std::string& uniform : value.getMemberNames())
    {
        const Json::Value& member = value[uniform];
        if (!member.isString() && !member.isNumeric())
            continue;
        const std::string text = member.asString();
        const std::vector<float> v = Tokens(text);
        // One infinite or NaN component rejects the whole value, so a vector is never half
        // updated.
        bool finite = true;
        for (float f : v)
            finite = finite && std::isfinite(f);
        if (!finite)
        {
            Print(PRINT_WARNING, "Render %s: value \"%s\" of %s is not a number; skipped", m_name.c_str(),
                  text.c_str(), uniform.c_str());
            continue;
        }
        // The number of components chooses the list: "1 0.5" can only reach a vec2 parameter and
        // does nothing if the uniform is a float in this render. Blank texts and more than four
        // components change nothing.
        switch (v.size())
        {
        case 1:
            SetMatching(m_floatParameters, uniform, static_cast<float>(std::atof(text.c_str())));
            break;
        case 2:
            SetMatching(m_vec2Parameters, uniform, glm::vec2(v[0], v[1]));
            break;
        case 3:
            SetMatching(m_vec3Parameters, uniform, glm::vec3(v[0], v[1], v[2]));
            break;
        case 4:
            SetMatching(m_vec4Parameters, uniform, glm::vec4(v[0], v[1], v[2], v[3]));
            break;
        default:
            break;
        }
    }
}

// ---- JSON form of the catalogue ----------------------------------------------------------------

Json::Value RenderSchemes::Serialize() const
{
    // Renders are keyed by name, so a later render replaces an earlier one of the same name. The
    // transfer function's anchors are not written; the JSON holds only its palette key.
    Json::Value renders(Json::objectValue);
    for (const Render& render : m_renders)
    {
        Json::Value entry(Json::objectValue);
        Json::Value options(Json::arrayValue);
        if (render.m_activeVariant >= 0 &&
            static_cast<size_t>(render.m_activeVariant) < render.m_variants.size())
            for (const auto& option : render.m_variants[static_cast<size_t>(render.m_activeVariant)].options)
                options.append(option.first);
        entry["EnabledOptions"] = options;
        entry["Sliders"] = render.Serialize();
        renders[render.m_name] = entry;
    }
    Json::Value root(Json::objectValue);
    // A negative index turns into a very large size_t, so the single comparison below covers both
    // ends of the range.
    const size_t current = static_cast<size_t>(m_currentRender);
    root["ActiveRenderer"] = current < m_renders.size() ? m_renders[current].m_name : std::string();
    root["Renders"] = renders;
    root["Palette"] = m_currentPalette;
    return root;
}

// Accepts an object, the text of one, or null. The parts are optional and checked separately, so a
// bad palette does not stop the renders from being restored. Variants and values are restored
// before ActivateRender makes one render current. The argument is a copy because parsed text
// replaces it.
void RenderSchemes::Deserialize(Json::Value value)
{
    if (value.isString())
    {
        const std::string text = value.asString();
        Json::Value parsed;
        std::string errors;
        if (!SB::ParseJSON(text, parsed, &errors))
        {
            Print(PRINT_WARNING, "Render settings are not JSON text; ignored: %s", errors.c_str());
            return;
        }
        value = parsed;
    }
    // Null passes and takes the defaults below: the palette stays, no render entry is applied and
    // render 0 is activated. Text that parses to a bare string or number ends here.
    if (!value.isObject() && !value.isNull())
    {
        Print(PRINT_WARNING, "Render settings are not a JSON object; ignored");
        return;
    }

    // Palette: a key, "transfer", an added palette's name, or a legacy number (as a number or
    // as text shorter than a key).
    const Json::Value palette = value.isObject() ? value.get("Palette", Json::Value()) : Json::Value();
    // Three cases are kept apart: no value leaves the palette alone, an empty text clears it,
    // anything else selects one. Whole numbers become text so that 7 and "7" take the same path.
    std::optional<std::string> text;
    if (palette.isString())
        text = palette.asString();
    else if (palette.isInt64())
        text = std::to_string(palette.asInt64());
    else if (palette.isUInt64())
        text = std::to_string(palette.asUInt64());
    else if (!palette.isNull())
        Print(PRINT_WARNING,
              "Render settings: \"Palette\" is neither text nor a whole number; the palette stays");
    // An empty text names no palette: the current one becomes none (nothing is restored).
    if (text && text->empty())
        m_currentPalette.clear();
    // The empty text must stay out of this branch: strtol would count it as fully read with the
    // value 0 and select legacy palette 0.
    if (text && !text->empty())
    {
        if (*text == k_transferFunctionPaletteID)
        {
            m_currentPalette = *text;
            // The JSON brings no anchors, so the transfer function keeps those it has.
            m_transferFunction.UploadTexture();
        }
        else
        {
            std::string key = *text;
            // A SHA-256 digest in hexadecimal has 64 characters, so it is never tried as a number.
            // strtol must use up the whole text: "12" is looked up as legacy palette 12, while
            // "12abc" stays a name.
            if (key.size() < 32)
            {
                char* end = nullptr;
                const long number = std::strtol(key.c_str(), &end, 10);
                if (end == key.c_str() + key.size())
                {
                    // Where long is wider than int, the cast could wrap: 4294967297 would become 1
                    // and pick a wrong palette.
                    const bool inRange = number >= INT32_MIN && number <= INT32_MAX;
                    auto found = inRange ? m_oldPalettes.find(static_cast<int>(number)) : m_oldPalettes.end();
                    if (found == m_oldPalettes.end())
                    {
                        Print(PRINT_WARNING,
                              "Render settings: legacy palette %s does not exist; the palette stays",
                              key.c_str());
                        // The cleared key makes the test below skip RestorePalette.
                        key.clear();
                    }
                    else
                        key = found->second;
                }
                // Other short texts are taken as keys (the names added palettes get).
            }
            if (!key.empty())
                RestorePalette(key);
        }
    }

    const Json::Value renders = value.isObject() ? value.get("Renders", Json::Value()) : Json::Value();
    // Entries without a matching render are ignored, and renders without an entry are left alone
    // here. The scan does not stop at the first match, so renders that share a name get the same
    // settings.
    if (renders.isObject())
        for (const std::string& name : renders.getMemberNames())
        {
            const Json::Value& entry = renders[name];
            if (!entry.isObject())
                continue;
            for (Render& render : m_renders)
            {
                if (render.m_name != name)
                    continue;
                render.Deserialize(entry.get("Sliders", Json::Value()));
                // A missing or malformed option list leaves this set empty, which selects the
                // variant without options.
                std::set<std::string> wanted;
                const Json::Value options = entry.get("EnabledOptions", Json::Value());
                if (options.isArray())
                    for (const Json::Value& option : options)
                        if (option.isString())
                            wanted.insert(option.asString());
                // A variant must have exactly the wanted names; if none does, the index stays.
                // Only the index is set here: ActivateVariant follows through ActivateRender, for
                // the render that becomes current.
                for (size_t i = 0; i < render.m_variants.size(); ++i)
                    if (OptionNames(render.m_variants[i].options) == wanted)
                        render.m_activeVariant = static_cast<int>(i);
            }
        }

    const Json::Value active = value.isObject() ? value.get("ActiveRenderer", Json::Value()) : Json::Value();
    // A missing, unknown or non-text name leaves index 0. If several renders have the name, the
    // first is taken.
    int index = 0;
    if (active.isString())
        for (size_t i = 0; i < m_renders.size(); ++i)
            if (m_renders[i].m_name == active.asString())
            {
                index = static_cast<int>(i);
                break;
            }
    ActivateRender(index, false);
}

// ---- Metadata form -----------------------------------------------------------------------------

bool RenderSchemes::LoadShaderSettings(ProjectIO::Project& project, int preset)
{
    if (!ShaderPresetKeys::IsValidPreset(preset))
    {
        Print(PRINT_WARNING, "Render settings of preset %d not loaded: presets are %d to %d", preset,
              ShaderPresetKeys::kFirstPreset, ShaderPresetKeys::kLastPreset);
        return false;
    }
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string experiment = db.GetCurrentExperiment();

    // Legacy palette number.
    int32_t legacy = -3;
    // The initial -3 means that nothing was read: neither branch below matches it, so a missing,
    // short or refused entry leaves the palette alone.
    std::string bytes;
    if (auto key = FullKey(experiment, PresetKey("palette", preset)); key && db.Get(key->c_str(), bytes))
    {
        if (bytes.size() < 4)
            Print(PRINT_WARNING, "Stored legacy palette %s holds %zu bytes (4 expected); ignored",
                  key->c_str(), bytes.size());
        else
            std::memcpy(&legacy, bytes.data(), 4); // little-endian, as every supported platform
    }
    if (legacy >= 0)
    {
        auto found = m_oldPalettes.find(legacy);
        if (found != m_oldPalettes.end())
            RestorePalette(found->second);
        else
            Print(PRINT_WARNING, "Stored legacy palette %d does not exist; the palette stays", legacy);
    }
    else if (legacy == -2)
        m_currentPalette = k_transferFunctionPaletteID;

    // Palette key: overrides the legacy number.
    if (auto key = FullKey(experiment, PresetKey("paletteHash", preset)))
    {
        // An absent entry reads as empty text and leaves the legacy choice in place, so presets
        // that hold only the old number still load.
        const std::string hash = db.GetStringValue(key->c_str(), "");
        if (hash == k_transferFunctionPaletteID)
            m_currentPalette = hash;
        else if (!hash.empty())
            RestorePalette(hash);
    }

    // Transfer function: absent anchors give empty lists (white, opaque).
    std::vector<glm::vec4> colors;
    std::vector<glm::vec2> opacities;
    if (auto key = FullKey(experiment, PresetKey("transferFunctionColors", preset)))
        colors = db.Get<std::vector<glm::vec4>>(key->c_str(), std::vector<glm::vec4>());
    if (auto key = FullKey(experiment, PresetKey("transferFunctionOpacity", preset)))
        opacities = db.Get<std::vector<glm::vec2>>(key->c_str(), std::vector<glm::vec2>());
    std::vector<TransferFunction::ColorAnchor> colorAnchors;
    // x is the position and y, z, w are red, green and blue, as SaveShaderSettings packs them.
    for (const glm::vec4& c : colors)
        colorAnchors.emplace_back(c.x, glm::vec3(c.y, c.z, c.w));
    std::vector<TransferFunction::OpacityAnchor> opacityAnchors;
    for (const glm::vec2& o : opacities)
        opacityAnchors.emplace_back(o.x, o.y);
    // Called even with empty lists, so a preset without stored anchors does not keep those of the
    // settings used before.
    m_transferFunction.SetAnchors(colorAnchors, opacityAnchors);

    // Renders.
    for (Render& render : m_renders)
    {
        // The closing "::" keeps a render named "A" from collecting the keys of one named "AB". If
        // the prefix alone is too long, the render's stored settings are skipped.
        auto prefix = FullKey(experiment, PresetKey("renders", preset) + "::" + render.m_name + "::");
        if (!prefix)
            continue;
        std::vector<std::pair<std::string, std::string>> stored;
        db.GetAllRawWithPrefix(*prefix, stored);
        for (const auto& [key, raw] : stored)
        {
            std::string text;
            if (!ProjectIO::DecodeSerialisedString(raw, text))
            {
                Print(PRINT_WARNING, "Stored render setting %s is not a string; skipped", key.c_str());
                continue;
            }
            const std::string name = key.substr(key.rfind(':') + 1);
            const std::vector<std::string> pieces = SplitAtSpaces(text);
            if (name == "enabledOptions")
            {
                // Options change one at a time and without rules, each step starting from the
                // variant the last one left. A step whose combination has no variant changes
                // nothing; so does the empty piece after the trailing blank, as long as no option
                // has an empty name.
                for (const Render::Option& option : render.m_options)
                    render.EnableOption(option.name, false, false);
                for (const std::string& piece : pieces)
                    render.EnableOption(piece, true, false);
                continue;
            }
            if (pieces.empty() || pieces.size() > 4)
                continue;
            float v[4] = {};
            bool parsed = true;
            for (size_t i = 0; i < pieces.size(); ++i)
            {
                // One bad component skips the whole value: "1.00000 x" changes nothing. The 0 put
                // in its place is never used.
                std::optional<float> f = StrictFloat(pieces[i]);
                parsed = parsed && f.has_value();
                v[i] = f.value_or(0.0f);
            }
            if (!parsed)
            {
                Print(PRINT_WARNING, "Stored render setting %s = \"%s\" is not a list of numbers; skipped",
                      key.c_str(), text.c_str());
                continue;
            }
            switch (pieces.size())
            {
            case 1:
                SetMatching(render.m_floatParameters, name, v[0]);
                break;
            case 2:
                SetMatching(render.m_vec2Parameters, name, glm::vec2(v[0], v[1]));
                break;
            case 3:
                SetMatching(render.m_vec3Parameters, name, glm::vec3(v[0], v[1], v[2]));
                break;
            case 4:
                SetMatching(render.m_vec4Parameters, name, glm::vec4(v[0], v[1], v[2], v[3]));
                break;
            default:
                break;
            }
        }
    }

    // Active render: every render of the stored name in turn, else render 0; directly, so that
    // each keeps what was just loaded for it.
    std::string active;
    if (auto key = FullKey(experiment, PresetKey("activeRenderer", preset)))
        active = db.GetStringValue(key->c_str(), "");
    bool found = false;
    for (size_t i = 0; i < m_renders.size(); ++i)
        if (m_renders[i].m_name == active)
        {
            // Each call sets m_currentRender, so with several matches the last one ends up
            // current.
            ActivateRender(static_cast<int>(i), true);
            found = true;
        }
    if (!found)
        ActivateRender(0, true);
    // True means the preset was valid; absent or skipped settings do not turn it into false.
    return true;
}

// Gathers the state in memory and writes it once. Renders that are not current are stored as well,
// each with its active variant's options and its parameters.
bool RenderSchemes::SaveShaderSettings(ProjectIO::Project& project, int preset)
{
    if (!ShaderPresetKeys::IsValidPreset(preset))
    {
        Print(PRINT_WARNING, "Render settings of preset %d not stored: presets are %d to %d", preset,
              ShaderPresetKeys::kFirstPreset, ShaderPresetKeys::kLastPreset);
        return false;
    }
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    const std::string experiment = db.GetCurrentExperiment();
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    // A key that FullKey refuses drops only its own setting from the batch.
    auto put = [&](const std::string& name, std::string bytes)
    {
        if (auto key = FullKey(experiment, name))
            changes.emplace_back(*key, std::move(bytes));
    };

    const size_t current = static_cast<size_t>(m_currentRender);
    put(PresetKey("activeRenderer", preset),
        ProjectIO::EncodeSerialisedString(current < m_renders.size() ? m_renders[current].m_name : ""));
    put(PresetKey("paletteHash", preset), ProjectIO::EncodeSerialisedString(m_currentPalette));
    // Empty anchor lists are stored too, so they replace the anchors of an earlier save.
    std::vector<glm::vec4> colors;
    for (const auto& [position, color] : m_transferFunction.GetColors())
        colors.emplace_back(position, color);
    std::vector<glm::vec2> opacities;
    for (const auto& [position, opacity] : m_transferFunction.GetOpacities())
        opacities.emplace_back(position, opacity);
    put(PresetKey("transferFunctionColors", preset), ProjectIO::StoreDetail::Encode(colors));
    put(PresetKey("transferFunctionOpacity", preset), ProjectIO::StoreDetail::Encode(opacities));

    for (const Render& render : m_renders)
    {
        const std::string group = PresetKey("renders", preset) + "::" + render.m_name + "::";
        // Without a valid variant this stays empty and is still written, so options stored earlier
        // do not linger.
        std::string enabled;
        if (render.m_activeVariant >= 0 &&
            static_cast<size_t>(render.m_activeVariant) < render.m_variants.size())
            for (const auto& option : render.m_variants[static_cast<size_t>(render.m_activeVariant)].options)
                enabled += option.first + " ";
        put(group + "enabledOptions", ProjectIO::EncodeSerialisedString(enabled));
        // ToMap keeps five decimals, so 0.123456 comes back as 0.12346 after loading.
        for (const auto& [uniform, text] : render.ToMap())
            put(group + uniform, ProjectIO::EncodeSerialisedString(text));
    }
    // One batch: a failed write leaves the previous settings whole.
    if (!db.WriteBatch(changes))
    {
        Print(PRINT_ERROR, "The render settings of preset %d could not be stored", preset);
        return false;
    }
    return true;
}
