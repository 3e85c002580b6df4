# Conversion from Python: a volume made with numpy and written by tifffile, converted with
# StartAsynchronous while the percentage is polled to 100, and its blocks at every level of the
# pyramid compared with numpy's means of the same cells; synchronous runs polled from another
# thread; the driver's figures; the key order of the octree tables and the description of image
# series.
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
import tifffile

import _lumetra
import lumetra
from conftest import other_thread_ran_during, overload_message, raises_exactly

RNG = np.random.default_rng(5)
DEADLINE = 300  # seconds a conversion may take before a test gives up


def P(text):
    return lumetra.path(str(text))


def ivec3(x, y, z):
    return lumetra.ivec3(x, y, z)


def node_of_cell(cell, level):
    """Heap index of a cell: (8^level - 1) / 7 plus the child digits, coarsest most significant."""
    path = 0
    for bit in range(level):
        digit = ((cell[0] >> bit) & 1) + 2 * ((cell[1] >> bit) & 1) + 4 * ((cell[2] >> bit) & 1)
        path += digit * 8 ** bit
    return (8 ** level - 1) // 7 + path


def halve(canvas):
    """One coarser level: the mean of every 2x2x2 cell, halves rounded up (integer voxels)."""
    wide = {1: np.uint16, 2: np.uint32}.get(canvas.dtype.itemsize, np.uint64)  # holds 8 x max + 4
    total = np.full(canvas[::2, ::2, ::2].shape, 4, wide)
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                total += canvas[dz::2, dy::2, dx::2]
    return (total >> 3).astype(canvas.dtype)


def pyramid(volume, block, height):
    """The reference levels, finest last: the volume in a zero canvas of 2^height blocks per axis,
    then each level the halving of the one below."""
    side = 2 ** height
    canvas = np.zeros((block[2] * side, block[1] * side, block[0] * side), volume.dtype)
    canvas[:volume.shape[0], :volume.shape[1], :volume.shape[2]] = volume
    levels = [canvas]
    for _ in range(height):
        levels.insert(0, halve(levels[0]))
    return levels


def check_levels(project, frame, volume):
    block = project.GetBlockSize()
    bx, by, bz = block.x, block.y, block.z
    height = project.GetPyramidHeight()
    levels = pyramid(volume, (bx, by, bz), height)
    for level, reference in enumerate(levels):
        side = 2 ** level
        for z in range(side):
            for y in range(side):
                for x in range(side):
                    node = node_of_cell((x, y, z), level)
                    stored = project.GetBlockSynchronous(frame, node, lumetra.MemoryReservation(), False)
                    expected = reference[z * bz:(z + 1) * bz, y * by:(y + 1) * by, x * bx:(x + 1) * bx]
                    got = lumetra.GetRasterAsNumpyArray(stored)[..., 0]
                    if not np.array_equal(got, expected):  # numpy's report only where it differs (it is slow)
                        np.testing.assert_array_equal(got, expected, "frame %d level %d cell %s" % (frame, level, (x, y, z)))


def poll_to_100(driver, seen):
    deadline = time.monotonic() + DEADLINE
    while time.monotonic() < deadline:
        percentage = driver.GetPercentage()
        seen.append(percentage)
        if percentage >= 100:
            return
        time.sleep(0.001)
    raise AssertionError("the conversion did not finish: %r" % seen[-5:])


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    """A 70 x 50 x 20 16-bit volume made with numpy and its multi-page TIFF written by tifffile."""
    volume = RNG.integers(0, 65536, (20, 50, 70), dtype=np.uint16)
    file = tmp_path_factory.mktemp("stack") / "stack.tif"
    tifffile.imwrite(file, volume, photometric="minisblack")
    return volume, str(file)


