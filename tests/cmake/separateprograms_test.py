# The pattern by which tests/CMakeLists.txt gives a test file that changes the whole process a
# program of its own (LUMETRA_SEPARATE_PATTERN), read from that file and applied by CMake itself
# (file(STRINGS ... REGEX), as the build applies it) to lines of replacement allocation functions
# of every form, sanitizer defaults, and lines that only mention them.
import os
import re
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS_CMAKE = os.path.join(HERE, "..", "CMakeLists.txt")

PROCESS_WIDE = [
    "void* operator new(size_t size)",
    "void* operator new (std::size_t size, const std::nothrow_t&) noexcept",
    "void operator delete(void* p) noexcept { std::free(p); }",
    "void* operator new[](size_t size)",
    "void* operator new [] (size_t size)",
    "void operator delete[](void* p) noexcept { std::free(p); }",
    "void operator delete[](void* p, size_t) noexcept { std::free(p); }",
    'extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }',
    'extern "C" const char* __lsan_default_suppressions ()',
]
NOT_PROCESS_WIDE = [
    "// This file replaces no operator new(size_t) and no operator delete[](void*).",
    "    auto* block = new int[4]; // operator new[] (size_t) of the library",
    "    delete[] block;",
    "    std::unique_ptr<char[]> bytes(new char[8]);",
    'const char* kOptions = "see __asan_default_options";',
]


def test_the_pattern_finds_replacement_allocation_functions_and_sanitizer_defaults(tmp_path):
    text = open(TESTS_CMAKE).read()
    pattern = re.search(r'^set\(LUMETRA_SEPARATE_PATTERN ("(?:[^"\\]|\\.)*")\)$', text, re.M)
    assert pattern, "LUMETRA_SEPARATE_PATTERN is not set in tests/CMakeLists.txt"
    source = tmp_path / "lines.cpp"
    source.write_text("\n".join(PROCESS_WIDE + NOT_PROCESS_WIDE) + "\n")
    script = tmp_path / "match.cmake"
    script.write_text('file(STRINGS "%s" hits REGEX %s)\nforeach(hit IN LISTS hits)\n  message("${hit}")\nendforeach()\n'
                      % (source, pattern.group(1)))
    result = subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    # message() writes to standard error, a line each.
    assert result.stderr.splitlines() == PROCESS_WIDE
