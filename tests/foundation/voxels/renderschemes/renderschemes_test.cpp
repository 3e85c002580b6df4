// The render catalogue without a GL context: the scheme file (tables of attributes, rules and
// damaged files, and the shipped file read by independent XML tools), variant planning, option
// switching with hand-made variants, render activation, the JSON form of the parameters, the
// channel operations and native thresholds, and the catalogue's behaviour when no usable scheme
// file was loaded.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "core.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "common/idlemultiplayerclient.h"
#include "multiplayer/multiplayerclient.h"
#include "narration/narrationplayer.h"
#include "projects/voxelproject/voxelproject.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Render = RenderSchemes::Render;

// A scheme text with the given body inside the root element.
std::string Scheme(const std::string& body)
{
    return "<schemes>" + body + "</schemes>";
}

// Parses the body as the only render of a scheme, named "r" with shaders F and V. It uses EXPECT
// and not ASSERT because a fatal assertion returns without a value, which a function returning a
// Render can't do. If parsing yields no render, the caller gets a default Render, so its own size
// checks fail and no empty vector is indexed.
Render ParseOne(const std::string& renderBody)
{
    RenderSchemes::SchemeText scheme;
    EXPECT_EQ(
        RenderSchemes::ParseSchemeText(
            Scheme("<render name=\"r\" fshader=\"F\" vshader=\"V\">" + renderBody + "</render>"), scheme),
        RenderSchemes::ParseResult::Ok);
    EXPECT_EQ(scheme.renders.size(), 1u);
    return scheme.renders.empty() ? Render() : scheme.renders[0];
}

// Sets only the name and the defines; the other option fields keep their defaults. Tests use it
// where no XML is involved, such as for global options appended to a render's own list.
Render::Option MakeOption(const std::string& name, const std::string& defines)
{
    Render::Option o;
    o.name = name;
    o.defines = defines;
    return o;
}

// Adds one variant per option set, in the given order, with no shader.
void AddVariants(Render& render, const std::vector<std::vector<std::string>>& sets)
{
    // The position of a set in the list becomes the variant index, which is the number
    // SetActiveVariant takes and GetActiveVariant returns. An empty set is the variant with no
    // option switched on. Each option's defines equal its name here, so a rule condition matches
    // either way.
    for (const auto& set : sets)
    {
        Render::Variant v;
        for (const std::string& name : set)
            v.options.emplace(name, MakeOption(name, name));
        render.GetVariants().push_back(v);
    }
}

// The option names of the active variant. The result is empty both for the variant without options
// and when the active index points at no variant, which happens on a freshly parsed render: its
// index is 0 while its variant list is empty.
std::set<std::string> ActiveOptions(const Render& render)
{
    std::set<std::string> names;
    const auto& variants = render.GetVariants();
    // The sign is tested before the cast, because a negative index cast to size_t would become a
    // huge number.
    if (render.GetActiveVariant() >= 0 && static_cast<size_t>(render.GetActiveVariant()) < variants.size())
        for (const auto& entry : variants[static_cast<size_t>(render.GetActiveVariant())].options)
            names.insert(entry.first);
    return names;
}

// Saves the process-wide templates, gives each test its own, and restores them.
class Catalogue : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // This is a copy, so clearing the shared vector on the next line doesn't touch it. The
        // clearing matters to the tests of failed loads, which expect the templates to be empty,
        // and to the fallback test, which builds a catalogue from no templates at all.
        m_saved = RenderSchemes::GetRenderTemplates();
        RenderSchemes::GetRenderTemplates().clear();
    }
    // GoogleTest calls this even after a fatal assertion in the test body, so a failing test
    // doesn't leave its templates to the tests that follow.
    void TearDown() override { RenderSchemes::GetRenderTemplates() = m_saved; }

    // Four renders; 0 and 2 share the uniform u_x and the option A.
    static void InstallFourRenders()
    {
        auto& templates = RenderSchemes::GetRenderTemplates();
        templates.clear();
        for (int i = 0; i < 4; ++i)
        {
            // The default of x is the index plus one, so renders 0 to 3 start with 1, 2, 3 and 4
            // and a value carried from one render to another can be recognised. The uniform of y
            // contains the index, so no two renders share it.
            Render r = ParseOne(
                "<parameter type=\"float\" name=\"x\" uniform=\"u_x\" min=\"0\" max=\"10\" default=\"" +
                std::to_string(i + 1) +
                "\"/>"
                "<parameter type=\"vec2\" name=\"y\" uniform=\"u_y" +
                std::to_string(i) + "\" default=\"1 2\"/>" +
                (i % 2 == 0 ? "<option name=\"A\" defines=\"A\"/>" : ""));
            // ParseOne names its render "r" each time, but the JSON form keys renders by name, so
            // four distinct names are needed. The parsed parameters and options are therefore
            // copied into a newly named render.
            Render named("render" + std::to_string(i), "F", "V", "");
            named.GetFloatVect() = r.GetFloatVect();
            named.GetVect2() = r.GetVect2();
            named.GetOptions() = r.GetOptions();
            // Even renders get variant 0 without options and variant 1 with A. Odd renders get
            // only the empty variant, so there is no way to switch A on there.
            AddVariants(named, i % 2 == 0 ? std::vector<std::vector<std::string>>{{}, {"A"}}
                                          : std::vector<std::vector<std::string>>{{}});
            templates.push_back(named);
        }
    }

    std::vector<Render> m_saved;
};

// Keeps the uniform messages for the shared item and for the attached item in two separate lists,
// so a test can count them and tell which way a change was sent. The other updates do nothing.
class RecordingClient : public TestUtil::IdleMultiplayerClient
{
public:
    void UpdateShaderUniforms(const std::string& json) override { shared.push_back(json); }
    void UpdateAttachedShaderUniforms(const std::string& json) override { attached.push_back(json); }
    void UpdateColorMatrix(const glm::ivec4&) override {}
    void UpdateAttachedColorMatrix(const glm::ivec4&) override {}
    void UpdateTimepointID(int) override {}
    void UpdateAttachedTimepointID(int) override {}
    void UpdateIsMoviePlaying(bool) override {}
    void UpdateIsAttachedMoviePlaying(bool) override {}
    void UpdateFrameHz(uint8_t) override {}
    void UpdateAttachedFrameHz(uint8_t) override {}
    std::vector<std::string> shared, attached;
};

// A narration player that only reports its state.
class StateNarration : public NarrationPlayer
{
public:
    // The state is a plain public member, so a test can move one installed player through its
    // states without recording or playing anything.
    int GetState() const override { return state; }
    int state = STATE_IDLE;
};

// Sets the inherited flag at construction, which is what makes a render send its parameters
// through the attached-item message.
class AttachedProject : public VoxelProject
{
public:
    AttachedProject() { m_isAttached = true; }
};
} // namespace

// ---- Scheme file ---------------------------------------------------------------------------------

