# Zip archives from a ctypes host, as a managed host reaches them: the record signatures; every
# field of the seven zip records read and written in place through the pointers the exports
# lend (widths of the published format: a field takes its all-ones value and no neighbour
# changes); the archive entry (a 64-bit offset the host sees in 32 bits, its header in place);
# archives written by the writer checked by Python's zipfile, Info-ZIP's zipinfo and libarchive's
# bsdtar; archives made by Info-ZIP's zip (stored, deflated, -fz) read through the reader's
# exports, its directory tree walked through the host's map class, extracted below a folder; a
# hostile archive whose names leave the folder extracts nothing outside it; null arguments
# reported with their types and the member not called.
import ctypes
import os
import struct
import subprocess
import sys
import zipfile

import pytest

from flatapi_fixtures import string_int_map

NULL = None
FILE_READ, FILE_WRITE, WORKING_DIR = 0, 1, 9
PATH_NULL = "boost::filesystem::path const & type is null"
FILE_NULL = "Attempt to dereference null SB::FileHandle"

# The records with their fields in file order and widths in bits, from the published zip format
# (APPNOTE 4.3.7, 4.3.12, 4.3.14, 4.3.15, 4.3.16, 4.5.3).
RECORDS = {
    "ZIPFileHeader": [("Sig", 32), ("VersionToExtract", 16), ("GeneralBitFlag", 16), ("CompressionMethod", 16),
                      ("LastModFileTime", 16), ("LastModFileDate", 16), ("CRC32", 32), ("CompressedSize", 32),
                      ("UncompressedSize", 32), ("FilenameLength", 16), ("ExtraFieldLength", 16)],
    "ZIPCDFileHeader": [("Sig", 32), ("VersionMadeBy", 16), ("VersionToExtract", 16), ("GeneralBitFlag", 16),
                        ("CompressionMethod", 16), ("LastModFileTime", 16), ("LastModFileDate", 16), ("CRC32", 32),
                        ("CompressedSize", 32), ("UncompressedSize", 32), ("FilenameLength", 16),
                        ("ExtraFieldLength", 16), ("FileCommentLength", 16), ("DiskNumberStart", 16),
                        ("InternalFileAttributes", 16), ("ExternalFileAttributes", 32), ("Offset", 32)],
    "ZIPEndOfCD": [("Sig", 32), ("DiskNumber", 16), ("DiskNumberCDStart", 16), ("NbRecordsOnThisDisk", 16),
                   ("TotalNbRecords", 16), ("SizeOfCD", 32), ("OffsetOfStartCD", 32), ("FileCommentLength", 16)],
    "ZIP64EndOfCD": [("Sig", 32), ("SizeOfEOCD", 64), ("VersionMadeBy", 16), ("VersionToExtract", 16),
                     ("DiskNumber", 32), ("DiskNumberCDStart", 32), ("NbRecordsOnThisDisk", 64),
                     ("TotalNbRecords", 64), ("SizeOfCD", 64), ("OffsetOfStartCD", 64)],
    "ZIP64EndOfCDLocator": [("Sig", 32), ("DiskNumber", 32), ("OffsetOfEndCD", 64), ("TotalNbDisks", 32)],
    "ZIPFileExtendedInformationExtraField": [("HeaderID", 16), ("SizeOfExtraField", 16), ("UncompressedSize", 64),
                                             ("CompressedSize", 64)],
    "ZIPFileCDExtendedInformationExtraField": [("HeaderID", 16), ("SizeOfExtraField", 16),
                                               ("UncompressedSize", 64), ("CompressedSize", 64), ("Offset", 64)],
}
RECORD_BYTES = {"ZIPFileHeader": 30, "ZIPCDFileHeader": 46, "ZIPEndOfCD": 22, "ZIP64EndOfCD": 56,
                "ZIP64EndOfCDLocator": 20, "ZIPFileExtendedInformationExtraField": 20,
                "ZIPFileCDExtendedInformationExtraField": 28}
WIDTH = {16: ctypes.c_uint16, 32: ctypes.c_uint32, 64: ctypes.c_uint64}


def null(message):
    return [("argument-null", message, None)]


