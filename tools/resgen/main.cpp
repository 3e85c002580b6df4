// lumetra-resgen: writes the resources that the build derives from definitions of ours.
//   lumetra-resgen colormaps <definitions.txt> <out-folder>
//       the palettes "Textures/ColorMap_<n>.pvr" (see colormaps.txt for the format)
//   lumetra-resgen dvr-variants <resources-folder> <out-folder>
//       for every render of "shaders/RenderSchemes.xml", the fragment file of every option
//       combination but the empty one: "shaders/DVR/<fshader><suffix>.fs", which is the render's
//       base file "shaders/DVR/<fshader><defaultDefines>.fs" with one "#define <option name>"
//       line per enabled option after its version line (and a #line directive that keeps the
//       base file's line numbers in compiler messages). The combinations and suffixes are the
//       engine's own (RenderSchemes::PlanVariants), so file names cannot drift from what the
//       catalogue opens.
// Exit status 0 on success; 1 with a message on stderr otherwise.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/pvrfile.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "logging.h"
#include "sbframework/sbshader/sbshader.h"

namespace fs = std::filesystem;

namespace
{
// Installed in main as the logging hook. Sending library messages to stderr keeps them apart from
// the one summary line that a successful command prints on stdout.
void LogToStderr(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
}

// Returns 1 so that a command can report a problem and leave with "return Fail(...)"; main passes
// that value on as the exit status.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "lumetra-resgen: %s\n", message.c_str());
    return 1;
}

// Reads the whole file without newline translation, so carriage returns stay in the text and the
// callers have to cope with them.
bool ReadText(const fs::path& path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    // An empty file still counts as read: inserting no characters sets the fail bit on content,
    // not on in, so the caller gets true and an empty text.
    return static_cast<bool>(in) || in.eof();
}

bool WriteBytes(const fs::path& path, const void* data, size_t size)
{
    std::error_code error;
    // The error code is only there to keep this call from throwing. If the folder could not be
    // made, opening the file below fails and the result is false.
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing before the state is tested matters: buffered bytes may reach the disk only here, and
    // a failed flush then shows in the returned value.
    out.close();
    return static_cast<bool>(out);
}

// ---- Colour maps -------------------------------------------------------------------------------

struct Anchor
{
    // On the same 0..1 scale as the row values in PaletteFile. Within one palette the positions
    // never decrease, which the segment search there relies on.
    float position;
    // ColorMaps lets only components within 0..1 through, so the scaling to bytes in PaletteFile
    // cannot overflow.
    float rgb[3];
};

// Also the height put in the header. With 256 rows the values step by 1/255, so both 0 and 1 are
// hit exactly: row 0 gives 1, row 51 gives 204/255 = 0.8 and row 255 gives 0.
constexpr uint32_t kRows = 256;

// A PVR file of a 1 x kRows RGBA8 image (linear colour, one level).
std::vector<uint8_t> PaletteFile(const std::vector<Anchor>& anchors)
{
    std::vector<uint8_t> file;
    ToolsPVR::AppendRGBA8Header(file, 1, kRows, 1, 1, false);
    for (uint32_t row = 0; row < kRows; ++row)
    {
        // Row 0 holds the highest value.
        const float v = static_cast<float>(kRows - 1 - row) / static_cast<float>(kRows - 1);
        // j is the upper anchor of the segment holding v, and stops at the last anchor when v lies
        // beyond it. Starting at 1 needs at least two anchors, which ColorMaps checks before
        // calling. For positions 0, 0.5 and 1, v = 0.8 moves j to 2, and v = 0.5 stays at 1.
        size_t j = 1;
        while (j + 1 < anchors.size() && v > anchors[j].position)
            ++j;
        const Anchor& a = anchors[j - 1];
        const Anchor& b = anchors[j];
        const float span = b.position - a.position;
        // Two anchors may share a position to make a hard colour step. Where such a pair is the
        // chosen segment, the weight 1 takes the later anchor's colour and avoids dividing by
        // zero.
        float w = span > 0.0f ? (v - a.position) / span : 1.0f;
        // Keeps the end colours flat outside the anchors: if the first one sits at 0.2, v = 0
        // gives a negative weight, which becomes 0 and yields that anchor's colour.
        w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
        for (int c = 0; c < 3; ++c)
        {
            const float value = a.rgb[c] + (b.rgb[c] - a.rgb[c]) * w;
            // Adding 0.5 before the cast truncates rounds to the nearest byte: 0.5 becomes 128,
            // and 1.0 becomes 255.5 and so 255.
            file.push_back(static_cast<uint8_t>(value * 255.0f + 0.5f));
        }
        file.push_back(255);
    }
    return file;
}