def test_asynchronous_conversion_of_a_tiff(tmp_path, stack):
    volume, file = stack
    source = lumetra.OpenTIFF(file)
    output = lumetra.CreateProject(P(tmp_path), "converted")
    driver = lumetra.ConversionDriver()
    assert driver.GetPercentage() == 0 and driver.GetRAMLimit() == 0
    driver.SetInput(source)
    driver.SetOutput(output)
    assert driver.GetMinimalNeededRAM() > 0 and driver.GetFreeRAM() > 0
    seen = []
    driver.StartAsynchronous()
    poll_to_100(driver, seen)
    assert seen == sorted(seen) and seen[-1] == 100.0
    assert driver.GetElapsedTime() >= 0 and driver.GetRemainingTime() == 0
    del driver, output
    # The whole volume is below the largest block: one block, its size the volume's rounded up
    # to multiples of 4.
    project = lumetra.OpenProject(P(tmp_path / "converted"))
    assert project.GetStatus() == lumetra.PS_VALID and project.GetPyramidHeight() == 0
    size = project.GetBlockSize()
    assert (size.x, size.y, size.z) == (72, 52, 20)
    deadline = time.monotonic() + DEADLINE
    root = project.GetBlock(0, 0, True)
    while not root.Valid() and time.monotonic() < deadline:
        time.sleep(0.002)
        root = project.GetBlock(0, 0, True)
    expected = np.zeros((20, 52, 72), np.uint16)
    expected[:, :50, :70] = volume
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(root)[..., 0], expected)


def test_asynchronous_conversion_of_a_volume_above_the_largest_block(tmp_path):
    # 16 x 2050 x 2050 voxels are more than the largest block holds: the conversion builds two
    # levels (eight blocks of 1028 x 1028 x 8 voxels under one root), each read back and compared
    # with numpy's means of the same cells.
    volume = np.zeros((16, 2050, 2050), np.uint8)
    volume[:, ::3, ::5] = RNG.integers(0, 256, volume[:, ::3, ::5].shape, dtype=np.uint8)
    volume[3:9, 100:1900, 1000:1100] = 200
    file = tmp_path / "large.tif"
    tifffile.imwrite(file, volume, photometric="minisblack")
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(str(file)))
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "large"))
    seen = []
    driver.StartAsynchronous()
    poll_to_100(driver, seen)
    assert seen == sorted(seen) and seen[-1] == 100.0
    del driver
    project = lumetra.OpenProject(P(tmp_path / "large"))
    assert project.GetStatus() == lumetra.PS_VALID and project.GetPyramidHeight() == 1
    size = project.GetBlockSize()
    assert (size.x, size.y, size.z) == (1028, 1028, 8)
    check_levels(project, 0, volume)


def test_every_level_of_a_deeper_pyramid(tmp_path, stack):
    volume, file = stack
    # A project of three levels with small blocks (96 x 64 x 32 voxels at the finest level); the
    # driver adds the TIFF as its next frame.
    made = lumetra.CreateProject(P(tmp_path), "deep")
    made.Init(lumetra.UINT16, lumetra.SingleChannel, ivec3(24, 16, 8), 1, 2)
    made.FinilizeConversion()
    made.Close()
    project = lumetra.OpenProject(P(tmp_path / "deep"))
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.SetOutput(project)
    driver.AddTimepoint()
    assert driver.GetPercentage() == 100.0
    assert project.GetFrameCount() == 2
    check_levels(project, 1, volume)


def test_a_synchronous_run_lets_other_threads_poll(tmp_path, stack):
    volume, file = stack
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.ConvertTo8Bit(lumetra.OpenTIFF(file)))
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "eight"))
    # A second handle on the same conversion reports the same progress.
    watcher = lumetra.ConversionDriver(driver)
    seen = []
    runner = threading.Thread(target=driver.Start)
    runner.start()
    try:
        poll_to_100(watcher, seen)
    finally:
        runner.join()
    assert seen[-1] == 100.0 and driver.GetPercentage() == 100.0
    del driver, watcher
    project = lumetra.OpenProject(P(tmp_path / "eight"))
    assert project.GetDataType() == lumetra.UINT8
    root = project.GetBlockSynchronous(0, 0, lumetra.MemoryReservation(), False)
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(root)[:, :50, :70, 0], (volume >> 8).astype(np.uint8))


