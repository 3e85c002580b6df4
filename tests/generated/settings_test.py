# The module runs on the user's settings, as the application does: importing it mounts the
# installed resources (with the defaults of the settings) and loads the user's "config.xml", and
# a call that saves the settings keeps every setting of the file that it did not change. Each
# case that seeds a settings file runs a Python of its own, whose LUMETRA_HOME is a private folder
# (the module loads the settings once, when it is imported); the files are read back with Python's
# XML parser and checked with xmllint.
import os
import shutil
import subprocess
import sys
import textwrap
import warnings
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest

import lumetra

BLOCK = (8, 8, 4)
USER_SETTINGS = """<?xml version="1.0"?>
<config>
\t<bool name="loopControl" value="False" />
\t<bool name="autoCountVROff" value="True" />
</config>
"""
CUBE = ("v 0 0 0\nv 2 0 0\nv 2 3 0\nv 0 3 0\nv 0 0 4\nv 2 0 4\nv 2 3 4\nv 0 3 4\n"
        "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n")


def P(text):
    return lumetra.path(str(text))


def settings_file(home):
    return home / "LocalAppData" / "Voxaria" / "config.xml"


def seed(home, text=USER_SETTINGS):
    path = settings_file(home)
    path.parent.mkdir(parents=True)
    path.write_text(text)
    return path


def settings(path):
    """(type, name) -> value of a settings file, as Python's XML parser reads it; xmllint agrees
    that it is XML."""
    subprocess.run(["xmllint", "--noout", str(path)], check=True)
    root = ET.parse(path).getroot()
    assert root.tag == "config"
    return {(e.tag, e.get("name")): e.get("value") for e in root}


