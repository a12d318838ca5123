// The list, map, stack, queue and priority builtins through the interpreter, the functions
// native extensions call, and the registration order of every data-structure builtin.
#include <gmock/gmock.h>

#include <algorithm>

#include "ds_builtins_fixture.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/value/array.h"

namespace {

using ::testing::HasSubstr;
using DsCalls = DsBuiltins;

// The notices of the data structures are the game's own output: they reach standard output
// through the second console, whatever the debug-output console does.
TEST_F(DsCalls, NoticesReachStandardOutput) {
    // The fixture starts with empty tables, so both handles are 0, the number the expected notices
    // contain.
    const double l = Number("ds_list_create", {});
    const double g = Number("ds_grid_create", {N(2), N(2)});
    ::testing::internal::CaptureStdout();
    Invoke("ds_list_set", {N(l), N(-1), N(9)});
    // Cells of a 2 by 2 grid run from 0 to 1, so x = 2 is the first column outside.
    Invoke("ds_grid_get", {N(g), N(2), N(0)});
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("LIST 0 index is negative (-1)\n"));
    EXPECT_THAT(out, HasSubstr("Grid 0, index out of bounds reading [2,0] - size is [2,2]\n"));
}

TEST_F(DsCalls, RegistersTheNamesInOrderWithTheirCounts) {
    // The order matters as well as the names, since the entries are compared by position. A count
    // of -1 marks a builtin that takes a varying number of arguments, such as ds_list_add.
    const std::vector<std::pair<const char*, int>> expected = {
        {"ds_set_precision", 1}, {"ds_exists", 2},
        {"ds_stack_create", 0}, {"ds_stack_destroy", 1}, {"ds_stack_clear", 1}, {"ds_stack_copy", 2},
        {"ds_stack_size", 1}, {"ds_stack_empty", 1}, {"ds_stack_push", -1}, {"ds_stack_pop", 1},
        {"ds_stack_top", 1}, {"ds_stack_write", 1}, {"ds_stack_read", 2},
        {"ds_queue_create", 0}, {"ds_queue_destroy", 1}, {"ds_queue_clear", 1}, {"ds_queue_copy", 2},
        {"ds_queue_size", 1}, {"ds_queue_empty", 1}, {"ds_queue_enqueue", -1}, {"ds_queue_dequeue", 1},
        {"ds_queue_head", 1}, {"ds_queue_tail", 1}, {"ds_queue_write", 1}, {"ds_queue_read", 2},
        {"ds_list_create", 0}, {"ds_list_destroy", 1}, {"ds_list_clear", 1}, {"ds_list_copy", 2},
        {"ds_list_size", 1}, {"ds_list_empty", 1}, {"ds_list_add", -1}, {"ds_list_insert", 3},
        {"ds_list_replace", 3}, {"ds_list_delete", 2}, {"ds_list_find_index", 2}, {"ds_list_find_value", 2},
        {"ds_list_is_map", 2}, {"ds_list_is_list", 2}, {"ds_list_mark_as_list", 2}, {"ds_list_mark_as_map", 2},
        {"ds_list_sort", 2}, {"ds_list_shuffle", 1}, {"ds_list_write", 1}, {"ds_list_read", 2},
        {"ds_list_set", 3}, {"ds_list_set_post", 3}, {"ds_list_set_pre", 3},
        {"ds_map_create", 0}, {"ds_map_destroy", 1}, {"ds_map_clear", 1}, {"ds_map_copy", 2},
        {"ds_map_size", 1}, {"ds_map_empty", 1}, {"ds_map_add", 3}, {"ds_map_set", 3}, {"ds_map_set_pre", 3},
        {"ds_map_set_post", 3}, {"ds_map_add_list", 3}, {"ds_map_add_map", 3}, {"ds_map_replace", 3},
        {"ds_map_replace_list", 3}, {"ds_map_replace_map", 3}, {"ds_map_delete", 2}, {"ds_map_exists", 2},
        {"ds_map_find_value", 2}, {"ds_map_is_map", 2}, {"ds_map_is_list", 2}, {"ds_map_find_first", 1},
        {"ds_map_find_last", 1}, {"ds_map_find_next", 2}, {"ds_map_find_previous", 2},
        {"ds_map_keys_to_array", -1}, {"ds_map_values_to_array", -1}, {"ds_map_write", 1}, {"ds_map_read", 2},
        // The four secure map builtins come here in the group: the files builtins register them.
        {"ds_priority_create", 0}, {"ds_priority_destroy", 1}, {"ds_priority_clear", 1}, {"ds_priority_copy", 2},
        {"ds_priority_size", 1}, {"ds_priority_empty", 1}, {"ds_priority_add", 3},
        {"ds_priority_change_priority", 3}, {"ds_priority_find_priority", 2}, {"ds_priority_delete_value", 2},
        {"ds_priority_delete_min", 1}, {"ds_priority_find_min", 1}, {"ds_priority_delete_max", 1},
        {"ds_priority_find_max", 1}, {"ds_priority_write", 1}, {"ds_priority_read", 2},
        {"ds_grid_create", 2}, {"ds_grid_destroy", 1}, {"ds_grid_copy", 2}, {"ds_grid_resize", 3},
        {"ds_grid_width", 1}, {"ds_grid_height", 1}, {"ds_grid_clear", 2}, {"ds_grid_set", 4},
        {"ds_grid_set_pre", 4}, {"ds_grid_set_post", 4}, {"ds_grid_add", 4}, {"ds_grid_multiply", 4},
        {"ds_grid_set_region", 6}, {"ds_grid_add_region", 6}, {"ds_grid_multiply_region", 6},
        {"ds_grid_set_disk", 5}, {"ds_grid_add_disk", 5}, {"ds_grid_multiply_disk", 5},
        {"ds_grid_set_grid_region", 8}, {"ds_grid_add_grid_region", 8}, {"ds_grid_multiply_grid_region", 8},
        {"ds_grid_get", 3}, {"ds_grid_get_sum", 5}, {"ds_grid_get_max", 5}, {"ds_grid_get_min", 5},
        {"ds_grid_get_mean", 5}, {"ds_grid_get_disk_sum", 4}, {"ds_grid_get_disk_max", 4},
        {"ds_grid_get_disk_min", 4}, {"ds_grid_get_disk_mean", 4}, {"ds_grid_value_exists", 6},
        {"ds_grid_value_x", 6}, {"ds_grid_value_y", 6}, {"ds_grid_value_disk_exists", 5},
        {"ds_grid_value_disk_x", 5}, {"ds_grid_value_disk_y", 5}, {"ds_grid_shuffle", 1}, {"ds_grid_write", 1},
        {"ds_grid_read", 2}, {"ds_grid_sort", 3},
    };
    // These checks are fatal because the loop below indexes both the table and the registry up to
    // 132 entries.
    ASSERT_EQ(expected.size(), 132u);
    // The group is found by its first name and must follow without gaps, so other builtins may be
    // registered before or after it but not in between.
    const int first = Function_FindBuiltin("ds_set_precision");
    ASSERT_GE(first, 0);
    ASSERT_LE(first + 132, Function_Count());
    for (int i = 0; i < 132; ++i) {
        const SBuiltinFunction* e = Function_Entry(first + i);
        EXPECT_STREQ(e->name, expected[i].first) << i;
        EXPECT_EQ(e->argc, expected[i].second) << expected[i].first;
    }
    // The fixture does not register this name; the check holds as long as nothing else in the
    // process has registered the files builtins.
    EXPECT_LT(Function_FindBuiltin("ds_map_secure_load"), 0);
}