TEST(SchemeFile, ParameterKindsAndAttributes)
{
    // The list mixes good entries with ones that have to disappear. Type names are matched
    // exactly: "Float" with a capital, "double" and a missing type each drop the parameter without
    // failing the parse.
    Render r = ParseOne(R"(
      <parameter type="float" name="f" uniform="u_f" min="0.5" max="2" default="1.25" double="1" multiChannel="Y"/>
      <parameter type="Float" name="dropped1" uniform="u_d1" default="1"/>
      <parameter type="double" name="dropped2" uniform="u_d2" default="1"/>
      <parameter name="dropped3" uniform="u_d3" default="1"/>
      <parameter type="vec2" name="v2" uniform="u_v2" min="0 1" max="2 3" default="0.5 0.75"/>
      <parameter type="vec3" name="v3" uniform="u_v3" default="1 2 3"/>
      <parameter type="vec3" name="v3absent" uniform="u_v3a"/>
      <parameter type="vec4" name="v4short" uniform="u_v4" default="1 2"/>
      <parameter type="float" name="f2" uniform="u_f2" default="7abc"/>
    )");
    // Five entries were meant as single numbers, but only "f" and "f2" have the exact type
    // "float". They keep their order in the file, so "f2" is index 1.
    ASSERT_EQ(r.GetFloatVect().size(), 2u);
    const Render::FloatParameter& f = r.GetFloatVect()[0];
    EXPECT_EQ(f.name, "f");
    EXPECT_EQ(f.uniform, "u_f");
    EXPECT_FLOAT_EQ(f.value, 1.25f);
    EXPECT_FLOAT_EQ(f.min, 0.5f);
    EXPECT_FLOAT_EQ(f.max, 2.0f);
    EXPECT_TRUE(f.isDouble);
    EXPECT_TRUE(f.multiChannel);
    EXPECT_FALSE(f.logScale);
    EXPECT_FALSE(f.unit);
    EXPECT_FALSE(f.status);
    EXPECT_FLOAT_EQ(r.GetFloatVect()[1].value, 7.0f); // the number at the start, as atof reads it
    ASSERT_EQ(r.GetVect2().size(), 1u);
    EXPECT_EQ(r.GetVect2()[0].value, glm::vec2(0.5f, 0.75f));
    EXPECT_EQ(r.GetVect2()[0].max, glm::vec2(2, 3));
    ASSERT_EQ(r.GetVect3().size(), 2u);
    EXPECT_EQ(r.GetVect3()[0].value, glm::vec3(1, 2, 3));
    // A missing default gives zeros, and in the vec4 below a list that is too short is filled up
    // with zeros: "1 2" becomes 1, 2, 0, 0.
    EXPECT_EQ(r.GetVect3()[1].value, glm::vec3(0));
    ASSERT_EQ(r.GetVect4().size(), 1u);
    EXPECT_EQ(r.GetVect4()[0].value, glm::vec4(1, 2, 0, 0));
    // The saved slider values start at -19, the same number that a switched-off channel gets. Read
    // as a logarithm it is exp(-19), about 5.6e-9, so practically no intensity.
    EXPECT_EQ(r.GetSliderValues(), glm::vec4(-19.0f));
    // The active index is 0 although there are no variants yet, so code that reads the active
    // variant has to check the index against the list first.
    EXPECT_EQ(r.GetActiveVariant(), 0);
    EXPECT_TRUE(r.GetVariants().empty());
}

// Covers the texts accepted as a set flag, in several spellings and cases. A leading blank isn't
// skipped, so " 1" counts as not set, and "on" isn't a recognised spelling.
TEST(SchemeFile, FlagTexts)
{
    const std::pair<const char*, bool> cases[] = {
        {"1", true},   {"true", true},   {"T", true}, {"Yes", true}, {"y", true},  {"0", false},
        {"no", false}, {"false", false}, {"", false}, {" 1", false}, {"on", false}};
    for (const auto& [text, expected] : cases)
    {
        Render r = ParseOne(std::string("<parameter type=\"float\" name=\"p\" uniform=\"u\" logScale=\"") +
                            text + "\" default=\"1\"/>");
        ASSERT_EQ(r.GetFloatVect().size(), 1u);
        EXPECT_EQ(r.GetFloatVect()[0].logScale, expected) << "\"" << text << "\"";
    }
}

// A logarithmic parameter is stored as a logarithm and converted back by GetValue. With unit set,
// the stored value is shifted by exp(min) and GetValue scales the result to the range between
// exp(min) and exp(max).
TEST(SchemeFile, LogarithmicAndUnitParameters)
{
    Render r = ParseOne(R"(
      <parameter type="float" name="log" uniform="u_a" logScale="1" min="-4" max="2" default="0.5"/>
      <parameter type="float" name="unit" uniform="u_b" logScale="1" unit="1" min="0" max="2" default="0.5"/>
      <parameter type="vec2" name="window" uniform="u_c" logScale="1" unit="1" min="-4 -4" max="0 0" default="0 0.9816844"/>
      <parameter type="float" name="flat" uniform="u_d" logScale="1" unit="1" min="1" max="1" default="0.5"/>
      <parameter type="float" name="capped" uniform="u_e" logScale="1" unit="1" min="0" max="0.1" default="5"/>
    )");
    auto& f = r.GetFloatVect();
    // Without unit, the stored value is the plain logarithm: 0.5 is kept as about -0.693, and
    // GetValue raises e to it and gets 0.5 again.
    EXPECT_FLOAT_EQ(f[0].value, std::log(0.5f));
    EXPECT_FLOAT_EQ(f[0].GetValue(), 0.5f);
    EXPECT_FLOAT_EQ(f[0].min, -4.0f); // bounds stay as read
    // With unit, exp(min) is added before the logarithm is taken. Here min is 0, so exp(0) = 1 and
    // the stored value is log(0.5 + 1). This keeps a default of 0 finite, since log(0) would not
    // be.
    EXPECT_FLOAT_EQ(f[1].value, std::log(1.5f));
    // Going back, exp(min) is subtracted and the rest is divided by exp(max) - exp(min): (1.5 - 1)
    // / (7.389 - 1), about 0.078. The default 0.5 is thus not what GetValue returns.
    EXPECT_NEAR(f[1].GetValue(), 0.5f / (std::exp(2.0f) - 1.0f), 1e-6);
    // With bounds -4 and 0, exp(-4) is about 0.0183156. The default 0.9816844 plus that is 1,
    // whose logarithm is 0, the upper bound, so the high end reads 1. The low end stores
    // log(0.0183156) = -4, the lower bound, and reads 0.
    const glm::vec2 window = r.GetVect2()[0].GetValue();
    EXPECT_NEAR(window.x, 0.0f, 1e-6);
    EXPECT_NEAR(window.y, 1.0f, 1e-5);
    EXPECT_EQ(f[2].GetValue(), 0.0f);                 // equal bounds: nothing to normalise over
    EXPECT_FLOAT_EQ(f[3].GetValue(), std::exp(0.1f)); // capped at exp(max)
}

// Covers how repeated and unknown elements are treated. The first defaultDefines of a render
// counts, a later rule replaces an earlier one with the same condition, and an unknown element is
// skipped without an error.
TEST(SchemeFile, OptionsRulesGlobalsAndDefaultDefines)
{
    RenderSchemes::SchemeText scheme;
    ASSERT_EQ(RenderSchemes::ParseSchemeText(Scheme(R"(
      <render name="one" fshader="F" vshader="V">
        <defaultDefines list="-D"/>
        <defaultDefines list="-ignored"/>
        <option name="A" text="Alpha" icon="a.png" defines="X" hideif="h" addDivider="0"/>
        <option name="B" defines="Y"/>
        <option_rule condition="X"><active name="B"/><inactive name="C"/></option_rule>
        <option_rule condition="X"><inactive name="D"/><inactive name="E"/></option_rule>
        <option_rule condition="Y"><active name="A"/></option_rule>
      </render>
      <global_option name="G" defines="GD" text="not read"/>
      <render name="two"/>
      <unknown name="x"/>)"),
                                             scheme),
              RenderSchemes::ParseResult::Ok);
    ASSERT_EQ(scheme.globalOptions.size(), 1u);
    EXPECT_EQ(scheme.globalOptions[0].name, "G");
    EXPECT_EQ(scheme.globalOptions[0].defines, "GD");
    // A global option takes only its name and defines from the file, so its text stays empty even
    // though the attribute is present.
    EXPECT_EQ(scheme.globalOptions[0].text, "");
    ASSERT_EQ(scheme.renders.size(), 2u);
    Render& one = scheme.renders[0];
    EXPECT_EQ(one.GetName(), "one");
    EXPECT_EQ(one.GetFragmentShader(), "F");
    EXPECT_EQ(one.GetVertexShader(), "V");
    EXPECT_EQ(one.GetDefaultDefines(), "-D");
    ASSERT_EQ(one.GetOptions().size(), 2u);
    const Render::Option& a = one.GetOptions()[0];
    // Comparing all six fields as one vector shows the whole option when a field differs.
    // addDivider is kept as the text "0" and is not turned into a flag.
    EXPECT_EQ(std::vector<std::string>({a.name, a.text, a.icon, a.defines, a.hideif, a.addDivider}),
              std::vector<std::string>({"A", "Alpha", "a.png", "X", "h", "0"}));
    // Three rules leave two entries, because the rules are held by condition and two of them have
    // the condition X.
    ASSERT_EQ(one.GetRules().size(), 2u);
    const Render::Rule& x = one.GetRules().at("X"); // the later rule of a condition wins whole
    EXPECT_EQ(x.condition, "X");
    EXPECT_TRUE(x.activated.empty());
    EXPECT_EQ(x.deactivated, std::vector<std::string>({"D", "E"}));
    EXPECT_EQ(one.GetRules().at("Y").activated, std::vector<std::string>({"A"}));
    EXPECT_EQ(scheme.renders[1].GetName(), "two");
    // A render without shader attributes is still kept, with empty shader names; the parser
    // doesn't reject it.
    EXPECT_EQ(scheme.renders[1].GetFragmentShader(), "");
}

