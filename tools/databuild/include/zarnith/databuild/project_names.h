// What a project folder may write in place of numbers and names, and the font assets it may draw
// from font files. LoadProject checks a folder as the runtime will link it: every function its
// code calls must be a builtin the runtime registers (when this build has the list, written by
// tools/builtinlist), one of the project's scripts or an extension function; named constants and
// the names of assets declared anywhere in the file are accepted wherever a number goes, in
// project.txt and as push operands of assembly files. docs/making-a-game.md describes both for
// game makers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zarnith/databuild/databuild.h"

namespace databuild {

// A named constant (constants.cpp): event numbers, key codes, mouse buttons, colours, alignments,
// particle shapes, emitter regions and distributions, blend modes, effect kinds.
struct SNamedConstant {
    std::string name;
    long long value = 0;
    const char* group = "";  // the heading it is listed under
    const char* use = "";    // where its names go, under the heading
};
const std::vector<SNamedConstant>& Constants();
bool FindConstant(const std::string& name, long long* value);
// docs/constants.md: every named constant with its value, by group.
std::string ConstantsReference();

// True when the runtime registers a builtin function of this name; true for every name in a build
// without the list.
bool IsBuiltinFunction(const std::string& name);
// The builtins whose names lie nearest a misspelt one (three at most), each written as
// it is called: "keyboard_check(key) → 1 or 0"; none in a build without the list.
std::vector<std::string> NearBuiltinCalls(const std::string& name);

// AssembleCode, with `constant` turning a name written as a push operand into its number (false:
// a name it does not know, which fails the line as an unknown constant), and `object` an object's
// name written after kind= (a name it does not know is left to the assembler, which refuses it).
using TConstantLookup = std::function<bool(const std::string& name, long long* value)>;
bool AssembleCode(const std::string& text, Code* code, std::string* error, const TConstantLookup& constant,
                  const TConstantLookup& object = {});

// Whether the runtime's bytecode verifier takes the code's block run from these start offsets
// (the code's own and those of the entries sharing its block); false with the byte position of
// the refused instruction and the reason. True in a build without the assembler, which has no
// verifier either.
bool VerifyCode(const Code& code, const std::vector<std::uint32_t>& starts, std::uint32_t* at, std::string* why);

// A font asset from a TrueType (or other FreeType) file: the characters `first` to `last` drawn
// at `size` points (96 dots per inch) onto a page of their own, with their glyph records. The
// page and its page entry are appended to the project and the font refers to them.
bool AddTrueTypeFont(const std::string& name, const std::vector<std::uint8_t>& file, float size, int first, int last,
                     Project* project, std::string* error);

}  // namespace databuild
