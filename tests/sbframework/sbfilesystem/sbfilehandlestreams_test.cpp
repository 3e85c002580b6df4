#include <gtest/gtest.h>

#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "common/testutil.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbfilesystem/sbfilehandlestreams.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace fs = std::filesystem;

namespace
{
// A resource folder with a small text file and the shipped fonts; LUMETRA_HOME is temporary.
class FontStreamTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_root = new TestUtil::TempDir();
        setenv("LUMETRA_HOME", (s_root->Path() / "home").c_str(), 1);
        fs::create_directories(s_root->Path() / "res");
        TestUtil::WriteBytes(s_root->Path() / "res/ten.bin", "0123456789", 10);
        SB::FileSystem::AddResourcesSearchPath((s_root->Path() / "res").string());
        SB::FileSystem::AddResourcesSearchPath(TestUtil::SourceDir() + "/resources");
    }
    static void TearDownTestSuite()
    {
        unsetenv("LUMETRA_HOME");
        delete s_root;
    }
    static TestUtil::TempDir* s_root;
};
TestUtil::TempDir* FontStreamTest::s_root = nullptr;

// The coverage bitmap of one glyph, rendered at 32 pixels.
std::vector<unsigned char> RenderGlyph(FT_Face face, FT_ULong code)
{
    if (FT_Set_Pixel_Sizes(face, 0, 32) != 0 || FT_Load_Char(face, code, FT_LOAD_RENDER) != 0)
        return {};
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    std::vector<unsigned char> pixels;
    for (unsigned row = 0; row < bitmap.rows; ++row)
        pixels.insert(pixels.end(), bitmap.buffer + row * bitmap.pitch, bitmap.buffer + row * bitmap.pitch + bitmap.width);
    return pixels;
}
} // namespace

TEST_F(FontStreamTest, ReadSeekTellAndClose)
{
    // "wb" is not one of the writing modes: the resource opens for reading, untouched.
    SB::FileHandle* stream = FileHandleFOpen("ten.bin", "wb");
    ASSERT_NE(stream, nullptr);
    char buffer[16] = {};
    EXPECT_EQ(FileHandleFRead(buffer, 1, 4, stream), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(FileHandleFTell(stream), 4u);

    const struct
    {
        long offset;
        int origin;
        int result;
        size_t position;
    } seeks[] = {{-4, 2, 0, 6}, {2, 1, 0, 8}, {3, 0, 0, 3}, {0, 3, 1, 3}, {-1, -1, 1, 3}, {-4, 1, 1, 3}, {-11, 2, 1, 3}};
    for (const auto& s : seeks)
    {
        EXPECT_EQ(FileHandleFSeek(stream, s.offset, s.origin), s.result) << s.offset << " " << s.origin;
        EXPECT_EQ(FileHandleFTell(stream), s.position) << s.offset << " " << s.origin;
    }
    // A read past the end copies what is there.
    EXPECT_EQ(FileHandleFRead(buffer, 1, 16, stream), 7u);
    EXPECT_EQ(std::string(buffer, 7), "3456789");
    EXPECT_EQ(FileHandleFClose(stream), 0);
    EXPECT_EQ(TestUtil::ReadBytes(s_root->Path() / "res/ten.bin").size(), 10u);

    EXPECT_EQ(FileHandleFOpen("missing.ttf", "rb"), nullptr);
    // "w" makes a new file, in LocalAppData.
    SB::FileHandle* written = FileHandleFOpen("made.txt", "w");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(FileHandleFClose(written), 0);
    EXPECT_TRUE(fs::is_regular_file(s_root->Path() / "home/LocalAppData/Voxaria/made.txt"));
}

TEST_F(FontStreamTest, ClosingAnUnknownStreamIsAnError)
{
    TestUtil::LogCapture log;
    SB::FileHandle notAStream;
    EXPECT_EQ(FileHandleFClose(&notAStream), -1);
    EXPECT_EQ(FileHandleFClose(nullptr), -1);
    SB::FileHandle* stream = FileHandleFOpen("ten.bin", "r");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(FileHandleFClose(stream), 0);
    EXPECT_EQ(FileHandleFClose(stream), -1); // a second close does not touch freed memory
    EXPECT_TRUE(log.Contains("E: Closing a font stream that is not open"));
    EXPECT_TRUE(log.Contains("File:sbframework/sbfilesystem/sbfilehandlestreams\nline:"));
}

TEST_F(FontStreamTest, OpensAreSerialisedAcrossThreads)
{
    std::vector<std::thread> threads;
    std::atomic<int> opened{0};
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back([&opened] {
            for (int i = 0; i < 50; ++i)
            {
                SB::FileHandle* stream = FileHandleFOpen("ten.bin", "rb");
                char c = 0;
                if (stream && FileHandleFRead(&c, 1, 1, stream) == 1 && c == '0' && FileHandleFClose(stream) == 0)
                    ++opened;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(opened.load(), 200);
}

// FreeType reads the shipped font through the streams and renders exactly what it renders
// when it reads the same file itself.
TEST_F(FontStreamTest, FreeTypeRendersAGlyphThroughTheStreams)
{
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face streamed = nullptr, direct = nullptr;
    ASSERT_EQ(SB::OpenFontFace(library, "fonts/DejaVuSans.ttf", 0, &streamed), 0);
    ASSERT_EQ(FT_New_Face(library, (TestUtil::SourceDir() + "/resources/fonts/DejaVuSans.ttf").c_str(), 0, &direct), 0);
    EXPECT_STREQ(streamed->family_name, "DejaVu Sans");
    std::vector<unsigned char> a = RenderGlyph(streamed, 'A');
    EXPECT_GT(std::count_if(a.begin(), a.end(), [](unsigned char v) { return v > 128; }), 20);
    EXPECT_EQ(a, RenderGlyph(direct, 'A'));
    FT_Done_Face(direct);
    FT_Done_Face(streamed);

    // A file that is not a font fails to open as a face and its stream is closed again (the
    // leak checker would see a stream left open).
    FT_Face bad = nullptr;
    EXPECT_NE(SB::OpenFontFace(library, "ten.bin", 0, &bad), 0);
    EXPECT_NE(SB::OpenFontFace(library, "missing.ttf", 0, &bad), 0);
    FT_Done_FreeType(library);
}
