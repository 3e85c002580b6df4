# What a script sees of the lines the engine logs while a row runs: a row that returns gives one
# RuntimeWarning with the warning and error lines it logged (the engine's words, one a line, told
# at the script's line), none without such lines; the warning filter can make it an exception,
# and the row then raises it, releasing what it made; a row that fails raises with the engine's
# reasons and warns nothing.
import os
import sys
import types
import warnings

import numpy as np
import pytest

import _lumetra
import lumetra
from conftest import raises_exactly

BLOCK = (8, 8, 4)  # x, y, z
# The trace with an id given twice: line 4 gives vertex 2 again, elsewhere.
TWICE = "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n2 3 5 0 0 1 1\n"
# A process without the application's settings logs these for the settings an import reads.
SETTINGS_LINES = ("Trying to get a variable ", "Reset of settings didn't help")


def P(text):
    return lumetra.path(str(text))


def write_project(folder):
    project = lumetra.CreateProject(P(folder), "proj")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(*BLOCK), 1, 1)
    for node in range(9):
        block = np.full(BLOCK[::-1], node, dtype=np.uint16)
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    return folder / "proj"


@pytest.fixture
def project(tmp_path):
    opened = lumetra.OpenProject(P(write_project(tmp_path)))
    yield opened
    opened.Close()


@pytest.fixture
def damaged(tmp_path):
    """A project whose block file lost its last 100 bytes: it opens read-only, damaged."""
    folder = tmp_path / "damaged"
    folder.mkdir()
    folder = write_project(folder)
    vxg = folder / "proj.vxg"
    vxg.write_bytes(vxg.read_bytes()[:-100])
    return folder


def told(call):
    """The result of call() and the warnings it gave, every one of them."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, caught


def engine_lines(warning):
    return [line for line in str(warning.message).splitlines() if not line.startswith(SETTINGS_LINES)]


# Trace file names and how the engine's words show them: bytes that are not UTF-8 (a name Linux
# allows) show as escapes, and the rest of the text stays.
NAMES = {
    "ASCII": ("twice.swc", "twice.swc"),
    "UTF-8": ("zweimal-\u00fc.swc", "zweimal-\u00fc.swc"),
    "not UTF-8": (b"tw\xffice.swc", "tw\\xffice.swc"),
}


def write_trace(folder, name, text):
    path = os.path.join(os.fsencode(folder) if isinstance(name, bytes) else str(folder), name)
    with open(path, "w") as trace:
        trace.write(text)
    return path


@pytest.mark.parametrize("name, shown", NAMES.values(), ids=NAMES.keys())
def test_an_import_that_keeps_a_later_vertex_warns_naming_the_file(tmp_path, project, name, shown):
    trace = write_trace(tmp_path, name, TWICE)
    line = sys._getframe().f_lineno + 1
    imported, caught = told(lambda: project.ImportSkeletonSWC("default", [trace]))
    assert imported is True
    assert len(caught) == 1
    warning = caught[0]
    assert warning.category is RuntimeWarning
    # The import's info line ("... vertices and ... edges stored") is not told.
    assert engine_lines(warning) == [
        "SWC import: %s/%s is imported as it stands: 1 id given again (first on line 4): the later line's "
        "vertex replaces the earlier" % (tmp_path, shown)]
    # Told at the script's line, not in the shadow module's method.
    assert (warning.filename, warning.lineno) == (__file__, line)
    assert project.GetNumberOfSkeletonNodes("default") == 3


# Rows that log nothing, or info lines only (opening a project, reading a block).
QUIET_ROWS = {
    "path": lambda folder, project: lumetra.path("a/b.swc").parent_path(),
    "vector": lambda folder, project: lumetra.vec3(1, 2, 3),
    "block read": lambda folder, project: project.GetBlockSynchronous(0, 0, lumetra.MemoryReservation(), False),
    "trace count": lambda folder, project: project.GetNumberOfSkeletonNodes("default"),
    "opening": lambda folder, project: lumetra.OpenProject(P(folder / "proj")),
}


@pytest.mark.parametrize("row", QUIET_ROWS.values(), ids=QUIET_ROWS.keys())
def test_rows_without_warning_lines_warn_nothing(tmp_path, project, row):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        row(tmp_path, project)


@pytest.mark.parametrize("open_project", [lumetra.OpenProject, _lumetra.OpenProject], ids=["shadow", "extension"])
def test_a_damaged_project_gives_one_warning_at_every_opening(damaged, open_project):
    # The engine logs the damage at the first opening only (an error line, later an info line):
    # the row's one warning says it each time, in place of the engine's line.
    for _ in range(2):
        opened, caught = told(lambda: open_project(P(damaged)))
        assert len(caught) == 1
        assert caught[0].filename == __file__
        text = str(caught[0].message)
        assert text.startswith("the project %s is damaged: it ends inside its tail" % damaged), text
        assert text.endswith("; it is open read-only") and "\n" not in text, text
        assert opened.GetStatus() == lumetra.PS_VALID
        opened.Close()


def test_warnings_as_errors_make_the_row_raise_and_release_its_result(tmp_path, project, damaged):
    trace = tmp_path / "twice.swc"
    trace.write_text(TWICE)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="twice.swc is imported as it stands: 1 id given again"):
            project.ImportSkeletonSWC("default", [trace])
        # The project the row opened is deleted with its result: no handle keeps the file open.
        with pytest.raises(RuntimeWarning, match="is damaged: "):
            lumetra.OpenProject(P(damaged))
    # The import was done; only its warning became an exception.
    assert project.GetNumberOfSkeletonNodes("default") == 3
    assert not lumetra.WasProjectFileOpened(P(damaged))


@pytest.mark.parametrize("name, shown", NAMES.values(), ids=NAMES.keys())
@pytest.mark.parametrize("strict", [False, True], ids=["warnings", "warnings as errors"])
def test_a_failing_row_raises_with_the_reasons_and_warns_nothing(tmp_path, project, capfd, strict, name, shown):
    trace = write_trace(tmp_path, name, "1 1 0 0 0 1 -1\n2 3 1 0 0 1\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("error" if strict else "always")
        with raises_exactly(RuntimeError, "ImportSkeletonSWC failed: SWC import: %s/%s line 2: the parent column "
                                          "is missing; the stored trace is unchanged" % (tmp_path, shown)):
            project.ImportSkeletonSWC("default", [trace])
    assert caught == []
    assert capfd.readouterr().out == ""


def test_every_function_of_the_module_is_a_row():
    # A function left as SWIG made it would tell nothing of what the engine logged.
    functions = [name for name, value in vars(_lumetra).items() if isinstance(value, types.BuiltinFunctionType)]
    assert len(functions) > 900
    assert [name for name in functions if type(getattr(_lumetra, name).__self__).__name__ != "PyCapsule"] == []