// A text without a root element and a text with broken markup give different results, because
// OpenSchemeFile reports them with different messages. A comment alone is valid markup but still
// has no root.
TEST(SchemeFile, DamagedTexts)
{
    RenderSchemes::SchemeText scheme;
    std::string error;
    EXPECT_EQ(RenderSchemes::ParseSchemeText("", scheme, &error), RenderSchemes::ParseResult::NoRoot);
    EXPECT_EQ(RenderSchemes::ParseSchemeText("<!-- nothing -->", scheme, &error),
              RenderSchemes::ParseResult::NoRoot);
    EXPECT_EQ(RenderSchemes::ParseSchemeText("<a><render name=\"x\"></a>", scheme, &error),
              RenderSchemes::ParseResult::NotWellFormed);
    // The error text contains a byte position, which tells whoever edits the scheme file where
    // reading stopped.
    EXPECT_NE(error.find("at byte"), std::string::npos) << error;
    EXPECT_TRUE(scheme.renders.empty()); // nothing of a damaged text is kept
}

// The shipped catalogue read by two XML tools nobody here wrote: xmllint checks that it is
// well-formed, Python's ElementTree lists what it holds, and our reader must agree.
TEST(SchemeFile, ShippedCatalogueAgreesWithIndependentReaders)
{
    // The test needs xmllint and Python on the machine that runs it; if either can't be started,
    // the assertion on its exit status fails. The 2>&1 brings xmllint's complaints into the
    // captured text that the failure prints.
    const std::string path = TestUtil::SourceDir() + "/resources/shaders/RenderSchemes.xml";
    std::string output;
    ASSERT_EQ(TestUtil::RunCommand("xmllint --noout " + TestUtil::ShellQuote(path) + " 2>&1", &output), 0)
        << output;
    // Prints one line per render: name, fragment shader, number of options, then the counts of
    // float, vec2, vec3 and vec4 parameters, separated by bars. The string built from our own
    // reader below has to follow this layout exactly, down to the final line break.
    const char* script = R"(
import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
for r in root.findall('render'):
    kinds = [p.get('type') for p in r.findall('parameter')]
    print(r.get('name'), r.get('fshader'), len(r.findall('option')),
          *[kinds.count(k) for k in ('float', 'vec2', 'vec3', 'vec4')], sep='|')
)";
    ASSERT_EQ(TestUtil::RunPython(script, {path}, &output), 0) << output;

    RenderSchemes::SchemeText scheme;
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    ASSERT_EQ(RenderSchemes::ParseSchemeText(std::string(bytes.begin(), bytes.end()), scheme),
              RenderSchemes::ParseResult::Ok);
    std::string ours;
    for (Render& r : scheme.renders)
        ours += r.GetName() + "|" + r.GetFragmentShader() + "|" + std::to_string(r.GetOptions().size()) +
                "|" + std::to_string(r.GetFloatVect().size()) + "|" + std::to_string(r.GetVect2().size()) +
                "|" + std::to_string(r.GetVect3().size()) + "|" + std::to_string(r.GetVect4().size()) + "\n";
    // One string comparison covers names, shaders and counts, and also the order of the renders,
    // which matters because the engine addresses renders by index.
    EXPECT_EQ(ours, output);
    // Four is the minimum that OpenSchemeFile accepts. The check also keeps two empty results from
    // passing as agreement.
    EXPECT_GE(scheme.renders.size(), 4u);
}

// Every name the engine looks up in the catalogue is there.
TEST(SchemeFile, ShippedCatalogueHasTheNamesTheEngineLooksUp)
{
    const std::string path = TestUtil::SourceDir() + "/resources/shaders/RenderSchemes.xml";
    const std::vector<unsigned char> bytes = TestUtil::ReadBytes(path);
    RenderSchemes::SchemeText scheme;
    ASSERT_EQ(RenderSchemes::ParseSchemeText(std::string(bytes.begin(), bytes.end()), scheme),
              RenderSchemes::ParseResult::Ok);
    ASSERT_GE(scheme.renders.size(), 4u);

    // The names are gathered over all renders, so the list below only demands that some render
    // offers each option. What particular renders must offer is checked after it.
    std::set<std::string> options;
    for (Render& r : scheme.renders)
        for (const auto& o : r.GetOptions())
        {
            options.insert(o.name);
            // Variant planning looks rules up by an option's defines, as the planning test shows
            // with a rule that is keyed by a name and has no effect. Keeping both texts equal
            // makes a rule work in planning and in switching alike.
            EXPECT_EQ(o.defines, o.name) << "rules are keyed by defines and by names alike";
        }
    for (const char* name :
         {"COLORRGB", "CUT_PLANE", "COLORMAP", "ZMAP", "GRAD", "EMISSION", "IMPROVED_EMISSION_MODEL", "ROI"})
        EXPECT_TRUE(options.count(name)) << name;

    // Renders 0, 1 and 3 get COLORRGB when a multi-channel project opens.
    for (int index : {0, 1, 3})
    {
        bool found = false;
        for (const auto& o : scheme.renders[static_cast<size_t>(index)].GetOptions())
            found = found || o.name == "COLORRGB";
        EXPECT_TRUE(found) << "render " << index;
    }
    for (Render& r : scheme.renders)
    {
        SCOPED_TRACE(r.GetName());
        // "Intensity  Ch. 4" has two blanks in the middle. The lookup uses the exact text, so the
        // file and the code have to agree on that spacing.
        for (const char* name : {"Intensity", "Intensity  Ch. 4", "Contrast", "Opacity", "Stride"})
            EXPECT_NE(r.FindFloatParameter(name), nullptr) << name;
        // Parameter names are unique only within one kind: "Intensity" is both a float and a vec3,
        // and "Contrast" both a float and a vec4. Each kind therefore has its own Find method.
        EXPECT_NE(r.FindVec3Parameter("Intensity"), nullptr);
        EXPECT_NE(r.FindVec4Parameter("Contrast"), nullptr);
        for (const char* name : {"Threshold", "Window"})
            EXPECT_NE(r.FindVec2Parameter(name), nullptr) << name;
        for (const char* name :
             {"RGBA Threshold Low", "RGBA Threshold High", "RGBA Window Low", "RGBA Window High"})
            EXPECT_NE(r.FindVec4Parameter(name), nullptr) << name;
        // This has to be a fatal check, because the next line dereferences the result.
        ASSERT_NE(r.FindFloatParameter("Intensity  Ch. 4"), nullptr);
        EXPECT_EQ(r.FindFloatParameter("Intensity  Ch. 4")->uniform, "u_intensity_alpha");
        // Defaults give an open window and threshold and unit intensities.
        EXPECT_NEAR(r.FindVec2Parameter("Window")->GetValue().y, 1.0f, 1e-5);
        EXPECT_NEAR(r.FindVec2Parameter("Threshold")->GetValue().x, 0.0f, 1e-6);
        EXPECT_NEAR(r.FindFloatParameter("Intensity")->GetValue(), 1.0f, 1e-6);
    }
}

// ---- Variant planning ------------------------------------------------------------------------------

