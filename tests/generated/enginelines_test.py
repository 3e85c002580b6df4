# What a script sees of the lines the engine logs while a row runs: a row that returns gives one
# RuntimeWarning with the warning and error lines it logged (the engine's words, one a line, told
# at the script's line), also those that pool workers logged for the tasks it waited for, none
# without such lines; the warning filter can make it an exception, and the row then raises it,
# releasing what it made; a row that fails raises with the engine's reasons, followed by the lines
# they do not say, and warns nothing. Each distinct line is told once, every line at most 4 KiB
# (its start and its end, the reason, around a mark), then how many more lines and repeats the
# log holds; a conversion run in the background is told by the call that sees its end. Clean
# imports, exports and conversions are quiet.
import ctypes
import os
import re
import subprocess
import sys
import threading
import time
import types
import warnings

import numpy as np
import pytest
import tifffile

import _lumetra
import lumetra
from conftest import raises_exactly

BLOCK = (8, 8, 4)  # x, y, z
# The trace with an id given twice: line 4 gives vertex 2 again, elsewhere.
TWICE = "1 3 0 0 0 1 -1\n2 3 1 0 0 1 1\n3 3 2 0 0 1 2\n2 3 5 0 0 1 1\n"
# A clean trace: a root and a branch of two.
CLEAN_TRACE = "1 1 0 0 0 2 -1\n2 3 4 0 0 1 1\n3 3 4 5 0 1 2\n4 3 4 5 6 1 3\n"
# A cube of six quads.
CUBE = ("v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nv 0 0 4\nv 2 0 4\nv 2 3 4\nv 0 3 4\n"
        "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n")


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
    return str(warning.message).splitlines()


@pytest.fixture(scope="module")
def meshes(tmp_path_factory):
    """The cube as OBJ, and as binary FBX and STEP files written by assimp from it."""
    folder = tmp_path_factory.mktemp("meshes")
    (folder / "cube.obj").write_text(CUBE)
    for name, fmt in (("cube.fbx", "fbx"), ("cube.stp", "stp")):
        subprocess.run(["assimp", "export", str(folder / "cube.obj"), str(folder / name), "-f" + fmt], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    """A 24 x 20 x 6 16-bit volume written by tifffile."""
    file = tmp_path_factory.mktemp("stack") / "stack.tif"
    tifffile.imwrite(file, np.arange(6 * 20 * 24, dtype=np.uint16).reshape(6, 20, 24), photometric="minisblack")
    return file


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


def import_clean_trace(folder, project):
    trace = folder / "clean.swc"
    trace.write_text(CLEAN_TRACE)
    assert project.ImportSkeletonSWC("default", [trace]) is True
    assert project.GetNumberOfSkeletonNodes("default") == 4


def export_trace(folder, project):
    import_clean_trace(folder, project)
    assert project.ExportSkeletonSWC("default", str(folder / "out.swc")) is True
    assert (folder / "out00000.swc").read_text().count("\n") >= 4


def import_mesh(name):
    def row(folder, project, meshes):
        assert project.ImportMeshOBJsSync("default", [meshes / name]) is True
        assert name in dict(project.GetMeshNamesAndSizes("default"))
    return row


def export_mesh(folder, project, meshes):
    import_mesh("cube.obj")(folder, project, meshes)
    assert project.ExportMeshOBJs("default", "cube.obj", str(folder / "exported.obj")) is True
    # The export runs on the project's file thread; the module has no call that waits for it.
    deadline = time.monotonic() + 120
    while project.GetMeshIOPercentage() < 100.0:
        assert time.monotonic() < deadline, "the export did not end"
        time.sleep(0.01)
    assert (folder / "exported.obj").read_text().count("\nf ") == 12


def convert(folder, stack):
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(str(stack)))
    driver.SetOutput(lumetra.CreateProject(P(folder), "converted"))
    driver.Start()
    assert driver.GetPercentage() == 100.0


# Rows that log nothing, or info lines only (opening a project, reading a block; a clean import,
# export or conversion, which reads the settings the user has).
QUIET_ROWS = {
    "path": lambda folder, project: lumetra.path("a/b.swc").parent_path(),
    "vector": lambda folder, project: lumetra.vec3(1, 2, 3),
    "block read": lambda folder, project: project.GetBlockSynchronous(0, 0, lumetra.MemoryReservation(), False),
    "trace count": lambda folder, project: project.GetNumberOfSkeletonNodes("default"),
    "opening": lambda folder, project: lumetra.OpenProject(P(folder / "proj")),
    "trace import": import_clean_trace,
    "trace export": export_trace,
}
# The same with the mesh files and the stack.
QUIET_FILE_ROWS = {
    "OBJ import": import_mesh("cube.obj"),
    "FBX import": import_mesh("cube.fbx"),
    "STEP import": import_mesh("cube.stp"),
    "OBJ export": export_mesh,
}