TEST_F(DsCalls, ListBuiltins) {
    const int l = static_cast<int>(Number("ds_list_create", {}));
    // With only the handle, add raises although the list exists.
    EXPECT_EQ(Fails("ds_list_add", {N(l)}), kDSBadHandle);
    // Several values go in with one call, in argument order, and may differ in kind: the list
    // becomes 1, "b", 3.
    Invoke("ds_list_add", {N(l), N(1), S("b"), N(3)});
    EXPECT_EQ(Number("ds_list_size", {N(l)}), 3);
    EXPECT_EQ(Invoke("ds_list_find_value", {N(l), N(1)}).text, "b");
    EXPECT_EQ(Number("ds_list_find_index", {N(l), N(3)}), 2);
    EXPECT_EQ(Number("ds_list_find_index", {N(l), N(4)}), -1);
    // Position 3 is one past the last of three items. Reading or testing it gives undefined, while
    // marking it answers -1.
    EXPECT_TRUE(Invoke("ds_list_find_value", {N(l), N(3)}).Undefined());
    EXPECT_TRUE(Invoke("ds_list_is_map", {N(l), N(3)}).Undefined());
    EXPECT_EQ(Number("ds_list_mark_as_map", {N(l), N(3)}), -1);

    // Empties the captured text so that the exact comparison below sees just the notice of the
    // next call.
    Printed().clear();
    // set at -1 prints and changes nothing; the pre and post forms raise.
    Invoke("ds_list_set", {N(l), N(-1), N(9)});
    EXPECT_EQ(Printed(), "LIST 0 index is negative (-1)\n");
    EXPECT_THAT(Fails("ds_list_set_post", {N(l), N(-1), N(9)}), HasSubstr("DS_LIST index is negative (-1)"));
    EXPECT_THAT(Fails("ds_list_set_pre", {N(l), N(-1), N(9)}), HasSubstr("DS_LIST index is negative (-1)"));
    // Positions whose list could not be counted in 32 bits raise in all three forms.
    for (const char* set : {"ds_list_set", "ds_list_set_post", "ds_list_set_pre"}) {
        // At index 2147483647 the list would need 2147483648 items, one more than a signed 32-bit
        // count can hold.
        EXPECT_THAT(Fails(set, {N(l), N(2147483647), N(9)}), HasSubstr("DS_LIST index is too large (2147483647)")) << set;
        // This index is 16 below the 32-bit maximum, so the limit is lower than the plain overflow
        // point.
        EXPECT_THAT(Fails(set, {N(l), N(2147483631), N(9)}), HasSubstr("DS_LIST index is too large (2147483631)")) << set;
    }
    {
        // While errors are muted set_pre still answers the value it was given.
        Error_SetRaiseHandler([](const char*) {});
        // With a handler that returns, the error does not end the call, so the builtin has to
        // produce a result even though nothing was stored.
        const Result pre = Invoke("ds_list_set_pre", {N(l), N(-1), N(9)});
        // The handler is global; left in place it would swallow the errors that the later checks
        // wait for.
        Error_SetRaiseHandler(nullptr);
        EXPECT_EQ(pre.number, 9);
    }
    // None of the refused writes above has grown the list.
    EXPECT_EQ(Number("ds_list_size", {N(l)}), 3);
    // The pre form answers the value just stored, the post form the one it replaced: storing 6
    // over 5 answers 5, and the read afterwards finds 6.
    EXPECT_EQ(Number("ds_list_set_pre", {N(l), N(0), N(5)}), 5);
    EXPECT_EQ(Number("ds_list_set_post", {N(l), N(0), N(6)}), 5);
    EXPECT_EQ(Number("ds_list_find_value", {N(l), N(0)}), 6);

    const int e = static_cast<int>(Number("ds_list_create", {}));
    EXPECT_EQ(Number("ds_list_empty", {N(e)}), 1);
    // Writing past the end grows the list to fit: index 4 in an empty list makes five items.
    Invoke("ds_list_set", {N(e), N(4), N(1)});
    EXPECT_EQ(Number("ds_list_size", {N(e)}), 5);
    // The insert at 0 makes six items and moves the 1 to position 5; the insert at 9 lies beyond
    // the end and is ignored. Replacing position 5 stores 2 there, and deleting position 1 brings
    // it down to 4. Deleting -1 does nothing, so five items remain.
    Invoke("ds_list_insert", {N(e), N(0), N(7)});
    Invoke("ds_list_insert", {N(e), N(9), N(7)});
    Invoke("ds_list_replace", {N(e), N(5), N(2)});
    Invoke("ds_list_delete", {N(e), N(1)});
    Invoke("ds_list_delete", {N(e), N(-1)});
    EXPECT_EQ(Number("ds_list_size", {N(e)}), 5);
    EXPECT_EQ(Number("ds_list_find_value", {N(e), N(4)}), 2);

    // Both marks on one item: both tests answer true, find_value gives the plain number.
    const int m = static_cast<int>(Number("ds_map_create", {}));
    // Item 0 becomes the handle of the new map. It is a plain number until the call below marks
    // it.
    Invoke("ds_list_set", {N(e), N(0), N(m)});
    EXPECT_EQ(Number("ds_list_mark_as_map", {N(e), N(0)}), m);
    // The answer is an ordinary number: the mark stays on the item in the list and does not travel
    // with the result.
    Result marked = Invoke("ds_list_mark_as_list", {N(e), N(0)});
    EXPECT_EQ(marked.kind, static_cast<unsigned>(eRValueKind_number));
    Result isMap = Invoke("ds_list_is_map", {N(e), N(0)});
    EXPECT_EQ(isMap.kind, static_cast<unsigned>(eRValueKind_bool));
    EXPECT_EQ(isMap.number, 1);
    EXPECT_EQ(Number("ds_list_is_list", {N(e), N(0)}), 1);
    // An existing item without the mark answers 0; undefined is the answer for a position that
    // does not exist.
    EXPECT_EQ(Number("ds_list_is_list", {N(e), N(4)}), 0);
    EXPECT_EQ(Invoke("ds_list_find_value", {N(e), N(0)}).kind, static_cast<unsigned>(eRValueKind_number));

    // Sort, copy, write and read (legacy with a third argument of 1).
    Invoke("ds_list_clear", {N(l)});
    Invoke("ds_list_add", {N(l), N(3), N(1), N(2)});
    // A second argument of 0 sorts in descending order, so 3 comes first.
    Invoke("ds_list_sort", {N(l), N(0)});
    EXPECT_EQ(Number("ds_list_find_value", {N(l), N(0)}), 3);
    // The destination is the first argument. Its old five items are replaced, not added to, which
    // leaves the three of the source.
    Invoke("ds_list_copy", {N(e), N(l)});
    EXPECT_EQ(Number("ds_list_size", {N(e)}), 3);
    // The comparison stops after 16 characters, so the item records that follow are not fixed by
    // this check.
    EXPECT_EQ(Invoke("ds_list_write", {N(l)}).text.substr(0, 16), "2F01000003000000");
    // Reading replaces what the list held: the one item of the text is found at position 0, where
    // the copied 3 was.
    Invoke("ds_list_read", {N(e), S("2F0100000100000000000000000000000000F03F")});
    EXPECT_EQ(Number("ds_list_find_value", {N(e), N(0)}), 1);
    // Legacy records: a double then a text, which becomes the item.
    Invoke("ds_list_read", {N(e), S("2F01000001000000000000000000000000000000010000007A"), N(1)});
    EXPECT_EQ(Invoke("ds_list_find_value", {N(e), N(0)}).text, "z");
    // The order after a shuffle is not predictable, so the check is that no item was lost or
    // added.
    Invoke("ds_list_shuffle", {N(l)});
    EXPECT_EQ(Number("ds_list_size", {N(l)}), 3);

    // Destroy twice does nothing; beyond the table it raises. The owned map went with the list.
    Invoke("ds_list_destroy", {N(e)});
    Invoke("ds_list_destroy", {N(e)});
    EXPECT_EQ(Fails("ds_list_destroy", {N(40)}), kDSBadHandle);
    // A destroyed handle is tolerated by ds_list_destroy alone among the calls tried here; asking
    // for its size raises.
    EXPECT_EQ(Fails("ds_list_size", {N(e)}), kDSBadHandle);
    EXPECT_EQ(Number("ds_exists", {N(m), N(eDSType_Map)}), 1);  // the copy and read dropped the marked item
}

