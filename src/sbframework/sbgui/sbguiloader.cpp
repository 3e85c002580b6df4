/*
 * Turns GUI XML into a tree of element objects. LoadDOC opens a file under the current scheme
 * path, takes the body node and hands it to CreateElement, which picks an element class from the
 * node's text, gathers its quad, constraints and actor, and then calls itself for the child nodes.
 * Colour variables and actor prototypes are state held by the loader, so the scheme path must be
 * set and actors registered before the documents that use them are loaded. Problems inside a
 * document are mostly reported and replaced by defaults; only a missing file or missing body makes
 * LoadDOC return null.
 */
#include "sbframework/sbgui/sbguiloader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "logging.h"
#include "sbframework/sberrorreport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbglloader.h"
#include "sbframework/sbgui/sbbutton.h"
#include "sbframework/sbgui/sbcheckbox.h"
#include "sbframework/sbgui/sbdraggable.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sbinteractiveelement.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbgui/sbscrollwindow.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbgui/sbtimeline.h"
#include "sbframework/sbmaterials/sbmaterial.h"
#include "sbframework/sbreport.h"
#include "sbframework/sbscene/sbquadmesh.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbsourcename.h"
#include "sbframework/sbtextengine/textengine.h"
#include "sbframework/sbtexture/sbpvrreader.h"
#include "sbframework/sbtexture/sbtexture.h"

namespace
{
// The lines the loader's fixed reports name.
constexpr int kMissingFileLine = 86;
constexpr int kNoBodyLine = 101;
constexpr int kUnknownRequestedColorLine = 158;
constexpr int kUnknownColorLine = 336;

// The values CreateElement switches on. Unknown is the result for any class text outside the table
// in ClassOf, a missing class attribute included.
enum class ElementClass
{
    Static,
    Button,
    DraggableWindow,
    Draggable,
    Histogram,
    Label,
    Slider,
    ScrubbingSlider,
    DoubleSlider,
    DoubleScrubbingSlider,
    MultiSlider,
    MultiScrubbingSlider,
    Timeline,
    ScrollWindow,
    CheckBox,
    RadioButton,
    Unknown,
};

// Exact, case-sensitive match against the table, so "button" gives Unknown while "Button" gives
// Button. A new class needs an enumerator, a row here and a case in CreateElement, since the
// element pointer there starts out null.
ElementClass ClassOf(const std::string& name)
{
    struct Entry
    {
        const char* name;
        ElementClass kind;
    };
    static const Entry table[] = {
        {"Static", ElementClass::Static},
        {"Button", ElementClass::Button},
        {"DraggableWindow", ElementClass::DraggableWindow},
        {"Draggable", ElementClass::Draggable},
        {"Histogram", ElementClass::Histogram},
        {"Label", ElementClass::Label},
        {"Slider", ElementClass::Slider},
        {"ScrubbingSlider", ElementClass::ScrubbingSlider},
        {"DoubleSlider", ElementClass::DoubleSlider},
        {"DoubleScrubbingSlider", ElementClass::DoubleScrubbingSlider},
        {"MultiSlider", ElementClass::MultiSlider},
        {"MultiScrubbingSlider", ElementClass::MultiScrubbingSlider},
        {"Timeline", ElementClass::Timeline},
        {"ScrollWindow", ElementClass::ScrollWindow},
        {"CheckBox", ElementClass::CheckBox},
        {"RadioButton", ElementClass::RadioButton},
    };
    for (const Entry& entry : table)
        if (name == entry.name)
            return entry.kind;
    return ElementClass::Unknown;
}

// The bit of an alignment word; 0 for any other text.
int AlignmentBit(const char* word)
{
    struct Entry
    {
        const char* word;
        int bit;
    };
    static const Entry table[] = {{"TOP", TextAlign::TOP},   {"BOTTOM", TextAlign::BOTTOM},
                                  {"VCENTER", TextAlign::VCENTER}, {"LEFT", TextAlign::LEFT},
                                  {"RIGHT", TextAlign::RIGHT}, {"HCENTER", TextAlign::HCENTER}};
    // Whole words only: "LEFT" matches, but "left" or "LEFT|TOP" gives 0. Callers combine several
    // bits themselves.
    for (const Entry& entry : table)
        if (std::strcmp(word, entry.word) == 0)
            return entry.bit;
    return 0;
}

// The parts of text between commas, empty parts kept ("1,,2" has three).
std::vector<std::string> SplitCommas(const std::string& text)
{
    // The result always has at least one part: empty text gives a single empty string. Callers
    // rely on this by testing for an exact count, so an absent attribute, with one part, never
    // passes for a colour or a pair.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return parts;
        // Steps past the comma. After a trailing comma start equals the text length, which substr
        // accepts and returns as an empty last part.
        start = comma + 1;
    }
}

