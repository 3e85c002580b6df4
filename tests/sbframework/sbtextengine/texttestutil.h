// Helpers for the text tests: the shipped fonts loaded as start-up loads them, a GL fixture with
// the text program, a draw target read back top row first, and the comparison of a drawn
// picture with the one Pillow renders from the same font files (textreference.py).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec4.hpp>
#include <pugixml.hpp>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/picturetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbfbo.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbshader/sbshadermanager.h"
#include "sbframework/sbtextengine/textengine.h"

namespace TextTest
{
// "fonts/fonts.xml" read the way start-up reads it: each "typeface" gives "fonts/" + the value
// of styleNone, styleBold, styleItalic, styleBoldItalic (empty when absent), in document order;
// then every "style" (name; height, stroke, shadow values) is added in document order.
inline void LoadShippedFonts()
{
    TestUtil::UseSourceResources();
    SB::FileHandle file = SB::FileSystem::OpenFile("fonts/fonts.xml");
    ASSERT_TRUE(file.Valid());
    std::string text = file.ReadAllText();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_buffer(text.data(), text.size()));
    std::vector<TypefaceFiles> typefaces;
    for (pugi::xml_node typeface : document.child("typefaces").children("typeface"))
    {
        TypefaceFiles files;
        const char* slots[4] = {"styleNone", "styleBold", "styleItalic", "styleBoldItalic"};
        for (int i = 0; i < 4; ++i)
        {
            pugi::xml_node child = typeface.child(slots[i]);
            files[static_cast<size_t>(i)] =
                child ? std::string("fonts/") + child.attribute("value").value() : "";
        }
        typefaces.push_back(files);
    }
    TextEngine* engine = TextEngine::GetInstance();
    engine->LoadFonts(typefaces);
    for (pugi::xml_node style : document.child("styles").children("style"))
        engine->AddStyle(style.attribute("name").value(), style.child("height").attribute("value").as_int(),
                         style.child("stroke").attribute("value").as_int(),
                         style.child("shadow").attribute("value").as_int());
}

// The font file of the source tree's resources (the same files the engine loads); an absolute
// path names itself.
inline std::string FontFile(const std::string& name)
{
    return !name.empty() && name[0] == '/' ? name : TestUtil::SourceDir() + "/resources/fonts/" + name;
}
inline const std::string kRegular = "DejaVuSans.ttf";
inline const std::string kBold = "DejaVuSans-Bold.ttf";
inline const std::string kItalic = "DejaVuSans-Oblique.ttf";
inline const std::string kBoldItalic = "DejaVuSans-BoldOblique.ttf";

// Set when a test loads other fonts, so that the next fixture loads the shipped ones again.
inline bool& ShippedFontsLoaded()
{
    static bool loaded = false;
    return loaded;
}

// GL tests of the text engine: shipped fonts and styles, the text program, DPI 72.
class TextGLTest : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        if (HasFatalFailure())
            return;
        TestUtil::UseSourceResources();
        SB::ShaderManager::Instance()->SetBasePath("shaders/");
        TextEngine* engine = TextEngine::GetInstance();
        if (!ShippedFontsLoaded())
        {
            LoadShippedFonts();
            ShippedFontsLoaded() = true;
        }
        SB::Shader* shader = SB::ShaderManager::Instance()->GetShader("textShader.fs", "textShader.vs", "");
        ASSERT_NE(shader->GetProgramID(), 0u);
        engine->SetShader(shader);
        engine->SetDPI(72, 72);
    }
    static TextEngine& Engine() { return *TextEngine::GetInstance(); }
};