// Each definition line is a number, a name and then anchors of the form position:r,g,b separated
// by blanks. A palette is written as soon as its line has been checked, so an error further down
// leaves the earlier palettes in the output folder.
int ColorMaps(const fs::path& definitions, const fs::path& out)
{
    std::string text;
    if (!ReadText(definitions, text))
        return Fail("cannot read " + definitions.string());
    std::istringstream lines(text);
    std::string line;
    std::set<int> written;
    int lineNumber = 0;
    while (std::getline(lines, line))
    {
        // Counted before blank and comment lines are skipped, so that messages give the line's
        // real place in the file.
        ++lineNumber;
        // The carriage return is in the set so that an empty line with Windows line endings counts
        // as blank.
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream fields(line);
        int number = 0;
        std::string name, token;
        // The name must be present, but it is not used further; the output file is named by the
        // number alone.
        if (!(fields >> number >> name) || number < 1 || number > 16)
            return Fail(definitions.string() + ":" + std::to_string(lineNumber) +
                        ": expected a number 1..16 and a name");
        std::vector<Anchor> anchors;
        while (fields >> token)
        {
            Anchor a{};
            char colon = 0, comma1 = 0, comma2 = 0;
            std::istringstream t(token);
            // The comparison with the previous anchor is strict, so equal positions pass and only
            // a step backwards is refused.
            if (!(t >> a.position >> colon >> a.rgb[0] >> comma1 >> a.rgb[1] >> comma2 >> a.rgb[2]) ||
                colon != ':' || comma1 != ',' || comma2 != ',' ||
                (!anchors.empty() && a.position < anchors.back().position))
                return Fail(definitions.string() + ":" + std::to_string(lineNumber) + ": bad anchor \"" +
                            token + "\"");
            for (float c : a.rgb)
                if (c < 0.0f || c > 1.0f)
                    return Fail(definitions.string() + ":" + std::to_string(lineNumber) +
                                ": colour outside 0..1");
            anchors.push_back(a);
        }
        if (anchors.size() < 2)
            return Fail(definitions.string() + ":" + std::to_string(lineNumber) +
                        ": at least two anchors are needed");
        if (!written.insert(number).second)
            return Fail(definitions.string() + ":" + std::to_string(lineNumber) + ": palette " +
                        std::to_string(number) + " defined twice");
        const std::vector<uint8_t> file = PaletteFile(anchors);
        const fs::path path = out / "Textures" / ("ColorMap_" + std::to_string(number) + ".pvr");
        if (!WriteBytes(path, file.data(), file.size()))
            return Fail("cannot write " + path.string());
    }
    // Numbers are limited to 1..16 and duplicates are refused, so a count of 16 proves that every
    // palette is there.
    if (written.size() != 16)
        return Fail(definitions.string() + " defines " + std::to_string(written.size()) +
                    " palettes; 16 are needed");
    std::printf("wrote 16 palettes below %s\n", out.c_str());
    return 0;
}

// ---- DVR variants ------------------------------------------------------------------------------

bool IsIdentifier(const std::string& name)
{
    // The casts are needed because the character tests are undefined for negative values, which a
    // plain char can hold for bytes above 127.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

int DvrVariants(const fs::path& resources, const fs::path& out)
{
    const fs::path schemePath = resources / "shaders" / "RenderSchemes.xml";
    std::string text;
    if (!ReadText(schemePath, text))
        return Fail("cannot read " + schemePath.string());
    RenderSchemes::SchemeText scheme;
    std::string error;
    if (RenderSchemes::ParseSchemeText(text, scheme, &error) != RenderSchemes::ParseResult::Ok)
        return Fail(schemePath.string() +
                    " is not a scheme file: " + (error.empty() ? "no root element" : error));

    int count = 0;
    std::set<std::string> generated;
    for (const RenderSchemes::Render& render : scheme.renders)
    {
        // A copy, since the scheme's global options are appended to the render's own before the
        // combinations are planned.
        std::vector<RenderSchemes::Render::Option> options = render.GetOptions();
        options.insert(options.end(), scheme.globalOptions.begin(), scheme.globalOptions.end());
        // Tested before PlanVariants is called, because the number of combinations grows steeply
        // with the number of options.
        if (options.size() > static_cast<size_t>(RenderSchemes::kMaxOptionsPerRender))
            return Fail("render " + render.GetName() + " has too many options");
        // The base file goes through the same naming function as the variants, with the default
        // defines in place of a variant's suffix.
        const std::string basePath = render.VariantFragmentFile(render.GetDefaultDefines());
        std::string base;
        if (!ReadText(resources / basePath, base))
            return Fail("render " + render.GetName() + ": cannot read its base file " + basePath);
        for (const RenderSchemes::VariantPlan& plan : RenderSchemes::PlanVariants(render, options))
        {
            if (plan.chosen.empty())
                continue;
            std::string defines;
            for (const auto& option : plan.chosen)
            {
                // The name is about to become a macro name in shader source, so anything but
                // letters, digits and underscores, or a leading digit, ends the run.
                if (!IsIdentifier(option.name))
                    return Fail("option \"" + option.name + "\" of render " + render.GetName() +
                                " is not a shader identifier");
                // Names are joined with "; " into the single string that BuildStageText takes:
                // options A and B give "A; B".
                defines += (defines.empty() ? "" : "; ") + option.name;
            }
            const std::string relative = render.VariantFragmentFile(plan.suffix);
            if (fs::exists(resources / relative))
                return Fail(relative + " exists in the resources; a variant file would shadow it");
            // The set spans all renders, so a shared file is written and counted once, from the
            // first render that plans it.
            if (!generated.insert(relative).second)
                continue; // two renders sharing a base file and options
            const std::string variant = SB::Shader::BuildStageText(defines.c_str(), base, nullptr);
            if (!WriteBytes(out / relative, variant.data(), variant.size()))
                return Fail("cannot write " + (out / relative).string());
            ++count;
        }
    }
    std::printf("wrote %d shader variants below %s\n", count, out.c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Set before either command runs, so that messages logged while the scheme is parsed or a
    // stage text is built already go to stderr.
    LoggingFunc = &LogToStderr;
    std::vector<std::string> args(argv + 1, argv + argc);
    // The size includes the command word, so each command takes exactly two paths; anything else
    // falls through to the usage text.
    if (args.size() == 3 && args[0] == "colormaps")
        return ColorMaps(args[1], args[2]);
    if (args.size() == 3 && args[0] == "dvr-variants")
        return DvrVariants(args[1], args[2]);
    std::fprintf(stderr, "usage: lumetra-resgen colormaps <definitions.txt> <out-folder>\n"
                         "       lumetra-resgen dvr-variants <resources-folder> <out-folder>\n");
    // Bad usage gets its own status, distinct from the 1 that Fail returns for a command that
    // could not finish.
    return 2;
}
