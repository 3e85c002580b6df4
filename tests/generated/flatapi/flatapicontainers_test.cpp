// The container classes and the callback objects through the exported C names: the list and
// dictionary operations' checks (what is reported, to which callback, and that a failed
// operation changes nothing), key order, and the callback director's delegates.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/engineenvironment.h"
#include "generated/csharpcallback.h"
#include "generated/flatapi/flatapihost.h"

namespace
{
::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TestUtil::EngineEnvironment);

using FlatApiHost::Host;
using FlatApiHost::kNull;
using FlatApiHost::Report;


// The reports of one call: none, an out-of-range one with its parameter name, an argument one
// with its message, or an argument-null one with its message.
struct Expected
{
    // Check uses this name to decide which field the text is compared with. A name other than the
    // two it tests for is treated as argument-null, where the text is the message and no parameter
    // may be present.
    std::string callback; // "" for none
    std::string text;
};

// Compares everything reported since the last TakeReports with one expectation. A call that should
// report needs its own Check before the next such call, or two reports pile up and the count of
// one fails. Check(kNone) after a run of calls covers all of them back to the previous check.
void Check(const Expected& expected)
{
    const std::vector<Report> reports = Host::TakeReports();
    if (expected.callback.empty())
    {
        EXPECT_TRUE(reports.empty()) << FlatApiHost::Describe(reports);
        return;
    }
    // A wrong count leaves this helper only, not the test that called it. It has to stop here
    // because the lines below read element 0.
    ASSERT_EQ(reports.size(), 1u) << FlatApiHost::Describe(reports);
    EXPECT_EQ(reports[0].callback, expected.callback);
    if (expected.callback == "argument-out-of-range")
    {
        // Absent and empty are different things in a report. An out-of-range report has no message
        // at all, an argument report has an empty but present parameter, and an argument-null
        // report has no parameter.
        EXPECT_EQ(reports[0].message, std::nullopt);
        EXPECT_EQ(reports[0].parameter, expected.text);
    }
    else if (expected.callback == "argument")
    {
        EXPECT_EQ(reports[0].message, expected.text);
        EXPECT_EQ(reports[0].parameter, std::string(""));
    }
    else
    {
        EXPECT_EQ(reports[0].message, expected.text);
        EXPECT_EQ(reports[0].parameter, std::nullopt);
    }
}

const Expected kNone{"", ""};
// The text lands in the parameter field of the report. The dictionaries use the same callback for
// whole phrases, so "key already exists" and "key not found" are also expected there and not as a
// message.
Expected OutOfRange(const char* parameter)
{
    return {"argument-out-of-range", parameter};
}
// Expected when index and count are each acceptable alone but reach past the end together. On
// three elements, index 2 with count 2 ends at 4, and index 4 with count 0 also ends at 4.
const Expected kInvalidRange{"argument", "invalid range"};

// An IntList of the host's with these values.
void* IntList(const Host& host, const std::vector<int>& values)
{
    // The list is created empty and filled through the exported Add. The caller owns it and has to
    // release it with CSharp_delete_IntList.
    void* list = host.Call<void*>("CSharp_new_IntList__SWIG_0");
    for (int v : values)
        host.Call<void>("CSharp_IntList_Add", list, v);
    return list;
}

// Reads the list back through the exported names. The indexes stay below the size, so a sound list
// adds no report and this can be called before or after a Check.
std::vector<int> Values(const Host& host, void* list)
{
    std::vector<int> values;
    const unsigned n = host.Call<unsigned>("CSharp_IntList_size", list);
    for (unsigned i = 0; i < n; ++i)
        values.push_back(host.Call<int>("CSharp_IntList_getitem", list, int(i)));
    return values;
}
} // namespace

