# Rasters from Python: the numpy exchange (shapes, element types, padded scan lines, refused
# arrays), every raster operation against a numpy reference computed from the component rules,
# the raster queries and the format functions.
import os
import struct

import lz4.block
import numpy as np
import pytest

import _lumetra
import lumetra
from conftest import overload_message, raises_exactly, type_message

F32 = np.float32
# Raster types by component dtype and channel count.
TYPES = {
    (np.uint8, 1): lumetra.Raster_R8, (np.uint8, 2): lumetra.Raster_RG8,
    (np.uint8, 3): lumetra.Raster_RGB8, (np.uint8, 4): lumetra.Raster_RGBA8,
    (np.uint16, 1): lumetra.Raster_R16, (np.uint16, 2): lumetra.Raster_RG16,
    (np.uint16, 3): lumetra.Raster_RGB16, (np.uint16, 4): lumetra.Raster_RGBA16,
    (np.uint32, 1): lumetra.Raster_R32, (np.uint32, 2): lumetra.Raster_RG32,
    (np.uint32, 3): lumetra.Raster_RGB32, (np.uint32, 4): lumetra.Raster_RGBA32,
    (np.float32, 1): lumetra.Raster_RF, (np.float32, 2): lumetra.Raster_RGF,
    (np.float32, 3): lumetra.Raster_RGBF, (np.float32, 4): lumetra.Raster_RGBAF,
    (np.float16, 1): lumetra.Raster_RHF, (np.float16, 2): lumetra.Raster_RGHF,
    (np.float16, 3): lumetra.Raster_RGBHF, (np.float16, 4): lumetra.Raster_RGBAHF,
}
RNG = np.random.default_rng(20240611)


def volume(dtype, shape, channels=1):
    """Random voxels of shape (z, y, x, channels); floats in [-0.25, 1.25)."""
    full = tuple(shape) + (channels,)
    if np.dtype(dtype).kind == "f":
        return (RNG.random(full) * 1.5 - 0.25).astype(dtype)
    info = np.iinfo(dtype)
    return RNG.integers(0, int(info.max) + 1, size=full, dtype=np.uint64).astype(dtype)


def to_raster(array):
    return lumetra.GetRasterFromNumpyArray(np.ascontiguousarray(array))


def to_array(raster):
    return lumetra.GetRasterAsNumpyArray(raster)


def ivec3(x, y, z):
    return lumetra.ivec3(x, y, z)


def size_of(raster):
    s = raster.GetSize()
    return (s.x, s.y, s.z)


# --- numpy exchange -----------------------------------------------------------------------

@pytest.mark.parametrize("dtype,channels", sorted(TYPES, key=lambda k: TYPES[k]), ids=lambda v: str(v))
def test_every_format_goes_to_numpy_and_back(dtype, channels):
    # Odd widths make scan lines that are not multiples of 4 bytes (padded in the raster).
    source = volume(dtype, (3, 5, 7), channels)
    raster = to_raster(source)
    assert raster.GetDataType() == TYPES[(dtype, channels)]
    assert size_of(raster) == (7, 5, 3)
    assert raster.Valid()
    back = to_array(raster)
    assert back.dtype == np.dtype(dtype) and back.shape == (3, 5, 7, channels)
    assert back.flags.c_contiguous and back.flags.writeable and back.flags.owndata
    np.testing.assert_array_equal(back, source)
    # The padding at the end of each scan line stays zero.
    line = raster.GetScanLineSize()
    padded = raster.GetScanLineSizeAligned()
    assert padded == (line + 3) // 4 * 4 and raster.GetDataSize() == padded * 5 * 3


def raster_bytes(raster, folder):
    """The raster's whole buffer, padding included, read from its raster file: five int32 (type,
    x, y, z, length), an int32 block size and the LZ4 block (or -1 and the raw bytes)."""
    path = str(folder / "bytes.raster")
    raster.Export(path)
    with open(path, "rb") as f:
        data = f.read()
    length, stored = struct.unpack_from("<Ii", data, 16)
    if stored <= 0:
        return data[24:24 + length]
    return lz4.block.decompress(data[24:24 + stored], uncompressed_size=length)


@pytest.mark.parametrize("dtype,channels,width", [(np.uint8, 1, 5), (np.uint8, 3, 7), (np.uint16, 3, 3),
                                                  (np.float16, 1, 3), (np.uint8, 4, 5)])
