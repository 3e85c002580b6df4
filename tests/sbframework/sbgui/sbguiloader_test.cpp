// The GUI loader on fixture XML without a GL context (quads are GL objects; the loader builds
// the tree without them but with their colours and UV values): classes, label attributes,
// colours and colour variables, UV values, actors, constraints, and the failure reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <cmath>
#include <fstream>
#include <string>
#include <typeinfo>

#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbgui/sbbutton.h"
#include "sbframework/sbgui/sbdraggable.h"
#include "sbframework/sbgui/sbslider.h"
#include "sbframework/sbgui/sbguiloader.h"
#include "sbframework/sbgui/sbhistogram.h"
#include "sbframework/sbgui/sblabel.h"
#include "sbframework/sbscene/sbrenderproxy.h"
#include "sbframework/sbtextengine/textengine.h"

namespace fs = std::filesystem;

namespace
{
using C = SB::LayoutConstraint;

// Writes a file below the scratch resources (the resource name is the relative path).
void WriteResource(const std::string& name, const std::string& text)
{
    const fs::path path = TestUtil::ResourceScratch() / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // loader opens it. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
}

// The entries cover blanks around numbers, a list that is too short, a foreign tag and a part that
// is no number. "First" has to stay the first child, since only there is a tag other than "color"
// accepted.
const char* kColours = R"(<?xml version="1.0"?>
<colors>
  <first name="First" value="1,2,3,4"/>
  <color name="Accent" value=" 51 , 102,153 ,255 "/>
  <color name="Short" value="127.5,0,0"/>
  <note name="Skipped" value="9,9,9,9"/>
  <color name="Bad" value="1,x,3,4"/>
  <color name="Red" value="255,0,0,255"/>
</colors>
)";

// The tests look elements up by name, so names, attribute order and the number of children are
// part of the expected results. Several inputs are invalid, such as top.abs="nan", the class
// "Fancy" and the actor "Nope"; the page must still load as a whole.
const char* kPage = R"(<?xml version="1.0"?>
<gui>
  <body name="Root">
    <element name="Panel" class="Static">
      <proxy shader="GUIColor" color="$Accent" uv0="3,4" uvt="256,2"/>
      <position width.abs="0.5" left.rel="10" height.pt="72" bogus="1" top.abs="nan" bottom.abs="12px"/>
      <element name="Ok" class="Button" action="Accept" argument="yes" actor="Grow">
        <proxy shader="GUIColor" color="255,0,0,255"/>
      </element>
      <element name="Cancel" class="Button" actor="Nope"><proxy shader="GUIColor" color="255,0,0"/></element>
      <element name="Title" class="DraggableWindow" action="Move" argument="window">
        <proxy shader="GUIColor" color="256,0,0,255"/>
      </element>
      <element name="Knob" class="Draggable" action="Drag" argument="ignored"><proxy shader="GUIColor"/></element>
      <element name="Bins" class="Histogram"><proxy shader="GUIHistogram" color="$Red"/></element>
      <element name="Caption" class="Label" text="Hello &lt;b&gt;you&lt;/b&gt;" font="LoaderHeading" align0="TOP" align1="LEFT">
        <proxy shader="GUIColor" color="1,2,3,4"/>
      </element>
      <element name="Plain" class="Label" text="plain"/>
      <element name="Centred" class="Label" align0="HCENTER"/>
      <element name="Odd" class="Label" align0="top" align1="TOP" font="NoSuchStyle"/>
      <element name="Middle" class="Label" align0="VCENTER" align1="RIGHT"/>
      <element name="Fancy" class="Fancy">
        <proxy shader="GUIColor" color="255,0,0,255"/>
        <element name="Inner" class="Static"/>
      </element>
      <element name="Volume" class="Slider" action="Gain"><proxy shader="GUIColor" color="$Missing"/></element>
      <element name="Percent" class="Static"><proxy shader="GUIColor" color="$%s%n%s"/></element>
      <element name="Second" class="Static"><proxy shader="GUIColor" uv0="1" uvt="1,2,3"/></element>
    </element>
  </body>
  <body name="IgnoredSecondBody"/>
</gui>
)";

class Grow : public SB::GUIActor
{
public:
    void Update(float, SB::RenderProxy&, glm::vec2& halfSize, glm::vec2&, bool, bool) override { halfSize *= 2.0f; }
    std::unique_ptr<SB::GUIActor> Clone() const override { return std::make_unique<Grow>(); }
};

