// Palettes and per-project render settings on a real GL context. The colour-map folder holds PNG
// files that Pillow made (every colour type, a 16-bit one, duplicates, a capitalised extension, a
// JPEG, a damaged file, one too large); their keys are checked against hashlib over Pillow's own
// pixel bytes, and the resource palettes against hashlib over the generated PVR files. The
// settings go through a real project's metadata store, which LevelDB's Python binding reads back.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include <json/json.h>

#include "common/engineenvironment.h"
#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "foundation/voxels/renderschemes/renderschemes.h"
#include "projectfileio/dbaccessor.h"
#include "projectfileio/project.h"
#include "projectfileio/projecttestutil.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using Render = RenderSchemes::Render;

// A small catalogue over the shipped shader files: 3 + 2 + 1 + 1 variants.
const char* kScheme = R"(<schemes>
  <render name="Volume" fshader="MIP" vshader="DVR">
    <parameter type="float" name="Intensity" uniform="u_intensity" logScale="1" min="-5" max="3" default="0.5"/>
    <parameter type="float" name="Opacity" uniform="u_opacity" min="0" max="1" default="1"/>
    <parameter type="vec2" name="Window" uniform="u_select" logScale="1" unit="1" min="-4 -4" max="0 0" default="0.1 0.9"/>
    <parameter type="vec3" name="Intensity" uniform="u_intensity_rgb" logScale="1" default="1 2 3"/>
    <parameter type="vec4" name="Contrast" uniform="u_channelContrasts" default="1 2 3 4"/>
    <option name="COLORRGB" text="Channels" defines="COLORRGB"/>
    <option name="COLORMAP" text="Colour map" defines="COLORMAP"/>
    <option_rule condition="COLORRGB"><inactive name="COLORMAP"/></option_rule>
    <option_rule condition="COLORMAP"><inactive name="COLORRGB"/></option_rule>
  </render>
  <render name="Second" fshader="Slice" vshader="DVR">
    <parameter type="float" name="Opacity" uniform="u_opacity" min="0" max="1" default="0.25"/>
    <parameter type="vec2" name="Window" uniform="u_select" default="0 1"/>
    <option name="ZMAP" defines="ZMAP"/>
  </render>
  <render name="Third" fshader="Emission" vshader="DVR">
    <parameter type="float" name="Opacity" uniform="u_opacity" min="0" max="1" default="0.75"/>
  </render>
  <render name="Fourth" fshader="Composite" vshader="DVR"/>
</schemes>)";

// Writes the colour maps and prints "file key" for every file whose key is determined by its
// pixels as Pillow reads them, and "grey16 v v v ..." (the 8-bit values a 16-bit grey file
// scales to).
const char* kColourMaps = R"(
import sys, hashlib, numpy as np
from PIL import Image
d = sys.argv[1]
def key(image, mode):
    return hashlib.sha256(image.convert(mode).tobytes()).hexdigest()
g = np.linspace(0, 255, 16).astype(np.uint8)
rgb = np.stack([g, 255 - g, g // 2], axis=1).reshape(16, 1, 3)
files = {}
files['a_rgb.png'] = (Image.fromarray(rgb, 'RGB'), 'RGB')
files['b_same_pixels.png'] = (Image.fromarray(rgb, 'RGB'), 'RGB')
alpha = np.arange(16, dtype=np.uint8).reshape(16, 1, 1) * 16
files['c_rgba.png'] = (Image.fromarray(np.concatenate([rgb, alpha], 2), 'RGBA'), 'RGBA')
files['D_CAPS.PNG'] = (Image.fromarray(rgb[::-1].copy(), 'RGB'), 'RGB')
files['e_grey.png'] = (Image.fromarray(g.reshape(16, 1), 'L'), 'RGB')
indices = (np.arange(12, dtype=np.uint8) % 4).reshape(12, 1)
palette = Image.fromarray(indices, 'P')
palette.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7])
files['g_palette.png'] = (palette, 'RGB')
transparent = Image.fromarray(indices, 'P')
transparent.putpalette([255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7])
transparent.info['transparency'] = bytes([255, 0, 128, 255])
files['h_transparent.png'] = (transparent, 'RGBA')
odd = np.arange(45, dtype=np.uint8).reshape(5, 3, 3) * 5
files['l_odd_rows.png'] = (Image.fromarray(odd, 'RGB'), 'RGB')
for name, (image, mode) in files.items():
    image.save(d + '/' + name, format='PNG')
    print(name, key(image, mode))
values16 = (np.arange(16, dtype=np.uint16) * 4001 + 300).reshape(16, 1)
Image.fromarray(values16, 'I;16').save(d + '/f_grey16.png')
print('grey16', *[int(round(v / 257.0)) for v in values16.ravel()])
Image.fromarray(rgb, 'RGB').save(d + '/i_photo.jpg')
open(d + '/j_damaged.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + b'not really')
Image.new('RGB', (5000, 1)).save(d + '/k_too_wide.png')
)";