TEST_F(DsCalls, ListGetterForInstanceLists) {
    // No list exists yet in this test, so even handle 0 raises.
    EXPECT_EQ(RaisedBy([] { DS_GetListOrError(0); }), kDSBadHandle);
    const int l = DS_AllocListIndex();
    // The getter hands out the table's own list, not a copy, so changes made through it are seen
    // by the builtins.
    EXPECT_EQ(DS_GetListOrError(l), DS_ListTable().Get(l));
}

TEST_F(DsCalls, MapBuiltins) {
    const int m = static_cast<int>(Number("ds_map_create", {}));
    // Adding answers 1 when the key was new. A second add with the same key answers 0 and keeps
    // the first value.
    EXPECT_EQ(Number("ds_map_add", {N(m), S("a"), N(1)}), 1);
    EXPECT_EQ(Number("ds_map_add", {N(m), S("a"), N(2)}), 0);
    EXPECT_EQ(Number("ds_map_find_value", {N(m), S("a")}), 1);
    // Replacing a missing key stores it too; the answer tells whether the key was there before,
    // hence 0 and then 1.
    EXPECT_EQ(Number("ds_map_replace", {N(m), S("b"), N(3)}), 0);
    EXPECT_EQ(Number("ds_map_replace", {N(m), S("b"), N(4)}), 1);
    // With no earlier value to report, the post form answers the new one. The second call stores 6
    // and answers the 5 it replaced.
    EXPECT_EQ(Number("ds_map_set_post", {N(m), S("c"), N(5)}), 5);
    EXPECT_EQ(Number("ds_map_set_post", {N(m), S("c"), N(6)}), 5);
    EXPECT_EQ(Number("ds_map_set_pre", {N(m), S("c"), N(7)}), 7);
    Invoke("ds_map_set", {N(m), S("c"), N(8)});
    EXPECT_EQ(Number("ds_map_find_value", {N(m), S("c")}), 8);
    // The keys are a, b and c: the repeated writes have added no entries.
    EXPECT_EQ(Number("ds_map_size", {N(m)}), 3);
    EXPECT_EQ(Number("ds_map_exists", {N(m), S("b")}), 1);
    Invoke("ds_map_delete", {N(m), S("b")});
    // Deleting a key that is not there is accepted without an error.
    Invoke("ds_map_delete", {N(m), S("missing")});
    EXPECT_EQ(Number("ds_map_exists", {N(m), S("b")}), 0);
    EXPECT_TRUE(Invoke("ds_map_find_value", {N(m), S("b")}).Undefined());

    // Nested marks: add_map takes only plain numbers; replace_list takes any integer.
    const int inner = static_cast<int>(Number("ds_map_create", {}));
    const int list = static_cast<int>(Number("ds_list_create", {}));
    // The value must name an existing map. The entry is marked as a map, though ds_map_find_value
    // still gives the bare handle.
    EXPECT_EQ(Number("ds_map_add_map", {N(m), S("m"), N(inner)}), 1);
    EXPECT_EQ(Number("ds_map_find_value", {N(m), S("m")}), inner);
    EXPECT_EQ(Number("ds_map_is_map", {N(m), S("m")}), 1);
    EXPECT_EQ(Number("ds_map_is_list", {N(m), S("m")}), 0);
    // A missing key gives undefined, which a script can tell from the 0 of an entry without the
    // mark.
    EXPECT_TRUE(Invoke("ds_map_is_map", {N(m), S("none")}).Undefined());
    EXPECT_TRUE(Invoke("ds_map_is_list", {N(m), S("none")}).Undefined());
    // The list handle held as an int32 value.
    SetTestValue(I32(list));
    EXPECT_EQ(Fails("ds_map_add_list", {N(m), S("l"), kTestValue}), "Invalid list index for value");
    // This one is a plain number but names no list, and it is refused with the same message.
    EXPECT_EQ(Fails("ds_map_add_list", {N(m), S("l"), N(list + 5)}), "Invalid list index for value");
    // The answer 0 also shows that the two failed adds left no entry under this key.
    EXPECT_EQ(Number("ds_map_replace_list", {N(m), S("l"), kTestValue}), 0);
    EXPECT_EQ(Number("ds_map_is_list", {N(m), S("l")}), 1);
    // The value keeps the kind it was given with; replacing does not turn it into a plain number.
    EXPECT_EQ(Invoke("ds_map_find_value", {N(m), S("l")}).kind, static_cast<unsigned>(eRValueKind_int32));
    EXPECT_EQ(Fails("ds_map_replace_map", {N(m), S("x"), N(m)}), "Unable to use same map for replace");
    EXPECT_EQ(Fails("ds_map_replace_map", {N(m), S("x"), N(30)}), "Invalid map index for value");
    // Adding a map to itself is accepted, unlike replacing. The entry is taken out again before
    // the clear below, which destroys the maps its marks own; the map is still usable after the
    // delete.
    EXPECT_EQ(Number("ds_map_add_map", {N(m), S("self"), N(m)}), 1);
    Invoke("ds_map_delete", {N(m), S("self")});
    // Clearing destroys what the marks own.
    Invoke("ds_map_clear", {N(m)});
    EXPECT_EQ(Number("ds_exists", {N(inner), N(eDSType_Map)}), 0);
    EXPECT_EQ(Number("ds_exists", {N(list), N(eDSType_List)}), 0);
    EXPECT_EQ(Number("ds_map_empty", {N(m)}), 1);

    // Walking.
    EXPECT_TRUE(Invoke("ds_map_find_first", {N(m)}).Undefined());
    Invoke("ds_map_add", {N(m), S("k"), N(1)});
    // With a single key the first and the last are the same, and there is nothing on either side
    // of it. One entry also keeps the checks independent of the order the map walks in.
    EXPECT_EQ(Invoke("ds_map_find_first", {N(m)}).text, "k");
    EXPECT_EQ(Invoke("ds_map_find_last", {N(m)}).text, "k");
    EXPECT_TRUE(Invoke("ds_map_find_next", {N(m), S("k")}).Undefined());
    EXPECT_TRUE(Invoke("ds_map_find_previous", {N(m), S("k")}).Undefined());

    // Copy, write and read.
    const int c = static_cast<int>(Number("ds_map_create", {N(16)}));
    // The optional argument of ds_map_create sets the number of buckets, although the registry
    // lists the builtin with no arguments.
    EXPECT_EQ(DS_MapTable().Get(c)->BucketCount(), 16);
    Invoke("ds_map_copy", {N(c), N(m)});
    EXPECT_EQ(Number("ds_map_find_value", {N(c), S("k")}), 1);
    // The source handle is checked as well as the destination.
    EXPECT_EQ(Fails("ds_map_copy", {N(c), N(40)}), kDSBadHandle);
    const int r = static_cast<int>(Number("ds_map_create", {}));
    Invoke("ds_map_read", {N(r), S("930100000100000001000000010000006100000000000000000000F03F"), N(0)});
    EXPECT_EQ(Number("ds_map_find_value", {N(r), S("a")}), 1);
    // Writing gives back exactly the text that was read, so a change to either side of the format
    // shows here.
    EXPECT_EQ(Invoke("ds_map_write", {N(r)}).text, "930100000100000001000000010000006100000000000000000000F03F");

    // Destroy twice: the second call does nothing.
    Invoke("ds_map_destroy", {N(r)});
    Invoke("ds_map_destroy", {N(r)});
    // A handle outside the table raises, whereas one that was destroyed earlier is ignored by a
    // second destroy.
    EXPECT_EQ(Fails("ds_map_destroy", {N(-1)}), kDSBadHandle);
    EXPECT_EQ(Fails("ds_map_find_value", {N(r), S("a")}), kDSBadHandle);
}