def path(host, text):
    return host("CSharp_new_path", "p:s", str(text).encode())


def open_file(host, name, mode):
    return host("CSharp_FileSystem_OpenFile__SWIG_0", "p:sii", str(name).encode(), mode, WORKING_DIR)


def handle_bytes(host, handle):
    """The whole content of a file handle, read from its start."""
    size = host("CSharp_FileHandle_GetSize", "u:p", handle)
    host("CSharp_FileHandle_Seek", "v:pu", handle, 0)
    out = ctypes.create_string_buffer(max(size, 1))
    assert host("CSharp_FileHandle_Read__SWIG_1", "u:ppu", handle, out, size)
    return out.raw[:size]


def field(host, record_class, record, name, width):
    return WIDTH[width].from_address(host("CSharp_%s_%s" % (record_class, name), "p:p", record))


@pytest.fixture
def reader_of(fresh):
    """Opens readers over archive files and frees them (and their file handles) afterwards."""
    made = []

    def open_reader(archive):
        handle = open_file(fresh, archive, FILE_READ)
        reader = fresh("CSharp_new_ZipReader__SWIG_1", "p:p", handle)
        made.append((reader, handle))
        return reader

    yield open_reader
    for reader, handle in made:
        fresh("CSharp_delete_ZipReader", "v:p", reader)
        fresh("CSharp_delete_FileHandle", "v:p", handle)
    fresh.take()


def test_the_signatures_are_the_formats_record_tags(fresh):
    for name, tag in [("LOCAL_HEADER", b"PK\x03\x04"), ("CENTRAL_DIRECTORY_FILE_HEADER", b"PK\x01\x02"),
                      ("END_OF_CENTRAL_DIRECTORY_SIGN", b"PK\x05\x06"),
                      ("END_OF_CENTRAL_DIRECTORY_64_SIGN", b"PK\x06\x06"),
                      ("END_OF_CENTRAL_DIRECTORY_64_LOCATOR_SIGN", b"PK\x06\x07")]:
        assert fresh("CSharp_ZIP_ENUMS_%s_get" % name, "i:") == struct.unpack("<i", tag)[0], name
    assert fresh("CSharp_ZIP_ENUMS_LOCAL_HEADER_get", "i:") == 67324752
    assert fresh("CSharp_ZIP_ENUMS_END_OF_CENTRAL_DIRECTORY_SIGN_get", "i:") == 101010256


@pytest.mark.parametrize("record_class", sorted(RECORDS))
def test_every_record_field_is_reached_in_place_with_its_width(fresh, record_class):
    fields = RECORDS[record_class]
    # The widths add up to the record's length in the file: no field is missing or too wide.
    assert sum(w for _, w in fields) // 8 == RECORD_BYTES[record_class]
    record = fresh("CSharp_new_%s" % record_class, "p:")
    views = {name: field(fresh, record_class, record, name, width) for name, width in fields}
    assert {name: v.value for name, v in views.items()} == {name: 0 for name, _ in fields}, "a new record is zero"
    for name, width in fields:
        before = {n: v.value for n, v in views.items() if n != name}
        views[name].value = (1 << width) - 1
        # Read back through a pointer asked for again: the same field, the whole width kept.
        assert field(fresh, record_class, record, name, width).value == (1 << width) - 1, name
        assert {n: v.value for n, v in views.items() if n != name} == before, "%s spilled over" % name
        views[name].value = 0
    fresh("CSharp_delete_%s" % record_class, "v:p", record)


def test_a_header_takes_the_largest_32_bit_size(fresh):
    header = fresh("CSharp_new_ZIPFileHeader", "p:")
    size = field(fresh, "ZIPFileHeader", header, "CompressedSize", 32)
    size.value = 0xFFFFFFFF
    assert field(fresh, "ZIPFileHeader", header, "CompressedSize", 32).value == 0xFFFFFFFF
    assert field(fresh, "ZIPFileHeader", header, "UncompressedSize", 32).value == 0
    assert field(fresh, "ZIPFileHeader", header, "CRC32", 32).value == 0
    fresh("CSharp_delete_ZIPFileHeader", "v:p", header)


