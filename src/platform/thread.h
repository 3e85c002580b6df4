// Thread identification: the numeric id the profiler and the pools use to name a thread.
#pragma once

namespace Platform
{
// The calling thread's system-wide numeric id (the kernel thread id); never 0.
unsigned GetCurrentThreadId();
} // namespace Platform