// The list operations' checks, in the order index, count, range, on a list of 10, 20, 30: each
// case gives what is reported and the list afterwards (unchanged after any report).
TEST(FlatApiContainers, ListChecksReportAndChangeNothing)
{
    Host host;
    Host::TakeReports();
    // The size is 3, so index 3 is the first one past the elements and index 4 the first one
    // beyond the end position. The table uses both to tell the operations' limits apart.
    const std::vector<int> start = {10, 20, 30};
    struct Case
    {
        const char* what;
        std::function<void*(const Host&, void* list)> call; // a new list it returned, or null
        Expected report;
        std::vector<int> after;
        // No value means the call must return null. An empty vector means it must return a real
        // list with nothing in it, which is how GetRange(3, 0) differs from the refused
        // GetRange(4, 0).
        std::optional<std::vector<int>> returned;
    };
    // The inner function captures by copy because it runs long after this helper has returned. The
    // case with count 0x7FFFFFFF and index 1 adds up to 2^31, which does not fit a signed int. It
    // must still come out as an invalid range and not wrap round to a negative end that would
    // pass.
    auto range = [](const char* op, int index, int count) {
        return [=](const Host& h, void* list) { return h.Call<void*>(op, list, index, count); };
    };
    // The exported operation returns nothing, so null stands in for its result and satisfies the
    // loop's check for cases without a returned list. In the table, Reverse(0, 2) turns 10, 20, 30
    // into 20, 10, 30, leaving the element after the range alone.
    auto voidRange = [](const char* op, int index, int count) {
        return [=](const Host& h, void* list) {
            h.Call<void>(op, list, index, count);
            return kNull;
        };
    };
    // Insert accepts an index equal to the size and then appends, so index 3 gives 10, 20, 30, 40,
    // while index 4 is refused. RemoveAt refuses index 3, as there is no element to take out.
    auto insert = [](int index, int value) {
        return [=](const Host& h, void* list) {
            h.Call<void>("CSharp_IntList_Insert", list, index, value);
            return kNull;
        };
    };
    // SetRange overwrites and never grows the list. Two values at index 1 end at 3 and just fit,
    // giving 10, 7, 8. Two values at index 2 would end at 4, and that is reported as a bad index,
    // not as an invalid range.
    auto setRange = [](int index, std::vector<int> values) {
        return [=](const Host& h, void* list) {
            void* source = IntList(h, values);
            h.Call<void>("CSharp_IntList_SetRange", list, index, source);
            // The source is deleted before the target is read, so the values found later must be
            // copies held by the target.
            h.Call<void>("CSharp_delete_IntList", source);
            return kNull;
        };
    };
    // The order of the checks shows in the cases with more than one fault. GetRange(-1, -1) has a
    // bad index and a bad count, and only the index is reported. Each refused case lists the
    // starting values again as its outcome, so an operation that changed the list before refusing
    // would fail.
    const Case cases[] = {
        {"GetRange(size, 0)", range("CSharp_IntList_GetRange", 3, 0), kNone, start, std::vector<int>{}},
        {"GetRange(0, 0)", range("CSharp_IntList_GetRange", 0, 0), kNone, start, std::vector<int>{}},
        {"GetRange(1, 2)", range("CSharp_IntList_GetRange", 1, 2), kNone, start, std::vector<int>{20, 30}},
        {"GetRange(size + 1, 0)", range("CSharp_IntList_GetRange", 4, 0), kInvalidRange, start, std::nullopt},
        {"GetRange(0, -1)", range("CSharp_IntList_GetRange", 0, -1), OutOfRange("count"), start, std::nullopt},
        {"GetRange(-1, -1)", range("CSharp_IntList_GetRange", -1, -1), OutOfRange("index"), start, std::nullopt},
        {"GetRange(2, 2)", range("CSharp_IntList_GetRange", 2, 2), kInvalidRange, start, std::nullopt},
        {"GetRange past 2^31", range("CSharp_IntList_GetRange", 1, 0x7FFFFFFF), kInvalidRange, start, std::nullopt},
        {"Insert(size)", insert(3, 40), kNone, {10, 20, 30, 40}, std::nullopt},
        {"Insert(0)", insert(0, 5), kNone, {5, 10, 20, 30}, std::nullopt},
        {"Insert(size + 1)", insert(4, 40), OutOfRange("index"), start, std::nullopt},
        {"Insert(-1)", insert(-1, 40), OutOfRange("index"), start, std::nullopt},
        {"RemoveAt(size)", voidRange("CSharp_IntList_RemoveAt", 3, 0), OutOfRange("index"), start, std::nullopt},
        {"RemoveRange(3, 0)", voidRange("CSharp_IntList_RemoveRange", 3, 0), kNone, start, std::nullopt},
        {"RemoveRange(1, 0)", voidRange("CSharp_IntList_RemoveRange", 1, 0), kNone, start, std::nullopt},
        {"RemoveRange(0, 2)", voidRange("CSharp_IntList_RemoveRange", 0, 2), kNone, {30}, std::nullopt},
        {"RemoveRange(2, 2)", voidRange("CSharp_IntList_RemoveRange", 2, 2), kInvalidRange, start, std::nullopt},
        {"Reverse(0, 2)", voidRange("CSharp_IntList_Reverse__SWIG_1", 0, 2), kNone, {20, 10, 30}, std::nullopt},
        {"Reverse(3, 0)", voidRange("CSharp_IntList_Reverse__SWIG_1", 3, 0), kNone, start, std::nullopt},
        {"Reverse(1, -1)", voidRange("CSharp_IntList_Reverse__SWIG_1", 1, -1), OutOfRange("count"), start, std::nullopt},
        {"Reverse(1, 3)", voidRange("CSharp_IntList_Reverse__SWIG_1", 1, 3), kInvalidRange, start, std::nullopt},
        {"SetRange(size, empty)", setRange(3, {}), kNone, start, std::nullopt},
        {"SetRange(1, one)", setRange(1, {7}), kNone, {10, 7, 30}, std::nullopt},
        {"SetRange(1, two)", setRange(1, {7, 8}), kNone, {10, 7, 8}, std::nullopt},
        {"SetRange(size - 1, two)", setRange(2, {7, 8}), OutOfRange("index"), start, std::nullopt},
        {"SetRange(-1, empty)", setRange(-1, {}), OutOfRange("index"), start, std::nullopt},
    };
    for (const Case& c : cases)
    {
        // Adds the case's name to any failure below, including those raised inside Check, which
        // would otherwise not tell which row was running.
        SCOPED_TRACE(c.what);
        // A new list for each case keeps the changes of one row out of the next.
        void* list = IntList(host, start);
        void* result = c.call(host, list);
        Check(c.report);
        EXPECT_EQ(Values(host, list), c.after);
        if (c.returned)
        {
            ASSERT_NE(result, nullptr);
            // The result must be a list of its own. Both are deleted below, so handing back the
            // same pointer would delete it twice.
            EXPECT_NE(result, list);
            EXPECT_EQ(Values(host, result), *c.returned);
            host.Call<void>("CSharp_delete_IntList", result);
        }
        else
        {
            EXPECT_EQ(result, nullptr);
        }
        host.Call<void>("CSharp_delete_IntList", list);
    }
}

