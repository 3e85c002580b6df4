# The map classes compared with Python's dict over seeded random operations, then their edge
# cases; the pair class and the reader holder.
import bisect
import random

import pytest

import _lumetra
import lumetra
from conftest import null_message, overload_message, raises_exactly, type_message

INT_MAP = "std::map< std::string,int >"
PAIR_MAP = "std::map< std::string,std::pair< int,int > >"
KEYS = ["", "a", "aa", "ab", "Z", "z", "é", "x\0y", "µm", "long key " * 4]

# name: (class, random value, value as the map hands it out)
KINDS = {
    "StringIntMap": (lumetra.StringIntMap, lambda rng: rng.randrange(-2 ** 31, 2 ** 31)),
    "StringIntPairMap": (lumetra.StringIntPairMap, lambda rng: (rng.randrange(-9, 9), rng.randrange(-9, 9))),
}


def ordered(model):
    return sorted(model.items(), key=lambda item: item[0].encode())


def sorted_keys(model):
    return [k for k, _ in ordered(model)]


def run_random_operations(kind, seed, count):
    cls, make = KINDS[kind]
    rng = random.Random(seed)
    m, model = cls(), {}
    for step in range(count):
        key = rng.choice(KEYS)
        op = rng.randrange(13)
        if op in (0, 1, 2):
            value = make(rng)
            given = list(value) if isinstance(value, tuple) and rng.randrange(2) else value
            m[key] = given
            model[key] = value
        elif op == 3:
            if key in model:
                del m[key]
                del model[key]
            else:
                with raises_exactly(IndexError, "key not found"):
                    del m[key]
        elif op == 4:
            if key in model:
                assert m[key] == model[key]
            else:
                with raises_exactly(IndexError, "key not found"):
                    m[key]
        elif op == 5:
            assert (key in m) == m.has_key(key) == (key in model)
            assert m.count(key) == (1 if key in model else 0)
        elif op == 6:
            assert m.erase(key) == (1 if model.pop(key, None) is not None else 0)
        elif op == 7 and key in model:
            m.erase(m.find(key))
            del model[key]
        elif op == 8:
            keys = sorted_keys(model)
            low, high = sorted(rng.choice(KEYS).encode() for _ in range(2))
            first = bisect.bisect_left([k.encode() for k in keys], low)
            last = bisect.bisect_right([k.encode() for k in keys], high)
            m.erase(m.lower_bound(low.decode()), m.upper_bound(high.decode()))
            for k in keys[first:last]:
                del model[k]
        elif op == 9:
            m.__setitem__(key)
            model.pop(key, None)
        elif op == 10:
            keys = sorted_keys(model)
            position = bisect.bisect_left([k.encode() for k in keys], key.encode())
            found = m.lower_bound(key)
            if position == len(keys):
                assert found == m.end()
            else:
                assert found.value() == (keys[position], model[keys[position]])
        elif op == 11 and rng.randrange(8) == 0:
            other_model = {rng.choice(KEYS): make(rng) for _ in range(rng.randrange(3))}
            other = cls(other_model)
            m.swap(other)
            assert other.asdict() == model
            model = other_model
        elif op == 12 and rng.randrange(10) == 0:
            m.clear()
            model.clear()
        assert m.items() == ordered(model), (kind, seed, step, op)
        assert m.keys() == sorted_keys(model)
        assert m.values() == [v for _, v in ordered(model)]
        assert m.asdict() == model
        assert len(m) == m.size() == len(model)
        assert bool(m) == (not m.empty()) == bool(model)


@pytest.mark.parametrize("kind", sorted(KINDS))
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_operations_match_dict(kind, seed):
    run_random_operations(kind, seed, 300)


def test_keys_are_ordered_by_their_bytes():
    m = lumetra.StringIntMap({"b": 2, "a": 1})
    assert m.keys() == ["a", "b"] and m.items() == [("a", 1), ("b", 2)]
    m = lumetra.StringIntMap({"é": 1, "z": 2, "aa": 3, "a": 4, "Z": 5, "B": 6, "ab": 7})
    assert m.keys() == ["B", "Z", "a", "aa", "ab", "z", "é"]


def test_absent_keys():
    m = lumetra.StringIntMap({"a": 1})
    with raises_exactly(IndexError, "key not found"):
        m["b"]
    with raises_exactly(IndexError, "key not found"):
        del m["b"]
    assert m.erase("b") == 0 and m.erase("a") == 1
    assert m.__setitem__("b") is None
    assert m.find("b") == m.end()
    m["k"] = 1
    assert m.lower_bound("a") == m.begin() and m.upper_bound("k") == m.end()
    assert len(m) == 1


