#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

unsigned Platform::GetCurrentThreadId()
{
    // The kernel id stays valid for the thread's life and is what system tools (top, gdb) show.
    thread_local const unsigned id = static_cast<unsigned>(::syscall(SYS_gettid));
    return id;
}
