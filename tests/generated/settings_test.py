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
    out, err = run_python(home, with_project("""
        warnings.simplefilter("error")
        trace, stp, out = sys.argv[2:]
        assert project.ImportSkeletonSWC("default", [trace]) is True
        assert project.ExportSkeletonSWC("default", out) is True
        assert project.ImportMeshOBJsSync("default", [stp]) is True
        project.Close()
        """), tmp_path, tmp_path / "trace.swc", step_cube, tmp_path / "out.swc")
    # The user's two settings stay as they were; the calls changed none, so nothing else was
    # written into the file.
    assert settings(path) == {("bool", "loopControl"): "False", ("bool", "autoCountVROff"): "True"}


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
    # the script has and one the script's file lacked: the script's calls change no setting, so
    # they leave that file as the other program wrote it. (A write that merges its changes into
    # what the file holds meanwhile is checked in the settings store's own tests.)
    home = tmp_path / "home"
    path = seed(home, '<?xml version="1.0"?>\n<config>\n\t<bool name="loopControl" value="True" />\n</config>\n')
    (tmp_path / "trace.swc").write_text("1 1 0 0 0 2 -1\n2 3 4 0 0 1 1\n")
    run_python(home, with_project("""
        config, trace, out = sys.argv[2:]
        text = open(config).read()
        text = text.replace('value="True"', 'value="False"')
        text = text.replace("</config>", '\t<string name="swcTypes" value="0:Mine" />\\n</config>')
        open(config, "w").write(text)
        assert project.ImportSkeletonSWC("default", [trace]) is True
        assert project.ExportSkeletonSWC("default", out) is True
        project.Close()
        """), tmp_path, path, tmp_path / "trace.swc", tmp_path / "out.swc")
    assert settings(path) == {("bool", "loopControl"): "False", ("string", "swcTypes"): "0:Mine"}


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