def test_scan_lines_are_padded_with_zeros(tmp_path, dtype, channels, width):
    source = volume(dtype, (2, 3, width), channels)
    raster = to_raster(source)
    line = width * channels * np.dtype(dtype).itemsize
    stride = (line + 3) // 4 * 4
    expected = np.zeros((2 * 3, stride), np.uint8)
    expected[:, :line] = np.frombuffer(source.tobytes(), np.uint8).reshape(2 * 3, line)
    assert raster_bytes(raster, tmp_path) == expected.tobytes()


@pytest.mark.parametrize("dtype, shape", [
    # Above 4 MiB the raster's buffer is laid out in huge pages; rows of 257 bytes are padded.
    (np.uint8, (70, 256, 257)),
    # Above 16 MiB the copies are spread over several threads in chunks of whole rows (the last
    # chunk shorter): padded rows one by one, packed ones as blocks.
    (np.uint8, (300, 256, 257)),
    (np.uint16, (131, 256, 260)),
])
def test_large_arrays_round_trip(tmp_path, dtype, shape):
    source = volume(dtype, shape)
    raster = to_raster(source)
    line = shape[2] * np.dtype(dtype).itemsize
    stride = (line + 3) // 4 * 4
    assert raster.Valid() and raster.GetDataSize() == shape[0] * shape[1] * stride
    np.testing.assert_array_equal(to_array(raster), source)
    stored = np.frombuffer(raster_bytes(raster, tmp_path), np.uint8).reshape(shape[0] * shape[1], stride)
    assert stored[:, :line].tobytes() == source.tobytes()
    assert not stored[:, line:].any()


def test_shapes_and_element_types():
    rgb8 = lumetra.Raster.ConstructEmpty(lumetra.Raster_RGB8, ivec3(4, 3, 2))
    assert lumetra.GetRasterAsNumpyArray(rgb8).shape == (2, 3, 4, 3)
    assert lumetra.GetRasterAsNumpyArray(rgb8).dtype == np.uint8
    assert lumetra.GetRasterAsNumpyArray(lumetra.Raster.ConstructEmpty(lumetra.Raster_RHF, ivec3(2, 2, 2))).dtype == np.float16
    rg32 = lumetra.GetRasterAsNumpyArray(lumetra.Raster.ConstructEmpty(lumetra.Raster_RG32, ivec3(2, 2, 2)))
    assert rg32.dtype == np.uint32 and rg32.shape[3] == 2
    r16 = lumetra.GetRasterFromNumpyArray(np.zeros((5, 6, 7), np.uint16))
    assert size_of(r16) == (7, 6, 5) and r16.GetDataType() == lumetra.Raster_R16
    assert lumetra.GetRasterFromNumpyArray(np.zeros((5, 6, 7, 4), np.float32)).GetDataType() == lumetra.Raster_RGBAF
    # Without the channel axis: a single-channel raster as (z, y, x); a raster of several
    # channels would lose components, so it is refused.
    single = lumetra.GetRasterAsNumpyArray(r16, False)
    assert single.shape == (5, 6, 7)
    with raises_exactly(ValueError, "a raster of 3 channels needs the channel axis"):
        lumetra.GetRasterAsNumpyArray(rgb8, False)
    with raises_exactly(TypeError, overload_message("GetRasterAsNumpyArray", [
            "Lumetra::GetRasterAsNumpyArray(Raster const &,bool)",
            "Lumetra::GetRasterAsNumpyArray(Raster const &)"])):
        lumetra.GetRasterAsNumpyArray(rgb8, 1)


def test_arrays_and_rasters_own_their_copies():
    source = volume(np.uint16, (2, 3, 4))
    raster = to_raster(source)
    source[:] = 0
    back = to_array(raster)
    assert back.any()
    back[:] = 0
    np.testing.assert_array_equal(to_array(raster), to_array(raster))
    assert to_array(raster).any()
    del raster
    assert back.shape == (2, 3, 4, 1)


