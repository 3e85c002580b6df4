# Shared helpers of the Python module's tests. The module is imported from the build tree
# (ctest puts its folder on PYTHONPATH).
import re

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