// The integer at the start of text as atoi reads it (blanks, sign, digits; 0 when there is
// none), saturated instead of overflowing, reduced to its low 8 bits (0..255).
int LowByte(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // The conversion to unsigned makes the mask well defined for negative input. "255" stays 255,
    // "300" becomes 44 (300 - 256), "-1" becomes 255, and "12.7" stops at the point and gives 12.
    return static_cast<int>(static_cast<unsigned long>(value) & 0xFFu);
}

// The number at the start of text as the standard float conversion reads it; ok is false when
// the text starts with no number or the number is out of float range (the value is then 0).
float LeadingFloat(const std::string& text, bool& ok)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtof sets errno on a range error but does not reset it on success, so a stale ERANGE from
    // an earlier call would otherwise reject a good number.
    errno = 0;
    const float value = std::strtof(begin, &end);
    // end equals begin when no digits were consumed. The isfinite test also turns away the words
    // "inf" and "nan", which strtof accepts without an error. Trailing text is allowed: "12px"
    // reads as 12 with ok true.
    ok = end != begin && errno != ERANGE && std::isfinite(value);
    return ok ? value : 0.0f;
}

std::string Trim(const std::string& text)
{
    size_t first = 0, last = text.size();
    // The cast matters because isspace is undefined for negative values, which a plain char holds
    // for non-ASCII bytes on platforms where char is signed.
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// Name, actor, quad, action and argument of an interactive element.
void SetUpInteractive(SB::InteractiveElement& element, const std::string& name, std::unique_ptr<SB::GUIActor> actor,
                      const SB::RenderProxy& proxy, const std::string& action, const std::string& argument)
{
    // Ownership of the actor passes to the element here. The pointer is null when the node names
    // no actor or one that is not registered.
    element.SetNameAndActor(name, std::move(actor));
    element.SetProxy(proxy);
    element.SetAction(action);
    element.SetArgument(argument);
}
} // namespace

// The instance is created on the first call and lives until the program ends; callers share it and
// must not delete it.
GUILoader* GUILoader::GetInstance()
{
    static GUILoader instance;
    return &instance;
}

void GUILoader::SetSchemePath(const std::string& path)
{
    // The path is used as a plain prefix, with no separator added. A directory therefore has to
    // end in a slash: "Gui/Dark/" leads to "Gui/Dark/_ColorVariables.xml".
    m_schemePath = path;
    LoadColorVariables();
}

void GUILoader::LoadColorVariables()
{
    m_colors.clear();
    SB::FileHandle file = SB::FileSystem::OpenFile(m_schemePath + "_ColorVariables.xml");
    // A scheme without a variable file is accepted silently, unlike one whose file does not parse.
    if (!file.Valid())
        return;
    const std::string text = file.ReadAllText();
    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size()))
    {
        Print(PRINT_ERROR, "GUILoader: the colour variables of %s do not parse", m_schemePath.c_str());
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        return;
    }
    // The root's first child whatever its tag, then its siblings named "color".
    pugi::xml_node node = document.document_element().first_child();
    if (node && node.type() != pugi::node_element)
        node = node.next_sibling("color");
    for (; node; node = node.next_sibling("color"))
    {
        const std::string name = node.attribute("name").value();
        const std::string value = node.attribute("value").value();
        // The raw text is kept beside the parsed vector because CreateProxy converts it again with
        // LowByte, while GetColorVariable returns the float version. For a component "127.5" the
        // former uses 127/255 and the latter 127.5/255.
        m_colorTexts[name] = value;
        const std::vector<std::string> parts = SplitCommas(value);
        glm::vec4 colour(0.0f);
        // Reads at most four components; extra ones are ignored and absent ones stay 0. "255,51"
        // becomes (1.0, 0.2, 0, 0), so leaving out the fourth value gives 0 there too.
        for (size_t i = 0; i < 4 && i < parts.size(); ++i)
        {
            bool ok = false;
            colour[static_cast<int>(i)] = LeadingFloat(Trim(parts[i]), ok) * (1.0f / 255.0f);
            if (!ok)
            {
                Print(PRINT_ERROR, "Colour variable %s: component %zu of \"%s\" is not a number; read as 0",
                      name.c_str(), i, value.c_str());
                SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            }
        }
        // A name that occurs twice keeps its last value, here and in the text map.
        m_colors[name] = colour;
    }
}