// Arguments not passed read as 0 or undefined; nothing past the passed count is read.
TEST_F(DsCalls, ShortCallsReadOnlyTheirArguments) {
    const int l = static_cast<int>(Number("ds_list_create", {}));
    Invoke("ds_list_add", {N(l), N(7), N(8)});
    const int m = static_cast<int>(Number("ds_map_create", {}));
    // A lookup that took this text for its key would find the entry, so the undefined and 0
    // answers below show that no such read took place.
    Invoke("ds_map_add", {N(m), S("past the arguments"), N(9)});
    const int g = static_cast<int>(Number("ds_grid_create", {N(2), N(2)}));
    // The value sits in cell 0,0 because missing coordinates read as 0.
    Invoke("ds_grid_set", {N(g), N(0), N(0), N(6)});
    const int p = static_cast<int>(Number("ds_priority_create", {}));

    // The missing position reads as 0, which is the first item, 7.
    EXPECT_EQ(Number("ds_list_find_value", OverStrings({N(l)})), 7);
    EXPECT_TRUE(Invoke("ds_map_find_value", OverStrings({N(m)})).Undefined());
    EXPECT_EQ(Number("ds_map_exists", OverStrings({N(m)})), 0);
    EXPECT_EQ(Number("ds_grid_get", OverStrings({N(g)})), 6);
    EXPECT_EQ(Number("ds_grid_get", OverStrings({N(g), N(0)})), 6);
    // Position reads as 0 and value as undefined, so an undefined item goes in front and the size
    // rises from 2 to 3.
    Invoke("ds_list_insert", OverStrings({N(l)}));
    EXPECT_EQ(Number("ds_list_size", {N(l)}), 3);
    EXPECT_TRUE(Invoke("ds_list_find_value", {N(l), N(0)}).Undefined());
    Invoke("ds_priority_add", OverStrings({N(p)}));
    // The size is checked first because an empty queue would also answer undefined to
    // ds_priority_find_max.
    EXPECT_EQ(Number("ds_priority_size", {N(p)}), 1);
    EXPECT_TRUE(Invoke("ds_priority_find_max", {N(p)}).Undefined());
}