# (array, exception, message): what cannot become a raster is refused before anything is read.
REFUSED = [
    ([[[1]]], TypeError, "a numpy array is needed"),
    (np.zeros((4, 4), np.uint8), ValueError,
     "the array has 2 dimensions; (z, y, x) or (z, y, x, channels) are needed"),
    (np.zeros((2, 2, 2, 2, 2), np.uint8), ValueError,
     "the array has 5 dimensions; (z, y, x) or (z, y, x, channels) are needed"),
    (np.zeros((2, 2, 2), np.float64), TypeError,
     "arrays of element type 'f8' have no raster type; uint8, uint16, uint32, float32 and float16 do"),
    (np.zeros((2, 2, 2), np.int16), TypeError,
     "arrays of element type 'i2' have no raster type; uint8, uint16, uint32, float32 and float16 do"),
    (np.zeros((2, 2, 2), ">u2"), ValueError, "the array's elements are not in the machine's byte order"),
    (np.zeros((2, 2, 2, 5), np.uint8), ValueError, "the array has 5 channels; 1 to 4 are possible"),
    (np.zeros((2, 2, 2, 0), np.uint8), ValueError, "the array has 0 channels; 1 to 4 are possible"),
    (np.zeros((4, 4, 4), np.uint16)[:, :, ::2], ValueError,
     "the array is not C-contiguous (numpy.ascontiguousarray makes a copy that is)"),
    (np.zeros((4, 4, 4), np.uint8, order="F"), ValueError,
     "the array is not C-contiguous (numpy.ascontiguousarray makes a copy that is)"),
]


@pytest.mark.parametrize("array,exception,message", REFUSED)
def test_unfit_arrays_are_refused(array, exception, message):
    with raises_exactly(exception, message):
        lumetra.GetRasterFromNumpyArray(array)


def test_rasters_that_do_not_hold_their_voxels_are_refused():
    raster = lumetra.Raster.ConstructEmpty(lumetra.Raster_R8, ivec3(4, 2, 1))
    raster.SetDataType(lumetra.Raster_RGBA32)
    assert not raster.Valid()
    with raises_exactly(ValueError, "the raster's buffer holds 8 bytes, its voxels need 128"):
        to_array(raster)
    raster.SetDataType(25)
    with raises_exactly(ValueError, "the raster type 25 is not a voxel format"):
        to_array(raster)
    empty = to_array(lumetra.Raster())
    assert empty.shape == (0, 0, 0, 1) and empty.dtype == np.uint8
    zero_sized = lumetra.GetRasterFromNumpyArray(np.zeros((0, 3, 3), np.uint8))
    assert not zero_sized.Valid() and size_of(zero_sized) == (3, 3, 0)


# --- raster operations against numpy references -------------------------------------------

def clamp_unsigned(values, dtype):
    """Float to an unsigned type: truncated toward zero, clamped to the range, NaN to 0."""
    v = np.nan_to_num(values.astype(np.float64), nan=0.0)
    v = np.where(v > 0, v, 0)
    top = float(np.iinfo(dtype).max)
    return np.trunc(np.minimum(v, top)).astype(dtype)


def ref_to8(a):
    if a.dtype == np.uint8:
        return a
    if a.dtype == np.uint16:
        return (a >> 8).astype(np.uint8)
    if a.dtype == np.uint32:
        return (a >> 24).astype(np.uint8)
    return clamp_unsigned(a * F32(255), np.uint8)


def ref_to16(a):
    if a.dtype == np.uint8:
        return a.astype(np.uint16) << 8
    if a.dtype == np.uint16:
        return a
    if a.dtype == np.uint32:
        return (a >> 16).astype(np.uint16)
    return clamp_unsigned(a * F32(65535), np.uint16)


def ref_to_float(a):
    factor = {np.uint8: F32(0.003921569), np.uint16: F32(1.5259022e-5), np.uint32: F32(2.3283064e-10)}
    if a.dtype == np.float32:
        return a
    return a.astype(np.float32) * factor[a.dtype.type]


def ref_inverse(a):
    return F32(1) - a if a.dtype == np.float32 else ~a


def ref_linear(a, scale, offset):
    if a.dtype == np.float32:
        return F32(scale) * a + F32(offset)
    return clamp_unsigned(a.astype(np.float32) * F32(scale) + F32(offset), a.dtype)


