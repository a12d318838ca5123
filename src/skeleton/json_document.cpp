#include "json_document.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace zskel {

namespace {

constexpr int kMaxDepth = 32;
// Nodes a shared block holds; a container of more than a quarter of that gets a block of its own,
// so that at most a quarter of a block is left unused.
constexpr std::size_t kBlockNodes = 2048;

struct SParser {
    const char* at;
    const char* end;
    char* texts;                                          // the next free byte of the document's text block
    std::vector<std::unique_ptr<SJsonNode[]>>& blocks;   // the document's node blocks
    SJsonNode* room = nullptr;                            // the free part of the last shared block
    std::size_t roomLeft = 0;
    std::vector<SJsonNode> open{};                        // children of the containers being read, innermost last
    std::unordered_map<std::string_view, std::size_t> names{};  // a large object's members so far

    // A place for count nodes side by side.
    SJsonNode* Place(std::size_t count) {
        if (count > kBlockNodes / 4) {
            blocks.push_back(std::make_unique<SJsonNode[]>(count));
            return blocks.back().get();
        }
        if (count > roomLeft) {
            blocks.push_back(std::make_unique<SJsonNode[]>(kBlockNodes));
            room = blocks.back().get();
            roomLeft = kBlockNodes;
        }
        SJsonNode* place = room;
        room += count;
        roomLeft -= count;
        return place;
    }

    bool More() const { return at < end && *at != '\0'; }  // a zero byte ends the text

    // Spaces, tabs, line breaks and comments; false for a comment left open or a lone '/'.
    // After the root object a zero byte ends the text even inside a comment.
    bool SkipSpace(bool afterRoot = false) {
        auto cut = [&](const char* p) { return p != end && afterRoot; };  // at the end or a zero byte
        while (More()) {
            const char c = *at;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                ++at;
            } else if (c == '/') {
                const char* p = at + 1;
                if (p == end || (*p != '*' && *p != '/')) return false;
                if (*p++ == '*') {
                    // A star ends the comment only when a slash follows it, and whatever
                    // follows it is read as comment: "**/" does not end one.
                    while (true) {
                        if (p == end || *p == '\0') return cut(p);
                        if (*p++ != '*') continue;
                        if (p == end || *p == '\0') return cut(p);
                        if (*p++ == '/') break;
                    }
                } else {
                    while (p != end && *p != '\0' && *p != '\n') ++p;
                    if (p == end || *p == '\0') return cut(p);
                    ++p;
                }
                at = p;
            } else {
                break;
            }
        }
        return true;
    }

