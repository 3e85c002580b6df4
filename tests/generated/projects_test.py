# Projects from Python: the life cycle of a block-file project written block by block, block
# reads (polled and synchronous), the cache budget, metadata read back with python3-plyvel
# (LevelDB) and written by it, experiments and their records, finding and opening project
# files, the signing road, and the rows' argument rules.
import base64
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import threading
import time

import numpy as np
import plyvel
import pytest
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

import _lumetra
import lumetra
from conftest import null_message, other_thread_ran_during, overload_message, raises_exactly, type_message

HERE = os.path.dirname(os.path.abspath(__file__))
VOLUME_FIXTURES = os.path.join(HERE, "..", "foundation", "voxels", "volume_fixtures.py")
BLOCK = (8, 8, 4)  # x, y, z
NODES = 9          # a root and its eight children
RNG = np.random.default_rng(11)


def P(text):
    return lumetra.path(str(text))


def ivec3(x, y, z):
    return lumetra.ivec3(x, y, z)


def as_array(raster):
    return lumetra.GetRasterAsNumpyArray(raster)[..., 0]


def wait_for_block(project, frame, node, seconds=60):
    """Project_GetBlock repeated until the background read has put the block into the cache."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        block = project.GetBlock(frame, node, True)
        if block.Valid():
            return block
        time.sleep(0.002)
    raise AssertionError("block %d of frame %d was never read" % (node, frame))


def write_project(directory, name, blocks):
    """The conversion road of a script: CreateProject, Init, AddBlock per block, finish."""
    project = lumetra.CreateProject(P(directory), name)
    assert project.GetStatus() == lumetra.PS_INVALID
    project.Init(lumetra.UINT16, lumetra.SingleChannel, ivec3(*BLOCK), 1, 1)
    assert project.GetStatus() == lumetra.PS_CONVERTING
    assert (project.GetFrameCount(), project.GetPyramidHeight(), project.GetTreeK()) == (1, 1, 8)
    for node, block in blocks.items():
        assert project.AddBlock(lumetra.GetRasterFromNumpyArray(block), 0, node, lumetra.MemoryReservation(), False)
    project.FinilizeConversion()
    assert project.GetStatus() == lumetra.PS_CONVERSION_DONE
    return project


@pytest.fixture
def blocks():
    return {node: RNG.integers(0, 65536, BLOCK[::-1], dtype=np.uint16) for node in range(NODES)}


@pytest.fixture
def written(tmp_path, blocks):
    """The folder of a complete project "proj" (closed again)."""
    project = write_project(tmp_path, "proj", blocks)
    project.Close()
    return tmp_path / "proj"


def store(folder, name="proj"):
    return plyvel.DB(str(folder / (".%s_meta" % name)))


def test_a_written_project_reads_back_block_by_block(written, blocks):
    project = lumetra.OpenProject(P(written))
    assert project.GetStatus() == lumetra.PS_VALID
    size = project.GetBlockSize()
    assert (size.x, size.y, size.z) == BLOCK
    assert project.GetDataType() == lumetra.UINT16 and project.GetChannelCount() == lumetra.SingleChannel
    assert project.GetProjectName() == "proj"
    assert project.GetPathToVxgFile().string() == str(written / "proj.vxg")
    # Without load nothing is queued; with load the block arrives once the read is done.
    assert not project.GetBlock(0, 5, False).Valid()
    np.testing.assert_array_equal(as_array(wait_for_block(project, 0, 5)), blocks[5])
    for node in range(NODES):
        read = project.GetBlockSynchronous(0, node, lumetra.MemoryReservation(), node % 2 == 0)
        np.testing.assert_array_equal(as_array(read), blocks[node])
    assert project.DoesBlockExist(0, 0) and project.DoesBlockExist(0, NODES - 1)
    assert not project.DoesBlockExist(99, 0) and not project.DoesBlockExist(0, NODES)
    # The block hash is the SHA-256 of the root block's bytes.
    assert project.GetBlockHash() == ""
    project.CreateBlockHash()
    assert project.GetBlockHash() == hashlib.sha256(blocks[0].tobytes()).hexdigest()


def test_blocks_of_a_project_in_the_wrong_state(tmp_path, blocks, capfd):
    project = write_project(tmp_path, "done", blocks)
    capfd.readouterr()
    # Refused by the engine with a report: the reads raise with it.
    state = "Project is not in correct state for getting block"
    with raises_exactly(RuntimeError, "block 0 of frame 0 could not be read: " + state):
        project.GetBlock(0, 0, True)
    with raises_exactly(RuntimeError, "block 0 of frame 0 could not be read: " + state):
        project.GetBlockSynchronous(0, 0, lumetra.MemoryReservation(), False)
    # The exception carries the report: nothing else is printed.
    printed = capfd.readouterr()
    assert (printed.out, printed.err) == ("", "")
    # A call that returns prints the engine's report after it.
    project.FinilizeConversion()
    assert "Project is not in conversion state, but 'FinalizeConversion' was called." in capfd.readouterr().out
    assert project.GetStatus() == lumetra.PS_CONVERSION_DONE
    for made in (lumetra.Project(), lumetra.CreateTestProject(), lumetra.Project.CreateTestProject(),
                 lumetra.Project.CreateImaris(), lumetra.Project.CreateMouselight()):
        assert made.GetStatus() == lumetra.PS_INVALID


def test_opening_and_reading_what_is_not_there_raises(tmp_path, written, capfd):
    with pytest.raises(FileNotFoundError) as missing:
        lumetra.OpenProject(tmp_path / "missing")
    assert (missing.value.errno, missing.value.filename) == (2, str(tmp_path / "missing"))
    with pytest.raises(FileNotFoundError):
        lumetra.OpenMouselight(tmp_path / "missing.json")
    # A file that is not a project: OSError with the engine's reason.
    (tmp_path / "other").mkdir()
    (tmp_path / "other" / "notes.txt").write_text("hello")
    with raises_exactly(OSError, "the project %s could not be opened: %s is not a project this build can open"
                        % (tmp_path / "other", tmp_path / "other")):
        lumetra.OpenProject(tmp_path / "other")
    # Blocks outside the project: IndexError, before the project is asked (nothing is printed).
    project = lumetra.OpenProject(written)
    capfd.readouterr()
    outside = "block %d is outside the project's 9 blocks per frame (pyramid height 1)"
    for read in (lambda f, n: project.GetBlock(f, n, True),
                 lambda f, n: project.GetBlockSynchronous(f, n, lumetra.MemoryReservation(), False)):
        with raises_exactly(IndexError, outside % NODES):
            read(0, NODES)
        with raises_exactly(IndexError, outside % -1):
            read(0, -1)
        with raises_exactly(IndexError, "frame 1 is outside the project's 1 frame"):
            read(1, 0)
    assert capfd.readouterr().out == ""
    # Lists of paths may be Python sequences of str or os.PathLike objects.
    with pytest.raises(FileNotFoundError):
        project.ImportSkeletonSWC("default", [tmp_path / "a.swc", str(tmp_path / "b.swc")])
    with pytest.raises(FileNotFoundError):
        project.ImportMeshOBJsSync("default", (str(tmp_path / "a.obj"), tmp_path / "b.obj"))
    # A block whose record is damaged: RuntimeError naming the block and the reason.
    del project
    vxg = written / "proj.vxg"
    data = bytearray(vxg.read_bytes())
    # The middle of the file lies in the block records (the header is before them, the index
    # after); their digests no longer match.
    middle = len(data) // 2
    data[middle:middle + 64] = bytes(b ^ 0xFF for b in data[middle:middle + 64])
    vxg.write_bytes(bytes(data))
    project = lumetra.OpenProject(written)
    failures = 0
    for node in range(NODES):
        try:
            project.GetBlockSynchronous(0, node, lumetra.MemoryReservation(), False)
        except RuntimeError as e:
            assert str(e).startswith("block %d of frame 0 could not be read: " % node)
            failures += 1
    assert failures > 0


def test_a_damaged_block_file_opens_read_only_with_its_whole_records(tmp_path, written, blocks, capfd):
    vxg = written / "proj.vxg"
    whole = vxg.read_bytes()
    # The last 100 bytes gone (the tail cut): every record is whole, and reads as written.
    vxg.write_bytes(whole[:-100])
    capfd.readouterr()
    with pytest.warns(RuntimeWarning, match="is damaged: it ends inside its tail .*; it is open read-only"):
        project = lumetra.OpenProject(written)
    assert project.GetStatus() == lumetra.PS_VALID
    assert "9 of its 9 block records can be read" in project.GetDamage()
    for node in range(NODES):
        block = project.GetBlockSynchronous(0, node, lumetra.MemoryReservation(), False)
        np.testing.assert_array_equal(as_array(block), blocks[node])
    assert not project.AddBlock(lumetra.GetRasterFromNumpyArray(blocks[0]), 0, 0, lumetra.MemoryReservation(), False)
    project.Close()
    assert vxg.read_bytes() == whole[:-100]
    # Half of the file gone: the records before the cut read as written; the lost ones raise with
    # the reason, and nothing is printed beside the exception.
    vxg.write_bytes(whole[: len(whole) // 2])
    with pytest.warns(RuntimeWarning, match="is damaged: it ends inside the block record at byte"):
        project = lumetra.OpenProject(written)
    capfd.readouterr()
    read, lost = [], []
    for node in range(NODES):
        try:
            project.GetBlockSynchronous(0, node, lumetra.MemoryReservation(), False)
            read.append(node)
        except RuntimeError as e:
            assert "its record was lost with the damaged part of the file" in str(e)
            lost.append(node)
    assert read and lost
    printed = capfd.readouterr()
    assert (printed.out, printed.err) == ("", "")
    # The records end where the file's first half ends: those read are whole before it, as
    # Python's own walk over the records' headers (magic, stored size) finds them.
    at, found = 36, []
    while at + 32 <= len(whole) // 2 and whole[at:at + 4] == b"VXBK":
        node, raw, stored = struct.unpack_from("<iIi", whole, at + 8)
        end = at + 32 + (raw if stored < 0 else stored)
        if end > len(whole) // 2:
            break
        found.append(node)
        at = end
    assert sorted(read) == sorted(found)


def test_signing_an_open_project_says_why_in_one_line(written, capfd):
    project = lumetra.OpenProject(P(written))
    capfd.readouterr()
    assert lumetra.Sign(P(written)) is False
    assert capfd.readouterr().out == "Error: The project is open; close it before signing it.\n"
    project.Close()


def test_the_project_lives_while_a_handle_does(written, blocks):
    first = lumetra.OpenProject(P(written))
    second = lumetra.OpenProject(P(written))
    first.SetCitation("shared")
    assert second.GetCitation() == "shared"
    assert lumetra.WasProjectFileOpened(P(written))
    del first
    assert second.GetCitation() == "shared"
    second.Close()
    # Rows refuse the emptied handle; closing again and asking the status are harmless.
    with raises_exactly(ValueError, "in method 'Project_GetFrameCount', argument 1 of type "
                        "'ProjectIO::Project const *': the project has been closed"):
        second.GetFrameCount()
    with pytest.raises(ValueError, match="the project has been closed"):
        second.GetLabels("default")
    second.Close()
    assert second.GetStatus() == lumetra.PS_INVALID
    del second
    assert not lumetra.WasProjectFileOpened(P(written))
    third = lumetra.OpenProject(P(written))
    assert third.GetStatus() == lumetra.PS_VALID and third.GetCitation() == "shared"


def test_project_wide_metadata_reads_back_with_plyvel(written):
    project = lumetra.OpenProject(P(written))
    assert project.GetVoxelUnit() == "??"
    v = project.GetVoxelSize()
    assert (v.x, v.y, v.z) == (1, 1, 1)
    project.SetVoxelUnit("mm")
    project.SetVoxelSize(lumetra.vec3(0.5, 0.25, 2.0))
    project.SetCitation("Doe et al.")
    project.SetSampleWeight(1.5)
    project.SetAcquisitionCoordinate(lumetra.vec3(1, -2, 3.5))
    project.SetLiveAcquisitionDirectory("/data/live")
    project.SetLiveFilesPerImage(7)
    project.SetProjectCreationTime()
    stamp = project.GetProjectCreationTime()
    assert len(stamp) == 20 and stamp[10] == "T" and stamp.endswith("Z")
    assert (project.GetVoxelUnit(), project.GetCitation(), project.GetSampleWeight()) == ("mm", "Doe et al.", 1.5)
    assert project.GetLiveFilesPerImage() == 7 and project.GetLiveAcquisitionDirectory() == "/data/live"
    project.Close()
    del project

    def text(value):
        return struct.pack("<i", len(value)) + value

    db = store(written)
    assert db.get(b"voxelUnit") == text(b"mm")
    assert db.get(b"voxelSize") == struct.pack("<3f", 0.5, 0.25, 2.0)
    assert db.get(b"citation") == text(b"Doe et al.")
    assert db.get(b"sampleWeight") == struct.pack("<f", 1.5)
    assert db.get(b"acquisitionCoordinate") == struct.pack("<3f", 1, -2, 3.5)
    assert db.get(b"liveDirectory") == text(b"/data/live")
    assert db.get(b"liveFilesPerImage") == struct.pack("<i", 7)
    assert db.get(b"creationTimestamp") == text(stamp.encode())
    # Values another writer put into the store: a grey-level estimate and the Latin-1 unit.
    db.put(b"estimatedGrayLevelCh1", struct.pack("<Q", 2 ** 40 + 3))
    db.put(b"voxelUnit", text(b"\xb5m"))
    db.close()
    project = lumetra.OpenProject(P(written))
    assert project.GetTotalGrayLevelEstimate(0) == 2 ** 40 + 3
    assert project.GetTotalGrayLevelEstimate(1) == 0
    assert project.GetVoxelUnit() == "\u03bcm"


def test_skeletons_go_through_swc_files(written, tmp_path):
    """SWC files in and out through the Project rows: an import then an export gives back the
    input trace (one file per tree, vertices renumbered from 1 in depth-first order); a file that
    does not parse leaves the stored trace as it was."""
    source = tmp_path / "cell.swc"
    lines = ["1 1 0 0 0 2.5 -1", "2 3 1.5 0 0 1 1", "3 3 2.5 1 0 0.5 2", "4 3 2.5 -1 -0.25 0.5 2",
             "5 2 -1 0 0 0.75 1"]
    source.write_text("# from a tool\n" + "\n".join(lines) + "\n")
    project = lumetra.OpenProject(P(written))
    assert project.ImportSkeletonSWC("default", [source]) is True
    assert project.GetNumberOfSkeletonNodes("default") == 5
    assert project.ExportSkeletonSWC("default", str(tmp_path / "out.swc")) is True
    written_lines = [line for line in (tmp_path / "out00000.swc").read_text().splitlines()
                     if line and not line.startswith("#")]
    assert [[float(x) for x in line.split()] for line in written_lines] == \
        [[float(x) for x in line.split()] for line in ["1 1 0 0 0 2.5 -1", "2 3 1.5 0 0 1 1", "3 3 2.5 1 0 0.5 2",
                                                       "4 3 2.5 -1 -0.25 0.5 2", "5 2 -1 0 0 0.75 1"]]
    assert not (tmp_path / "out00001.swc").exists()
    # The adjacency export writes two files beside the path.
    assert project.ExportAdjacencyListCSV("default", str(tmp_path / "lists.csv")) is True
    assert (tmp_path / "lists_adjacency.csv").read_text().splitlines()[:3] == \
        ["Node ID, Adjacent Node IDs", "2, 3, 6", "3, 2, 4, 5"]
    assert (tmp_path / "lists_positions.csv").read_text().splitlines()[1] == "2, 0.0000, 0.0000, 0.0000, 2.5000, 1"
    # A damaged file: refused, the trace stays.
    (tmp_path / "bad.swc").write_text("1 1 0 0 zero 1 -1\n")
    with pytest.raises(RuntimeError, match='^ImportSkeletonSWC failed: SWC import: .*bad.swc line 1: the z "zero" is '
                                           'not a number in range; the stored trace is unchanged$'):
        project.ImportSkeletonSWC("default", [tmp_path / "bad.swc"])
    assert project.GetNumberOfSkeletonNodes("default") == 5
    project.Close()


def test_traces_are_stored_in_generations_that_an_import_replaces_whole(written, tmp_path):
    """The stored trace as python3-plyvel reads it: an import into an empty trace stores its
    records under their plain names; the next import writes its own generation ("swcGen::1::" +
    the names, named in "swcGeneration") and leaves nothing of the trace before; the one after
    that the plain names again. An import that a crash left unfinished (its records written in
    part, recorded as under way) is dropped at the next opening with a RuntimeWarning, the trace
    before it kept."""
    swc = tmp_path / "cell.swc"
    traces = ["1 1 0 0 0 2.5 -1\n2 3 1.5 0 0 1 1\n3 3 2.5 1 0 0.5 2\n", "1 1 0 0 0 2.5 -1\n2 3 4 0 0 1 1\n",
              "1 1 0 0 0 2.5 -1\n2 3 5 0 0 1 1\n3 3 6 0 0 1 2\n4 3 7 0 0 1 3\n"]
    for generation, text in enumerate(traces):
        generation %= 2
        swc.write_text(text)
        count = text.count("\n")
        project = lumetra.OpenProject(P(written))
        assert project.ImportSkeletonSWC("default", [swc]) is True
        project.Close()
        db = store(written)
        assert db.get(b"default::swcGeneration") == (struct.pack("<q", 1) if generation else None)
        prefix = b"default::swcGen::1::" if generation else b"default::"
        vertices = dict(db.iterator(prefix=prefix + b"swcVertices::"))
        assert sorted(vertices) == [prefix + b"swcVertices::%d" % i for i in range(1, count + 1)]
        assert struct.unpack("<qdddfBi", vertices[prefix + b"swcVertices::2"])[:5] == (
            2, float(text.splitlines()[1].split()[2]), 0.0, 0.0, 1.0)
        assert [k for k, _ in db.iterator(prefix=prefix + b"edge::")] == \
            [prefix + b"edge::%d-%d" % (i, i + 1) for i in range(1, count)]
        others = [k for k, _ in db.iterator(prefix=b"default::")
                  if not k.startswith((prefix + b"swcVertices::", prefix + b"edge::")) and k != b"default::swcGeneration"]
        assert others == [] and list(db.iterator(prefix=b"::swcReplace::")) == []
        db.close()

    # An import stopped in its writing: generation 1 written in part, recorded as being written.
    db = store(written)
    db.put(b"::swcReplace::default", b"\x01" + struct.pack("<q", 1))
    db.put(b"default::swcGen::1::swcVertices::7", struct.pack("<qdddfBi", 7, 1, 2, 3, 1, 0, 3))
    db.close()
    with pytest.warns(RuntimeWarning, match='an import into the experiment "default" did not finish .*the 1 records '
                                            'it had written were dropped, and the trace is the one stored before'):
        project = lumetra.OpenProject(P(written))
    assert project.GetNumberOfSkeletonNodes("default") == 4
    project.Close()
    db = store(written)
    assert list(db.iterator(prefix=b"default::swcGen::")) == [] and list(db.iterator(prefix=b"::swcReplace::")) == []
    db.close()


def test_an_archive_put_back_is_set_aside_unless_it_is_newer(written):
    """A snapshot's older archive copied back beside the newer store is set aside, the store kept;
    a newer one (from a copy of the project that went on elsewhere) replaces the store, which is
    kept aside. Both choices are RuntimeWarnings."""
    vxm = written / "proj.vxm"
    project = lumetra.OpenProject(P(written))
    project.SetCitation("first")
    project.Close()
    snapshot = vxm.read_bytes()
    project = lumetra.OpenProject(P(written))
    project.SetCitation("second")
    project.Close()
    vxm.write_bytes(snapshot)
    with pytest.warns(RuntimeWarning, match="is not the store's own and not newer .*the archive is of close 2, the "
                                            "store's last archive of close 3.*set aside as .*proj.vxm.older"):
        project = lumetra.OpenProject(P(written))
    assert project.GetCitation() == "second"
    project.Close()
    assert (written / "proj.vxm.older").read_bytes() == snapshot

    elsewhere = written.parent / "elsewhere"
    shutil.copytree(written, elsewhere)
    project = lumetra.OpenProject(P(elsewhere))
    project.SetCitation("elsewhere")
    project.Close()
    shutil.copyfile(elsewhere / "proj.vxm", vxm)
    with pytest.warns(RuntimeWarning, match="is older than the archive .*close 5 against the store's last, 4.*kept as "
                                            ".*proj_meta.older"):
        project = lumetra.OpenProject(P(written))
    assert project.GetCitation() == "elsewhere"
    project.Close()


def test_a_project_open_in_another_process_is_refused(written):
    """A project whose metadata store another process holds (here python3-plyvel in a process of
    its own) does not open, and says why."""
    environment = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    holder = subprocess.Popen([sys.executable, "-c", "import plyvel, sys\ndb = plyvel.DB(sys.argv[1])\n"
                               "print('ready', flush=True)\nsys.stdin.read()\n", str(written / ".proj_meta")],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=environment, text=True)
    try:
        assert holder.stdout.readline() == "ready\n"
        with pytest.raises(OSError, match="could not be opened: .*is in use by another process .*is open in another "
                                          "process; it is not opened here"):
            lumetra.OpenProject(P(written))
    finally:
        holder.communicate("", timeout=60)
    project = lumetra.OpenProject(P(written))
    assert project.GetStatus() == lumetra.PS_VALID
    project.Close()


def test_experiments_and_their_records(written, capfd):
    project = lumetra.OpenProject(P(written))
    assert list(project.GetDBAccessor().GetDirectories()) == ["default"]
    capfd.readouterr()
    assert project.GetNumberOfCounts("absent") == 0
    assert "Specified dbAccessor directory does not exist" in capfd.readouterr().out
    assert project.GetCurrentExperiment() == "default"
    project.AddExperiment("mine")
    assert list(project.GetDBAccessor().GetDirectories()) == ["default", "mine"]
    assert project.GetNumberOfCounts("mine") == 0
    assert project.GetCurrentExperiment() == "mine"
    assert project.CreateLabel("mine", "a") and project.CreateLabel("mine", "b")
    labels = project.GetLabels("mine")
    assert isinstance(labels, lumetra.StringList) and list(labels) == ["a", "b"]
    assert project.DeleteLabel("mine", "a") and list(project.GetLabels("mine")) == ["b"]
    assert project.CreateTag("mine", "t")
    tags, again = project.GetTags("mine"), project.GetTags("mine")
    tags.append("x")
    assert list(again) == ["t"] and list(project.GetTags("mine")) == ["t"]
    assert project.SetDVIDFields("mine", "http://server", "uuid", "grey")
    assert (project.GetDVIDServer("mine"), project.GetDVIDUUID("mine"), project.GetDVIDDataTypeName("mine")) == (
        "http://server", "uuid", "grey")
    low, low1 = project.GetMinROIPoint("mine"), project.GetMinROIPoint("mine", 1)
    assert (low.x, low.y, low.z) == (low1.x, low1.y, low1.z) == (0, 0, 0)
    mask = lumetra.GetRasterFromNumpyArray(np.ones((2, 2, 2), np.uint8))
    assert not project.SetMaskRaster(mask, 1, "absent")
    assert project.SetMaskRaster(mask, 1, "mine")
    assert isinstance(project.GetCutplanes("mine"), lumetra.Vec4List)
    # The progress of the mesh job (items done, items in all) is a new pair object each time.
    progress, again = project.GetMeshIOItemizedProgress(), project.GetMeshIOItemizedProgress()
    assert isinstance(progress, lumetra.IntPair) and progress.thisown and progress.this != again.this
    assert (progress.first, progress.second) == tuple(progress) == (0, 0)
    project.Close()
    db = store(written)
    assert db.get(b"mine::labels:: b") == struct.pack("<i", 1) + b"b"
    assert db.get(b"mine::labels:: a") is None
    assert db.get(b"mine::roiMask::1") is not None
    assert db.get(b"::dirs::mine") == struct.pack("<i", 4) + b"mine"
    db.close()


def test_the_cache_budget(written):
    project = lumetra.OpenProject(P(written))
    assert project.GetCacheSize() > 0
    project.SetMaxCacheSize(1000)
    assert project.GetCacheSize() <= 1000 and project.GetMaxCacheSize() == 1000
    project.SetMinCacheSize(2 ** 62)
    assert project.GetCacheSize() == 2 ** 62
    with raises_exactly(OverflowError, type_message("Project_SetMinCacheSize", 2, "size_t")):
        project.SetMinCacheSize(-1)
    reserver = project.GetReserver()
    assert isinstance(reserver, lumetra.MemoryReserver) and reserver.thisown


def test_waiting_rows_let_other_threads_run(written, blocks):
    project = lumetra.OpenProject(P(written))
    reservation = lumetra.MemoryReservation()
    assert other_thread_ran_during(lambda: project.GetBlockSynchronous(0, 3, reservation, False), 60)
    assert other_thread_ran_during(project.Wait, 60)
    # A row that does not wait keeps the lock: the thread does not run.
    assert not other_thread_ran_during(lambda: project.GetBlock(0, 3, False), 1)
    np.testing.assert_array_equal(as_array(project.GetBlockSynchronous(0, 3, reservation, False)), blocks[3])


def test_close_tells_its_progress_and_leaves_an_unchanged_archive(written):
    """Close lets another thread poll GetClosePercentage (0 while the project is open, 100 once it
    is closed, rising in between); a close with no change (reads only) leaves the metadata
    archive as it was, a change writes it again (stored entries that zipfile reads), and an
    archive that cannot be written raises from the poll, the store kept for the next close."""
    import zipfile
    vxm = written / "proj.vxm"
    project = lumetra.OpenProject(P(written))
    assert project.GetClosePercentage() == 0.0
    before = os.stat(vxm)
    project.Close()
    assert project.GetClosePercentage() == 100.0
    after = os.stat(vxm)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)
    assert not (written / "proj.bak").exists()
    # Reading calls store the experiment they read as the current one: once it is stored, that
    # is no change either.
    for session in range(2):
        project = lumetra.OpenProject(P(written))
        assert project.GetNumberOfSkeletonNodes("default") == 0
        project.Close()
        if session == 0:
            before = os.stat(vxm)
    after = os.stat(vxm)
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)

    # The close waits at its first report above 0 until a poll has read it (the module's seam for
    # this test), so the polls see it midway whatever the machine's speed.
    project = lumetra.OpenProject(P(written))
    project.AddExperiment("second")
    seen = []
    closing = threading.Thread(target=project.Close)
    lumetra._HoldClosesForAPoll(True)
    try:
        closing.start()
        while closing.is_alive():
            seen.append(project.GetClosePercentage())
            closing.join(0.001)
    finally:
        lumetra._HoldClosesForAPoll(False)
        closing.join()
    seen.append(project.GetClosePercentage())
    assert seen == sorted(seen) and seen[-1] == 100.0, seen
    assert any(0.0 < p < 100.0 for p in seen), seen
    assert os.stat(vxm).st_ino != before.st_ino and os.stat(written / "proj.bak").st_ino == before.st_ino
    with zipfile.ZipFile(vxm) as archive:
        assert archive.testzip() is None
        assert "CURRENT" in archive.namelist()

    project = lumetra.OpenProject(P(written))
    project.AddExperiment("third")
    (written / "proj.vxm.tmp" / "in the way").mkdir(parents=True)
    project.Close()
    with pytest.raises(RuntimeError, match=r"^the metadata archive could not be written: the file does not open: Is a directory \(errno 21\)$"):
        project.GetClosePercentage()
    shutil.rmtree(written / "proj.vxm.tmp")
    project = lumetra.OpenProject(P(written))
    assert "third" in project.GetDBAccessor().GetDirectories()
    project.Close()
    assert project.GetClosePercentage() == 100.0


def test_finding_project_files(tmp_path, written):
    assert not lumetra.IsAProjectFile(P(tmp_path / "missing"))
    assert not lumetra.IsAProjectFile(P(tmp_path / "missing"), None)
    assert lumetra.IsAProjectFile(P(written)) and lumetra.IsAProjectFile(P(written / "proj.vxg"))
    assert lumetra.IsAProjectFile(P(written), None)
    foreign = tmp_path / "foreign"
    foreign.mkdir()
    (foreign / "foreign.vxg").write_bytes(b"xxxx" + bytes(60))
    assert not lumetra.IsAProjectFile(P(foreign))
    (foreign / "foreign.ims").write_bytes(b"\x89HDF")
    assert lumetra.IsAProjectFile(P(foreign))
    # A path may be a str, bytes or os.PathLike too.
    assert lumetra.IsAProjectFile(str(written)) and lumetra.IsAProjectFile(written / "proj.vxg", None)
    assert lumetra.OpenProject(str(written)).GetStatus() == lumetra.PS_VALID
    assert lumetra.OpenProject(os.fsencode(written)).GetStatus() == lumetra.PS_VALID
    with raises_exactly(TypeError, overload_message("IsAProjectFile", [
            "ProjectIO::IsAProjectFile(fs::path)", "ProjectIO::IsAProjectFile(fs::path,bool *)"])):
        lumetra.IsAProjectFile(5)
    with raises_exactly(TypeError, type_message("OpenProject", 1, "fs::path")):
        lumetra.OpenProject(5)
    with raises_exactly(ValueError, null_message("GenerateKey", 2, "fs::path")):
        lumetra.GenerateKey(P(written), None)
    with raises_exactly(TypeError, type_message("CreateProject", 2, "std::string")):
        lumetra.CreateProject(P(tmp_path), None)
    with raises_exactly(TypeError, overload_message("new_Project", [
            "ProjectIO::Project::Project()", "ProjectIO::Project::Project(ProjectIO::ProjectImplInterfacePtr)"])):
        _lumetra.new_Project(None)
    with pytest.raises(TypeError, match="takes no arguments"):
        _lumetra.CreateTestProject(1)


def test_creating_over_an_existing_project(tmp_path, written, blocks):
    # An existing project (or any file of that name) is never destroyed by creating another: the
    # call raises, and every file of the project stays as it was.
    (written / "extra.txt").write_text("old")
    before = {f.name: f.read_bytes() for f in written.iterdir() if f.is_file()}
    assert "proj.vxg" in before and len(before["proj.vxg"]) > 0
    with raises_exactly(FileExistsError, "a project or file named 'proj' already exists in %s: it is not "
                        "overwritten" % tmp_path):
        lumetra.CreateProject(P(tmp_path), "proj")
    assert {f.name: f.read_bytes() for f in written.iterdir() if f.is_file()} == before
    assert lumetra.OpenProject(P(written)).GetStatus() == lumetra.PS_VALID
    (tmp_path / "plain").write_text("a file")
    with pytest.raises(FileExistsError):
        lumetra.CreateProject(P(tmp_path), "plain")
    assert (tmp_path / "plain").read_text() == "a file"
    # Names that are not plain file names erase nothing.
    keep = tmp_path / "keep.txt"
    keep.write_text("keep")
    for name in ("", "..", "a/b"):
        assert lumetra.CreateProject(P(tmp_path), name).GetStatus() == lumetra.PS_INVALID
    assert keep.read_text() == "keep"


@pytest.fixture(scope="module")
def imaris(tmp_path_factory):
    file = tmp_path_factory.mktemp("ims") / "volume.ims"
    subprocess.run([sys.executable, VOLUME_FIXTURES, "ims", str(file), "20", "12", "10", "2", "1", "uint8", "1"],
                   check=True)
    return file


def test_imaris_projects(imaris, capfd):
    project = lumetra.OpenProject(P(imaris))
    assert project.GetStatus() == lumetra.PS_VALID and project.GetPyramidHeight() == 1
    assert not project.AddBlock(lumetra.Raster(), 0, 0, lumetra.MemoryReservation(), False)
    assert wait_for_block(project, 0, 0).Valid()
    assert project.DoesBlockExist(0, 3)
    capfd.readouterr()
    assert lumetra.GenerateKey(P(imaris), P(imaris.parent)) == ""
    assert "Project file is invalid" in capfd.readouterr().out
    assert not (imaris.parent / "volume_request.txt").exists()
    assert not lumetra.IsProjectSigned(P(imaris))


def test_the_signing_road(tmp_path, written, capfd):
    request = lumetra.GenerateKey(P(written), P(tmp_path))
    digest, key = request.split(":")
    project_hash = base64.b64decode(digest)
    # The key is the Ed25519 public key of the key pair seeded with the project hash.
    public = Ed25519PrivateKey.from_private_bytes(project_hash).public_key()
    assert base64.b64decode(key) == public.public_bytes(Encoding.Raw, PublicFormat.Raw)
    assert (tmp_path / "proj_request.txt").read_text() == request
    with _Open(written) as project:
        assert project_hash.hex() == project.GetProjectHash()
    assert not lumetra.IsProjectSigned(P(written))

    def sign(text):
        signature = tmp_path / "signature.txt"
        signature.write_text(text)
        capfd.readouterr()
        result = lumetra.Sign(P(written), P(signature))
        return result, capfd.readouterr().out

    b64 = lambda data: base64.b64encode(data).decode()
    capfd.readouterr()
    assert not lumetra.Sign(P(written), P(tmp_path / "absent.txt"))
    assert "No such signature file could be found." in capfd.readouterr().out
    for text in ("a:b:c", digest + ":" + key + ":" + b64(bytes(63)) + ":x"):
        result, out = sign(text)
        assert not result and "The specified file is not a valid signature." in out
    result, out = sign(b64(bytes(32)) + ":" + key + ":" + b64(bytes(64)) + ":x")
    assert not result and "The specified signature is not for this project." in out
    # Signed by anyone but the signing service (whose key this process does not have): broken.
    forged = Ed25519PrivateKey.generate().sign(project_hash)
    result, out = sign(digest + ":" + key + ":" + b64(forged) + ":x")
    assert not result and "The specified signature is broken." in out
    assert not lumetra.IsProjectSigned(P(written))
    # The project signs itself; a self-signed project may still be signed by the service.
    assert lumetra.Sign(P(written))
    assert lumetra.IsProjectSigned(P(written))
    result, out = sign(digest + ":" + key + ":" + b64(forged) + ":x")
    assert not result and "This project has already been signed." not in out
    assert "The specified signature is broken." in out
    capfd.readouterr()
    assert not lumetra.IsProjectSigned(P(tmp_path / "absent"))
    assert "Project file is invalid" in capfd.readouterr().out
    with _Open(written) as project:
        assert project.GetStatus() == lumetra.PS_VALID


class _Open:
    """A project opened for a with block and closed at its end."""

    def __init__(self, folder):
        self.project = lumetra.OpenProject(P(folder))

    def __enter__(self):
        return self.project

    def __exit__(self, *exc):
        self.project.Close()


ARGUMENTS = [
    (lambda p: p.GetBlock(0, 0, 1), TypeError, type_message("Project_GetBlock", 4, "bool")),
    (lambda p: p.AddBlock(None, 0, 0, lumetra.MemoryReservation(), False), ValueError,
     null_message("Project_AddBlock", 2, "Raster")),
    (lambda p: p.AddBlock(lumetra.Raster(), 0, 0, None, False), ValueError,
     null_message("Project_AddBlock", 5, "MemoryReservation")),
    (lambda p: p.GetMaskRaster("default", None, 1), ValueError,
     null_message("Project_GetMaskRaster", 3, "glm::ivec3 const &")),
    (lambda p: p.GetNumberOfCounts(5), TypeError, type_message("Project_GetNumberOfCounts", 2, "std::string const &")),
    (lambda p: p.GetNumberOfCounts(None), ValueError,
     null_message("Project_GetNumberOfCounts", 2, "std::string const &")),
    (lambda p: p.Init(lumetra.UINT8, 1, None, 1, 0), ValueError, null_message("Project_Init", 4, "glm::ivec3")),
    (lambda p: p.Init(lumetra.UINT8, 1, ivec3(4, 4, 4), 2 ** 40, 0), OverflowError,
     type_message("Project_Init", 5, "int")),
    (lambda p: p.ImportSkeletonSWC("default", "a.swc"), TypeError, type_message(
        "Project_ImportSkeletonSWC", 3, "std::vector< std::string,std::allocator< std::string > > const &")
     + ": a str is one text, not a list of them"),
    (lambda p: p.ImportMeshOBJsSync("default", [None]), TypeError, type_message(
        "Project_ImportMeshOBJsSync", 3,
        "std::vector< boost::filesystem::path,std::allocator< boost::filesystem::path > > const &")
     + ": item 0 is NoneType, not str, bytes or os.PathLike"),
    (lambda p: p.SetMeshColor("default", "m", 2 ** 31), OverflowError, type_message("Project_SetMeshColor", 4, "int")),
    (lambda p: p.ImportCountCSVFromVaa3D("default", "a.csv", None), ValueError,
     null_message("Project_ImportCountCSVFromVaa3D", 4, "glm::vec3 const")),
    (lambda p: _lumetra.Project_GetMinROIPoint(p), TypeError, overload_message("Project_GetMinROIPoint", [
        "ProjectIO::Project::GetMinROIPoint(std::string const &,int)",
        "ProjectIO::Project::GetMinROIPoint(std::string const &)"])),
    (lambda p: _lumetra.Project_ExportCountJSON(p, "default"), TypeError,
     "Project_ExportCountJSON expected 3 arguments, got 2"),
    (lambda p: _lumetra.Project_ExportCountJSON(lumetra.Raster(), "default", "x"), TypeError,
     type_message("Project_ExportCountJSON", 1, "ProjectIO::Project *")),
]


@pytest.mark.parametrize("call,exception,message", ARGUMENTS)
def test_argument_rules(call, exception, message):
    with raises_exactly(exception, message):
        call(lumetra.Project())


def test_the_accessor_of_no_store():
    assert list(lumetra.DBAccessor().GetDirectories()) == []


def test_mask_export_cut_by_the_stored_threshold(tmp_path):
    """GetMaskRaster reads the finest level itself and keeps the mask where the data lies inside
    the active render's "u_threshold" window (natural logarithms of fractions of 65535)."""
    rng = np.random.default_rng(5)
    level1 = {node: rng.integers(0, 65535, BLOCK[::-1], dtype=np.uint16) for node in range(1, NODES)}
    project = write_project(tmp_path, "masked", {0: np.zeros(BLOCK[::-1], np.uint16), **level1})
    project.Close()
    # The finest level: block (x, y, z) is node 1 + x + 2 y + 4 z; the volume is 16 x 16 x 8.
    data = np.zeros((8, 16, 16), np.uint16)
    for node, block in level1.items():
        x, y, z = (node - 1) & 1, ((node - 1) >> 1) & 1, (node - 1) >> 2
        data[z * 4:(z + 1) * 4, y * 8:(y + 1) * 8, x * 8:(x + 1) * 8] = block
    mask = rng.integers(0, 2, data.shape, dtype=np.uint16) * 3

    def text(value):
        return struct.pack("<i", len(value)) + value

    # The mask as stored: int32 type (1, 16 bits), int32 x, y, z, then the voxels.
    folder = tmp_path / "masked"
    db = store(folder, "masked")
    db.put(b"default::roiMask::1", struct.pack("<4i", 1, 16, 16, 8) + mask.tobytes())
    db.close()
    project = lumetra.OpenProject(P(folder))
    # No stored window: the whole mask.
    np.testing.assert_array_equal(as_array(project.GetMaskRaster("default", ivec3(16, 16, 8), 1)), mask)
    project.Close()
    del project

    key = b"default::renders::Basic::Threshold::u_threshold"
    db = store(folder, "masked")
    db.put(b"default::activeRenderer", text(b"Basic"))
    # The region's record: id, then its corners in voxels centred on the volume; its minimum
    # corner is voxel (0, 0, 0).
    db.put(b"default::roiMeta::1", struct.pack("<i6f", 1, -8, -8, -4, 8, 8, 4))
    db.close()
    low, high = np.log(0.25), np.log(0.75)
    windows = [
        (b"0 0", np.zeros_like(mask)),  # only 65535 would be kept, and the data never reaches it
        (b"-1000 5", mask),
        (b"%r %r" % (low, high), np.where((data >= 0.25 * 65535) & (data <= 0.75 * 65535), mask, 0)),
        (b"not numbers", mask),  # a malformed window cuts nothing
    ]
    for window, expected in windows:
        db = store(folder, "masked")
        db.put(key, text(window))
        db.close()
        project = lumetra.OpenProject(P(folder))
        got = as_array(project.GetMaskRaster("default", ivec3(16, 16, 8), 1))
        project.Close()
        del project
        assert got.dtype == np.uint16
        np.testing.assert_array_equal(got, expected, err_msg=window.decode())
    assert 0 < np.count_nonzero(windows[2][1]) < np.count_nonzero(mask)

    # No such mask, or an empty size: an empty raster.
    project = lumetra.OpenProject(P(folder))
    assert not project.GetMaskRaster("default", ivec3(16, 16, 8), 2).Valid()
    assert not project.GetMaskRaster("default", ivec3(0, 16, 8), 1).Valid()
    project.Close()


