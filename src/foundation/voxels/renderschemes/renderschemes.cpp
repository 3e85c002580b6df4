// The scheme file, the data model of the catalogue, the loading pass and construction.
#include "foundation/voxels/renderschemes/renderschemes.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <type_traits>

#include <pugixml.hpp>

#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbparameterreader.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// Larger than any scheme file a person writes; keeps a damaged resource from being read whole.
constexpr size_t kMaxSchemeFileBytes = 16u << 20;

// Looks at the first character only, so "true" and "Yes" are true while "0", "no" and "on" are
// false. A missing attribute reads as an empty string, whose first character is the terminator,
// and is therefore false.
bool Flag(const pugi::xml_node& node, const char* attribute)
{
    const char c = node.attribute(attribute).as_string()[0];
    return c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

// A missing attribute and an empty one both give an empty string, so callers cannot tell them
// apart.
std::string Text(const pugi::xml_node& node, const char* attribute)
{
    return node.attribute(attribute).as_string();
}

// Reads a number or a blank-separated vector; components the text lacks read as 0.
void ReadValue(const std::string& text, float& value)
{
    // Text that does not start with a number gives 0 rather than an error. The decimal separator
    // follows the C locale of the process.
    value = static_cast<float>(std::atof(text.c_str()));
}
void ReadValue(const std::string& text, glm::vec2& value)
{
    SB::ParameterReader(text).ReadVec2(value);
}
void ReadValue(const std::string& text, glm::vec3& value)
{
    SB::ParameterReader(text).ReadVec3(value);
}
void ReadValue(const std::string& text, glm::vec4& value)
{
    SB::ParameterReader(text).ReadVec4(value);
}

// The branch must be decided at compile time: float has no length(), and an ordinary if would not
// compile for it. Together with Component this lets one loop serve floats and vectors.
template <typename T> constexpr int Components()
{
    if constexpr (std::is_same_v<T, float>)
        return 1;
    else
        return T::length();
}

// Returns a reference so that ReadParameter can write single components; a float ignores the
// index.
template <typename T> float& Component(T& value, int i)
{
    if constexpr (std::is_same_v<T, float>)
        return value;
    else
        return value[i];
}

// Read-only counterpart, needed because GetValue is const and sees its members as const.
template <typename T> float Component(const T& value, int i)
{
    if constexpr (std::is_same_v<T, float>)
        return value;
    else
        return value[i];
}

// Builds one parameter from its element. The flags and min have to be read before the default is
// converted, because the conversion depends on logScale, unit and min.
template <typename T> RenderSchemes::Render::Parameter<T> ReadParameter(const pugi::xml_node& node)
{
    RenderSchemes::Render::Parameter<T> p;
    p.name = Text(node, "name");
    p.uniform = Text(node, "uniform");
    p.logScale = Flag(node, "logScale");
    p.isDouble = Flag(node, "double");
    p.unit = Flag(node, "unit");
    p.multiChannel = Flag(node, "multiChannel");
    ReadValue(Text(node, "min"), p.min);
    ReadValue(Text(node, "max"), p.max);
    T linear{};
    ReadValue(Text(node, "default"), linear);
    p.value = linear;
    if (p.logScale)
        for (int i = 0; i < Components<T>(); ++i)
        {
            const float d = Component(linear, i);
            // With unit, min 0 and default 0.5, the stored value is log(0.5 + exp(0)) = log(1.5),
            // about 0.405. Without unit, a default of 1 is stored as 0, and a default of 0 becomes
            // minus infinity, which GetValue's exp turns back into 0.
            Component(p.value, i) = p.unit ? std::log(d + std::exp(Component(p.min, i))) : std::log(d);
        }
    return p;
}

// The initialiser is positional, so its order must follow the field order of Option; the fields
// are all strings, and a swap would compile unnoticed.
RenderSchemes::Render::Option ReadOption(const pugi::xml_node& node)
{
    return {Text(node, "name"),    Text(node, "text"),   Text(node, "icon"),
            Text(node, "defines"), Text(node, "hideif"), Text(node, "addDivider")};
}

// Render names label the shader programs, whose records keep a plain pointer to the label:
// labels live here for the rest of the process.
const char* InternedName(const std::string& name)
{
    // A set never moves its elements when it grows, so the returned pointers stay valid as long as
    // nothing is erased. Inserting a known name hands back the existing label, so repeated builds
    // add no duplicates.
    static std::set<std::string> names;
    return names.insert(name).first->c_str();
}

std::vector<std::string>& ShaderErrors()
{
    static std::vector<std::string> errors;
    return errors;
}
} // namespace