// "<n> <key>" for every generated resource palette: SHA-256 of its texels (after the 52-byte
// header of a PVR file without metadata).
const char* kResourceKeys = R"(
import sys, glob, hashlib, os, struct
for path in glob.glob(sys.argv[1] + '/Textures/ColorMap_*.pvr'):
    data = open(path, 'rb').read()
    metadata = struct.unpack('<I', data[48:52])[0]
    n = int(os.path.basename(path)[9:-4])
    print(n, hashlib.sha256(data[52 + metadata:]).hexdigest())
)";

// What the one-time preparation leaves for the tests. When a step fails, loaded stays false and
// log holds the Python output; otherwise log holds what was logged while the catalogue was opened,
// which the folder test searches for the skipped files.
struct Fixture
{
    bool loaded = false;
    std::string log;
    std::map<std::string, std::string> keys; // colour-map file -> expected key
    // The 16-bit samples divided by 257 and rounded: the first, 300, gives 1 and the last, 60315,
    // gives 235.
    std::vector<int> grey16;
    // Keyed by the number in the file name, which starts at 1, while the catalogue numbers the
    // same palettes from 0.
    std::map<int, std::string> resourceKeys;
};

// The static local runs the lambda on the first call only, and later calls return the same object,
// so the tests share one catalogue and one set of files. PalettesGL::SetUp makes that call after
// the GLTest set-up, which matters because the palettes are GL textures.
Fixture& Prepare()
{
    static Fixture fixture = []
    {
        Fixture f;
        TestUtil::UseGeneratedResources();
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        const std::filesystem::path scheme =
            TestUtil::ResourceScratch() / "palette-tests" / "RenderSchemes.xml";
        std::filesystem::create_directories(scheme.parent_path());
        TestUtil::WriteBytes(scheme, kScheme, std::strlen(kScheme));

        // The colour maps must be in place before OpenSchemeFile below: the folder is read during
        // that call, as the messages about skipped files in its captured log show.
        const std::filesystem::path folder =
            SB::FileSystem::GetAbsolutePath("VoxariaColorMaps", SB::Location::UserPictures).string();
        std::filesystem::create_directories(folder);
        std::string output;
        // A non-zero exit ends the preparation with loaded still false, so the Python output
        // becomes the message of the assertion in SetUp.
        if (TestUtil::RunPython(kColourMaps, {folder.string()}, &output) != 0)
        {
            f.log = output;
            return f;
        }
        std::istringstream lines(output);
        std::string name;
        while (lines >> name)
        {
            // This line carries sixteen numbers instead of a key. They are consumed here so that
            // the next read starts at a file name again.
            if (name == "grey16")
            {
                for (int i = 0, v = 0; i < 16 && lines >> v; ++i)
                    f.grey16.push_back(v);
                continue;
            }
            // Splitting at white space works because none of the file names contains a blank.
            lines >> f.keys[name];
        }
        if (TestUtil::RunPython(kResourceKeys, {std::string(LUMETRA_BINARY_DIR) + "/generated-resources"},
                                &output) != 0)
        {
            f.log = output;
            return f;
        }
        // Pairs are read until extraction fails at the end of the output. The order of the lines
        // does not matter, since the map sorts them by number.
        std::istringstream resource(output);
        int n = 0;
        std::string key;
        while (resource >> n >> key)
            f.resourceKeys[n] = key;

        // The capture starts just before the catalogue is opened, so f.log has the messages of
        // that step and not those of the Python runs.
        TestUtil::LogCapture log;
        f.loaded = RenderSchemes::OpenSchemeFile("palette-tests/RenderSchemes.xml");
        f.log = log.Text();
        return f;
    }();
    return fixture;
}

// Base of the tests here. Each test gets the shared catalogue from Prepare() and its own debug
// capture, and fails at its end if GL reported an error during its run.
class PalettesGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        ASSERT_TRUE(Prepare().loaded) << Prepare().log;
        // Created after Prepare(), so GL messages from building the shared palettes are not
        // counted against whichever test happens to run first.
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        // The errors are checked and the capture is released before the GLTest tear-down, the
        // reverse of the order in SetUp.
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

// Reads level 0 back as four bytes per texel, whatever format the texture is stored in. GL
// supplies an alpha of 255 for a format without one, so RGB and RGBA palettes can be compared with
// the same indexing: texel i starts at byte i * 4.
std::vector<uint8_t> TextureBytes(SB::Texture& texture)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(texture.m_width) * texture.m_height * 4);
    // Rows of four-byte texels are multiples of four for any width, so this alignment adds no
    // padding and the buffer size above is exact.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Bind(0);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
    texture.Unbind();
    return bytes;
}

// GL_TEXTURE_BINDING_2D answers for the active unit only, so the unit is switched for the query
// and put back afterwards. Without the restore, a caller that checks or uses the active unit next
// would see this helper's choice. The result is 0 when no 2D texture is bound there.
GLuint BoundOnUnit(int unit)
{
    GLint active = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glActiveTexture(static_cast<GLenum>(active));
    return static_cast<GLuint>(bound);
}
} // namespace

// ---- Tables ----------------------------------------------------------------------------------------

