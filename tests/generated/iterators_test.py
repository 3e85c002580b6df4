# SwigPyIterator, the one iterator type of every container: walking, moving, comparing and
# copying, and what happens when the container changes underneath.
import gc

import pytest

import _lumetra
import lumetra
from conftest import overload_message, raises_exactly, type_message

ITERATOR = "swig::SwigPyIterator *"


def three():
    return lumetra.ByteList([10, 20, 30])


def test_closed_iterator_walks_and_stops():
    empty = lumetra.ByteList()
    it = empty.iterator()
    for step in (it.value, it.next, it.previous, it.__next__):
        with pytest.raises(StopIteration):
            step()
    it = three().iterator()
    assert [it.next(), it.next(), it.next()] == [10, 20, 30]
    with pytest.raises(StopIteration) as stop:
        it.next()
    assert stop.value.value is None
    assert it.previous() == 30
    assert list(three()) == [10, 20, 30]
    assert list(lumetra.StringList(["a", "b"])) == ["a", "b"]


def test_moves_stop_at_the_bound_they_meet():
    x = lumetra.ByteList([1, 2])
    it = x.iterator()
    with pytest.raises(StopIteration):
        it.decr()
    assert it.value() == 1
    with pytest.raises(StopIteration):
        it.incr(5)
    with pytest.raises(StopIteration):
        it.value()
    assert it.previous() == 2
    # The open iterators stop at the ends too.
    end = x.end()
    with pytest.raises(StopIteration):
        end.value()
    with pytest.raises(StopIteration):
        end.incr()
    begin = x.begin()
    with pytest.raises(StopIteration):
        begin.decr()
    assert [v for v in x.begin()] == [1, 2]
    assert [v for v in x.rbegin()] == [2, 1]


def test_counts_and_steps():
    it = three().iterator()
    assert it.incr() is not None and it.value() == 20
    assert _lumetra.SwigPyIterator_incr(it, 1).value() == 30
    assert _lumetra.SwigPyIterator_decr(it).value() == 20
    incr_prototypes = ["swig::SwigPyIterator::incr(size_t)", "swig::SwigPyIterator::incr()"]
    for bad in (-1, "a"):
        with raises_exactly(TypeError, overload_message("SwigPyIterator_incr", incr_prototypes)):
            _lumetra.SwigPyIterator_incr(it, bad)
    with raises_exactly(TypeError, type_message("SwigPyIterator_advance", 2, "ptrdiff_t")):
        it.advance("a")
    with raises_exactly(OverflowError, type_message("SwigPyIterator_advance", 2, "ptrdiff_t")):
        it.advance(2 ** 63)
    # Zero moves succeed everywhere, copies included; huge moves stop at the bound.
    for moved in (it, it.copy()):
        assert moved.advance(0).value() == 20
        moved += 0
        moved -= 0
        assert moved.value() == 20
    far = it.copy()
    with pytest.raises(StopIteration):
        far.advance(-2 ** 63)
    assert far.value() == 10


def test_distance_equality_and_arithmetic():
    x = lumetra.ByteList([1, 2, 3, 4])
    it = x.begin()
    j = it + 2
    assert j.value() == 3 and it.value() == 1
    assert j - it == 2
    assert it.distance(j) == 2 and j.distance(it) == -2
    assert (j - 1).value() == 2
    assert (it + 1) == (j - 1) and (it + 1) != j
    r, s = x.rbegin(), x.rend()
    assert r.value() == 4 and r.distance(s) == 4 and (s - r) == 4
    copy = x.iterator().copy()
    assert copy.equal(x.iterator()) and copy.value() == 1
    copy.next()
    assert not copy.equal(x.iterator())
    # Iterators of different lists of one class compare unequal.
    assert not x.begin().equal(lumetra.ByteList([1]).begin())


