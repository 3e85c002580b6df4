// The legacy notebook database ("localdb.sqlite" in the per-user application-data folder) as
// the engine finds it at a start and imports it into the card store: the input is the database
// file; its picture folder "media" holds an 8 x 8 PNG "a.png" and a file "b.png" that is no
// picture.
//
// Checked: the import ends (SQLite's own work is bounded), and the database never stays where a
// next start would import it again; it is deleted only when every card was stored whole, and
// otherwise kept aside with its bytes as they were.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cards/cardmanager.h"
#include "datalibraries/localdbimporter.h"
#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbfilesystem.h"

namespace
{
namespace stdfs = std::filesystem;

void Check(bool promise, const char* what)
{
    if (!promise)
    {
        std::fprintf(stderr, "notebook: %s\n", what);
        std::abort();
    }
}

void Write(const stdfs::path& path, const void* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Check(file && (size == 0 || std::fwrite(data, 1, size, file) == size) && std::fclose(file) == 0,
          "a file cannot be written");
}

std::string Read(const stdfs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An 8 x 8 grey PNG (every pixel 128), laid out from the PNG chunk format: signature, IHDR,
// IDAT (the zlib stream of the eight filtered rows), IEND.
const unsigned char kPicture[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0xE1, 0x64, 0xE1, 0x57, 0x00, 0x00, 0x00,
    0x0E, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0x68, 0x80, 0x02, 0x06, 0xCA, 0x18, 0x00, 0x80, 0x84, 0x20,
    0x01, 0x10, 0xE8, 0x6A, 0x17, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CardManager* cards = new CardManager();
    const stdfs::path local(SB::FileSystem::GetAbsolutePath("", SB::Location::LocalAppData).string());
    std::error_code ignored;
    for (const char* name : {"localdb.sqlite", "localdb.sqlite.imported", "media", "media.imported"})
        stdfs::remove_all(local / name, ignored);
    stdfs::create_directories(local / "media", ignored);
    Write(local / "media" / "a.png", kPicture, sizeof kPicture);
    Write(local / "media" / "b.png", "not a picture", 13);
    Write(local / "localdb.sqlite", data, size);

    LocalDBImporter importer(cards);
    Check(!stdfs::exists(local / "localdb.sqlite"), "the database stays where the next start imports it again");
    const bool kept = stdfs::exists(local / "localdb.sqlite.imported");
    if (kept)
        Check(Read(local / "localdb.sqlite.imported") == std::string(reinterpret_cast<const char*>(data), size),
              "the database kept aside is not the one found");
    else
        Check(importer.GetSkippedCount() == 0 && importer.GetPartialCount() == 0,
              "the database was deleted though cards were not imported whole");
    return 0;
}
