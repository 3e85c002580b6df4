# Library and presentation records from a ctypes host: a new library entry's defaults and its type
# names; the presentation file header (a 16-bit format version keeps the low bits); a
# presentation file's fields lent in place and set by copy (a field given itself unchanged, a
# file handle shared); the narration's thumbnail when it has none; the sharing service's
# presentation and project records; null texts reported with the field kept.
import ctypes

import pytest

NULL = None


def null(message):
    return [("argument-null", message, None)]


def text_of(host, export, record):
    return host.text(host(export, "p:p", record))


def test_a_new_library_entry_has_its_defaults(fresh):
    entry = fresh("CSharp_new_VolumeLibrary_LibraryEntry", "p:")
    prefix = "CSharp_VolumeLibrary_LibraryEntry_"
    assert fresh(prefix + "type_get", "i:p", entry) == 0
    assert fresh(prefix + "grade_get", "i:p", entry) == 0
    assert fresh(prefix + "isSigned_get", "i:p", entry) == 2
    assert fresh(prefix + "mandatory_get", "u:p", entry) & 0xFF == 0
    assert fresh(prefix + "local_get", "u:p", entry) & 0xFF == 1
    texts = ["path", "displayPath", "notes", "name", "voxelSize", "thumbnail", "creationDate", "dataType"]
    assert [text_of(fresh, prefix + f + "_get", entry) for f in texts] == [""] * len(texts)
    for i, field in enumerate(texts):
        fresh(prefix + field + "_set", "v:ps", entry, ("wert %d ö" % i).encode())
        fresh(prefix + field + "_set", "v:ps", entry, NULL)
        assert fresh.take() == null("null string"), field
    assert [text_of(fresh, prefix + f + "_get", entry) for f in texts] == ["wert %d ö" % i for i in range(len(texts))]
    # The enumerations cross as plain numbers, unchecked.
    for field, values in [("type", (1, 0, 5)), ("isSigned", (0, 1, 2, 9)), ("grade", (5, -1))]:
        for value in values:
            fresh(prefix + field + "_set", "v:pi", entry, value)
            assert fresh(prefix + field + "_get", "i:p", entry) == value, field
    for field in ("mandatory", "local"):
        for value in (1, 0):
            fresh(prefix + field + "_set", "v:pu", entry, value)
            assert fresh(prefix + field + "_get", "u:p", entry) & 0xFF == value, field
    fresh("CSharp_delete_VolumeLibrary_LibraryEntry", "v:p", entry)


@pytest.mark.parametrize("kind, name", [(0, "dense"), (1, "sparse"), (7, ""), (-1, "")])
def test_the_type_names(fresh, kind, name):
    assert fresh.text(fresh("CSharp_VolumeLibrary_LibraryEntry_GetTypeString", "p:i", kind)) == name


def test_the_presentation_header_keeps_its_widths(fresh):
    header = fresh("CSharp_new_PresentationFile_PresentationFileHeader", "p:")
    prefix = "CSharp_PresentationFile_PresentationFileHeader_"
    for given, kept in [(65538, 2), (65535, 65535), (3, 3), (0x12345, 0x2345)]:
        fresh(prefix + "formatVersion_set", "v:pu", header, given)
        assert fresh(prefix + "formatVersion_get", "u:p", header) & 0xFFFF == kept, given
    for value in (4000000000, 0, 12345):
        fresh(prefix + "minBuildNumber_set", "v:pu", header, value)
        assert fresh(prefix + "minBuildNumber_get", "u:p", header) == value
    for field in ("title", "author", "creationDateString", "description"):
        fresh(prefix + field + "_set", "v:ps", header, field.upper().encode())
        fresh(prefix + field + "_set", "v:ps", header, NULL)
        assert fresh.take() == null("null string")
        assert text_of(fresh, prefix + field + "_get", header) == field.upper()
    fresh("CSharp_delete_PresentationFile_PresentationFileHeader", "v:p", header)


