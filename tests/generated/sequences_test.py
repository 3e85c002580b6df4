# The list classes compared with Python's own list: seeded random sequences of operations
# applied to both, then the edge cases one by one.
import gc
import random

import pytest

import _lumetra
import lumetra
from conftest import null_message, overload_message, raises_exactly, type_message


def make_entry(name, grade=0):
    entry = lumetra.LibraryEntry()
    entry.name = name
    entry.grade = grade
    return entry


# name: (class, make an element from a random source, the element's comparable value)
KINDS = {
    "ByteList": (lumetra.ByteList, lambda rng: rng.randrange(256), lambda e: e),
    "StringList": (lumetra.StringList, lambda rng: rng.choice(["", "a", "bc", "µ", "x\0y"]) + str(rng.randrange(9)),
                   lambda e: e),
    "PathList": (lumetra.PathList, lambda rng: lumetra.path("d%d/f%d" % (rng.randrange(5), rng.randrange(9))),
                 lambda e: e.string()),
    "Vec4List": (lumetra.Vec4List, lambda rng: lumetra.vec4(*(float(rng.randrange(-9, 9)) for _ in range(4))),
                 lambda e: (e.x, e.y, e.z, e.w)),
    "VolumeLibraryList": (lumetra.VolumeLibraryList,
                          lambda rng: make_entry("e%d" % rng.randrange(99), rng.randrange(5)),
                          lambda e: (e.name, e.grade)),
}


def contents(lst, key):
    return [key(e) for e in lst]


def random_bound(rng, n):
    return rng.choice([None, rng.randrange(-n - 3, n + 4), 0, n, -1, 10 ** 20, -10 ** 20])


def random_slice(rng, n):
    return slice(random_bound(rng, n), random_bound(rng, n), rng.choice([None, 1, 1, 2, 3, -1, -2, 0, 10 ** 20]))


def outcome(action):
    """The result of action, or the type and message of what it raised."""
    try:
        return ("ok", action())
    except (IndexError, ValueError, TypeError) as e:
        return (type(e), str(e))