class LoaderTest : public ::testing::Test
{
protected:
    // Runs once, before the first test. The files must exist before SetUp, because SetSchemePath
    // reads _ColorVariables.xml at once. The loader and the text engine are reached through
    // GetInstance, so the actor and the styles registered here serve all tests of the class.
    static void SetUpTestSuite()
    {
        WriteResource("LoaderTest/Menus/_ColorVariables.xml", kColours);
        WriteResource("LoaderTest/Menus/Page.xml", kPage);
        WriteResource("LoaderTest/Menus/NoBody.xml", "<gui><head/></gui>");
        WriteResource("LoaderTest/Menus/NotXml.xml", "<gui><body name='x'>");
        WriteResource("LoaderTest/Other/Empty.xml", "<gui><body/></gui>");
        GUILoader::GetInstance()->RegisterActor("Grow", std::make_unique<Grow>());
        TextEngine::GetInstance()->AddStyle("LoaderPlain", 10, 0, 0);
        // Added second, so that its id is above 0, the id that labels without a known style
        // report. A font that was found can then be told from the fallback.
        TextEngine::GetInstance()->AddStyle("LoaderHeading", 20, 0, 0);
    }
    // The loader outlives the single test, and one test leaves it on another folder, so the path
    // is set again each time. This also reads the colour table anew.
    void SetUp() override { GUILoader::GetInstance()->SetSchemePath("LoaderTest/Menus/"); }

    // Proxies store linear colours while the page gives display values, so expected proxy colours
    // go through this conversion. Components of 0 and 1 are the same in both.
    static glm::vec4 Linear(glm::vec4 display) { return SB::RenderProxy::ToLinear(display); }
};

::testing::AssertionResult ColourNear(const glm::vec4& actual, const glm::vec4& expected)
{
    // A NaN component fails too, since the comparison is negated instead of turned round.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(actual[i] - expected[i]) <= 1e-6f))
            return ::testing::AssertionFailure() << "(" << actual.r << ", " << actual.g << ", " << actual.b << ", "
                                                 << actual.a << "), expected (" << expected.r << ", " << expected.g
                                                 << ", " << expected.b << ", " << expected.a << ")";
    return ::testing::AssertionSuccess();
}
} // namespace

TEST_F(LoaderTest, ColourVariablesComeFromTheSchemeFolder)
{
    // GetColorVariable returns display values, so these are compared without Linear: "Accent" is
    // 51 / 255 = 0.2, 102 / 255 = 0.4, then 0.6 and 1.
    GUILoader& loader = *GUILoader::GetInstance();
    EXPECT_TRUE(ColourNear(loader.GetColorVariable("Accent"), glm::vec4(51, 102, 153, 255) / 255.0f));
    // The first child counts whatever its tag; later siblings only when named "color".
    EXPECT_TRUE(ColourNear(loader.GetColorVariable("First"), glm::vec4(1, 2, 3, 4) / 255.0f));
    // A missing component reads as 0; a part that is no number reads as 0 (reported when read).
    EXPECT_TRUE(ColourNear(loader.GetColorVariable("Short"), glm::vec4(127.5f, 0, 0, 0) / 255.0f));
    EXPECT_TRUE(ColourNear(loader.GetColorVariable("Bad"), glm::vec4(1, 0, 3, 4) / 255.0f));

    TestUtil::LogCapture log;
    // "Skipped" has the tag note and is not the first child, so it never entered the table. An
    // unknown name gives zero in all four components, alpha included, and a report.
    EXPECT_EQ(loader.GetColorVariable("Skipped"), glm::vec4(0.0f));
    EXPECT_EQ(log.Text(), "E: Unknown color variable Skipped requested.\nFile:sbframework/sbgui/sbguiloader\nline:158\n");
    log.Clear();
    // Outside text in a message is never a format.
    EXPECT_EQ(loader.GetColorVariable("%s%n%x"), glm::vec4(0.0f));
    EXPECT_TRUE(log.Contains("Unknown color variable %s%n%x requested.")) << log.Text();

    log.Clear();
    // Setting the same path again still reads the file again; otherwise the report on "Bad" would
    // not appear here. It is written while reading, not at a lookup.
    loader.SetSchemePath("LoaderTest/Menus/");
    EXPECT_TRUE(log.Contains("Colour variable Bad: component 1 of \"1,x,3,4\" is not a number; read as 0")) << log.Text();

    // A folder without the file: the table is emptied, nothing is reported, but the variables'
    // texts stay for "$" colours.
    log.Clear();
    loader.SetSchemePath("LoaderTest/Other/");
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(loader.GetColorVariable("Accent"), glm::vec4(0.0f));
    WriteResource("LoaderTest/Other/Tinted.xml",
                  "<gui><body class='Static'><proxy shader='GUIColor' color='$Accent'/></body></gui>");
    // The page name is resolved against the scheme path, so this opens the file just written. Its
    // "$Accent" still finds the text read from the Menus folder, although GetColorVariable now
    // returns zero for that name.
    std::unique_ptr<SB::GUIElement> tinted = loader.LoadDOC("Tinted.xml");
    ASSERT_NE(tinted, nullptr);
    EXPECT_TRUE(ColourNear(tinted->GetProxy().GetColor(), Linear(glm::vec4(51, 102, 153, 255) / 255.0f)));
}

