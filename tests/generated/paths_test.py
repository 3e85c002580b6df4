# The path class and `exists`, with POSIX expectations (Boost.Filesystem version 3 rules: "/"
# is the only separator, a trailing separator gives the file name ".").
import gc
import os
import posixpath

import pytest

import _lumetra
import lumetra
from conftest import raises_exactly

PARTS = ["string", "root_path", "root_name", "root_directory", "relative_path", "parent_path",
         "filename", "stem", "extension"]
# path: (root_path, root_name, root_directory, relative_path, parent_path, filename, stem, extension)
DECOMPOSITIONS = {
    "": ("", "", "", "", "", "", "", ""),
    "/": ("/", "", "/", "", "", "/", "/", ""),
    "a": ("", "", "", "a", "", "a", "a", ""),
    "a/": ("", "", "", "a/", "a", ".", ".", ""),
    "/a/b.txt": ("/", "", "/", "a/b.txt", "/a", "b.txt", "b", ".txt"),
    "a/b/c.tar.gz": ("", "", "", "a/b/c.tar.gz", "a/b", "c.tar.gz", "c.tar", ".gz"),
    "..": ("", "", "", "..", "", "..", "..", ""),
    "a/..": ("", "", "", "a/..", "a", "..", "..", ""),
    "a..": ("", "", "", "a..", "", "a..", "a.", "."),
    ".hidden": ("", "", "", ".hidden", "", ".hidden", "", ".hidden"),
    "/a//b": ("/", "", "/", "a//b", "/a", "b", "b", ""),
    "//net/x": ("//net/", "//net", "/", "x", "//net/", "x", "x", ""),
    # Not separators or root names on POSIX.
    "c:x": ("", "", "", "c:x", "", "c:x", "c:x", ""),
    "a\\b": ("", "", "", "a\\b", "", "a\\b", "a\\b", ""),
}
QUERIES = ["empty", "filename_is_dot", "filename_is_dot_dot", "has_root_path", "has_root_name",
           "has_root_directory", "has_relative_path", "has_parent_path", "has_branch_path",
           "has_stem", "has_extension", "has_filename", "has_leaf", "is_absolute", "is_complete",
           "is_relative"]
# path: the queries that are true
TRUE_QUERIES = {
    "": {"empty", "is_relative"},
    "/": {"has_root_path", "has_root_directory", "has_stem", "has_filename", "has_leaf",
          "is_absolute", "is_complete"},
    "a": {"has_relative_path", "has_stem", "has_filename", "has_leaf", "is_relative"},
    "a/": {"filename_is_dot", "has_relative_path", "has_parent_path", "has_branch_path", "has_stem",
           "has_filename", "has_leaf", "is_relative"},
    "/a/b.txt": {"has_root_path", "has_root_directory", "has_relative_path", "has_parent_path",
                 "has_branch_path", "has_stem", "has_extension", "has_filename", "has_leaf",
                 "is_absolute", "is_complete"},
    "..": {"filename_is_dot_dot", "has_relative_path", "has_stem", "has_filename", "has_leaf",
           "is_relative"},
    "a/..": {"filename_is_dot_dot", "has_relative_path", "has_parent_path", "has_branch_path",
             "has_stem", "has_filename", "has_leaf", "is_relative"},
    "a..": {"has_relative_path", "has_stem", "has_extension", "has_filename", "has_leaf",
            "is_relative"},
    ".": {"filename_is_dot", "has_relative_path", "has_stem", "has_filename", "has_leaf",
          "is_relative"},
    "c:x": {"has_relative_path", "has_stem", "has_filename", "has_leaf", "is_relative"},
}


@pytest.mark.parametrize("text", sorted(DECOMPOSITIONS))
def test_decompositions(text):
    p = lumetra.path(text)
    assert p.string() == text
    got = tuple(getattr(p, part)().string() for part in PARTS[1:])
    assert got == DECOMPOSITIONS[text]
    # The older names answer like the newer ones; generic changes nothing on POSIX.
    assert p.leaf().string() == p.filename().string()
    assert p.branch_path().string() == p.parent_path().string()
    assert p.generic().string() == text
    for part in PARTS[1:]:
        result = getattr(p, part)()
        assert isinstance(result, lumetra.path) and result.thisown


