/*
 * Keeps indices in a vector laid out as a binary tree, ordered by priorities that live elsewhere,
 * so changing a priority moves nothing until Rebuild or SiftDown runs. Push sifts up; Pop, Rebuild
 * and SiftDown share SiftDownLocked, which relies on its caller holding the mutex.
 */
#include "projectfileio/minheap.h"

#include "sbframework/sbassert.h"

namespace ProjectIO
{
void MinHeap::SetValues(const std::vector<uint64_t>* values)
{
    std::lock_guard lock(m_mutex);
    // Indices already in the heap stay in their old order, so they must be valid in the new vector
    // and need a Rebuild.
    m_values = values;
}

void MinHeap::Push(uint64_t x)
{
    std::lock_guard lock(m_mutex);
    static const std::vector<uint64_t> none;
    // Without a priority vector every index is refused.
    const std::vector<uint64_t>* values = m_values ? m_values : &none;
    VXASSERT(x < values->size(), "Invalid position");
    // An index without a priority would make every later comparison read outside the vector.
    if (!(x < values->size()))
        return;
    m_heap.push_back(x);
    size_t position = m_heap.size() - 1;
    while (position > 0)
    {
        size_t parent = (position - 1) / 2;
        if (!Less(m_heap[position], m_heap[parent]))
            break;
        std::swap(m_heap[position], m_heap[parent]);
        position = parent;
    }
}

void MinHeap::SiftDown(size_t position)
{
    std::lock_guard lock(m_mutex);
    SiftDownLocked(position);
}

void MinHeap::SiftDownLocked(size_t position)
{
    size_t size = m_heap.size();
    for (;;)
    {
        size_t left = 2 * position + 1;
        if (left >= size)
            return;
        size_t child = left;
        size_t right = left + 1;
        if (right < size && Less(m_heap[right], m_heap[left]))
            child = right;
        // Equal priorities stop the descent, so ties never swap.
        if (!Less(m_heap[child], m_heap[position]))
            return;
        std::swap(m_heap[child], m_heap[position]);
        position = child;
    }
}

void MinHeap::Rebuild()
{
    std::lock_guard lock(m_mutex);
    // Leaves need no sifting: with 5 entries this starts at position 1, then 0, so both subtrees
    // are ordered before their parent.
    for (size_t i = m_heap.size() / 2; i-- > 0;)
        SiftDownLocked(i);
}

bool MinHeap::Top(uint64_t& x) const
{
    std::lock_guard lock(m_mutex);
    if (m_heap.empty())
        return false;
    x = m_heap.front();
    return true;
}

void MinHeap::Pop()
{
    std::lock_guard lock(m_mutex);
    if (m_heap.empty())
        return;
    // With one entry this is a self-assignment, and the sift then finds an empty heap.
    m_heap.front() = m_heap.back();
    m_heap.pop_back();
    SiftDownLocked(0);
}

size_t MinHeap::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_heap.size();
}

void MinHeap::Clear()
{
    std::lock_guard lock(m_mutex);
    m_heap.clear();
}
} // namespace ProjectIO