TEST(VariantPlanning, OrderSuffixesAndRules)
{
    struct Case
    {
        const char* what;
        std::string rules;
        std::vector<std::string> suffixes;
    };
    // Each suffix is the default defines followed by the defines of the chosen options, the later
    // option first. With A giving X and B giving Y, "X excludes B" removes just the pair "-D-Y-X",
    // while "Y needs A" removes "-D-Y" and keeps the pair.
    const Case cases[] = {
        {"no rules", "", {"-D", "-D-X", "-D-Y", "-D-Y-X"}},
        {"X excludes B",
         "<option_rule condition=\"X\"><inactive name=\"B\"/></option_rule>",
         {"-D", "-D-X", "-D-Y"}},
        {"Y needs A",
         "<option_rule condition=\"Y\"><active name=\"A\"/></option_rule>",
         {"-D", "-D-X", "-D-Y-X"}},
        {"a rule keyed by a name, not by defines, plays no part",
         "<option_rule condition=\"A\"><inactive name=\"B\"/></option_rule>",
         {"-D", "-D-X", "-D-Y", "-D-Y-X"}},
    };
    for (const Case& c : cases)
    {
        Render r = ParseOne("<defaultDefines list=\"-D\"/><option name=\"A\" defines=\"X\"/>"
                            "<option name=\"B\" defines=\"Y\"/>" +
                            c.rules);
        std::vector<std::string> suffixes;
        // The options are passed separately from the render, which lets a caller add global
        // options to the render's own. The rules are still taken from the render.
        for (const auto& plan : RenderSchemes::PlanVariants(r, r.GetOptions()))
            suffixes.push_back(plan.suffix);
        EXPECT_EQ(suffixes, c.suffixes) << c.what;
    }

    Render r = ParseOne("<option name=\"A\" defines=\"X\"/><option name=\"B\" defines=\"Y\"/>");
    std::vector<Render::Option> options = r.GetOptions();
    // Stands in for a global option appended after the render's own two. It becomes option number
    // 2 and so doubles the number of combinations from 4 to 8.
    options.push_back(MakeOption("G", "GD"));
    const auto plans = RenderSchemes::PlanVariants(r, options);
    ASSERT_EQ(plans.size(), 8u);
    // Variant k holds option j exactly when bit j of k is set; the suffix lists the highest first.
    for (size_t k = 0; k < plans.size(); ++k)
    {
        std::set<std::string> names;
        for (const auto& o : plans[k].chosen)
            names.insert(o.name);
        // For example, k = 5 is binary 101, so that variant holds A and G but not B. The numbering
        // is dependable here because the render has no rules; in the cases above a forbidden
        // combination leaves no gap, and the later variants move up.
        EXPECT_EQ(names.count("A"), (k >> 0) & 1) << k;
        EXPECT_EQ(names.count("B"), (k >> 1) & 1) << k;
        EXPECT_EQ(names.count("G"), (k >> 2) & 1) << k;
    }
    EXPECT_EQ(plans[7].suffix, "-GD-Y-X");
    // The suffix goes between the shader name and the extension, so each variant has a fragment
    // file of its own. The vertex file takes no suffix and is shared by all variants of the
    // render.
    EXPECT_EQ(r.VariantFragmentFile(plans[7].suffix), "shaders/DVR/F-GD-Y-X.fs");
    EXPECT_EQ(r.VertexFile(), "shaders/DVR/V.vs");

    // Too many options are not enumerated (2^n combinations).
    std::vector<Render::Option> many;
    // The loop runs up to and including the limit, so it makes one option more than allowed: 11
    // options, which would mean 2048 combinations. The planner returns an empty list and logs the
    // reason; it doesn't cut the list down to the first ten.
    for (int i = 0; i <= RenderSchemes::kMaxOptionsPerRender; ++i)
        many.push_back(MakeOption("O" + std::to_string(i), "O" + std::to_string(i)));
    TestUtil::LogCapture log;
    EXPECT_TRUE(RenderSchemes::PlanVariants(r, many).empty());
    EXPECT_TRUE(log.Contains("at most 10 are combined")) << log.Text();
}

// ---- Options and variants --------------------------------------------------------------------------

TEST(Options, EnableAndDisableSelectTheMatchingVariant)
{
    Render r("r", "F", "V", "");
    r.GetOptions() = {MakeOption("A", "A"), MakeOption("B", "B")};
    // Every combination of A and B exists, so each switch below has a target: index 1 is A alone,
    // 2 is B alone and 3 is both.
    AddVariants(r, {{}, {"A"}, {"B"}, {"B", "A"}});
    r.SetActiveVariant(1);
    // The wanted set is the active variant's options plus or minus the named one. From variant 1
    // with A, adding B asks for A and B together, which is variant 3; removing A then leaves B,
    // which is variant 2.
    r.EnableOption("B", true, false);
    EXPECT_EQ(r.GetActiveVariant(), 3);
    EXPECT_TRUE(r.IsOptionEnabled("A"));
    EXPECT_TRUE(r.IsOptionEnabled("B"));
    r.EnableOption("A", false, false);
    EXPECT_EQ(r.GetActiveVariant(), 2);
    r.EnableOption("A", false, false); // already off
    EXPECT_EQ(r.GetActiveVariant(), 2);
    // If no variant has the wanted set, the active variant stays as it is, so the call has no
    // effect beyond that.
    r.EnableOption("nope", true, true); // no such variant, no rule
    EXPECT_EQ(r.GetActiveVariant(), 2);
    EXPECT_FALSE(r.IsOptionEnabled("nope"));

    // Enabling what is already on changes nothing, not even the status flags.
    r.GetFloatVect().push_back({});
    r.GetFloatVect()[0].status = true;
    r.EnableOption("B", true, true);
    EXPECT_TRUE(r.GetFloatVect()[0].status);
    r.EnableOption("B", false, false); // a switch recomputes them (no shader: none is used)
    EXPECT_FALSE(r.GetFloatVect()[0].status);
}

TEST(Options, RulesSwitchExclusiveOptionsOff)
{
    Render r = ParseOne(R"(<option name="RGB" defines="RGB"/><option name="MAP" defines="MAP"/>
        <option name="CUT" defines="CUT"/>
        <option_rule condition="RGB"><inactive name="MAP"/></option_rule>
        <option_rule condition="MAP"><inactive name="RGB"/><inactive name="GLOBAL"/></option_rule>)");
    // No variant combines RGB with MAP, just as planning would leave that pair out because of the
    // two rules. Going from one to the other therefore needs the rules.
    AddVariants(r, {{}, {"RGB"}, {"MAP"}, {"CUT"}, {"CUT", "RGB"}, {"CUT", "MAP"}, {"GLOBAL"}});
    r.EnableOption("CUT", true, false);
    r.EnableOption("RGB", true, false);
    EXPECT_EQ(ActiveOptions(r), (std::set<std::string>{"CUT", "RGB"}));
    r.EnableOption("MAP", true, false); // without rules: no variant has all three
    EXPECT_EQ(ActiveOptions(r), (std::set<std::string>{"CUT", "RGB"}));
    // The rule of MAP also switches off RGB, so the wanted set becomes CUT and MAP, which exists.
    // CUT isn't named by the rule and stays on. GLOBAL is named too, but is already off, so that
    // part has no effect.
    r.EnableOption("MAP", true, true);
    EXPECT_EQ(ActiveOptions(r), (std::set<std::string>{"CUT", "MAP"}));
}

TEST(Options, RulesThatSwitchEachOtherOffStillEnd)
{
    Render r = ParseOne(R"(<option name="A" defines="A"/><option name="B" defines="B"/>
        <option_rule condition="A"><inactive name="B"/></option_rule>
        <option_rule condition="B"><inactive name="A"/></option_rule>)");
    AddVariants(r, {{"A", "B"}}); // the only variant has both: no switch can succeed
    TestUtil::LogCapture log;
    // Each rule wants the other option off, yet no variant has fewer than both, so applying them
    // changes nothing and they would stay unsatisfied for good. The call has to give up after a
    // limited number of attempts, log that, and leave the active variant alone.
    r.EnableOption("A", false, true);
    EXPECT_EQ(r.GetActiveVariant(), 0);
    EXPECT_TRUE(log.Contains("do not settle")) << log.Text();
}

