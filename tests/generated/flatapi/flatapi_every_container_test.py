# Every list and dictionary class of the flat C API, driven from a ctypes host through all of its
# operations, beside a Python list or dict that the same steps change. Elements are made by the
# host with their own construction exports and freed right after they were handed over (the
# container keeps copies); what the host gets back is borrowed (getitem) or its own (getitemcopy,
# GetRange, Repeat), and it frees what it owns with the destruction export of its type, so that
# AddressSanitizer sees a wrong owner or a wrong type. Where the host can read an element back
# (paths, texts, numbers, packed floats) its value is compared with the Python model; elsewhere
# the model tracks which element sits where by counts only. A CountVector element (a list of
# points) is opaque to the host, which can make none: that list is driven empty.
import ctypes

import pytest


NULL = None
Vec4 = ctypes.c_float * 4


def null(message):
    return [("argument-null", message, None)]


def out_of_range(parameter):
    return [("argument-out-of-range", None, parameter)]


INVALID_RANGE = [("argument", "invalid range", "")]


class Objects:
    """Elements the host makes with their construction export and cannot read back."""

    kind = "p"

    def __init__(self, cls, make=None):
        self.cls = cls
        self.make_form = make or "CSharp_new_" + cls

    def make(self, host, i):
        return host(self.make_form, "p:")

    def expect(self, i):
        return None

    def read(self, host, handle):
        return None

    def release(self, host, handle):
        host("CSharp_delete_" + self.cls, "v:p", handle)

    release_copy = release


class Paths(Objects):
    def __init__(self):
        super().__init__("path")

    def make(self, host, i):
        return host("CSharp_new_path", "p:s", self.expect(i).encode())

    def expect(self, i):
        return "dir%d/file.tif" % i

    def read(self, host, handle):
        return host.text(host("CSharp_path_string_", "p:p", handle))


class Texts:
    """StringList: texts in, host strings out."""

    kind = "s"

    def make(self, host, i):
        return self.expect(i)

    def expect(self, i):
        return b"text %d" % i

    def read(self, host, value):
        return host.text(value).encode()

    def release(self, host, value):
        pass

    release_copy = release


class Numbers(Texts):
    kind = "i"

    def make(self, host, i):
        return self.expect(i)

    def expect(self, i):
        return 10 * i + 3

    def read(self, host, value):
        return value


class Floats4:
    """glm::vec4 elements: the host's own packed floats in, addresses of four floats out."""

    kind = "p"

    def __init__(self):
        self.keep = []

    def make(self, host, i):
        vector = Vec4(*self.expect(i))
        self.keep.append(vector)
        return ctypes.addressof(vector)

    def expect(self, i):
        return [float(i), i + 0.5, -float(i), 1.0]

    def read(self, host, handle):
        return list(Vec4.from_address(handle))

    def release(self, host, handle):
        pass

    def release_copy(self, host, handle):
        host("CSharp_delete_vec4", "v:p", handle)


# (list class, element, the element's type as messages spell it)
LISTS = [
    ("AboutLicenseList", Objects("AboutJSONParser_AboutLicenseEntry"), "AboutJSONParser::AboutLicenseEntry"),
    ("ArrowList", Objects("DecoratorToolManager_Arrow"), "DecoratorToolManager::Arrow"),
    ("BoxList", Objects("DecoratorToolManager_Box"), "DecoratorToolManager::Box"),
    ("FileHandleList", Objects("FileHandle", make="CSharp_new_FileHandle__SWIG_0"), "SB::FileHandle"),
    ("IntList", Numbers(), "int"),
    ("NarrationProjectList", Objects("PresentationFile_NarrationProject"), "PresentationFile::NarrationProject"),
    ("NarrationsList", Objects("PresentationFile_Narration"), "PresentationFile::Narration"),
    ("PathList", Paths(), "boost::filesystem::path"),
    ("PresentationEntryList", Objects("PresentationEntry"), "PresentationEntry"),
    ("RasterList", Objects("Raster"), "Raster"),
    ("RoiMetaList", Objects("ROIManager_RoiMeta"), "ROIManager::RoiMeta"),
    ("RoomInfoList", Objects("PrivateRoomInfo"), "PrivateRoomInfo"),
    ("ServerInfoList", Objects("ServerInfo"), "ServerInfo"),
    ("StringList", Texts(), "std::string"),
    ("SupplementaryFileList", Objects("PresentationFile_SupplementaryFile"), "PresentationFile::SupplementaryFile"),
    ("Vec4List", Floats4(), "glm::vec4"),
    ("ViewProjectList", Objects("ViewProject"), "ViewProject"),
    ("VolumeLibraryList", Objects("VolumeLibrary_LibraryEntry"), "VolumeLibrary::LibraryEntry"),
]


