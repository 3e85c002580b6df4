# The file layer from Python: handles opened in the working directory and the resources, bytes
# and typed values written and read back with Python's own file reading, the refusal of byte
# counts that do not fit the buffer, the overload sets of the file-system functions, and the
# handle's borrowed path.
import datetime
import os
import struct

import lz4.block
import pytest

import _lumetra
import lumetra
from conftest import null_message, overload_message, raises_exactly, type_message

WORK = lumetra.Location_WorkingDir
OPEN_FILE_PROTOTYPES = [
    "SB::FileSystem::OpenFile(char const *,SB::IFile::MODE,SB::Location::Type)",
    "SB::FileSystem::OpenFile(char const *,SB::IFile::MODE)",
    "SB::FileSystem::OpenFile(char const *)",
    "SB::FileSystem::OpenFile(std::string const &,SB::IFile::MODE,SB::Location::Type)",
    "SB::FileSystem::OpenFile(std::string const &,SB::IFile::MODE)",
    "SB::FileSystem::OpenFile(std::string const &)",
    "SB::FileSystem::OpenFile(boost::filesystem::path const &,SB::IFile::MODE,SB::Location::Type)",
    "SB::FileSystem::OpenFile(boost::filesystem::path const &,SB::IFile::MODE)",
    "SB::FileSystem::OpenFile(boost::filesystem::path const &)",
]


def P(text):
    return lumetra.path(str(text))


def writing(file):
    return lumetra.FileSystem.OpenFile(P(file), lumetra.IFile_FILE_WRITE, WORK)


def written(tmp_path, write):
    """The bytes a handle holds after write(handle) ran on a new file."""
    file = tmp_path / "out.bin"
    handle = writing(file)
    assert handle.Valid()
    write(handle)
    handle.Flush()
    del handle
    return file.read_bytes()


# (write, bytes in the file)
WRITES = [
    (lambda h: h.Write("abc", 3), b"abc"),
    (lambda h: h.Write("abc", 4), b"abc\0"),
    (lambda h: h.Write("\u00e9", 2), b"\xc3\xa9"),
    (lambda h: h.WriteString("text"), b"text"),
    (lambda h: h.WriteByte(-128), b"\x80"),
    (lambda h: h.WriteInt(1), b"\x01\0\0\0"),
    (lambda h: h.WriteUInt(4294967295), b"\xff\xff\xff\xff"),
    (lambda h: h.WriteInt16(-2), struct.pack("<h", -2)),
    (lambda h: h.WriteUInt16(65535), b"\xff\xff"),
    (lambda h: h.WriteInt64(-(2 ** 63)), struct.pack("<q", -(2 ** 63))),
    (lambda h: h.WriteUInt64(2 ** 64 - 1), b"\xff" * 8),
    (lambda h: h.WriteFloat(1.5), struct.pack("<f", 1.5)),
    (lambda h: h.WriteDouble(1), b"\0\0\0\0\0\0\xf0\x3f"),
    (lambda h: h.WriteBool(True), b"\x01"),
]


@pytest.mark.parametrize("write,expected", WRITES)
def test_bytes_and_typed_values_written(tmp_path, write, expected):
    assert written(tmp_path, lambda h: write(h) is True or pytest.fail("write failed")) == expected


def test_compressed_blocks(tmp_path):
    text = "voxels " * 40
    data = written(tmp_path, lambda h: h.WriteCompressed(text, len(text)))
    # An int32 size and an LZ4 block that the lz4 module decodes to the bytes given.
    (size,) = struct.unpack("<i", data[:4])
    assert size == len(data) - 4
    assert lz4.block.decompress(data[4:], uncompressed_size=len(text)) == text.encode()
    handle = lumetra.FileSystem.OpenFile(P(tmp_path / "out.bin"), lumetra.IFile_FILE_READ, WORK)
    buffer = "x" * len(text)
    assert handle.ReadCompressed(buffer, len(text))
    # The bytes went into a copy: the str is unchanged.
    assert buffer == "x" * len(text)
    assert handle.Tell() == len(data)


def test_reads_report_whether_everything_was_read(tmp_path):
    (tmp_path / "in.bin").write_bytes(b"0123456789")
    handle = lumetra.FileSystem.OpenFile(P(tmp_path / "in.bin"), lumetra.IFile_FILE_READ, WORK)
    assert handle.GetSize() == 10 and handle.Tell() == 0
    assert handle.Read("abcd", 4)
    assert handle.Tell() == 4
    assert handle.Read("abcd", 4, None)
    handle.Seek(8)
    assert not handle.Read("abcd", 4)
    assert handle.Read(None, 0)
    assert handle.GetPointer() is None and handle.GetPointerConst() is None
    with raises_exactly(TypeError, overload_message("FileHandle_Read", [
            "SB::FileHandle::Read(char *,size_t,size_t *) const", "SB::FileHandle::Read(char *,size_t) const"])):
        _lumetra.FileHandle_Read(handle, "ab")


