// The storage buffer of the counting passes: sizes checked against the GL limit before any
// allocation, zero-filled or copied storage, reads that see shader writes, bounded reads and
// single ownership of the GL name.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "common/gldebugcapture.h"
#include "common/gltestfixture.h"
#include "common/testutil.h"
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"
#include "sbframework/sbshader/sbshader.h"

namespace
{
// Each test also passes or fails on the GL errors gathered while it ran. The capture starts after
// the base set-up, and it is checked and dropped before the base tear-down.
class StorageBufferGL : public TestUtil::GLTest
{
protected:
    void SetUp() override
    {
        TestUtil::GLTest::SetUp();
        m_debug = std::make_unique<TestUtil::GLDebugCapture>();
    }
    void TearDown() override
    {
        EXPECT_TRUE(m_debug->Errors().empty()) << m_debug->Text();
        m_debug.reset();
        TestUtil::GLTest::TearDown();
    }
    std::unique_ptr<TestUtil::GLDebugCapture> m_debug;
};

// Every invocation adds its own index to slot index % 8. Several invocations hit the same slot, so
// the addition must be atomic. Binding 3 has to match the BindBase call in the test.
const char* kWriter = R"(#version 450
layout(local_size_x = 16) in;
layout(std430, binding = 3) buffer Values { uint values[]; };
void main() { atomicAdd(values[gl_GlobalInvocationID.x % 8u], gl_GlobalInvocationID.x); }
)";
} // namespace

TEST_F(StorageBufferGL, SizesBeyondTheLimitAreRefusedBeforeAllocation)
{
    const uint64_t limit = StorageBuffer::MaxBlockSize();
    ASSERT_GE(limit, 16u * 1024u * 1024u); // the least GL 4.3 guarantees
    EXPECT_TRUE(StorageBuffer::Fits(limit));
    EXPECT_FALSE(StorageBuffer::Fits(limit + 1));
    EXPECT_FALSE(StorageBuffer::Fits(0));
    // 64-bit sizes: a size that would wrap a 32-bit count is refused, not truncated.
    const uint64_t huge = (uint64_t(1) << 32) + 64;
    // Cut to 32 bits this size would be just 64 bytes and would seem to fit.
    EXPECT_FALSE(StorageBuffer::Fits(huge));

    StorageBuffer buffer;
    // The list spells out uint64_t(0) because its elements must share one type. A new capture per
    // size ties the message to that size, and the buffer must stay empty after each refusal.
    for (uint64_t bytes : {limit + 1, huge, uint64_t(0)})
    {
        TestUtil::LogCapture log;
        EXPECT_FALSE(buffer.Allocate(bytes));
        EXPECT_TRUE(log.Contains("E: Storage buffer of " + std::to_string(bytes) +
                                 " bytes refused: the GL limit is " + std::to_string(limit) + " bytes"))
            << log.Text();
        EXPECT_EQ(buffer.GetSize(), 0u);
    }
}

TEST_F(StorageBufferGL, ReadsSeeShaderWritesAndStayInBounds)
{
    SB::Shader writer;
    ASSERT_EQ(writer.LoadComputeFromSource("", "writer", kWriter), 0);
    StorageBuffer buffer;
    const uint32_t start[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_TRUE(buffer.Allocate(sizeof start, start));
    buffer.BindBase(3);
    SB::UseProgram(writer.GetProgramID());
    glDispatchCompute(4, 1, 1); // invocations 0..63
    uint32_t values[8] = {};
    // No barrier is issued between the dispatch and this call, so Read itself has to make the
    // shader's writes visible.
    ASSERT_TRUE(buffer.Read(0, sizeof values, values));
    for (uint32_t i = 0; i < 8; ++i)
    {
        // Slot i receives i, i + 8, up to i + 56, which is 8 * i + 224. Slot 0 thus ends at 1 +
        // 224 = 225. Adding the start value also proves that the initial data was copied in.
        uint32_t sum = 0;
        for (uint32_t id = i; id < 64; id += 8)
            sum += id;
        EXPECT_EQ(values[i], start[i] + sum) << i;
    }

    // Fresh storage is zero-filled.
    ASSERT_TRUE(buffer.Allocate(256));
    // Filled with sevens so that a Read that wrote nothing could not pass for zeroed storage.
    std::vector<uint32_t> zeros(64, 7u);
    ASSERT_TRUE(buffer.Read(0, 256, zeros.data()));
    EXPECT_EQ(zeros, std::vector<uint32_t>(64, 0u));

    TestUtil::LogCapture log;
    // The range would end at 258, two bytes past the end.
    EXPECT_FALSE(buffer.Read(250, 8, values));
    // The offset is 2^64 - 3, and adding 8 wraps round to 5. A bounds check on the plain sum would
    // accept it.
    EXPECT_FALSE(buffer.Read(~uint64_t(0) - 2, 8, values));
    EXPECT_TRUE(log.Contains("E: Storage buffer read of 8 bytes at 250 is outside its 256 bytes"))
        << log.Text();
    StorageBuffer::UnbindTarget();
    // GL keeps a deleted program alive while it is current, so it is taken out of use first.
    SB::UseProgram(0);
    glDeleteProgram(writer.GetProgramID());
}

TEST_F(StorageBufferGL, OneOwnerDeletesTheName)
{
    StorageBuffer a;
    ASSERT_TRUE(a.Allocate(16));
    const GLuint name = a.GetName();
    // Confirms that the name is a live buffer, without which the final check that it is gone would
    // prove nothing.
    ASSERT_TRUE(glIsBuffer(name));
    StorageBuffer b = std::move(a);
    // Reading the moved-from value is deliberate: it must hold name 0, or two destructors would
    // delete the same buffer.
    EXPECT_EQ(a.GetName(), 0u);
    EXPECT_EQ(b.GetName(), name);
    EXPECT_EQ(b.GetSize(), 16u);
    {
        // The inner scope makes c the last owner, so its destructor must delete the buffer. The
        // name still being live inside shows that neither move released it.
        StorageBuffer c;
        c = std::move(b);
        EXPECT_EQ(c.GetName(), name);
    }
    EXPECT_FALSE(glIsBuffer(name));
    StorageBuffer::UnbindTarget();
}
