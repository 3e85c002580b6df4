// Runs a piece of work in a forked child with a limit on how far its heap may grow, for tests
// that must show that hostile input causes no large allocation. Under the sanitizers (whose
// allocators reserve vast address ranges, so an address-space limit cannot be used) the
// allocator's hooks count the bytes allocated and not yet freed and end the child at the first
// allocation that takes them past the limit; without a sanitizer an address-space limit
// (RLIMIT_AS) does.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

namespace TestUtil
{
// Success when work returned true in the child and the child's heap never grew by more than
// limit bytes; otherwise a failure that says which of the two went wrong.
::testing::AssertionResult RunWithinMemory(size_t limit, const std::function<bool()>& work);

// The same limit for the process that calls it, from now on: for a test's second process
// (common/childprocess.h). Under the sanitizers an allocation that takes the heap past it ends
// the process with kOverMemoryLimit; otherwise the allocation fails (std::bad_alloc).
void LimitHeapGrowth(size_t limit);
constexpr int kOverMemoryLimit = 86;
} // namespace TestUtil
