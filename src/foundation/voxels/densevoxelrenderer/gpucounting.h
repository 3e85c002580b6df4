// Counting on the GPU: the shader-storage buffer that compute passes count into, and the
// automatic threshold picked from a histogram.
//
// StorageBuffer owns one GL_SHADER_STORAGE_BUFFER. Sizes are 64-bit and checked against
// GL_MAX_SHADER_STORAGE_BLOCK_SIZE before anything is allocated (128 MiB on Mesa llvmpipe),
// so a pass whose results would not fit learns it up front and can split its work. Read()
// issues GL_BUFFER_UPDATE_BARRIER_BIT first, so shader writes are visible to the read-back.
// Move-only; the destructor deletes the buffer (when a GL context was ever set up).
//
// Threads: StorageBuffer on the render thread only; FindHistogramThreshold anywhere.
#pragma once

#include <cstdint>
#include <vector>

#include "sbframework/sbglloader.h"

class StorageBuffer
{
public:
    StorageBuffer() = default;
    StorageBuffer(const StorageBuffer&) = delete;
    StorageBuffer& operator=(const StorageBuffer&) = delete;
    StorageBuffer(StorageBuffer&& other) noexcept;
    StorageBuffer& operator=(StorageBuffer&& other) noexcept;
    ~StorageBuffer();

    // GL_MAX_SHADER_STORAGE_BLOCK_SIZE of the current context, in bytes.
    static uint64_t MaxBlockSize();
    // Whether a storage block of that many bytes can be bound (not 0, within the limit).
    static bool Fits(uint64_t bytes);

    // Generates the buffer name (no storage yet); nothing when it already has one.
    void Generate();
    // Gives the buffer `bytes` bytes of storage, copied from data or zero-filled when data is
    // null, with the usage hint. False (logged, storage unchanged) when the size does not fit.
    bool Allocate(uint64_t bytes, const void* data = nullptr, GLenum usage = GL_DYNAMIC_READ);
    // Binds the buffer to the indexed storage binding point (and the generic target).
    void BindBase(GLuint binding) const;
    // Unbinds the generic GL_SHADER_STORAGE_BUFFER target.
    static void UnbindTarget();
    // Waits for shader writes (GL_BUFFER_UPDATE_BARRIER_BIT), then copies bytes from offset
    // into out. False (logged) when the range lies outside the storage.
    bool Read(uint64_t offset, uint64_t bytes, void* out) const;
    // Deletes the buffer name.
    void Release();

    GLuint GetName() const { return m_name; }
    uint64_t GetSize() const { return m_size; }

private:
    GLuint m_name = 0;
    uint64_t m_size = 0;
};

// The automatic threshold of a histogram: the generalised histogram threshold with
// nu = FLT_MAX + N, tau = 22 and the kappa-omega term FLT_MIN + N on both classes (N the
// total count). Returns the index of the best split, which lies after the returned bin: the
// first of equal best scores, 0 for one bin. An empty histogram is a caller error: logged,
// answer 0.
int FindHistogramThreshold(const std::vector<double>& histogram);