const std::string RenderSchemes::k_transferFunctionPaletteID = "transfer";

// ---- Parameters ------------------------------------------------------------------------------

template <typename T> T RenderSchemes::Render::Parameter<T>::GetValue() const
{
    // Without logScale the stored value is already the effective one, and unit, min and max play
    // no part.
    if (!logScale)
        return value;
    T result{};
    for (int i = 0; i < Components<T>(); ++i)
    {
        const float v = std::exp(Component(value, i));
        if (!unit)
        {
            Component(result, i) = v;
            continue;
        }
        // The bounds are stored as logarithms, so they are converted back before normalising. With
        // min 0, max 1 and a stored 0.405, v is 1.5 and the result is (1.5 - 1) / (2.718 - 1),
        // about 0.29.
        const float low = std::exp(Component(min, i));
        const float high = std::exp(Component(max, i));
        // Equal bounds leave nothing to normalise over (a division by zero).
        Component(result, i) = high != low ? std::min((v - low) / (high - low), high) : 0.0f;
    }
    return result;
}

// GetValue is defined in this source file, so other files can link only against the types
// instantiated here. A further parameter type needs its own line.
template struct RenderSchemes::Render::Parameter<float>;
template struct RenderSchemes::Render::Parameter<glm::vec2>;
template struct RenderSchemes::Render::Parameter<glm::vec3>;
template struct RenderSchemes::Render::Parameter<glm::vec4>;

// ---- Render ------------------------------------------------------------------------------------

RenderSchemes::Render::Render() = default;

// The single number fills all four slider components, so every channel starts with the "hidden"
// intensity as its saved value. The render has no variants yet; until BuildVariants runs,
// GetShader returns the empty program.
RenderSchemes::Render::Render(std::string name, std::string fshader, std::string vshader,
                              std::string defaultDefines)
    : m_name(std::move(name)), m_defaultDefines(std::move(defaultDefines)),
      m_fragmentShader(std::move(fshader)), m_vertexShader(std::move(vshader)), m_sliderValues(kIntensityOff)
{
}

// The lowest valid index wins, which keeps the fallback the same from call to call. The result is
// -1 for an empty list as well as for one where nothing compiled.
int RenderSchemes::Render::FirstValidVariant() const
{
    for (size_t i = 0; i < m_variants.size(); ++i)
        if (m_variants[i].valid)
            return static_cast<int>(i);
    return -1;
}

// Falls back in two steps: active variant, first valid variant, then an empty shader shared by all
// renders. The pointer refers into m_variants, so it must not be kept across a rebuild, which
// clears that list.
SB::Shader* RenderSchemes::Render::GetShader()
{
    if (IsActiveVariantValid())
        return &m_variants[static_cast<size_t>(m_activeVariant)].shader;
    const int fallback = FirstValidVariant();
    if (fallback >= 0)
        return &m_variants[static_cast<size_t>(fallback)].shader;
    static SB::Shader noProgram;
    return &noProgram;
}

bool RenderSchemes::Render::HasDrawableVariant() const
{
    return FirstValidVariant() >= 0;
}

// The range tests must come before the element access: the list may be empty, or shorter than when
// the active index was set.
bool RenderSchemes::Render::IsActiveVariantValid() const
{
    return m_activeVariant >= 0 && static_cast<size_t>(m_activeVariant) < m_variants.size() &&
           m_variants[static_cast<size_t>(m_activeVariant)].valid;
}

namespace
{
// Gives the first match when names repeat. The pointer refers into the vector and is invalid once
// the vector reallocates.
template <typename P> P* FindByName(std::vector<P>& list, const std::string& name)
{
    for (P& p : list)
        if (p.name == name)
            return &p;
    return nullptr;
}
} // namespace

RenderSchemes::Render::FloatParameter* RenderSchemes::Render::FindFloatParameter(const std::string& name)
{
    return FindByName(m_floatParameters, name);
}

RenderSchemes::Render::Vec2Parameter* RenderSchemes::Render::FindVec2Parameter(const std::string& name)
{
    return FindByName(m_vec2Parameters, name);
}

RenderSchemes::Render::Vec3Parameter* RenderSchemes::Render::FindVec3Parameter(const std::string& name)
{
    return FindByName(m_vec3Parameters, name);
}

