/*
 * Pins down what DS_CompareValues answers for pairs of values of mixed types, and when it raises
 * an error instead. A table covers the lenient mode, where text that can't be converted still
 * gives an answer, and each row runs a second time with a nesting mark on the left value. The
 * second test turns on the strict mode, where the same kinds of pairs raise, and checks the
 * messages word for word. It ends with a raise that returns and with the setter for the global
 * precision.
 */
#include "ds_test_support.h"

namespace {

using Compare = DsTest;

TEST_F(Compare, PairTable) {
    // The table stores bare pointers to the values made here, so this holder must outlive the
    // loop, and adding a value must not move the earlier ones.
    Values keep;
    // Two separate arrays, because arrays compare by identity: one equals itself, while the pair
    // gives 1 in either order.
    const RValue* array = keep(Arr());
    const RValue* other = keep(Arr());
    const double inf = INFINITY;
    struct Case {
        const char* what;
        const RValue* a;
        const RValue* b;
        // Used between numbers but not against text: 1 and 1.000000005 differ by 5e-9 and count as
        // equal under 1e-8, while the text "1.00000001" is still above 1.
        double tolerance;
        // 0 is equal, and -1 and 1 are below and above for values that can be ordered. Elsewhere 1
        // only means different: "x" against 1 gives 1 both ways round, so the answers don't always
        // reverse with the operands. -2 marks undefined against a number.
        int expected;
    } cases[] = {
        {"within the tolerance", keep(Num(1)), keep(Num(1.000000005)), 1e-8, 0},
        {"outside the tolerance", keep(Num(1)), keep(Num(1.0001)), 1e-8, -1},
        {"int32 in single precision", keep(Num(16777217)), keep(I32(16777216)), 1e-8, 0},
        {"ref in single precision", keep(I32(16777216)), keep(Num(16777217)), 1e-8, 0},
        {"int64 in double precision", keep(Num(16777217)), keep(I64(16777216)), 1e-8, 1},
        {"int64 against number", keep(I64(3)), keep(Num(5)), 1e-8, -1},
        {"number against numeric text", keep(Num(1)), keep(Str("1.0")), 1e-8, 0},
        {"no tolerance against text", keep(Num(1)), keep(Str("1.00000001")), 1e-8, -1},
        {"number against bad text", keep(Num(1)), keep(Str("x")), 1e-8, 1},
        {"bad text against number", keep(Str("x")), keep(Num(1)), 1e-8, 1},
        {"text prefix parses", keep(Str("2abc")), keep(Num(1)), 1e-8, 1},
        {"infinities", keep(Num(inf)), keep(Num(inf)), 1e-8, 0},
        {"nan with tolerance", keep(Num(NAN)), keep(Num(5)), 1e-8, 1},
        {"nan without tolerance", keep(Num(NAN)), keep(Num(5)), 0, 0},
        {"undefined against number", keep(Undef()), keep(Num(0)), 1e-8, -2},
        {"number against undefined", keep(Num(0)), keep(Undef()), 1e-8, -2},
        {"undefined against undefined", keep(Undef()), keep(Undef()), 1e-8, 0},
        {"undefined against text", keep(Undef()), keep(Str("a")), 1e-8, 1},
        {"bool against TRUE", keep(Bool(true)), keep(Str("TRUE")), 1e-8, 0},
        {"bool against maybe", keep(Bool(true)), keep(Str("maybe")), 1e-8, 1},
        {"text 0.2 as bool", keep(Str("0.2")), keep(Bool(false)), 1e-8, 0},
        {"bool against int32", keep(Bool(true)), keep(I32(1)), 1e-8, 0},
        {"two arrays", array, other, 1e-8, 1},
        {"two arrays reversed", other, array, 1e-8, 1},
        {"array against itself", array, array, 1e-8, 0},
        {"array against undefined", array, keep(Undef()), 1e-8, 1},
        {"array against number", array, keep(Num(1)), 1e-8, 1},
        {"wide text against int32", keep(Str("4294967297")), keep(I32(1)), 1e-8, 1},
        {"text against int64", keep(Str("-7")), keep(I64(-7)), 1e-8, 0},
        {"int32 against int32", keep(I32(2)), keep(I32(3)), 1e-8, -1},
        {"int64 against int32", keep(I64(-1)), keep(I32(-1)), 1e-8, 0},
        {"int32 against ref is the default", keep(I32(1)), keep(Ref(1)), 1e-8, 1},
        {"number against ptr is the default", keep(Num(1)), keep(RValue_Ptr(nullptr)), 1e-8, -1},
        {"unset against text is the default", keep(Unset()), keep(Str("a")), 1e-8, 1},
        {"texts as bytes", keep(Str("b")), keep(Str("a")), 1e-8, 1},
        {"texts unsigned", keep(Str("a")), keep(Str("\xc3\xa9")), 1e-8, -1},
        {"no text equals empty", keep(Str(nullptr)), keep(Str("")), 1e-8, 0},
        {"no text above text", keep(Str(nullptr)), keep(Str("a")), 1e-8, 1},
        {"text above no text", keep(Str("a")), keep(Str(nullptr)), 1e-8, 1},
    };
    // Some rows hinge on number width. 16777217 is 2^24 + 1, which single precision rounds to
    // 16777216, so it equals the int32 but stays above the int64. The text "4294967297" is 2^32 +
    // 1 and would equal 1 if cut to 32 bits.
    for (const Case& c : cases) {
        EXPECT_EQ(DS_CompareValues(c.a, c.b, c.tolerance, false), c.expected) << c.what;
        // Nested marks never change an answer.
        RValue marked = *c.a;
        // The mark is ORed into a local copy, which keeps the type bits and leaves the shared
        // table values as they were.
        marked.kind |= eDSMark_NestedMap;
        EXPECT_EQ(DS_CompareValues(&marked, c.b, c.tolerance, false), c.expected) << c.what << " (marked)";
    }
}

TEST_F(Compare, ErrorsAndPrecision) {
    Values keep;
    const RValue unset = Unset();
    const RValue zero = Num(0);
    // This pair raises even though the strict flag is off.
    EXPECT_EQ(RaisedBy([&] { DS_CompareValues(&unset, &zero, 1e-8, false); }), "Cannot compare unset variables");
    EXPECT_EQ(RaisedBy([&] { DS_CompareValues(&zero, keep(Str("x")), 1e-8, true); }),
              "unable to convert string \"x\" to float");
    // The other operand picks the conversion: a number asks for float, a bool for bool, and an
    // int32 for int64.
    EXPECT_EQ(RaisedBy([&] { DS_CompareValues(keep(Str("x")), keep(I32(1)), 1e-8, true); }),
              "unable to convert string \"x\" to int64");
    EXPECT_EQ(RaisedBy([&] { DS_CompareValues(keep(Bool(true)), keep(Str("x")), 1e-8, true); }),
              "unable to convert string \"x\" to bool");
    // The lenient mode answers 1 for an array against a number.
    EXPECT_EQ(RaisedBy([&] { DS_CompareValues(keep(Arr()), &zero, 1e-8, true); }), "Illegal array use");

    // With errors muted the raise returns and the unset pair compares equal.
    Error_SetRaiseHandler([](const char*) {});
    EXPECT_EQ(DS_CompareValues(&unset, &zero, 1e-8, false), 0);

    // The sign is dropped, so -0.5 is stored as 0.5.
    DS_SetPrecision(-0.5);
    EXPECT_EQ(g_DSPrecision, 0.5);
}

}  // namespace