TEST_F(LoaderTest, APageBecomesATreeOfItsClasses)
{
    TestUtil::LogCapture log;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr) << log.Text();
    EXPECT_TRUE(log.Contains("I: GUILoader::LoadDOC Reading GUI xml file: Page.xml\n")) << log.Text();
    EXPECT_TRUE(log.Contains("I: Reading SchemeFile: Page.xml\n")) << log.Text();

    // The body: a plain element without quad, pinned to the whole plane.
    EXPECT_EQ(root->GetName(), "Root");
    // typeid compares the exact dynamic type; a dynamic_cast to GUIElement would also accept its
    // subclasses.
    EXPECT_EQ(typeid(*root), typeid(SB::GUIElement));
    EXPECT_EQ(root->GetProxy().GetMesh(), nullptr);
    EXPECT_EQ(root->GetLayoutConstraints(),
              (std::vector<C>{{C::TOP, C::ABS, 0}, {C::LEFT, C::ABS, 0}, {C::RIGHT, C::ABS, 0}, {C::BOTTOM, C::ABS, 0}}));
    EXPECT_EQ(root->GetElement("IgnoredSecondBody"), nullptr);

    struct Expected
    {
        const char* name;
        const std::type_info& type;
    } const classes[] = {
        {"Panel", typeid(SB::GUIElement)},    {"Ok", typeid(SB::Button)},       {"Cancel", typeid(SB::Button)},
        {"Title", typeid(SB::DraggableWindow)}, {"Knob", typeid(SB::Draggable)}, {"Bins", typeid(SB::Histogram)},
        {"Caption", typeid(SB::Label)},       {"Fancy", typeid(SB::GUIElement)}, {"Inner", typeid(SB::GUIElement)},
        {"Volume", typeid(SB::Slider)},       {"Percent", typeid(SB::GUIElement)},
    };
    // "Panel" has the class Static and "Fancy" an unknown one; both become a plain GUIElement, and
    // the children of the unknown class are loaded all the same.
    for (const Expected& e : classes)
    {
        SB::GUIElement* element = root->GetElement(e.name);
        ASSERT_NE(element, nullptr) << e.name;
        EXPECT_EQ(typeid(*element), e.type) << e.name;
        EXPECT_FALSE(element->IsRoot()) << e.name;
    }
    SB::GUIElement* panel = root->GetElement("Panel");
    EXPECT_EQ(panel->GetChildren().size(), 14u);
    EXPECT_EQ(root->GetElement("Fancy")->GetChildren().size(), 1u);

    // Constraints in attribute order; a value that is no number reads as 0, a leading number
    // is taken.
    EXPECT_EQ(panel->GetLayoutConstraints(), (std::vector<C>{{C::WIDTH, C::ABS, 0.5f},
                                                             {C::LEFT, C::REL, 10},
                                                             {C::HEIGHT, C::PT, 72},
                                                             {C::NONE, C::ABS, 1},
                                                             {C::TOP, C::ABS, 0},
                                                             {C::BOTTOM, C::ABS, 12}}));

    // Texts: a draggable's argument is always empty.
    auto* ok = dynamic_cast<SB::Button*>(root->GetElement("Ok"));
    EXPECT_EQ(ok->GetAction(), "Accept");
    EXPECT_EQ(ok->GetArgument(), "yes");
    auto* title = dynamic_cast<SB::DraggableWindow*>(root->GetElement("Title"));
    EXPECT_EQ(title->GetAction(), "Move");
    EXPECT_EQ(title->GetArgument(), "window");
    auto* knob = dynamic_cast<SB::Draggable*>(root->GetElement("Knob"));
    EXPECT_EQ(knob->GetAction(), "Drag");
    // The page gives "ignored" as the argument, which a Draggable drops, while the DraggableWindow
    // above keeps its "window".
    EXPECT_EQ(knob->GetArgument(), "");
    auto* cancel = dynamic_cast<SB::Button*>(root->GetElement("Cancel"));
    EXPECT_EQ(cancel->GetAction(), "");

    // Actors: a clone of the registered prototype, or the default one.
    EXPECT_NE(dynamic_cast<Grow*>(ok->GetActor()), nullptr);
    // Two ways lead to the default actor: "Cancel" names one that was never registered, and
    // "Panel" names none.
    EXPECT_NE(dynamic_cast<SB::DefaultGUIActor*>(cancel->GetActor()), nullptr);
    EXPECT_NE(dynamic_cast<SB::DefaultGUIActor*>(panel->GetActor()), nullptr);

    // The widget classes take their action like the buttons.
    EXPECT_EQ(dynamic_cast<SB::Slider*>(root->GetElement("Volume"))->GetAction(), "Gain");
}