glm::vec4 GUILoader::GetColorVariable(const std::string& name) const
{
    auto found = m_colors.find(name);
    if (found != m_colors.end())
        return found->second;
    const std::string message = "Unknown color variable " + name + " requested.";
    // The message goes through "%s" so that a percent sign in the variable name is not taken as a
    // format directive. The caller still gets a usable value, all zeros.
    SB_ERROR_REPORT(SB_SOURCE_NAME, kUnknownRequestedColorLine, "%s", message.c_str());
    return glm::vec4(0.0f);
}

void GUILoader::RegisterActor(const std::string& name, std::unique_ptr<SB::GUIActor> prototype)
{
    // Takes ownership of the prototype and replaces an earlier one of the same name. Passing null
    // is the way to unregister a name.
    if (prototype)
        m_actors[name] = std::move(prototype);
    else
        m_actors.erase(name);
}

std::unique_ptr<SB::GUIActor> GUILoader::CloneActor(const std::string& name) const
{
    auto found = m_actors.find(name);
    // Each element gets its own copy, so the registered prototype stays with the loader and can
    // serve any number of elements. An unregistered name gives null without a report.
    return found == m_actors.end() ? nullptr : found->second->Clone();
}

std::unique_ptr<SB::GUIElement> GUILoader::LoadDOC(const std::string& fileName)
{
    Print(PRINT_INFO, "GUILoader::LoadDOC Reading GUI xml file: %s", fileName.c_str());
    Print(PRINT_INFO, "Reading SchemeFile: %s", fileName.c_str());
    SB::FileHandle file = SB::FileSystem::OpenFile(m_schemePath + fileName);
    if (!file.Valid())
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, kMissingFileLine, "Missing file: %s", fileName.c_str());
        return nullptr;
    }
    const std::string text = file.ReadAllText();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // A document that fails to parse and one without a body child of its root both end as a null
    // node, and so share the report below.
    const pugi::xml_node body = parsed ? document.document_element().child("body") : pugi::xml_node();
    if (!body)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, kNoBodyLine, "No root node in document!");
        return nullptr;
    }
    // The body node is itself built as an element, with its own class, name and position. It is
    // only a handle into the document, which must outlive this call. The result is never null,
    // because every case of the switch in CreateElement assigns an element.
    std::unique_ptr<SB::GUIElement> root = CreateElement(body, 0);
    // Pins the root to all four edges with offset 0. These come after any constraints read from
    // the body's own position node.
    root->AddLayoutConstraint(SB::LayoutConstraint::TOP, SB::LayoutConstraint::ABS, 0.0f);
    root->AddLayoutConstraint(SB::LayoutConstraint::LEFT, SB::LayoutConstraint::ABS, 0.0f);
    root->AddLayoutConstraint(SB::LayoutConstraint::RIGHT, SB::LayoutConstraint::ABS, 0.0f);
    root->AddLayoutConstraint(SB::LayoutConstraint::BOTTOM, SB::LayoutConstraint::ABS, 0.0f);
    return root;
}

// Entry for callers that already hold a node: it counts as level 0, so the nesting limit is
// measured from it and not from the document's root.
std::unique_ptr<SB::GUIElement> GUILoader::CreateElement(const pugi::xml_node& node) { return CreateElement(node, 0); }

