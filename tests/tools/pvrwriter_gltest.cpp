// The texture authoring tool: PNG images written by Pillow become PVR files whose header and
// levels an independent python reader checks (level 0 the image itself, each further level the
// 2 x 2 mean, in linear light for sRGB images), and which the engine's texture manager uploads
// with the same pixels. Cube maps keep their faces in order; bad input fails cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/gltestfixture.h"
#include "common/resourcetestutil.h"
#include "common/testutil.h"
#include "sbframework/sbtexture/sbtexture.h"
#include "sbframework/sbtexture/sbtexturemanager.h"

namespace fs = std::filesystem;

namespace
{
// Makes the PNG images of the tests with Pillow: argv[1] the folder.
const char* kImages = R"(
import sys
import numpy as np
from PIL import Image
folder = sys.argv[1]
rng = np.random.default_rng(7)
Image.fromarray(rng.integers(0, 256, (8, 16, 4), dtype=np.uint8), 'RGBA').save(folder + '/noise.png')
Image.fromarray(rng.integers(0, 256, (5, 3), dtype=np.uint8), 'L').save(folder + '/grey.png')
Image.fromarray(rng.integers(0, 256, (4, 4, 3), dtype=np.uint8), 'RGB').convert('P', palette=Image.Palette.ADAPTIVE, colors=5).save(folder + '/palette.png')
for i, colour in enumerate([(255, 0, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (0, 0, 255), (255, 255, 0)]):
    Image.new('RGB', (4, 4), colour).save(folder + '/face%d.png' % i)
Image.new('RGB', (8, 8), (1, 2, 3)).save(folder + '/big.png')
Image.new('RGB', (4, 2), (1, 2, 3)).save(folder + '/flat.png')
)";

// Reads PVR files the way their layout is documented (52-byte header, then every level, faces
// within levels, rows top first) and checks each against the PNG images it was made from, and
// the pixels the engine uploaded (level 0, faces in order) against Pillow's decode of them.
// Each argument is one file: "pvr|linear or srgb|uploaded.raw|image,image,...". Prints one line
// per file: "ok <levels>" or what is wrong.
const char* kCheck = R"(
import struct, sys
import numpy as np
from PIL import Image

def decode(v):
    c = v / 255
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)

def encode(c):
    return np.round(np.clip(np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055), 0, 1) * 255)

