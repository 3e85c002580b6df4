/*
 * Drives the signing of project files end to end: GenerateKey produces a request, Answer signs the
 * hash in it and writes the signature file, and Sign applies that file, or self-signs when given
 * none. SetUp registers the service's public key with the library and routes message boxes into
 * boxes, so that tests can match the text of a refusal; TearDown undoes both, as they would
 * outlive the fixture. Results are read back as raw bytes, as flags and by opening the project. A
 * project must be closed before it is signed, so those opened earlier live in inner scopes.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "common/testutil.h"
#include "misc/base64.h"
#include "platform/messagebox.h"
#include "projectfileio/blockfile.h"
#include "projectfileio/projectpath.h"
#include "projectfileio/projectsigning.h"
#include "projectfileio/projecttestutil.h"

using namespace ProjectIO;
using namespace ProjectTest;
namespace bfs = boost::filesystem;

namespace
{
// Plays the signing service with a key pair of its own, and records the error boxes.
class Signing : public ::testing::Test
{
protected:
    TestUtil::TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    bfs::path root{dir.Str()};
    TestUtil::LogCapture log;
    unsigned char servicePublic[crypto_sign_PUBLICKEYBYTES];
    unsigned char serviceSecret[crypto_sign_SECRETKEYBYTES];
    std::vector<std::string> boxes;

    void SetUp() override
    {
        // sodium_init returns 0 the first time, 1 when the library is already initialised and -1
        // on failure, so later tests in the same process pass here too.
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(servicePublic, serviceSecret);
        std::array<uint8_t, 32> key;
        std::memcpy(key.data(), servicePublic, 32);
        SetSigningServiceKey(key);
        Platform::SetMessageBoxProvider(
            [this](const std::string& text, const std::string& caption, unsigned,
                   const std::vector<std::string>&)
            {
                // Keeps only the first line of an error box; when there is no newline, find gives
                // npos and substr keeps the whole text. Boxes with other captions are ignored.
                if (caption == "Error")
                    boxes.push_back(text.substr(0, text.find('\n')));
                return 0;
            });
    }
    void TearDown() override
    {
        // The provider captures this fixture by pointer, so it must be removed before the fixture
        // is destroyed.
        Platform::SetMessageBoxProvider(nullptr);
        ClearSigningServiceKey();
    }

    // The service's answer to a request: hash, key, signature (made with secret), extra.
    bfs::path Answer(const std::string& request, const unsigned char* secret,
                     const std::string& name = "sig.txt")
    {
        // The signature covers the decoded hash bytes, not their base64 text. With a request of
        // the form H:K the file becomes H:K:S:opaque, four fields separated by three colons.
        const std::string hash = Base64Decode(request.substr(0, request.find(':')));
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(hash.data()),
                             hash.size(), secret);
        const bfs::path path = root / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path.string()) << request << ":" << Base64Encode(signature, crypto_sign_BYTES)
                                     << ":opaque\n";
        return path;
    }
    bfs::path WriteText(const std::string& name, const std::string& text)
    {
        std::ofstream(root.string() + "/" + name) << text;
        return root / name;
    }
    std::vector<unsigned char> Bytes(const std::string& name) const
    {
        return TestUtil::ReadBytes(BlockFilePath(root, name).string());
    }
    static uint32_t Flags(const std::vector<unsigned char>& bytes)
    {
        uint32_t word = 0;
        // Reads bytes 4 to 7 as a word in host byte order, of which the flag bits are kept; the
        // vector must hold at least 8 bytes.
        std::memcpy(&word, bytes.data() + 4, 4);
        return word & IO_FLAGS_MASK;
    }
    void ExpectBlocks(const std::string& name, int generation)
    {
        Project project = OpenProject(root / name);
        ASSERT_EQ(project.GetStatus(), PS_VALID);
        for (int node = 0; node < kNodes; ++node)
            ASSERT_TRUE(SameVoxels(project.GetBlockSynchronous(0, node, MemoryReservation(), false),
                                   MakeBlock(generation, 0, node)))
                << node;
    }
};
} // namespace

TEST_F(Signing, RequestAndServiceSignature)
{
    WriteProject(root, "p", 1);
    std::string hash, hashText;
    {
        Project project = OpenProject(root / "p");
        project.SetCitation("travels with the file");
        hash = project.GetImpl()->GetRawProjectHash();
        hashText = project.GetProjectHash();
    }
    // crypto_sign_seed_keypair below reads 32 bytes from the hash, so a shorter one must end the
    // test here.
    ASSERT_EQ(hash.size(), 32u);

    const std::string request = GenerateKey(root / "p", root);
    ASSERT_EQ(request.find(':'), request.rfind(':'));
    EXPECT_EQ(Base64Decode(request.substr(0, request.find(':'))), hash);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    // The key in the request comes from a key pair seeded with the project hash, so the same hash
    // gives the same key and the test can recompute it.
    crypto_sign_seed_keypair(publicKey, secretKey, reinterpret_cast<const unsigned char*>(hash.data()));
    EXPECT_EQ(Base64Decode(request.substr(request.find(':') + 1)),
              std::string(reinterpret_cast<char*>(publicKey), 32));
    std::string written;
    std::ifstream(root.string() + "/p_request.txt") >> written;
    EXPECT_EQ(written, request);

    const std::vector<unsigned char> before = Bytes("p");
    EXPECT_FALSE(IsProjectSigned(root / "p"));
    ASSERT_TRUE(Sign(root / "p", Answer(request, serviceSecret)));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(IsProjectSigned(root / "p"));
    const std::vector<unsigned char> after = Bytes("p");
    EXPECT_EQ(Flags(after), IO_SIGNED | HAS_FULL_HASH | HAS_EMBEDDED_VXM);
    EXPECT_FALSE(bfs::exists(root / "p" / "p.vxg.signing"));

    // The payloads are scrambled: the first record's bytes differ from the unsigned file's.
    const size_t first = BlockFile::kFirstRecordOffset + BlockFile::kRecordHeaderSize;
    EXPECT_NE(std::vector<unsigned char>(after.begin() + first, after.begin() + first + 64),
              std::vector<unsigned char>(before.begin() + first, before.begin() + first + 64));
    ExpectBlocks("p", 1);
    {
        Project project = OpenProject(root / "p");
        // The hash text is the one taken before signing, so neither the signature nor the
        // scrambling changes a project's hash.
        EXPECT_EQ(project.GetProjectHash(), hashText);
    }

    // Signed once is signed for good, also against self-signing.
    EXPECT_FALSE(Sign(root / "p", Answer(request, serviceSecret)));
    EXPECT_FALSE(Sign(root / "p"));
    EXPECT_EQ(boxes, (std::vector<std::string>{"This project has already been signed.",
                                               "This project has already been signed."}));

    // The metadata archive inside the signed file restores the store when nothing else can.
    bfs::remove_all(root / "p" / ".p_meta");
    bfs::remove(root / "p" / "p.vxm");
    bfs::remove(root / "p" / "p.bak");
    Project project = OpenProject(root / "p");
    EXPECT_EQ(project.GetStatus(), PS_VALID);
    EXPECT_EQ(project.GetCitation(), "travels with the file");
    EXPECT_FALSE(log.Contains("No valid .vxm or .bak files found"));
}

TEST_F(Signing, SelfSigningThenService)
{
    WriteProject(root, "p", 1);
    const std::string request = GenerateKey(root / "p", root);
    ASSERT_TRUE(Sign(root / "p"));
    EXPECT_TRUE(IsProjectSigned(root / "p"));
    // Masking with both bits shows that exactly one is set: here the self-signed one, and after
    // the service signature only IO_SIGNED, so signing by the service clears the self-signed bit.
    EXPECT_EQ(Flags(Bytes("p")) & (IO_SIGNED | IO_SELF_SIGNED), IO_SELF_SIGNED);
    ExpectBlocks("p", 1);
    // Self-signed alone may be signed again, and by the service; the request stays the same.
    ASSERT_TRUE(Sign(root / "p"));
    EXPECT_EQ(GenerateKey(root / "p", root), request);
    ASSERT_TRUE(Sign(root / "p", Answer(request, serviceSecret)));
    EXPECT_EQ(Flags(Bytes("p")) & (IO_SIGNED | IO_SELF_SIGNED), IO_SIGNED);
    EXPECT_TRUE(boxes.empty());
    ExpectBlocks("p", 1);
}

// Each failure gives its message, in the order of the checks, and leaves the project as it was.
TEST_F(Signing, FailuresInOrder)
{
    WriteProject(root, "p", 1);
    WriteProject(root, "q", 2);
    const std::string request = GenerateKey(root / "p", root);
    const std::string otherRequest = GenerateKey(root / "q", root);
    ASSERT_TRUE(Sign(root / "q", Answer(otherRequest, serviceSecret, "q.txt")));
    WriteText("img.ims", "not really HDF5");
    unsigned char otherPublic[crypto_sign_PUBLICKEYBYTES], otherSecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(otherPublic, otherSecret);

    const bfs::path good = Answer(request, serviceSecret, "good.txt");
    const bfs::path missing = root / "missing.txt";
    const bfs::path nowhere = root / "nowhere";
    // Some rows combine several faults to show which check comes first: nowhere with a missing
    // signature file reports the file, and the signed q with a signature made for p reports that
    // it is signed, not that the signature belongs elsewhere. The short hash has four base64
    // characters, which is three bytes, against the 32 of a real one.
    struct Case
    {
        const char* what;
        bfs::path project;
        bfs::path signature;
        const char* message; // box text, or the assertion's text in the log
    } cases[] = {
        {"no signature file", nowhere, missing, "No such signature file could be found."},
        {"two colons", nowhere, WriteText("two.txt", "a:b:c"),
         "The specified file is not a valid signature."},
        {"short hash", nowhere,
         WriteText("short.txt", "YWJj:" + request.substr(request.find(':') + 1) + ":AAAA:x"),
         "The specified file is not a valid signature."},
        {"unresolvable project", nowhere, good, "Project file is invalid"},
        {"Imaris project", root / "img.ims", good, "Project file is invalid"},
        {"already signed", root / "q", good, "This project has already been signed."},
        {"another project's signature", root / "p", Answer(otherRequest, serviceSecret, "other.txt"),
         "The specified signature is not for this project."},
        {"another key", root / "p", Answer(request, otherSecret, "forged.txt"),
         "The specified signature is broken."},
    };
    const std::vector<unsigned char> before = Bytes("p");
    for (const Case& c : cases)
    {
        boxes.clear();
        log.Clear();
        EXPECT_FALSE(Sign(c.project, c.signature)) << c.what;
        // A refusal shows up in one of two ways: exactly one box with the message, or no box and
        // the message in the log.
        const bool boxed = boxes.size() == 1 && boxes[0] == c.message;
        EXPECT_TRUE(boxed || (boxes.empty() && log.Contains(c.message))) << c.what;
        EXPECT_EQ(Bytes("p"), before) << c.what;
    }

    // Without a service key no service signature verifies.
    ClearSigningServiceKey();
    boxes.clear();
    // good.txt carries a correct signature made with the service's secret key; with no key
    // registered it gets the same message as one made with another key.
    EXPECT_FALSE(Sign(root / "p", good));
    EXPECT_EQ(boxes, std::vector<std::string>{"The specified signature is broken."});

    // An open project is not rewritten.
    {
        Project open = OpenProject(root / "p");
        boxes.clear();
        EXPECT_FALSE(Sign(root / "p"));
        EXPECT_EQ(boxes, std::vector<std::string>{"The project is open; close it before signing it."});
    }
    EXPECT_EQ(Bytes("p"), before);
    EXPECT_FALSE(IsProjectSigned(root / "p"));

    // The other free functions on paths that are no signable project.
    log.Clear();
    EXPECT_FALSE(IsProjectSigned(nowhere));
    EXPECT_TRUE(log.Contains("Project file is invalid"));
    EXPECT_FALSE(IsProjectSigned(root / "img.ims"));
    EXPECT_EQ(GenerateKey(root / "img.ims", root), "");
    EXPECT_FALSE(bfs::exists(root / "img_request.txt"));
    // Drops the last 10 bytes of the block file, after which both GenerateKey and Sign refuse the
    // project.
    std::vector<unsigned char> cut = before;
    cut.resize(cut.size() - 10);
    TestUtil::WriteBytes(BlockFilePath(root, "p").string(), cut.data(), cut.size());
    // Cleared so that the message checked below can only come from the two calls that follow.
    log.Clear();
    EXPECT_EQ(GenerateKey(root / "p", root), "");
    EXPECT_FALSE(Sign(root / "p"));
    EXPECT_TRUE(log.Contains("Project file is invalid"));
}