TEST_F(LoaderTest, ProxyColoursAndUVValues)
{
    TestUtil::LogCapture log;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);
    struct Case
    {
        const char* element;
        glm::vec4 display; // the colour as given, before the linear conversion
        glm::vec2 uvOffset;
        glm::vec2 uvScale;
    } const cases[] = {
        {"Panel", glm::vec4(51, 102, 153, 255) / 255.0f, {3, 4}, {0, 2}},
        {"Ok", glm::vec4(1, 0, 0, 1), {0, 0}, {1, 1}},
        {"Cancel", glm::vec4(1), {0, 0}, {1, 1}}, // three parts: no colour set
        {"Title", glm::vec4(0, 0, 0, 1), {0, 0}, {1, 1}}, // 256 keeps its low 8 bits
        {"Knob", glm::vec4(1), {0, 0}, {1, 1}},
        {"Bins", glm::vec4(1, 0, 0, 1), {0, 0}, {1, 1}},
        {"Caption", glm::vec4(1), {0, 0}, {1, 1}}, // a label takes no quad
        {"Fancy", glm::vec4(1), {0, 0}, {1, 1}},   // nor does an unknown class
        {"Volume", glm::vec4(1), {0, 0}, {1, 1}},  // an unknown variable sets no colour
        {"Second", glm::vec4(1), {0, 0}, {1, 1}},  // parts other than two set no UV value
    };
    // An untouched proxy is white with offset 0 and scale 1, so a row with these values means that
    // the attribute was absent or refused. In "Panel", uvt="256,2" gives the scale 0, 2, as 256
    // keeps its low 8 bits just like the red of "Title". A colour needs four parts and a UV value
    // two; otherwise nothing is set.
    for (const Case& c : cases)
    {
        const SB::RenderProxy& proxy = root->GetElement(c.element)->GetProxy();
        EXPECT_TRUE(ColourNear(proxy.GetColor(), Linear(c.display))) << c.element;
        EXPECT_EQ(proxy.GetUVOffset(), c.uvOffset) << c.element;
        EXPECT_EQ(proxy.GetUVScale(), c.uvScale) << c.element;
    }
    EXPECT_TRUE(log.Contains("E: Unknown color variable Missing found while parsing GUI XML.\n"
                             "File:sbframework/sbgui/sbguiloader\nline:336\n"))
        << log.Text();
    // The variable name comes from the page and contains format characters, so it must appear in
    // the log letter by letter.
    EXPECT_TRUE(log.Contains("E: Unknown color variable %s%n%s found while parsing GUI XML.\n")) << log.Text();
}