def ref_downsample(a):
    """Means of 2x2x2 cells, the corners summed x fastest, then y, then z."""
    z, y, x = (n // 2 * 2 for n in a.shape[:3])
    a = a[:z, :y, :x]
    corners = [a[dz::2, dy::2, dx::2] for dz in (0, 1) for dy in (0, 1) for dx in (0, 1)]
    if a.dtype == np.float32:
        total = corners[0].copy()
        for c in corners[1:]:
            total = total + c
        return total * F32(0.125)
    total = sum(c.astype(np.uint64) for c in corners)
    return ((total + 4) >> 3).astype(a.dtype)


def ref_resize(a, new):
    """Nearest neighbour at voxel centres, in single precision."""
    def index(old, count):
        s = F32(old) / F32(count)
        return np.minimum((s * (np.arange(count, dtype=np.float32) + F32(0.5))).astype(np.int64), old - 1)
    nx, ny, nz = new
    return a[index(a.shape[0], nz)][:, index(a.shape[1], ny)][:, :, index(a.shape[2], nx)]


OPERATIONS = [
    ("ConvertTo8Bit", lambda r: r.ConvertTo8Bit(), ref_to8),
    ("ConvertTo16Bit", lambda r: r.ConvertTo16Bit(), ref_to16),
    ("ConvertToFloat", lambda r: r.ConvertToFloat(), ref_to_float),
    ("Inverse", lambda r: r.Inverse(), ref_inverse),
    ("LinearTransform", lambda r: r.LinearTransform(1.75, -3.5), lambda a: ref_linear(a, 1.75, -3.5)),
    ("LinearTransform up", lambda r: r.LinearTransform(0.5, 1000.25), lambda a: ref_linear(a, 0.5, 1000.25)),
    ("DownSample2X", lambda r: r.DownSample2X(), ref_downsample),
    ("MirrorY", lambda r: r.MirrorY(), lambda a: a[:, ::-1]),
    ("Resize up", lambda r: r.Resize(ivec3(11, 4, 5)), lambda a: ref_resize(a, (11, 4, 5))),
    ("Resize down", lambda r: r.Resize(ivec3(3, 2, 3)), lambda a: ref_resize(a, (3, 2, 3))),
    ("Crop", lambda r: r.Crop(ivec3(1, 2, 1), ivec3(5, 3, 2)), lambda a: a[1:3, 2:5, 1:6]),
]


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.uint32, np.float32], ids=lambda d: d.__name__)
@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("name,operation,reference", OPERATIONS, ids=[o[0] for o in OPERATIONS])
def test_operations_equal_numpy_references(name, operation, reference, dtype, channels):
    source = volume(dtype, (4, 6, 7), channels)
    result = operation(to_raster(source))
    assert result.Valid()
    np.testing.assert_array_equal(to_array(result), reference(source))


UNFIT_OPERATIONS = [
    lambda r: r.Crop(ivec3(0, 0, 0), ivec3(2, 2, 2)),
    lambda r: r.Crop(ivec3(0, 0, 0), ivec3(5, 4, 3)),
    lambda r: r.Resize(ivec3(7, 7, 7)),
    lambda r: r.Resize(ivec3(7, 7, 7), False),
    lambda r: r.MirrorY(),
    lambda r: r.DownSample2X(),
    lambda r: r.ExtractChannel(0),
    lambda r: r.ConvertTo8Bit(),
    lambda r: r.ConvertTo16Bit(),
    lambda r: r.ConvertToFloat(),
    lambda r: r.ConvertToR16Bit(0),
    lambda r: r.Inverse(),
    lambda r: r.LinearTransform(2, 1),
    lambda r: lumetra.Raster.Combine(r, r),
]


@pytest.mark.parametrize("raster_type", [25, -1, lumetra.Raster_RGBA32, lumetra.Raster_RGB16])
def test_rasters_whose_type_does_not_fit_their_buffer(raster_type):
    # A type outside the enumeration, or one whose voxels need more bytes than the buffer has:
    # every operation reports and gives an empty raster, and nothing is written.
    source = np.ones((3, 4, 5), np.uint8)
    for operation in UNFIT_OPERATIONS:
        raster = to_raster(source)
        raster.SetDataType(raster_type)
        assert not operation(raster).Valid()
        raster.Clear(ivec3(0, 0, 0), ivec3(2, 2, 2))
        raster.Place(raster, ivec3(0, 0, 0))
        raster.SetDataType(lumetra.Raster_R8)
        np.testing.assert_array_equal(to_array(raster)[..., 0], source)