TEST(Options, VariantIndicesAreRangeChecked)
{
    Render r("r", "F", "V", "");
    AddVariants(r, {{}, {"A"}, {"B"}});
    // Index 3 is the first one past the end of three variants, the usual off-by-one; the others
    // are a negative and a far too large index. A refused index leaves the active variant
    // unchanged and is logged.
    for (int index : {3, -1, 1000})
    {
        // A new capture for each index, so a message logged for an earlier index can't satisfy the
        // check.
        TestUtil::LogCapture log;
        r.SetActiveVariant(index);
        EXPECT_EQ(r.GetActiveVariant(), 0);
        EXPECT_TRUE(log.Contains("Attempt to set active variant to " + std::to_string(index) +
                                 " ignored; only 3 variants exist for current shader."))
            << log.Text();
        // The source location is part of the expected log text, number included, so a change to
        // how this message is logged has to keep it or change it here as well.
        EXPECT_TRUE(log.Contains("File:foundation/voxels/renderschemes/renderschemes\nline:852\n"));
    }
    r.SetActiveVariant(2);
    EXPECT_EQ(r.GetActiveVariant(), 2);
    // No variant compiled: the render has nothing to draw with, and says so.
    EXPECT_FALSE(r.HasDrawableVariant());
    // GetShader gives an object that can be used even when nothing was compiled; its program ID of
    // all one bits marks that there is no program.
    EXPECT_EQ(r.GetShader()->GetProgramID(), 0xFFFFFFFFu);
    // There is no GL context in this test, so Apply has to return before it makes any GL call.
    r.Apply(); // no program: nothing is bound or uploaded
}

// ---- Values -----------------------------------------------------------------------------------------

TEST(Values, ToMapPrintsStoredValues)
{
    // ToMap prints what is stored, with five decimals: the logarithmic 0.5 appears as -0.69315,
    // its logarithm, and 1e-7 is rounded to zero. It is therefore no replacement for Serialize,
    // which keeps such small values.
    Render r = ParseOne(R"(
      <parameter type="float" name="log" uniform="u_a" logScale="1" default="0.5"/>
      <parameter type="vec2" name="w" uniform="u_b" default="0.25 -1"/>
      <parameter type="vec3" name="i" uniform="u_c" default="1 2 3"/>
      <parameter type="vec4" name="k" uniform="u_d" default="0 0 0 1e-7"/>
      <parameter type="float" name="same" uniform="u_b" default="9"/>)");
    const auto map = r.ToMap();
    EXPECT_EQ(map.at("u_a"), "-0.69315");
    EXPECT_EQ(map.at("u_b"), "0.25000 -1.00000"); // the vec2 comes after the float of that uniform
    EXPECT_EQ(map.at("u_c"), "1.00000 2.00000 3.00000");
    EXPECT_EQ(map.at("u_d"), "0.00000 0.00000 0.00000 0.00000");
    // Five parameters give four entries because two share the uniform u_b. Floats are written
    // before vec2 values, so the vec2 replaces the float although the float comes later in the
    // file.
    EXPECT_EQ(map.size(), 4u);
}

TEST(Values, RenderJsonRoundTrip)
{
    // Serialize writes each parameter as text under its uniform, with a blank between components.
    // The tiny value is there because fixed decimals would lose it.
    Render r = ParseOne(R"(
      <parameter type="float" name="a" uniform="u_a" default="0.5"/>
      <parameter type="float" name="tiny" uniform="u_t" default="1e-7"/>
      <parameter type="vec2" name="b" uniform="u_b" default="0.125 3"/>
      <parameter type="vec4" name="c" uniform="u_c" default="1 2 3 4.5"/>)");
    const Json::Value json = r.Serialize();
    EXPECT_EQ(json["u_a"].asString(), "0.5");
    EXPECT_EQ(json["u_t"].asString(), "1e-07");
    EXPECT_EQ(json["u_b"].asString(), "0.125 3");
    EXPECT_EQ(json["u_c"].asString(), "1 2 3 4.5");

    // The same uniforms and kinds with zero values, so whatever the second Serialize prints can
    // only have come from Deserialize.
    Render other = ParseOne(R"(
      <parameter type="float" name="a" uniform="u_a" default="0"/>
      <parameter type="float" name="tiny" uniform="u_t" default="0"/>
      <parameter type="vec2" name="b" uniform="u_b" default="0 0"/>
      <parameter type="vec4" name="c" uniform="u_c" default="0 0 0 0"/>)");
    other.Deserialize(json);
    EXPECT_EQ(other.Serialize(), json);

    // Token counts choose the kind; text that is not a number reads 0; a number member (as the
    // legacy importer writes them) is taken; not-a-number and five tokens are skipped.
    Json::Value edits;
    // One edit for each way of reading: u_a has one token that isn't a number and becomes 0, u_b
    // is split at blanks and tabs despite the extra ones around it, u_c has five tokens, which
    // fits no kind, and u_t is a JSON number and not text.
    edits["u_a"] = "abc";
    edits["u_b"] = "  7\t8 ";
    edits["u_c"] = "1 2 3 4 5";
    edits["u_t"] = 0.25;
    other.Deserialize(edits);
    EXPECT_EQ(other.GetFloatVect()[0].value, 0.0f);
    EXPECT_EQ(other.GetFloatVect()[1].value, 0.25f);
    EXPECT_EQ(other.GetVect2()[0].value, glm::vec2(7, 8));
    // Still the values of the first Deserialize: the list of five was skipped as a whole and not
    // cut to four.
    EXPECT_EQ(other.GetVect4()[0].value, glm::vec4(1, 2, 3, 4.5f));
    Json::Value bad;
    bad["u_a"] = "nan";
    bad["u_b"] = Json::Value(Json::arrayValue);
    other.Deserialize(bad);
    // If "nan" had been accepted, this comparison would fail, since not-a-number equals nothing. A
    // stored one would also spread through every calculation made with the value.
    EXPECT_EQ(other.GetFloatVect()[0].value, 0.0f);
    other.Deserialize(Json::Value("not an object"));
}

// ---- Channels and native thresholds -----------------------------------------------------------------

namespace
{
// A render whose channel parameters are linear, so that effective values are what is written.
Render ChannelRender(const std::string& contrast = "1", const std::string& threshold = "0 1",
                     const std::string& window = "0 1", const std::string& intensity = "1",
                     const std::string& perChannel = "")
{
    // The names have to be the ones that the threshold and toggle methods look up. Several
    // parameters share a name across kinds: the float is the overall setting, while the vec3 or
    // vec4 of the same name holds one value per channel.
    return ParseOne(
        "<parameter type=\"float\" name=\"Contrast\" uniform=\"u_contrast\" default=\"" + contrast +
        "\"/>"
        "<parameter type=\"float\" name=\"Intensity\" uniform=\"u_intensity\" default=\"" +
        intensity +
        "\"/>"
        "<parameter type=\"vec2\" name=\"Threshold\" uniform=\"u_threshold\" default=\"" +
        threshold +
        "\"/>"
        "<parameter type=\"vec2\" name=\"Window\" uniform=\"u_select\" default=\"" +
        window +
        "\"/>"
        "<parameter type=\"vec4\" name=\"Contrast\" uniform=\"u_channelContrasts\" default=\"1 1 1 1\"/>"
        "<parameter type=\"vec3\" name=\"Intensity\" uniform=\"u_intensity_rgb\" default=\"1 1 1\"/>"
        "<parameter type=\"float\" name=\"Intensity  Ch. 4\" uniform=\"u_intensity_alpha\" "
        "default=\"1\"/>" +
        perChannel);
}

std::string PerChannel(const std::string& tLow, const std::string& tHigh, const std::string& wLow,
                       const std::string& wHigh)
{
    // Each argument holds one bound for all four channels, so the bounds of channel 1 are the
    // second numbers of the four texts.
    return "<parameter type=\"vec4\" name=\"RGBA Threshold Low\" uniform=\"a\" default=\"" + tLow +
           "\"/><parameter type=\"vec4\" name=\"RGBA Threshold High\" uniform=\"b\" default=\"" + tHigh +
           "\"/><parameter type=\"vec4\" name=\"RGBA Window Low\" uniform=\"c\" default=\"" + wLow +
           "\"/><parameter type=\"vec4\" name=\"RGBA Window High\" uniform=\"d\" default=\"" + wHigh + "\"/>";
}
} // namespace