RenderSchemes::Render::Vec4Parameter* RenderSchemes::Render::FindVec4Parameter(const std::string& name)
{
    return FindByName(m_vec4Parameters, name);
}

// The default defines are not added here, so the suffix must already begin with them. A fragment
// shader "ray" with suffix "-LIT" gives "shaders/DVR/ray-LIT.fs".
std::string RenderSchemes::Render::VariantFragmentFile(const std::string& suffix) const
{
    return "shaders/DVR/" + m_fragmentShader + suffix + ".fs";
}

std::string RenderSchemes::Render::VertexFile() const
{
    return "shaders/DVR/" + m_vertexShader + ".vs";
}

// ---- Scheme file -------------------------------------------------------------------------------

RenderSchemes::ParseResult RenderSchemes::ParseSchemeText(const std::string& text, SchemeText& out,
                                                          std::string* error)
{
    // Clearing first means a refused text leaves an empty result, not the contents of an earlier
    // call.
    out = SchemeText();
    pugi::xml_document document;
    pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // This test precedes the general failure test because pugixml reports a missing root element
    // as a parse failure too; in the other order it would come out as NotWellFormed. The error
    // string is left untouched here.
    if (parsed.status == pugi::status_no_document_element || (parsed && !document.first_child()))
        return ParseResult::NoRoot;
    if (!parsed)
    {
        if (error)
            *error = std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
        return ParseResult::NotWellFormed;
    }
    // With pugixml's default options, comments and the XML declaration are not kept as nodes, so
    // the first child is the root element even when they precede it.
    pugi::xml_node root = document.first_child();

    for (pugi::xml_node node : root.children("global_option"))
    {
        // Only name and defines are read for a global option; its text, icon, hideif and divider
        // stay empty.
        Render::Option option;
        option.name = Text(node, "name");
        option.defines = Text(node, "defines");
        out.globalOptions.push_back(option);
    }
    for (pugi::xml_node node : root.children("render"))
    {
        // A render without a defaultDefines element is fine: pugixml answers queries on a missing
        // node with empty values, so the list is an empty string.
        Render render(Text(node, "name"), Text(node, "fshader"), Text(node, "vshader"),
                      Text(node.child("defaultDefines"), "list"));
        for (pugi::xml_node p : node.children("parameter"))
        {
            // Each type goes to its own list, with file order kept inside it. A parameter with any
            // other type text is skipped without a message.
            const std::string type = Text(p, "type");
            if (type == "float")
                render.m_floatParameters.push_back(ReadParameter<float>(p));
            else if (type == "vec2")
                render.m_vec2Parameters.push_back(ReadParameter<glm::vec2>(p));
            else if (type == "vec3")
                render.m_vec3Parameters.push_back(ReadParameter<glm::vec3>(p));
            else if (type == "vec4")
                render.m_vec4Parameters.push_back(ReadParameter<glm::vec4>(p));
        }
        for (pugi::xml_node o : node.children("option"))
            render.m_options.push_back(ReadOption(o));
        for (pugi::xml_node r : node.children("option_rule"))
        {
            std::vector<std::string> active, inactive;
            for (pugi::xml_node a : r.children("active"))
                active.push_back(Text(a, "name"));
            for (pugi::xml_node a : r.children("inactive"))
                inactive.push_back(Text(a, "name"));
            const std::string condition = Text(r, "condition");
            // Rules are keyed by condition, so a second rule with the same condition replaces both
            // lists of the first instead of adding to them.
            Render::Rule& rule = render.m_rules[condition];
            rule.condition = condition;
            rule.activated = std::move(active);
            rule.deactivated = std::move(inactive);
        }
        out.renders.push_back(std::move(render));
    }
    return ParseResult::Ok;
}

// Empty until OpenSchemeFile succeeds. Callers get the table itself, not a copy, so changes show
// up in every RenderSchemes built afterwards but not in existing ones.
std::vector<RenderSchemes::Render>& RenderSchemes::GetRenderTemplates()
{
    static std::vector<Render> templates;
    return templates;
}

const std::vector<std::string>& RenderSchemes::GetShaderErrors()
{
    return ShaderErrors();
}