def test_half_floats_are_not_converted():
    half = to_raster(volume(np.float16, (2, 2, 2)))
    for operation in (half.ConvertTo8Bit, half.ConvertTo16Bit, half.ConvertToFloat, half.Inverse,
                      lambda: half.LinearTransform(2, 0)):
        assert not operation().Valid()


def test_channels_are_combined_and_extracted():
    a, b, c = (volume(np.uint16, (2, 3, 5), n) for n in (1, 2, 1))
    ra, rb, rc = (to_raster(v) for v in (a, b, c))
    np.testing.assert_array_equal(to_array(lumetra.Raster.Combine(ra, rb)), np.concatenate([a, b], axis=3))
    np.testing.assert_array_equal(to_array(lumetra.Raster.Combine(ra, rb, rc)), np.concatenate([a, b, c], axis=3))
    np.testing.assert_array_equal(to_array(lumetra.Raster.Combine(ra, rc, ra, rc)),
                                  np.concatenate([a, c, a, c], axis=3))
    both = to_raster(b)
    for channel in (0, 1):
        np.testing.assert_array_equal(to_array(both.ExtractChannel(channel)), b[..., channel:channel + 1])
        np.testing.assert_array_equal(to_array(both.ConvertToR16Bit(channel)), b[..., channel:channel + 1])
    assert not both.ExtractChannel(2).Valid()
    assert not both.ExtractChannel(-1).Valid()
    rgba8 = volume(np.uint8, (2, 2, 3), 4)
    np.testing.assert_array_equal(to_array(to_raster(rgba8).ConvertToR16Bit(3)),
                                  rgba8[..., 3:].astype(np.uint16) << 8)


def test_refused_combinations_report_and_give_empty_rasters(capfd):
    r8 = to_raster(volume(np.uint8, (2, 2, 2)))
    r16 = to_raster(volume(np.uint16, (2, 2, 2)))
    assert not lumetra.Raster.Combine(r8, r16).Valid()
    assert "Different datatypes!" in capfd.readouterr().out
    assert not lumetra.Raster.Combine(r16, to_raster(volume(np.uint16, (2, 2, 3)))).Valid()
    assert "Different size!" in capfd.readouterr().out
    rgb = to_raster(volume(np.uint16, (2, 2, 2), 3))
    assert not lumetra.Raster.Combine(rgb, rgb).Valid()
    assert "Too many channels. 4 is maximum!" in capfd.readouterr().out
    with raises_exactly(TypeError, "Wrong number or type of arguments for overloaded function 'Raster_Combine'.\n"
                        "  Possible C/C++ prototypes are:\n"
                        "    Raster::Combine(Raster,Raster)\n"
                        "    Raster::Combine(Raster,Raster,Raster)\n"
                        "    Raster::Combine(Raster,Raster,Raster,Raster)\n"):
        lumetra.Raster.Combine(r8)


def test_place_clear_and_out_of_bounds_requests():
    canvas = lumetra.Raster.ConstructEmpty(lumetra.Raster_R16, ivec3(6, 5, 4))
    piece = volume(np.uint16, (2, 3, 4))
    canvas.Place(to_raster(piece), ivec3(1, 2, 1))
    expected = np.zeros((4, 5, 6, 1), np.uint16)
    expected[1:3, 2:5, 1:5] = piece
    np.testing.assert_array_equal(to_array(canvas), expected)
    # A piece that does not fit writes nothing.
    canvas.Place(to_raster(piece), ivec3(3, 3, 3))
    np.testing.assert_array_equal(to_array(canvas), expected)
    assert not canvas.Crop(ivec3(4, 0, 0), ivec3(3, 1, 1)).Valid()
    canvas.Clear(ivec3(2, 2, 1), ivec3(2, 2, 2))
    expected[1:3, 2:4, 2:4] = 0
    np.testing.assert_array_equal(to_array(canvas), expected)
    canvas.Clear(ivec3(5, 0, 0), ivec3(2, 1, 1))
    np.testing.assert_array_equal(to_array(canvas), expected)
    # PlaceResized: the piece scaled to the box, nearest neighbour.
    target = lumetra.Raster.ConstructEmpty(lumetra.Raster_R16, ivec3(8, 6, 4))
    target.PlaceResized(to_raster(piece), ivec3(0, 0, 0), ivec3(8, 6, 4))
    np.testing.assert_array_equal(to_array(target), ref_resize(piece, (8, 6, 4)))