@pytest.mark.parametrize("row", QUIET_ROWS.values(), ids=QUIET_ROWS.keys())
def test_rows_without_warning_lines_warn_nothing(tmp_path, project, row):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        row(tmp_path, project)


@pytest.mark.parametrize("row", QUIET_FILE_ROWS.values(), ids=QUIET_FILE_ROWS.keys())
def test_clean_mesh_imports_and_exports_warn_nothing(tmp_path, project, meshes, row):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        row(tmp_path, project, meshes)


def test_a_clean_conversion_warns_nothing(tmp_path, stack):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        convert(tmp_path, stack)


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


# The cube with a ninth vertex that is not a number, and a face on it: the import leaves that
# face out and says so.
NAN_CUBE = CUBE + "v nan 0 0\nf 1 2 9\n"
NAN_LINE = ("OBJ file nan.obj: 1 faces are left out: a corner's position or texture coordinate is not a finite "
            "number (NaN, infinite or beyond float range)")


@pytest.mark.parametrize("strict", [False, True], ids=["warnings", "warnings as errors"])
def test_a_failing_row_tells_after_its_reason_what_it_left_out(tmp_path, project, capfd, strict):
    # The first file is stored without its broken face, then the second is refused: the
    # exception says both, the reason first.
    (tmp_path / "nan.obj").write_text(NAN_CUBE)
    (tmp_path / "short.fbx").write_bytes(b"Kaydara FBX Binary  \x00\x1a\x00")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("error" if strict else "always")
        with raises_exactly(RuntimeError, "ImportMeshOBJsSync failed: FBX file short.fbx is not imported: Reading "
                                          "past the end\n" + NAN_LINE):
            project.ImportMeshOBJsSync("default", [tmp_path / "nan.obj", tmp_path / "short.fbx"])
    assert caught == []
    assert capfd.readouterr().out == ""
    assert "nan.obj" in dict(project.GetMeshNamesAndSizes("default"))


def test_an_os_error_carries_the_lines_as_its_note(tmp_path, project):
    # FileNotFoundError keeps its errno, text and file name (and says what the engine's lines
    # about the missing file say); the other lines come as its note, which a traceback shows
    # after the message.
    (tmp_path / "nan.obj").write_text(NAN_CUBE)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(FileNotFoundError) as raised:
            project.ImportMeshOBJsSync("default", [tmp_path / "nan.obj", tmp_path / "missing.obj"])
    assert caught == []
    assert raised.value.filename == str(tmp_path / "missing.obj")
    assert raised.value.__notes__ == [NAN_LINE]
    assert str(raised.value) == "[Errno 2] No such file: '%s'" % (tmp_path / "missing.obj")


@pytest.mark.parametrize("given, missing", [
    (["data.obj"], "a.obj"),
    (["one/x.obj"], "two/x.obj"),
    (["sub/x.obj"], "x.obj"),
    (["sub/x.obj"], "./x.obj"),
    (["Copy of cube.obj"], "cube.obj"),
] + [(["nan.obj"], word) for word in ("OBJ", "faces", "file", "number", "NaN", "out")], ids=[
    "a name that ends another", "one name in two folders", "a bare name another file has",
    "a path of a name another file has", "a name inside another",
] + ["the engine's word " + word for word in ("OBJ", "faces", "file", "number", "NaN", "out")])
def test_a_missing_file_drops_only_the_lines_that_name_it(tmp_path, monkeypatch, project, given, missing):
    # The engine names an OBJ file by its name: the lines about the missing file go where they
    # name it whole (not inside another file's name, nor in the engine's own words), and the
    # warning about the file that was imported stays. Two inputs of one name cannot be told
    # apart by their lines: those are all kept. The paths are given as written, from the
    # working folder.
    monkeypatch.chdir(tmp_path)
    for name in given:
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text(NAN_CUBE)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(FileNotFoundError) as raised:
            project.ImportMeshOBJsSync("default", given + [missing])
    assert caught == []
    assert raised.value.filename == missing
    imported = NAN_LINE.replace("nan.obj", os.path.basename(given[0]))
    if os.path.basename(missing) == os.path.basename(given[0]):
        name = os.path.basename(missing)
        assert raised.value.__notes__ == [
            "\n".join([imported, "Error reading OBJ file: %s ; it cannot be read (No such file or directory)" % name,
                       "OBJ file %s is not imported: it cannot be read (No such file or directory)" % name])]
    else:
        assert raised.value.__notes__ == [imported]