TEST_F(PalettesGL, ResourcePalettesAreKeyedByTheirTexels)
{
    const Fixture& f = Prepare();
    ASSERT_EQ(f.resourceKeys.size(), 16u);
    const auto& numbers = RenderSchemes::GetOldPalettes();
    ASSERT_EQ(numbers.size(), 16u);
    // With 16 distinct keys running from 0 to 15, no number between them can be missing.
    EXPECT_EQ(numbers.begin()->first, 0);
    EXPECT_EQ(numbers.rbegin()->first, 15);
    for (const auto& [number, key] : numbers)
    {
        // Palette 0 comes from ColorMap_1 and palette 15 from ColorMap_16, hence the + 1.
        EXPECT_EQ(key, f.resourceKeys.at(number + 1)) << number;
        EXPECT_TRUE(RenderSchemes::GetPalettes().count(key));
        EXPECT_FALSE(RenderSchemes::GetPaletteRaster().count(key)); // resource palettes have no raster
    }
}

TEST_F(PalettesGL, ColourMapFolderPalettes)
{
    const Fixture& f = Prepare();
    const auto& palettes = RenderSchemes::GetPalettes();
    const auto& rasters = RenderSchemes::GetPaletteRaster();
    // A set, because files with the same pixels have the same key and give one palette.
    std::set<std::string> expected;
    for (const auto& [file, key] : f.keys)
    {
        EXPECT_TRUE(palettes.count(key)) << file << " " << key << "\n" << f.log;
        EXPECT_TRUE(rasters.count(key)) << file;
        expected.insert(key);
    }
    // The duplicate gives one palette; the 16-bit file one more; the JPEG, the damaged file and
    // the one wider than 4096 pixels none.
    ASSERT_EQ(f.keys.at("a_rgb.png"), f.keys.at("b_same_pixels.png"));
    // The script prints keys for eight files, and two of them share one.
    EXPECT_EQ(expected.size(), 7u);
    EXPECT_EQ(palettes.size(), 16u + 7u + 1u) << f.log;
    // Only the folder's palettes have rasters, so the 16 resource palettes are absent from this
    // count.
    EXPECT_EQ(rasters.size(), 7u + 1u);
    // The damaged and the oversized PNG are each reported by name, while the JPEG is passed over
    // without a message.
    EXPECT_NE(f.log.find("j_damaged.png skipped"), std::string::npos) << f.log;
    EXPECT_NE(f.log.find("k_too_wide.png skipped"), std::string::npos) << f.log;
    EXPECT_EQ(f.log.find("i_photo.jpg"), std::string::npos) << f.log;

    // The 16-bit grey file scales to 8 bits (within one step of v / 257) and becomes grey RGB.
    ASSERT_EQ(f.grey16.size(), 16u);
    // The script prints no key for this file, because its 8-bit values may differ by one from the
    // expected ones and the hash with them. The palette is found by elimination instead: it has a
    // raster, which rules out the resource palettes, and its key is not among the expected ones.
    std::string grey16;
    for (const auto& [key, texture] : palettes)
        if (!expected.count(key) && rasters.count(key))
            grey16 = key;
    ASSERT_FALSE(grey16.empty());
    const std::vector<uint8_t> texels = TextureBytes(*palettes.at(grey16));
    ASSERT_EQ(texels.size(), 16u * 4u);
    for (int row = 0; row < 16; ++row)
    {
        // The tolerance admits both rounding and dropping the low byte. Row 1 holds 4301: divided
        // by 257 it rounds to 17, while its high byte is 16.
        EXPECT_NEAR(texels[row * 4], f.grey16[row], 1) << row;
        EXPECT_EQ(texels[row * 4], texels[row * 4 + 1]);
        EXPECT_EQ(texels[row * 4 + 3], 255);
    }

    // Rasters are 1 x 255, first and last rows from the image's first and last rows.
    const Raster rgb = rasters.at(f.keys.at("a_rgb.png"));
    EXPECT_EQ(rgb.GetDataType(), Raster::RGB8);
    EXPECT_EQ(rgb.GetSize(), glm::ivec3(1, 255, 1));
    EXPECT_EQ(rgb.GetScanLinePtr(0, 0)[1], 255);   // row 0: (0, 255, 0)
    EXPECT_EQ(rgb.GetScanLinePtr(254, 0)[0], 255); // last row: (255, 0, 127)
    // Alpha survives into the raster both for a true RGBA file and for an indexed one whose
    // palette entries carry transparency.
    EXPECT_EQ(rasters.at(f.keys.at("c_rgba.png")).GetDataType(), Raster::RGBA8);
    EXPECT_EQ(rasters.at(f.keys.at("h_transparent.png")).GetDataType(), Raster::RGBA8);

    // Rows of 9 bytes (3 RGB pixels) reach the texture unshifted.
    const std::vector<uint8_t> odd = TextureBytes(*palettes.at(f.keys.at("l_odd_rows.png")));
    ASSERT_EQ(odd.size(), 15u * 4u);
    for (int pixel = 0; pixel < 15; ++pixel)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(odd[pixel * 4 + c], (pixel * 3 + c) * 5) << pixel << " " << c;
}