def test_conversion_runs_let_other_threads_run(tmp_path, stack):
    volume, file = stack
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "unlocked"))
    assert other_thread_ran_during(driver.Start, 120)
    assert driver.GetPercentage() == 100.0


def test_deleting_a_handle_during_a_run(tmp_path, stack):
    volume, file = stack
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "dropped"))
    other = lumetra.ConversionDriver(driver)
    driver.StartAsynchronous()
    del driver
    poll_to_100(other, [])
    del other
    project = lumetra.OpenProject(P(tmp_path / "dropped"))
    assert project.GetStatus() == lumetra.PS_VALID


def test_a_start_on_an_input_without_voxels_raises_with_the_reason(tmp_path, stack):
    # An empty provider: Start raises with the reason, HasStopped says so, and the output stays
    # new, so that the same driver converts a real input into it afterwards. The asynchronous
    # run stops the same way: polling raises instead of waiting for 100.
    reason = "the conversion input is missing or has no voxels"
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.DataProvider())
    output = lumetra.CreateProject(P(tmp_path), "nothing")
    driver.SetOutput(output)
    with raises_exactly(RuntimeError, "the conversion stopped: " + reason):
        driver.Start()
    assert driver.HasStopped()
    assert driver.GetStopReason() == reason
    assert output.GetStatus() == lumetra.PS_INVALID

    waiting = lumetra.ConversionDriver()
    waiting.SetInput(lumetra.DataProvider())
    waiting.SetOutput(lumetra.CreateProject(P(tmp_path), "nothing-async"))
    waiting.StartAsynchronous()
    with raises_exactly(RuntimeError, "the conversion stopped: " + reason):
        poll_to_100(waiting, [])
    assert waiting.HasStopped()

    volume, file = stack
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.Start()
    assert not driver.HasStopped()
    assert driver.GetPercentage() == 100.0
    assert output.GetStatus() == lumetra.PS_CONVERSION_DONE


def test_driver_figures_and_arguments():
    driver = lumetra.ConversionDriver()
    assert driver.GetMaxBlockSize() == 67108864
    driver.SetRAMLimit(1000)
    assert driver.GetRAMLimit() == 0
    with raises_exactly(TypeError, overload_message("new_ConversionDriver", [
            "ConversionDriver::ConversionDriver()", "ConversionDriver::ConversionDriver(ConversionDriver const &)"])):
        _lumetra.new_ConversionDriver(None)
    with raises_exactly(ValueError, "invalid null reference in method 'ConversionDriver_SetOutput', "
                        "argument 2 of type 'ProjectIO::Project'"):
        driver.SetOutput(None)


def test_a_fragment_placed_into_a_frame(tmp_path):
    made = lumetra.CreateProject(P(tmp_path), "fragments")
    made.Init(lumetra.UINT8, lumetra.SingleChannel, ivec3(8, 8, 8), 1, 1)
    made.FinilizeConversion()
    made.Close()
    project = lumetra.OpenProject(P(tmp_path / "fragments"))
    # A standard project's skeleton transform is the identity: the fragment lands at the origin.
    identity = project.GetSWCTransform()
    fragment = RNG.integers(1, 256, (4, 5, 6), dtype=np.uint8)
    driver = lumetra.ConversionDriver()
    driver.SetOutput(project)
    driver.AddImageFragment(lumetra.GetRasterFromNumpyArray(fragment), identity, 0)
    assert driver.GetPercentage() == 100.0
    leaf = project.GetBlockSynchronous(0, 1, lumetra.MemoryReservation(), False)
    np.testing.assert_array_equal(lumetra.GetRasterAsNumpyArray(leaf)[:4, :5, :6, 0], fragment)
    with raises_exactly(TypeError, "in method 'ConversionDriver_AddImageFragment', argument 3 of type "
                        "'glm::mat4 const &'"):
        driver.AddImageFragment(lumetra.Raster(), lumetra.vec4(1, 0, 0, 0), 0)


