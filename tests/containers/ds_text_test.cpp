/*
 * Checks the text form of each container: what the writers produce, what the readers rebuild, and
 * which inputs they refuse. A text is the hex of little-endian fields, beginning with a tag that
 * gives the container and version, then counts and records. Tests either write a container and
 * read it back, or build a text field by field with Hex to reach old versions and broken data.
 * Writer output goes through Take, which frees it. The fixture also collects console messages,
 * because unsupported kinds are reported there and not raised as errors.
 */
#include "ds_test_support.h"

#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/containers/ds_map.h"
#include "zarnith/containers/ds_text.h"
#include "zarnith/files/stream.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/memory_manager.h"
#include "zarnith/value/object.h"

namespace {

// Global because the sink below is a lambda without captures; SetUp empties it, as it outlives
// each test.
std::string g_consoleText;

struct Text : DsTest {
    void SetUp() override {
        DsTest::SetUp();
        g_consoleText.clear();
        Console_SetDebuggerSink([](const char* text) { g_consoleText += text; });
        Console_SetDebuggerForwarding(true);
    }
    void TearDown() override {
        Console_SetDebuggerForwarding(false);
        Console_SetDebuggerSink(nullptr);
        DsTest::TearDown();
    }
};

// Takes a writer's text.
std::string Take(char* text) {
    // Copies the text before freeing it, so the caller holds an ordinary string and must not use
    // the pointer again.
    std::string s = text ? text : "<null>";
    MemoryManager::Free(text);
    return s;
}

// Hex text of little-endian fields, to build test inputs.
struct Hex {
    // Each call appends one field and returns the object, so fields chain in file order. I(303)
    // gives 2F010000, D(1) gives 000000000000F03F, and S("abc") gives the length 03000000 and then
    // 616263.
    CStream s{0};
    Hex& I(std::int32_t v) {
        s.WriteInteger(v);
        return *this;
    }
    Hex& D(double v) {
        s.WriteReal(v);
        return *this;
    }
    Hex& S(const char* t) {
        s.WriteString(t);
        return *this;
    }
    std::string Text() { return Take(s.ToHexString()); }
};

TEST_F(Text, ExampleTextsBothWays) {
    Values keep;
    CDS_List empty;
    // Tag 303 is 0x12F, written as 2F010000, and a count of 0 follows.
    EXPECT_EQ(Take(empty.WriteToString()), "2F01000000000000");

    CDS_List one;
    one.Add(keep(Num(1)));
    // After tag and count 1 come the kind, 0 for a number, and the eight bytes of 1.0. A string
    // has kind 1, then its length and bytes.
    EXPECT_EQ(Take(one.WriteToString()), "2F0100000100000000000000000000000000F03F");
    CDS_List abc;
    abc.Add(keep(Str("abc")));
    EXPECT_EQ(Take(abc.WriteToString()), "2F010000010000000100000003000000616263");
    CDS_Map map;
    map.Add(keep(Str("a")), keep(Num(1)));
    // Tag 403, one entry, then the key and the value as two records of the same form as list
    // items.
    EXPECT_EQ(Take(map.WriteToString()), "930100000100000001000000010000006100000000000000000000F03F");

    CDS_List read;
    ASSERT_TRUE(read.ReadFromString("2F0100000100000000000000000000000000F03F", false));
    ASSERT_EQ(read.Size(), 1);
    EXPECT_EQ(read.GetItem(0)->val, 1);
    // Reading sizes the storage to the count, while a list grown by Add starts at 16.
    EXPECT_EQ(read.m_capacity, 1);
    ASSERT_TRUE(read.ReadFromString("2f010000010000000100000003000000616263", false));  // either case
    EXPECT_EQ(TextOf(read.GetItem(0)), "abc");
    ASSERT_TRUE(read.ReadFromString("2F01000000000000", false));
    EXPECT_TRUE(read.Empty());
    CDS_Map readMap;
    ASSERT_TRUE(readMap.ReadFromString("930100000100000001000000010000006100000000000000000000F03F"));
    EXPECT_EQ(readMap.Find(keep(Str("a")))->m_value.val, 1);
}

TEST_F(Text, EveryKindRoundTrips) {
    Values keep;
    RValue array = Arr();
    RValue element = Str("in");
    Array_SetElement(&array, &element, nullptr, 0);
    Array_SetElement(&array, keep(Num(2)), nullptr, 1);
    // The array keeps its own hold on the string, so the test's reference can go.
    RValue_MakeUndefined(&element);
    const RValue* kept = keep(array);
    const RValue* values[] = {keep(Num(-2.5)), keep(Str("s")), kept, keep(I32(-7)),  keep(I64(1LL << 40)),
                              keep(Bool(true)), keep(Undef()), keep(Ref(3)),     keep(Str(nullptr))};
    CDS_List list;
    for (const RValue* v : values) list.Add(v);
    CDS_List back;
    ASSERT_TRUE(back.ReadFromString(Take(list.WriteToString()).c_str(), false));
    ASSERT_EQ(back.Size(), list.Size());
    for (std::int32_t i = 0; i < list.Size(); ++i) {
        EXPECT_EQ(RValue_Kind(*back.GetItem(i)), RValue_Kind(*list.GetItem(i))) << i;
        // Arrays and strings hold pointers, which differ after reading; their contents are
        // compared below. For the other kinds the whole 64-bit payload must match.
        if (RValue_Kind(*back.GetItem(i)) != eRValueKind_array && RValue_Kind(*back.GetItem(i)) != eRValueKind_string) {
            EXPECT_EQ(back.GetItem(i)->v64, list.GetItem(i)->v64) << i;
        }
    }
    EXPECT_EQ(TextOf(back.GetItem(1)), "s");
    EXPECT_EQ(TextOf(back.GetItem(8)), "");  // a string without text reads back empty
    const RefDynamicArrayOfRValue* readArray = back.GetItem(2)->pArray;
    ASSERT_EQ(readArray->m_length, 2);
    EXPECT_EQ(TextOf(&readArray->m_elements[0]), "in");
    EXPECT_EQ(readArray->m_elements[1].val, 2);
    EXPECT_NE(back.m_proxy, nullptr);  // an array read back needs the collector's view

    CDS_Stack stack;
    for (double d : {1.0, 2.0, 3.0}) stack.Push(keep(Num(d)));
    const std::string stackText = Take(stack.WriteToString());
    // 0x67 is 103, the stack's tag.
    EXPECT_EQ(stackText.substr(0, 8), "67000000");
    CDS_Stack stackBack;
    ASSERT_TRUE(stackBack.ReadFromString(stackText.c_str(), false));
    EXPECT_EQ(stackBack.Pop()->val, 3);
    EXPECT_EQ(stackBack.m_capacity, 3);

    CDS_Priority priority;
    priority.Add(keep(Str("a")), keep(Num(5)));
    priority.Add(keep(Str("b")), keep(Num(9)));
    CDS_Priority priorityBack;
    ASSERT_TRUE(priorityBack.ReadFromString(Take(priority.WriteToString()).c_str(), false));
    EXPECT_EQ(TextOf(priorityBack.FindMax()), "b");
    EXPECT_EQ(priorityBack.Size(), 2);

    // Maps write in iteration order; a repeated key in a text keeps its first value.
    CDS_Map map;
    map.Add(keep(Num(1)), keep(Str("x")));
    map.Add(keep(Str("k")), keep(I32(4)));
    CDS_Map mapBack;
    ASSERT_TRUE(mapBack.ReadFromString(Take(map.WriteToString()).c_str()));
    EXPECT_EQ(Take(mapBack.WriteToString()), Take(map.WriteToString()));
    // Two entries with the same key "k", first with the value 1 and then with 2.
    const std::string twice = Hex().I(403).I(2).I(1).S("k").I(0).D(1).I(1).S("k").I(0).D(2).Text();
    ASSERT_TRUE(mapBack.ReadFromString(twice.c_str()));
    EXPECT_EQ(mapBack.Size(), 1);
    EXPECT_EQ(mapBack.Find(keep(Str("k")))->m_value.val, 1);
}

TEST_F(Text, QueueKeepsHeadTailAndDequeuedSlots) {
    Values keep;
    CDS_Queue queue;
    for (int i = 0; i < 5; ++i) queue.Enqueue(keep(Num(i)));
    queue.Dequeue();
    queue.Dequeue();
    // The two dequeued slots are written too, so the positions 2 and 5 and the old numbers 0 and 1
    // come back exactly.
    const std::string text = Take(queue.WriteToString());
    CDS_Queue back;
    ASSERT_TRUE(back.ReadFromString(text.c_str(), false));
    EXPECT_EQ(back.m_head, 2);
    EXPECT_EQ(back.m_tail, 5);
    EXPECT_EQ(back.m_capacity, 16);
    EXPECT_EQ(back.m_items[0].val, 0);
    EXPECT_EQ(back.m_items[1].val, 1);
    EXPECT_EQ(back.Head()->val, 2);
    EXPECT_EQ(Take(back.WriteToString()), text);
}

TEST_F(Text, EarlierVersionsAndTheLegacyRecords) {
    Values keep;
    CDS_List list;
    // Version 2: an array of row count 1 is flat.
    ASSERT_TRUE(list.ReadFromString(Hex().I(302).I(1).I(2).I(1).I(2).I(0).D(5).I(0).D(6).Text().c_str(), false));
    const RefDynamicArrayOfRValue* flat = list.GetItem(0)->pArray;
    ASSERT_EQ(flat->m_length, 2);
    EXPECT_EQ(flat->m_elements[1].val, 6);
    // Version 2 with two rows, and version 1 with one row: arrays of row arrays.
    ASSERT_TRUE(list.ReadFromString(Hex().I(302).I(1).I(2).I(2).I(1).I(0).D(5).I(0).Text().c_str(), false));
    const RefDynamicArrayOfRValue* rows = list.GetItem(0)->pArray;
    ASSERT_EQ(rows->m_length, 2);
    EXPECT_EQ(rows->m_elements[0].pArray->m_elements[0].val, 5);
    EXPECT_EQ(rows->m_elements[1].pArray->m_length, 0);
    ASSERT_TRUE(list.ReadFromString(Hex().I(301).I(1).I(2).I(1).I(1).I(1).S("r").Text().c_str(), false));
    const RefDynamicArrayOfRValue* v1 = list.GetItem(0)->pArray;
    ASSERT_EQ(v1->m_length, 1);
    EXPECT_EQ(TextOf(&v1->m_elements[0].pArray->m_elements[0]), "r");
    // Version 1 wrote no payload for an int32; an object reads as undefined.
    ASSERT_TRUE(list.ReadFromString(Hex().I(301).I(3).I(7).I(6).I(0).D(4).Text().c_str(), false));
    EXPECT_EQ(RValue_Kind(*list.GetItem(0)), eRValueKind_int32);
    EXPECT_EQ(list.GetItem(0)->v32, 0);
    EXPECT_EQ(RValue_Kind(*list.GetItem(1)), eRValueKind_undefined);
    EXPECT_EQ(list.GetItem(2)->val, 4);
    // Legacy records: a number and a text each, whatever the kind; the value is the text.
    ASSERT_TRUE(list.ReadFromString(Hex().I(303).I(2).I(0).D(1).S("one").I(7).D(0).S(nullptr).Text().c_str(), true));
    EXPECT_EQ(TextOf(list.GetItem(0)), "one");
    EXPECT_EQ(RValue_Kind(*list.GetItem(1)), eRValueKind_string);
    // A tag of another kind is refused and leaves the list as it was.
    EXPECT_FALSE(list.ReadFromString("67000000", false));
    EXPECT_EQ(list.Size(), 2);
}

TEST_F(Text, MarksAndUnsupportedKinds) {
    Values keep;
    CDS_List list;
    RValue marked = Num(3);
    marked.kind |= eDSMark_NestedMap;
    list.Add(&marked);
    const std::string text = Take(list.WriteToString());
    // The text is already taken; clearing the mark now means the list is destroyed holding a plain
    // number.
    list.GetItem(0)->kind = eRValueKind_number;
    EXPECT_EQ(text, Hex().I(303).I(1).I(0).D(3).Text());
    CDS_List back;
    ASSERT_TRUE(back.ReadFromString(text.c_str(), false));
    EXPECT_EQ(back.GetItem(0)->kind, static_cast<std::uint32_t>(eRValueKind_number));
    // A marked kind inside a text is read without its marks.
    ASSERT_TRUE(back.ReadFromString(Hex().I(303).I(1).I(static_cast<std::int32_t>(0x80000000u)).D(3).Text().c_str(), false));
    EXPECT_EQ(back.GetItem(0)->kind, static_cast<std::uint32_t>(eRValueKind_number));

    CDS_List structs;
    RValue object = RValue_Undefined();
    object.pObj = QVObjectBase::Alloc(0, eRValueKind_unset, OBJECT_KIND_STRUCT, false);
    object.kind = eRValueKind_object;
    structs.Add(&object);
    const std::string structText = Take(structs.WriteToString());
    // Only the kind is written for an object, so the records after it stay aligned when the reader
    // yields undefined.
    EXPECT_EQ(structText, Hex().I(303).I(1).I(6).Text());
    EXPECT_EQ(g_consoleText, "Attempting to WriteValue for unsupported type 6\n");
    // Drops the writer's message so that the reader's can be compared alone.
    g_consoleText.clear();
    ASSERT_TRUE(back.ReadFromString(structText.c_str(), false));
    EXPECT_EQ(RValue_Kind(*back.GetItem(0)), eRValueKind_undefined);
    EXPECT_EQ(g_consoleText, "Attempting to ReadValue for unsupported type 6\n");
}

TEST_F(Text, MapTextsOldAndRefused) {
    Values keep;
    CDS_Map map;
    // The older form is text fields: a type digit, the key and the value, with commas between
    // entries. Digit 1 is a string key with a number, most significant byte first; 3 is a string
    // key with a string.
    ASSERT_TRUE(map.ReadFromString("1:61:3FF0000000000000,3:62:78"));
    EXPECT_EQ(map.Size(), 2);
    EXPECT_EQ(map.Find(keep(Str("a")))->m_value.val, 1);
    EXPECT_EQ(TextOf(&map.Find(keep(Str("b")))->m_value), "x");
    // Short number fields fill the most significant bytes; number keys too.
    ASSERT_TRUE(map.ReadFromString("0:4000:3FF8"));
    EXPECT_EQ(map.Find(keep(Num(2)))->m_value.val, 1.5);

    map.Add(keep(Str("z")), keep(Num(0)));
    EXPECT_FALSE(map.ReadFromString("940100000000000000"));  // tag 404
    EXPECT_TRUE(map.Empty());
    // Filled again so that the next refusal has something to empty. A refused map text clears the
    // map, unlike a wrong tag given to a list.
    map.Add(keep(Str("z")), keep(Num(0)));
    EXPECT_FALSE(map.ReadFromString("9"));
    EXPECT_TRUE(map.Empty());
    EXPECT_FALSE(map.ReadFromString(nullptr));
    // In turn: an unknown type digit, a character that is not hex, an odd number of key digits,
    // and a missing value field.
    for (const char* bad : {"4:61:00", "1:6G:00", "1:616", "1:61"}) EXPECT_FALSE(map.ReadFromString(bad)) << bad;
}

// Texts come from saved files: counts are checked, a short tail reads as zeros.
TEST_F(Text, CorruptAndTruncatedTexts) {
    Values keep;
    CDS_List list;
    list.Add(keep(Str("kept")));
    struct Case {
        const char* what;
        std::string text;
    } refused[] = {
        {"negative count", Hex().I(303).I(-1).Text()},
        {"count over the ceiling", Hex().I(303).I(kDSTextMaxRecords + 1).Text()},
        {"negative array count", Hex().I(303).I(1).I(2).I(-4).Text()},
        {"array over the ceiling", Hex().I(303).I(1).I(2).I(0x7FFFFFFF).Text()},
        {"version 2 flat count", Hex().I(302).I(1).I(2).I(1).I(-1).Text()},
        {"version 1 row count", Hex().I(301).I(1).I(2).I(1).I(-1).Text()},
    };
    // None of these texts has records after the bad count. As a short tail reads as zeros, an
    // accepted count would become that many items, so the count itself must be refused. The list
    // ends up empty, its first item gone.
    for (const Case& c : refused) EXPECT_FALSE(list.ReadFromString(c.text.c_str(), false)) << c.what;
    EXPECT_TRUE(list.Empty());

    // An array that holds itself is written only as deep as a reader accepts.
    RValue loop = Arr();
    // The array becomes its own element, so a writer without a depth limit would never finish.
    Array_SetElement(&loop, &loop, nullptr, 0);
    CDS_List looped;
    looped.Add(&loop);
    RValue_MakeUndefined(&loop);
    CDS_List loopBack;
    EXPECT_TRUE(loopBack.ReadFromString(Take(looped.WriteToString()).c_str(), false));

    // Arrays nested past the depth limit.
    Hex deep;
    deep.I(303).I(1);
    // One level more than allowed, each an array of one element. The missing innermost element
    // would read as 0, so depth alone causes the refusal.
    for (int i = 0; i < kDSTextMaxDepth + 1; ++i) deep.I(2).I(1);
    EXPECT_FALSE(list.ReadFromString(deep.Text().c_str(), false));

    // A truncated text: the missing records read as numbers 0.
    ASSERT_TRUE(list.ReadFromString(Hex().I(303).I(3).I(1).S("a").Text().c_str(), false));
    ASSERT_EQ(list.Size(), 3);
    EXPECT_EQ(TextOf(list.GetItem(0)), "a");
    EXPECT_EQ(RValue_Kind(*list.GetItem(2)), eRValueKind_number);
    // Cut in the middle of a string: the bytes that are there.
    const std::string whole = Hex().I(303).I(1).I(1).S("abcdef").Text();
    // Four hex digits are two bytes, so four of the six announced characters remain.
    ASSERT_TRUE(list.ReadFromString(whole.substr(0, whole.size() - 4).c_str(), false));
    EXPECT_EQ(TextOf(list.GetItem(0)), "abcd");

    CDS_Queue queue;
    // The fields after the tag are tail, head and capacity. Refused in turn: head 3 past tail 2,
    // tail 5 past capacity 4, a negative head and a negative capacity.
    for (const std::string& bad : {Hex().I(203).I(2).I(3).I(4).Text(), Hex().I(203).I(5).I(0).I(4).Text(),
                                   Hex().I(203).I(1).I(-1).I(4).Text(), Hex().I(203).I(1).I(0).I(-2).Text()})
        EXPECT_FALSE(queue.ReadFromString(bad.c_str(), false)) << bad;
    // Tail 2, head 0 and capacity 3 are consistent, so the text is accepted although both item
    // records are missing.
    ASSERT_TRUE(queue.ReadFromString(Hex().I(203).I(2).I(0).I(3).Text().c_str(), false));
    EXPECT_EQ(queue.Size(), 2);
    EXPECT_EQ(queue.m_capacity, 3);

    CDS_Stack stack;
    EXPECT_FALSE(stack.ReadFromString(Hex().I(103).I(-3).Text().c_str(), false));
    CDS_Priority priority;
    // Here the ceiling itself is refused, not just one above it as in the list case; each entry
    // consists of two values, as it does in a map.
    EXPECT_FALSE(priority.ReadFromString(Hex().I(503).I(kDSTextMaxRecords).Text().c_str(), false));
    CDS_Map map;
    EXPECT_FALSE(map.ReadFromString(Hex().I(403).I(-1).Text().c_str()));
    EXPECT_FALSE(map.ReadFromString(Hex().I(403).I(kDSTextMaxRecords).Text().c_str()));
}

}  // namespace
