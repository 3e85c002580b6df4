// A binary min-heap of indices ordered by a separate vector of priorities, guarded by its own
// (recursive) mutex: a caller may hold Mutex() across Rebuild, Top and Pop to make them one step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ProjectIO
{
class MinHeap
{
public:
    // values holds the priority of every index; it must outlive the heap. It may change
    // between calls (Rebuild restores the order afterwards).
    explicit MinHeap(const std::vector<uint64_t>* values = nullptr) : m_values(values) {}

    void SetValues(const std::vector<uint64_t>* values);

    // Appends x and moves it up while its priority is strictly below its parent's. An index
    // outside the priority vector is reported ("Invalid position") and not added.
    void Push(uint64_t x);
    // Moves the element at position down, swapping with the smaller child while that child's
    // priority is smaller.
    void SiftDown(size_t position);
    // Restores the heap order in place from the current priorities.
    void Rebuild();
    // The index with the smallest priority; false on an empty heap.
    bool Top(uint64_t& x) const;
    // Removes the top: the last element moves to the top and sifts down. Nothing on an empty heap.
    void Pop();

    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    void Clear();

    std::recursive_mutex& Mutex() const { return m_mutex; }

private:
    bool Less(uint64_t a, uint64_t b) const { return (*m_values)[a] < (*m_values)[b]; }
    void SiftDownLocked(size_t position);

    const std::vector<uint64_t>* m_values;
    std::vector<uint64_t> m_heap;
    mutable std::recursive_mutex m_mutex;
};
} // namespace ProjectIO