# A byte count larger than the buffer (a str's UTF-8 length plus one; none for None) is refused
# before the file is touched.
OVERRUNS = [
    (lambda h: h.Read("ab", 4), "FileHandle_Read", 3, 4, 3),
    (lambda h: h.Read("ab", 1000, None), "FileHandle_Read", 3, 1000, 3),
    (lambda h: h.Read(None, 1), "FileHandle_Read", 3, 1, 0),
    (lambda h: h.Write("ab", 4), "FileHandle_Write", 3, 4, 3),
    (lambda h: h.ReadCompressed("\u00e9", 4), "FileHandle_ReadCompressed", 3, 4, 3),
    (lambda h: h.WriteCompressed("", 2), "FileHandle_WriteCompressed", 3, 2, 1),
    (lambda h: h.ReadCompressed("a", 0x7E000000), "FileHandle_ReadCompressed", 3, 0x7E000000, 2),
]


@pytest.mark.parametrize("call,row,argument,count,capacity", OVERRUNS)
def test_counts_larger_than_the_buffer_are_refused(tmp_path, call, row, argument, capacity, count):
    (tmp_path / "in.bin").write_bytes(b"0123456789" * 100)
    handle = lumetra.FileSystem.OpenFile(P(tmp_path / "in.bin"), lumetra.IFile_FILE_READ_UPDATE, WORK)
    with raises_exactly(ValueError, "in method '%s', argument %d of type 'size_t': %d bytes do not fit the buffer "
                        "of %d bytes" % (row, argument, count, capacity)):
        call(handle)
    assert handle.Tell() == 0


# (call, exception, message)
ARGUMENTS = [
    (lambda h: h.WriteUInt16(65536), OverflowError, type_message("FileHandle_WriteUInt16", 2, "uint16_t")),
    (lambda h: h.WriteByte(-129), OverflowError, type_message("FileHandle_WriteByte", 2, "int8_t")),
    (lambda h: h.WriteBool(1), TypeError, type_message("FileHandle_WriteBool", 2, "bool")),
    (lambda h: h.ReadInt(None), ValueError, null_message("FileHandle_ReadInt", 2, "int32_t &")),
    (lambda h: h.ReadInt(0), TypeError, type_message("FileHandle_ReadInt", 2, "int32_t &")),
    (lambda h: h.ReadByte(None), ValueError, null_message("FileHandle_ReadByte", 2, "int8_t &")),
    (lambda h: h.ReadString("x"), TypeError, type_message("FileHandle_ReadString", 2, "std::string &")),
    (lambda h: h.Seek(-1), OverflowError, type_message("FileHandle_Seek", 2, "size_t")),
    (lambda h: h.Open(5, 0), TypeError, type_message("FileHandle_Open", 2, "boost::filesystem::path const &")),
    (lambda h: _lumetra.new_FileHandle(None), TypeError, overload_message("new_FileHandle", [
        "SB::FileHandle::FileHandle()", "SB::FileHandle::FileHandle(SB::IFile *,boost::filesystem::path const &)"])),
    (lambda h: lumetra.FileSystem.OpenFile(None), ValueError,
     null_message("FileSystem_OpenFile", 1, "std::string const &")),
    (lambda h: lumetra.FileSystem.OpenFile(P("a"), 1.5), TypeError,
     overload_message("FileSystem_OpenFile", OPEN_FILE_PROTOTYPES)),
    (lambda h: lumetra.FileSystem.IsFile(5), TypeError, overload_message("FileSystem_IsFile", [
        "SB::FileSystem::IsFile(boost::filesystem::path const &,SB::Location::Type)",
        "SB::FileSystem::IsFile(boost::filesystem::path const &)"])),
    (lambda h: lumetra.FileSystem.GetFileList("*", []), TypeError, overload_message("FileSystem_GetFileList", [
        "SB::FileSystem::GetFileList(std::string const &,std::vector< std::string,std::allocator< std::string > > &,bool)",
        "SB::FileSystem::GetFileList(std::string const &,std::vector< std::string,std::allocator< std::string > > &)"])),
    (lambda h: lumetra.FileSystem.Delete(P("a"), "9"), TypeError,
     type_message("FileSystem_Delete", 2, "SB::Location::Type")),
    (lambda h: lumetra.FileSystem.GetTimes(P("a"), None, None, None), ValueError,
     null_message("FileSystem_GetTimes", 2, "time_t &")),
]


@pytest.mark.parametrize("call,exception,message", ARGUMENTS)
def test_argument_rules(tmp_path, call, exception, message):
    handle = writing(tmp_path / "args.bin")
    with raises_exactly(exception, message):
        call(handle)


def test_handles_without_a_file():
    empty = lumetra.FileHandle()
    assert not empty.Valid()
    assert not empty.Read("abcd", 4) and not empty.WriteInt(1) and empty.GetSize() == 0
    assert empty.GetPointer() is None
    named = lumetra.FileHandle(None, P("somewhere/file.bin"))
    assert not named.Valid() and named.GetPath().string() == "somewhere/file.bin"