def run_random_operations(kind, seed, count):
    cls, make, key = KINDS[kind]
    rng = random.Random(seed)
    lst, model = cls(), []

    def element():
        e = make(rng)
        return e, key(e)

    for step in range(count):
        n = len(model)
        op = rng.randrange(17)
        if op == 0:
            e, k = element()
            lst.append(e)
            model.append(k)
        elif op == 1:
            e, k = element()
            i = rng.randrange(n + 1)
            it = lst.insert(lst.begin() + i, e)
            model.insert(i, k)
            assert key(it.value()) == k
        elif op == 2:
            e, k = element()
            i, c = rng.randrange(n + 1), rng.randrange(3)
            lst.insert(lst.begin() + i, c, e)
            model[i:i] = [k] * c
        elif op == 3 and n:
            i = rng.randrange(n)
            it = lst.erase(lst.begin() + i)
            del model[i]
            if i < len(model):
                assert key(it.value()) == model[i]
        elif op == 4:
            i = rng.randrange(n + 1)
            j = rng.randrange(i, n + 1)
            lst.erase(lst.begin() + i, lst.begin() + j)
            del model[i:j]
        elif op == 5:
            got = outcome(lambda: key(lst.pop()))
            expected = outcome(lambda: model.pop()) if model else (IndexError, "pop from empty container")
            assert got == expected
        elif op == 6:
            i = rng.randrange(-n - 2, n + 2)
            got = outcome(lambda: key(lst[i]))
            expected = outcome(lambda: model[i])
            assert got[0] == expected[0]
            if got[0] == "ok":
                assert got == expected
            else:
                assert got[1] == "index out of range"
        elif op == 7:
            e, k = element()
            i = rng.randrange(-n - 2, n + 2)
            got = outcome(lambda: lst.__setitem__(i, e))
            expected = outcome(lambda: model.__setitem__(i, k))
            assert got[0] == expected[0]
        elif op == 8:
            i = rng.randrange(-n - 2, n + 2)
            assert outcome(lambda: lst.__delitem__(i))[0] == outcome(lambda: model.__delitem__(i))[0]
        elif op == 9:
            s = random_slice(rng, n)
            got = outcome(lambda: contents(lst[s], key))
            assert got == outcome(lambda: model[s])
            if got[0] == "ok":
                assert type(lst[s]) is cls
        elif op == 10:
            s = random_slice(rng, n)
            new = [element() for _ in range(rng.randrange(4))]
            if rng.randrange(2):
                given = [e for e, _ in new]
            else:
                given = cls([e for e, _ in new])
            got = outcome(lambda: lst.__setitem__(s, given))
            assert got == outcome(lambda: model.__setitem__(s, [k for _, k in new]))
        elif op == 11:
            s = random_slice(rng, n)
            assert outcome(lambda: lst.__delitem__(s)) == outcome(lambda: model.__delitem__(s))
        elif op == 12:
            c = rng.randrange(n + 3)
            if rng.randrange(2):
                e, k = element()
                lst.resize(c, e)
                model[c:] = []
                model.extend([k] * (c - len(model)))
            else:
                lst.resize(c)
                default = key(cls(1)[0])
                model[c:] = []
                model.extend([default] * (c - len(model)))
        elif op == 13:
            i, j = rng.randrange(-3, n + 3), rng.randrange(-3, n + 3)
            assert contents(lst.__getslice__(i, j), key) == model[max(i, 0):max(j, 0)]
            if rng.randrange(2):
                lst.__delslice__(i, j)
                del model[max(i, 0):max(j, 0)]
        elif op == 14:
            e, k = element()
            c = rng.randrange(4)
            lst.assign(c, e)
            model[:] = [k] * c
        elif op == 15 and n:
            assert (key(lst.front()), key(lst.back())) == (model[0], model[-1])
            if rng.randrange(2):
                lst.pop_back()
                model.pop()
        elif op == 16:
            other = cls([make(rng) for _ in range(rng.randrange(3))])
            other_model = contents(other, key)
            lst.swap(other)
            assert contents(other, key) == model
            model = other_model
        assert contents(lst, key) == model, (kind, seed, step, op)
        assert len(lst) == lst.size() == len(model)
        assert bool(lst) == (not lst.empty()) == bool(model)
        assert lst.capacity() >= len(model)


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_operations_match_python_lists(kind, seed):
    run_random_operations(kind, seed, 300)


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_slices_of_three(kind):
    cls, make, key = KINDS[kind]
    rng = random.Random(7)
    x = cls([make(rng) for _ in range(3)])
    model = contents(x, key)
    for s in (slice(5, 10), slice(-10, None), slice(None, None, -1), slice(10, None, -1),
              slice(None, -10, -1), slice(3, 1), slice(-10, 2), slice(None, None, 2)):
        assert contents(x[s], key) == model[s]
    assert contents(x.__getslice__(-2, 2), key) == model[0:2]
    for index in (-1, -3):
        assert key(x[index]) == model[index]
    for index in (3, -4, 2 ** 63 - 1, -2 ** 63):
        with raises_exactly(IndexError, "index out of range"):
            x[index]


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_slice_step_zero_and_bounds_that_are_not_ints(kind):
    cls, make, key = KINDS[kind]
    x = cls([make(random.Random(1))])
    for action in (lambda: x[::0], lambda: x.__setitem__(slice(None, None, 0), []),
                   lambda: x.__delitem__(slice(None, None, 0))):
        with raises_exactly(ValueError, "slice step cannot be zero"):
            action()
    with raises_exactly(TypeError, "slice indices must be integers or None or have an __index__ method"):
        x[1.5:]
    assert len(x) == 1


def test_slice_assignment():
    x = lumetra.ByteList([1, 2, 3, 4])
    with raises_exactly(ValueError, "attempt to assign sequence of size 1 to extended slice of size 2"):
        x[0:3:2] = [9]
    with raises_exactly(ValueError, "attempt to assign sequence of size 3 to extended slice of size 2"):
        x[::2] = [7, 8, 9]
    assert list(x) == [1, 2, 3, 4]
    x[0:3:2] = [7, 8]
    assert list(x) == [7, 2, 8, 4]
    x[1:1] = [5, 6]
    assert list(x) == [7, 5, 6, 2, 8, 4]
    x = lumetra.ByteList([1, 2, 3, 4, 5])
    x[3:1] = [9]
    assert list(x) == [1, 2, 3, 9, 4, 5]
    x = lumetra.ByteList([1, 2, 3, 4, 5])
    x[1:2] = [7, 8, 9]
    assert list(x) == [1, 7, 8, 9, 3, 4, 5]
    x.__setslice__(7, 9, [1, 2])
    assert list(x) == [1, 7, 8, 9, 3, 4, 5, 1, 2]
    x.__setslice__(0, 8)
    assert list(x) == [2]