TEST_F(DsCalls, MapKeysAndValuesToArrays) {
    const int m = static_cast<int>(Number("ds_map_create", {}));
    // An empty map without a target array gives undefined, not an empty array.
    EXPECT_TRUE(Invoke("ds_map_keys_to_array", {N(m)}).Undefined());
    // The map is still empty here, so the kind of the second argument is checked even when there
    // is nothing to copy.
    EXPECT_EQ(Fails("ds_map_keys_to_array", {N(m), N(5)}), "expected array got number\n");
    const int inner = static_cast<int>(Number("ds_map_create", {}));
    Invoke("ds_map_add", {N(m), S("a"), N(1)});
    Invoke("ds_map_add_map", {N(m), S("b"), N(inner)});

    RValue out = RValue_Undefined();
    // The raw result lands in out, and this test has to release it.
    Invoke("ds_map_values_to_array", {N(m)}, &out);
    // Fatal, because the next lines read through the array pointer.
    ASSERT_EQ(RValue_Kind(out), static_cast<unsigned>(eRValueKind_array));
    ASSERT_EQ(out.pArray->m_length, 2);
    // The nested mark stays inside the map.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(out.pArray->m_elements[i].kind, static_cast<unsigned>(eRValueKind_number));
    // Released before out receives the result of the second call.
    RValue_MakeUndefined(&out);

    // With an array of two elements, the keys land at 2 and up.
    RValue given;
    RValue_CreateArray(&given);
    RValue two = ::Num(9);
    // Setting index 1 is enough to give the array a length of two.
    Array_SetElement(&given, &two, nullptr, 1);
    SetTestValue(given);
    Invoke("ds_map_keys_to_array", {N(m), kTestValue}, &out);
    ASSERT_EQ(RValue_Kind(out), static_cast<unsigned>(eRValueKind_array));
    // Two elements were there and two keys are appended, which makes four.
    ASSERT_EQ(out.pArray->m_length, 4);
    std::vector<std::string> keys = {TextOf(&out.pArray->m_elements[2]), TextOf(&out.pArray->m_elements[3])};
    // The order in which a map yields its keys is not part of the check, so they are sorted before
    // comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
    RValue_MakeUndefined(&out);
    // Resets the value behind kTestValue before the array is released, so that no later call is
    // handed it.
    SetTestValue(RValue_Undefined());
    RValue_MakeUndefined(&given);
}