TEST(NativeThresholds, SingleChannelCases)
{
    // About 0.0000153. The native low threshold is the input at which the rendered result reaches
    // this step, so the expected values below are this number after contrast, intensity and window
    // have been undone.
    const float step = 1.0f / 65535.0f;
    struct Case
    {
        const char* what;
        Render render;
        glm::vec2 expected;
    };
    // Window 0.2 to 0.6 puts the point at 0.2 + 0.4 * step, contrast 2 takes the square root and
    // gives about 0.0039, and intensity 4 needs only a quarter of the step. A threshold low above
    // the computed point wins, as 0.3 does. With zero intensity nothing becomes visible, so the
    // window top of 0.7 is used instead of dividing by zero.
    Case cases[] = {
        {"unit everything: the smallest visible step", ChannelRender(), {step, 1.0f}},
        {"threshold low above the computed point", ChannelRender("1", "0.3 0.9"), {0.3f, 0.9f}},
        {"window low", ChannelRender("1", "0 1", "0.2 0.6"), {0.2f + 0.4f * step, 1.0f}},
        {"contrast 2: the square root", ChannelRender("2"), {std::sqrt(step), 1.0f}},
        {"intensity 4", ChannelRender("1", "0 1", "0 1", "4"), {step / 4.0f, 1.0f}},
        {"no intensity: the window top", ChannelRender("1", "0 0.8", "0.1 0.7", "0"), {0.7f, 0.8f}},
        {"no parameters: neutral values", Render("bare", "F", "V", ""), {step, 1.0f}},
    };
    for (Case& c : cases)
    {
        TestUtil::LogCapture log;
        const glm::vec2 t = c.render.GetNativeThreshold(0, false);
        // The tolerance is smaller than the smallest expected value, step / 4 or about 3.8e-6, so
        // a result that ignored the intensity would still be noticed.
        EXPECT_NEAR(t.x, c.expected.x, 1e-6) << c.what;
        EXPECT_NEAR(t.y, c.expected.y, 1e-6) << c.what;
        EXPECT_TRUE(log.Contains("Native thresholds of Channel 0 is")) << c.what;
    }
}

TEST(NativeThresholds, PerChannelBoundsAndAllChannels)
{
    // By channel, the threshold bounds are 0.2 to 0.8, 0.95 to 0.5, 0 to 1 and 0.5 to 0.4, with
    // overall bounds of 0.1 to 0.9. The narrower bound counts on both sides. Channels 1 and 3 have
    // their low above their high on purpose.
    Render r = ChannelRender("1", "0.1 0.9", "0 1", "1",
                             PerChannel("0.2 0.95 0 0.5", "0.8 0.5 1 0.4", "0 0 0.5 0", "1 1 1 1"));
    // Channel 1: its threshold low 0.95 lies above its high 0.5 and is pulled down to it.
    EXPECT_EQ(r.GetNativeThreshold(1, true), glm::vec2(0.5f, 0.5f));
    EXPECT_EQ(r.GetNativeThreshold(0, true), glm::vec2(0.2f, 0.8f));
    // Channel 2: window low 0.5 narrows the window.
    EXPECT_NEAR(r.GetNativeThreshold(2, true).x, 0.5f + 0.5f / 65535.0f, 1e-7);

    TestUtil::LogCapture log;
    // Components beyond the requested number of channels stay 0 in both vectors, as do all four
    // when the number is negative.
    auto [lower, upper] = r.GetNativeThresholds(2);
    EXPECT_EQ(lower, glm::vec4(0.2f, 0.5f, 0.0f, 0.0f));
    EXPECT_EQ(upper, glm::vec4(0.8f, 0.5f, 0.0f, 0.0f));
    EXPECT_TRUE(log.Contains("Lower thresholds are 0.200000 / 0.500000 / 0.000000 / 0.000000")) << log.Text();
    EXPECT_TRUE(log.Contains("Upper thresholds are 0.800000 / 0.500000 / 0.000000 / 0.000000")) << log.Text();

    // One channel repeats channel 0 without its per-channel bounds.
    std::tie(lower, upper) = r.GetNativeThresholds(1);
    // The overall bounds 0.1 and 0.9 appear in all four components, and channel 0's own 0.2 and
    // 0.8 are not used.
    EXPECT_EQ(lower, glm::vec4(0.1f));
    EXPECT_EQ(upper, glm::vec4(0.9f));
    std::tie(lower, upper) = r.GetNativeThresholds(4);
    // The third number is 0.9 and not the channel's own 1, because the overall threshold high is
    // lower.
    EXPECT_EQ(upper, glm::vec4(0.8f, 0.5f, 0.9f, 0.4f));
    EXPECT_EQ(lower.w, 0.4f); // 0.5 pulled down to the high 0.4
    std::tie(lower, upper) = r.GetNativeThresholds(-3);
    EXPECT_EQ(lower, glm::vec4(0.0f));
    EXPECT_EQ(upper, glm::vec4(0.0f));

    // A switched-off channel (intensity about exp(-19)) shows nothing: its native low lies above
    // the window, and clamped it is 1.
    Render off = ChannelRender("1", "0 1", "0 0.6", "1");
    off.GetVect3()[0].value.y = 1e-9f;
    // The step divided by 1e-9 is about 15259, and scaled by the window of 0.6 it is about 9155,
    // far above any possible input. That keeps every voxel of this channel below its low
    // threshold.
    EXPECT_GT(off.GetNativeThreshold(1, true).x, 0.6f);
    const glm::vec4 lowered = off.GetNativeThresholds(2).first;
    // Channel 0 has intensity 1 and stays visible from 0.6 steps, about 9.2e-6. The tolerance has
    // to be far below that for the check to mean anything.
    EXPECT_NEAR(lowered.x, 0.6f / 65535.0f, 1e-9);
    EXPECT_EQ(lowered.y, 1.0f);
    // Channels outside 0..3 are refused.
    EXPECT_EQ(off.GetNativeThreshold(4, true), glm::vec2(0.0f, 1.0f));
    EXPECT_EQ(off.GetNativeThreshold(-1, false), glm::vec2(0.0f, 1.0f));
}