def test_slice_deletion():
    x = lumetra.ByteList(range(5))
    del x[::2]
    assert list(x) == [1, 3]
    x = lumetra.ByteList(range(5))
    del x[::-2]
    assert list(x) == [1, 3]
    x = lumetra.ByteList(range(5))
    x.__delslice__(7, 9)
    assert list(x) == [0, 1, 2, 3, 4]
    x.__delslice__(2, 100)
    assert list(x) == [0, 1]


def test_a_list_assigned_to_its_own_slice_is_read_first():
    x = lumetra.ByteList([1, 2, 3])
    x[1:2] = x
    assert list(x) == [1, 1, 2, 3, 3]
    x = lumetra.PathList([lumetra.path("a"), lumetra.path("b")])
    x[0:0] = x
    assert [p.string() for p in x] == ["a", "b", "a", "b"]
    x.__setslice__(1, 3, x)
    assert [p.string() for p in x] == ["a", "a", "b", "a", "b", "b"]


@pytest.mark.parametrize("kind", sorted(KINDS))
def test_empty_lists_refuse_element_access(kind):
    cls, _, _ = KINDS[kind]
    x = cls()
    with raises_exactly(IndexError, "pop from empty container"):
        x.pop()
    with raises_exactly(IndexError, "front of empty container"):
        x.front()
    with raises_exactly(IndexError, "back of empty container"):
        x.back()
    with raises_exactly(IndexError, "pop_back from empty container"):
        x.pop_back()
    with raises_exactly(IndexError, "index out of range"):
        x[0]
    assert len(x) == 0


def test_constructors():
    assert list(lumetra.ByteList(b"\x00\xff")) == [0, 255]
    assert list(lumetra.ByteList(3)) == [0, 0, 0]
    assert list(lumetra.ByteList(3, 7)) == [7, 7, 7]
    assert list(lumetra.ByteList(bytearray(b"ab"))) == [97, 98]
    assert list(lumetra.StringList("abc")) == ["a", "b", "c"]
    assert list(lumetra.StringList(("x", "y"))) == ["x", "y"]
    assert [p.string() for p in lumetra.PathList(2)] == ["", ""]
    assert [(v.x, v.y, v.z, v.w) for v in lumetra.Vec4List(3)] == [(0, 0, 0, 0)] * 3
    entries = lumetra.VolumeLibraryList(2)
    for e in entries:
        assert (e.type, e.grade, e.isSigned, e.mandatory, e.local) == (0, 0, 2, False, True)
        assert (e.path, e.displayPath, e.notes, e.name, e.voxelSize, e.thumbnail, e.creationDate,
                e.dataType) == ("",) * 8
    copy = lumetra.ByteList(lumetra.ByteList([4, 5]))
    assert list(copy) == [4, 5]