// Every check that can refuse the file runs before the templates are touched, so a false return
// leaves the catalogue as it was. Shaders that fail to compile do not make the call fail; they are
// collected in ShaderErrors.
bool RenderSchemes::OpenSchemeFile(const char* path)
{
    // Constructing a std::string from a null pointer is undefined, so a null path becomes an empty
    // name.
    const std::string name = path ? path : "";
    Print(PRINT_INFO, "Reading SchemeFile: %s", name.c_str());
    SB::FileHandle file = SB::FileSystem::OpenFile(name, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, 471, "Missing file: %s", name.c_str());
        return false;
    }
    const size_t size = file.GetSize();
    // Checked before the buffer is allocated, so an absurd size costs no memory.
    if (size > kMaxSchemeFileBytes)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Scheme file %s is %zu bytes long; at most %zu are read",
                        name.c_str(), size, kMaxSchemeFileBytes);
        return false;
    }
    std::string text(size, '\0');
    size_t read = 0;
    // A short read counts as a failure, since a truncated text must not reach the parser. An empty
    // file skips the read and is refused below as having no root.
    if (size > 0 && (!file.Read(text.data(), size, &read) || read != size))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Scheme file %s: read %zu of %zu bytes", name.c_str(), read,
                        size);
        return false;
    }

    SchemeText scheme;
    std::string error;
    switch (ParseSchemeText(text, scheme, &error))
    {
    case ParseResult::NoRoot:
        SB_ERROR_REPORT(SB_SOURCE_NAME, 486, "No root node in document!");
        return false;
    case ParseResult::NotWellFormed:
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Scheme file %s is not well-formed XML: %s", name.c_str(),
                        error.c_str());
        return false;
    case ParseResult::Ok:
        break;
    }
    // The slice render is addressed by the fixed index 3, so a smaller catalogue would not contain
    // it.
    if (scheme.renders.size() < static_cast<size_t>(kMinimumRenders))
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Scheme file %s holds %zu renders; at least %d are needed",
                        name.c_str(), scheme.renders.size(), kMinimumRenders);
        return false;
    }
    for (const Render& render : scheme.renders)
    {
        // Global options count towards every render's limit, because each option doubles the
        // combinations: 10 options give up to 1024 variants to compile. With 3 global options a
        // render may have 7 of its own; an eighth refuses the whole file.
        const size_t options = render.m_options.size() + scheme.globalOptions.size();
        if (options > static_cast<size_t>(kMaxOptionsPerRender))
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "Render %s of %s has %zu options; at most %d are combined", render.m_name.c_str(),
                            name.c_str(), options, kMaxOptionsPerRender);
            return false;
        }
    }

    Print(PRINT_INFO, "loading: renderArray");
    std::vector<Render>& templates = GetRenderTemplates();
    // Runs as a separate pass after all renders have been checked, so a bad render late in the
    // file cannot leave earlier ones in the catalogue. The renders are moved out, while the global
    // options stay in scheme for the next loop.
    for (Render& render : scheme.renders)
    {
        Print(PRINT_INFO, "render: %s", render.m_name.c_str());
        templates.push_back(std::move(render));
    }
    // Covers all templates, not just the new ones, so a second scheme file also rebuilds the
    // earlier renders with its own global options.
    for (Render& render : templates)
    {
        std::vector<Render::Option> options = render.m_options;
        // The order decides the variant numbers: own options take the low bits and global ones
        // follow. With two own options and one global, the global option is bit 2, so without
        // rules variant 4 holds it alone.
        options.insert(options.end(), scheme.globalOptions.begin(), scheme.globalOptions.end());
        BuildVariants(render, options);
    }
    LoadPalettes();
    return true;
}