// ---- The palette state of a catalogue -----------------------------------------------------------

TEST_F(PalettesGL, SelectionAndStepping)
{
    const Fixture& f = Prepare();
    RenderSchemes schemes;
    // A new catalogue has no palette selected: the key is empty and the texture null.
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "");
    EXPECT_EQ(schemes.GetCurrentPalette(), nullptr);
    const auto& palettes = RenderSchemes::GetPalettes();
    // Stepping follows the order of the table's keys, so the first and last entries are where
    // wrapping round can be seen.
    const std::string first = palettes.begin()->first, last = palettes.rbegin()->first;

    schemes.SetCurrentPalette(first);
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), last);
    schemes.NextPalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), first);
    schemes.NextPalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), std::next(palettes.begin())->first);

    // Selecting by number and selecting by key lead to the same state: the number is translated to
    // the key, and GetCurrentPaletteIDint translates it back.
    schemes.SetCurrentPalette(3);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), RenderSchemes::GetOldPalettes().at(3));
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 3);
    schemes.SetCurrentPalette(RenderSchemes::GetOldPalettes().at(3));
    EXPECT_FALSE(schemes.GetRaster().Valid()); // a resource palette selected by key has no raster
    // Numbers just below, just above and far outside 0 to 15 leave the selection as it was.
    for (int number : {-1, 16, 1000})
    {
        schemes.SetCurrentPalette(number);
        EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 3) << number;
    }
    schemes.SetCurrentPalette(f.keys.at("c_rgba.png"));
    EXPECT_EQ(schemes.GetRaster().GetSize(), glm::ivec3(1, 255, 1));
    // 0 is also the answer for a palette that has no number, so it does not by itself mean that
    // palette 0 is selected.
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);

    TestUtil::LogCapture log;
    // A key of the usual length that is not in the table is logged, and the earlier selection
    // stays.
    schemes.SetCurrentPalette(std::string(64, 'f'));
    EXPECT_EQ(schemes.GetCurrentPaletteID(), f.keys.at("c_rgba.png"));
    EXPECT_TRUE(log.Contains("is not available in this installation")) << log.Text();

    // The reserved name is accepted although the table has no such entry. It has no number and no
    // texture of its own to return, so the two getters give 0 and null.
    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);
    schemes.NextPalette(); // "transfer" is not in the table: nothing happens
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "transfer");
    EXPECT_EQ(schemes.GetCurrentPalette(), nullptr);
}

// Covers both sources of the lookup on unit 5: a table palette is bound as it is, and the transfer
// function is uploaded to a texture that later calls refill.
TEST_F(PalettesGL, ApplyBindsThePaletteOrTheTransferFunctionOnUnit5)
{
    RenderSchemes schemes;
    schemes.SetCurrentPalette(5);
    schemes.ApplyCurrentPalette();
    const std::shared_ptr<SB::Texture> palette = schemes.GetCurrentPalette();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(BoundOnUnit(5), palette->m_id);
    GLint active = 0;
    // Applying a palette must leave unit 0 active, since code that binds a texture without
    // choosing a unit would otherwise replace the palette on unit 5.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);

    // The transfer function: its lookup on unit 5, one texture refilled at every upload.
    TransferFunction* tf = schemes.GetTransferFunction();
    tf->SetAnchors({{0.0f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(0, 0, 1)}}, {{0.0f, 0.0f}, {1.0f, 1.0f}});
    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    schemes.ApplyCurrentPalette();
    const GLuint first = BoundOnUnit(5);
    EXPECT_NE(first, palette->m_id);
    // The new anchor changes the lookup. The second apply must therefore upload again, yet the
    // same texture name must still be bound on the unit.
    tf->AddOpacity(0.5f, 0.5f);
    schemes.ApplyCurrentPalette();
    EXPECT_EQ(BoundOnUnit(5), first);
    // GetCurrentPalette returns null for the transfer function, so its texture is reached through
    // the unit it is bound on.
    glActiveTexture(GL_TEXTURE5);
    // Room for 255 RGBA texels. glGetTexImage writes the whole level, so this size has to follow
    // the length of the lookup if that ever changes.
    std::vector<uint8_t> texels(255 * 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glActiveTexture(GL_TEXTURE0);
    const Raster lookup = tf->GetRaster();
    EXPECT_EQ(std::memcmp(texels.data(), lookup.GetData(), texels.size()), 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND)); // uploading a lookup leaves the blend state alone
}

