# Shared helpers of the Python module's tests. The module is imported from the build tree
# (ctest puts its folder on PYTHONPATH).
import re
import sys
import threading
import time

import pytest

import _lumetra
import lumetra


def raises_exactly(exception, text):
    """pytest.raises for exception with exactly this message."""
    return pytest.raises(exception, match="^" + re.escape(text) + "$")


def type_message(row, argument, declared):
    return "in method '%s', argument %d of type '%s'" % (row, argument, declared)


def null_message(row, argument, declared):
    return "invalid null reference " + type_message(row, argument, declared)


def overload_message(row, prototypes):
    return ("Wrong number or type of arguments for overloaded function '%s'.\n"
            "  Possible C/C++ prototypes are:\n" % row
            + "".join("    %s\n" % p for p in prototypes))


def other_thread_ran_during(call, seconds):
    """Whether a waiting Python thread got to run while call() was repeated for up to seconds.
    The switch interval is made so long that the interpreter never hands the lock over by
    itself: the thread can run only when call() gives the lock up."""
    ready, go, ran = threading.Event(), threading.Event(), []

    def waiter():
        ready.set()
        go.wait()
        ran.append(1)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    thread = threading.Thread(target=waiter)
    try:
        thread.start()
        ready.wait()
        go.set()
        deadline = time.monotonic() + seconds
        while not ran and time.monotonic() < deadline:
            call()
        return bool(ran)
    finally:
        sys.setswitchinterval(interval)
        go.set()
        thread.join()