@pytest.mark.parametrize("text", sorted(TRUE_QUERIES))
def test_queries(text):
    p = lumetra.path(text)
    assert {q for q in QUERIES if getattr(p, q)()} == TRUE_QUERIES[text]
    assert p.is_complete() == p.is_absolute() == (not p.is_relative())


@pytest.mark.parametrize("text", ["a", "/a/b.txt", "a/b/c.tar.gz", "x/y/z", "/usr/lib/libx.so.1", "/a"])
def test_simple_paths_split_as_posixpath_does(text):
    p = lumetra.path(text)
    assert p.parent_path().string() == posixpath.dirname(text)
    assert p.filename().string() == posixpath.basename(text)
    assert (p.stem().string(), p.extension().string()) == posixpath.splitext(posixpath.basename(text))
    assert p.is_absolute() == posixpath.isabs(text)


@pytest.mark.parametrize("start,text,joined", [
    ("a", "b", "a/b"),
    ("a/", "b", "a/b"),
    ("a", "/b", "a/b"),
    ("", "b", "b"),
    ("a", "", "a"),
    ("/", "b", "/b"),
    ("a/b", "c/d/", "a/b/c/d/"),
])
def test_append_joins_with_one_separator(start, text, joined):
    p = lumetra.path(start)
    result = p.append(text)
    assert p.string() == joined
    # The result is the path itself, borrowed.
    assert int(result.this) == int(p.this) and not result.thisown


@pytest.mark.parametrize("operation,start,end", [
    ("normalize", "a/./b/../c", "a/c"),
    ("normalize", "a/b/../../..", ".."),
    ("normalize", "", ""),
    ("remove_leaf", "a/b", "a"),
    ("remove_leaf", "/a", "/"),
    ("remove_leaf", "a", ""),
    ("remove_leaf", "", ""),
])
def test_changing_operations_return_the_path_itself(operation, start, end):
    p = lumetra.path(start)
    result = getattr(p, operation)()
    assert p.string() == end == result.string()
    assert int(result.this) == int(p.this) and not result.thisown


def test_the_returned_path_keeps_its_path_alive():
    joined = lumetra.path("a").append("b").append("c")
    gc.collect()
    assert joined.string() == "a/b/c"
    p = lumetra.path("a")
    again = p.append("x")
    _lumetra.delete_path(p)
    with raises_exactly(ValueError, "in method 'path_string', argument 1 of type "
                        "'boost::filesystem::path const *': the element object no longer refers to "
                        "an element of its owner, which was changed or deleted"):
        again.string()


def test_constructor_forms():
    with pytest.raises(TypeError):
        lumetra.path()
    with pytest.raises(TypeError):
        lumetra.path(lumetra.path("a"))


def test_exists(tmp_path):
    file = tmp_path / "file.txt"
    file.write_text("x")
    assert _lumetra.exists(lumetra.path(str(file))) is True
    assert _lumetra.exists(lumetra.path(str(tmp_path))) is True
    assert _lumetra.exists(lumetra.path(str(tmp_path / "missing"))) is False
    # A path below a file is absent, not an error.
    assert _lumetra.exists(lumetra.path(str(file / "below"))) is False
    os.symlink(tmp_path / "nowhere", tmp_path / "dangling")
    assert _lumetra.exists(lumetra.path(str(tmp_path / "dangling"))) is False
    # A status query that fails for another reason is an error, not an answer.
    with pytest.raises(OSError, match="File name too long"):
        _lumetra.exists(lumetra.path(str(tmp_path / ("n" * 300))))


def test_a_path_argument_takes_str_bytes_and_path_like_objects(tmp_path):
    import pathlib
    file = tmp_path / "file.txt"
    file.write_text("x")
    for given in (str(file), os.fsencode(file), file, pathlib.PurePosixPath(file), lumetra.path(str(file))):
        assert _lumetra.exists(given) is True
    assert _lumetra.exists(str(tmp_path / "missing")) is False
    # A name that is not UTF-8 reaches the file system as the bytes os.listdir gave.
    odd = os.fsdecode(b"\xff.bin")
    (tmp_path / odd).write_bytes(b"")
    assert _lumetra.exists(str(tmp_path / odd)) and _lumetra.exists(os.fsencode(tmp_path) + b"/\xff.bin")
    # The path classes of a list take them too.
    names = lumetra.PathList()
    names.append(str(file))
    names.append(file)
    assert [p.string() for p in names] == [str(file)] * 2