// A catalogue holds at most one added palette: a successful addition selects the new one and drops
// the one added before. The table shared by all catalogues is left alone.
TEST_F(PalettesGL, AddedPalettes)
{
    RenderSchemes schemes;
    // Three RGB pixels make rows of 9 bytes, which are not a multiple of four. Each row is filled
    // through GetScanLinePtr so that padding between rows does not matter.
    Raster a = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(3, 7, 1));
    for (int y = 0; y < 7; ++y)
        for (int i = 0; i < 9; ++i)
            a.GetScanLinePtr(y, 0)[i] = static_cast<uint8_t>(y * 30 + i);
    std::string nameA = "peer palette A", nameB = "peer palette B";
    ASSERT_TRUE(schemes.AddPalette(nameA, a));
    EXPECT_EQ(schemes.GetCurrentPaletteID(), nameA);
    EXPECT_TRUE(schemes.HasPalette(nameA));
    std::shared_ptr<SB::Texture> texture = schemes.GetCurrentPalette();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->m_width, 3);
    const std::vector<uint8_t> texels = TextureBytes(*texture);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(texels[(y * 3 + x) * 4 + c], y * 30 + x * 3 + c) << x << "," << y;

    Raster b = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 255, 1));
    ASSERT_TRUE(schemes.AddPalette(nameB, b));
    EXPECT_FALSE(schemes.HasPalette(nameA));
    EXPECT_TRUE(schemes.HasPalette(nameB));
    EXPECT_EQ(schemes.GetCurrentPaletteID(), nameB);
    // The pointers are compared, not the contents: the catalogue's raster shares the pixels of the
    // one handed in.
    EXPECT_EQ(schemes.GetRaster().GetData(), b.GetData());
    EXPECT_EQ(schemes.GetCurrentPalette()->m_height, 255);
    // The process-wide table never sees added palettes.
    EXPECT_FALSE(RenderSchemes::GetPalettes().count(nameB));

    // Adding under a key the table has keeps that palette, and the next addition leaves it.
    std::string existing = RenderSchemes::GetOldPalettes().at(0);
    ASSERT_TRUE(schemes.AddPalette(existing, b));
    // The earlier addition is dropped even though the new key was already in the table.
    EXPECT_FALSE(schemes.HasPalette(nameB));
    EXPECT_EQ(schemes.GetCurrentPalette(), RenderSchemes::GetPalettes().at(existing));
    ASSERT_TRUE(schemes.AddPalette(nameA, a));
    EXPECT_TRUE(schemes.HasPalette(existing));

    // Refused: other data types, volumes, the reserved name, an empty raster, too large.
    TestUtil::LogCapture log;
    std::string transfer = "transfer", other = "other";
    Raster r16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(1, 4, 1));
    Raster deep = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(1, 4, 2));
    Raster wide = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(5000, 1, 1));
    Raster empty;
    EXPECT_FALSE(schemes.AddPalette(transfer, a));
    // In turn: 16-bit data, a depth of 2, a width of 5000 and a raster without pixels.
    for (Raster* refused : {&r16, &deep, &wide, &empty})
        EXPECT_FALSE(schemes.AddPalette(other, *refused));
    // Refusals leave the current palette untouched.
    EXPECT_EQ(schemes.GetCurrentPaletteID(), nameA);
    EXPECT_TRUE(log.Contains("refused")) << log.Text();
}

// ---- Settings -------------------------------------------------------------------------------------

namespace
{
// Adds a new project in a temporary folder for each test, so that stored settings cannot carry
// over from one test to the next.
class SettingsGL : public PalettesGL
{
protected:
    void SetUp() override
    {
        PalettesGL::SetUp();
        ProjectTest::WriteProject(m_dir.Str(), "p", 1);
        m_project = ProjectIO::OpenProject(ProjectTest::BlockFilePath(m_dir.Str(), "p"));
        ASSERT_TRUE(m_project.GetDBAccessor().IsOpen());
    }
    void TearDown() override
    {
        // The round-trip test has already closed the project when it gets here, so Close() must
        // accept a second call.
        m_project.Close();
        PalettesGL::TearDown();
    }

    // Everything the metadata form keeps, as text.
    static std::string State(RenderSchemes& schemes)
    {
        std::ostringstream out;
        out << "current " << schemes.GetCurrentRenderID() << "\npalette " << schemes.GetCurrentPaletteID()
            << "\n";
        for (int i = 0; i < schemes.GetRenderCount(); ++i)
        {
            Render* r = schemes.GetRender(i);
            out << r->GetName() << " variant " << r->GetActiveVariant() << "\n";
            for (const auto& [uniform, text] : r->ToMap())
                out << "  " << uniform << " " << text << "\n";
        }
        for (const auto& [position, color] : schemes.GetTransferFunction()->GetColors())
            out << "colour " << position << " " << color.r << " " << color.g << " " << color.b << "\n";
        for (const auto& [position, opacity] : schemes.GetTransferFunction()->GetOpacities())
            out << "opacity " << position << " " << opacity << "\n";
        return out.str();
    }

    // Members are destroyed in reverse order, so the project goes before the folder that holds its
    // files.
    TestUtil::TempDir m_dir;
    ProjectIO::Project m_project;
};
} // namespace