// Items, Repeat, capacity and the number list's searches.
TEST(FlatApiContainers, ItemsRepeatCapacityAndSearches)
{
    Host host;
    Host::TakeReports();
    void* list = IntList(host, {5, 7, 5});
    // These are the nearest indexes outside the valid 0 to 2, one on either side.
    for (int index : {-1, 3})
    {
        // A refused read returns 0, which could just as well be a stored value. Only the report
        // tells the two apart, so it is checked after every call.
        EXPECT_EQ(host.Call<int>("CSharp_IntList_getitem", list, index), 0);
        Check(OutOfRange("index"));
        EXPECT_EQ(host.Call<int>("CSharp_IntList_getitemcopy", list, index), 0);
        Check(OutOfRange("index"));
        host.Call<void>("CSharp_IntList_setitem", list, index, 1);
        Check(OutOfRange("index"));
    }
    EXPECT_EQ(host.Call<int>("CSharp_IntList_IndexOf", list, 5), 0);
    EXPECT_EQ(host.Call<int>("CSharp_IntList_LastIndexOf", list, 5), 2);
    EXPECT_EQ(host.Call<int>("CSharp_IntList_IndexOf", list, 9), -1);
    EXPECT_EQ(host.Call<unsigned>("CSharp_IntList_Contains", list, 7), 1u);
    // Remove takes out the first match only, so 5, 7, 5 becomes 7, 5. For a value that is not
    // there it returns 0 and reports nothing.
    EXPECT_EQ(host.Call<unsigned>("CSharp_IntList_Remove", list, 5), 1u);
    EXPECT_EQ(Values(host, list), (std::vector<int>{7, 5}));
    EXPECT_EQ(host.Call<unsigned>("CSharp_IntList_Remove", list, 9), 0u);
    host.Call<void>("CSharp_IntList_Reverse__SWIG_0", list);
    EXPECT_EQ(Values(host, list), (std::vector<int>{5, 7}));

    // reserve never lowers the capacity, which never falls below the size.
    host.Call<void>("CSharp_IntList_reserve", list, 0u);
    // Capacities are compared with at least, not equality, because a vector may allocate more than
    // was asked for. Two elements are left at this point.
    EXPECT_GE(host.Call<unsigned>("CSharp_IntList_capacity", list), 2u);
    host.Call<void>("CSharp_IntList_reserve", list, 100u);
    EXPECT_GE(host.Call<unsigned>("CSharp_IntList_capacity", list), 100u);
    host.Call<void>("CSharp_IntList_reserve", list, 3u);
    EXPECT_GE(host.Call<unsigned>("CSharp_IntList_capacity", list), 100u);
    host.Call<void>("CSharp_IntList_Clear", list);
    EXPECT_EQ(host.Call<unsigned>("CSharp_IntList_size", list), 0u);
    // Clear drops the elements but keeps the storage.
    EXPECT_GE(host.Call<unsigned>("CSharp_IntList_capacity", list), 100u);
    host.Call<void>("CSharp_delete_IntList", list);
    // Covers every call since the index loop: the searches, the removals, the reservations and the
    // delete must all have been silent.
    Check(kNone);

    // The value comes first and the count second, so this is 4 three times.
    void* repeated = host.Call<void*>("CSharp_IntList_Repeat", 4, 3);
    EXPECT_EQ(Values(host, repeated), (std::vector<int>{4, 4, 4}));
    host.Call<void>("CSharp_delete_IntList", repeated);
    // A count of 0 gives an empty list that still has to be deleted. A negative count gives null,
    // with nothing to release.
    void* none = host.Call<void*>("CSharp_IntList_Repeat", 4, 0);
    EXPECT_EQ(Values(host, none), std::vector<int>{});
    host.Call<void>("CSharp_delete_IntList", none);
    EXPECT_EQ(host.Call<void*>("CSharp_IntList_Repeat", 4, -1), nullptr);
    Check(OutOfRange("count"));
    // An element list: a null element is reported before the count is looked at.
    EXPECT_EQ(host.Call<void*>("CSharp_PathList_Repeat", kNull, -1), nullptr);
    Check({"argument-null", "boost::filesystem::path const & type is null"});

    // Capacity constructors: 0 is an empty list, a negative capacity none.
    void* empty = host.Call<void*>("CSharp_new_StringList__SWIG_2", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringList_size", empty), 0u);
    host.Call<void>("CSharp_delete_StringList", empty);
    void* sized = host.Call<void*>("CSharp_new_IntList__SWIG_2", 50);
    // The argument is a capacity and not a size, so only the storage is checked here.
    EXPECT_GE(host.Call<unsigned>("CSharp_IntList_capacity", sized), 50u);
    host.Call<void>("CSharp_delete_IntList", sized);
    Check(kNone);
    EXPECT_EQ(host.Call<void*>("CSharp_new_StringList__SWIG_2", -1), nullptr);
    Check(OutOfRange("capacity"));
    // An element type other than text or number refuses a negative capacity in the same way.
    EXPECT_EQ(host.Call<void*>("CSharp_new_RasterList__SWIG_2", -1), nullptr);
    Check(OutOfRange("capacity"));
}

// The string list: texts in, the host's strings out (also from getitem), equality searches,
// and no string callback for a refused index.
TEST(FlatApiContainers, StringListHandsOutHostStrings)
{
    Host host;
    Host::TakeReports();
    void* list = host.Call<void*>("CSharp_new_StringList__SWIG_0");
    for (const char* text : {"b", "a", "b", ""})
        host.Call<void>("CSharp_StringList_Add", list, text);
    // The null is refused and not stored as an empty text, so the size below stays at the four
    // texts added by the loop.
    host.Call<void>("CSharp_StringList_Add", list, kNull);
    Check({"argument-null", "null string"});
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringList_size", list), 4u);
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_StringList_getitem", list, 1)), "a");
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_StringList_getitemcopy", list, 3)), "");
    // Remembered so that the refused read below can be shown to create no host string for its null
    // result.
    const int calls = FlatApiHost::StringCalls();
    // Index 4 equals the size and is therefore the first invalid one.
    EXPECT_EQ(host.Call<const char*>("CSharp_StringList_getitem", list, 4), nullptr);
    Check(OutOfRange("index"));
    EXPECT_EQ(FlatApiHost::StringCalls(), calls);
    EXPECT_EQ(host.Call<int>("CSharp_StringList_IndexOf", list, "b"), 0);
    EXPECT_EQ(host.Call<int>("CSharp_StringList_LastIndexOf", list, "b"), 2);
    EXPECT_EQ(host.Call<int>("CSharp_StringList_IndexOf", list, "c"), -1);
    // A null search text returns 0, which is also the position of a match at the front. The caller
    // can tell them apart by the report alone.
    EXPECT_EQ(host.Call<int>("CSharp_StringList_IndexOf", list, kNull), 0);
    Check({"argument-null", "null string"});
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringList_Contains", list, ""), 1u);
    // Removes the "b" at index 0 and leaves the one that was at index 2, so the list is now "a",
    // "b" and the empty text.
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringList_Remove", list, "b"), 1u);
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_StringList_getitem", list, 0)), "a");
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_StringList_getitem", list, 1)), "b");
    host.Call<void>("CSharp_delete_StringList", list);
    Check(kNone);
}

// Dictionaries: Add of a present key keeps the old value, setitem adds or replaces, getitem of
// an absent key reports it; the keys come in ascending order (bytes for texts, numbers for
// floats); an empty map is enumerated by zero calls.
TEST(FlatApiContainers, DictionariesCheckKeysAndKeepTheirOrder)
{
    Host host;
    Host::TakeReports();
    void* map = host.Call<void*>("CSharp_new_StringToIntMap__SWIG_0");
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringToIntMap_empty", map), 1u);
    // An iterator can be created on an empty map as long as no key is asked of it. It still has to
    // be destroyed, with the map it came from.
    void* empty = host.Call<void*>("CSharp_StringToIntMap_create_iterator_begin", map);
    host.Call<void>("CSharp_StringToIntMap_destroy_iterator", map, empty);
    host.Call<void>("CSharp_StringToIntMap_Add", map, "b", 2);
    host.Call<void>("CSharp_StringToIntMap_Add", map, "B", 3);
    host.Call<void>("CSharp_StringToIntMap_Add", map, "ab", 4);
    Check(kNone);
    host.Call<void>("CSharp_StringToIntMap_Add", map, "b", 9);
    Check(OutOfRange("key already exists"));
    // Still 2 and not 9, so the refused Add left the entry alone.
    EXPECT_EQ(host.Call<int>("CSharp_StringToIntMap_getitem", map, "b"), 2);
    host.Call<void>("CSharp_StringToIntMap_setitem", map, "b", 5);
    host.Call<void>("CSharp_StringToIntMap_setitem", map, "c", 6);
    EXPECT_EQ(host.Call<int>("CSharp_StringToIntMap_getitem", map, "b"), 5);
    // 0 is only a filler for the absent key. The size of four distinct keys expected below also
    // shows that the lookup inserts nothing, as a plain map index would.
    EXPECT_EQ(host.Call<int>("CSharp_StringToIntMap_getitem", map, "missing"), 0);
    Check(OutOfRange("key not found"));
    EXPECT_EQ(host.Call<int>("CSharp_StringToIntMap_getitem", map, kNull), 0);
    Check({"argument-null", "null string"});
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringToIntMap_ContainsKey", map, "ab"), 1u);
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringToIntMap_Remove", map, "zz"), 0u);

    std::vector<std::string> keys;
    // The enumeration has no end test of its own. The size taken here bounds the number of
    // get_next_key calls, so the map must not change before the iterator is destroyed.
    const unsigned n = host.Call<unsigned>("CSharp_StringToIntMap_size", map);
    void* it = host.Call<void*>("CSharp_StringToIntMap_create_iterator_begin", map);
    for (unsigned i = 0; i < n; ++i)
        keys.push_back(*Host::Str(host.Call<const char*>("CSharp_StringToIntMap_get_next_key", map, it)));
    host.Call<void>("CSharp_StringToIntMap_destroy_iterator", map, it);
    // Upper case sorts before lower case by byte value: "B" starts with 0x42 and "ab" with 0x61.
    // "ab" then comes before "b", whatever the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "ab", "b", "c"}));
    host.Call<void>("CSharp_StringToIntMap_Clear", map);
    EXPECT_EQ(host.Call<unsigned>("CSharp_StringToIntMap_size", map), 0u);
    host.Call<void>("CSharp_delete_StringToIntMap", map);

    void* floats = host.Call<void*>("CSharp_new_FloatStringDict__SWIG_0");
    // The keys are exactly representable as floats, so looking up 0.5f and comparing the
    // enumerated keys for equality need no tolerance. They are added out of order on purpose of
    // the ordering check below.
    host.Call<void>("CSharp_FloatStringDict_Add", floats, 0.5f, "half");
    host.Call<void>("CSharp_FloatStringDict_Add", floats, 0.25f, "quarter");
    host.Call<void>("CSharp_FloatStringDict_Add", floats, -1.0f, "minus");
    host.Call<void>("CSharp_FloatStringDict_setitem", floats, 0.5f, kNull);
    // Exactly one report is allowed here, so this also shows that enumerating, clearing and
    // deleting the text map and the three Adds were silent.
    Check({"argument-null", "null string"});
    // The refused null did not replace the old text.
    EXPECT_EQ(Host::Str(host.Call<const char*>("CSharp_FloatStringDict_getitem", floats, 0.5f)), "half");
    std::vector<float> order;
    void* fit = host.Call<void*>("CSharp_FloatStringDict_create_iterator_begin", floats);
    for (int i = 0; i < 3; ++i)
        order.push_back(host.Call<float>("CSharp_FloatStringDict_get_next_key", floats, fit));
    host.Call<void>("CSharp_FloatStringDict_destroy_iterator", floats, fit);
    EXPECT_EQ(order, (std::vector<float>{-1.0f, 0.25f, 0.5f}));
    // A copy is independent of its source.
    void* copy = host.Call<void*>("CSharp_new_FloatStringDict__SWIG_1", floats);
    host.Call<void>("CSharp_FloatStringDict_Clear", floats);
    EXPECT_EQ(host.Call<unsigned>("CSharp_FloatStringDict_size", copy), 3u);
    host.Call<void>("CSharp_delete_FloatStringDict", copy);
    host.Call<void>("CSharp_delete_FloatStringDict", floats);

    // An object value: getitem is the value inside the map, setitem copies the host's object.
    void* pairs = host.Call<void*>("CSharp_new_StringToIntPairMap__SWIG_0");
    void* pair = host.Call<void*>("CSharp_new_IntPair__SWIG_1", 3, 4);
    host.Call<void>("CSharp_StringToIntPairMap_setitem", pairs, "p", pair);
    // Changes the host's own object after it was stored. The map must still hold 3, 4, which shows
    // that setitem took a copy.
    host.Call<void>("CSharp_IntPair_first_set", pair, 99);
    // This pointer refers to the value held by the map. It is not deleted here and must not be
    // used once the map is gone.
    void* inside = host.Call<void*>("CSharp_StringToIntPairMap_getitem", pairs, "p");
    ASSERT_NE(inside, nullptr);
    EXPECT_NE(inside, pair);
    EXPECT_EQ(host.Call<int>("CSharp_IntPair_first_get", inside), 3);
    EXPECT_EQ(host.Call<int>("CSharp_IntPair_second_get", inside), 4);
    // For an object value the filler for an absent key is null.
    EXPECT_EQ(host.Call<void*>("CSharp_StringToIntPairMap_getitem", pairs, "q"), nullptr);
    Check(OutOfRange("key not found"));
    host.Call<void>("CSharp_StringToIntPairMap_Add", pairs, "q", kNull);
    Check({"argument-null", "std::map< std::string,std::pair< int,int > >::mapped_type const & type is null"});
    // Storing the pair did not hand it over, so the host still deletes its own object, separately
    // from the map.
    host.Call<void>("CSharp_delete_IntPair", pair);
    host.Call<void>("CSharp_delete_StringToIntPairMap", pairs);
    Check(kNone);
}

namespace
{
// The delegates are plain function pointers and carry no object with them. That is why these are
// static functions writing to one shared record, each entry giving the kind of call and its
// argument.
struct Delegates
{
    // The record outlives a single test run, so a test clears it before relying on its contents.
    static std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }
    static void Void() { Calls().push_back("void"); }
    // The argument is a string made by the host, so it is read through Host::Str. A null becomes
    // "(null)" and stays distinct from an empty text, which is recorded as "string " with nothing
    // after the space.
    static void String(const char* hostString) { Calls().push_back("string " + Host::Str(hostString).value_or("(null)")); }
    static void Int(int value) { Calls().push_back("int " + std::to_string(value)); }
};
using VoidDelegate = void (*)();
using StringDelegate = void (*)(const char*);
using IntDelegate = void (*)(int);
} // namespace