TEST(Channels, SaveAndToggleIntensities)
{
    Core core;
    auto* client = new RecordingClient;
    // The core owns the client from here on. The raw pointer is kept only to read the recorded
    // messages and is valid as long as the core lives and keeps this client.
    core.SetMultiplayerClient(std::unique_ptr<MultiplayerClient>(client));

    Render r = ChannelRender();
    r.GetVect3()[0].value = glm::vec3(0.5f, 0.25f, 0.125f);
    // Switching off writes -19 into the channel and doesn't save the earlier 0.25. Switching on
    // copies the saved slider value back, so without a SaveSliderValue beforehand the channel
    // stays at -19.
    r.ToggleIntensityByChannel(1, false, &core);
    EXPECT_EQ(r.FindVec3Parameter("Intensity")->value.y, -19.0f);
    r.ToggleIntensityByChannel(1, true, &core);
    EXPECT_EQ(r.FindVec3Parameter("Intensity")->value.y, -19.0f); // nothing was saved
    r.FindVec3Parameter("Intensity")->value.y = 0.75f;
    // Saving before switching off is the order callers have to keep. The saved 0.75 is what the
    // second toggle restores.
    r.SaveSliderValue(1);
    r.ToggleIntensityByChannel(1, false, &core);
    r.ToggleIntensityByChannel(1, true, &core);
    EXPECT_EQ(r.FindVec3Parameter("Intensity")->value.y, 0.75f);
    EXPECT_EQ(r.GetSliderValues(), glm::vec4(-19.0f, 0.75f, -19.0f, -19.0f));

    // Channels 3 and above address "Intensity  Ch. 4" and slider 3.
    r.FindFloatParameter("Intensity  Ch. 4")->value = 2.0f;
    // An index above 3 is treated as the fourth channel, whose intensity is a float of its own
    // because the vec3 has room for only three.
    r.SaveSliderValue(7);
    EXPECT_EQ(r.GetSliderValues().w, 2.0f);
    r.ToggleIntensityByChannel(4, false, &core);
    EXPECT_EQ(r.FindFloatParameter("Intensity  Ch. 4")->value, -19.0f);
    r.ToggleIntensityByChannel(3, true, &core);
    EXPECT_EQ(r.FindFloatParameter("Intensity  Ch. 4")->value, 2.0f);

    // Each toggle shares the render's parameters as JSON.
    ASSERT_EQ(client->shared.size(), 6u);
    EXPECT_TRUE(client->attached.empty());
    Json::Value sent;
    ASSERT_TRUE(Json::Reader().parse(client->shared.back(), sent));
    EXPECT_EQ(sent, r.Serialize());
    EXPECT_EQ(sent["u_intensity_alpha"].asString(), "2");

    // The attached project shares under the attached item.
    core.SetProject(new AttachedProject);
    // With an attached project set, the message goes to the attached list and not to the shared
    // one.
    r.ToggleIntensityByChannel(0, false, &core);
    EXPECT_EQ(client->attached.size(), 1u);

    // A playing narration sets the render itself: nothing is shared while it plays (recording,
    // pausing and waiting for confirmation share as usual).
    auto* narration = new StateNarration;
    // The core owns the player, and the raw pointer is used to change its state between the calls
    // below.
    core.SetNarrationPlayer(std::unique_ptr<NarrationPlayer>(narration));
    const struct
    {
        int state;
        size_t shares;
    } states[] = {{NarrationPlayer::STATE_PLAYING, 0}, {NarrationPlayer::STATE_RECORDING, 1},
                  {NarrationPlayer::STATE_PAUSED, 1}, {NarrationPlayer::STATE_RECORDED, 1},
                  {NarrationPlayer::STATE_IDLE, 1}};
    for (const auto& c : states)
    {
        narration->state = c.state;
        const size_t before = client->attached.size();
        // Channel 0 was never saved, so switching it on writes -19 over -19. A message is expected
        // all the same: sharing depends on the narration state and not on whether the value
        // changed.
        r.ToggleIntensityByChannel(0, true, &core);
        EXPECT_EQ(client->attached.size() - before, c.shares) << "narration state " << c.state;
    }

    r.SetSliderValue(2, 5.0f);
    // Unlike SaveSliderValue, which maps 7 to the fourth slider, SetSliderValue ignores an index
    // outside 0 to 3.
    r.SetSliderValue(4, 5.0f); // ignored
    r.SetSliderValue(-1, 5.0f);
    EXPECT_EQ(r.GetSliderValues(), glm::vec4(-19.0f, 0.75f, 5.0f, 2.0f));
    r.SaveSliderValue(-2);
    // A negative channel has to be refused before any component is addressed. The missing core is
    // no obstacle, since it only means that nothing is sent.
    r.ToggleIntensityByChannel(-1, true, nullptr);

    // Without the intensity parameters nothing changes, and without a core nothing is sent.
    Render bare("bare", "F", "V", "");
    bare.SaveSliderValue(0);
    bare.ToggleIntensityByChannel(0, false, nullptr);
    EXPECT_EQ(bare.GetSliderValues(), glm::vec4(-19.0f));
}

// ---- The catalogue ----------------------------------------------------------------------------------

TEST_F(Catalogue, FailedLoadsAreReportedAndLoadNothing)
{
    // The folder lies in the scratch area of the resources, so the relative paths that write
    // returns can be opened as resource paths.
    const std::filesystem::path folder = TestUtil::ResourceScratch() / "schemes-cpu";
    std::filesystem::create_directories(folder);
    auto write = [&](const std::string& name, const std::string& text)
    {
        TestUtil::WriteBytes(folder / name, text.data(), text.size());
        return "schemes-cpu/" + name;
    };
    struct Case
    {
        const char* what;
        std::string path;
        std::vector<std::string> messages;
    };
    // The calls to write run while this table is built, so every file exists before the first case
    // is loaded. The expected location texts with their numbers are compared literally.
    const Case cases[] = {
        {"missing",
         "schemes-cpu/none.xml",
         {"E: Missing file: schemes-cpu/none.xml",
          "File:foundation/voxels/renderschemes/renderschemes\nline:471\n"}},
        {"empty",
         write("empty.xml", ""),
         {"E: No root node in document!", "File:foundation/voxels/renderschemes/renderschemes\nline:486\n"}},
        {"only a comment", write("comment.xml", "<!-- renders -->"), {"No root node in document!"}},
        {"broken", write("broken.xml", "<a><render name=\"x\"></a>"), {"is not well-formed XML", "at byte"}},
        {"three renders",
         write("three.xml", Scheme("<render/><render/><render/>")),
         {"holds 3 renders; at least 4 are needed"}},
        {"too many options",
         write("many.xml", Scheme("<render/><render/><render/><render>" +
                                  []
                                  {
                                      // The large render comes fourth, behind three empty ones, so
                                      // that the file passes the check for at least four renders
                                      // and reaches the check of the options. Eleven is one above
                                      // the limit.
                                      std::string o;
                                      for (int i = 0; i < 11; ++i)
                                          o += "<option name=\"o" + std::to_string(i) + "\"/>";
                                      return o;
                                  }() +
                                  "</render>")),
         {"has 11 options; at most 10 are combined"}},
        {"outside the resources", "../etc/passwd", {"Missing file: ../etc/passwd"}},
    };
    for (const Case& c : cases)
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(RenderSchemes::OpenSchemeFile(c.path.c_str())) << c.what;
        EXPECT_TRUE(log.Contains("I: Reading SchemeFile: " + c.path)) << c.what;
        for (const std::string& m : c.messages)
            EXPECT_TRUE(log.Contains(m)) << c.what << ": " << m << "\n" << log.Text();
        // A load that fails must not leave half a catalogue behind: neither renders nor palettes
        // may have been added, whichever step failed.
        EXPECT_TRUE(RenderSchemes::GetRenderTemplates().empty()) << c.what;
        EXPECT_TRUE(RenderSchemes::GetPalettes().empty()) << c.what;
    }
    EXPECT_FALSE(RenderSchemes::OpenSchemeFile(nullptr));
}

TEST_F(Catalogue, WithoutAUsableSchemeFileProjectsGetTheFallbackRender)
{
    TestUtil::LogCapture log;
    // SetUp left the templates empty, so the constructor finds nothing to copy and supplies one
    // render of its own. Callers therefore get a render that isn't null even without a scheme
    // file.
    RenderSchemes schemes;
    EXPECT_TRUE(log.Contains("The render catalogue holds 0 renders")) << log.Text();
    ASSERT_EQ(schemes.GetRenderCount(), 1);
    Render* current = schemes.GetCurrentRender();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(schemes.GetSliceRender(), current);
    EXPECT_EQ(schemes.GetRender(3), nullptr);
    EXPECT_EQ(schemes.GetRender(-1), nullptr);
    EXPECT_FALSE(current->HasDrawableVariant());
    // With a single render that can't draw, applying has to do nothing, and moving forward or back
    // has to wrap around to index 0.
    schemes.ApplyCurrentRender();
    schemes.IncreaseCurrentRender();
    schemes.DecreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_FALSE(current->IsOptionEnabled("COLORRGB"));
    current->EnableOption("COLORRGB", true, true);
    EXPECT_EQ(current->GetNativeThresholds(1).second, glm::vec4(1.0f));
    EXPECT_EQ(schemes.Serialize()["ActiveRenderer"].asString(), "Fallback");
}