class Driver:
    """One list class: its exports with their signatures, and elements tagged by a number."""

    def __init__(self, host, cls, element, type_name):
        self.host, self.cls, self.element = host, cls, element
        self.e = element.kind
        self.getitem_kind = "i" if self.e == "i" else "p"
        self.element_message = "null string" if self.e == "s" else "%s const & type is null" % type_name
        self.list_message = "std::vector< %s > const & type is null" % type_name
        self.next = 0

    def __call__(self, op, signature, *args):
        return self.host("CSharp_%s_%s" % (self.cls, op), signature, *args)

    def new_element(self):
        tag = self.next
        self.next += 1
        return self.element.make(self.host, tag), tag

    def add(self, lst, model):
        value, tag = self.new_element()
        self("Add", "v:p" + self.e, lst, value)
        self.element.release(self.host, value)
        model.append(tag)

    def size(self, lst):
        return self("size", "u:p", lst)

    def item(self, lst, i):
        return self("getitem", self.getitem_kind + ":pi", lst, i)

    def check(self, lst, model, where):
        """The list holds the model's elements, in its order (by count where they cannot be read)."""
        assert self.size(lst) == len(model), where
        values = [self.element.read(self.host, self.item(lst, i)) for i in range(len(model))]
        assert values == [self.element.expect(tag) for tag in model], where

    def new_list(self, count, model):
        lst = self.host("CSharp_new_%s__SWIG_0" % self.cls, "p:")
        for _ in range(count):
            self.add(lst, model)
        return lst

    def delete(self, lst):
        self.host("CSharp_delete_%s" % self.cls, "v:p", lst)


