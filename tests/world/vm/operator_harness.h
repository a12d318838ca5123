// Runs one operator instruction on operands written in a short notation and describes what it
// left, so the operator tests are tables of (operands, instruction) -> outcome.
//
// Operands: "d:1.5" ".d", "f:1.5" ".f", "i:7" ".i", "l:7" ".l", "b:1" ".b" (any int32),
// "s:text" ".s"; values (".v"): "vd:1.5" number, "vi:7" int32, "vl:7" int64, "vb:1" bool,
// "vs:text" string, "vu" undefined, "vn" null, "vx" unset, "va" an array, "vp" a ptr,
// "vz" a string value without a record, "vo1"/"vo2" two structs (vo1 has a member "x" holding undefined).
//
// Outcomes: "d:3.5", "i:7", "l:7", "b:1", "s:text" (typed slots, by the slot expected),
// "vd:..", "vi:..", "vl:..", "vb:..", "vs:..", "vu" (values, by the kind found), "!message"
// for a runtime error ("!ReferenceError: message" for a thrown reference error). Numbers are
// printed with %.17g.
#pragma once

#include <string>
#include <vector>

// Instruction: mnemonic with options, e.g. "add", "add/1" (variant 1), "shr/u" (bit 15),
// "set/3" (comparison kind 3). expectSlot is the result slot to read back ("d", "i", "l",
// "b", "s" or "v").
// `verified` runs the program only when the verifier accepts it, as the loader does (a refusal
// is the outcome "!Code gml_Script_operators is refused at ...").
std::string RunBinary(const std::string& instruction, const std::string& left, const std::string& right,
                      const std::string& expectSlot, bool verified = false);
std::string RunUnary(const std::string& instruction, const std::string& operand, const std::string& expectSlot,
                     bool verified = false);
// "conv" of the operand to the type ("d", "f", "i", "l", "b", "s", "v"), with a variant.
std::string RunConv(const std::string& operand, const std::string& to, int variant = 0, bool verified = false);
// Any program that ends with one value of the given slot on top; the same outcome text.
std::string RunProgram(const std::string& body, const std::string& expectSlot, bool verified = false);

// One row of a binary-instruction table: instruction, left, right -> expected outcome.
struct BinaryCase {
    const char* instruction;
    const char* left;
    const char* right;
    const char* expected;
};
// Runs every row and reports each outcome that differs, naming the row.
void CheckBinary(const std::vector<BinaryCase>& cases);

// The slot an expected outcome reads back ("v" for values and errors).
std::string SlotOf(const std::string& expected);

// Sets up the interpreter with the operator instructions and the value-making builtins.
void OperatorTestSetUp();

// The kind and raw payload of the last value the program handed over.
struct KeptValue {
    unsigned kind = 0;
    double number = 0;
    long long integer = 0;
    std::string text;
    int refCount = 0;  // of a kept string
};
KeptValue& LastKept();
// What the builtin "list" was given during the last program, argument 0 (the top) first:
// "vd:1" numbers, "vs:text@count" strings (with the record's count), else "kind N". A string
// argument 0 also leaves its record's address in LastKept().integer.
std::vector<std::string>& ListedValues();

// While it lives, Error_Raise records its text and returns (a raise whose error is silenced),
// while instruction errors still throw: what an instruction does after a failed parse shows.
struct QuietRaise {
    QuietRaise();
    ~QuietRaise();
    QuietRaise(const QuietRaise&) = delete;
    QuietRaise& operator=(const QuietRaise&) = delete;
};
std::vector<std::string>& QuietRaiseTexts();