def test_an_entry_keeps_its_name_offset_and_header(fresh):
    entry = fresh("CSharp_new_ZipFileEntry", "p:")
    for offset in [0, 1, 4000000000, 0xFFFFFFFF]:
        fresh("CSharp_ZipFileEntry_offset_set", "v:pu", entry, offset)
        assert fresh("CSharp_ZipFileEntry_offset_get", "u:p", entry) == offset
    fresh("CSharp_ZipFileEntry_filename_set", "v:ps", entry, "ordner/bild ü.tif".encode())
    fresh("CSharp_ZipFileEntry_filename_set", "v:ps", entry, NULL)
    assert fresh.take() == null("null string")
    assert fresh.text(fresh("CSharp_ZipFileEntry_filename_get", "p:p", entry)) == "ordner/bild ü.tif"

    # The header is lent in place; header_set copies a whole record in.
    inside = fresh("CSharp_ZipFileEntry_header_get", "p:p", entry)
    assert inside == fresh("CSharp_ZipFileEntry_header_get", "p:p", entry)
    field(fresh, "ZIPFileHeader", inside, "CRC32", 32).value = 0xCBF43926
    other = fresh("CSharp_new_ZIPFileHeader", "p:")
    field(fresh, "ZIPFileHeader", other, "CompressionMethod", 16).value = 8
    field(fresh, "ZIPFileHeader", other, "FilenameLength", 16).value = 17
    fresh("CSharp_ZipFileEntry_header_set", "v:pp", entry, other)
    assert [field(fresh, "ZIPFileHeader", inside, n, w).value for n, w in RECORDS["ZIPFileHeader"]] == \
        [field(fresh, "ZIPFileHeader", other, n, w).value for n, w in RECORDS["ZIPFileHeader"]]
    assert field(fresh, "ZIPFileHeader", inside, "CRC32", 32).value == 0
    fresh("CSharp_ZipFileEntry_header_set", "v:pp", entry, NULL)
    assert fresh.take() == null("ZIPFileHeader const & type is null")
    assert field(fresh, "ZIPFileHeader", inside, "CompressionMethod", 16).value == 8
    fresh("CSharp_delete_ZIPFileHeader", "v:p", other)
    fresh("CSharp_delete_ZipFileEntry", "v:p", entry)


CONTENT = {
    "notes.txt": b"Voxel size 0.3 x 0.7 x 1.9\n" * 40,
    "volume/plane0.raw": bytes(range(256)) * 64,
    "volume/empty.bin": b"",
}


def write_archive(host, target, scrambled=False):
    """An archive written through the writer's exports: a folder, a stored and deflated file by
    text name, one by path name; the writer is deleted (which finishes the archive) before the
    output file is closed."""
    out = open_file(host, target, FILE_WRITE)
    assert host("CSharp_FileHandle_Valid", "u:p", out)
    writer = host("CSharp_new_ZipWriter__SWIG_1", "p:p", out)
    host("CSharp_ZipWriter_AddDirectory__SWIG_1", "v:ps", writer, b"volume/")
    sources = []
    for (name, data), method in zip(CONTENT.items(), [8, 0, 8]):
        source = target.parent / ("source-" + name.replace("/", "-"))
        source.write_bytes(data)
        handle = open_file(host, source, FILE_READ)
        sources.append(handle)
        if name == "volume/empty.bin":
            p = path(host, name)
            host("CSharp_ZipWriter_AddFile__SWIG_5", "v:pppu", writer, p, handle, method)
            host("CSharp_delete_path", "v:p", p)
        elif scrambled:
            host("CSharp_ZipWriter_AddFile__SWIG_0", "v:pspuu", writer, name.encode(), handle, method, 1)
        else:
            host("CSharp_ZipWriter_AddFile__SWIG_1", "v:pspu", writer, name.encode(), handle, method)
    host("CSharp_delete_ZipWriter", "v:p", writer)
    for handle in sources + [out]:
        host("CSharp_delete_FileHandle", "v:p", handle)


