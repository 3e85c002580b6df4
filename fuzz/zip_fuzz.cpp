// Zip archives through ZipReader: the directory, every entry (at most kMaxEntries) opened and
// read, and the whole archive extracted below the scratch folder. Read both without a key and
// with the resource archive's kind of key, for scrambled entries.
#include <functional>

#include "fuzzsupport.h"
#include "sbframework/sbfilesystem/sbzipreader.h"

namespace
{
constexpr int kMaxEntries = 64;

void Walk(const SB::ZipReader& zip, const SB::ZipReader::Directory& directory, int& budget)
{
    for (const auto& [name, id] : directory.m_files)
    {
        if (budget-- <= 0)
            return;
        SB::FileHandle entry = zip.OpenFileById(id);
        if (entry.Valid())
            entry.ReadAllText();
    }
    for (const auto& [name, sub] : directory.m_subdirectories)
        Walk(zip, sub, budget);
}

void Read(const uint8_t* data, size_t size, const char* key)
{
    SB::FileHandle archive(new SB::MemoryFile(data, size), "input.zip");
    SB::ZipReader zip(archive, key);
    if (!zip.IsValid())
        return;
    if (const SB::ZipReader::Directory* root = zip.GetDirectory(""))
    {
        int budget = kMaxEntries;
        Walk(zip, *root, budget);
    }
    zip.FileExists("sub/nums.txt");
    zip.UnzipTo((Fuzz::Scratch() / "unzipped").string());
    Fuzz::Remove("unzipped");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Read(data, size, "");
    Read(data, size, "fuzzkey");
    return 0;
}