TEST_F(SettingsGL, SaveAndLoadRoundTripThroughTheProjectStore)
{
    // Saves changed settings, loads them into new catalogues, checks that presets stay apart and
    // finally looks at the stored bytes from outside the program.
    RenderSchemes saved;
    saved.GetRender(0)->EnableOption("COLORMAP", true, true);
    // Parameters are stored as text with five decimals. The values used here, such as -1.25 and
    // 0.125, are exact both in that form and as floats, so saved and loaded states can be compared
    // for equality.
    saved.GetRender(0)->FindFloatParameter("Intensity")->value = -1.25f;
    saved.GetRender(0)->FindVec4Parameter("Contrast")->value = glm::vec4(0.5f, 0.25f, 0.125f, 2.0f);
    saved.GetRender(1)->EnableOption("ZMAP", true, true);
    saved.GetRender(1)->FindVec2Parameter("Window")->value = glm::vec2(0.125f, 0.875f);
    saved.GetRender(2)->FindFloatParameter("Opacity")->value = 0.5f;
    saved.ActivateRender(1, true);
    saved.SetCurrentPalette(7);
    // The anchors are given out of order on purpose: the stored list is expected to begin with the
    // one at 0.5, as it was passed in.
    saved.GetTransferFunction()->SetAnchors({{0.5f, glm::vec3(1, 0.5f, 0)}, {0.0f, glm::vec3(0, 0, 1)}},
                                            {{0.25f, 0.75f}});
    saved.SaveShaderSettings(m_project, 0);

    RenderSchemes loaded;
    loaded.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(State(loaded), State(saved));
    EXPECT_TRUE(loaded.GetRender(0)->IsOptionEnabled("COLORMAP"));
    EXPECT_EQ(loaded.GetCurrentRenderID(), 1);
    // The palette restored by key has its texels read back into the palette raster.
    const Raster raster = loaded.GetRaster();
    // The texels read back are RGBA with the texture's full 256 rows, unlike the folder palettes,
    // whose rasters have 255.
    EXPECT_EQ(raster.GetDataType(), Raster::RGBA8);
    EXPECT_EQ(raster.GetSize(), glm::ivec3(1, 256, 1));
    EXPECT_EQ(raster.GetData()[3], 255);

    // A preset of its own: keys with the preset number, independent of preset 0.
    saved.ActivateRender(3, true);
    saved.GetRender(0)->EnableOption("COLORMAP", false, true);
    saved.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_TRUE(saved.SaveShaderSettings(m_project, 7));
    RenderSchemes preset;
    EXPECT_TRUE(preset.LoadShaderSettings(m_project, 7));
    EXPECT_EQ(State(preset), State(saved));
    EXPECT_FALSE(preset.GetRender(0)->IsOptionEnabled("COLORMAP"));
    // Loaded after preset 7 was written, to show that this left the values of preset 0 in place.
    RenderSchemes again;
    EXPECT_TRUE(again.LoadShaderSettings(m_project, 0));
    EXPECT_EQ(again.GetCurrentRenderID(), 1);
    EXPECT_TRUE(again.GetRender(0)->IsOptionEnabled("COLORMAP"));
    // Presets outside 0 to 9 have no key form: refused both ways, nothing read or written.
    for (int outside : {-1, 10, 12})
    {
        SCOPED_TRACE(outside);
        TestUtil::LogCapture log;
        EXPECT_FALSE(saved.SaveShaderSettings(m_project, outside));
        RenderSchemes untouched;
        // Taken from the same object before the load, so the comparison detects any setting that a
        // refused load still changes.
        const std::string before = State(untouched);
        EXPECT_FALSE(untouched.LoadShaderSettings(m_project, outside));
        EXPECT_EQ(State(untouched), before);
        EXPECT_TRUE(log.Contains("presets are 0 to 9")) << log.Text();
    }

    // The stored bytes as LevelDB's own Python binding reads them.
    const std::string store = m_project.GetDBAccessor().GetPath();
    m_project.Close();
    // Texts are stored as a little-endian 32-bit length followed by the bytes. Anchor lists start
    // with a count instead, followed by four floats per colour (position, red, green, blue) or two
    // per opacity. Preset 0 has no number in its keys; preset 7 puts the digit straight after the
    // name, as in activeRenderer7 and renders7.
    const char* script = R"(
import sys, struct, plyvel
db = plyvel.DB(sys.argv[1], create_if_missing=False)
def text(key):
    v = db.get(key.encode())
    n = struct.unpack('<i', v[:4])[0]
    assert len(v) == 4 + n, key
    return v[4:].decode()
v = db.get(b'default::transferFunctionColors')
n = struct.unpack('<i', v[:4])[0]
print('colors', n, *struct.unpack('<%df' % (4 * n), v[4:]))
v = db.get(b'default::transferFunctionOpacity')
n = struct.unpack('<i', v[:4])[0]
print('opacities', n, *struct.unpack('<%df' % (2 * n), v[4:]))
print('active', text('default::activeRenderer'), '|', text('default::activeRenderer7'))
import re
print('outside', [k for k, _ in db if re.match(rb'default::(activeRenderer|paletteHash|transferFunction[A-Za-z]+|renders)(-1|10|12)', k)])
print('options', repr(text('default::renders::Volume::enabledOptions')), repr(text('default::renders7::Volume::enabledOptions')))
print('window', text('default::renders::Second::u_select'))
print('palette', text('default::paletteHash7'))
db.close()
)";
    std::string output;
    ASSERT_EQ(TestUtil::RunPython(script, {store}, &output), 0) << output;
    // Two anchors of four floats: orange at 0.5, then blue at 0.
    EXPECT_NE(output.find("colors 2 0.5 1.0 0.5 0.0 0.0 0.0 0.0 1.0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("opacities 1 0.25 0.75\n"), std::string::npos) << output;
    // The active render is stored by name and not by index, so the order of renders in the scheme
    // file may change.
    EXPECT_NE(output.find("active Second | Fourth\n"), std::string::npos) << output;
    // Each enabled option is followed by a blank. Preset 7 has none enabled and stores an empty
    // text, not a missing key, for which the script would fail.
    EXPECT_NE(output.find("options 'COLORMAP ' ''\n"), std::string::npos) << output;
    EXPECT_NE(output.find("window 0.12500 0.87500\n"), std::string::npos) << output;
    EXPECT_NE(output.find("palette transfer\n"), std::string::npos) << output;
    EXPECT_NE(output.find("outside []\n"), std::string::npos) << output;
}

// Feeds LoadShaderSettings with hand-written entries: first the forms a palette can have, then
// parameter texts good and bad, and last render names that do not fit a key.
TEST_F(SettingsGL, StoredValuesOfEveryForm)
{
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    // Writes a properly serialised string; the plain Put is used where the exact bytes matter. A
    // failed ASSERT inside the lambda leaves only the lambda, and the test goes on.
    auto putText = [&](const std::string& name, const std::string& text)
    { ASSERT_TRUE(db.Put<std::string>(db.FullKey(name).c_str(), text)); };
    RenderSchemes schemes;
    const std::string legacy5 = RenderSchemes::GetOldPalettes().at(5);

    // One content of the store and the palette that should be current after loading it. The text
    // "(previous)" stands for the palette selected before the load.
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, std::string>> raw; // name -> raw bytes
        std::string expectedPalette;
    };
    // Named variables, because the table below copies their four bytes as they lie in memory, the
    // form of the older numeric entry.
    const int32_t transfer = -2, five = 5, missing = 99;
    const Case cases[] = {
        {"legacy number", {{"palette", std::string(reinterpret_cast<const char*>(&five), 4)}}, legacy5},
        {"legacy -2: the transfer function",
         {{"palette", std::string(reinterpret_cast<const char*>(&transfer), 4)}},
         "transfer"},
        {"a key overrides the legacy number",
         {{"palette", std::string(reinterpret_cast<const char*>(&transfer), 4)},
          {"paletteHash", ProjectIO::EncodeSerialisedString(RenderSchemes::GetOldPalettes().at(9))}},
         RenderSchemes::GetOldPalettes().at(9)},
        {"a short legacy value is refused", {{"palette", std::string("\x05\x00", 2)}}, "(previous)"},
        {"a legacy number without a palette",
         {{"palette", std::string(reinterpret_cast<const char*>(&missing), 4)}},
         "(previous)"},
        {"a key this installation lacks",
         {{"paletteHash", ProjectIO::EncodeSerialisedString(std::string(64, 'e'))}},
         "(previous)"},
    };
    for (const Case& c : cases)
    {
        // A paletteHash left by the case before would override a legacy number, so earlier keys
        // are deleted first.
        db.DeleteWithPrefix("");
        for (const auto& [name, bytes] : c.raw)
            ASSERT_TRUE(db.Put(db.FullKey(name).c_str(), bytes));
        // One catalogue serves all the cases, so the starting palette is set anew each time.
        // Number 3 is not the expected result of any stored value, which keeps "was loaded" and
        // "was left alone" apart.
        schemes.SetCurrentPalette(3);
        TestUtil::LogCapture log;
        schemes.LoadShaderSettings(m_project, 0);
        const std::string expected =
            c.expectedPalette == "(previous)" ? RenderSchemes::GetOldPalettes().at(3) : c.expectedPalette;
        EXPECT_EQ(schemes.GetCurrentPaletteID(), expected) << c.what << "\n" << log.Text();
        // Without anchor keys the transfer function is empty: white and opaque.
        EXPECT_TRUE(schemes.GetTransferFunction()->GetColors().empty());
        EXPECT_EQ(schemes.GetTransferFunction()->GetRaster().GetData()[0], 255);
    }

    // Parameter texts: the piece count chooses the kind; texts that are not numbers are skipped.
    db.DeleteWithPrefix("");
    putText("renders::Volume::u_intensity", "abc");
    putText("renders::Volume::u_select", "-1.00000 -0.50000");
    // Five pieces fit none of the parameter kinds, which have one to four.
    putText("renders::Volume::u_intensity_rgb", "1 2 3 4 5");
    // One bad piece spoils the whole text: the valid 1.5 must not reach the first component.
    putText("renders::Volume::u_channelContrasts", "1.5 nan 1 1");
    putText("renders::Second::u_opacity", "0.33000 ");
    putText("renders::Third::u_opacity", "0.66000");
    // The unknown name after COLORRGB is passed over and does not keep the known option from being
    // enabled.
    putText("renders::Volume::enabledOptions", "COLORRGB nope ");
    putText("renders::Unknown::u_opacity", "0.1");
    putText("activeRenderer", "nope");
    // Two bytes are too few for the length that a stored string starts with.
    ASSERT_TRUE(db.Put(db.FullKey("renders::Third::u_broken").c_str(), std::string("\x09\x00", 2)));
    // The values before loading, against which the skipped texts are checked. Two parameters are
    // called Intensity; the type in the finder's name tells the float from the vec3.
    const float intensity = schemes.GetRender(0)->FindFloatParameter("Intensity")->value;
    const glm::vec4 contrast = schemes.GetRender(0)->FindVec4Parameter("Contrast")->value;
    const glm::vec3 channels = schemes.GetRender(0)->FindVec3Parameter("Intensity")->value;
    // Render 2 is made active first, so that ending at render 0 can only come from the load.
    schemes.ActivateRender(2, true);
    TestUtil::LogCapture log;
    schemes.LoadShaderSettings(m_project, 0);
    Render* volume = schemes.GetRender(0);
    EXPECT_EQ(volume->FindFloatParameter("Intensity")->value, intensity);
    EXPECT_EQ(volume->FindVec2Parameter("Window")->value, glm::vec2(-1.0f, -0.5f));
    EXPECT_EQ(volume->FindVec3Parameter("Intensity")->value, channels); // five pieces: ignored
    EXPECT_EQ(volume->FindVec4Parameter("Contrast")->value, contrast);
    // 0.25 is the default from the scheme, which nothing in this test has changed, so the stored
    // 0.33 was not taken.
    EXPECT_EQ(schemes.GetRender(1)->FindFloatParameter("Opacity")->value, 0.25f); // trailing blank: skipped
    EXPECT_FLOAT_EQ(schemes.GetRender(2)->FindFloatParameter("Opacity")->value, 0.66f);
    EXPECT_TRUE(volume->IsOptionEnabled("COLORRGB"));
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0); // an unknown active render: render 0
    EXPECT_TRUE(log.Contains("\"abc\" is not a list of numbers; skipped")) << log.Text();
    EXPECT_TRUE(log.Contains("u_broken is not a string; skipped")) << log.Text();

    // Render names too long for the key buffer are refused rather than cut.
    auto& templates = RenderSchemes::GetRenderTemplates();
    templates.push_back(Render(std::string(1100, 'r'), "MIP", "DVR", ""));
    RenderSchemes longNames;
    templates.pop_back();
    TestUtil::LogCapture refusals;
    longNames.SaveShaderSettings(m_project, 0);
    longNames.LoadShaderSettings(m_project, 0);
    EXPECT_TRUE(refusals.Contains("refused (at most 1023)")) << refusals.Text();
    // Reads the store back to confirm that no key above the limit was written by the refused save.
    std::vector<std::pair<std::string, std::string>> all;
    ASSERT_TRUE(db.GetAllRawWithPrefix("", all));
    for (const auto& entry : all)
        EXPECT_LE(entry.first.size(), 1023u);
}