def test_constructor_and_element_failures():
    with raises_exactly(TypeError, type_message("new_PathList", 1, "std::vector< boost::filesystem::path > const &")):
        lumetra.PathList([None])
    with pytest.raises(TypeError, match="overloaded function 'new_StringList'"):
        lumetra.StringList(["a", None])
    with raises_exactly(TypeError, overload_message("new_PathList", [
            "std::vector< boost::filesystem::path >::vector()",
            "std::vector< boost::filesystem::path >::vector(std::vector< boost::filesystem::path > const &)",
            "std::vector< boost::filesystem::path >::vector(std::vector< boost::filesystem::path >::size_type)",
            "std::vector< boost::filesystem::path >::vector(std::vector< boost::filesystem::path >::size_type,"
            "std::vector< boost::filesystem::path >::value_type const &)"])):
        lumetra.PathList(lumetra.StringList(["a"]))
    with pytest.raises(TypeError, match="overloaded function 'new_PathList'"):
        lumetra.PathList(["a"])
    with pytest.raises(TypeError, match="overloaded function 'new_VolumeLibraryList'"):
        lumetra.VolumeLibraryList(lumetra.Vec4List(1))
    with raises_exactly(ValueError, null_message("new_VolumeLibraryList", 1,
                                                 "std::vector< VolumeLibrary::LibraryEntry > const &")):
        _lumetra.new_VolumeLibraryList(None)
    with raises_exactly(ValueError, null_message("PathList_append", 2,
                                                 "std::vector< boost::filesystem::path >::value_type const &")):
        lumetra.PathList().append(None)
    with raises_exactly(ValueError, null_message("StringList_append", 2, "std::vector< std::string >::value_type const &")):
        lumetra.StringList().append(None)
    with raises_exactly(TypeError, type_message("Vec4List_append", 2,
                                                "std::vector< glm::tvec4< float,glm::highp > >::value_type const &")):
        lumetra.Vec4List().append((1.0, 2.0, 3.0, 4.0))
    with raises_exactly(TypeError, type_message("ByteList_swap", 2, "std::vector< uint8_t > &")):
        lumetra.ByteList().swap([1])
    with raises_exactly(ValueError, null_message("ByteList_swap", 2, "std::vector< uint8_t > &")):
        lumetra.ByteList().swap(None)
    with raises_exactly(TypeError, type_message("Vec4List_swap", 2, "std::vector< glm::vec4 > &")):
        lumetra.Vec4List().swap(lumetra.ByteList())
    v = lumetra.Vec4List(2)
    with raises_exactly(TypeError, type_message(
            "Vec4List___setitem__", 3,
            "std::vector< glm::tvec4< float,glm::highp >,std::allocator< glm::tvec4< float,glm::highp > > > const &")):
        v[0:2] = [lumetra.vec4(1, 1, 1, 1), None]
    with raises_exactly(TypeError, overload_message("Vec4List___setitem__", [
            "std::vector< glm::vec4 >::__setitem__(PySliceObject *,std::vector< glm::tvec4< float,glm::highp >,"
            "std::allocator< glm::tvec4< float,glm::highp > > > const &)",
            "std::vector< glm::vec4 >::__setitem__(PySliceObject *)",
            "std::vector< glm::vec4 >::__setitem__(std::vector< glm::tvec4< float,glm::highp > >::difference_type,"
            "std::vector< glm::tvec4< float,glm::highp > >::value_type const &)"])):
        v[0] = None
    with pytest.raises(TypeError, match="overloaded function 'Vec4List___setitem__'"):
        v[0:2] = [lumetra.vec4(1, 1, 1, 1), 5]
    with raises_exactly(ValueError, null_message(
            "PathList___setitem__", 3,
            "std::vector< boost::filesystem::path,std::allocator< boost::filesystem::path > > const &")):
        lumetra.PathList(1)[0:1] = None
    assert [(e.x, e.y) for e in v] == [(0, 0), (0, 0)]
    with raises_exactly(TypeError, type_message("Vec4List___getitem__", 1, "std::vector< glm::vec4 > const *")):
        _lumetra.Vec4List___getitem__([lumetra.vec4(0, 0, 0, 0)], 0)


def test_swap_and_capacity():
    x, y = lumetra.ByteList([1, 2]), lumetra.ByteList([3])
    x.swap(y)
    assert (list(x), list(y)) == ([3], [1, 2])
    x.swap(x)
    assert list(x) == [3]
    x = lumetra.ByteList()
    x.reserve(100)
    assert x.capacity() >= 100 and x.size() == 0
    x.append(1)
    x.clear()
    assert x.capacity() >= 100 and len(x) == 0


def test_element_objects_refer_into_the_list():
    paths = lumetra.PathList([lumetra.path("a"), lumetra.path("b")])
    first = paths[0]
    assert not first.thisown
    first.append("x")
    assert paths[0].string() == "a/x"
    last = paths.pop()
    assert last.thisown and last.string() == "b"
    planes = lumetra.Vec4List([lumetra.vec4(1, 2, 3, 4)])
    planes.front().x = 9
    assert planes[0].x == 9
    copy = list(planes)[0]
    copy.y = 7
    assert planes[0].y == 2
    entries = lumetra.VolumeLibraryList([make_entry("a"), make_entry("b")])
    entries.back().name = "renamed"
    assert [e.name for e in entries] == ["a", "renamed"]
    given = lumetra.vec4(5, 5, 5, 5)
    planes.append(given)
    given.x = 0
    assert planes[1].x == 5