def test_a_written_archive_passes_three_independent_readers(fresh, tmp_path):
    archive = tmp_path / "written.zip"
    write_archive(fresh, archive)
    assert fresh.take() == []

    test = subprocess.run([sys.executable, "-m", "zipfile", "-t", str(archive)], capture_output=True, text=True, env=tool_env())
    assert test.returncode == 0, test.stdout + test.stderr
    with zipfile.ZipFile(archive) as z:
        infos = {i.filename: i for i in z.infolist()}
        assert sorted(infos) == sorted(["volume/"] + list(CONTENT))
        for name, data in CONTENT.items():
            assert z.read(name) == data, name
    assert infos["volume/plane0.raw"].compress_type == zipfile.ZIP_STORED
    assert infos["notes.txt"].compress_type == zipfile.ZIP_DEFLATED

    # zipinfo reads every central record; the version needed to extract is the format's 6.2.
    info = subprocess.run(["zipinfo", "-v", str(archive)], capture_output=True, text=True, env=tool_env())
    assert info.returncode == 0, info.stdout + info.stderr
    assert info.stdout.count("minimum software version required to extract:   6.2") == 4
    assert "compression method:                             deflated" in info.stdout
    assert "compression method:                             none (stored)" in info.stdout

    listing = subprocess.run(["bsdtar", "-tf", str(archive)], capture_output=True, text=True, env=tool_env())
    assert listing.returncode == 0, listing.stderr
    assert sorted(listing.stdout.split()) == sorted(["volume/"] + list(CONTENT))
    out = tmp_path / "bsdtar"
    out.mkdir()
    assert subprocess.run(["bsdtar", "-xf", str(archive), "-C", str(out)], env=tool_env()).returncode == 0
    for name, data in CONTENT.items():
        assert (out / name).read_bytes() == data


def test_scrambled_names_keep_the_formats_flag_and_read_back_with_the_key(fresh, tmp_path):
    archive = tmp_path / "scrambled.zip"
    out = open_file(fresh, archive, FILE_WRITE)
    writer = fresh("CSharp_new_ZipWriter__SWIG_0", "p:ps", out, b"k3y")
    source = tmp_path / "secret.txt"
    source.write_bytes(b"hidden words" * 10)
    handle = open_file(fresh, source, FILE_READ)
    fresh("CSharp_ZipWriter_AddFile__SWIG_0", "v:pspuu", writer, b"secret.txt", handle, 8, 1)
    fresh("CSharp_ZipWriter_AddDirectory__SWIG_0", "v:psu", writer, b"plain/", 0)
    fresh("CSharp_delete_ZipWriter", "v:p", writer)
    for h in (handle, out):
        fresh("CSharp_delete_FileHandle", "v:p", h)
    with zipfile.ZipFile(archive) as z:
        flags = {i.filename: i.flag_bits & 1 for i in z.infolist()}
    assert flags.pop("plain/") == 0
    assert list(flags.values()) == [1] and "secret.txt" not in flags

    archive_handle = open_file(fresh, archive, FILE_READ)
    reader = fresh("CSharp_new_ZipReader__SWIG_0", "p:ps", archive_handle, b"k3y")
    assert fresh("CSharp_ZipReader_IsValid", "u:p", reader)
    entry = fresh("CSharp_ZipReader_OpenFile__SWIG_0", "p:ps", reader, b"secret.txt")
    assert handle_bytes(fresh, entry) == b"hidden words" * 10
    for h in (entry, archive_handle):
        fresh("CSharp_delete_FileHandle", "v:p", h)
    fresh("CSharp_delete_ZipReader", "v:p", reader)