// Builds what an element draws with. The mesh and material need GL, but colour and UV values are
// read in either case, so without a context the proxy still carries them.
SB::RenderProxy GUILoader::CreateProxy(const pugi::xml_node& proxyNode, const std::string& elementName)
{
    SB::RenderProxy proxy;
    if (SB::GLFunctionsLoaded())
    {
        // A unit quad with its corner at the origin, made anew for each element.
        auto quad = std::make_shared<SB::QuadMesh>();
        const glm::vec2 origin(0.0f), size(1.0f);
        quad->Regenerate(&origin, &size);
        proxy.SetMesh(quad);
        const std::string shaderName = proxyNode.attribute("shader").value();
        // One attribute names both stages: shader="Flat" asks for "Flat.fs" and "Flat.vs".
        SB::Shader* program = SB::ShaderManager::Instance()->GetShader(shaderName + ".fs", shaderName + ".vs", "");
        if (program && program->IsUsable())
        {
            std::shared_ptr<SB::Material> material = SB::MaterialManager::Instance()->CreateMaterial(elementName, program);
            std::shared_ptr<SB::MaterialInstance> instance = material->CreateInstance(elementName);
            for (const char* attribute : {"texture0", "texture1", "texture2", "texture3"})
            {
                const std::string textureName = proxyNode.attribute(attribute).value();
                // An unnamed slot is skipped and takes no place in the list. With only texture0
                // and texture2 given, texture2 lands at index 1.
                if (textureName.empty())
                    continue;
                std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
                // Textures are looked up under a fixed folder, not under the scheme path, so all
                // schemes share them.
                SB::FileHandle file = SB::FileSystem::OpenFile("Textures/" + textureName);
                if (file.Valid())
                    SB::LoadPVR(*texture, file, true);
                else
                {
                    Print(PRINT_WARNING, "GUI element %s: missing texture file: Textures/%s", elementName.c_str(),
                          textureName.c_str());
                    SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
                }
                // Appended either way: the n-th named texture keeps texture unit n.
                instance->m_textures.push_back(texture);
            }
            proxy.SetMaterial(instance);
        }
        else
        {
            Print(PRINT_ERROR, "GUI element %s: the program of shader \"%s\" could not be built; its quad is not drawn",
                  elementName.c_str(), shaderName.c_str());
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
        }
    }
    else if (!m_reportedNoContext)
    {
        // Remembered in the loader so that a document with many elements gives one warning instead
        // of one per quad.
        m_reportedNoContext = true;
        Print(PRINT_WARNING, "GUILoader: no GL context; GUI elements are built without quads");
        SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
    }

    std::string colour = proxyNode.attribute("color").value();
    bool colourKnown = true;
    // A leading '$' marks a variable: "$Accent" is replaced by the text stored for "Accent". The
    // replacement is not examined for another '$', so variables cannot refer to each other.
    if (!colour.empty() && colour[0] == '$')
    {
        const std::string variable = colour.substr(1);
        auto found = m_colorTexts.find(variable);
        if (found == m_colorTexts.end())
        {
            const std::string message = "Unknown color variable " + variable + " found while parsing GUI XML.";
            SB_ERROR_REPORT(SB_SOURCE_NAME, kUnknownColorLine, "%s", message.c_str());
            // Keeps the unresolved "$name" text from being split as if it were a colour; the proxy
            // then keeps the colour it was constructed with.
            colourKnown = false;
        }
        else
            colour = found->second;
    }
    if (colourKnown)
    {
        const std::vector<std::string> parts = SplitCommas(colour);
        // Exactly four parts are needed, alpha included. "255,51,0,255" gives (1.0, 0.2, 0, 1.0);
        // "255,51,0" or an absent attribute sets nothing.
        if (parts.size() == 4)
            proxy.SetColor(glm::vec4(LowByte(parts[0]), LowByte(parts[1]), LowByte(parts[2]), LowByte(parts[3])) /
                           255.0f);
    }
    const pugi::xml_attribute uv0 = proxyNode.attribute("uv0");
    // The default text stands in only when the attribute is absent. One that is present but does
    // not have two parts leaves the proxy's own offset unchanged; uvt below works the same way.
    const std::vector<std::string> offset = SplitCommas(uv0 ? uv0.value() : "0,0");
    if (offset.size() == 2)
        proxy.SetUVOffset(glm::vec2(LowByte(offset[0]), LowByte(offset[1])));
    const pugi::xml_attribute uvt = proxyNode.attribute("uvt");
    const std::vector<std::string> scale = SplitCommas(uvt ? uvt.value() : "1,1");
    if (scale.size() == 2)
        proxy.SetUVScale(glm::vec2(LowByte(scale[0]), LowByte(scale[1])));
    return proxy;
}