TEST_F(LoaderTest, LabelsTakeTextFontAndAlignment)
{
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Page.xml");
    ASSERT_NE(root, nullptr);
    const int heading = TextEngine::GetInstance()->GetFontId("LoaderHeading");
    struct Case
    {
        const char* name;
        const char* text;
        int font;
        int flags;
    } const cases[] = {
        {"Caption", "Hello <b>you</b>", heading, TextAlign::TOP | TextAlign::LEFT},
        {"Plain", "plain", 0, TextAlign::RIGHT | TextAlign::BOTTOM},
        {"Centred", "", 0, TextAlign::HCENTER},
        {"Odd", "", 0, TextAlign::RIGHT | TextAlign::BOTTOM | TextAlign::TOP}, // words are case-sensitive
        {"Middle", "", 0, TextAlign::VCENTER | TextAlign::RIGHT},
    };
    // A known align0 word replaces the default RIGHT | BOTTOM, and a known align1 word is added.
    // "Centred" therefore has HCENTER alone, while "Odd" keeps the default, because "top" is not a
    // known word, and gains TOP. The entities in the text of "Caption" are decoded on parsing, so
    // the label receives real angle brackets.
    for (const Case& c : cases)
    {
        auto* label = dynamic_cast<SB::Label*>(root->GetElement(c.name));
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->GetText(), c.text) << c.name;
        EXPECT_EQ(label->GetFontId(), c.font) << c.name;
        EXPECT_EQ(label->GetAlignment(), c.flags) << c.name;
        EXPECT_EQ(label->GetColor(), glm::ivec4(255)) << c.name;
    }
    EXPECT_GT(heading, 0);
}

TEST_F(LoaderTest, MissingFilesAndBodiesAreReported)
{
    GUILoader& loader = *GUILoader::GetInstance();
    struct Case
    {
        const char* file;
        std::string message;
    } const cases[] = {
        {"Absent.xml", "E: Missing file: Absent.xml\nFile:sbframework/sbgui/sbguiloader\nline:86\n"},
        {"../Menus/Page.xml", "E: Missing file: ../Menus/Page.xml\nFile:sbframework/sbgui/sbguiloader\nline:86\n"},
        {"NoBody.xml", "E: No root node in document!\nFile:sbframework/sbgui/sbguiloader\nline:101\n"},
        {"NotXml.xml", "E: No root node in document!\nFile:sbframework/sbgui/sbguiloader\nline:101\n"},
    };
    // Seen from the scheme folder, "../Menus/Page.xml" leads back to a page that exists, yet it is
    // reported as missing, so such a name is not followed. A file that breaks off inside its body
    // ends in the same report as one without a body.
    for (const Case& c : cases)
    {
        // Each case has its own capture, since "NoBody.xml" and "NotXml.xml" expect the same
        // message and one report could otherwise pass for both. Contains leaves room for other
        // lines that LoadDOC logs.
        TestUtil::LogCapture log;
        EXPECT_EQ(loader.LoadDOC(c.file), nullptr) << c.file;
        EXPECT_TRUE(log.Contains(c.message)) << c.file << ": " << log.Text();
    }

    // Two loads of one file share nothing.
    std::unique_ptr<SB::GUIElement> a = loader.LoadDOC("Page.xml");
    std::unique_ptr<SB::GUIElement> b = loader.LoadDOC("Page.xml");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->GetElement("Ok")->SetName("Changed");
    EXPECT_NE(b->GetElement("Ok"), nullptr);
    EXPECT_NE(a->GetElement("Panel"), b->GetElement("Panel"));
}

TEST_F(LoaderTest, NestingIsBounded)
{
    std::string text = "<gui><body name='0'>";
    // Goes six levels past the limit: with a kMaxDepth of 64, the number in the expected message,
    // elements 1 to 70 are nested inside the body, which is named "0".
    const int levels = GUILoader::kMaxDepth + 6;
    for (int i = 1; i <= levels; ++i)
        text += "<element class='Static' name='" + std::to_string(i) + "'>";
    for (int i = 1; i <= levels; ++i)
        text += "</element>";
    text += "</body></gui>";
    WriteResource("LoaderTest/Menus/Deep.xml", text);
    TestUtil::LogCapture log;
    std::unique_ptr<SB::GUIElement> root = GUILoader::GetInstance()->LoadDOC("Deep.xml");
    ASSERT_NE(root, nullptr);
    // Element 64 is the last one kept and 65 the first left out. Only the part that is too deep is
    // lost; the page itself still loads.
    EXPECT_NE(root->GetElement(std::to_string(GUILoader::kMaxDepth)), nullptr);
    EXPECT_EQ(root->GetElement(std::to_string(GUILoader::kMaxDepth + 1)), nullptr);
    EXPECT_TRUE(log.Contains("elements nested deeper than 64 levels are left out")) << log.Text();
}