TEST_F(SettingsGL, JsonFormWithPalettes)
{
    // Changes only the Palette entry of a serialised catalogue and loads it again, so the
    // differences between the steps come from that entry alone.
    RenderSchemes schemes;
    Json::Value json = schemes.Serialize();

    // A JSON integer is taken as a palette number. The raster is then read back from the texture,
    // 256 rows high, as with the project store.
    json["Palette"] = 3;
    schemes.Deserialize(json);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), RenderSchemes::GetOldPalettes().at(3));
    EXPECT_EQ(schemes.GetRaster().GetSize(), glm::ivec3(1, 256, 1));
    // A short text of digits counts as a number as well.
    json["Palette"] = "11";
    schemes.Deserialize(json);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 11);

    json["Palette"] = "transfer";
    schemes.Deserialize(json);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "transfer");
    EXPECT_NE(BoundOnUnit(5), 0u); // the lookup was uploaded

    // An empty text names no palette: none is current afterwards, and none is restored.
    json["Palette"] = "";
    schemes.Deserialize(json);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "");
    EXPECT_EQ(schemes.Serialize()["Palette"], Json::Value(""));

    // A short name that is no number names an added palette.
    std::string name = "added";
    Raster raster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 8, 1));
    ASSERT_TRUE(schemes.AddPalette(name, raster));
    // AddPalette has made the new palette current, so another one is selected first; otherwise the
    // load could succeed without finding anything.
    schemes.SetCurrentPalette(2);
    json["Palette"] = "added";
    schemes.Deserialize(json);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "added");
    // The raster is the added one with its 8 rows.
    EXPECT_EQ(schemes.GetRaster().GetSize(), glm::ivec3(1, 8, 1));

    // The text form is the catalogue's own.
    const Json::Value text = Json::Value(Json::writeString(Json::StreamWriterBuilder(), schemes.Serialize()));
    RenderSchemes copy;
    // The document names the palette but the copy must already hold it, since a key that a
    // catalogue does not know cannot be selected.
    ASSERT_TRUE(copy.AddPalette(name, raster));
    copy.Deserialize(text);
    EXPECT_EQ(copy.Serialize(), schemes.Serialize());
}
