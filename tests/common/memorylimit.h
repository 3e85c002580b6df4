// Runs a piece of work in a child process with a limit on how far its heap may grow, for tests
// that must show that hostile input causes no large allocation. Under the sanitizers (whose
// allocators reserve vast address ranges, so an address-space limit cannot be used) the
// allocator's hooks count the bytes allocated and not yet freed and end the child at the first
// allocation that takes them past the limit; without a sanitizer an address-space limit
// (RLIMIT_AS) does.
//
// The child is a fresh image of the test program (common/childprocess.h) that runs the calling
// test again, alone: its steps before the call are taken again there, each earlier call of this
// function in the test answering what it answered in the test process, and at this call the
// work runs under the limit and ends the child. So the work may use anything the test made
// before the call, as it would in the test process; the steps before it must come out the same
// each time they run (a child that reaches another call first, or none, fails the call). The
// child has a temporary folder ($TMPDIR) and a home (LUMETRA_HOME) of its own, removed
// afterwards: what the steps write again there does not reach the test's own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <source_location>

namespace TestUtil
{
// Success when work returned true in the child and the child's heap never grew by more than
// limit bytes; otherwise a failure that says which of the two went wrong. Called by a test
// (not from a thread of its own, nor from a test suite's set-up).
::testing::AssertionResult RunWithinMemory(size_t limit, const std::function<bool()>& work,
                                           std::source_location where = std::source_location::current());

// The same limit for the process that calls it, from now on: for a test's second process
// (common/childprocess.h). Under the sanitizers an allocation that takes the heap past it ends
// the process with kOverMemoryLimit; otherwise the allocation fails (std::bad_alloc).
void LimitHeapGrowth(size_t limit);
constexpr int kOverMemoryLimit = 86;
} // namespace TestUtil