def test_a_presentation_files_fields_are_lent_and_set_by_copy(fresh, tmp_path):
    presentation = fresh("CSharp_new_PresentationFile", "p:")
    inside = fresh("CSharp_PresentationFile_header_get", "p:p", presentation)
    assert inside == fresh("CSharp_PresentationFile_header_get", "p:p", presentation)
    header = fresh("CSharp_new_PresentationFile_PresentationFileHeader", "p:")
    fresh("CSharp_PresentationFile_PresentationFileHeader_title_set", "v:ps", header, b"Hirnrinde")
    fresh("CSharp_PresentationFile_PresentationFileHeader_minBuildNumber_set", "v:pu", header, 77)
    fresh("CSharp_PresentationFile_header_set", "v:pp", presentation, header)
    fresh("CSharp_PresentationFile_PresentationFileHeader_title_set", "v:ps", header, b"later")
    assert text_of(fresh, "CSharp_PresentationFile_PresentationFileHeader_title_get", inside) == "Hirnrinde"
    assert fresh("CSharp_PresentationFile_PresentationFileHeader_minBuildNumber_get", "u:p", inside) == 77
    fresh("CSharp_PresentationFile_header_set", "v:pp", presentation, inside)
    assert text_of(fresh, "CSharp_PresentationFile_PresentationFileHeader_title_get", inside) == "Hirnrinde"
    fresh("CSharp_delete_PresentationFile_PresentationFileHeader", "v:p", header)

    # Tags: the field's own list, and a copy of another.
    tags = fresh("CSharp_PresentationFile_tags_get", "p:p", presentation)
    fresh("CSharp_StringList_Add", "v:ps", tags, b"cortex")
    assert fresh("CSharp_StringList_size", "i:p", fresh("CSharp_PresentationFile_tags_get", "p:p", presentation)) == 1
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, tags)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 1
    other = fresh("CSharp_new_StringList__SWIG_0", "p:")
    for t in (b"a", b"b", b"c"):
        fresh("CSharp_StringList_Add", "v:ps", other, t)
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, other)
    fresh("CSharp_StringList_Clear", "v:p", other)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 3
    fresh("CSharp_delete_StringList", "v:p", other)
    fresh("CSharp_PresentationFile_tags_set", "v:pp", presentation, NULL)
    assert fresh("CSharp_StringList_size", "i:p", tags) == 3

    # The preview shares the given file.
    source = tmp_path / "preview.bin"
    source.write_bytes(b"PNG?")
    handle = fresh("CSharp_FileSystem_OpenFile__SWIG_0", "p:sii", str(source).encode(), 0, 9)
    fresh("CSharp_PresentationFile_preview_set", "v:pp", presentation, handle)
    preview = fresh("CSharp_PresentationFile_preview_get", "p:p", presentation)
    assert fresh("CSharp_FileHandle_GetSize", "u:p", preview) == 4
    fresh("CSharp_delete_FileHandle", "v:p", handle)
    assert fresh("CSharp_FileHandle_Valid", "u:p", preview) & 0xFF == 1

    narrations = fresh("CSharp_PresentationFile_narrations_get", "p:p", presentation)
    narration = fresh("CSharp_new_PresentationFile_Narration", "p:")
    fresh("CSharp_PresentationFile_Narration_narrationName_set", "v:ps", narration, b"intro")
    fresh("CSharp_PresentationFile_Narration_narrationDurationSeconds_set", "v:pi", narration, 95)
    fresh("CSharp_NarrationsList_Add", "v:pp", narrations, narration)
    fresh("CSharp_delete_PresentationFile_Narration", "v:p", narration)
    assert fresh("CSharp_NarrationsList_size", "i:p", narrations) == 1
    # A narration without a thumbnail gives an empty raster.
    first = fresh("CSharp_NarrationsList_getitem", "p:pi", narrations, 0)
    assert text_of(fresh, "CSharp_PresentationFile_Narration_narrationName_get", first) == "intro"
    assert fresh("CSharp_PresentationFile_Narration_narrationDurationSeconds_get", "i:p", first) == 95
    raster = fresh("CSharp_PresentationFile_Narration_GetRaster", "p:p", first)
    assert raster and fresh("CSharp_Raster_GetDataSize", "u:p", raster) == 0
    fresh("CSharp_delete_Raster", "v:p", raster)
    fresh("CSharp_delete_PresentationFile", "v:p", presentation)
    fresh.take()


@pytest.mark.parametrize("record, numbers, texts", [
    ("PresentationEntry", [("id", "i", 42), ("published", "u", 1), ("dataSizeMB", "f", 12.5)],
     ["title", "author", "creationDateString", "description", "dataURL", "thumbnailURL"]),
    ("ViewProject", [("id", "i", -3), ("published", "u", 1), ("dataSizeMB", "f", 0.25)],
     ["projectName", "dataURL", "thumbnailURL", "thumbnailData", "citation"]),
    ("PresentationFile_NarrationProject", [], ["name", "hash", "url"]),
    ("PresentationFile_SupplementaryFile", [("format", "i", 2)], ["name"]),
])
def test_sharing_records_keep_their_fields(fresh, record, numbers, texts):
    handle = fresh("CSharp_new_" + record, "p:")
    for field, kind, value in numbers:
        argument = ctypes.c_float(value) if kind == "f" else value
        fresh("CSharp_%s_%s_set" % (record, field), "v:p" + kind, handle, argument)
        got = fresh("CSharp_%s_%s_get" % (record, field), kind + ":p", handle)
        assert (got & 0xFF if kind == "u" else got) == value, field
    for field in texts:
        fresh("CSharp_%s_%s_set" % (record, field), "v:ps", handle, ("https://x.example/%s" % field).encode())
        fresh("CSharp_%s_%s_set" % (record, field), "v:ps", handle, NULL)
        assert fresh.take() == null("null string"), field
    assert [text_of(fresh, "CSharp_%s_%s_get" % (record, f), handle) for f in texts] == \
        ["https://x.example/%s" % f for f in texts]
    fresh("CSharp_delete_" + record, "v:p", handle)