def test_results_are_independent_copies():
    m = lumetra.StringIntMap({"a": 1})
    keys, items, as_dict = m.keys(), m.items(), m.asdict()
    keys.append("x")
    as_dict["y"] = 2
    assert m.keys() == ["a"] and items == [("a", 1)] and m.asdict() == {"a": 1}


def test_pair_values():
    m = lumetra.StringIntPairMap()
    for value in ((3, 4), [3, 4], lumetra.IntPair(3, 4)):
        m["k"] = value
        assert m["k"] == (3, 4)
        assert type(m["k"]) is tuple
    m["l"] = (1, 2)
    assert m.items() == [("k", (3, 4)), ("l", (1, 2))]
    assert m.values() == [(3, 4), (1, 2)]
    assert m.asdict() == {"k": (3, 4), "l": (1, 2)}
    prototypes = [PAIR_MAP + "::__setitem__(" + PAIR_MAP + "::key_type const &)",
                  PAIR_MAP + "::__setitem__(" + PAIR_MAP + "::key_type const &," + PAIR_MAP + "::mapped_type const &)"]
    for bad in ((1, 2, 3), (1, "a"), (2 ** 31, 0), lumetra.vec2(1, 2)):
        with raises_exactly(TypeError, overload_message("StringIntPairMap___setitem__", prototypes)):
            m["k"] = bad
    with raises_exactly(ValueError, null_message("StringIntPairMap___setitem__", 3, PAIR_MAP + "::mapped_type const &")):
        m["k"] = None
    assert m["k"] == (3, 4)


def test_setitem_failures():
    m = lumetra.StringIntMap()
    prototypes = [INT_MAP + "::__setitem__(" + INT_MAP + "::key_type const &)",
                  INT_MAP + "::__setitem__(" + INT_MAP + "::key_type const &," + INT_MAP + "::mapped_type const &)"]
    for bad in (2 ** 31, "1", 1.5, None):
        with raises_exactly(TypeError, overload_message("StringIntMap___setitem__", prototypes)):
            m["a"] = bad
    with raises_exactly(ValueError, null_message("StringIntMap___setitem__", 2, INT_MAP + "::key_type const &")):
        m[None] = 1
    with raises_exactly(ValueError, null_message("StringIntMap___getitem__", 2, INT_MAP + "::key_type const &")):
        m[None]
    with raises_exactly(TypeError, type_message("StringIntMap___contains__", 2, INT_MAP + "::key_type const &")):
        1 in m
    assert len(m) == 0


def test_constructors():
    assert lumetra.StringIntMap().asdict() == {}
    assert lumetra.StringIntMap({"a": 1}).asdict() == {"a": 1}
    assert lumetra.StringIntMap(lumetra.StringIntMap({"a": 1})).asdict() == {"a": 1}
    prototypes = [INT_MAP + "::map(std::less< std::string > const &)", INT_MAP + "::map()",
                  INT_MAP + "::map(" + INT_MAP + " const &)"]
    for bad in (5, {1: 2}, {"a": "b"}, {None: 1}, lumetra.StringIntPairMap(), [("a",)], [("a", 1, 2)], [(1, 2)],
                [("a", "b")], ["a1"], "ab", b"ab", [("a", 1), None], (("a", 1) for _ in range(1))):
        with raises_exactly(TypeError, overload_message("new_StringIntMap", prototypes)):
            lumetra.StringIntMap(bad)
    with pytest.raises(TypeError, match="overloaded function 'new_StringIntPairMap'"):
        lumetra.StringIntPairMap(lumetra.StringIntMap({"a": 1}))
    with raises_exactly(ValueError, null_message("new_StringIntMap", 1, INT_MAP + " const &")):
        _lumetra.new_StringIntMap(None)

    class BrokenItems(dict):
        def items(self):
            return 5

    with pytest.raises(TypeError, match=r"\.items\(\) didn't return a sequence!"):
        lumetra.StringIntMap(BrokenItems(a=1))