    // The rest of a word whose first letter was read, in any case.
    bool Word(const char* rest) {
        for (; *rest; ++rest, ++at)
            if (!More() || (*at | 0x20) != *rest) return false;
        return true;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not.
    int Unit() {
        if (end - at < 4) return -1;
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = Hex(at[i]);
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        at += 4;
        return unit;
    }

    void Put(std::uint32_t c) {
        if (c < 0x80) {
            *texts++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *texts++ = static_cast<char>(0xC0 | c >> 6);
            *texts++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *texts++ = static_cast<char>(0xE0 | c >> 12);
            *texts++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *texts++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *texts++ = static_cast<char>(0xF0 | c >> 18);
            *texts++ = static_cast<char>(0x80 | (c >> 12 & 0x3F));
            *texts++ = static_cast<char>(0x80 | (c >> 6 & 0x3F));
            *texts++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // A string in either quote, into the text block (never longer than it was written, so the
    // block, sized by the text, has room). A surrogate without its partner becomes U+FFFD.
    const char* String() {
        const char quote = *at++;
        char* start = texts;
        int high = -1;  // a first surrogate waiting for its second
        auto unpaired = [&] {
            if (high >= 0) Put(0xFFFD);
            high = -1;
        };
        while (true) {
            if (!More()) return nullptr;
            const char c = *at++;
            if (c == quote) break;
            if (c != '\\') {
                unpaired();
                *texts++ = c;
                continue;
            }
            if (!More()) return nullptr;
            const char e = *at++;
            if (e == 'u') {
                const int unit = Unit();
                if (unit < 0) return nullptr;
                if (high >= 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
                    Put(0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (static_cast<std::uint32_t>(unit) - 0xDC00));
                    high = -1;
                    continue;
                }
                unpaired();
                if (unit >= 0xD800 && unit <= 0xDBFF)
                    high = unit;
                else
                    Put(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : static_cast<std::uint32_t>(unit));
                continue;
            }
            unpaired();
            static const char kFrom[] = "\"\\/bfnrt", kTo[] = "\"\\/\b\f\n\r\t";
            const char* found = std::strchr(kFrom, e);
            if (e == '\0' || !found) return nullptr;
            *texts++ = kTo[found - kFrom];
        }
        unpaired();
        *texts++ = '\0';
        return start;
    }

    // A number: digits with at most one point and one exponent, signs only at the start and
    // after either; an exponent left without digits is dropped.
    bool Number(SJsonNode& n) {
        const char* start = at;
        bool real = false, exponent = false, minus = true, plus = false;
        while (More()) {
            const char c = *at;
            if (!((c >= '0' && c <= '9') || (!exponent && (c == 'e' || c == 'E')) || (minus && c == '-') ||
                  (plus && c == '+') || (!real && c == '.')))
                break;
            minus = plus = false;
            if (c == '.' || c == 'e' || c == 'E') {
                real = true;
                exponent = exponent || c != '.';
                minus = plus = true;
            }
            ++at;
        }
        std::size_t length = static_cast<std::size_t>(at - start);
        if (length == 1 && *start == '-' && More() && (*at | 0x20) == 'i') {
            ++at;
            if (!Word("nfinity")) return false;
            n.kind = eJsonKind::Real;
            n.real = -std::numeric_limits<double>::infinity();
            n.text = "-Infinity";
            return true;
        }
        if (real)
            while (length > 1 && std::strchr("eE+-", start[length - 1])) --length;
        char* token = texts;
        std::memcpy(token, start, length);
        token[length] = '\0';
        char* stop = nullptr;
        errno = 0;
        if (real) {
            n.kind = eJsonKind::Real;
            n.real = std::strtod(token, &stop);
            if (stop != token + length) return false;
            n.text = token;
            texts += length + 1;
        } else if (*token == '-') {
            n.kind = eJsonKind::Integer;
            n.integer = std::strtoll(token, &stop, 10);  // out of range: the nearest end
            if (stop == token) return false;
        } else {
            const unsigned long long value = std::strtoull(token, &stop, 10);
            if (stop == token) return false;
            n.kind = value > static_cast<unsigned long long>(LLONG_MAX) ? eJsonKind::Natural : eJsonKind::Integer;
            n.natural = value;
        }
        return true;
    }

    // A value at that level of nesting (the root object is at 1); scalars count as containers do.
    bool Value(SJsonNode& n, int level) {
        if (level > kMaxDepth) return false;
        const char c = *at;
        if (c == '{' || c == '[') return Container(n, level);
        if (c == '"' || c == '\'') {
            n.kind = eJsonKind::String;
            n.text = String();
            return n.text != nullptr;
        }
        if (c == '-' || (c >= '0' && c <= '9')) return Number(n);
        ++at;
        switch (c | 0x20) {  // words in any case
            case 't':
            case 'f':
                n.kind = eJsonKind::Boolean;
                n.integer = (c | 0x20) == 't';
                return Word(n.integer ? "rue" : "alse");
            case 'n':
                if (More() && (*at | 0x20) == 'u') {
                    ++at;
                    n.kind = eJsonKind::Null;
                    return Word("ll");
                }
                n.kind = eJsonKind::Real;
                n.real = std::numeric_limits<double>::quiet_NaN();
                n.text = "NaN";
                return Word("an");
            case 'i':
                n.kind = eJsonKind::Real;
                n.real = std::numeric_limits<double>::infinity();
                n.text = "Infinity";
                return Word("nfinity");
            default:
                return false;
        }
    }

    // A later member of a name already given replaces that member's value in its place.
    void Merge(std::size_t from) {
        const std::size_t count = open.size() - from;
        std::size_t kept = from;
        names.clear();
        for (std::size_t i = from; i < open.size(); ++i) {
            SJsonNode& member = open[i];
            std::size_t same = kept;
            if (count <= 8) {
                for (std::size_t k = from; k < kept; ++k)
                    if (std::strcmp(open[k].key, member.key) == 0) {
                        same = k;
                        break;
                    }
            } else {
                same = names.try_emplace(member.key, kept).first->second;
            }
            if (same == kept) {
                open[kept++] = member;
            } else {
                const char* key = open[same].key;
                open[same] = member;
                open[same].key = key;
            }
        }
        open.resize(kept);
    }

    bool Container(SJsonNode& n, int level) {
        const bool object = *at++ == '{';
        const std::size_t from = open.size();
        bool separated = true;  // at the start or after a comma
        while (true) {
            if (!SkipSpace() || !More()) return false;
            if (*at == (object ? '}' : ']')) {
                ++at;  // after a comma too, as hand-edited files have it
                break;
            }
            if (!separated) return false;
            SJsonNode child;
            if (object) {
                if (*at != '"' && *at != '\'') return false;
                child.key = String();
                if (!child.key || !SkipSpace() || !More() || *at++ != ':' || !SkipSpace() || !More()) return false;
            }
            if (!Value(child, level + 1)) return false;
            open.push_back(child);
            if (!SkipSpace() || !More()) return false;
            separated = *at == ',';
            if (separated) {
                ++at;
                if (!SkipSpace() || !More() || *at == ',') return false;
            }
        }
        if (object) Merge(from);
        n.kind = object ? eJsonKind::Object : eJsonKind::Array;
        n.count = open.size() - from;
        SJsonNode* children = n.count ? Place(n.count) : nullptr;
        std::copy(open.begin() + static_cast<std::ptrdiff_t>(from), open.end(), children);
        n.children = children;
        open.resize(from);
        return true;
    }
};

}  // namespace

bool CJsonDocument::Parse(const std::string& text) {
    m_Blocks.clear();
    m_Root = nullptr;
    // Every string, name and real takes at most the bytes it was written in, its end marked where
    // its closing quote or the character after it was.
    m_Texts = std::make_unique_for_overwrite<char[]>(text.size() + 2);
    SParser p{text.data(), text.data() + text.size(), m_Texts.get(), m_Blocks};
    SJsonNode root;
    if (!p.SkipSpace() || !p.More() || *p.at != '{' || !p.Value(root, 1) || !p.SkipSpace(true)) {
        m_Blocks.clear();
        return false;
    }
    SJsonNode* place = p.Place(1);
    *place = root;
    m_Root = place;
    return true;
}

bool Json_IsObject(const SJsonNode* v) { return v && v->kind == eJsonKind::Object; }
bool Json_IsArray(const SJsonNode* v) { return v && v->kind == eJsonKind::Array; }
bool Json_IsNumber(const SJsonNode* v) {
    return v && (v->kind == eJsonKind::Integer || v->kind == eJsonKind::Natural || v->kind == eJsonKind::Real);
}

std::span<const SJsonNode> Json_Members(const SJsonNode* v) {
    return Json_IsObject(v) ? std::span<const SJsonNode>{v->children, v->count} : std::span<const SJsonNode>{};
}

std::span<const SJsonNode> Json_Elements(const SJsonNode* v) {
    return Json_IsArray(v) ? std::span<const SJsonNode>{v->children, v->count} : std::span<const SJsonNode>{};
}

const SJsonNode* Json_Value(const SJsonNode& child) { return child.kind == eJsonKind::Null ? nullptr : &child; }

const SJsonNode* Json_Member(const SJsonNode* object, const char* key) {
    for (const SJsonNode& m : Json_Members(object))
        if (std::strcmp(m.key, key) == 0) return Json_Value(m);
    return nullptr;
}

const SJsonNode* Json_Element(const SJsonNode* array, std::size_t index) {
    const std::span<const SJsonNode> all = Json_Elements(array);
    return index < all.size() ? Json_Value(all[index]) : nullptr;
}

double Json_Real(const SJsonNode* v) {
    if (!v) return 0;
    switch (v->kind) {
        case eJsonKind::Boolean:
        case eJsonKind::Integer:
            return static_cast<double>(v->integer);
        case eJsonKind::Natural:
            return static_cast<double>(v->natural);
        case eJsonKind::Real:
            return v->real;
        case eJsonKind::String: {
            char* stop = nullptr;
            errno = 0;
            const double d = std::strtod(v->text, &stop);
            if (stop == v->text || *stop != '\0' || (std::isinf(d) && errno == ERANGE)) return 0;
            return d;
        }
        default:
            return 0;
    }
}

std::string Json_Text(const SJsonNode* v) {
    if (!v) return {};
    switch (v->kind) {
        case eJsonKind::String:
        case eJsonKind::Real:
            return v->text;
        case eJsonKind::Boolean:
            return v->integer ? "true" : "false";
        case eJsonKind::Integer:
            return std::to_string(v->integer);
        case eJsonKind::Natural:
            return std::to_string(v->natural);
        default:
            return {};
    }
}

}  // namespace zskel