def run_python(home, script, *args, env=None):
    """Runs script (after a common preamble) in a Python of its own whose settings live in home;
    returns what it printed. The script fails the test when it raises."""
    environment = dict(os.environ, LUMETRA_HOME=str(home), **(env or {}))
    preamble = textwrap.dedent("""
        import sys, warnings
        import numpy as np
        """)
    done = subprocess.run([sys.executable, "-c", preamble + textwrap.dedent(script), *map(str, args)],
                          env=environment, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout, done.stderr


# Makes a small project in argv[1] and opens it as `project`.
MAKE_PROJECT = """
    import lumetra
    folder = sys.argv[1]
    made = lumetra.CreateProject(lumetra.path(folder), "proj")
    made.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(8, 8, 4), 1, 1)
    for node in range(9):
        made.AddBlock(lumetra.GetRasterFromNumpyArray(np.zeros((4, 8, 8), np.uint16)), 0, node,
                      lumetra.MemoryReservation(), False)
    made.FinilizeConversion()
    made.Close()
    project = lumetra.OpenProject(lumetra.path(folder + "/proj"))
    """


def with_project(script):
    return textwrap.dedent(MAKE_PROJECT) + textwrap.dedent(script)


# set_int(name, value): sets a setting and saves the settings, as the application's and the
# flat API's setters do (through the engine the module loaded).
SETTER = """
    import ctypes, sys
    import lumetra
    engine = ctypes.CDLL(next(line.split()[-1] for line in open("/proc/self/maps")
                              if line.rstrip().endswith("/libLumetra.so")))
    def set_int(name, value):
        engine.CSharp_ConfigManager_SetIntVariable(name.encode(), ctypes.c_int(value))
    """


@pytest.fixture(scope="module")
def step_cube(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cube")
    (folder / "cube.obj").write_text(CUBE)
    subprocess.run(["assimp", "export", str(folder / "cube.obj"), str(folder / "cube.stp"), "-fstp"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder / "cube.stp"


def test_the_user_settings_survive_a_trace_import_an_export_and_a_step_import(tmp_path, step_cube):
    home = tmp_path / "home"
    path = seed(home)
    (tmp_path / "trace.swc").write_text("1 1 0 0 0 2 -1\n2 3 4 0 0 1 1\n3 3 4 5 0 1 2\n")
    # The user's file lacks almost every setting: the defaults fill them in when it loads, so
    # the calls are quiet (warnings made errors here).
    out, err = run_python(home, textwrap.dedent(SETTER) + with_project("""
        warnings.simplefilter("error")
        trace, stp, out = sys.argv[2:]
        assert project.ImportSkeletonSWC("default", [trace]) is True
        assert project.ExportSkeletonSWC("default", out) is True
        assert project.ImportMeshOBJsSync("default", [stp]) is True
        project.Close()
        set_int("skyboxID", 4)
        """), tmp_path, tmp_path / "trace.swc", step_cube, tmp_path / "out.swc")
    # The user's two settings stay as they were, in their own lines; the save wrote the one set
    # and added the defaults the file lacked before the end of the root.
    written = settings(path)
    assert written[("bool", "loopControl")] == "False"
    assert written[("bool", "autoCountVROff")] == "True"
    assert written[("int", "skyboxID")] == "4"
    assert written[("bool", "FXAA")] == "True"
    text = path.read_text()
    assert text.startswith(USER_SETTINGS[:USER_SETTINGS.index("</config>")]), text[:300]
    assert text.endswith("</config>\n")


def test_a_first_import_writes_the_defaults(tmp_path):
    # No settings file: the import writes the defaults, as the application's first start does.
    home = tmp_path / "home"
    run_python(home, "import lumetra\n")
    written = settings(settings_file(home))
    assert len(written) > 100
    assert written[("bool", "loopControl")] == "True"
    assert written[("int", "stepImportSeconds")] == "600"


def test_a_setting_that_another_program_saved_meanwhile_stays(tmp_path):
    # Another program saves the settings after the script loaded them, its own value of a setting
    # the script has and one the script's file lacked; then the script saves a setting of its
    # own. The save keeps what the other program wrote.
    home = tmp_path / "home"
    path = seed(home, '<?xml version="1.0"?>\n<config>\n\t<bool name="loopControl" value="True" />\n</config>\n')
    (tmp_path / "trace.swc").write_text("1 1 0 0 0 2 -1\n2 3 4 0 0 1 1\n")
    run_python(home, textwrap.dedent(SETTER) + with_project("""
        config, trace, out = sys.argv[2:]
        set_int("captureFrameRate", 12)
        text = open(config).read()
        text = text.replace('<bool name="loopControl" value="True" />', '<bool name="loopControl" value="False" />')
        text = text.replace('value="12"', 'value="13"')
        text = text.replace("</config>", '\t<string name="swcTypes" value="0:Mine" />\\n</config>')
        open(config, "w").write(text)
        assert project.ImportSkeletonSWC("default", [trace]) is True
        assert project.ExportSkeletonSWC("default", out) is True
        project.Close()
        set_int("skyboxID", 2)
        """), tmp_path, path, tmp_path / "trace.swc", tmp_path / "out.swc")
    written = settings(path)
    assert written[("bool", "loopControl")] == "False"
    assert written[("string", "swcTypes")] == "0:Mine"
    assert written[("int", "captureFrameRate")] == "13"
    assert written[("int", "skyboxID")] == "2"


# A process that saves its own setting on every line it reads ("round") and answers when saved.
SAVER = """
    name = sys.argv[1]
    for line in sys.stdin:
        set_int(name, int(line))
        print("saved", flush=True)
    """


def test_two_processes_saving_at_once_keep_every_value(tmp_path):
    # Two scripts, each its own setting, save at the same moment round after round: after each
    # round the file holds both values, is whole, and nothing was set aside. (make bench runs
    # many more rounds.)
    home = tmp_path / "home"
    run_python(home, "import lumetra\n")
    path = settings_file(home)
    environment = dict(os.environ, LUMETRA_HOME=str(home))
    savers = [subprocess.Popen([sys.executable, "-c", textwrap.dedent(SETTER) + textwrap.dedent(SAVER), name],
                               env=environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
              for name in ("firstScript", "secondScript")]
    try:
        for round in range(1, 16):
            for saver in savers:
                saver.stdin.write("%d\n" % round)
                saver.stdin.flush()
            for saver in savers:
                assert saver.stdout.readline() == "saved\n"
            written = settings(path)
            assert written[("int", "firstScript")] == str(round)
            assert written[("int", "secondScript")] == str(round)
            assert not list(path.parent.glob("config.xml.corrupt*"))
            assert not list(path.parent.glob("config.tmp*"))
    finally:
        for saver in savers:
            saver.stdin.close()
            assert saver.wait(timeout=60) == 0


def test_two_processes_loading_a_damaged_file_at_once_set_it_aside_once(tmp_path):
    home = tmp_path / "home"
    damaged = '<config>\n<int name="skyboxID" value="3" />\n<bool name="FXAA'
    path = seed(home, damaged)
    environment = dict(os.environ, LUMETRA_HOME=str(home))
    script = "import warnings\nwarnings.simplefilter('always')\nimport lumetra\n"
    loaders = [subprocess.Popen([sys.executable, "-c", script], env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True) for _ in range(2)]
    outputs = [loader.communicate(timeout=120) for loader in loaders]
    assert [loader.returncode for loader in loaders] == [0, 0], outputs
    # One of them found it damaged and set it aside; the other read the new file.
    assert sum(err.count("did not load") for out, err in outputs) == 1, outputs
    assert (path.parent / "config.xml.corrupt").read_text() == damaged
    assert not (path.parent / "config.xml.corrupt2").exists()
    assert settings(path)[("int", "skyboxID")] == "3"


def test_a_damaged_settings_file_is_set_aside_and_the_import_says_so(tmp_path):
    home = tmp_path / "home"
    # Cut short inside its last setting.
    damaged = '<config>\n<bool name="loopControl" value="False" />\n<int name="skyboxID" value="3" />\n<bool name="FXAA'
    path = seed(home, damaged)
    out, err = run_python(home, """
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import lumetra
        print(len(caught), caught[0].category.__name__, caught[0].filename == "<string>")
        print(caught[0].message)
        """)
    # The box that tells the user comes first (when the start ends), then the warning.
    assert out.startswith("Notification: The settings file %s did not load (" % path), out
    assert out.splitlines()[1] == "1 RuntimeWarning True", out
    assert "\nThe settings file %s did not load (" % path in out
    assert "It was kept as %s.corrupt" % path in out
    assert (path.parent / "config.xml.corrupt").read_text() == damaged
    # What was read before the damage is kept; the defaults fill in the rest.
    kept = settings(path)
    assert kept[("bool", "loopControl")] == "False"
    assert kept[("int", "skyboxID")] == "3"
    assert kept[("bool", "FXAA")] == "True"

    # Warnings made errors: the import fails with that warning.
    home = tmp_path / "strict"
    seed(home, "not XML")
    out, err = run_python(home, """
        warnings.simplefilter("error")
        try:
            import lumetra
            print("imported")
        except RuntimeWarning as e:
            print("import raised:", str(e).splitlines()[-1])
        """)
    assert out.splitlines()[-1].startswith("import raised: The settings file "), out


def test_without_the_resource_archive_the_import_says_so_and_writes_no_settings(tmp_path):
    # The library in a folder of its own (a hard link: its own path), beside no data.sb: the
    # import says where it looked, and no settings file is made without the defaults.
    library = next(line.split()[-1] for line in open("/proc/self/maps") if line.rstrip().endswith("/libLumetra.so"))
    # Below this test's home, which is on the build's file system (a hard link stays on one).
    alone = Path(os.environ["LUMETRA_HOME"]) / ("alone-%d" % os.getpid())
    shutil.rmtree(alone, ignore_errors=True)
    alone.mkdir(parents=True)
    try:
        os.link(library, alone / "libLumetra.so")
    except OSError as e:
        pytest.skip("the library cannot be linked into a folder of its own here: %s" % e)
    home = tmp_path / "home"
    out, err = run_python(home, """
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import lumetra
        print(len(caught))
        print(caught[0].message)
        """, env={"LD_LIBRARY_PATH": str(alone)})
    shutil.rmtree(alone)
    lines = out.splitlines()
    assert lines[0] == "1", out
    assert ("the resource archive data.sb is not in %s, in its parent folder nor in %s: the installed resources, the "
            "defaults of the settings among them, are missing" % (alone, home / "ProgramFiles" / "Voxaria")) in out
    assert "The defaults of the settings (DefaultVarConfig.xml) did not load" in out
    assert not settings_file(home).exists()


def step_grid(folder, side):
    """A STEP file of side x side quads (a flat grid), written by assimp from an OBJ file."""
    vertices = ["v %d %d 0" % (x, y) for y in range(side + 1) for x in range(side + 1)]
    faces = ["f %d %d %d %d" % (y * (side + 1) + x + 1, y * (side + 1) + x + 2, (y + 1) * (side + 1) + x + 2,
                                (y + 1) * (side + 1) + x + 1) for y in range(side) for x in range(side)]
    (folder / "grid.obj").write_text("\n".join(vertices + faces) + "\n")
    subprocess.run(["assimp", "export", str(folder / "grid.obj"), str(folder / "grid.stp"), "-fstp"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder / "grid.stp"


def test_a_step_import_has_the_time_the_settings_give(tmp_path):
    # Open CASCADE takes a few seconds for this grid in the test build: more than the second
    # that a missing setting would leave it (the default gives it ten minutes).
    project = lumetra.CreateProject(P(tmp_path), "proj")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(*BLOCK), 1, 1)
    for node in range(9):
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(np.zeros(BLOCK[::-1], np.uint16)), 0, node,
                                lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.Close()
    project = lumetra.OpenProject(P(tmp_path / "proj"))
    grid = step_grid(tmp_path, 20)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert project.ImportMeshOBJsSync("default", [grid]) is True
    assert "grid.stp" in dict(project.GetMeshNamesAndSizes("default"))
    project.Close()


def test_a_value_that_does_not_read_as_its_type_is_told_at_import_and_kept(tmp_path):
    home = tmp_path / "home"
    user = ('<?xml version="1.0"?>\n<config>\n\t<!-- mine -->\n\t<int name="maxLevel" value="12abc" />\n'
            '\t<bool name="FXAA" value="banana" />\n\t<float name="slabWidthL" value="1e-7" />\n</config>\n')
    path = seed(home, user)
    out, err = run_python(home, textwrap.dedent("""
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import lumetra
        print(len(caught), caught[0].category.__name__)
        print(caught[0].message)
        """))
    # (The bool word also raises the reader's assertion, whose report comes first.)
    assert "1 RuntimeWarning" in out.splitlines(), out
    assert '"12abc" of the int setting "maxLevel" does not read as an int (it reads as 12)' in out
    assert '"banana" of the bool setting "FXAA" does not read as a bool' in out
    assert "1e-7" not in out
    # Nothing was saved: the file is the user's, byte for byte.
    assert path.read_text() == user


def test_a_held_lock_stops_no_import_and_an_unsaved_change_is_told_at_exit(tmp_path):
    # Another program holds the lock of the settings file and does not go on (stopped in its save):
    # the import reads the settings without it and says nothing; a change saved meanwhile cannot
    # reach the file, and the script's exit says so on standard error. The lock is the one other
    # tools take too (flock on config.xml.lock beside the file).
    import fcntl
    home = tmp_path / "home"
    path = seed(home)
    lock = os.open(str(path) + ".lock", os.O_RDONLY | os.O_CREAT)
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        out, err = run_python(home, textwrap.dedent(SETTER) + textwrap.dedent("""
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                import lumetra
            print(len(caught))
            set_int("skyboxID", 6)
            """))
        assert out == "0\n", out + err
        assert ('RuntimeWarning: The settings this program changed were not saved ("skyboxID"): another program held '
                'the lock %s.lock until this program ended' % path) in err, err
        assert path.read_text() == USER_SETTINGS
    finally:
        os.close(lock)
    # Free again: the next save writes.
    run_python(home, textwrap.dedent(SETTER) + 'set_int("skyboxID", 7)\n')
    assert settings(path)[("int", "skyboxID")] == "7"
