// The skeleton reader's JSON: one compact tree per text, its nodes in a single list and its
// texts in a single block, so that a file of many thousand bones costs a few allocations rather
// than several per value. It reads the lenient JSON the exporters' files and hand edits have been
// read with all along: comments, trailing commas, single quotes, NaN and Infinity, literals in
// any case, at most 32 levels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zskel {

enum class eJsonKind : std::uint8_t { Null, Boolean, Integer, Natural, Real, String, Array, Object };

struct SJsonNode {
    const char* key = nullptr;  // an object member's name, up to its first zero byte
    union {
        const char* text = nullptr;  // strings, and reals as written
        const SJsonNode* children;  // arrays and objects
    };
    union {
        double real;
        std::int64_t integer;    // integers, and booleans as 0 or 1
        std::uint64_t natural;   // integers past the signed range
        std::size_t count;       // arrays and objects: their children
    };
    eJsonKind kind = eJsonKind::Null;
};

class CJsonDocument {
public:
    // False (and no root) for a text that does not start with one well-formed object; what
    // follows that object is not read.
    bool Parse(const std::string& text);
    const SJsonNode* Root() const { return m_Root; }

private:
    // Each container's children side by side in one block; blocks never move, so nothing is
    // copied as the tree grows.
    std::vector<std::unique_ptr<SJsonNode[]>> m_Blocks;
    std::unique_ptr<char[]> m_Texts;  // strings, names and reals' texts, each ending in a zero byte
    const SJsonNode* m_Root = nullptr;
};

// A null value reads as a missing one (nullptr) everywhere below.
bool Json_IsObject(const SJsonNode* v);
bool Json_IsArray(const SJsonNode* v);
bool Json_IsNumber(const SJsonNode* v);  // integers and reals
// An object's members (each with its key), none for anything else.
std::span<const SJsonNode> Json_Members(const SJsonNode* v);
// An array's elements, none for anything else.
std::span<const SJsonNode> Json_Elements(const SJsonNode* v);
// A child as a value: nullptr for a null.
const SJsonNode* Json_Value(const SJsonNode& child);
// The object's member of that name, or nullptr.
const SJsonNode* Json_Member(const SJsonNode* object, const char* key);
// The array's element, or nullptr past its end.
const SJsonNode* Json_Element(const SJsonNode* array, std::size_t index);
// A number as a double: booleans as 0 or 1, strings when the whole string is a number that
// fits, anything else 0.
double Json_Real(const SJsonNode* v);
// A string's text (up to its first zero byte); numbers and booleans as written; empty for the
// rest.
std::string Json_Text(const SJsonNode* v);

}  // namespace zskel