// The recursive worker. Missing attributes and child nodes need no checks, since pugixml answers
// them with empty strings and empty ranges. The depth is the number of levels between this node
// and the one the build started from.
std::unique_ptr<SB::GUIElement> GUILoader::CreateElement(const pugi::xml_node& node, int depth)
{
    // 1. Name and class.
    const std::string name = node.attribute("name").value();
    const std::string className = node.attribute("class").value();
    const ElementClass kind = ClassOf(className);

    // 3. The quad, for the classes that have one.
    SB::RenderProxy proxy;
    const pugi::xml_node proxyNode = node.child("proxy");
    // Labels and unknown classes skip this, so a proxy node under them loads no textures and
    // compiles no shader. Elements without a proxy node get a default-constructed proxy.
    if (proxyNode && kind != ElementClass::Label && kind != ElementClass::Unknown)
        proxy = CreateProxy(proxyNode, name);

    // 4. Constraints, in attribute order; a value that is not a number reads as 0.
    std::vector<SB::LayoutConstraint> constraints;
    // Gathered before the element exists because the timeline case needs to look through them for
    // its width. The attribute's name decides the kind and unit, its value the amount.
    for (const pugi::xml_attribute attribute : node.child("position").attributes())
    {
        bool ok = false;
        const float value = LeadingFloat(Trim(attribute.value()), ok);
        constraints.push_back(SB::GUIElement::ParseLayoutConstraint(attribute.name(), value));
    }

    // 5. Texts and actor.
    const std::string action = node.attribute("action").value();
    const std::string argument = node.attribute("argument").value();
    const pugi::xml_attribute actorAttribute = node.attribute("actor");
    // The actor is moved into the element by whichever case runs, so no code after the switch may
    // use it.
    std::unique_ptr<SB::GUIActor> actor = actorAttribute ? CloneActor(actorAttribute.value()) : nullptr;

    // 6. The element of the class.
    std::unique_ptr<SB::GUIElement> element;
    switch (kind)
    {
    case ElementClass::Button:
    {
        auto button = std::make_unique<SB::Button>();
        SetUpInteractive(*button, name, std::move(actor), proxy, action, argument);
        element = std::move(button);
        break;
    }
    case ElementClass::DraggableWindow:
    {
        auto window = std::make_unique<SB::DraggableWindow>();
        SetUpInteractive(*window, name, std::move(actor), proxy, action, argument);
        element = std::move(window);
        break;
    }
    case ElementClass::Draggable:
    {
        auto draggable = std::make_unique<SB::Draggable>();
        // Passes an empty argument, so an argument attribute has no effect on this class.
        SetUpInteractive(*draggable, name, std::move(actor), proxy, action, "");
        element = std::move(draggable);
        break;
    }
    case ElementClass::Histogram:
    {
        auto histogram = std::make_unique<SB::Histogram>();
        histogram->SetNameAndActor(name, std::move(actor));
        histogram->SetProxy(proxy);
        element = std::move(histogram);
        break;
    }
    case ElementClass::Label:
    {
        // 2. Text, font and alignment.
        auto label = std::make_unique<SB::Label>();
        const int fontId = TextEngine::GetInstance()->GetFontId(node.attribute("font").value());
        label->SetText(node.attribute("text").value(), fontId);
        const pugi::xml_attribute align0 = node.attribute("align0");
        int flags = align0 ? AlignmentBit(align0.value()) : 0;
        // Applies when align0 is absent or not a known word. align0="TOP" with align1="LEFT" gives
        // TOP|LEFT; with neither attribute the label ends up RIGHT|BOTTOM.
        if (flags == 0)
            flags = TextAlign::RIGHT | TextAlign::BOTTOM;
        flags |= AlignmentBit(node.attribute("align1").value());
        label->SetAlignment(flags);
        label->SetNameAndActor(name, std::move(actor));
        element = std::move(label);
        break;
    }
    case ElementClass::Slider:
    case ElementClass::ScrubbingSlider:
    {
        // The scrubbing variant is held through the plain slider's type, so both share the set-up
        // below.
        auto slider = kind == ElementClass::Slider ? std::make_unique<SB::Slider>()
                                                   : std::unique_ptr<SB::Slider>(new SB::ScrubbingSlider());
        slider->SetRange(node.attribute("min").as_float(0.0f), node.attribute("max").as_float(0.0f));
        // An absent increment is passed as -1, which keeps it distinct from an explicit 0.
        slider->SetIncrement(node.attribute("increment").as_float(-1.0f));
        SetUpInteractive(*slider, name, std::move(actor), proxy, action, argument);
        element = std::move(slider);
        break;
    }
    case ElementClass::DoubleSlider:
    case ElementClass::DoubleScrubbingSlider:
    {
        auto slider = kind == ElementClass::DoubleSlider
                          ? std::make_unique<SB::DoubleSlider>()
                          : std::unique_ptr<SB::DoubleSlider>(new SB::DoubleScrubbingSlider());
        slider->SetRange(node.attribute("min").as_float(0.0f), node.attribute("max").as_float(0.0f));
        // Low and high ends have separate steps in each direction, each with its own attribute and
        // the same -1 when absent.
        slider->SetLowIncrement(node.attribute("minIncrement").as_float(-1.0f));
        slider->SetLowDecrement(node.attribute("minDecrement").as_float(-1.0f));
        slider->SetHighIncrement(node.attribute("maxIncrement").as_float(-1.0f));
        slider->SetHighDecrement(node.attribute("maxDecrement").as_float(-1.0f));
        SetUpInteractive(*slider, name, std::move(actor), proxy, action, argument);
        element = std::move(slider);
        break;
    }
    case ElementClass::MultiSlider:
    case ElementClass::MultiScrubbingSlider:
    {
        auto slider = kind == ElementClass::MultiSlider
                          ? std::make_unique<SB::MultiSlider>()
                          : std::unique_ptr<SB::MultiSlider>(new SB::MultiScrubbingSlider());
        slider->SetRange(node.attribute("min").as_float(0.0f), node.attribute("max").as_float(0.0f));
        slider->SetIncrement(node.attribute("increment").as_float(-1.0f));
        SetUpInteractive(*slider, name, std::move(actor), proxy, action, argument);
        element = std::move(slider);
        break;
    }
    case ElementClass::Timeline:
    {
        auto timeline = std::make_unique<SB::Timeline>();
        timeline->SetNameAndActor(name, std::move(actor));
        timeline->SetProxy(proxy);
        // Whole milliseconds within the int range; not a number reads as 0.
        const double milliseconds = static_cast<double>(node.attribute("seconds").as_float(10.0f)) * 1000.0;
        // NaN is tested first because clamp would hand it through, and converting NaN or an
        // out-of-range double to int is undefined.
        const double bounded = std::isnan(milliseconds) ? 0.0 : std::clamp(milliseconds, -2147483648.0, 2147483647.0);
        timeline->SetDuration(static_cast<int>(bounded));
        // The first width constraint of the position node, whatever its unit.
        for (const SB::LayoutConstraint& c : constraints)
            if (c.kind == SB::LayoutConstraint::WIDTH)
            {
                // The width is handed over in addition to the ordinary constraint, which is still
                // added after the switch.
                timeline->SetWidth(c.value);
                break;
            }
        element = std::move(timeline);
        break;
    }
    case ElementClass::ScrollWindow:
    {
        auto window = std::make_unique<SB::ScrollWindow>();
        window->SetInternalLength(node.attribute("internalLengthPt").as_float(1.0f));
        window->SetDirection(node.attribute("direction").value());
        window->SetNameAndActor(name, std::move(actor));
        window->SetProxy(proxy);
        element = std::move(window);
        break;
    }
    case ElementClass::CheckBox:
    {
        auto box = std::make_unique<SB::CheckBox>();
        SetUpInteractive(*box, name, std::move(actor), proxy, action, argument);
        // An absent attribute leaves the box unchecked.
        box->SetChecked(node.attribute("checked").as_bool(false));
        element = std::move(box);
        break;
    }
    case ElementClass::RadioButton:
    {
        // Its options come from SetItems; a named actor has no effect on it.
        auto radio = std::make_unique<SB::RadioButton>(action, name);
        radio->SetProxy(proxy);
        element = std::move(radio);
        break;
    }
    case ElementClass::Static:
        element = std::make_unique<SB::GUIElement>();
        element->SetNameAndActor(name, std::move(actor));
        element->SetProxy(proxy);
        break;
    // Yields a plain element without a quad. It still takes its constraints and children, so a
    // node of an unrecognised class works as an invisible container.
    case ElementClass::Unknown:
        element = std::make_unique<SB::GUIElement>();
        element->SetNameAndActor(name, std::move(actor));
        break;
    }

    // 7.
    for (const SB::LayoutConstraint& c : constraints)
        element->AddLayoutConstraint(c.kind, c.unit, c.value);

    // 8. Children, as deep as the limit allows.
    for (const pugi::xml_node child : node.children("element"))
    {
        // Bounds the recursion, and with it the stack use, on deeply nested input. Children at
        // depth kMaxDepth are still built; those one level further are not.
        if (depth + 1 > kMaxDepth)
        {
            Print(PRINT_ERROR, "GUI element %s: elements nested deeper than %d levels are left out", name.c_str(),
                  kMaxDepth);
            SB::ReportLocation(SB_SOURCE_NAME, __LINE__);
            // Leaves the loop instead of skipping one child, since all siblings share the same
            // depth; the report thus appears once per parent.
            break;
        }
        // Children are added in document order, each with its own subtree already complete, and
        // the parent takes ownership.
        element->AddChild(CreateElement(child, depth + 1));
    }
    return element;
}