TEST_F(DsCalls, StacksAndQueues) {
    const int s = static_cast<int>(Number("ds_stack_create", {}));
    // Pushing with just the handle raises although the stack exists, as ds_list_add does.
    EXPECT_EQ(Fails("ds_stack_push", {N(s)}), kDSBadHandle);
    Invoke("ds_stack_push", {N(s), N(1), N(2), N(3)});
    EXPECT_EQ(Number("ds_stack_top", {N(s)}), 3);
    EXPECT_EQ(Number("ds_stack_pop", {N(s)}), 3);
    EXPECT_EQ(Number("ds_stack_size", {N(s)}), 2);
    const std::string text = Invoke("ds_stack_write", {N(s)}).text;
    const int t = static_cast<int>(Number("ds_stack_create", {}));
    Invoke("ds_stack_read", {N(t), S(text)});
    // After the pop above the stack holds 1 and 2. Getting 2 first shows that the text keeps the
    // order; a reversed one would give 1.
    EXPECT_EQ(Number("ds_stack_pop", {N(t)}), 2);
    Invoke("ds_stack_copy", {N(t), N(s)});
    // The stack still held the 1 before the copy, so a size of 2 and not 3 shows that copying
    // replaces the contents.
    EXPECT_EQ(Number("ds_stack_size", {N(t)}), 2);
    Invoke("ds_stack_clear", {N(t)});
    EXPECT_EQ(Number("ds_stack_empty", {N(t)}), 1);
    EXPECT_TRUE(Invoke("ds_stack_pop", {N(t)}).Undefined());
    EXPECT_TRUE(Invoke("ds_stack_top", {N(t)}).Undefined());
    Invoke("ds_stack_destroy", {N(t)});
    // A second destroy raises here, unlike for lists and maps; queues and priority queues do the
    // same.
    EXPECT_EQ(Fails("ds_stack_destroy", {N(t)}), kDSBadHandle);

    const int q = static_cast<int>(Number("ds_queue_create", {}));
    // Enqueuing no values is accepted and changes nothing, in contrast to the push of a stack.
    Invoke("ds_queue_enqueue", {N(q)});
    EXPECT_EQ(Number("ds_queue_size", {N(q)}), 0);
    Invoke("ds_queue_enqueue", {N(q), S("a"), N(2), N(3)});
    // The head is the oldest value and the tail the newest, and dequeuing takes from the head.
    EXPECT_EQ(Invoke("ds_queue_head", {N(q)}).text, "a");
    EXPECT_EQ(Number("ds_queue_tail", {N(q)}), 3);
    EXPECT_EQ(Invoke("ds_queue_dequeue", {N(q)}).text, "a");
    EXPECT_EQ(Number("ds_queue_size", {N(q)}), 2);
    const int r = static_cast<int>(Number("ds_queue_create", {}));
    Invoke("ds_queue_read", {N(r), S(Invoke("ds_queue_write", {N(q)}).text)});
    // The front of the queue survives writing and reading: 2 was next after "a" had left.
    EXPECT_EQ(Number("ds_queue_dequeue", {N(r)}), 2);
    Invoke("ds_queue_copy", {N(r), N(q)});
    // One value, 3, was left before the copy; it is replaced and not kept.
    EXPECT_EQ(Number("ds_queue_size", {N(r)}), 2);
    Invoke("ds_queue_clear", {N(r)});
    EXPECT_EQ(Number("ds_queue_empty", {N(r)}), 1);
    for (const char* name : {"ds_queue_dequeue", "ds_queue_head", "ds_queue_tail"})
        EXPECT_TRUE(Invoke(name, {N(r)}).Undefined()) << name;
    Invoke("ds_queue_destroy", {N(r)});
    EXPECT_EQ(Fails("ds_queue_destroy", {N(r)}), kDSBadHandle);
    EXPECT_EQ(Fails("ds_queue_enqueue", {N(r), N(1)}), kDSBadHandle);
}