def test_the_path_of_a_handle_is_borrowed(tmp_path):
    handle = writing(tmp_path / "named.bin")
    first, second = handle.GetPath(), handle.GetPath()
    assert first.string() == second.string() == str(tmp_path / "named.bin")
    assert int(first.this) == int(second.this) and first.thisown is False
    # The path keeps its handle alive; once the handle is deleted the path is refused.
    del handle
    assert first.string() == str(tmp_path / "named.bin")
    _lumetra.delete_FileHandle(first.__swig_container)
    with pytest.raises(ValueError, match="no longer refers to an element of its owner"):
        first.string()


def test_resources_and_locations(tmp_path, monkeypatch):
    # A folder of its own: the installed resources, which the module mounts, are searched first.
    resources = tmp_path / "resources"
    (resources / "scriptdata").mkdir(parents=True)
    (resources / "scriptdata" / "a.txt").write_bytes(b"from resources")
    lumetra.FileSystem.AddResourcesSearchPath(P(resources))
    # One argument, str or path: read from the resources.
    for name in ("scriptdata/a.txt", P("scriptdata/a.txt")):
        handle = lumetra.FileSystem.OpenFile(name)
        assert handle.Valid() and handle.GetSize() == 14
    assert not lumetra.FileSystem.OpenFile("scriptdata/missing.txt").Valid()
    assert lumetra.FileSystem.IsFile(P("scriptdata/a.txt"))
    assert lumetra.FileSystem.IsDirectory(P("scriptdata"))
    assert not lumetra.FileSystem.IsFile(P("scriptdata"))
    assert lumetra.FileSystem.IsFile(P(resources / "scriptdata" / "a.txt"), WORK)
    assert lumetra.FileSystem.IsLocal(P(resources / "scriptdata" / "a.txt"), WORK)
    assert lumetra.FileSystem.OpenFileAuto(P("scriptdata/a.txt")).Valid()
    # Copy from the resources; the target location defaults to the working directory.
    target = tmp_path / "copied.txt"
    lumetra.FileSystem.Copy(P("scriptdata/a.txt"), lumetra.Location_Resources, P(target))
    assert target.read_bytes() == b"from resources"
    lumetra.FileSystem.Copy(P("scriptdata"), lumetra.Location_Resources, P(tmp_path / "tree"), WORK)
    assert (tmp_path / "tree" / "a.txt").read_bytes() == b"from resources"
    names = lumetra.StringList(["first", "second"])
    assert lumetra.FileSystem.GetFileList(str(resources / "scriptdata" / "*.txt"), names)
    assert list(names) == ["first", "second", "a.txt"]
    assert not lumetra.FileSystem.GetFileList(str(tmp_path / "missing" / "*"), names, True)
    # The per-user locations live below LUMETRA_HOME in the product folder.
    monkeypatch.setenv("LUMETRA_HOME", str(tmp_path / "home"))
    handle = lumetra.FileSystem.OpenFile("notes/today.txt", lumetra.IFile_FILE_WRITE, lumetra.Location_LocalAppData)
    assert handle.Valid() and handle.WriteString("x")
    del handle
    absolute = lumetra.FileSystem.GetAbsolutePath(P("notes/today.txt"), lumetra.Location_LocalAppData)
    assert os.path.isfile(absolute.string()) and "Voxaria" in absolute.string()
    assert lumetra.FileSystem.OpenFileAuto(P("notes/today.txt")).Valid()


def test_file_system_services(tmp_path):
    assert lumetra.FileSystem.MkDir(P(tmp_path / "made")) == 1 and (tmp_path / "made").is_dir()
    (tmp_path / "old.txt").write_text("x")
    assert lumetra.FileSystem.Rename(P(tmp_path / "old.txt"), P(tmp_path / "new.txt"), WORK) == 1
    assert (tmp_path / "new.txt").exists() and not (tmp_path / "old.txt").exists()
    assert lumetra.FileSystem.Rename(P(tmp_path / "old.txt"), P(tmp_path / "x.txt"), WORK) == 0
    assert lumetra.FileSystem.Delete(P(tmp_path / "new.txt"), WORK) is None
    assert not (tmp_path / "new.txt").exists()
    assert lumetra.FileSystem.GetNativePathString(P("a/b/c.txt")) == "a/b/c.txt"
    assert lumetra.FileSystem.GetNativeParentPathString(P("a/b/c.txt")) == "a/b/"
    stamp = lumetra.FileSystem.GenDateTimeSecStr()
    datetime.datetime.strptime(stamp, "%Y-%m-%d_%H-%M-%S")
    assert lumetra.FileSystem.GetInstallationPath().string()
    assert lumetra.FileSystem.DumpSystemPaths() is None
    assert lumetra.FileSystem.GrantAllUsersFilePermission(P(tmp_path / "made")) is None
    assert isinstance(lumetra.Location(), lumetra.Location) and isinstance(lumetra.FileSystem(), lumetra.FileSystem)