def half(image, space):
    h, w = image.shape[:2]
    ys = np.minimum(np.arange(max(h // 2, 1))[:, None] * 2 + np.array([0, 1]), h - 1)
    xs = np.minimum(np.arange(max(w // 2, 1))[:, None] * 2 + np.array([0, 1]), w - 1)
    blocks = image[ys[:, None, :, None], xs[None, :, None, :]]  # (h2, w2, 2, 2, 4)
    out = np.empty(blocks.shape[:2] + (4,))
    if space == 'linear':
        out[...] = np.round(blocks.mean(axis=(2, 3)))
    else:
        out[..., :3] = encode(decode(blocks[..., :3]).mean(axis=(2, 3)))
        out[..., 3] = np.round(blocks[..., 3].mean(axis=(2, 3)))
    return out

def check(pvr, space, uploaded, paths):
    data = open(pvr, 'rb').read()
    images = [np.asarray(Image.open(p).convert('RGBA')).astype(np.float64) for p in paths]
    (version, flags, low, high, colour, channel, height, width, depth, surfaces, faces, levels,
     metadata) = struct.unpack('<13I', data[:52])
    problems = []
    def need(condition, what):
        if not condition:
            problems.append(what)
    need(version == 0x03525650, 'version %x' % version)
    need(flags == 0 and channel == 0 and depth == 1 and surfaces == 1 and metadata == 0, 'fixed fields')
    need(low == int.from_bytes(b'rgba', 'little') and high == 0x08080808, 'pixel format %x %x' % (low, high))
    need(colour == (0 if space == 'linear' else 1), 'colour space %d' % colour)
    need((width, height) == (images[0].shape[1], images[0].shape[0]), 'size %dx%d' % (width, height))
    need(faces == len(images), 'faces %d' % faces)
    offset, expected = 52, images
    for level in range(levels):
        for face, image in enumerate(expected):
            h, w = image.shape[:2]
            stored = np.frombuffer(data[offset:offset + w * h * 4], np.uint8).reshape(h, w, 4).astype(np.float64)
            offset += w * h * 4
            worst = np.abs(stored - image).max()
            need(worst <= (0 if level == 0 else 1), 'level %d face %d differs by %d' % (level, face, worst))
        expected = [half(image, space) for image in expected]
    need(offset == len(data), 'data ends at %d, file at %d' % (offset, len(data)))
    drawn = open(uploaded, 'rb').read()
    need(drawn == b''.join(image.astype(np.uint8).tobytes() for image in images), 'uploaded pixels differ')
    return ' '.join(problems) if problems else 'ok %d' % levels

for job in sys.argv[1:]:
    pvr, space, uploaded, paths = job.split('|')
    print(check(pvr, space, uploaded, paths.split(',')))
)";

// Drives the command line tool and compares its files with two independent views of them. A test
// calls Run to write a PVR file, then Job, which has the engine load that file and dumps the
// pixels read back from GL, and finally Check, which hands the collected jobs to kCheck in python.
// The order matters, since Job can only load what Run has written. The source images are made once
// for the suite and shared by its tests.
class TextureTool : public TestUtil::GLTest
{
protected:
    static void SetUpTestSuite()
    {
        TestUtil::UseSourceResources();
        // Run writes to the "Textures" folder below the scratch resources and Job asks the manager
        // for the same bare name, so this base path has to agree with the folder created below.
        SB::TextureManager::GetInstance()->SetBasePath("Textures/");
        s_images = new TestUtil::TempDir();
        std::string output;
        // s_images is set before this assertion, so TearDownTestSuite still has the folder to
        // delete when python fails and the function returns early.
        ASSERT_EQ(TestUtil::RunPython(kImages, {s_images->Str()}, &output), 0) << output;
        fs::create_directories(TestUtil::ResourceScratch() / "Textures");
    }
    static void TearDownTestSuite()
    {
        delete s_images;
        s_images = nullptr;
    }

    // Gives a quoted path for the command line that Run builds. Job joins its own unquoted paths
    // instead, because kCheck opens them exactly as they stand.
    static std::string Image(const std::string& name) { return TestUtil::ShellQuote((*s_images / name).string()); }

    // Runs the tool; out names a texture below the scratch resources' "Textures/".
    static int Run(const std::string& flags, const std::string& out, const std::string& inputs, std::string* output)
    {
        const fs::path path = TestUtil::ResourceScratch() / "Textures" / out;
        // flags goes in unquoted, so an empty string adds no argument; inputs must already be
        // quoted by Image. The redirection puts the tool's error messages into output, where the
        // tests search for them.
        return TestUtil::RunCommand(std::string(LUMETRA_BINARY_DIR) + "/tools/lumetra-pvr " + flags + " " +
                                        TestUtil::ShellQuote(path.string()) + " " + inputs + " 2>&1",
                                    output);
    }

    // Uploads the texture through the texture manager and returns a job for kCheck.
    static std::string Job(const std::string& out, const std::string& space, const std::vector<std::string>& images)
    {
        std::shared_ptr<SB::Texture> texture = SB::TextureManager::GetInstance()->GetTexture(out, true);
        const size_t faces = texture->m_cube ? 6 : 1;
        // Four bytes per pixel for level 0 of each face: the 16 x 8 noise image needs 16 * 8 * 4 =
        // 512 bytes, the 4 x 4 cube 6 * 64 = 384. The cast comes first so that the whole product
        // is computed in size_t.
        std::vector<uint8_t> pixels(static_cast<size_t>(texture->m_width) * texture->m_height * 4 * faces);
        const GLenum target = texture->m_cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        glBindTexture(target, texture->m_id);
        // Rows must be packed without padding, as kCheck compares the dump with Pillow's bytes in
        // one piece. The 3 pixel wide grey image has rows of 12 bytes, which an alignment of 8
        // left over from elsewhere would stretch to 16.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        const size_t faceBytes = pixels.size() / faces;
        // The GL face targets are consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so
        // adding f walks the faces, and each lands f * faceBytes into the buffer. A plain texture
        // makes one pass with offset 0.
        for (size_t f = 0; f < faces; ++f)
            glGetTexImage(texture->m_cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f) : GL_TEXTURE_2D, 0,
                          GL_RGBA, GL_UNSIGNED_BYTE, pixels.data() + f * faceBytes);
        glBindTexture(target, 0);
        // The dump is named after the texture, so several jobs can wait for one Check call without
        // overwriting each other's pixels.
        const fs::path raw = *s_images / (out + ".raw");
        TestUtil::WriteBytes(raw, pixels.data(), pixels.size());
        // The separators must match kCheck, which splits the job at "|" into exactly four parts
        // and the last part at ",". No path may therefore contain either character.
        std::string job = (TestUtil::ResourceScratch() / "Textures" / out).string() + "|" + space + "|" + raw.string() + "|";
        for (size_t i = 0; i < images.size(); ++i)
            job += (i ? "," : "") + (*s_images / images[i]).string();
        return job;
    }

    // Checks all jobs in one python run and returns one line per job, in the order given. A
    // mismatch is reported only in that text while python still exits with 0, so the caller has to
    // compare the result; the status below catches a script that stops, for instance on a file it
    // cannot open.
    static std::string Check(const std::vector<std::string>& jobs)
    {
        std::string output;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_EQ(TestUtil::RunPython(kCheck, jobs, &output), 0) << output;
        return output;
    }

    // Valid from SetUpTestSuite to TearDownTestSuite. It is static because both of those are, and
    // because gtest creates a new fixture object for each test.
    static TestUtil::TempDir* s_images;
};
TestUtil::TempDir* TextureTool::s_images = nullptr;
} // namespace

TEST_F(TextureTool, ImagesWithTheirMipLevels)
{
    // space must state what flags makes the tool write, since kCheck tests the header's colour
    // space and averages the levels accordingly. The verdict counts levels down to 1 x 1, halving
    // and rounding down but never below 1: 16x8, 8x4, 4x2, 2x1, 1x1 gives 5, and the 3 x 5 grey
    // image gives 3x5, 1x2, 1x1.
    struct Row
    {
        const char* out;
        const char* flags;
        const char* image;
        const char* space;
        const char* verdict;
    } rows[] = {
        {"tt_noise.pvr", "", "noise.png", "srgb", "ok 5"},
        {"tt_noise_linear.pvr", "--linear", "noise.png", "linear", "ok 5"},
        {"tt_noise_single.pvr", "--no-mipmaps", "noise.png", "srgb", "ok 1"},
        {"tt_grey.pvr", "", "grey.png", "srgb", "ok 3"},
        {"tt_palette.pvr", "", "palette.png", "srgb", "ok 3"},
    };
    std::vector<std::string> jobs;
    std::string expected;
    for (const Row& row : rows)
    {
        std::string output;
        // Fatal, so that Job does not go on to load a texture the tool failed to write.
        ASSERT_EQ(Run(row.flags, row.out, Image(row.image), &output), 0) << output;
        jobs.push_back(Job(row.out, row.space, {row.image}));
        // Grows in step with jobs, as the checker answers in job order with one line each.
        expected += std::string(row.verdict) + "\n";
    }
    EXPECT_EQ(Check(jobs), expected);
    EXPECT_FALSE(SB::TextureManager::GetInstance()->GetTexture("tt_noise.pvr", true)->m_cube);
}

// Each face has one solid colour of its own, so any two swapped faces would show up as differing
// pixels, both in the file and in the upload.
TEST_F(TextureTool, CubeMapsKeepTheirFacesInOrder)
{
    std::string faces;
    std::vector<std::string> names;
    for (int i = 0; i < 6; ++i)
    {
        names.push_back("face" + std::to_string(i) + ".png");
        faces += " " + Image(names.back());
    }
    std::string output;
    ASSERT_EQ(Run("--cube", "tt_cube.pvr", faces, &output), 0) << output;
    // Job reads six faces only when m_cube is set, so this is settled first; otherwise the failure
    // would appear merely as differing pixels.
    ASSERT_TRUE(SB::TextureManager::GetInstance()->GetTexture("tt_cube.pvr", true)->m_cube);
    // One level is expected although --no-mipmaps is not given: cube maps are written without
    // further levels.
    EXPECT_EQ(Check({Job("tt_cube.pvr", "srgb", names)}), "ok 1\n");
}

TEST_F(TextureTool, BadInputFailsWithoutOutput)
{
    // The length of 13 covers the text without its terminating zero.
    TestUtil::WriteBytes(*s_images / "text.png", "not a picture", 13);
    // Holds only the first five faces, each 4 x 4; the rows below supply the rest.
    std::string sixFaces;
    for (int i = 0; i < 5; ++i)
        sixFaces += " " + Image("face" + std::to_string(i) + ".png");
    // Status 1 stands for input that cannot be used, 2 for a wrong command line: one image with
    // --cube, two without it, or an unknown flag. The fourth row cuts the last of the five faces
    // off and adds the 4 x 2 image twice, so the count is still six and the shape is what gets
    // rejected.
    struct Row
    {
        std::string flags, inputs;
        int status;
        const char* message;
    } rows[] = {
        {"", Image("missing.png"), 1, "cannot read"},
        {"", Image("text.png"), 1, "cannot read"},
        {"--cube", sixFaces + " " + Image("big.png"), 1, "cube faces must be square and of one size (8x8, first face 4x4)"},
        {"--cube", sixFaces.substr(0, sixFaces.rfind(' ')) + " " + Image("flat.png") + " " + Image("flat.png"), 1,
         "cube faces must be square"},
        {"--cube", Image("noise.png"), 2, "usage"},
        {"", Image("noise.png") + " " + Image("noise.png"), 2, "usage"},
        {"--mystery", Image("noise.png"), 2, "usage"},
    };
    // All rows aim at the same output name, so the checks after the loop cover every one of them.
    // EXPECT lets the remaining rows run after a failure, and the inputs are printed to tell which
    // row it was.
    for (const Row& row : rows)
    {
        std::string output;
        EXPECT_EQ(Run(row.flags, "tt_bad.pvr", row.inputs, &output), row.status) << row.inputs << "\n" << output;
        EXPECT_NE(output.find(row.message), std::string::npos) << row.inputs << "\n" << output;
    }
    EXPECT_FALSE(fs::exists(TestUtil::ResourceScratch() / "Textures" / "tt_bad.pvr"));
    // A temporary file beside the output must not stay behind either.
    EXPECT_FALSE(fs::exists(TestUtil::ResourceScratch() / "Textures" / "tt_bad.pvr.tmp"));
}