// The callback director: fresh, nothing is connected and nothing happens (no string callback
// either); connecting replaces all three delegates; the SwigExplicit forms never reach the host.
TEST(FlatApiContainers, CallbackObjectsForwardToConnectedDelegates)
{
    Host host;
    Host::TakeReports();
    // A reference to the shared record, not a copy, so what the delegates add shows up here at
    // once.
    auto& calls = Delegates::Calls();
    calls.clear();
    void* callback = host.Call<void*>("CSharp_new_CSharpCallback");
    ASSERT_NE(callback, nullptr);
    // With no string delegate connected, the text must not even be turned into a host string, and
    // this count would show it.
    const int stringCalls = FlatApiHost::StringCalls();
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallback", callback);
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, "text");
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, 5);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(FlatApiHost::StringCalls(), stringCalls);

    // Only the integer delegate.
    host.Call<void>("CSharp_CSharpCallback_director_connect", callback, VoidDelegate(nullptr), StringDelegate(nullptr),
                    IntDelegate(&Delegates::Int));
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallback", callback);
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, "text");
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, 5);
    // The void and text calls met null delegates and passed silently, so one entry is all that
    // three calls leave.
    EXPECT_EQ(calls, std::vector<std::string>{"int 5"});
    calls.clear();

    // All three; a second connect replaces the first.
    host.Call<void>("CSharp_CSharpCallback_director_connect", callback, VoidDelegate(&Delegates::Void),
                    StringDelegate(&Delegates::String), IntDelegate(&Delegates::Int));
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallback", callback);
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, "");
    // The text travels as a zero-terminated pointer, so it ends at the embedded zero and arrives
    // as "ab".
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, "ab\0c");
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, -7);
    EXPECT_EQ(calls, (std::vector<std::string>{"void", "string ", "string ab", "int -7"}));
    calls.clear();
    // All three delegates are still connected here, so the empty record comes from the form of the
    // call and not from a missing delegate.
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackSwigExplicitCSharpCallback", callback);
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArgSwigExplicitCSharpCallback", callback, "x");
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArgSwigExplicitCSharpCallback", callback, 3);
    EXPECT_TRUE(calls.empty());
    Check(kNone);

    // A null text is reported and calls nothing.
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArg", callback, kNull);
    Check({"argument-null", "null string"});
    // The explicit form checks for null as well, although it would call no delegate with the text.
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackStringArgSwigExplicitCSharpCallback", callback, kNull);
    Check({"argument-null", "null string"});
    EXPECT_TRUE(calls.empty());

    // The engine calls the object as a CSharpCallback, as its users do.
    static_cast<CSharpCallback*>(callback)->PerformVoidCallbackStringArg("from the engine");
    // The cast from void* adjusts nothing, so the exported constructor has to hand out the address
    // of the CSharpCallback itself. The text then reaches the delegate just as it does through the
    // exported name.
    EXPECT_EQ(calls, std::vector<std::string>{"string from the engine"});

    // Connecting three nulls is how the host disconnects. The integer delegate that worked above
    // must not be called any more.
    host.Call<void>("CSharp_CSharpCallback_director_connect", callback, VoidDelegate(nullptr), StringDelegate(nullptr),
                    IntDelegate(nullptr));
    calls.clear();
    host.Call<void>("CSharp_CSharpCallback_PerformVoidCallbackIntArg", callback, 1);
    EXPECT_TRUE(calls.empty());
    host.Call<void>("CSharp_delete_CSharpCallback", callback);
    // Deleting null is accepted and must not be reported.
    host.Call<void>("CSharp_delete_CSharpCallback", kNull);
    Check(kNone);
}