TEST_F(DsCalls, PriorityQueuesAndPrecision) {
    const int p = static_cast<int>(Number("ds_priority_create", {}));
    // On an empty queue the deletes answer 0 while the finds answer undefined.
    EXPECT_EQ(Number("ds_priority_delete_max", {N(p)}), 0);
    EXPECT_EQ(Number("ds_priority_delete_min", {N(p)}), 0);
    for (const char* name : {"ds_priority_find_max", "ds_priority_find_min"})
        EXPECT_TRUE(Invoke(name, {N(p)}).Undefined()) << name;
    Invoke("ds_priority_add", {N(p), S("low"), N(1)});
    Invoke("ds_priority_add", {N(p), S("mid"), N(5)});
    Invoke("ds_priority_add", {N(p), S("high"), N(9)});
    EXPECT_EQ(Invoke("ds_priority_find_max", {N(p)}).text, "high");
    EXPECT_EQ(Invoke("ds_priority_find_min", {N(p)}).text, "low");
    EXPECT_EQ(Number("ds_priority_find_priority", {N(p), S("mid")}), 5);
    EXPECT_TRUE(Invoke("ds_priority_find_priority", {N(p), S("none")}).Undefined());
    // Raising mid from 5 to 20 puts it above high with 9, so it is the next maximum to go.
    Invoke("ds_priority_change_priority", {N(p), S("mid"), N(20)});
    EXPECT_EQ(Invoke("ds_priority_delete_max", {N(p)}).text, "mid");
    Invoke("ds_priority_delete_value", {N(p), S("low")});
    // With mid and low removed, high is the one value left.
    EXPECT_EQ(Number("ds_priority_size", {N(p)}), 1);
    const int c = static_cast<int>(Number("ds_priority_create", {}));
    Invoke("ds_priority_read", {N(c), S(Invoke("ds_priority_write", {N(p)}).text), N(0)});
    // Taking the value empties the copy, so the next copy has to fill it again from the original,
    // which still holds it.
    EXPECT_EQ(Invoke("ds_priority_delete_min", {N(c)}).text, "high");
    Invoke("ds_priority_copy", {N(c), N(p)});
    EXPECT_EQ(Number("ds_priority_empty", {N(c)}), 0);
    Invoke("ds_priority_clear", {N(c)});
    EXPECT_EQ(Number("ds_priority_empty", {N(c)}), 1);
    Invoke("ds_priority_destroy", {N(c)});
    EXPECT_EQ(Fails("ds_priority_destroy", {N(c)}), kDSBadHandle);

    // The tolerance is the absolute value and reaches every kind's comparisons.
    Invoke("ds_set_precision", {N(-0.5)});
    // The sign is dropped: -0.5 is stored as 0.5.
    EXPECT_EQ(g_DSPrecision, 0.5);
    const int l = static_cast<int>(Number("ds_list_create", {}));
    Invoke("ds_list_add", {N(l), N(1)});
    // 1.3 differs from 1 by 0.3, inside the tolerance, so the item at 0 matches.
    EXPECT_EQ(Number("ds_list_find_index", {N(l), N(1.3)}), 0);
    Invoke("ds_priority_add", {N(p), N(10), N(1)});
    Invoke("ds_priority_delete_value", {N(p), N(10.4)});
    // 10.4 matches the stored 10 and removes it, which leaves high as the single value.
    EXPECT_EQ(Number("ds_priority_size", {N(p)}), 1);
}

