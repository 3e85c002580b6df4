# Rasters and the TIFF reader from a ctypes host: scan-line sizes and addresses of an RGB8
# raster 5 voxels wide (15 and 16 bytes, lines at +112 and +105), the size of a 1000-byte
# raster, the defaulted forms, a 2x downsampling equal to numpy's means, channel extraction,
# null reports in argument order; a tifffile-made stack read through the TIFF reader's exports
# and, after the upcast, through the reader interface's, equal to numpy's array.
import ctypes

import numpy as np
import pytest
import tifffile

NULL = None
R8, R16, RGB8 = 0, 1, 6


def null(message):
    return [("argument-null", message, None)]


def ivec3(host, *v):
    return host("CSharp_new_ivec3", "p:iii", *v)


def take_ivec3(host, handle):
    value = tuple(host("CSharp_ivec3_%s_get" % axis, "i:p", handle) for axis in "xyz")
    host("CSharp_delete_ivec3", "v:p", handle)
    return value


def empty(host, kind, x, y, z):
    size = ivec3(host, x, y, z)
    raster = host("CSharp_Raster_ConstructEmpty__SWIG_0", "p:ip", kind, size)
    host("CSharp_delete_ivec3", "v:p", size)
    return raster


def voxels(host, raster, dtype, channels=1, delete=True):
    x, y, z = take_ivec3(host, host("CSharp_Raster_GetSize", "p:p", raster))
    line = x * channels * np.dtype(dtype).itemsize
    planes = np.empty((z, y, x * channels), dtype)
    for k in range(z):
        for j in range(y):
            address = host("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, j, k)
            planes[k, j] = np.frombuffer(ctypes.string_at(address, line), dtype)
    if delete:
        host("CSharp_delete_Raster", "v:p", raster)
    return planes.reshape(z, y, x, channels) if channels > 1 else planes


def fill(host, raster, array):
    """Writes a (z, y, x[, c]) array into the raster through its aligned scan-line addresses."""
    z, y = array.shape[:2]
    for k in range(z):
        for j in range(y):
            data = np.ascontiguousarray(array[k, j]).tobytes()
            ctypes.memmove(host("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, j, k), data, len(data))


def test_scan_lines_of_an_rgb8_raster_five_wide(fresh):
    raster = empty(fresh, RGB8, 5, 3, 3)
    assert fresh("CSharp_Raster_GetScanLineSize", "u:p", raster) == 15
    assert fresh("CSharp_Raster_GetScanLineSizeAligned", "u:p", raster) == 16
    assert fresh("CSharp_Raster_GetBytesPerVoxel__SWIG_0", "u:p", raster) == 3
    assert fresh("CSharp_Raster_GetBytesPerVoxel__SWIG_1", "u:i", R16) == 2
    data = fresh("CSharp_Raster_GetScanLinePtr__SWIG_0", "p:piiu", raster, 0, 0, 1)
    assert fresh("CSharp_Raster_GetScanLinePtr__SWIG_0", "p:piiu", raster, 1, 2, 1) == data + 112
    assert fresh("CSharp_Raster_GetScanLinePtr__SWIG_0", "p:piiu", raster, 1, 2, 0) == data + 105
    assert fresh("CSharp_Raster_GetScanLinePtr__SWIG_1", "p:pii", raster, 1, 2) == data + 112
    fresh("CSharp_delete_Raster", "v:p", raster)
    thousand = empty(fresh, R8, 8, 5, 25)
    assert fresh("CSharp_Raster_GetDataSize", "u:p", thousand) == 1000
    assert fresh("CSharp_Raster_size", "u:p", thousand) == 1016
    fresh("CSharp_Raster_SetDataType", "v:pi", thousand, R16)
    assert fresh("CSharp_Raster_GetDataType", "i:p", thousand) == R16
    fresh("CSharp_delete_Raster", "v:p", thousand)


def test_downsampling_equals_numpy_means_and_the_defaulted_form(fresh):
    rng = np.random.default_rng(8)
    array = rng.integers(0, 65536, (4, 6, 8), dtype=np.uint16)
    raster = empty(fresh, R16, 8, 6, 4)
    fill(fresh, raster, array)
    np.testing.assert_array_equal(voxels(fresh, raster, np.uint16, delete=False), array)
    zero = ivec3(fresh, 0, 0, 0)
    full = voxels(fresh, fresh("CSharp_Raster_DownSample2X__SWIG_0", "p:pp", raster, zero), np.uint16)
    short = voxels(fresh, fresh("CSharp_Raster_DownSample2X__SWIG_1", "p:p", raster), np.uint16)
    np.testing.assert_array_equal(full, short)
    total = np.full((2, 3, 4), 4, np.uint32)
    for dz in (0, 1):
        for dy in (0, 1):
            for dx in (0, 1):
                total += array[dz::2, dy::2, dx::2]
    np.testing.assert_array_equal(full, (total >> 3).astype(np.uint16))
    fresh("CSharp_delete_ivec3", "v:p", zero)
    # A cropped corner, and the inverse of 8-bit voxels.
    pos, size = ivec3(fresh, 2, 1, 1), ivec3(fresh, 4, 3, 2)
    np.testing.assert_array_equal(voxels(fresh, fresh("CSharp_Raster_Crop", "p:ppp", raster, pos, size), np.uint16),
                                  array[1:3, 1:4, 2:6])
    for handle in (pos, size):
        fresh("CSharp_delete_ivec3", "v:p", handle)
    fresh("CSharp_delete_Raster", "v:p", raster)


def test_channels_extracted_from_rgb(fresh):
    rng = np.random.default_rng(9)
    array = rng.integers(0, 256, (2, 3, 5, 3), dtype=np.uint8)
    raster = empty(fresh, RGB8, 5, 3, 2)
    fill(fresh, raster, array.reshape(2, 3, 15))
    for channel in range(3):
        np.testing.assert_array_equal(
            voxels(fresh, fresh("CSharp_Raster_ExtractChannel", "p:pi", raster, channel), np.uint8), array[..., channel])
    fresh("CSharp_delete_Raster", "v:p", raster)


def test_null_reports_in_argument_order(fresh):
    a = empty(fresh, R8, 2, 2, 1)
    size = ivec3(fresh, 1, 1, 1)
    cases = [
        ("CSharp_Raster_Combine__SWIG_1", "p:ppp", [a, a, NULL], "Attempt to dereference null Raster"),
        ("CSharp_Raster_Place", "v:ppp", [a, NULL, NULL], "Attempt to dereference null Raster const"),
        ("CSharp_Raster_Place", "v:ppp", [a, a, NULL], "Attempt to dereference null glm::ivec3"),
        ("CSharp_Raster_ConstructEmptyFileMapped", "p:ips", [R8, NULL, NULL], "Attempt to dereference null glm::ivec3"),
        ("CSharp_Raster_ConstructEmptyFileMapped", "p:ips", [R8, size, NULL], "null string"),
        ("CSharp_Raster_ConstructFromData", "p:ipp", [R8, size, NULL], "Attempt to dereference null std::shared_ptr< uint8_t >"),
        ("CSharp_Raster_ConstructEmpty__SWIG_1", "p:p", [NULL], "Raster const & type is null"),
        ("CSharp_Raster_DownSample2X__SWIG_0", "p:pp", [a, NULL], "glm::ivec3 const & type is null"),
        ("CSharp_Raster_Resize__SWIG_1", "p:pp", [a, NULL], "glm::ivec3 const & type is null"),
        ("CSharp_Raster_AssignMemoryReservation", "v:pp", [a, NULL], "Attempt to dereference null MemoryReservation"),
        ("CSharp_TIFFReader_OpenFiles", "v:ppu", [NULL, NULL, 0], "Attempt to dereference null TIFFReader"),
    ]
    for name, signature, arguments, message in cases:
        assert not fresh(name, signature, *arguments), name
        assert fresh.take() == null(message), name
    fresh("CSharp_delete_ivec3", "v:p", size)
    fresh("CSharp_delete_Raster", "v:p", a)


def test_a_tiff_stack_through_the_reader_and_its_interface(fresh, tmp_path):
    rng = np.random.default_rng(10)
    array = rng.integers(0, 65536, (5, 7, 9), dtype=np.uint16)
    tifffile.imwrite(tmp_path / "stack.tif", array, photometric="minisblack")
    reader = fresh("CSharp_new_TIFFReader", "p:")
    fresh("CSharp_TIFFReader_OpenFile", "v:ps", reader, str(tmp_path / "stack.tif").encode())
    base = fresh("CSharp_TIFFReader_SWIGUpcast", "p:p", reader)
    assert take_ivec3(fresh, fresh("CSharp_TIFFReader_GetSize", "p:p", reader)) == (9, 7, 5)
    assert take_ivec3(fresh, fresh("CSharp_IReader_GetSize", "p:p", base)) == (9, 7, 5)
    assert fresh("CSharp_TIFFReader_GetDataType", "i:p", reader) == 1
    assert fresh("CSharp_TIFFReader_GetChannelsCount", "i:p", reader) == 1
    assert fresh("CSharp_TIFFReader_GetFrameCount", "i:p", reader) == 1
    # The reader gives whole planes: each plane read through the reader's export and through
    # the interface's, the same voxels as numpy's.
    assert not fresh("CSharp_TIFFReader_HasSupportOfArbitraryReads", "u:p", reader)
    size = ivec3(fresh, 9, 7, 1)
    for z in range(5):
        offset = ivec3(fresh, 0, 0, z)
        for name, handle in (("CSharp_TIFFReader_ReadBlock", reader), ("CSharp_IReader_ReadBlock__SWIG_0", base)):
            plane = voxels(fresh, fresh(name, "p:pppi", handle, offset, size, 0), np.uint16)
            np.testing.assert_array_equal(plane[0, :, :9], array[z], "%s plane %d" % (name, z))
        fresh("CSharp_delete_ivec3", "v:p", offset)
    fresh("CSharp_delete_ivec3", "v:p", size)
    fresh("CSharp_delete_TIFFReader", "v:p", reader)


def test_render_schemes_refuse_what_lies_outside(fresh):
    schemes = fresh("CSharp_new_RenderSchemes", "p:")
    count = fresh("CSharp_RenderSchemes_GetRenderCount", "i:p", schemes)
    outside = [("argument-out-of-range", "the render index is outside the catalogue", "index")]
    for index in (-1, count, 2147483647):
        assert fresh("CSharp_RenderSchemes_GetRender", "p:pi", schemes, index) is None
        assert fresh.take() == outside
        fresh("CSharp_RenderSchemes_ActivateRender__SWIG_0", "v:piu", schemes, index, 1)
        assert fresh.take() == outside
        fresh("CSharp_RenderSchemes_ActivateRender__SWIG_1", "v:pi", schemes, index)
        assert fresh.take() == outside
        fresh("CSharp_RenderSchemes_SetCurrentRenderID", "v:pi", schemes, index)
        assert fresh.take() == outside
        assert fresh("CSharp_RenderSchemes_GetCurrentRenderID", "i:p", schemes) == 0
    fresh("CSharp_RenderSchemes_AddPalette", "v:ppp", schemes, NULL, NULL)
    assert fresh.take() == null("std::string & type is null")
    assert fresh("CSharp_RenderSchemes_HasPalette", "u:pp", schemes, NULL) == 0
    assert fresh.take() == null("std::string & type is null")
    fresh("CSharp_RenderSchemes_LoadShaderSettings__SWIG_1", "v:pp", schemes, NULL)
    assert fresh.take() == null("ProjectIO::Project & type is null")
    fresh("CSharp_RenderSchemes_Deserialize", "v:pp", schemes, NULL)
    assert fresh.take() == null("Attempt to dereference null Json::Value")
    fresh("CSharp_delete_RenderSchemes", "v:p", schemes)


def test_a_render_checks_its_channel_and_component(fresh):
    render = fresh("CSharp_new_RenderSchemes_Render__SWIG_0", "p:")
    # A render without variants has none to activate.
    for index in (-1, 0, 2147483647):
        fresh("CSharp_RenderSchemes_Render_SetActiveVariant", "v:pi", render, index)
        assert fresh.take() == [("argument-out-of-range", "the variant index is outside the render's variants", "index")]
    for channel in (-1, 4):
        threshold = fresh("CSharp_RenderSchemes_Render_GetNativeThreshold", "p:piu", render, channel, 0)
        assert fresh.take() == [("argument-out-of-range", "the channel is 0 to 3", "channel")]
        assert (fresh("CSharp_vec2_x_get", "f:p", threshold), fresh("CSharp_vec2_y_get", "f:p", threshold)) == (0, 1)
        fresh("CSharp_delete_vec2", "v:p", threshold)
        fresh("CSharp_RenderSchemes_Render_SetSliderValue", "v:pif", render, channel, 0.5)
        assert fresh.take() == [("argument-out-of-range", "the slider component is 0 to 3", "index")]
    fresh("CSharp_RenderSchemes_Render_Reload", "v:pp", render, NULL)
    assert fresh.take() == null("std::vector< RenderSchemes::Render::Option > const & type is null")
    fresh("CSharp_RenderSchemes_Render_SetOptionsAndRules", "v:ppp", render, NULL, NULL)
    assert fresh.take() == null("std::vector< RenderSchemes::Render::Option > const & type is null")
    fresh("CSharp_delete_RenderSchemes_Render", "v:p", render)


def test_option_and_rule_records(fresh):
    option = fresh("CSharp_new_RenderSchemes_Render_Option", "p:")
    for field in ("name", "text", "icon", "defines", "hideif", "addDivider"):
        fresh("CSharp_RenderSchemes_Render_Option_%s_set" % field, "v:ps", option, field.upper().encode())
        assert fresh.text(fresh("CSharp_RenderSchemes_Render_Option_%s_get" % field, "p:p", option)) == field.upper()
    # A null record and null text are reported and change nothing.
    fresh("CSharp_RenderSchemes_Render_Option_addDivider_set", "v:ps", NULL, b"true")
    assert fresh.take() == null("Attempt to dereference null RenderSchemes::Render::Option")
    fresh("CSharp_RenderSchemes_Render_Option_addDivider_set", "v:ps", option, NULL)
    assert fresh.take() == null("null string")
    assert fresh.text(fresh("CSharp_RenderSchemes_Render_Option_addDivider_get", "p:p", option)) == "ADDDIVIDER"
    fresh("CSharp_delete_RenderSchemes_Render_Option", "v:p", option)
    rule = fresh("CSharp_new_RenderSchemes_Render_Rule", "p:")
    names = fresh("CSharp_new_StringList__SWIG_0", "p:")
    fresh("CSharp_StringList_Add", "v:ps", names, b"mip")
    fresh("CSharp_RenderSchemes_Render_Rule_activated_set", "v:pp", rule, names)
    fresh("CSharp_RenderSchemes_Render_Rule_activated_set", "v:pp", NULL, names)
    assert fresh.take() == null("Attempt to dereference null RenderSchemes::Render::Rule")
    fresh("CSharp_RenderSchemes_Render_Rule_deactivated_set", "v:pp", rule, NULL)
    assert fresh.take() == null("Attempt to dereference null std::vector< std::string >")
    activated = fresh("CSharp_RenderSchemes_Render_Rule_activated_get", "p:p", rule)
    assert [fresh.text(fresh("CSharp_StringList_getitem", "p:pi", activated, i))
            for i in range(fresh("CSharp_StringList_size", "i:p", activated))] == ["mip"]
    assert fresh("CSharp_StringList_size", "i:p", fresh("CSharp_RenderSchemes_Render_Rule_deactivated_get", "p:p", rule)) == 0
    fresh("CSharp_delete_StringList", "v:p", names)
    fresh("CSharp_delete_RenderSchemes_Render_Rule", "v:p", rule)
