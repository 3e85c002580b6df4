# The volume library from scripts: VolumeLibrary and LibraryEntry rows, their defaults and
# overload forms, entries crossing by value, and the library file they share with the engine
# (in this test's own home).
import json
import os
import subprocess
import sys

import numpy as np
import pytest

import _lumetra
import lumetra
from conftest import null_message, overload_message, raises_exactly, type_message

ENTRY = "VolumeLibrary::LibraryEntry const &"


def entry(name, path="", notes=""):
    e = lumetra.LibraryEntry()
    e.name, e.path, e.notes = name, path, notes
    return e


def test_a_new_entry_holds_the_defaults():
    e = lumetra.LibraryEntry()
    assert (e.isSigned, e.local, e.mandatory, e.type, e.grade) == (2, True, False, 0, 0)
    for field in ("path", "displayPath", "notes", "name", "voxelSize", "thumbnail", "creationDate", "dataType"):
        assert getattr(e, field) == ""
    assert lumetra.LibraryEntry_SPARSE == 1 and lumetra.LibraryEntry_UNKNOWN == 2


def test_entry_rows():
    assert _lumetra.LibraryEntry_GetTypeString(0) == "dense"
    assert _lumetra.LibraryEntry_GetTypeString(1) == "sparse"
    assert _lumetra.LibraryEntry_GetTypeString(5) == ""
    with raises_exactly(TypeError, type_message("LibraryEntry_GetTypeString", 1,
                                                "VolumeLibrary::LibraryEntry::Type")):
        _lumetra.LibraryEntry_GetTypeString("dense")
    e = lumetra.LibraryEntry()
    with raises_exactly(TypeError, type_message("LibraryEntry_mandatory_set", 2, "bool")):
        _lumetra.LibraryEntry_mandatory_set(e, 1)
    with raises_exactly(TypeError, type_message("LibraryEntry_local_set", 2, "bool")):
        _lumetra.LibraryEntry_local_set(e, 0)
    with raises_exactly(OverflowError, type_message("LibraryEntry_grade_set", 2, "int")):
        _lumetra.LibraryEntry_grade_set(e, 2 ** 31)
    with raises_exactly(TypeError, type_message("LibraryEntry_isSigned_set", 2,
                                                "VolumeLibrary::LibraryEntry::Signed")):
        _lumetra.LibraryEntry_isSigned_set(e, 1.5)
    with raises_exactly(ValueError, null_message("LibraryEntry_notes_set", 2, "std::string const &")):
        _lumetra.LibraryEntry_notes_set(e, None)
    e.grade, e.isSigned, e.mandatory = -3, 1, True
    assert (e.grade, e.isSigned, e.mandatory) == (-3, 1, True)


def test_lookups_return_copies_and_defaults():
    library = lumetra.VolumeLibrary()
    # A new library holds nothing and reads no file.
    assert len(library.GetLibraryEntries()) == 0
    missing = library.GetEntry("nothing")
    assert isinstance(missing, lumetra.LibraryEntry) and missing.name == "" and missing.path == ""
    assert library.GetProjectByHash("abc").name == ""
    assert library.GetEntryFromPath("/x.vxg").path == ""
    assert library.GetHashByProject("nothing") == ""
    assert library.HasEntry("nothing") is False and library.HasProjectFile("/x.vxg") is False

    # Stored without further arguments: under its name, no hash, saved and read back.
    library.PutEntry(entry("brain", "/data/brain/brain.vxg", "first"))
    assert library.HasEntry("brain") and library.HasProjectFile("/data/brain/brain.vxg")
    assert library.GetHashByProject("brain") == ""
    with open(library.GetFilePath(), encoding="utf-8") as f:
        assert "brain.vxg" in f.read()
    # A copy's change stays in the copy until it is stored again.
    copy = library.GetEntry("brain")
    copy.notes = "changed"
    assert library.GetEntry("brain").notes == "first"
    library.PutEntry(copy, "hash1", False)
    assert library.GetEntry("brain").notes == "changed"
    assert library.GetProjectByHash("hash1").name == "brain"
    assert library.GetHashByProject("brain") == "hash1"
    # An entry without a name stores nothing.
    library.PutEntry(entry("", "/data/none.vxg"), "", False)
    assert not library.HasProjectFile("/data/none.vxg")

    # Another library object reads what was saved.
    other = lumetra.VolumeLibrary()
    other.ReloadLibrary()
    assert other.GetEntry("brain").path == "/data/brain/brain.vxg"
    entries = other.GetLibraryEntries()
    assert isinstance(entries, lumetra.VolumeLibraryList) and [e.name for e in entries] == ["brain"]
    assert other.GetLibraryEntries() is not entries

    library.DeleteEntry("brain")
    assert not library.HasEntry("brain")


def test_folder_rows_and_their_defaults():
    library = lumetra.VolumeLibrary()
    library.AddFolder("Demo")                 # not synced, saved
    library.AddFolder("Synced", True, False)  # synced, not saved
    assert list(library.GetFolders()) == ["Demo"]
    assert isinstance(library.GetFolders(), lumetra.StringList)
    assert list(library.GetFolders(True)) == ["Synced"]
    library.UpdateFolder("Demo", "Demo2")
    assert list(library.GetFolders(False)) == ["Demo2"]
    reloaded = lumetra.VolumeLibrary()
    reloaded.ReloadLibrary()
    assert "Demo" in list(reloaded.GetFolders()) or "Demo2" in list(reloaded.GetFolders())
    library.PutEntry(entry("cell", "/data/cell.vxg"), "", False)
    shown = library.GetEntry("cell")
    shown.displayPath = "Demo2"
    library.PutEntry(shown, "", False)
    # Only a folder: entries removed, the plain list, saved.
    library.DeleteFolder("Demo2")
    assert list(library.GetFolders()) == [] and not library.HasEntry("cell")

    with raises_exactly(TypeError, overload_message("VolumeLibrary_GetFolders", [
            "VolumeLibrary::GetFolders(bool) const", "VolumeLibrary::GetFolders() const"])):
        _lumetra.VolumeLibrary_GetFolders(library, 1)


