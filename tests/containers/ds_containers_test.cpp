/*
 * Checks the list, stack, queue and priority queue through what they return and through their open
 * fields, such as capacity, head and tail. The two aliases name one fixture, so List and
 * Containers tests both start from emptied tables, the default precision and errors that throw.
 * Test values come from a Values object, which is declared before the containers and so is
 * destroyed after them. A value that a container writes into a local variable belongs to the test
 * and is released by hand when it may be a string.
 */
#include "ds_test_support.h"

#include "zarnith/containers/ds_containers.h"
#include "zarnith/containers/ds_list.h"
#include "zarnith/foundation/random.h"

namespace {

using List = DsTest;
using Containers = DsTest;

std::vector<double> Numbers(const CDS_List& list) {
    std::vector<double> out;
    // Reads the number payload without looking at the kind, so this helper suits lists of numbers
    // only.
    for (std::int32_t i = 0; i < list.Size(); ++i) out.push_back(list.GetItem(i)->val);
    return out;
}

TEST_F(List, GrowthSteps) {
    CDS_List list;
    std::vector<std::int32_t> capacities;
    for (int i = 0; i < 200; ++i) {
        const RValue v = Num(i);
        list.Add(&v);
        // Notes a capacity only when it changes, which leaves one entry for each growth step.
        if (capacities.empty() || capacities.back() != list.m_capacity) capacities.push_back(list.m_capacity);
    }
    // Up to 144 each step adds 16. From there an eighth, rounded down, is larger: 144 + 18 = 162,
    // 162 + 20 = 182, 182 + 22 = 204.
    EXPECT_EQ(capacities, (std::vector<std::int32_t>{16, 32, 48, 64, 80, 96, 112, 128, 144, 162, 182, 204}));
    EXPECT_EQ(list.GetItem(199)->val, 199);
    EXPECT_EQ(list.GetItem(200), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
}

TEST_F(List, PositionsOutsideTheirRanges) {
    CDS_List list;
    const RValue one = Num(1), two = Num(2), three = Num(3);
    list.Insert(0, &one);       // at count: appends
    list.Insert(1, &two);
    list.Insert(3, &three);     // count + 1: nothing
    list.Insert(-1, &three);    // nothing
    EXPECT_EQ(Numbers(list), (std::vector<double>{1, 2}));
    list.Insert(0, &three);
    EXPECT_EQ(Numbers(list), (std::vector<double>{3, 1, 2}));
    // The list holds three items, so 3 is one past the last; Delete and Replace ignore it,
    // although Insert would append there.
    list.Delete(3);  // at count: nothing
    list.Replace(3, &one);
    list.Delete(0);
    EXPECT_EQ(Numbers(list), (std::vector<double>{1, 2}));
    list.Replace(1, &three);
    EXPECT_EQ(Numbers(list), (std::vector<double>{1, 3}));

    CDS_List single;
    single.Add(&one);
    single.Delete(0);
    EXPECT_TRUE(single.Empty());
}

TEST_F(List, SetExtendsAndRefusesNegativePositions) {
    Values keep;
    CDS_List list;
    RValue previous = Undef();
    // Setting position 5 of an empty list makes six items. The old value handed back comes from a
    // slot nothing was stored in, hence the number kind checked below.
    list.Set(5, keep(Str("x")), &previous);
    EXPECT_EQ(list.Size(), 6);
    EXPECT_EQ(RValue_Kind(*list.GetItem(2)), eRValueKind_number);  // never-used storage
    EXPECT_EQ(TextOf(list.GetItem(5)), "x");
    EXPECT_EQ(RValue_Kind(previous), eRValueKind_number);
    list.Set(5, keep(Num(4)), &previous);
    EXPECT_EQ(TextOf(&previous), "x");
    // The second Set handed the replaced "x" to this variable, which now holds a string that has
    // to be released.
    RValue_MakeUndefined(&previous);
    EXPECT_EQ(RaisedBy([&] { list.Set(-1, keep(Num(1))); }), "DS_LIST index is negative (-1)\n");
    EXPECT_EQ(list.Size(), 6);
}

TEST_F(List, FindSortAndShuffle) {
    Values keep;
    CDS_List list;
    // The two numbers differ by 1e-11, less than the precision of 1e-08 that the fixture sets, so
    // they count as equal; 0.6 is far outside it.
    list.Add(keep(Num(0.50000000001)));
    EXPECT_EQ(list.FindIndex(keep(Num(0.5))), 0);
    EXPECT_EQ(list.FindIndex(keep(Num(0.6))), -1);

    CDS_List numbers;
    for (double d : {3.0, 1.0, 2.0}) numbers.Add(keep(Num(d)));
    numbers.Sort(false);
    EXPECT_EQ(Numbers(numbers), (std::vector<double>{3, 2, 1}));
    numbers.Sort(true);
    EXPECT_EQ(Numbers(numbers), (std::vector<double>{1, 2, 3}));

    CDS_List texts;
    texts.Add(keep(Str("b")));
    texts.Add(keep(Str("a")));
    texts.Sort(true);
    EXPECT_EQ(TextOf(texts.GetItem(0)), "a");
    EXPECT_EQ(TextOf(texts.GetItem(1)), "b");

    // Mixed kinds give no consistent order (undefined and numbers are each "less" than the
    // other); the sort must still keep every item and stay in its range.
    CDS_List mixed;
    for (int i = 0; i < 40; ++i) {
        mixed.Add(keep(i % 3 == 0 ? Undef() : i % 3 == 1 ? Num(40 - i) : Str("s")));
    }
    mixed.Sort(true);
    int kinds[3] = {};
    for (std::int32_t i = 0; i < mixed.Size(); ++i) {
        const std::uint32_t k = RValue_Kind(*mixed.GetItem(i));
        ++kinds[k == eRValueKind_undefined ? 0 : k == eRValueKind_number ? 1 : 2];
    }
    // Of the indexes 0 to 39, 14 leave remainder 0 (undefined), 13 leave 1 (numbers) and 13 leave
    // 2 (strings).
    EXPECT_EQ(kinds[0], 14);
    EXPECT_EQ(kinds[1], 13);
    EXPECT_EQ(kinds[2], 13);

    CDS_List one;
    one.Add(keep(Num(7)));
    one.Shuffle();
    EXPECT_EQ(Numbers(one), (std::vector<double>{7}));

    // 8 x count swaps, each drawing two positions.
    CDS_List many;
    for (int i = 0; i < 10; ++i) many.Add(keep(Num(i)));
    Random_SetSeed(5);
    many.Shuffle();
    // The same seed restarts the same sequence. Ten items mean 80 swaps and 160 draws; if Shuffle
    // made more or fewer, the next number after it would differ from the one noted here.
    Random_SetSeed(5);
    for (int i = 0; i < 80; ++i) {
        Random_Int(10);
        Random_Int(10);
    }
    const std::uint32_t after = Random_Next();
    Random_SetSeed(5);
    many.Shuffle();
    EXPECT_EQ(Random_Next(), after);
    // The order is not checked, only that shuffling neither lost nor doubled an item.
    std::vector<double> sorted = Numbers(many);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(List, CopyTakesEverySlotAndClearKeepsStorage) {
    Values keep;
    CDS_List source;
    source.Add(keep(Str("a")));
    RValue marked = Num(3);
    marked.kind |= eDSMark_NestedList;
    source.Add(&marked);
    CDS_List target;
    target.Add(keep(Str("old")));
    target.Copy(&source);
    EXPECT_EQ(target.Size(), 2);
    EXPECT_EQ(target.m_capacity, source.m_capacity);
    EXPECT_EQ(TextOf(target.GetItem(0)), "a");
    EXPECT_EQ(target.GetItem(1)->kind, eRValueKind_number | eDSMark_NestedList);
    // Take the mark off both copies before Clear and the destructors run, so that they meet a
    // plain number 3.
    target.GetItem(1)->kind = eRValueKind_number;
    source.GetItem(1)->kind = eRValueKind_number;
    const std::int32_t capacity = target.m_capacity;
    target.Clear();
    EXPECT_EQ(target.Size(), 0);
    EXPECT_EQ(target.m_capacity, capacity);
    target.Copy(nullptr);
    EXPECT_TRUE(target.Empty());
}

TEST_F(Containers, Stack) {
    Values keep;
    CDS_Stack stack;
    for (double d : {1.0, 2.0, 3.0}) stack.Push(keep(Num(d)));
    EXPECT_EQ(stack.Top()->val, 3);
    EXPECT_EQ(stack.Pop()->val, 3);
    EXPECT_EQ(stack.Pop()->val, 2);
    EXPECT_EQ(stack.Pop()->val, 1);
    EXPECT_EQ(stack.Pop(), nullptr);
    EXPECT_EQ(stack.Top(), nullptr);
    stack.Push(keep(Str("s")));
    CDS_Stack copy;
    copy.Copy(&stack);
    EXPECT_EQ(TextOf(copy.Top()), "s");
    stack.Clear();
    // A cleared stack gives up its storage, whereas a cleared list keeps its capacity. The copy
    // holds its string independently and still reads "s".
    EXPECT_EQ(stack.m_capacity, 0);
    EXPECT_EQ(TextOf(copy.Top()), "s");
}

TEST_F(Containers, QueueCompactsAfterManyDequeues) {
    Values keep;
    CDS_Queue queue;
    for (int i = 0; i < 40; ++i) queue.Enqueue(keep(Num(i)));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(queue.Dequeue()->val, i);
    EXPECT_EQ(queue.m_head, 20);
    EXPECT_EQ(queue.m_tail, 40);
    // With the head at 20, one more Dequeue compacts: the 19 items left move to the front, so head
    // is 0 and tail is 40 - 21 = 19.
    RValue* twentieth = queue.Dequeue();
    EXPECT_EQ(twentieth->val, 20);  // still readable after the compaction
    EXPECT_EQ(queue.m_head, 0);
    EXPECT_EQ(queue.m_tail, 19);
    for (int i = 21; i < 40; ++i) EXPECT_EQ(queue.Dequeue()->val, i);
    EXPECT_EQ(queue.Dequeue(), nullptr);

    CDS_Queue one;
    one.Enqueue(keep(Str("only")));
    EXPECT_EQ(one.Head(), one.Tail());
    one.Clear();
    EXPECT_EQ(one.Head(), nullptr);
    one.Enqueue(keep(Num(1)));
    EXPECT_EQ(one.m_capacity, 16);

    // Strings in compacted and dequeued slots are released exactly once (sanitizers watch).
    CDS_Queue texts;
    for (int i = 0; i < 40; ++i) texts.Enqueue(keep(Str(std::to_string(i).c_str())));
    // Thirty dequeues go past the compaction at the 21st, so both moved and unmoved strings are
    // read and ten remain.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(TextOf(texts.Dequeue()), std::to_string(i));
    CDS_Queue copy;
    copy.Copy(&texts);
    EXPECT_EQ(TextOf(copy.Head()), "30");
    EXPECT_EQ(copy.Size(), 10);
}

TEST_F(Containers, PrioritySelectionAndLastPairMove) {
    Values keep;
    CDS_Priority q;
    q.Add(keep(Str("a")), keep(Num(5)));
    q.Add(keep(Str("b")), keep(Num(5)));
    q.Add(keep(Str("c")), keep(Num(1)));
    // "a" and "b" tie at 5, and the earlier pair wins.
    EXPECT_EQ(TextOf(q.FindMax()), "a");
    RValue out = Undef();
    q.DeleteMin(&out);
    EXPECT_EQ(TextOf(&out), "c");
    EXPECT_EQ(TextOf(&q.m_values[0]), "a");
    EXPECT_EQ(TextOf(&q.m_values[1]), "b");
    q.DeleteMax(&out);
    EXPECT_EQ(TextOf(&out), "a");

    CDS_Priority r;
    r.Add(keep(Str("a")), keep(Num(1)));
    r.Add(keep(Str("b")), keep(Num(2)));
    r.Add(keep(Str("c")), keep(Num(3)));
    // The last pair fills the hole: a, b, c becomes c, b, so removal does not keep insertion
    // order.
    r.DeleteValue(keep(Str("a")));
    EXPECT_EQ(TextOf(&r.m_values[0]), "c");
    EXPECT_EQ(TextOf(&r.m_values[1]), "b");
    // Changing the priority of an absent value adds nothing; otherwise "zz" with 9 would now be
    // the maximum.
    r.ChangePriority(keep(Str("zz")), keep(Num(9)));
    EXPECT_EQ(TextOf(r.FindMax()), "c");
    r.ChangePriority(keep(Str("b")), keep(Num(9)));
    EXPECT_EQ(TextOf(r.FindMax()), "b");
    EXPECT_EQ(r.FindPriority(keep(Str("b")))->val, 9);
    EXPECT_EQ(r.FindPriority(keep(Str("a"))), nullptr);
    // An undefined priority counts as lower than a number.
    r.Add(keep(Str("u")), keep(Undef()));
    EXPECT_EQ(TextOf(r.FindMin()), "u");

    CDS_Priority empty;
    // Deleting from an empty queue still writes the output, replacing the earlier string with the
    // number 0.
    empty.DeleteMax(&out);
    EXPECT_EQ(RValue_Kind(out), eRValueKind_number);
    EXPECT_EQ(out.val, 0);
    EXPECT_EQ(empty.FindMax(), nullptr);
    RValue_MakeUndefined(&out);

    CDS_Priority copy;
    copy.Copy(&r);
    EXPECT_EQ(copy.Size(), 3);
    EXPECT_EQ(TextOf(copy.FindMax()), "b");
}

}  // namespace