@pytest.mark.parametrize("row", ["ImportTraceJSON", "ImportMeasurementJSON", "ImportCountJSON", "ImportMeshReviewJSON"])
def test_a_missing_json_file_raises_without_the_parser_line(tmp_path, project, row):
    # The JSON imports log the parser's line for a file they cannot read too: it names no file,
    # and says nothing the exception does not.
    with pytest.raises(FileNotFoundError) as raised:
        getattr(project, row)("default", str(tmp_path / "missing.json"))
    assert raised.value.filename == str(tmp_path / "missing.json")
    assert not hasattr(raised.value, "__notes__")


CUT = re.compile(r" \[\.\.\. (\d+) bytes cut \.\.\.\] ")


def test_long_lines_are_told_bounded_with_their_reason(tmp_path, project):
    # A warning under a folder of about 1,000 bytes is told whole; a refusal whose quoted id is
    # a megabyte of letters, and a reader's refusal of an OME-XML DimensionOrder of a megabyte,
    # keep their start and their end (the reason) around a mark that says how much was cut.
    folder = tmp_path
    while len(str(folder)) < 1000:
        folder = folder / ("f" * 200)
    folder.mkdir(parents=True)
    negative = folder / "negative.swc"
    negative.write_text("1 1 0 0 0 1 -1\n2 3 1 0 0 -0.14 1\n")
    imported, caught = told(lambda: project.ImportSkeletonSWC("default", [negative]))
    assert imported is True and len(caught) == 1
    assert engine_lines(caught[0]) == ["SWC import: %s: 1 negative radius (first on line 2): stored as 0" % negative]

    trace = tmp_path / "long.swc"
    trace.write_text("a" * (1 << 20) + " 1 0 0 0 1 -1\n")
    with pytest.raises(RuntimeError) as raised:
        project.ImportSkeletonSWC("default", [trace])
    text = str(raised.value)
    start = "ImportSkeletonSWC failed: SWC import: %s line 1: the id \"aaa" % trace
    end = "aaa\" is not a number; the stored trace is unchanged"
    assert text.startswith(start) and text.endswith(end) and "\n" not in text, text[:200]
    assert len(text.encode()) <= 4096 + len("ImportSkeletonSWC failed: ") and len(CUT.findall(text)) == 1

    ome = ('<?xml version="1.0" encoding="UTF-8"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06">'
           '<Image ID="Image:0"><Pixels ID="Pixels:0" DimensionOrder="%s" Type="uint16" SizeX="8" SizeY="6" '
           'SizeZ="3" SizeC="1" SizeT="1"><Channel ID="Channel:0:0" SamplesPerPixel="1"/><TiffData/></Pixels>'
           '</Image></OME>' % ("X" * (1 << 20)))
    tiff = tmp_path / "order.ome.tif"
    tifffile.imwrite(tiff, np.zeros((3, 6, 8), np.uint16), description=ome, metadata=None, photometric="minisblack")
    with pytest.raises(RuntimeError) as raised:
        lumetra.OpenTIFF(str(tiff))
    lines = str(raised.value).split("\n")
    assert lines[0].startswith("The file cannot be read as its description states: its OME-XML gives the "
                               "DimensionOrder \"XXX"), lines[0][:200]
    for line in lines:
        assert len(line.encode()) <= 4096 and len(CUT.findall(line)) == 1, line[:200]
        assert line.endswith("XXX\", which is none of XYZCT, XYZTC, XYCZT, XYCTZ, XYTZC, XYTCZ"), line[-200:]


def test_distinct_lines_come_first_then_the_count_of_repeats(tmp_path, project):
    # Seventeen files that each leave a face out, the first given three times: the warning tells
    # the first sixteen distinct lines, then how many more and how many repeats the log holds.
    names = ["nan%02d.obj" % i for i in range(17)]
    for name in names:
        (tmp_path / name).write_text(NAN_CUBE)
    imported, caught = told(lambda: project.ImportMeshOBJsSync(
        "default", [tmp_path / name for name in names[:1] * 2 + names]))
    assert imported is True and len(caught) == 1
    assert engine_lines(caught[0]) == [NAN_LINE.replace("nan.obj", name) for name in names[:16]] + [
        "(1 more line and 2 repeats in the log)"]