def test_count_files_through_the_module(written, tmp_path):
    """Counts imported from a CSV written by python's csv module, exported and read back by csv and
    json, and a file with a bad number refused with the stored points kept."""
    import csv
    import json
    project = lumetra.OpenProject(P(written))
    source = tmp_path / "in.csv"
    with open(source, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerows([["color", "x", "y", "z"], ["Red", 1, 2, 3], ["Green", 4.5, 5, 6], ["3", 7, 8, 9]])
    assert project.ImportCountCSV("default", str(source))
    assert project.GetNumberOfCounts("default") == 3
    out = tmp_path / "out.csv"
    assert project.ExportCountCSV("default", str(out))
    rows = list(csv.reader(open(out)))
    assert rows[0] == ["color", "x", "y", "z"]
    assert [r[0] for r in rows[1:]] == ["Red", "Green", "Green"]
    assert [float(v) for v in rows[2][1:]] == [4.5, 5, 6]
    out_json = tmp_path / "out.json"
    assert project.ExportCountJSON("default", str(out_json))
    document = json.load(open(out_json))
    assert [p["color"] for p in document["countingPoints"]] == ["Red", "Green", "Green"]
    assert {e["color"]: e["count"] for e in document["countingList"]} == {"Red": 1, "Green": 2}
    assert project.ImportCountJSON("default", str(out_json))
    assert project.GetNumberOfCounts("default") == 3
    bad = tmp_path / "bad.csv"
    bad.write_text("color,x,y,z\nRed,1,2,3\nRed,one,2,3\n")
    with pytest.raises(RuntimeError, match="^ImportCountCSV failed: Counting points not imported from .*bad.csv: line 3 "
                                           "holds a coordinate that is not a finite number"):
        project.ImportCountCSV("default", str(bad))
    assert project.GetNumberOfCounts("default") == 3
    with pytest.raises(RuntimeError, match="^ExportCountCSV failed: Counting points not exported: .*under-a-file.csv "
                                           "cannot be written$"):
        project.ExportCountCSV("default", str(source / "under-a-file.csv"))


def store_value(folder, key, default):
    db = store(folder)
    try:
        return db.get(key, default)
    finally:
        db.close()


def test_multivariate_data_from_a_csv_file(written, tmp_path, capfd):
    """The documented CSV example (x, y, z floats, kind a/b) imported through the Project row: 2
    points, "mvdName", "mvdCount" and the dataset record read back with python3-plyvel; a file
    whose first row has two fields is refused (the host is told, the script goes on) and the
    project keeps the dataset it had."""
    source = tmp_path / "cells.csv"
    source.write_text("x,y,z,kind\n1,2,3,a\n4,5.5,6,b")
    project = lumetra.OpenProject(P(written))
    assert project.ImportMultivariateDataCSV("default", str(source)) is True
    assert project.GetNumberOfMVDPoints("default") == 2
    (tmp_path / "two.csv").write_text("x,y\n1,2\n")
    assert project.ImportMultivariateDataCSV("default", str(tmp_path / "two.csv")) is False
    assert "CSV must contain at least 3 columns, delimited by commas." in capfd.readouterr().out
    assert project.ImportMultivariateDataCSV("default", str(tmp_path / "absent.csv")) is False
    project.Close()

    db = store(written)
    try:
        assert db.get(b"default::mvdName") == struct.pack("<i", 5) + b"cells"
        assert db.get(b"default::mvdCount") == struct.pack("<i", 2)
        record = db.get(b"default::multivariateData::cells")
        assert db.get(b"default::multivariateData::two") is None
    finally:
        db.close()
    count, name_length = struct.unpack_from("<2i", record)
    assert (count, record[8:8 + name_length]) == (4, b"cells")
    at = 8 + name_length
    types = struct.unpack_from("<5i", record, at)
    assert types == (4, 0, 0, 0, 2)
    at += 20
    name_length = struct.unpack_from("<i", record, at)[0]
    assert record[at + 4:at + 4 + name_length] == b"x"
    at += 4 + name_length
    assert struct.unpack_from("<i2f2f", record, at) == (2, 1.0, 4.0, 4.0, 1.0)

    project = lumetra.OpenProject(P(written))
    project.DeleteMultivariateData("default")
    assert project.GetNumberOfMVDPoints("default") == 0
    project.Close()