// An RGBA frame buffer to draw text into, bound with its viewport and the text blending.
class Target
{
public:
    Target(int width, int height, const glm::vec4& background) : m_width(width), m_height(height)
    {
        EXPECT_EQ(m_fbo.Init(width, height, false, false, true, false), 0);
        m_fbo.Bind();
        glViewport(0, 0, width, height);
        glClearColor(background.r, background.g, background.b, background.a);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDisable(GL_DEPTH_TEST);
        TextEngine::GetInstance()->SetViewportSize(width, height);
    }
    ~Target()
    {
        m_fbo.Unbind();
        glDisable(GL_BLEND);
    }
    // The picture, top row first.
    std::vector<uint8_t> Read()
    {
        m_fbo.Bind();
        std::vector<uint8_t> bottomUp = TestUtil::ReadPixelsRGBA(0, 0, m_width, m_height);
        return FlipRows(bottomUp, m_width, m_height);
    }
    static std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& pixels, int width, int height)
    {
        std::vector<uint8_t> flipped(pixels.size());
        const size_t row = static_cast<size_t>(width) * 4;
        for (int y = 0; y < height; ++y)
            std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                      pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                      flipped.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
        return flipped;
    }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

private:
    SB::FBO m_fbo;
    int m_width, m_height;
};

// One run of a reference text: a font file, a pixel size, the characters ("\n" breaks the
// line) and, when given, a colour of its own.
struct RefRun
{
    std::string font;
    int size;
    std::string text;
    std::optional<glm::ivec4> colour;
};

struct RefText
{
    float x, y; // pixels
    int flags;
    glm::ivec4 colour;
    std::vector<RefRun> runs;
};

struct Comparison
{
    int maxDiff = 999;
    int badPixels = -1;
    int ink = 0;
    std::string output;
};

inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text)
    {
        if (c == '"' || c == '\\')
        {
            out += '\\';
            out += static_cast<char>(c);
        }
        else if (c < 0x20)
        {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string JsonColour(const glm::ivec4& c)
{
    return "[" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + "]";
}

// Renders the texts with Pillow, writes NAME-actual/reference/diff.png and compares.
inline Comparison CompareWithReference(const std::string& name, int width, int height,
                                       const glm::vec4& background, const std::vector<uint8_t>& actual,
                                       const std::vector<RefText>& texts)
{
    TestUtil::TempDir dir;
    TestUtil::WriteBytes(dir / "actual.raw", actual.data(), actual.size());
    std::string json = "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                       ",\"background\":[" + std::to_string(background.r) + "," +
                       std::to_string(background.g) + "," + std::to_string(background.b) + "," +
                       std::to_string(background.a) + "]" +
                       ",\"actual\":" + JsonString((dir / "actual.raw").string()) +
                       ",\"out\":" + JsonString(TestUtil::PictureFolder(dir).string()) +
                       ",\"name\":" + JsonString(name) + ",\"texts\":[";
    for (size_t t = 0; t < texts.size(); ++t)
    {
        const RefText& text = texts[t];
        json += (t ? "," : "") + std::string("{\"x\":") + std::to_string(text.x) +
                ",\"y\":" + std::to_string(text.y) + ",\"flags\":" + std::to_string(text.flags) +
                ",\"color\":" + JsonColour(text.colour) + ",\"runs\":[";
        for (size_t r = 0; r < text.runs.size(); ++r)
        {
            const RefRun& run = text.runs[r];
            json += (r ? "," : "") + std::string("{\"font\":") + JsonString(FontFile(run.font)) +
                    ",\"size\":" + std::to_string(run.size) + ",\"text\":" + JsonString(run.text);
            if (run.colour)
                json += ",\"color\":" + JsonColour(*run.colour);
            json += "}";
        }
        json += "]}";
    }
    json += "]}";
    TestUtil::WriteBytes(dir / "request.json", json.data(), json.size());
    Comparison result;
    const std::string script = TestUtil::SourceDir() + "/tests/sbframework/sbtextengine/textreference.py";
    int status = TestUtil::RunCommand(std::string(LUMETRA_PYTHON) + " " + TestUtil::ShellQuote(script) + " " +
                                          TestUtil::ShellQuote((dir / "request.json").string()) + " 2>&1",
                                      &result.output);
    EXPECT_EQ(status, 0) << result.output;
    std::sscanf(result.output.c_str(), "{\"max_diff\": %d, \"bad_pixels\": %d, \"ink\": %d}", &result.maxDiff,
                &result.badPixels, &result.ink);
    return result;
}
} // namespace TextTest