def test_an_ome_tiff_converts_with_its_channels_and_voxel_size(tmp_path):
    # 10 planes of 3 channels, pages in the order XYCZT: a project of 3 channels and 10 planes
    # whose voxels are tifffile's, with the physical size of the OME-XML.
    data = RNG.integers(0, 65536, (10, 3, 12, 14), dtype=np.uint16)
    file = tmp_path / "cells.ome.tif"
    tifffile.imwrite(file, data, ome=True, metadata={"axes": "ZCYX", "PhysicalSizeX": 0.3, "PhysicalSizeY": 0.3,
                                                     "PhysicalSizeZ": 2.0})
    output = lumetra.CreateProject(tmp_path, "cells")
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.SetOutput(output)
    driver.Start()
    del driver, output
    project = lumetra.OpenProject(tmp_path / "cells")
    assert project.GetChannelCount() == lumetra.ThreeChannels and project.GetPyramidHeight() == 0
    size = project.GetBlockSize()
    assert (size.x, size.y, size.z) == (16, 12, 12)
    root = lumetra.GetRasterAsNumpyArray(project.GetBlockSynchronous(0, 0, lumetra.MemoryReservation(), False))
    with tifffile.TiffFile(file) as tif:
        assert tif.series[0].axes == "ZCYX"
        expected = tif.series[0].asarray().transpose(0, 2, 3, 1)
    np.testing.assert_array_equal(root[:10, :12, :14], expected)
    voxel = project.GetVoxelSize()
    assert (voxel.x, voxel.y, voxel.z) == pytest.approx((0.3, 0.3, 2.0))
    assert project.GetVoxelUnit() == "\u03bcm"


def test_a_file_without_a_unit_gives_a_project_without_one(tmp_path, stack):
    volume, file = stack
    output = lumetra.CreateProject(tmp_path, "plain")
    driver = lumetra.ConversionDriver()
    driver.SetInput(lumetra.OpenTIFF(file))
    driver.SetOutput(output)
    driver.Start()
    del driver, output
    project = lumetra.OpenProject(tmp_path / "plain")
    voxel = project.GetVoxelSize()
    assert (voxel.x, voxel.y, voxel.z) == (1, 1, 1) and project.GetVoxelUnit() == ""


COMPARISONS = [
    ((1, 5, 9), (2, 0, 0), True),
    ((1, 5, 9), (1, 6, 0), True),
    ((1, 5, 9), (1, 5, 10), True),
    ((1, 5, 9), (1, 5, 9), False),
    ((2, 0, 0), (1, 5, 9), False),
    ((-1, 0, 0), (0, 0, 0), True),
]


@pytest.mark.parametrize("a,b,before", COMPARISONS)
def test_key_order_of_the_octree_tables(a, b, before):
    assert lumetra.comparator()(ivec3(*a), ivec3(*b)) is before


def test_descriptions_of_image_series(tmp_path):
    assert lumetra.DirectoryDescription().GetFileType() == lumetra.DirectoryDescription_Null
    # Two runs of digits, one of which changes from file to file: one key.
    for z in (10, 2, 1):
        tifffile.imwrite(tmp_path / ("cell3_z%03d.tif" % z), np.zeros((2, 2), np.uint8))
    description = lumetra.DirectoryDescription()
    description.InspectByReferenceFile(str(tmp_path / "cell3_z002.tif"))
    assert description.GetFileType() == lumetra.DirectoryDescription_TIFF
    assert description.GetKeyPosCount() == 1
    assert description.GetTemplateString() == "cell3_z<0>"
    assert description.GetOnlyReferenceFile() == "cell3_z002.tif"
    files = description.GetFileList()
    assert isinstance(files, lumetra.StringList)
    assert list(files) == [str(tmp_path / name) for name in ("cell3_z001.tif", "cell3_z002.tif", "cell3_z010.tif")]
    description.SetKeyPos(7)
    assert list(description.GetFileList()) == list(files)
    description.InspectByReferenceFile(str(tmp_path / "missing.tif"))
    assert description.GetFileType() == lumetra.DirectoryDescription_Invalid