def test_mismatched_iterators():
    x = lumetra.ByteList([1, 2])
    for other in (x.rbegin(), lumetra.StringList(["a"]).begin()):
        with raises_exactly(RuntimeError, "bad iterator type"):
            x.begin().distance(other)
        with raises_exactly(RuntimeError, "bad iterator type"):
            x.begin().equal(other)
        # The operators decline, so Python falls back to its own answers.
        assert (x.begin() == other) is False and (x.begin() != other) is True
        assert _lumetra.SwigPyIterator___eq__(x.begin(), other) is NotImplemented
    with raises_exactly(RuntimeError, "the iterators belong to different containers"):
        x.begin().distance(lumetra.ByteList([1]).begin())
    it = x.begin()
    assert _lumetra.SwigPyIterator___eq__(it, 5) is NotImplemented
    assert _lumetra.SwigPyIterator___ne__(it, 5) is NotImplemented
    assert _lumetra.SwigPyIterator___add__(it, 10) is NotImplemented
    assert _lumetra.SwigPyIterator___sub__(it, "a") is NotImplemented
    with pytest.raises(TypeError):
        it + "a"
    with raises_exactly(TypeError, type_message("SwigPyIterator_distance", 1, "swig::SwigPyIterator const *")):
        _lumetra.SwigPyIterator_distance(None, it)
    with raises_exactly(ValueError, "invalid null reference " + type_message(
            "SwigPyIterator_distance", 2, "swig::SwigPyIterator const &")):
        it.distance(None)


def test_moves_return_the_iterator_they_move():
    it = three().begin()
    assert it.incr() is it and it.decr() is it and it.advance(2) is it
    assert _lumetra.SwigPyIterator_incr(it, 0) is it
    # A moved temporary stays usable: the result is the iterator itself, not a borrowed handle.
    moved = three().begin().incr()
    gc.collect()
    assert moved.value() == 20 and moved.this.own() is True


def test_in_place_moves_return_the_same_iterator():
    it = three().begin()
    handle = it
    it += 2
    it -= 1
    assert it is handle and it.this.own() is True
    del it
    gc.collect()
    assert handle.value() == 20


def test_iterators_keep_their_container_alive():
    it = lumetra.StringList(["a", "b"]).iterator()
    begin = lumetra.ByteList([7]).begin()
    gc.collect()
    assert list(it) == ["a", "b"]
    assert begin.value() == 7


def test_copies_of_elements_are_independent():
    planes = lumetra.Vec4List([lumetra.vec4(1, 2, 3, 4)])
    read = planes.iterator().next()
    assert read.thisown
    read.x = 9
    assert planes[0].x == 1


def test_a_changed_list_moves_its_iterators_with_it():
    x = lumetra.ByteList([1, 2, 3])
    seen = []
    for value in x:
        seen.append(value)
        if value == 2:
            x.append(4)
    assert seen == [1, 2, 3, 4]
    it = x.begin() + 3
    del x[1:]
    with pytest.raises(StopIteration):
        it.value()
    for i in range(100):
        x.append(i)
    assert it.value() == 2


def test_a_deleted_container_makes_its_iterators_fail():
    x = lumetra.PathList([lumetra.path("a")])
    it, closed = x.begin(), x.iterator()
    _lumetra.delete_PathList(x)
    for use in (it.value, closed.next, lambda: it.copy().advance(1)):
        with raises_exactly(RuntimeError, "the iterator's container was deleted"):
            use()


def test_map_iterators():
    m = lumetra.StringIntMap({"b": 2, "a": 1, "c": 3})
    assert list(m.iterator()) == [("a", 1), ("b", 2), ("c", 3)]
    assert list(m.key_iterator()) == ["a", "b", "c"] == list(m)
    assert list(m.value_iterator()) == [1, 2, 3]
    assert [m.rbegin().value(), (m.rbegin() + 2).value()] == [("c", 3), ("a", 1)]
    with pytest.raises(StopIteration):
        lumetra.StringIntMap().iterator().next()
    assert m.begin().distance(m.end()) == 3
    assert m.end().distance(m.begin()) == -3
    assert m.rbegin().distance(m.rend()) == 3
    assert m.find("b").equal(m.begin() + 1)
    # Key and value iterators are forward map positions like the others.
    assert m.key_iterator().equal(m.begin())
    with raises_exactly(RuntimeError, "bad iterator type"):
        m.begin().equal(m.rbegin())
    pairs = lumetra.StringIntPairMap({"k": (1, 2)})
    assert list(pairs.value_iterator()) == [(1, 2)]
    assert list(pairs.key_iterator()) == ["k"]
    assert list(pairs.iterator()) == [("k", (1, 2))]


def test_map_iterators_follow_their_entry():
    m = lumetra.StringIntMap({"a": 1, "b": 2, "c": 3})
    it = m.find("b")
    m["ab"] = 5
    del m["c"]
    assert it.value() == ("b", 2)
    assert it.previous() == ("ab", 5)
    del m["ab"]
    with raises_exactly(RuntimeError, "the iterator's entry was removed from its map"):
        it.value()
    # A walk may remove the entry it has just read: the iterator has moved on already.
    for key in m.key_iterator():
        del m[key]
    assert len(m) == 0