@pytest.mark.parametrize("cls,element,type_name", LISTS, ids=[row[0] for row in LISTS])
def test_every_list_operation(fresh, cls, element, type_name):
    host = fresh
    d = Driver(host, cls, element, type_name)
    model = []
    lst = d.new_list(3, model)
    assert host.take() == []
    assert d.size(lst) == 3 and d("capacity", "u:p", lst) >= 3

    # Capacity: reserve grows it, never below the size; reserve(0) does nothing.
    d("reserve", "v:pu", lst, 40)
    assert d("capacity", "u:p", lst) >= 40
    before = d("capacity", "u:p", lst)
    d("reserve", "v:pu", lst, 0)
    assert d("capacity", "u:p", lst) == before and d.size(lst) == 3

    # getitem lends the element inside the list (objects: one address each, a fixed stride apart).
    if d.e == "p":
        borrowed = [d("getitem", "p:pi", lst, i) for i in range(3)]
        assert None not in borrowed
        assert borrowed[1] - borrowed[0] == borrowed[2] - borrowed[1] > 0
        copy = d("getitemcopy", "p:pi", lst, 1)
        assert copy is not None and copy not in borrowed
        assert element.read(host, copy) == element.read(host, borrowed[1])
        element.release_copy(host, copy)
    else:
        assert element.read(host, d("getitemcopy", d.getitem_kind + ":pi", lst, 1)) == \
            element.read(host, d("getitem", d.getitem_kind + ":pi", lst, 1))
    for index in (-1, 3):
        result = d("getitem", d.getitem_kind + ":pi", lst, index)
        assert result in (None, 0) and host.take() == out_of_range("index")
        result = d("getitemcopy", d.getitem_kind + ":pi", lst, index)
        assert result in (None, 0) and host.take() == out_of_range("index")

    # setitem, Insert and RemoveAt against the model.
    value, tag = d.new_element()
    d("setitem", "v:pi" + d.e, lst, 0, value)
    model[0] = tag
    d("Insert", "v:pi" + d.e, lst, 3, value)
    model.insert(3, tag)
    d("Insert", "v:pi" + d.e, lst, 1, value)
    model.insert(1, tag)
    d("Insert", "v:pi" + d.e, lst, 6, value)
    assert host.take() == out_of_range("index")
    d("setitem", "v:pi" + d.e, lst, 5, value)
    assert host.take() == out_of_range("index")
    element.release(host, value)
    d("RemoveAt", "v:pi", lst, 2)
    del model[2]
    d("RemoveAt", "v:pi", lst, 4)
    assert host.take() == out_of_range("index")
    d.check(lst, model, "set, insert, remove")

    # Ranges: a new list of copies, appended, inserted, overwritten, removed, reversed.
    got = d("GetRange", "p:pii", lst, 1, 2)
    part = model[1:3]
    d.check(got, part, "GetRange")
    assert d("GetRange", "p:pii", lst, 5, 0) is None and host.take() == INVALID_RANGE
    assert d("GetRange", "p:pii", lst, 0, -1) is None and host.take() == out_of_range("count")
    d("AddRange", "v:pp", lst, got)
    model += part
    d("InsertRange", "v:pip", lst, 0, got)
    model[0:0] = part
    d("InsertRange", "v:pip", lst, len(model) + 1, got)
    assert host.take() == out_of_range("index")
    d("SetRange", "v:pip", lst, len(model) - 2, got)
    model[len(model) - 2:] = part
    d("SetRange", "v:pip", lst, len(model) - 1, got)
    assert host.take() == out_of_range("index")
    d.check(lst, model, "AddRange, InsertRange, SetRange")
    d("Reverse__SWIG_0", "v:p", lst)
    model.reverse()
    d("Reverse__SWIG_1", "v:pii", lst, 1, 3)
    model[1:4] = reversed(model[1:4])
    d("Reverse__SWIG_1", "v:pii", lst, 2, len(model))
    assert host.take() == INVALID_RANGE
    d("RemoveRange", "v:pii", lst, 2, 2)
    del model[2:4]
    d("RemoveRange", "v:pii", lst, -1, 1)
    assert host.take() == out_of_range("index")
    d.check(lst, model, "Reverse, RemoveRange")

    # Null elements and null lists are refused with their messages; nothing changes.
    if d.e != "i":
        for op, signature, args in (("Add", "v:p" + d.e, [NULL]), ("setitem", "v:pi" + d.e, [0, NULL]),
                                    ("Insert", "v:pi" + d.e, [0, NULL])):
            d(op, signature, lst, *args)
            assert host.take() == null(d.element_message), op
        assert d("Repeat", "p:%si" % d.e, NULL, 2) is None
        assert host.take() == null(d.element_message)
    for op, signature, args in (("AddRange", "v:pp", [NULL]), ("InsertRange", "v:pip", [0, NULL]),
                                ("SetRange", "v:pip", [0, NULL])):
        d(op, signature, lst, *args)
        assert host.take() == null(d.list_message), op
    assert host("CSharp_new_%s__SWIG_1" % cls, "p:p", NULL) is None
    assert host.take() == null(d.list_message)
    d.check(lst, model, "after the refused calls")

    # Repeat and the copy constructor make lists the host owns.
    value, tag = d.new_element()
    repeated = d("Repeat", "p:%si" % d.e, value, 3)
    d.check(repeated, [tag] * 3, "Repeat")
    assert d("Repeat", "p:%si" % d.e, value, -1) is None and host.take() == out_of_range("count")
    element.release(host, value)
    copied = host("CSharp_new_%s__SWIG_1" % cls, "p:p", lst)
    d.check(copied, model, "copy")
    reserved = host("CSharp_new_%s__SWIG_2" % cls, "p:i", 5)
    assert d.size(reserved) == 0 and d("capacity", "u:p", reserved) >= 5
    assert host("CSharp_new_%s__SWIG_2" % cls, "p:i", -1) is None and host.take() == out_of_range("capacity")

    # Clear empties the list and keeps its room.
    room = d("capacity", "u:p", lst)
    d("Clear", "v:p", lst)
    assert d.size(lst) == 0 and d("capacity", "u:p", lst) == room
    d.check(copied, model, "the copy after the original was cleared")
    for handle in (got, repeated, copied, reserved, lst):
        d.delete(handle)