TEST_F(Catalogue, ActivationCarriesStateOverOrNot)
{
    // The renders must be installed before the catalogue is built, because the constructor copies
    // the templates and later changes to them have no effect on it.
    InstallFourRenders();
    RenderSchemes schemes;
    ASSERT_EQ(schemes.GetRenderCount(), 4);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    Render* r0 = schemes.GetRender(0);
    r0->FindFloatParameter("x")->value = 9.0f;
    r0->EnableOption("A", true, false);

    // With carry-over: u_x and option A reach render 2; u_y0 has no match there.
    schemes.ActivateRender(2, false);
    Render* r2 = schemes.GetRender(2);
    EXPECT_EQ(schemes.GetCurrentRender(), r2);
    EXPECT_EQ(r2->FindFloatParameter("x")->value, 9.0f);
    EXPECT_TRUE(r2->IsOptionEnabled("A"));
    EXPECT_EQ(r2->FindVec2Parameter("y")->value, glm::vec2(1, 2));

    // Increase and Decrease carry nothing: each render keeps its own values, and wrap around.
    schemes.GetRender(1)->FindFloatParameter("x")->value = 5.0f;
    schemes.SetCurrentRenderID(1);
    EXPECT_EQ(r2->FindFloatParameter("x")->value, 9.0f); // SetCurrentRenderID alone changes nothing
    // Render 1 now has 5 and render 2 has 3, so a value carried over by the next call would show
    // up as 5.
    schemes.GetRender(2)->FindFloatParameter("x")->value = 3.0f;
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 2);
    EXPECT_EQ(r2->FindFloatParameter("x")->value, 3.0f);
    // From 2 the two calls go to 3 and then wrap to 0; the step back after them wraps from 0 to 3.
    schemes.IncreaseCurrentRender();
    schemes.IncreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    schemes.DecreaseCurrentRender();
    EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
    EXPECT_EQ(schemes.GetSliceRender(), schemes.GetRender(3));

    // Indices from peers or stored settings are checked.
    TestUtil::LogCapture log;
    // Four renders have the indices 0 to 3, so 4 is the first invalid one. A refused index leaves
    // the current render as it was, here 3.
    schemes.ActivateRender(4, false);
    schemes.ActivateRender(-1, true);
    schemes.SetCurrentRenderID(17);
    EXPECT_EQ(schemes.GetCurrentRenderID(), 3);
    EXPECT_TRUE(log.Contains("Render 4 does not exist (4 renders)")) << log.Text();

    // Templates changed later do not reach a catalogue built before.
    RenderSchemes::GetRenderTemplates().pop_back();
    EXPECT_EQ(schemes.GetRenderCount(), 4);
    // The copy takes over the current index and each render's changed values, not just the
    // defaults from the templates.
    RenderSchemes copy = schemes;
    EXPECT_EQ(copy.GetCurrentRenderID(), 3);
    EXPECT_EQ(copy.GetRender(2)->FindFloatParameter("x")->value, 3.0f);
}

TEST_F(Catalogue, JsonFormRoundTripAndDamagedInput)
{
    InstallFourRenders();
    RenderSchemes schemes;
    schemes.GetRender(2)->FindFloatParameter("x")->value = 0.5f;
    schemes.GetRender(2)->EnableOption("A", true, false);
    // Activated without carry-over, because otherwise render 0 would hand over its x of 1 and its
    // missing option A and undo the two lines above.
    schemes.ActivateRender(2, true);
    const Json::Value json = schemes.Serialize();
    EXPECT_EQ(json["ActiveRenderer"].asString(), "render2");
    EXPECT_EQ(json["Palette"].asString(), "");
    Json::Value justA(Json::arrayValue);
    justA.append("A");
    EXPECT_EQ(json["Renders"]["render2"]["EnabledOptions"], justA);
    EXPECT_EQ(json["Renders"]["render1"]["EnabledOptions"], Json::Value(Json::arrayValue));
    EXPECT_EQ(json["Renders"]["render2"]["Sliders"]["u_x"].asString(), "0.5");

    // With the same render current before, the text form restores the state as it was.
    RenderSchemes other;
    // Deserialize ends by activating the stored render with carry-over. Having that render current
    // beforehand means there is no other render whose values could replace the restored ones.
    other.ActivateRender(2, true);
    other.Deserialize(Json::Value(Json::writeString(Json::StreamWriterBuilder(), json)));
    EXPECT_EQ(other.Serialize(), json);

    // Activation carries over: the render current before (1) hands its restored values to the
    // stored active render (2) for the uniforms both have.
    RenderSchemes third;
    third.ActivateRender(1, true);
    third.Deserialize(json);
    EXPECT_EQ(third.GetCurrentRenderID(), 2);
    // Render 1 has its default 2 for u_x, and this replaces the stored 0.5 when render 2 is
    // activated. Options that only render 2 has are left alone.
    EXPECT_EQ(third.GetRender(2)->FindFloatParameter("x")->value, 2.0f);
    EXPECT_TRUE(third.GetRender(2)->IsOptionEnabled("A")); // render 1 has no option A to carry

    // Options that match no variant leave the variant but the sliders still apply.
    Json::Value edit = json;
    Json::Value nope(Json::arrayValue);
    nope.append("nope");
    edit["Renders"]["render0"]["EnabledOptions"] = nope;
    edit["Renders"]["render0"]["Sliders"]["u_x"] = "7";
    edit["ActiveRenderer"] = "unknown";
    // A is switched on first, so that there is a variant to keep when the unknown option name
    // finds no match.
    other.GetRender(0)->EnableOption("A", true, false);
    other.ActivateRender(0, true);
    other.Deserialize(edit);
    // The stored name of the active render isn't known, so the current render stays.
    EXPECT_EQ(other.GetCurrentRenderID(), 0);
    EXPECT_TRUE(other.GetRender(0)->IsOptionEnabled("A"));
    EXPECT_EQ(other.GetRender(0)->FindFloatParameter("x")->value, 7.0f);

    // Text that is not JSON and values that are not objects are ignored; null activates render 0.
    other.ActivateRender(1, true);
    TestUtil::LogCapture log;
    other.Deserialize(Json::Value("{ not json"));
    other.Deserialize(Json::Value(42));
    other.Deserialize(Json::Value(Json::arrayValue));
    EXPECT_EQ(other.GetCurrentRenderID(), 1);
    EXPECT_TRUE(log.Contains("are not JSON text")) << log.Text();
    EXPECT_TRUE(log.Contains("are not a JSON object")) << log.Text();
    other.Deserialize(Json::Value());
    EXPECT_EQ(other.GetCurrentRenderID(), 0);

    // Damaged members: a palette of the wrong type keeps the palette, renders of the wrong type
    // change nothing.
    Json::Value damaged;
    damaged["Palette"] = Json::Value(Json::objectValue);
    damaged["Renders"] = "render0";
    // The active render is stored by name, so a number is not taken as an index and the current
    // render stays at 0.
    damaged["ActiveRenderer"] = 3;
    other.Deserialize(damaged);
    EXPECT_EQ(other.GetCurrentPaletteID(), "");
    EXPECT_EQ(other.GetCurrentRenderID(), 0);
    // A legacy palette number or key this installation lacks keeps the palette.
    damaged["Palette"] = 3;
    other.Deserialize(damaged);
    damaged["Palette"] = std::string(64, 'a');
    other.Deserialize(damaged);
    // These can't be used as a palette number: one is too large for an int, one is beyond any
    // integer type, and the rest are a fraction, a negative number and a boolean. JsonCpp throws
    // when a number doesn't fit the requested type, so the kind and range have to be checked
    // before converting.
    for (const Json::Value& number : {Json::Value(Json::UInt64(18446744073709551615ull)), Json::Value(1e30),
                                      Json::Value(2.5), Json::Value(-7), Json::Value(true)})
    {
        damaged["Palette"] = number;
        other.Deserialize(damaged);
    }
    EXPECT_EQ(other.GetCurrentPaletteID(), "");
}