def test_element_objects_keep_their_list_alive():
    element = lumetra.Vec4List([lumetra.vec4(1, 2, 3, 4)])[0]
    gc.collect()
    assert (element.x, element.w) == (1, 4)
    popped = lumetra.VolumeLibraryList([make_entry("kept")]).pop()
    gc.collect()
    assert popped.name == "kept"


STALE = "the element object no longer refers to an element of its owner, which was changed or deleted"


def test_element_objects_refuse_use_once_the_list_moves_or_shrinks():
    paths = lumetra.PathList([lumetra.path("a")])
    first = paths[0]
    for i in range(64):
        paths.append(lumetra.path(str(i)))
    with raises_exactly(ValueError, type_message("path_string", 1, "boost::filesystem::path const *") + ": " + STALE):
        first.string()
    planes = lumetra.Vec4List(2)
    last = planes.back()
    planes.pop_back()
    with raises_exactly(ValueError, type_message("vec4_x_get", 1, "glm::tvec4< float,glm::highp > *") + ": " + STALE):
        last.x
    with pytest.raises(ValueError, match=STALE):
        last.x = 1
    entries = lumetra.VolumeLibraryList(1)
    entry = entries[0]
    _lumetra.delete_VolumeLibraryList(entries)
    with pytest.raises(ValueError, match=STALE):
        entry.name
    # Given to a list, a stale element is refused like any other bad element.
    with pytest.raises(ValueError, match=STALE):
        lumetra.Vec4List().append(last)


def test_own_elements_given_back_to_the_list():
    planes = lumetra.Vec4List([lumetra.vec4(i, 0, 0, 0) for i in range(4)])
    planes.append(planes[0])
    assert [p.x for p in planes] == [0, 1, 2, 3, 0]
    planes[1] = planes[1]
    assert planes[1].x == 1
    paths = lumetra.PathList([lumetra.path("a"), lumetra.path("b")])
    paths.assign(5, paths[1])
    assert [p.string() for p in paths] == ["b"] * 5
    paths.insert(paths.begin(), 3, paths[0])
    assert len(paths) == 8


def test_positions_must_belong_to_the_list():
    x, other = lumetra.ByteList([1, 2, 3]), lumetra.ByteList([4])
    with raises_exactly(ValueError, type_message("ByteList_erase", 2, "std::vector< unsigned char >::iterator")
                        + ": the iterator belongs to another container"):
        x.erase(other.begin())
    with raises_exactly(ValueError, type_message("ByteList_insert", 2, "std::vector< unsigned char >::iterator")
                        + ": the iterator belongs to another container"):
        x.insert(other.begin(), 5)
    with raises_exactly(IndexError, type_message("ByteList_erase", 2, "std::vector< unsigned char >::iterator")
                        + ": the iterator is at the end position"):
        x.erase(x.end())
    with raises_exactly(ValueError, type_message("ByteList_erase", 3, "std::vector< unsigned char >::iterator")
                        + ": the first position of the range comes after its last"):
        x.erase(x.begin() + 2, x.begin())
    assert list(x) == [1, 2, 3]
    # An end position is a place to insert at, and an empty range erases nothing.
    x.insert(x.end(), 4)
    x.erase(x.end(), x.end())
    assert list(x) == [1, 2, 3, 4]
    erase_prototypes = [
        "std::vector< boost::filesystem::path >::erase(std::vector< boost::filesystem::path >::iterator)",
        "std::vector< boost::filesystem::path >::erase(std::vector< boost::filesystem::path >::iterator,"
        "std::vector< boost::filesystem::path >::iterator)"]
    paths = lumetra.PathList(2)
    for wrong in (paths.rbegin(), lumetra.StringList(["a"]).begin(), None, 0):
        with raises_exactly(TypeError, overload_message("PathList_erase", erase_prototypes)):
            paths.erase(wrong)
    with pytest.raises(TypeError, match="overloaded function 'Vec4List_erase'"):
        lumetra.Vec4List(1).erase(lumetra.VolumeLibraryList(1).begin())
    assert len(paths) == 2
