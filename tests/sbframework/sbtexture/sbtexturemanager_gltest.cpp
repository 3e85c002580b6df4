// Loading PVR files through file handles and the shared texture cache over the resources.
#include <gtest/gtest.h>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "pvrtestfile.h"
#include "sbframework/sbfilesystem/sbfilehandle.h"
#include "sbframework/sbtexture/sbpvrreader.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace
{
// Checks the shared texture cache and the PVR loader against a live GL context. The tests write
// small files to the resource scratch folder or the temporary directory, load them through the
// manager or LoadPVR, and read sizes, formats and texels back from GL, so the comparison is with
// what was really uploaded. The manager is reached through GetInstance, so a test that uses it
// sets the base path itself before its first request.
class TextureManagerGL : public TestUtil::GLTest
{
protected:
    // A 2 x 2 RGBA8 file whose first texel is (value, 0, 0, 255), at the resource name.
    static void WriteTexture(const std::string& name, unsigned char value)
    {
        auto header = PVRTest::RGBA8(2, 2);
        // 2 x 2 texels of 4 bytes make 16; the other three texels stay zero.
        std::vector<unsigned char> data(16, 0);
        data[0] = value;
        data[3] = 255;
        auto file = PVRTest::Build(header, data);
        std::filesystem::path path = TestUtil::ResourceScratch() / name;
        // The name may hold a folder, as in Textures/a.pvr, which has to exist before the file is
        // written.
        std::filesystem::create_directories(path.parent_path());
        TestUtil::WriteBytes(path, file.data(), file.size());
    }

    static unsigned char FirstTexel(SB::Texture& texture)
    {
        // glGetTexImage writes the whole level without knowing the buffer's size, so these 16
        // bytes fit a 2 x 2 texture and nothing larger.
        unsigned char pixels[16] = {};
        texture.Bind(0);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        texture.Unbind();
        return pixels[0];
    }

    static GLint InternalFormat(SB::Texture& texture)
    {
        GLint format = 0;
        texture.Bind(0);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        texture.Unbind();
        return format;
    }

    TestUtil::TempDir m_dir;
};
} // namespace

TEST_F(TextureManagerGL, SharedWhileHeldReloadedAfterRelease)
{
    SB::TextureManager* manager = SB::TextureManager::GetInstance();
    manager->SetBasePath("Textures/");
    WriteTexture("Textures/a.pvr", 10);
    auto first = manager->GetTexture("a.pvr", false);
    auto again = manager->GetTexture("a.pvr", true); // sRGB is not compared: the first load decides
    EXPECT_EQ(first, again);
    EXPECT_EQ(InternalFormat(*again), GL_RGBA8);
    EXPECT_EQ(FirstTexel(*first), 10);
    // LoadTexture goes past the cache: it gives a new object, and here the sRGB flag takes effect.
    auto fresh = manager->LoadTexture("a.pvr", true);
    EXPECT_NE(fresh, first);
    EXPECT_EQ(InternalFormat(*fresh), GL_SRGB8_ALPHA8);

    // Once every user lets go, the next request reads the file again.
    WriteTexture("Textures/a.pvr", 20);
    // The file already holds 20, but first and again keep the cached object alive, so its 10 comes
    // back.
    EXPECT_EQ(FirstTexel(*manager->GetTexture("a.pvr", false)), 10);
    // Both references must go, as either would keep the entry alive. fresh is still held, but it
    // is a separate object and does not count.
    first.reset();
    again.reset();
    auto reloaded = manager->GetTexture("a.pvr", false);
    EXPECT_EQ(FirstTexel(*reloaded), 20);
}

TEST_F(TextureManagerGL, MissingFileReportsAndGivesAnEmptyTexture)
{
    SB::TextureManager* manager = SB::TextureManager::GetInstance();
    manager->SetBasePath("Textures/");
    TestUtil::LogCapture log;
    auto texture = manager->GetTexture("nope.pvr", false);
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->m_id, 0xFFFFFFFFu);
    EXPECT_EQ(texture->m_width, 0);
    // The expected text holds the line number of the check in the manager's source, so moving that
    // check means changing it here.
    EXPECT_TRUE(log.Contains("W: sbframework/sbtexture/sbtexturemanager(54): file.Valid()\n")) << log.Text();
    EXPECT_TRUE(log.Contains("W: Texture 'nope.pvr' can not be found.\n")) << log.Text();
    EXPECT_EQ(manager->GetTexture("nope.pvr", false), texture); // cached (weakly) like a good one

    // Names that climb out of the base folder are not read.
    WriteTexture("outside.pvr", 30);
    // The file exists one level above the base folder, so the refusal is not just a missing file;
    // with an empty base the same file loads below.
    log.Clear();
    EXPECT_EQ(manager->GetTexture("../outside.pvr", false)->m_width, 0);
    EXPECT_TRUE(log.Contains("W: Texture '../outside.pvr' can not be found.\n")) << log.Text();
    manager->SetBasePath("");
    EXPECT_EQ(manager->GetTexture("outside.pvr", false)->m_width, 2);
}

TEST_F(TextureManagerGL, LoadsFromDiskAndMemoryHandles)
{
    auto header = PVRTest::DXT(11, 8, 8, 4);
    auto bytes = PVRTest::Build(header, PVRTest::Data(header));
    TestUtil::WriteBytes(m_dir / "d.pvr", bytes.data(), bytes.size());

    boost::filesystem::path diskPath = (m_dir / "d.pvr").string();
    SB::FileHandle disk(new SB::DiskFile(diskPath, SB::IFile::FILE_READ), diskPath);
    auto fromDisk = SB::Texture::Create();
    SB::LoadPVR(*fromDisk, disk, false);
    SB::FileHandle memory(new SB::MemoryFile(bytes.data(), bytes.size()), "d.pvr");
    auto fromMemory = SB::Texture::Create();
    SB::LoadPVR(*fromMemory, memory, false);
    for (auto* texture : {fromDisk.get(), fromMemory.get()})
    {
        // 8 x 8 halves to 4, 2 and 1: four levels. The 1 x 1 level still takes a whole 16-byte
        // block.
        EXPECT_EQ(texture->m_mipCount, 4);
        texture->Bind(0);
        GLint size = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 3, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &size);
        EXPECT_EQ(size, 16);
        texture->Unbind();
    }

    // A truncated disk file is refused before anything is uploaded; an empty handle changes nothing.
    bytes.erase(bytes.end() - 1, bytes.end());
    TestUtil::WriteBytes(m_dir / "cut.pvr", bytes.data(), bytes.size());
    boost::filesystem::path cutPath = (m_dir / "cut.pvr").string();
    SB::FileHandle cut(new SB::DiskFile(cutPath, SB::IFile::FILE_READ), cutPath);
    auto refused = SB::Texture::Create();
    TestUtil::LogCapture log;
    SB::LoadPVR(*refused, cut, false);
    EXPECT_TRUE(log.Contains("shorter than the images")) << log.Text();
    refused->Bind(0);
    // Starting at -1 shows that the 0 came from GL, which reports width 0 for a level without an
    // image.
    GLint width = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 0);
    refused->Unbind();
    SB::FileHandle empty;
    auto untouched = SB::Texture::Create();
    SB::LoadPVR(*untouched, empty, false);
    EXPECT_EQ(untouched->m_width, 0);
}