def test_the_list_of_point_lists_without_elements(fresh):
    host = fresh
    def call(op, signature, *args):
        return host("CSharp_CountVector_" + op, signature, *args)

    lst = host("CSharp_new_CountVector__SWIG_2", "p:i", 4)
    assert call("size", "u:p", lst) == 0 and call("capacity", "u:p", lst) >= 4
    empty = call("GetRange", "p:pii", lst, 0, 0)
    assert empty is not None and call("size", "u:p", empty) == 0
    assert call("GetRange", "p:pii", lst, 1, 0) is None and host.take() == INVALID_RANGE
    call("Reverse__SWIG_0", "v:p", lst)
    call("Reverse__SWIG_1", "v:pii", lst, 0, 0)
    call("RemoveRange", "v:pii", lst, 0, 0)
    call("AddRange", "v:pp", lst, empty)
    call("InsertRange", "v:pip", lst, 0, empty)
    call("SetRange", "v:pip", lst, 0, empty)
    assert host.take() == []
    assert call("getitem", "p:pi", lst, 0) is None and host.take() == out_of_range("index")
    assert call("getitemcopy", "p:pi", lst, 0) is None and host.take() == out_of_range("index")
    call("RemoveAt", "v:pi", lst, 0)
    assert host.take() == out_of_range("index")
    assert call("Repeat", "p:pi", NULL, 1) is None
    assert host.take() == null("std::vector< glm::tvec3< float,glm::highp > > const & type is null")
    call("Add", "v:pp", lst, NULL)
    assert host.take() == null("std::vector< glm::tvec3< float,glm::highp > > const & type is null")
    call("reserve", "v:pu", lst, 9)
    assert call("capacity", "u:p", lst) >= 9
    call("Clear", "v:p", lst)
    copy = host("CSharp_new_CountVector__SWIG_1", "p:p", lst)
    assert call("size", "u:p", copy) == 0
    for handle in (copy, empty, lst):
        host("CSharp_delete_CountVector", "v:p", handle)


class Pairs(Objects):
    """IntPair values, told apart by their first member."""

    def __init__(self):
        super().__init__("IntPair")

    def make(self, host, i):
        return host("CSharp_new_IntPair__SWIG_1", "p:ii", i, -i)

    def expect(self, i):
        return (i, -i)

    def read(self, host, handle):
        return (host("CSharp_IntPair_first_get", "i:p", handle), host("CSharp_IntPair_second_get", "i:p", handle))


class PathLists(Objects):
    """Lists of paths, told apart by their length."""

    def __init__(self):
        super().__init__("PathList")

    def make(self, host, i):
        lst = host("CSharp_new_PathList__SWIG_0", "p:")
        for j in range(i):
            path = host("CSharp_new_path", "p:s", b"f%d" % j)
            host("CSharp_PathList_Add", "v:pp", lst, path)
            host("CSharp_delete_path", "v:p", path)
        return lst

    def expect(self, i):
        return i

    def read(self, host, handle):
        return host("CSharp_PathList_size", "u:p", handle)


# (dictionary class, key kind and keys in the order they are added, value, the value type as
# the message spells it, or None where values are numbers and texts passed by value)
TEXT_KEYS = [b"b", b"B", b"ab", b"", b"\xc3\xa9", b"a"]
NUMBER_KEYS = [5, -2, 0, 2147483647, -2147483648, 7]
FLOAT_KEYS = [0.5, 0.25, -3.0, 1e-3, 1e30, -0.0]
MAPS = [
    ("FloatStringDict", "f", FLOAT_KEYS, Texts(), None),
    ("IndexedPathsMap", "i", NUMBER_KEYS, Paths(), "std::map< int,boost::filesystem::path >::mapped_type"),
    ("MultiTrackingPoints", "i", NUMBER_KEYS,
     Objects("OnionTrackingManager_OnionPointSeries", make="CSharp_new_OnionTrackingManager_OnionPointSeries__SWIG_0"),
     "std::map< int,OnionTrackingManager::OnionPointSeries >::mapped_type"),
    ("ProjectCards", "s", TEXT_KEYS, Objects("CardRecord"), "std::map< std::string,CardRecord >::mapped_type"),
    ("StringToIntMap", "s", TEXT_KEYS, Numbers(), None),
    ("StringToIntPairMap", "s", TEXT_KEYS, Pairs(), "std::map< std::string,std::pair< int,int > >::mapped_type"),
    # A file-format key crosses as an int, unchecked: numbers no format has are keys like the others.
    ("SupplementalFileMap", "i", [3, 0, 1, 2, -5, 40], PathLists(),
     "std::map< enum SupplementalLibrary::SupplementalFileFormat,std::vector< boost::filesystem::path > >::mapped_type"),
]


def ordered(kind, keys):
    """Keys in the dictionary's order: bytes for texts, numbers for the rest (floats as 32 bits)."""
    if kind == "f":
        return sorted(ctypes.c_float(k).value for k in keys)
    return sorted(keys)