def test_created_entries_and_the_callback():
    library = lumetra.VolumeLibrary()
    made = library.CreateEntryFromPath("/data/a/a.vxg", "a")
    assert isinstance(made, lumetra.LibraryEntry)
    assert made.path == "/data/a/a.vxg" and made.name == "a"
    assert not library.HasEntry("a")  # built, not stored
    with raises_exactly(TypeError, type_message("VolumeLibrary_CreateEntryFromPath", 2, "std::string")):
        _lumetra.VolumeLibrary_CreateEntryFromPath(library, None, "a")
    # None is no entry: no form of the overloaded row takes it.
    with raises_exactly(TypeError, overload_message("VolumeLibrary_PutEntry", [
            "VolumeLibrary::PutEntry(%s,std::string const &,bool)" % ENTRY,
            "VolumeLibrary::PutEntry(%s,std::string const &)" % ENTRY,
            "VolumeLibrary::PutEntry(%s)" % ENTRY])):
        _lumetra.VolumeLibrary_PutEntry(library, None)
    # Only None can be stored from a script: it clears the callback, and triggering does nothing.
    assert library.SetRemoteProjectOpenedCallback(None) is None
    assert library.TriggerRemoteProjectOpenedCallback("a") is None
    assert library.RenameEntry("b", "/data/not-there.vxg") == ""
    assert library.SaveLibrary() is None
    json.loads(open(library.GetFilePath(), encoding="utf-8").read())
    _lumetra.delete_VolumeLibrary(library)


def run_script(home, script):
    """Runs script with the module in a process of its own whose folders lie below home."""
    environment = dict(os.environ, LUMETRA_HOME=str(home))
    return subprocess.Popen([sys.executable, "-c", "import lumetra, sys\n" + script], env=environment,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(process):
    out, err = process.communicate(timeout=120)
    assert process.returncode == 0, err
    return out


def test_two_processes_share_one_library_without_losing_entries(tmp_path):
    home = tmp_path / "home"
    # The first program saves an entry and a folder.
    finish(run_script(home, "library = lumetra.VolumeLibrary()\n"
                            "e = lumetra.LibraryEntry(); e.name, e.path = 'first', '/data/first.vxg'\n"
                            "library.PutEntry(e, 'h1')\nlibrary.AddFolder('FromFirst')\n"))
    # The second lists it without a reload; both hold the library open, each changes it, and each
    # save keeps what the other saved.
    second = run_script(home, "library = lumetra.VolumeLibrary()\n"
                              "print([e.name for e in library.GetLibraryEntries()], list(library.GetFolders()))\n"
                              "sys.stdout.flush(); sys.stdin.readline()\n"
                              "e = lumetra.LibraryEntry(); e.name, e.path = 'second', '/data/second.vxg'\n"
                              "library.PutEntry(e, '', False)\nlibrary.DeleteEntry('first')\n"
                              "library.SaveLibrary()\n")
    assert second.stdout.readline().strip() == "['first'] ['FromFirst']"
    third = run_script(home, "library = lumetra.VolumeLibrary()\nlibrary.GetLibraryEntries()\n"
                             "sys.stdout.write('loaded\\n'); sys.stdout.flush(); sys.stdin.readline()\n"
                             "e = lumetra.LibraryEntry(); e.name, e.path = 'third', '/data/third.vxg'\n"
                             "library.PutEntry(e)\nlibrary.AddFolder('FromThird')\n")
    assert third.stdout.readline().strip() == "loaded"
    second.stdin.write("\n")
    finish(second)
    third.stdin.write("\n")
    finish(third)
    path = home / "ProgramData" / "Voxaria" / "VoxariaProjectsLibrary.json"
    document = json.load(open(path, encoding="utf-8"))
    # "first" was removed by the second program, which the third never saw change: it stays gone.
    assert sorted(document["Projects"]) == ["second", "third"]
    assert document["Folders"] == ["FromFirst", "FromThird"]
    assert "h1" not in document.get("Hashes", {})


def test_entries_made_from_a_project_carry_its_facts(tmp_path):
    project = lumetra.CreateProject(lumetra.path(str(tmp_path)), "cells")
    project.Init(lumetra.UINT16, lumetra.SingleChannel, lumetra.ivec3(8, 8, 4), 1, 1)
    for node in range(9):
        block = np.zeros((4, 8, 8), dtype=np.uint16)
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    project.SetVoxelSize(lumetra.vec3(0.5, 0.5, 2))
    project.SetVoxelUnit("\u00b5m")
    project.SetProjectCreationTime()
    created = project.GetProjectCreationTime()
    project.Close()
    library = lumetra.VolumeLibrary()
    made = library.CreateEntryFromPath(str(tmp_path / "cells" / "cells.vxg"), "cells", "trial")
    assert (made.voxelSize, made.dataType, made.creationDate) == ("0.5 x 0.5 x 2 \u00b5m", "16-Bit", created)
    assert created != ""
    assert made.displayPath == "trial"
    assert list(library.GetFolders()).count("trial") == 1
    assert not any(f.startswith("Library") for f in library.GetFolders())
