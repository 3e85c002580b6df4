#include "projectfileio/projectsigning.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "logging.h"
#include "misc/base64.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/projectpath.h"
#include "sbframework/sbassert.h"

namespace fs = boost::filesystem;

namespace ProjectIO
{
namespace
{
// A signature file is a line of base64 text; anything larger is not one.
constexpr uintmax_t kMaxSignatureFileBytes = 1 << 16;
// A metadata archive larger than this is not embedded.
constexpr uintmax_t kMaxEmbeddedArchiveBytes = uintmax_t(1) << 31;

std::mutex g_keyMutex;
std::optional<std::array<uint8_t, 32>> g_serviceKey;

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// A block-file project found from a path, with its complete contents.
struct SignableProject
{
    fs::path directory;
    std::string name;
    fs::path blockFile;
    BlockFile::Contents contents;
};

// Resolves and reads the project; false (after the assertion "Project file is invalid") for a
// path that does not resolve, an Imaris file or a block file that is not complete.
bool LoadProject(const fs::path& path, SignableProject& project)
{
    bool imaris = false;
    bool valid = ResolveProjectPath(path, project.directory, project.name, &imaris) && !imaris;
    if (valid)
    {
        project.blockFile = project.directory / (project.name + ".vxg");
        Descriptor file(::open(project.blockFile.c_str(), O_RDONLY | O_CLOEXEC));
        std::string reason;
        valid =
            file.fd >= 0 &&
            BlockFile::ReadContents(file.fd, project.contents, reason) == BlockFile::ReadResult::Complete &&
            (project.contents.flags & HAS_FULL_HASH);
        if (!reason.empty())
            Print(PRINT_ERROR, "%s: %s", project.blockFile.c_str(), reason.c_str());
    }
    VXASSERT(valid, "Project file is invalid");
    return valid;
}

// The request key: the Ed25519 key pair seeded with the project hash.
std::array<uint8_t, 32> RequestKey(const BlockFile::Hash& hash)
{
    std::array<uint8_t, 32> publicKey{};
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(publicKey.data(), secretKey, hash.data());
    sodium_memzero(secretKey, sizeof secretKey);
    return publicKey;
}

template <size_t N> bool DecodeField(const std::string& text, std::array<uint8_t, N>& out)
{
    const std::string bytes = Base64Decode(text);
    if (bytes.size() != N)
        return false;
    std::memcpy(out.data(), bytes.data(), N);
    return true;
}

bool ReadWholeFile(const fs::path& path, std::string& text, uintmax_t limit)
{
    boost::system::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error || size > limit)
        return false;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    text.resize(size_t(size));
    const bool read = std::fread(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    return read;
}

bool SyncDirectory(const fs::path& directory)
{
    Descriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.fd >= 0 && ::fsync(dir.fd) == 0;
}

// Checks a rewritten file as a reader would: complete, the same hash, every record readable.
bool VerifyRewrite(int fd, const BlockFile::Hash& hash, std::string& reason)
{
    BlockFile::Contents contents;
    if (BlockFile::ReadContents(fd, contents, reason) != BlockFile::ReadResult::Complete)
        return false;
    if (contents.tail.hash != hash)
    {
        reason = "the project hash changed";
        return false;
    }
    const BlockFile::Scrambler scrambler =
        BlockFile::Scrambler::ForFile(contents.flags, contents.signature ? &*contents.signature : nullptr);
    const uint32_t rawSize = uint32_t(BlockFile::BlockBytes(contents.header));
    const uint64_t nodes = contents.tail.nodesPerFrame;
    std::vector<uint8_t> payload;
    int32_t stored = 0;
    uint64_t previous = 0;
    for (size_t i = 0; i < contents.entries.size(); ++i)
    {
        const IndexEntry& entry = contents.entries[i];
        if (entry.offset == 0 || entry.offset == previous)
            continue;
        previous = entry.offset;
        if (!BlockFile::ReadRecord(fd, entry.offset, int(i % nodes), rawSize, entry.digest, scrambler,
                                   payload, stored, reason))
            return false;
    }
    return true;
}

// Writes the signed file to a temporary name, checks it and renames it over the block file.
bool Rewrite(const SignableProject& project, uint32_t kindFlag, const BlockFile::SignatureBlock& signature,
             std::string& reason)
{
    const BlockFile::Contents& old = project.contents;
    const fs::path staging = project.directory / (project.name + ".vxg.signing");
    Descriptor source(::open(project.blockFile.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info;
    if (source.fd < 0 || ::fstat(source.fd, &info) != 0)
    {
        reason = "the block file does not open";
        return false;
    }
    ::unlink(staging.c_str());
    Descriptor target(::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (target.fd < 0 || ::fchmod(target.fd, info.st_mode & 07777) != 0)
    {
        reason = "the new file can not be made";
        return false;
    }
    auto fail = [&](const char* what)
    {
        if (reason.empty())
            reason = what;
        ::unlink(staging.c_str());
        return false;
    };

    const uint32_t flags =
        (old.flags & ~(IO_SIGNED | IO_SELF_SIGNED | HAS_EMBEDDED_VXM)) | kindFlag | HAS_FULL_HASH;
    const BlockFile::Scrambler oldScrambler =
        BlockFile::Scrambler::ForFile(old.flags, old.signature ? &*old.signature : nullptr);
    const BlockFile::Scrambler newScrambler = BlockFile::Scrambler::ForFile(flags, &signature);
    const std::vector<uint8_t> headers = BlockFile::EncodeHeaders(flags, old.header);
    uint64_t cursor = 0;
    auto append = [&](const void* data, size_t size)
    {
        const bool written = BlockFile::WriteAt(target.fd, data, size, cursor);
        cursor += size;
        return written;
    };
    if (!append(headers.data(), headers.size()))
        return fail("the new file can not be written");

    // Every record the index uses, once, in file order; records shared by several entries stay
    // shared.
    const uint32_t rawSize = uint32_t(BlockFile::BlockBytes(old.header));
    const uint64_t nodes = old.tail.nodesPerFrame;
    std::map<uint64_t, size_t> firstUse;
    for (size_t i = 0; i < old.entries.size(); ++i)
        if (old.entries[i].offset != 0)
            firstUse.emplace(old.entries[i].offset, i);
    std::map<uint64_t, uint64_t> moved;
    std::vector<uint8_t> payload;
    for (const auto& [offset, slot] : firstUse)
    {
        const IndexEntry& entry = old.entries[slot];
        uint8_t header[BlockFile::kRecordHeaderSize];
        int32_t stored = 0;
        if (!BlockFile::ReadAt(source.fd, header, sizeof header, offset) ||
            !BlockFile::ReadRecord(source.fd, offset, int(slot % nodes), rawSize, entry.digest, oldScrambler,
                                   payload, stored, reason))
            return fail("a block can not be read");
        moved[offset] = cursor;
        newScrambler.Apply(payload.data(), payload.size(), cursor);
        if (!append(header, sizeof header) || !append(payload.data(), payload.size()))
            return fail("the new file can not be written");
    }

    BlockFile::Tail tail = old.tail;
    tail.signatureOffset = cursor;
    const std::vector<uint8_t> signatureBytes = BlockFile::EncodeSignature(signature);
    tail.signatureBytes = signatureBytes.size();
    if (!append(signatureBytes.data(), signatureBytes.size()))
        return fail("the new file can not be written");

    // The metadata archive travels inside the signed file: the current .vxm, else the one the
    // file already carried.
    std::string archive;
    const fs::path vxm = project.directory / (project.name + ".vxm");
    boost::system::error_code error;
    bool haveArchive =
        fs::is_regular_file(vxm, error) && ReadWholeFile(vxm, archive, kMaxEmbeddedArchiveBytes);
    if (!haveArchive && (old.flags & HAS_EMBEDDED_VXM) && old.tail.vxmBytes > 0)
    {
        archive.resize(size_t(old.tail.vxmBytes));
        haveArchive = BlockFile::ReadAt(source.fd, archive.data(), archive.size(), old.tail.vxmOffset);
    }
    uint32_t finalFlags = flags;
    tail.vxmOffset = tail.vxmBytes = 0;
    if (haveArchive && !archive.empty())
    {
        tail.vxmOffset = cursor;
        tail.vxmBytes = archive.size();
        if (!append(archive.data(), archive.size()))
            return fail("the new file can not be written");
        finalFlags |= HAS_EMBEDDED_VXM;
        const std::vector<uint8_t> withArchive = BlockFile::EncodeHeaders(finalFlags, old.header);
        if (!BlockFile::WriteAt(target.fd, withArchive.data(), 8, 0))
            return fail("the new file can not be written");
    }

    std::vector<IndexEntry> entries = old.entries;
    for (IndexEntry& entry : entries)
        if (entry.offset != 0)
            entry.offset = moved[entry.offset];
    tail.hash = BlockFile::ComputeProjectHash(old.header, tail.uuid, tail.nodesPerFrame, entries);
    if (tail.hash != old.tail.hash)
        return fail("the project hash would change");
    const std::vector<uint8_t> indexAndTail = BlockFile::EncodeIndexAndTail(cursor, entries, tail);
    if (!append(indexAndTail.data(), indexAndTail.size()) || ::fsync(target.fd) != 0)
        return fail("the new file can not be written");
    if (!VerifyRewrite(target.fd, old.tail.hash, reason))
        return fail("the new file does not read back");
    if (::rename(staging.c_str(), project.blockFile.c_str()) != 0)
        return fail("the new file can not replace the block file");
    SyncDirectory(project.directory);
    return true;
}

bool SignProject(const fs::path& path, const std::optional<std::array<std::string, 4>>& fields)
{
    BlockFile::SignatureBlock signature;
    if (fields)
    {
        bool decoded = DecodeField((*fields)[0], signature.projectHash) &&
                       DecodeField((*fields)[1], signature.publicKey) &&
                       DecodeField((*fields)[2], signature.signature);
        if (!decoded)
        {
            ErrorMessage("The specified file is not a valid signature.");
            return false;
        }
        signature.extra = (*fields)[3];
        signature.kind = BlockFile::SIGNED_BY_SERVICE;
    }

    SignableProject project;
    if (!LoadProject(path, project))
        return false;
    if (project.contents.flags & IO_SIGNED)
    {
        ErrorMessage("This project has already been signed.");
        return false;
    }
    if (sodium_init() < 0)
        return false;
    const BlockFile::Hash& hash = project.contents.tail.hash;
    if (fields)
    {
        if (signature.projectHash != hash || signature.publicKey != RequestKey(hash))
        {
            ErrorMessage("The specified signature is not for this project.");
            return false;
        }
        std::optional<std::array<uint8_t, 32>> serviceKey;
        {
            std::lock_guard<std::mutex> lock(g_keyMutex);
            serviceKey = g_serviceKey;
        }
        if (!serviceKey)
            Print(PRINT_ERROR, "No signing service key is set: service signatures can not be verified.");
        if (!serviceKey || crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                                       serviceKey->data()) != 0)
        {
            ErrorMessage("The specified signature is broken.");
            return false;
        }
    }
    else
    {
        // Self-signing: the engine's key signs the hash.
        unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(signature.publicKey.data(), secretKey,
                                 BlockFile::EngineSigningSeed().data());
        crypto_sign_detached(signature.signature.data(), nullptr, hash.data(), hash.size(), secretKey);
        sodium_memzero(secretKey, sizeof secretKey);
        signature.projectHash = hash;
        signature.kind = BlockFile::SELF_SIGNED;
    }

    // A project open in this process or another one keeps its file: a rewrite would lose the
    // blocks it writes.
    if (WasProjectFileOpened(project.blockFile))
    {
        ErrorMessage("The project is open; close it before signing it.");
        return false;
    }
    std::string reason;
    if (!Rewrite(project, fields ? IO_SIGNED : IO_SELF_SIGNED, signature, reason))
    {
        ErrorMessage("The project could not be signed: %s.", reason.c_str());
        return false;
    }
    Print(PRINT_INFO, "Project %s was signed.", project.blockFile.c_str());
    return true;
}
} // namespace

bool IsProjectSigned(const fs::path& path)
{
    fs::path directory;
    std::string name;
    bool imaris = false;
    bool resolved = ResolveProjectPath(path, directory, name, &imaris);
    VXASSERT(resolved, "Project file is invalid");
    if (!resolved || imaris)
        return false;
    Descriptor file(::open((directory / (name + ".vxg")).c_str(), O_RDONLY | O_CLOEXEC));
    uint32_t versionAndFlags = 0;
    ProjectHeader header;
    return file.fd >= 0 && BlockFile::ReadHeaders(file.fd, versionAndFlags, header) &&
           (versionAndFlags & (IO_SIGNED | IO_SELF_SIGNED)) != 0;
}

std::string GenerateKey(const fs::path& path, const fs::path& outputDirectory)
{
    SignableProject project;
    if (!LoadProject(path, project) || sodium_init() < 0)
        return std::string();
    const BlockFile::Hash& hash = project.contents.tail.hash;
    const std::array<uint8_t, 32> key = RequestKey(hash);
    const std::string text = Base64Encode(hash.data(), uint32_t(hash.size())) + ":" +
                             Base64Encode(key.data(), uint32_t(key.size()));

    boost::system::error_code error;
    const fs::path directory = fs::absolute(outputDirectory, fs::current_path(error));
    const std::string fileName = project.name + "_request.txt";
    const fs::path requestFile =
        fs::is_directory(directory, error) ? directory / fileName : fs::path(fileName);
    FILE* file = std::fopen(requestFile.c_str(), "wb");
    bool written = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && std::fclose(file) != 0)
        written = false;
    if (!written)
        Print(PRINT_ERROR, "Can not write %s.", requestFile.c_str());
    return text;
}

bool Sign(const fs::path& project, const fs::path& signatureFile)
{
    if (signatureFile.empty())
        return SignProject(project, std::nullopt);
    std::string text;
    boost::system::error_code error;
    if (!fs::is_regular_file(signatureFile, error))
    {
        ErrorMessage("No such signature file could be found.");
        return false;
    }
    if (!ReadWholeFile(signatureFile, text, kMaxSignatureFileBytes) ||
        std::count(text.begin(), text.end(), ':') != 3)
    {
        ErrorMessage("The specified file is not a valid signature.");
        return false;
    }
    std::array<std::string, 4> fields;
    size_t start = 0;
    for (size_t i = 0; i < 4; ++i)
    {
        const size_t end = i < 3 ? text.find(':', start) : text.size();
        fields[i] = text.substr(start, end - start);
        start = end + 1;
    }
    return SignProject(project, fields);
}

bool Sign(const fs::path& project)
{
    return SignProject(project, std::nullopt);
}

void SetSigningServiceKey(const std::array<uint8_t, 32>& publicKey)
{
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_serviceKey = publicKey;
}

void ClearSigningServiceKey()
{
    std::lock_guard<std::mutex> lock(g_keyMutex);
    g_serviceKey.reset();
}
} // namespace ProjectIO