// Compiles one program per plan and adds the variants in plan order. The render must already carry
// its name, shader names and rules, since the paths and plans are derived from them.
void RenderSchemes::BuildVariants(Render& render, const std::vector<Render::Option>& options)
{
    render.m_variants.clear();
    Print(PRINT_INFO, "Compiling %s %s", render.m_vertexShader.c_str(), render.m_fragmentShader.c_str());
    // A pointer into render.m_name would dangle once the render is moved or destroyed, hence the
    // interned copy.
    const char* label = InternedName(render.m_name);
    const std::string vertexPath = render.VertexFile();
    for (VariantPlan& plan : PlanVariants(render, options))
    {
        Print(PRINT_INFO, "Variant %s", plan.suffix.c_str());
        const std::string fragmentPath = render.VariantFragmentFile(plan.suffix);
        auto open = [](const std::string& p)
        {
            SB::FileHandle handle =
                SB::FileSystem::OpenFile(p, SB::IFile::FILE_READ, SB::Location::Resources);
            // An unreadable file keeps its path, so that the shader loader names it.
            return handle.Valid() ? handle : SB::FileHandle(nullptr, p);
        };
        Render::Variant variant;
        // The map keeps the first entry for a name. The chosen options run from the highest index
        // down, so when an own and a global option share a name and both are enabled, the global
        // one is recorded.
        for (Render::Option& option : plan.chosen)
            variant.options.emplace(option.name, option);
        // LoadFromFiles signals success with 0, so the comparison turns its status into the valid
        // flag.
        variant.valid = variant.shader.LoadFromFiles("", label, open(vertexPath), open(fragmentPath),
                                                     SB::FileHandle()) == 0;
        if (!variant.valid)
        {
            SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                            "Variant %s of render %s did not compile or link (%s, %s)", plan.suffix.c_str(),
                            render.m_name.c_str(), vertexPath.c_str(), fragmentPath.c_str());
            // The fragment path identifies the variant even if the vertex stage failed, because
            // all variants of a render share one vertex file. Entries accumulate over loading
            // passes and are not removed here.
            ShaderErrors().push_back(fragmentPath);
        }
        render.m_variants.push_back(std::move(variant));
    }
    // An empty list is left out of this report: nothing was compiled, so nothing failed to
    // compile.
    if (!render.m_variants.empty() && !render.HasDrawableVariant())
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "Render %s has no variant that compiles; it draws nothing",
                        render.m_name.c_str());
}

// ---- Construction and accessors ----------------------------------------------------------------

RenderSchemes::RenderSchemes() : m_paletteFBO(std::make_shared<SB::FBO>())
{
    // Assigning the templates copies their option states and parameter values, so one project's
    // adjustments do not reach another or the templates themselves.
    const std::vector<Render>& templates = GetRenderTemplates();
    if (templates.size() >= static_cast<size_t>(kMinimumRenders))
        m_renders = templates;
    else
    {
        SB_ERROR_REPORT(
            SB_SOURCE_NAME, __LINE__,
            "The render catalogue holds %zu renders (a scheme file with at least %d was not loaded); "
            "the volume is not drawn",
            templates.size(), kMinimumRenders);
        // Keeps m_renders from ever being empty here, so index 0, activated below, exists in both
        // cases.
        m_renders.emplace_back("Fallback", "", "", "");
    }
    // The map is copied but the textures are shared through their pointers, so a project keeps its
    // palettes even after Free empties the process-wide table.
    m_palettes = GetPalettes();
    m_oldPalettes = GetOldPalettes();
    m_paletteRasters = GetPaletteRaster();
    // Has to follow the filling of m_renders, because it selects one of them.
    ActivateRender(0, false);
    // An empty key stands for no palette, so a new project starts without a selection.
    m_currentPalette.clear();
}

// Member-wise copying gives the copy its own renders and selections, while palette textures and
// the palette framebuffer stay shared.
RenderSchemes::RenderSchemes(const RenderSchemes& other) = default;
RenderSchemes& RenderSchemes::operator=(const RenderSchemes& other) = default;
RenderSchemes::~RenderSchemes() = default;

// Drops only this table's references; a texture is destroyed when the last RenderSchemes holding
// it goes. The legacy numbers and the rasters stay loaded.
void RenderSchemes::Free()
{
    GetPalettes().clear();
}

// The pointer refers into m_renders and becomes invalid when this object is assigned to or
// destroyed.
RenderSchemes::Render* RenderSchemes::GetRender(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_renders.size())
        return nullptr;
    return &m_renders[static_cast<size_t>(index)];
}

// The fallback catalogue holds one render, and 1 > 3 is false, so slices then use the current
// render instead of reading past the end.
RenderSchemes::Render* RenderSchemes::GetSliceRender()
{
    if (m_renders.size() > static_cast<size_t>(kSliceRender))
        return &m_renders[kSliceRender];
    return GetCurrentRender();
}

RenderSchemes::Render* RenderSchemes::GetCurrentRender()
{
    return GetRender(m_currentRender);
}

// Refusing bad indices here keeps m_currentRender within the list, so GetCurrentRender does not
// start returning null after a bad request.
void RenderSchemes::SetCurrentRenderID(int index)
{
    if (index < 0 || index >= GetRenderCount())
    {
        Print(PRINT_WARNING, "Render %d does not exist (%d renders); the current render stays %d", index,
              GetRenderCount(), m_currentRender);
        return;
    }
    m_currentRender = index;
}