def test_a_crop_outlives_its_source():
    source = volume(np.uint8, (3, 3, 3))
    raster = to_raster(source)
    crop = raster.Crop(ivec3(0, 0, 0), ivec3(2, 2, 2))
    _lumetra.delete_Raster(raster)
    np.testing.assert_array_equal(to_array(crop), source[:2, :2, :2])


def test_copies_share_the_voxels_of_their_source():
    canvas = lumetra.Raster.ConstructEmpty(lumetra.Raster_R8, ivec3(2, 2, 2))
    copy = lumetra.Raster.ConstructEmpty(canvas)
    assert copy.GetDataType() == lumetra.Raster_R8 and size_of(copy) == (2, 2, 2)
    # Place takes its piece by value: the copy handed to the engine shares the piece's voxels,
    # and the engine writes into the canvas the caller holds.
    piece = to_raster(np.full((1, 1, 1), 7, np.uint8))
    canvas.Place(piece, ivec3(1, 1, 1))
    assert to_array(canvas)[1, 1, 1, 0] == 7


def test_queries_of_a_small_raster():
    empty = lumetra.Raster()
    assert not empty.Valid() and empty.GetDataSize() == 0 and empty.size() == 16
    assert size_of(empty) == (0, 0, 0) and empty.GetDataType() == lumetra.Raster_R8
    r = lumetra.Raster.ConstructEmpty(lumetra.Raster_R8, ivec3(3, 2, 1))
    assert r.Valid() and r.GetDataSize() == 8 and r.size() == 24
    assert r.GetScanLineSize() == 3 and r.GetScanLineSizeAligned() == 4
    assert not to_array(r).any()
    # One form is static, so the shadow method is too: the raster goes in as the argument.
    assert lumetra.Raster.GetBytesPerVoxel(r) == 1
    assert lumetra.Raster.GetBytesPerVoxel(lumetra.Raster_RGB16) == 6
    assert lumetra.Raster.GetBytesPerVoxel(25) == 0
    assert [lumetra.Raster.GetBytesPerVoxel(t) for t in range(20)] == [
        1, 2, 4, 2, 4, 8, 3, 6, 12, 4, 8, 16, 4, 8, 12, 16, 2, 4, 6, 8]
    mask = lumetra.Raster.GetMask(5)
    assert (mask.x, mask.y, mask.z) == (1, 0, 1)
    far = lumetra.Raster.GetMask(8)
    assert (far.x, far.y, far.z) == (-1000, -1000, -1000)
    with raises_exactly(TypeError, "Raster_SetDataType expected 2 arguments, got 1"):
        _lumetra.Raster_SetDataType(r)


def test_scan_line_pointers():
    r = lumetra.Raster.ConstructEmpty(lumetra.Raster_RGB8, ivec3(5, 3, 2))
    first, second = r.GetScanLinePtr(0, 0), r.GetScanLinePtr(1, 0)
    assert repr(first).startswith("<Swig Object of type 'void *' at 0x")
    assert int(second) - int(first) == r.GetScanLineSizeAligned() == 16
    assert int(r.GetScanLinePtr(1, 0, False)) - int(first) == 15
    assert int(r.GetScanLinePtr(2, 1)) - int(first) == 5 * 16
    # Lines outside the raster, and rasters without voxels, have no address.
    for y, z in ((3, 0), (0, 2), (-1, 0), (0, -1)):
        with pytest.raises(IndexError, match="lies outside the raster's 3 x 2 lines"):
            r.GetScanLinePtr(y, z)
    with raises_exactly(IndexError, "the raster holds no voxels"):
        lumetra.Raster().GetScanLinePtr(0, 0)
    r.SetDataType(lumetra.Raster_RGBA32)
    with raises_exactly(IndexError, "the raster holds no voxels"):
        r.GetScanLinePtr(0, 0)