STOPPING_RUN = r"""
import resource, sys, time
import lumetra
tiff, folder, limit = sys.argv[1:]
if limit == "address-space":
    # Without the sanitizer's allocator: an address-space limit a little above what is mapped.
    mapped = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize"))
    resource.setrlimit(resource.RLIMIT_AS, (mapped + (48 << 20), mapped + (48 << 20)))
driver = lumetra.ConversionDriver()
driver.SetInput(lumetra.OpenTIFF(tiff))
driver.SetOutput(lumetra.CreateProject(lumetra.path(folder), "wide"))
raised = ""
try:
    driver.Start()
    print("Start returned")
except RuntimeError as e:
    raised = str(e)
    # The reason, then the lines of the run that the reason does not say.
    reason, *after = raised.split("\n")
    print("Start raised:", reason)
    print("told after it:", " | ".join(after))
print("stopped:", driver.HasStopped(), "reason given:", bool(driver.GetStopReason()) and driver.GetStopReason() in raised)
driver.SetOutput(lumetra.CreateProject(lumetra.path(folder), "again"))
driver.StartAsynchronous()
try:
    deadline = time.monotonic() + 300
    while driver.GetPercentage() < 100 and time.monotonic() < deadline:
        time.sleep(0.01)
    print("polling ended at", driver.GetPercentage())
except RuntimeError as e:
    print("polling raised:", e)
"""


def test_a_conversion_that_stops_raises(tmp_path):
    # Planes and blocks of 64 MiB where memory allows none so large: the run stops, Start raises
    # with the reason, and a loop polling an asynchronous run for 100 ends with the reason.
    tiff = tmp_path / "wide.tif"
    tifffile.imwrite(tiff, np.zeros((2, 8192, 8192), np.uint8), photometric="minisblack", compression="zlib")
    env = dict(os.environ)
    sanitized = "libasan" in env.get("LD_PRELOAD", "")
    if sanitized:
        env["ASAN_OPTIONS"] = "detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=32"
    done = subprocess.run([sys.executable, "-c", STOPPING_RUN, str(tiff), str(tmp_path),
                           "sanitizer" if sanitized else "address-space"],
                          env=env, capture_output=True, text=True, timeout=DEADLINE)
    lines = done.stdout.splitlines()
    assert done.returncode == 0, done.stdout + done.stderr
    assert lines[0].startswith("Start raised: the conversion stopped: "), done.stdout
    # The exception also says what became of the project, which its reason does not.
    assert lines[1].startswith("told after it: ") and "wide.vxg stopped; the file is left unfinished" in lines[1], \
        done.stdout
    assert lines[2] == "stopped: True reason given: True", done.stdout
    assert lines[3].startswith("polling raised: the conversion stopped: "), done.stdout


def test_a_tiff_cut_short_stops_the_conversion_and_prints_nothing(tmp_path, capfd):
    # A stack written by tifffile and cut in half: the first page that cannot be read stops
    # the run, Start raises with the read and the reader's reason, and the reader's reports do
    # not reach the terminal beside the exception.
    planes = (np.arange(40 * 30 * 30, dtype=np.uint32) % 65521).astype(np.uint16).reshape(40, 30, 30)
    tiff = tmp_path / "cut.tif"
    tifffile.imwrite(tiff, planes, photometric="minisblack")
    data = tiff.read_bytes()
    tiff.write_bytes(data[:len(data) // 2])
    source = lumetra.OpenTIFF(tiff)
    driver = lumetra.ConversionDriver()
    driver.SetInput(source)
    driver.SetOutput(lumetra.CreateProject(P(tmp_path), "cut"))
    capfd.readouterr()
    with pytest.raises(RuntimeError, match=r"^the conversion stopped: reading \(0, 0, \d+\) size \(30, 30, 1\) "
                                           r"of frame 0 gave no data: .*cannot be read: the file is damaged"):
        driver.Start()
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    assert driver.HasStopped()
    assert driver.GetFailedReads() >= 1
    with pytest.raises(RuntimeError, match="^the conversion stopped: "):
        driver.GetPercentage()
    del driver
