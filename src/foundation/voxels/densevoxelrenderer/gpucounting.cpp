/*
 * Holds counters in GPU memory, copies them back to the CPU and turns a histogram into a split
 * index. A buffer goes from Allocate, which makes the name and the storage, to BindBase for the
 * shaders and then to Read, which checks its range against the size that Allocate recorded. These
 * three leave the buffer bound to the generic target until UnbindTarget clears it. The threshold
 * search shares no state with the buffers: it builds running sums from both ends of the counts and
 * scores the splits in one pass.
 */
#include "foundation/voxels/densevoxelrenderer/gpucounting.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "sbframework/sberrorreport.h"
#include "sbframework/sbsourcename.h"

// The source is left with name 0, so its destructor deletes nothing and the buffer keeps a single
// owner.
StorageBuffer::StorageBuffer(StorageBuffer&& other) noexcept
    : m_name(std::exchange(other.m_name, 0)), m_size(std::exchange(other.m_size, 0))
{
}

StorageBuffer& StorageBuffer::operator=(StorageBuffer&& other) noexcept
{
    if (this != &other)
    {
        // The buffer held so far has to go first, or its name would be overwritten and leak.
        Release();
        m_name = std::exchange(other.m_name, 0);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

StorageBuffer::~StorageBuffer()
{
    Release();
}

uint64_t StorageBuffer::MaxBlockSize()
{
    GLint64 value = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &value);
    return value > 0 ? static_cast<uint64_t>(value) : 0;
}

bool StorageBuffer::Fits(uint64_t bytes)
{
    return bytes != 0 && bytes <= MaxBlockSize();
}

void StorageBuffer::Generate()
{
    if (m_name == 0)
        glGenBuffers(1, &m_name);
}

bool StorageBuffer::Allocate(uint64_t bytes, const void* data, GLenum usage)
{
    const uint64_t limit = MaxBlockSize();
    if (bytes == 0 || bytes > limit)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Storage buffer of %llu bytes refused: the GL limit is %llu bytes",
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(limit));
        return false;
    }
    Generate();
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_name);
    if (data)
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
    else
    {
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, usage);
        const GLuint zero = 0;
        glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &zero);
    }
    m_size = bytes;
    return true;
}

void StorageBuffer::BindBase(GLuint binding) const
{
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_name);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, m_name);
}

void StorageBuffer::UnbindTarget()
{
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

bool StorageBuffer::Read(uint64_t offset, uint64_t bytes, void* out) const
{
    // The offset is tested before the subtraction so that it cannot wrap. With 100 bytes of
    // storage, 20 bytes at offset 90 are refused because 20 is more than the 10 left.
    if (m_name == 0 || offset > m_size || bytes > m_size - offset)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__,
                        "Storage buffer read of %llu bytes at %llu is outside its %llu bytes",
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset),
                        static_cast<unsigned long long>(m_size));
        return false;
    }
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_name);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(offset),
                       static_cast<GLsizeiptr>(bytes), out);
    return true;
}

void StorageBuffer::Release()
{
    // Destructors can run when no GL functions were loaded; the name is then just forgotten.
    if (m_name != 0 && SB::GLFunctionsLoaded())
        glDeleteBuffers(1, &m_name);
    m_name = 0;
    m_size = 0;
}

int FindHistogramThreshold(const std::vector<double>& histogram)
{
    const size_t k = histogram.size();
    if (k == 0)
    {
        SB_ERROR_REPORT(SB_SOURCE_NAME, __LINE__, "FindHistogramThreshold needs at least one bin");
        return 0;
    }
    if (k == 1)
        return 0;

    const double fltMin = static_cast<double>(FLT_MIN);
    const double tauSquared = 22.0 * 22.0;
    double total = 0.0;
    for (double n : histogram)
        total += n;
    const double nu = static_cast<double>(FLT_MAX) + total;
    const double kappaOmega = fltMin + total;

    // Class 0 sums run left to right (bins 0..i), class 1 sums right to left (bins i+1..k-1).
    std::vector<double> w0(k - 1), s0(k - 1), q0(k - 1), w1(k - 1), s1(k - 1), q1(k - 1);
    double w = 0.0, s = 0.0, q = 0.0;
    for (size_t i = 0; i + 1 < k; ++i)
    {
        const double x = static_cast<double>(i);
        w += histogram[i];
        s += histogram[i] * x;
        q += histogram[i] * x * x;
        w0[i] = w;
        s0[i] = s;
        q0[i] = q;
    }
    // Entry i - 1 receives the sums of bins i to k - 1, so index i of both sets of arrays
    // describes the same split.
    w = s = q = 0.0;
    for (size_t i = k - 1; i >= 1; --i)
    {
        const double x = static_cast<double>(i);
        w += histogram[i];
        s += histogram[i] * x;
        q += histogram[i] * x * x;
        w1[i - 1] = w;
        s1[i - 1] = s;
        q1[i - 1] = q;
    }

    // An empty class has weight 0; raising it to FLT_MIN keeps the divisions and logarithms below
    // finite.
    auto clip = [fltMin](double v) { return v > fltMin ? v : fltMin; };
    int best = 0;
    double bestScore = 0.0;
    for (size_t i = 0; i + 1 < k; ++i)
    {
        const double a = clip(w0[i]), b = clip(w1[i]);
        const double p0 = a / (a + b), p1 = b / (a + b);
        const double mu0 = s0[i] / a, mu1 = s1[i] / b;
        // Sum of squared deviations from the class mean, without a second pass over the bins. One
        // count each in bins 1 and 3 gives a = 2, s = 4, q = 10, mean 2 and d = 10 - 2 * 4 = 2.
        const double d0 = q0[i] - a * (mu0 * mu0), d1 = q1[i] - b * (mu1 * mu1);
        const double v0 = clip((nu * p0 * tauSquared + d0) / (a + nu * p0));
        const double v1 = clip((nu * p1 * tauSquared + d1) / (nu * p1 + b));
        const double f0 = std::log(a) * (2.0 * a + kappaOmega) - (std::log(v0) * a + d0 / v0);
        const double f1 = std::log(b) * (2.0 * b + kappaOmega) - (std::log(v1) * b + d1 / v1);
        const double score = f0 + f1;
        // The strict comparison keeps the first of equal scores: {4, 0, 0, 4} scores the same at
        // all three splits and returns 0.
        if (i == 0 || score > bestScore)
        {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}