def test_sequences_of_pairs_make_maps_the_first_pair_of_a_key_winning():
    cases = [
        (lumetra.StringIntMap, [("a", 1)], {"a": 1}),
        (lumetra.StringIntMap, [("b", 1), ("a", 2), ("b", 3)], {"a": 2, "b": 1}),
        (lumetra.StringIntMap, (["z", -5], ("y", 2 ** 31 - 1)), {"y": 2 ** 31 - 1, "z": -5}),
        (lumetra.StringIntMap, [], {}),
        (lumetra.StringIntPairMap, [("k", (3, 4)), ["j", [1, 2]], ("k", (9, 9))], {"j": (1, 2), "k": (3, 4)}),
        (lumetra.StringIntPairMap, [("p", lumetra.IntPair(5, 6))], {"p": (5, 6)}),
    ]
    for cls, pairs, expected in cases:
        made = cls(pairs)
        assert isinstance(made, cls) and made.asdict() == expected
        assert list(made.keys()) == sorted(expected, key=str.encode)
    # The first pair wins also in the map made by the row itself.
    assert _lumetra.StringIntMap_asdict(_lumetra.new_StringIntMap([("a", 1), ("a", 2)])) == {"a": 1}


def test_swap():
    a, b = lumetra.StringIntMap({"a": 1}), lumetra.StringIntMap({"b": 2})
    a.swap(b)
    assert (a.asdict(), b.asdict()) == ({"b": 2}, {"a": 1})
    with raises_exactly(TypeError, type_message("StringIntMap_swap", 2, INT_MAP + " &")):
        a.swap({})
    with raises_exactly(ValueError, null_message("StringIntMap_swap", 2, INT_MAP + " &")):
        a.swap(None)


def test_erase_positions():
    m = lumetra.StringIntMap({"a": 1, "b": 2})
    prototypes = [INT_MAP + "::erase(" + INT_MAP + "::key_type const &)",
                  INT_MAP + "::erase(" + INT_MAP + "::iterator)",
                  INT_MAP + "::erase(" + INT_MAP + "::iterator," + INT_MAP + "::iterator)"]
    for wrong in (m.rbegin(), lumetra.ByteList([1]).begin(), 5):
        with raises_exactly(TypeError, overload_message("StringIntMap_erase", prototypes)):
            m.erase(wrong)
    # None passes as the key form's string and is then a null reference.
    with raises_exactly(ValueError, null_message("StringIntMap_erase", 2, INT_MAP + "::key_type const &")):
        m.erase(None)
    with raises_exactly(ValueError, type_message("StringIntMap_erase", 2, INT_MAP + "::iterator")
                        + ": the iterator belongs to another container"):
        m.erase(lumetra.StringIntMap({"a": 1}).begin())
    with raises_exactly(IndexError, type_message("StringIntMap_erase", 2, INT_MAP + "::iterator")
                        + ": the iterator is at the end position"):
        m.erase(m.end())
    with raises_exactly(ValueError, type_message("StringIntMap_erase", 3, INT_MAP + "::iterator")
                        + ": the first position of the range comes after its last"):
        m.erase(m.end(), m.begin())
    gone = m.find("a")
    del m["a"]
    with raises_exactly(ValueError, type_message("StringIntMap_erase", 2, INT_MAP + "::iterator")
                        + ": the iterator's position no longer exists in its container"):
        m.erase(gone)
    m.erase(m.key_iterator())
    assert m.asdict() == {}


def test_int_pair():
    assert (lumetra.IntPair().first, lumetra.IntPair().second) == (0, 0)
    p = lumetra.IntPair((3, 4))
    q = lumetra.IntPair(3, 4)
    assert (p.first, p.second) == (q.first, q.second) == (3, 4)
    p.second = 7
    assert p.second == 7
    p.first = -1
    assert p.first == -1
    with raises_exactly(OverflowError, type_message("IntPair_first_set", 2, "int")):
        p.first = 2 ** 31
    with raises_exactly(TypeError, type_message("IntPair_second_set", 2, "int")):
        p.second = "1"
    assert lumetra.IntPair(lumetra.IntPair(5, 6)).second == 6
    # A pair iterates as its two members (it did not end before).
    first, second = lumetra.IntPair(8, 9)
    assert (first, second) == (8, 9)
    assert tuple(lumetra.IntPair(1, 2)) == (1, 2) and list(lumetra.IntPair(3, 4)) == [3, 4]


def test_reader_holder():
    holder = _lumetra.new_IReaderPtr()
    assert holder.own() is True
    assert _lumetra.delete_IReaderPtr(holder) is None
    assert _lumetra.delete_IReaderPtr(None) is None
    with raises_exactly(TypeError, type_message("delete_IReaderPtr", 1, "std::shared_ptr< IReader > *")):
        _lumetra.delete_IReaderPtr(lumetra.IntPair())
    with pytest.raises(TypeError):
        _lumetra.new_IReaderPtr(1)
    assert isinstance(lumetra.IReaderPtr(), lumetra.IReaderPtr)