def tool_env():
    """The environment for outside tools: without the sanitizer runtime this test runs under."""
    return {k: v for k, v in os.environ.items()
            if k not in ("LD_PRELOAD", "PYTHONMALLOC", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}


def info_zip(tmp_path, label, options):
    src = tmp_path / ("tree-" + label)
    (src / "sub" / "deeper").mkdir(parents=True)
    (src / "top.txt").write_bytes(b"top level\n" * 100)
    (src / "sub" / "a.bin").write_bytes(bytes(range(256)) * 16)
    (src / "sub" / "deeper" / "b.txt").write_bytes(b"b")
    archive = tmp_path / (label + ".zip")
    subprocess.run(["zip", "-q", "-r"] + options + [str(archive), "."], cwd=src, check=True, env=tool_env())
    return archive, src


@pytest.mark.parametrize("label, options", [("stored", ["-0"]), ("deflated", ["-9"]), ("forced64", ["-fz"])])
def test_archives_from_info_zip_read_through_the_reader(fresh, reader_of, tmp_path, label, options):
    archive, src = info_zip(tmp_path, label, options)
    reader = reader_of(archive)
    assert fresh("CSharp_ZipReader_IsValid", "u:p", reader)
    own = fresh("CSharp_ZipReader_GetFilePath", "p:p", reader)
    assert fresh.text(fresh("CSharp_path_string_", "p:p", own)) == str(archive)
    fresh("CSharp_delete_path", "v:p", own)

    def ask(export, text):
        p = path(fresh, text)
        try:
            return fresh(export, "p:pp" if export.endswith(("GetDirectory", "OpenFile__SWIG_2")) else "u:pp",
                         reader, p)
        finally:
            fresh("CSharp_delete_path", "v:p", p)

    for text, is_dir, is_file in [("sub", 1, 0), ("sub/deeper", 1, 0), ("top.txt", 0, 1), ("sub/a.bin", 0, 1),
                                  ("sub/deeper/b.txt", 0, 1), ("missing", 0, 0), ("sub/missing.txt", 0, 0)]:
        assert (ask("CSharp_ZipReader_DirExists", text), ask("CSharp_ZipReader_FileExists", text)) == \
            (is_dir, is_file), text
    # A path that names a file is no directory.
    assert ask("CSharp_ZipReader_GetDirectory", "top.txt") is None

    sub = ask("CSharp_ZipReader_GetDirectory", "sub")
    assert sub and ask("CSharp_ZipReader_GetDirectory", "sub") == sub, "the reader's own node"
    assert sorted(string_int_map(fresh, fresh("CSharp_ZipReader_Directory_m_files_get", "p:p", sub))) == ["a.bin"]
    children = fresh("CSharp_ZipReader_Directory_m_subdirectories_get", "p:p", sub)
    # Setting a directory's own map leaves it as it is.
    fresh("CSharp_ZipReader_Directory_m_subdirectories_set", "v:pp", sub, children)
    fresh("CSharp_ZipReader_Directory_m_files_set", "v:pp", sub,
          fresh("CSharp_ZipReader_Directory_m_files_get", "p:p", sub))
    assert ask("CSharp_ZipReader_DirExists", "sub/deeper") == 1
    assert sorted(string_int_map(fresh, fresh("CSharp_ZipReader_Directory_m_files_get", "p:p", sub))) == ["a.bin"]

    for name in ["top.txt", "sub/a.bin", "sub/deeper/b.txt"]:
        expected = (src / name).read_bytes()
        by_text = fresh("CSharp_ZipReader_OpenFile__SWIG_0", "p:ps", reader, name.encode())
        by_path = ask("CSharp_ZipReader_OpenFile__SWIG_2", name)
        assert handle_bytes(fresh, by_text) == expected == handle_bytes(fresh, by_path), name
        for h in (by_text, by_path):
            fresh("CSharp_delete_FileHandle", "v:p", h)
    missing = fresh("CSharp_ZipReader_OpenFile__SWIG_0", "p:ps", reader, b"nothing.txt")
    assert missing and not fresh("CSharp_FileHandle_Valid", "u:p", missing)
    fresh("CSharp_delete_FileHandle", "v:p", missing)

    target = tmp_path / ("out-" + label)
    target.mkdir()
    ask("CSharp_ZipReader_UnzipTo", target)
    extracted = sorted(str(p.relative_to(target)) for p in target.rglob("*") if p.is_file())
    assert extracted == ["sub/a.bin", "sub/deeper/b.txt", "top.txt"]
    for name in extracted:
        assert (target / name).read_bytes() == (src / name).read_bytes()


def test_extraction_keeps_every_entry_inside_its_folder(fresh, reader_of, tmp_path):
    archive = tmp_path / "hostile.zip"
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("../escaped.txt", b"out")
        z.writestr("/etc-like/absolute.txt", b"abs")
        z.writestr("inside/ok.txt", b"fine")
    target = tmp_path / "target" / "here"
    target.mkdir(parents=True)
    reader = reader_of(archive)
    p = path(fresh, target)
    fresh("CSharp_ZipReader_UnzipTo", "v:pp", reader, p)
    fresh("CSharp_delete_path", "v:p", p)
    fresh.take()
    assert not (tmp_path / "target" / "escaped.txt").exists()
    assert not (tmp_path / "escaped.txt").exists()
    outside = [str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*") if p.is_file() and
               not str(p).startswith(str(target)) and p != archive]
    assert outside == []
    inside = [str(p.relative_to(target)) for p in target.rglob("*") if p.is_file()]
    assert "inside/ok.txt" in inside and all(not n.startswith("..") for n in inside)


def test_a_damaged_archive_reads_as_invalid(fresh, reader_of, tmp_path):
    archive, _ = info_zip(tmp_path, "whole", [])
    damaged = tmp_path / "damaged.zip"
    damaged.write_bytes(archive.read_bytes()[:-30])
    reader = reader_of(damaged)
    assert fresh("CSharp_ZipReader_IsValid", "u:p", reader) == 0
    p = path(fresh, "top.txt")
    assert fresh("CSharp_ZipReader_FileExists", "u:pp", reader, p) == 0
    fresh("CSharp_delete_path", "v:p", p)
    fresh.take()


def test_null_arguments_are_reported_with_their_types(fresh, reader_of, tmp_path):
    archive, _ = info_zip(tmp_path, "plain", [])
    reader = reader_of(archive)
    for export, signature in [("CSharp_ZipReader_DirExists", "u:pp"), ("CSharp_ZipReader_FileExists", "u:pp"),
                              ("CSharp_ZipReader_GetDirectory", "p:pp"), ("CSharp_ZipReader_OpenFile__SWIG_2", "p:pp"),
                              ("CSharp_ZipReader_UnzipTo", "v:pp")]:
        assert not fresh(export, signature, reader, NULL), export
        assert fresh.take() == null(PATH_NULL), export

    target = tmp_path / "nulls.zip"
    out = open_file(fresh, target, FILE_WRITE)
    writer = fresh("CSharp_new_ZipWriter__SWIG_1", "p:p", out)
    name = path(fresh, "a.txt")
    for export, signature, arguments, message in [
            ("CSharp_ZipWriter_AddFile__SWIG_0", "v:pspuu", (b"a.txt", NULL, 0, 0), FILE_NULL),
            ("CSharp_ZipWriter_AddFile__SWIG_1", "v:pspu", (b"a.txt", NULL, 0), FILE_NULL),
            ("CSharp_ZipWriter_AddFile__SWIG_4", "v:pppuu", (NULL, NULL, 0, 0), PATH_NULL),
            ("CSharp_ZipWriter_AddFile__SWIG_4", "v:pppuu", (name, NULL, 0, 0), FILE_NULL),
            ("CSharp_ZipWriter_AddFile__SWIG_5", "v:pppu", (NULL, NULL, 0), PATH_NULL),
            ("CSharp_ZipWriter_AddFile__SWIG_5", "v:pppu", (name, NULL, 8), FILE_NULL)]:
        fresh(export, signature, writer, *arguments)
        assert fresh.take() == null(message), export
    # A null name adds nothing (logged, not reported to the host).
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    handle = open_file(fresh, source, FILE_READ)
    fresh("CSharp_ZipWriter_AddFile__SWIG_1", "v:pspu", writer, NULL, handle, 0)
    fresh("CSharp_ZipWriter_AddDirectory__SWIG_1", "v:ps", writer, NULL)
    fresh("CSharp_ZipWriter_AddFile__SWIG_5", "v:pppu", writer, name, handle, 0)
    fresh("CSharp_delete_ZipWriter", "v:p", writer)
    for h in (handle, out):
        fresh("CSharp_delete_FileHandle", "v:p", h)
    fresh("CSharp_delete_path", "v:p", name)
    with zipfile.ZipFile(target) as z:
        assert z.namelist() == ["a.txt"] and z.read("a.txt") == b"a"