class ThreadsOfTheLog:
    """The engine's log callback, replaced (as a host replaces it) while it lives by one that notes
    the thread of every piece of text it is given: pieces(), a list of (native thread id, text).
    The first piece of the calling thread that holds marker waits, in the callback, until another
    thread gave one (waited: whether one came within the seconds; None when it never waited)."""
    Callback = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)

    def __init__(self, marker, seconds=60):
        library = next(line.split()[-1] for line in open("/proc/self/maps")
                       if line.rstrip().endswith("/libLumetra.so"))
        self.slot = ctypes.c_void_p.in_dll(ctypes.CDLL(library), "LoggingFunc")
        self.libc = ctypes.CDLL(None)
        self.libc.vsnprintf.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_void_p]
        self.caller = threading.get_native_id()
        self.marker, self.seconds = marker, seconds
        self.lock, self.other = threading.Lock(), threading.Event()
        self.logged, self.waited = [], None
        # Kept as long as the process lives: a worker may still call it after it was replaced.
        ThreadsOfTheLog.kept = self.callback = self.Callback(self.log)

    def log(self, format, arguments):
        text = ctypes.create_string_buffer(4096)
        self.libc.vsnprintf(text, len(text), format, arguments)
        text, thread = text.value.decode(errors="replace"), threading.get_native_id()
        with self.lock:
            self.logged.append((thread, text))
        if self.marker not in text:
            return
        if thread != self.caller:
            self.other.set()
        elif self.waited is None:
            self.waited = self.other.wait(self.seconds)

    def __enter__(self):
        self.previous = self.slot.value
        self.slot.value = ctypes.cast(self.callback, ctypes.c_void_p).value
        return self

    def __exit__(self, *exception):
        self.slot.value = self.previous

    def pieces(self):
        with self.lock:
            return list(self.logged)


def test_a_conversion_tells_what_its_reader_logged_on_pool_workers(tmp_path):
    # A TIFF stack is read plane by plane, on the calling thread and on the pool's workers. Each
    # page after the first carries a tag of its own that libtiff does not know, and warns about
    # it whenever a handle reads that page's directory: the conversion's warning names every
    # such page, whichever thread read it. The log's callback shows which threads those were:
    # where the calling thread reads a tagged page, it waits until a worker has read one (the
    # others are theirs to read meanwhile), so that lines of both reach the warning.
    pages = 5
    tiff = tmp_path / "tagged.tif"
    rng = np.random.default_rng(7)
    with tifffile.TiffWriter(tiff) as writer:
        for z in range(pages):
            writer.write(rng.integers(0, 65535, (512, 512), dtype=np.uint16), photometric="minisblack",
                         extratags=[(65000 + z, "s", 0, "page %d" % z, True)] if z else [])
    source = lumetra.OpenTIFF(str(tiff))
    driver = lumetra.ConversionDriver()
    driver.SetInput(source)
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "tagged"))
    with ThreadsOfTheLog("Unknown field") as log:
        converted, caught = told(driver.Start)
    assert driver.GetPercentage() == 100.0 and not driver.HasStopped()
    assert len(caught) == 1 and caught[0].filename == __file__
    lines = engine_lines(caught[0])
    # A handle may pass a page's directory more than once: a page is named once, and its
    # repeats are counted.
    if re.fullmatch(r"\(\d+ repeats? in the log\)", lines[-1]):
        lines.pop()
    expected = {"TIFF file %s, TIFFReadDirectory: Unknown field with tag %d (0x%x) encountered"
                % (tiff, 65000 + z, 65000 + z) for z in range(1, pages)}
    assert sorted(lines) == sorted(expected), lines
    assert log.waited is not False, "no worker read a tagged page while the calling thread waited"
    on_workers = [text for thread, text in log.pieces() if thread != log.caller and "Unknown field" in text]
    assert on_workers and set(on_workers) <= expected, log.pieces()


def test_a_conversion_in_the_background_is_told_by_the_call_that_sees_its_end(tmp_path):
    # The pages after the first carry tags libtiff does not know: the run's warnings come from
    # the driver's thread and its pool's workers after StartAsynchronous returned. No call warns
    # while the run goes on; the one that reads 100 (here on a second handle of the conversion)
    # warns them, once.
    pages = 5
    tiff = tmp_path / "tagged.tif"
    with tifffile.TiffWriter(tiff) as writer:
        for z in range(pages):
            writer.write(np.full((40, 30), z, np.uint16), photometric="minisblack",
                         extratags=[(65000 + z, "s", 0, "page %d" % z, True)] if z else [])
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(str(tiff)))
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "tagged"))
    _, caught = told(driver.StartAsynchronous)
    assert caught == []
    other = lumetra.ConversionDriver(driver)
    deadline = time.monotonic() + 120
    while True:
        percentage, caught = told(other.GetPercentage)
        if percentage == 100.0:
            break
        assert caught == [] and time.monotonic() < deadline, (percentage, caught)
        time.sleep(0.001)
    assert len(caught) == 1 and caught[0].category is RuntimeWarning and caught[0].filename == __file__
    lines = engine_lines(caught[0])
    if re.fullmatch(r"\(\d+ repeats? in the log\)", lines[-1]):
        lines.pop()
    assert sorted(lines) == ["TIFF file %s, TIFFReadDirectory: Unknown field with tag %d (0x%x) encountered"
                             % (tiff, 65000 + z, 65000 + z) for z in range(1, pages)]
    for call in (driver.GetPercentage, other.GetPercentage, driver.HasStopped, driver.GetFailedReads):
        assert told(call)[1] == []