def test_export_and_import(tmp_path):
    source = volume(np.float32, (3, 4, 5), 2)
    path = str(tmp_path / "block.raster")
    assert to_raster(source).Export(path) is None
    assert os.path.exists(path) and not os.path.exists(path + ".tmp")
    imported = lumetra.Raster()
    assert imported.Import(path) is None
    np.testing.assert_array_equal(to_array(imported), source)
    # A file that is not there (or not a raster file) leaves the raster as it was.
    imported.Import(str(tmp_path / "missing"))
    np.testing.assert_array_equal(to_array(imported), source)
    (tmp_path / "junk").write_bytes(b"\x05\x00\x00\x00" * 5 + b"xx")
    imported.Import(str(tmp_path / "junk"))
    np.testing.assert_array_equal(to_array(imported), source)


def test_file_mapped_rasters(tmp_path):
    path = str(tmp_path / "mapped.bin")
    mapped = lumetra.Raster.ConstructEmptyFileMapped(lumetra.Raster_R16, ivec3(5, 4, 3), path)
    assert mapped.Valid() and os.path.getsize(path) >= mapped.GetDataSize()
    piece = volume(np.uint16, (3, 4, 5))
    mapped.Place(to_raster(piece), ivec3(0, 0, 0))
    np.testing.assert_array_equal(to_array(mapped), piece)
    # An existing file is not taken over.
    again = lumetra.Raster.ConstructEmptyFileMapped(lumetra.Raster_R16, ivec3(5, 4, 3), path)
    assert not again.Valid()


def test_memory_reservations():
    r = to_raster(volume(np.uint8, (2, 2, 2)))
    assert r.AssignMemoryReservation(lumetra.MemoryReservation()) is None
    assert r.Valid()
    with raises_exactly(ValueError, "invalid null reference " + type_message(
            "Raster_AssignMemoryReservation", 2, "MemoryReservation")):
        r.AssignMemoryReservation(None)


def test_format_functions():
    assert lumetra.DataTypeAndChannelToRasterType(lumetra.HALF_FLOAT, lumetra.ThreeChannels) == 18
    assert lumetra.DataTypeAndChannelToRasterType(lumetra.UINT8, 5) == -1
    assert lumetra.DataTypeAndChannelToRasterType(7, 1) == -1
    for (dtype, channels), raster_type in TYPES.items():
        component = {np.uint8: 0, np.uint16: 1, np.uint32: 2, np.float16: 3, np.float32: 4}[dtype]
        assert lumetra.DataTypeAndChannelToRasterType(component, channels) == raster_type
    assert [lumetra.GetDataTypeAsString(t) for t in range(-1, 6)] == [
        "", "8-Bit", "16-Bit", "32-Bit", "Half-Float", "Float", ""]
    # The out-parameters are pointer objects that no row makes.
    with raises_exactly(ValueError, "invalid null reference " + type_message(
            "RasterTypeToDataTypeAndChannel", 2, "ProjectIO::DataType &")):
        lumetra.RasterTypeToDataTypeAndChannel(lumetra.Raster_RGB8, None, None)


def test_placeholders():
    assert lumetra.RunPythonScript("print(1)", lumetra.StringList(["a"])) == ""
    # The arguments may be any sequence of str, but a str is one argument, not a list of them.
    assert lumetra.RunPythonScript("print(1)", ["a", "b"]) == ""
    with raises_exactly(TypeError, type_message(
            "RunPythonScript", 2, "std::vector< std::string,std::allocator< std::string > > const &")
            + ": a str is one text, not a list of them"):
        lumetra.RunPythonScript("print(1)", "a")
    with raises_exactly(TypeError, type_message(
            "RunPythonScript", 2, "std::vector< std::string,std::allocator< std::string > > const &")
            + ": item 0 is bytes, not str"):
        lumetra.RunPythonScript("print(1)", [b"a"])
    r = to_raster(volume(np.uint8, (2, 2, 2)))
    assert not lumetra.SLIC(r, r, lumetra.vec3(1, 1, 1), 0.5, 10).Valid()


def test_script_folder_is_appended_to_the_search_path(monkeypatch):
    import sys
    monkeypatch.setattr(sys, "path", list(sys.path))
    before = len(sys.path)
    assert lumetra.InitSkimage() is None
    lumetra.InitSkimage()
    assert len(sys.path) == before + 2
    assert sys.path[-1] == sys.path[-2] and sys.path[-1].endswith("/python")
    assert sys.path[-1] == lumetra.FileSystem.GetAbsolutePath(lumetra.path("python"),
                                                              lumetra.Location_ProgramFiles).string()