@pytest.mark.parametrize("cls,k,keys,value,value_type", MAPS, ids=[row[0] for row in MAPS])
def test_every_dictionary_operation(fresh, cls, k, keys, value, value_type):
    host = fresh
    v = value.kind
    getitem_kind = "i" if v == "i" else "p"

    def call(op, signature, *args):
        return host("CSharp_%s_%s" % (cls, op), signature, *args)

    def key_out(result):
        return host.text(result).encode("utf-8", "surrogateescape") if k == "s" else result

    def enumerate_keys(d):
        it = call("create_iterator_begin", "p:p", d)
        found = [key_out(call("get_next_key", "%s:pp" % ("p" if k == "s" else k), d, it))
                 for _ in range(call("size", "u:p", d))]
        call("destroy_iterator", "v:pp", d, it)
        return found

    def check(d, model, where):
        assert call("size", "u:p", d) == len(model), where
        assert call("empty", "u:p", d) == (not model), where
        assert enumerate_keys(d) == ordered(k, model), where
        for key, tag in model.items():
            assert value.read(host, call("getitem", "%s:p%s" % (getitem_kind, k), d, key)) == value.expect(tag), \
                (where, key)

    d = host("CSharp_new_%s__SWIG_0" % cls, "p:")
    model = {}
    check(d, model, "empty")
    for tag, key in enumerate(keys):
        item = value.make(host, tag)
        call("Add", "v:p%s%s" % (k, v), d, key, item)
        value.release(host, item)
        model[ctypes.c_float(key).value if k == "f" else key] = tag
    assert host.take() == []
    check(d, model, "added")

    # Add keeps a present key's value; setitem replaces it, or adds an absent key.
    first = keys[0]
    item = value.make(host, 90)
    call("Add", "v:p%s%s" % (k, v), d, first, item)
    assert host.take() == out_of_range("key already exists")
    check(d, model, "Add of a present key")
    call("setitem", "v:p%s%s" % (k, v), d, first, item)
    model[ctypes.c_float(first).value if k == "f" else first] = 90
    extra = {"s": b"zz", "i": 11, "f": 2.5}[k]
    call("setitem", "v:p%s%s" % (k, v), d, extra, item)
    model[extra] = 90
    value.release(host, item)
    check(d, model, "setitem")

    absent = {"s": b"absent", "i": 12, "f": 4.0}[k]
    assert call("getitem", "%s:p%s" % (getitem_kind, k), d, absent) in (None, 0)
    assert host.take() == out_of_range("key not found")
    assert call("ContainsKey", "u:p" + k, d, extra) == 1
    assert call("ContainsKey", "u:p" + k, d, absent) == 0
    assert call("Remove", "u:p" + k, d, extra) == 1
    del model[extra]
    assert call("Remove", "u:p" + k, d, extra) == 0
    check(d, model, "Remove")

    # Null keys (texts) and null values (objects) are refused with their messages.
    if k == "s":
        for op, signature, args in (("getitem", "%s:ps" % getitem_kind, [NULL]), ("ContainsKey", "u:ps", [NULL]),
                                    ("Remove", "u:ps", [NULL])):
            assert call(op, signature, d, *args) in (None, 0)
            assert host.take() == null("null string"), op
        sample = value.make(host, 0)
        call("Add", "v:ps" + v, d, NULL, sample)
        assert host.take() == null("null string")
        call("setitem", "v:ps" + v, d, NULL, sample)
        assert host.take() == null("null string")
        value.release(host, sample)
    if value_type is not None:
        call("Add", "v:p%sp" % k, d, absent, NULL)
        assert host.take() == null("%s const & type is null" % value_type)
        call("setitem", "v:p%sp" % k, d, absent, NULL)
        assert host.take() == null("%s const & type is null" % value_type)
    elif v == "s":
        call("setitem", "v:p%ss" % k, d, absent, NULL)
        assert host.take() == null("null string")
    check(d, model, "after the refused calls")

    # A copy is the host's own and outlives a cleared original.
    copy = host("CSharp_new_%s__SWIG_1" % cls, "p:p", d)
    call("Clear", "v:p", d)
    check(d, {}, "cleared")
    check(copy, model, "copy")
    host("CSharp_delete_%s" % cls, "v:p", copy)
    host("CSharp_delete_%s" % cls, "v:p", d)