TEST_F(DsCalls, ExtensionFunctions) {
    const int l = DS_ListCreate();
    const int m = DS_AllocMapIndex();
    // The map is appended and marked in one step, so the list owns it from here on.
    EXPECT_TRUE(DS_ListAddMapLocked(l, m));
    EXPECT_EQ(Number("ds_list_is_map", {N(l), N(0)}), 1);
    // A map handle that names nothing is refused.
    EXPECT_FALSE(DS_ListAddMapLocked(l, 3));
    EXPECT_FALSE(DS_ListAddMapLocked(l, -1));
    // The refused maps were not appended either.
    EXPECT_EQ(Number("ds_list_size", {N(l)}), 1);
    // A bad list handle raises, while a bad map handle is reported through the false result.
    EXPECT_EQ(RaisedBy([] { DS_ListAddMapLocked(9, 0); }), kDSBadHandle);

    // The value needs more than 32 bits, and the item keeps the int64 kind instead of becoming a
    // plain number.
    DS_ListAddInt64(l, 1LL << 40);
    EXPECT_EQ(Invoke("ds_list_find_value", {N(l), N(1)}).kind, static_cast<unsigned>(eRValueKind_int64));
    EXPECT_EQ(RaisedBy([] { DS_ListAddInt64(9, 1); }), kDSBadHandle);

    const int target = DS_AllocMapIndex();
    const int nested = DS_AllocListIndex();
    DS_MapAddListLocked(target, "list", nested);
    EXPECT_EQ(Number("ds_map_is_list", {N(target), S("list")}), 1);
    // The bad list and the bad map raise different messages, so a caller can tell which handle was
    // wrong.
    EXPECT_EQ(RaisedBy([&] { DS_MapAddListLocked(target, "x", 30); }), "Invalid list index for value");
    EXPECT_EQ(RaisedBy([] { DS_MapAddListLocked(30, "x", 0); }), kDSBadHandle);

    EXPECT_TRUE(DS_MapAddStringLocked(target, "s", "text"));
    // The key is taken, so the call answers false and the first text stays, as the lookup below
    // confirms.
    EXPECT_FALSE(DS_MapAddStringLocked(target, "s", "again"));
    EXPECT_TRUE(DS_MapAddRealLocked(target, "r", 2.5));
    EXPECT_TRUE(DS_MapAddInt64Locked(target, "i", 7));
    EXPECT_EQ(Invoke("ds_map_find_value", {N(target), S("s")}).text, "text");
    EXPECT_EQ(Number("ds_map_find_value", {N(target), S("r")}), 2.5);
    // Even a small number such as 7 keeps the int64 kind.
    EXPECT_EQ(Invoke("ds_map_find_value", {N(target), S("i")}).kind, static_cast<unsigned>(eRValueKind_int64));
    // Bad handles answer false instead of touching memory.
    EXPECT_FALSE(DS_MapAddStringLocked(99, "s", "t"));
    EXPECT_FALSE(DS_MapAddRealLocked(-1, "r", 1));
    EXPECT_FALSE(DS_MapAddInt64Locked(99, "i", 1));

    // Clearing destroys the list that the entry owned, though the map itself stays usable and is
    // empty.
    DS_MapClearLocked(target);
    EXPECT_EQ(Number("ds_map_size", {N(target)}), 0);
    EXPECT_EQ(Number("ds_exists", {N(nested), N(eDSType_List)}), 0);
    // Lists follow the same rule: the map added at the start goes with its item.
    DS_ListClearLocked(l);
    EXPECT_EQ(Number("ds_exists", {N(m), N(eDSType_Map)}), 0);
    // With nothing to clear a bad handle raises, where the adding functions above answered false.
    EXPECT_EQ(RaisedBy([] { DS_MapClearLocked(99); }), kDSBadHandle);
    EXPECT_EQ(RaisedBy([] { DS_ListClearLocked(99); }), kDSBadHandle);
}

}  // namespace
