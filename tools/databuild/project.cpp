// Project folders: "project.txt" and the code files it names.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include "zarnith/databuild/databuild.h"
#include "zarnith/databuild/project_names.h"
#include "zarnith/dxbcasm/fixture_shaders.h"

namespace databuild {
namespace {

// Splits a line into words; "..." holds spaces and the escapes \" \\ \n \t; ';' outside quotes
// starts a comment.
bool Split(const std::string& line, std::vector<std::string>* out, std::string* error) {
    // The list is emptied first, so one vector can serve line after line. On a blank line or one
    // that holds just a comment it stays empty, which callers treat as nothing to do; on failure
    // it holds the words before the bad text.
    out->clear();
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // The cast matters: std::isspace is undefined for negative values, which a plain char can
        // hold for bytes above 127. A carriage return counts as space too, so files with Windows
        // line ends split the same way.
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == ';') {
            break;
        } else if (c == '"') {
            // A quoted word is pushed even when nothing stands between the quotes, so "" gives an
            // empty word that still counts towards the words a line needs.
            std::string word;
            ++i;
            for (;; ++i) {
                if (i >= line.size()) {
                    *error = "unterminated text";
                    return false;
                }
                if (line[i] == '"') break;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char e = line[++i];
                    word += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    word += line[i];
                }
            }
            // Steps over the closing quote. No space is needed after it: "a"b splits into the two
            // words a and b.
            ++i;
            out->push_back(word);
        } else {
            // A bare word runs to the next space or ';', so a quote inside it is an ordinary
            // character: ab"c is one word, and x;y gives x with the rest dropped as a comment.
            std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ';') ++i;
            out->push_back(line.substr(start, i - start));
        }
    }
    return true;
}

// Reads an integer in base 0: 0x1F is 31, and a leading zero means octal, so 010 is 8. The whole
// text must be used up, so 12x and 1.5 fail. The output is written even when the text is refused,
// so a caller must look at the result before it trusts the value.
bool Number(const std::string& text, long long* out) {
    // Without this check an empty text would pass as 0, since strtoll would stop at once on the
    // terminator that marks success.
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, 0);
    if (*end == '\0') return true;
    *out = static_cast<long long>(std::strtoull(text.c_str(), &end, 0));
    return *end == '\0';
}

// Binary mode keeps the bytes of images, audio and byte code as they are on disk. Failure means
// the file could not be opened; an empty file succeeds with an empty string.
bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Decides which of the two forms a font line has, by the last four letters in any case.
// CDeclaredNames and LoadProject both ask it, so a font gets its index by the same test that
// builds it. The name must be longer than the ending: ".ttf" alone does not count.
bool IsFontFile(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {".ttf", ".otf", ".ttc"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0) return true;
    return false;
}

// A word that can only be a name: one a number's place does not take as a number.
bool IsName(const std::string& word) {
    // Only the first character decides. A word that starts with a digit, a sign or a dot is
    // therefore not reported as an unknown constant, which lets values such as 1.5 or -0.5 stand
    // in the line for the settings that read them with strtof.
    return !word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_');
}

// The numbers of a line's words after the first (index 0 is word 1). A word is a number, a named
// constant or the name of an asset the file declares; a name that is neither reads 0, and the first
// one read in a number's place is kept so that the line fails.
class CLineNumbers {
public:
    // Keeps a reference to the words, so the vector must outlive this object and stay unchanged
    // while it is in use. Each word is looked up here whether or not it is a number's place; an
    // unknown one does no harm until operator[] reads it.
    CLineNumbers(const std::vector<std::string>& words, const std::function<bool(const std::string&, long long*)>& resolve)
        : m_words(words) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            long long v = 0;
            // The order gives a number precedence over a name, and resolve is not asked once
            // Number has succeeded.
            bool known = Number(words[i], &v) || resolve(words[i], &v) || !IsName(words[i]);
            m_values.push_back(known ? v : 0);
            m_known.push_back(known);
        }
    }
    // Index i stands for word i + 1, and reading past the end gives 0. It is not const because a
    // read is what marks an unknown name as an error: in "object hero sprite heroo" the word hero
    // is not read as a number and passes, while reading heroo records it.
    long long operator[](std::size_t i) {
        if (i < m_known.size() && !m_known[i] && m_unknown.empty()) m_unknown = m_words[i + 1];
        return i < m_values.size() ? m_values[i] : 0;
    }
    // Empty as long as no unknown name was read as a number. LoadProject asks once the line's
    // branch has finished, since until then it is not known which words were numbers.
    const std::string& Unknown() const { return m_unknown; }

private:
    const std::vector<std::string>& m_words;
    std::vector<long long> m_values;
    std::vector<bool> m_known;
    std::string m_unknown;  // the first unknown name read as a number
};

// The names a project declares, each with the index its asset takes, read before any line is
// built: a line may name an asset declared further down the file.
class CDeclaredNames {
public:
    // Walks the manifest and counts assets without building them. The conditions here must match
    // those of the branches in LoadProject: a line counted here but not built there, or the
    // reverse, would shift the index of each later asset of that kind. A new line kind that
    // appends to one of these lists needs an entry here as well.
    explicit CDeclaredNames(const std::string& manifest) {
        std::istringstream in(manifest);
        std::string line, ignored;
        std::vector<std::string> w;
        while (std::getline(in, line)) {
            if (!Split(line, &w, &ignored) || w.empty()) continue;  // the line's own pass reports it
            const std::string& kind = w[0];
            auto need = [&](std::size_t count) { return w.size() >= count + 1; };
            // A slot written empty has no name to find.
            const bool empty = w.size() > 2 && std::find(w.begin() + 2, w.end(), "empty") != w.end();
            if (kind == "sprite" && need(3)) Declare(eSprites, w[1]);
            else if ((kind == "background" && need(2)) || (kind == "tileset" && need(7))) Declare(eBackgrounds, w[1]);
            else if (kind == "sound" && need(1)) Declare(eSounds, w[1]);
            else if (kind == "font" && ((need(3) && IsFontFile(w[2])) || need(5))) Declare(eFonts, w[1]);
            else if (kind == "object" && need(1)) {
                // The index is read before Declare raises the count, so the first object gets 0.
                // The plain assignment lets a later object of the same name replace an earlier
                // one, unlike the lookup that Find uses.
                m_objectIndex[w[1]] = static_cast<std::int32_t>(m_count[eObjects]);
                Declare(eObjects, w[1]);
            } else if (kind == "room" && need(1)) Declare(eRooms, empty ? "" : w[1]);
            else if (kind == "path" && need(1)) Declare(ePaths, w[1]);
            else if (kind == "timeline" && need(1)) Declare(eTimeLines, w[1]);
            else if (kind == "sequence" && need(3)) Declare(eSequences, w[1]);
            else if (kind == "shader" && need(1)) Declare(eShaders, empty ? "" : w[1]);
            else if (kind == "script" && need(2)) Declare(eScripts, w[1]);
            else if (kind == "empty-script") Declare(eScripts, "");
            else if ((kind == "code" && need(2)) || (kind == "shares" && need(3))) m_codeIndex[w[1]] = m_codes++;
        }
    }

    // The asset a name stands for where a number goes: sprites first, scripts last.
    bool Find(const std::string& name, long long* value) const {
        // Goes through the kinds in enum order and stops at the first hit. With a sprite and an
        // object both named hero, the word hero in a number's place gives the sprite's index;
        // lines that must have the object call Object instead.
        for (const auto& names : m_names)
            if (auto it = names.find(name); it != names.end()) {
                *value = it->second;
                return true;
            }
        return false;
    }
    // An object or a code by its name, where the line takes one of those only.
    bool Object(const std::string& name, std::int32_t* index) const { return Lookup(m_objectIndex, name, index); }
    // The index counts "code" and "shares" lines together, as both append to the project's codes.
    // It may belong to a code that has not been built yet, so it is fit to be stored, but not to
    // be used as a subscript before the whole file has been read.
    bool CodeEntry(const std::string& name, std::uint32_t* index) const { return Lookup(m_codeIndex, name, index); }

private:
    // The order of these values is the order of precedence in Find, so moving one changes what a
    // name shared by two kinds stands for. eKindCount must stay last, as it sizes both arrays.
    enum eKind { eSprites, eBackgrounds, eSounds, eFonts, eObjects, eRooms, ePaths, eTimeLines, eSequences, eShaders,
                 eScripts, eKindCount };
    void Declare(eKind kind, const std::string& name) {
        // An unnamed slot, such as an empty room, is not entered in the map but is still counted,
        // which keeps the indices of the assets after it right. emplace leaves an existing entry
        // alone, so the first asset of a name keeps it.
        if (!name.empty()) m_names[kind].emplace(name, m_count[kind]);
        ++m_count[kind];
    }
    template <typename T>
    static bool Lookup(const std::map<std::string, T>& map, const std::string& name, T* index) {
        // On a miss the output is left untouched, so a caller's default survives.
        auto it = map.find(name);
        if (it == map.end()) return false;
        *index = it->second;
        return true;
    }

    std::map<std::string, long long> m_names[eKindCount];  // the first asset of each name, by kind
    long long m_count[eKindCount] = {};                    // assets of each kind declared so far
    std::map<std::string, std::int32_t> m_objectIndex;     // the last object of each name
    std::map<std::string, std::uint32_t> m_codeIndex;      // the last code of each name
    std::uint32_t m_codes = 0;                             // code entries declared so far
};

// The lines that add to an asset by its name (its events, instances, layers, frames...): built
// after every line that declares one, so the asset may come further down the file.
bool AddsToANamedAsset(const std::string& kind) {
    // Lines not listed here that also extend an asset ("glyph", "point", "moment" and the
    // "shader-" lines) are built at once and attach to the last font, path, timeline or shader, so
    // they must follow it directly. A kind added to this set loses that tie to its place and has
    // to name its target.
    static const std::set<std::string> kinds = {
        "event",            "room-instance",   "layer",        "layer-cells",    "layer-fx", "layer-sequence",
        "sequence-graphic", "sprite-sequence", "sprite-frame", "sprite-message", "locals",   "args",
        "global",           "game-end"};
    return kinds.count(kind) != 0;
}

// Why sound i cannot play the audio entry it names (empty when it can, or when its data is not
// the game file's or not a file either decoder knows). Kinds 1 to 100 play a file beside the game,
// not the audio entry; 102 and 103 decode Ogg Vorbis; every other kind reads a WAVE.
std::string SoundFault(const Project& p, std::size_t i, const std::vector<std::string>& audioFiles) {
    // The index must be in range. audioFiles has to run in step with p.audio, because the sound's
    // data index is used on both.
    const Sound& snd = p.sounds[i];
    const bool fromFile = snd.kind >= 1 && snd.kind <= 100;
    // Without audio groups every sound's data is the game file's.
    const bool gameFileData = snd.group == 0 || p.audioGroups.empty();
    if (fromFile || !gameFileData || snd.dataIndex < 0 || static_cast<std::size_t>(snd.dataIndex) >= p.audio.size())
        return "";
    // Reached only after the range check above, which makes the subscript valid. An audio entry
    // that belongs to another group's data is not looked at, since the index would then not refer
    // to this list.
    const std::vector<std::uint8_t>& bytes = p.audio[static_cast<std::size_t>(snd.dataIndex)].bytes;
    // The size test comes first so that a file of fewer than four bytes is taken as neither format
    // instead of being read past its end.
    auto startsWith = [&bytes](const char* tag) { return bytes.size() >= 4 && std::memcmp(bytes.data(), tag, 4) == 0; };
    const bool ogg = startsWith("OggS"), wave = startsWith("RIFF");
    // The fault is a mismatch of these two facts. Kind 101 with an "OggS" file and kind 102 with a
    // "RIFF" file are both reported, while a file with neither tag passes without a message.
    const bool decodesOgg = snd.kind == 102 || snd.kind == 103;
    const std::string data = "audio " + std::to_string(snd.dataIndex) + " (" + audioFiles[static_cast<std::size_t>(snd.dataIndex)] + ")";
    const std::string kind = "sound " + snd.name + ": kind " + std::to_string(snd.kind);
    if (ogg && !decodesOgg)
        return kind + " plays a WAVE, and " + data + " is Ogg Vorbis: kinds 102 (decoded while it plays) and 103 "
                                                    "(decoded whole when the game loads) play it";
    if (wave && decodesOgg) return kind + " plays Ogg Vorbis, and " + data + " is a WAVE: kind 101 (the default) plays it";
    return "";
}

// A room instance's id and where the project gives it.
struct SInstanceLine {
    std::int32_t id = 0;
    // The line in project.txt, kept so that the message about last-instance-id can point to the
    // instance that clashes with it.
    int line = 0;
    std::string room;
};

// Every line kind of project.txt with the words it takes, for the messages that tell a game
// maker how a line is written.
const std::pair<const char*, const char*> kLineForms[] = {
    {"version", "version N"}, {"major", "major N"}, {"debug-disabled", "debug-disabled 0|1"},
    {"name", "name TEXT"}, {"display", "display TEXT"}, {"config", "config TEXT"}, {"file-name", "file-name TEXT"},
    {"game-id", "game-id N"}, {"rollback-value", "rollback-value N"}, {"window", "window W H"}, {"flags", "flags N"},
    {"port", "port N"}, {"room-order", "room-order ROOM..."}, {"game-speed", "game-speed N"},
    {"last-instance-id", "last-instance-id N"}, {"last-tile-id", "last-tile-id N"}, {"no-options", "no-options"},
    {"options", "options old|new"}, {"option-version", "option-version N"}, {"option", "option NAME on|off"},
    {"colour", "colour 0xBBGGRR"}, {"constant", "constant NAME VALUE"}, {"entries", "entries NAME..."},
    {"language", "language NAME REGION TEXT..."}, {"string", "string TEXT"}, {"feature", "feature NAME"},
    {"page", "page W H [image FILE] [file N] [flags N] [mips N] [external 1]"},
    {"audio", "audio FILE"}, {"audio-group", "audio-group NAME"},
    {"sound", "sound NAME [kind N] [file NAME] [volume V] [group N] [data N]"},
    {"texture-group", "texture-group NAME LOADTYPE DIR EXT PAGE..."}, {"embedded", "embedded NAME TPAG"},
    {"tpag", "tpag X Y W H XOFF YOFF CROPW CROPH FRAMEW FRAMEH PAGE"}, {"code", "code NAME FILE [unchecked]"},
    {"shares", "shares NAME CODE OFFSET"}, {"locals", "locals CODE N"}, {"args", "args CODE N"},
    {"script", "script NAME CODE"}, {"empty-script", "empty-script"},
    {"object", "object NAME [sprite N] [depth N] [parent OBJECT] [invisible] [solid] [persistent] [managed] ..."},
    {"event", "event OBJECT TYPE SUBTYPE [CODE]"},
    {"room", "room NAME [size W H] [speed N] [caption TEXT] [persistent] [code CODE] [physics] ..."},
    {"room-instance", "room-instance ROOM OBJECT X Y ID [CODE]"},
    {"sprite", "sprite NAME W H [origin X Y] [speed FPS] frames TPAG..."},
    {"sprite-sequence", "sprite-sequence SPRITE"}, {"sprite-frame", "sprite-frame SPRITE POSITION LENGTH IMAGE"},
    {"sprite-message", "sprite-message SPRITE POSITION TEXT..."},
    {"font", "font NAME FILE.ttf SIZE [FIRST LAST], or font NAME FACE SIZE FIRST LAST [settings]"},
    {"glyph", "glyph CHAR X Y W H SHIFT OFFSET [kern OTHER AMOUNT]..."}, {"background", "background NAME TPAG"},
    {"tileset", "tileset NAME TPAG TILEW TILEH COLUMNS FRAMES-PER-TILE FRAME-TIME-US TILE-ID..."},
    {"layer", "layer ROOM NAME ID DEPTH KIND [settings]"}, {"layer-cells", "layer-cells ROOM LAYER CELL..."},
    {"layer-fx", "layer-fx ROOM LAYER TYPE [disabled] [float|colour|text NAME VALUE]..."},
    {"effect", "effect NAME FILE, or effect NAME json TEXT"},
    {"sequence", "sequence NAME LENGTH SPEED [loop] [origin X Y]"},
    {"sequence-graphic", "sequence-graphic SEQUENCE SPRITE [position X Y] [scale X Y] [rotation FROM TO]"},
    {"layer-sequence", "layer-sequence ROOM LAYER SEQUENCE X Y [scale X Y] [angle A] [head H]"},
    {"path", "path NAME [smooth] [closed] [precision N]"}, {"point", "point PATH X Y [SPEED]"},
    {"timeline", "timeline NAME"}, {"moment", "moment TIMELINE STEP [CODE]"},
    {"shader", "shader NAME [type N] [version V] [attributes NAME...]"},
    {"shader-code", "shader-code STAGE FILE, or shader-code STAGE fixture NAME"},
    {"shader-buffer", "shader-buffer STAGE NAME SLOT SIZE"},
    {"shader-variable", "shader-variable STAGE NAME BUFFER OFFSET SIZE [kind K] [columns C] [rows R] [elements E]"},
    {"shader-sampler", "shader-sampler STAGE NAME SLOT"}, {"shader-input", "shader-input STAGE SEMANTIC [INDEX]"},
    {"shader-error", "shader-error STAGE TEXT"}, {"shader-absent", "shader-absent STAGE"},
    {"extern", "extern NAME..."}, {"global", "global CODE"}, {"game-end", "game-end CODE"},
    {"chunk", "chunk NAME [FILE]"},
};

// The edits (insertions, deletions, changes, swaps of neighbours) that turn one word into another.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Cell d[i][j] holds the cost of turning the first i letters of one word into the first j
    // letters of the other, so the answer ends up in the last cell. The extra row and column stand
    // for the empty word.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // Reaching an empty word from i letters takes i deletions; the next line does the same for j
    // insertions.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The cheapest of a deletion, an insertion, and a change, which costs nothing when the
            // two letters are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours in the wrong order cost one edit instead of two. For glpyh and glyph,
            // at i = 4 and j = 4 the letters p, y face y, p, so the cost is d[2][2] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "'a', 'b' or 'c'".
std::string Alternatives(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The separator is written before each word except the first, so a list of two gets " or "
        // alone and a single word gets nothing.
        if (i) out += i + 1 == words.size() ? " or " : ", ";
        out += "'" + words[i] + "'";
    }
    return out;
}

// The message for a word that is none of `valid`: the near ones when the word looks misspelt,
// else every one.
std::string NoneOf(const std::string& what, const std::string& word, const std::vector<std::string>& valid) {
    // A word counts as near when the edits do not exceed a third of the shorter length, rounded
    // down, but at least one. For persistant and persistent the limit is 10 / 3 = 3 and the
    // distance 1, so it is offered. With one-letter words the minimum of one makes them all near
    // to each other.
    std::vector<std::string> near;
    for (const std::string& v : valid)
        if (EditDistance(word, v) <= std::max<std::size_t>(1, std::min(word.size(), v.size()) / 3)) near.push_back(v);
    if (!near.empty()) return "unknown " + what + " '" + word + "': did you mean " + Alternatives(near) + "?";
    return "unknown " + what + " '" + word + "': it is one of " + Alternatives(valid);
}

// What a line that no branch takes is missing: a kind that is misspelt, or words.
std::string LineFault(const std::string& kind) {
    // Reached when no branch took the line. A kind found in the table was spelt right, so words
    // must be missing: "window 640" fails the test for two words and is answered with "window W
    // H". A new line kind needs an entry in kLineForms, or a short line of that kind would be
    // called unknown.
    for (const auto& [name, form] : kLineForms)
        if (kind == name) return "incomplete line '" + kind + "': it is written " + form;
    std::vector<std::string> kinds;
    for (const auto& entry : kLineForms) kinds.push_back(entry.first);
    // Uses the same limit as NoneOf, but the message quotes the full form of each near kind
    // instead of the bare word, so the two are not interchangeable.
    std::vector<std::string> near;
    for (const std::string& v : kinds)
        if (EditDistance(kind, v) <= std::max<std::size_t>(1, std::min(kind.size(), v.size()) / 3)) near.push_back(v);
    if (near.empty()) return "unknown line kind '" + kind + "' (docs/making-a-game.md lists every kind)";
    std::string out = "unknown line kind '" + kind + "': did you mean ";
    for (std::size_t i = 0; i < near.size(); ++i) {
        const std::string& v = near[i];
        if (i) out += " or ";
        // Finds the form again by the kind's name, because the near list holds the names alone.
        for (const auto& [name, form] : kLineForms)
            if (v == name) out += std::string("'") + form + "'";
    }
    return out + "?";
}

// The bit of p.options.bits that each name sets or clears. LoadProject sets bit 2, the one listed
// as "audio", before it reads the file, so a project has to turn that one off rather than on. Bits
// without a name here can be given by number.
const std::pair<const char*, int> kOptionNames[] = {
    {"fullscreen", 0}, {"audio", 2},         {"cursor", 4},    {"alt-enter", 9},
    {"pause-inactive", 15}, {"abort-on-error", 21}, {"collision-margin", 27}, {"sandbox-off", 28},
    {"copy-on-write", 29},
};

}  // namespace

// Reads the plain listing form of code, used for files that do not end in .asm. "words" lines
// append raw 32-bit words; "var" and "call" lines attach a name to the "words" line before them;
// "string" lines add to the code's texts. It appends to the code it is given, and on failure
// leaves there what it had read so far.
bool ParseWords(const std::string& text, Code* code, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // Byte offset of the latest "words" line, or -1 before the first, which is how a "var" or
    // "call" with nothing to attach to is caught.
    long long lastInstruction = -1;
    std::vector<std::string> w;
    while (std::getline(in, line)) {
        ++lineNo;
        std::string e;
        if (!Split(line, &w, &e)) {
            *error = "line " + std::to_string(lineNo) + ": " + e;
            return false;
        }
        if (w.empty()) continue;
        auto fail = [&](const std::string& m) {
            *error = "line " + std::to_string(lineNo) + ": " + m;
            return false;
        };
        if (w[0] == "words") {
            if (w.size() < 2) return fail("words without a value");
            // Taken before the words are appended, so it is the offset of the line's first word:
            // after three words the next line starts at 3 * 4 = 12. References point at that first
            // word, so an instruction that carries one must begin its own "words" line.
            lastInstruction = static_cast<long long>(code->words.size()) * 4;
            for (std::size_t i = 1; i < w.size(); ++i) {
                long long v;
                if (!Number(w[i], &v)) return fail("not a number: " + w[i]);
                // The cast keeps the low 32 bits, so -1 and 0xFFFFFFFF write the same word.
                code->words.push_back(static_cast<std::uint32_t>(v));
            }
        } else if (w[0] == "var") {
            if (w.size() < 2 || lastInstruction < 0) return fail("var needs a name after an instruction");
            SVariableRef r{static_cast<std::uint32_t>(lastInstruction), w[1]};
            long long v;
            // Scope and id are optional. A word that is not a number leaves the field at its
            // default instead of failing the line.
            if (w.size() > 2 && Number(w[2], &v)) r.scope = static_cast<std::int32_t>(v);
            if (w.size() > 3 && Number(w[3], &v)) r.variableId = static_cast<std::int32_t>(v);
            code->variables.push_back(r);
        } else if (w[0] == "call") {
            if (w.size() < 2 || lastInstruction < 0) return fail("call needs a name after an instruction");
            // The reference holds the name as written. Whether the function exists is checked at
            // the end of LoadProject, once the scripts and "extern" lines are known.
            code->functions.push_back({static_cast<std::uint32_t>(lastInstruction), w[1]});
        } else if (w[0] == "string") {
            if (w.size() < 2) return fail("string without a text");
            code->strings.push_back(w[1]);
        } else {
            return fail("unknown word '" + w[0] + "'");
        }
    }
    return true;
}

// Works in passes. CDeclaredNames collects the names, build takes the lines in file order and puts
// off those that add to a named asset, and the postponed lines follow. Then come the checks that
// need the whole project: instance ids, sound kinds, the bytecode verifier and the names of called
// functions. The first fault ends the load with its line number in the error text, and the project
// is then left partly filled.
bool LoadProject(const std::string& folder, Project* project, std::string* error) {
    std::string manifest;
    if (!ReadFile(folder + "/project.txt", &manifest)) {
        *error = folder + "/project.txt: cannot be read";
        return false;
    }
    Project& p = *project;
    // Starts from an empty project, so nothing that the caller had put in it before the call
    // survives.
    p = Project{};
    // Games have sound unless they say otherwise.
    p.options.bits |= 1u << 2;
    // Grows by one for each entry added to p.codes, as does codeSource below. Both are read with a
    // code's index in the final checks, so a branch that appends a code must append to all three.
    std::vector<int> codeLine;  // the project.txt line of each code, for the name check
    std::vector<std::pair<std::string, std::string>> codeSource;  // each code's assembly file and text, if any
    std::set<std::string> callable;  // names called that neither the runtime nor the project defines
    // Must be complete before the first line is built, because indices are handed out for assets
    // and codes that come further down.
    const CDeclaredNames declared(manifest);
    // A name in a number's place: a named constant, else the index of an asset the project declares.
    auto resolve = [&declared](const std::string& name, long long* value) {
        // Constants come first, so an asset that shares its name with a named constant cannot be
        // reached by name in a number's place.
        return FindConstant(name, value) || declared.Find(name, value);
    };
    // An object's name where only an object goes (after kind=).
    auto object = [&declared](const std::string& name, long long* value) {
        // Goes through a 32-bit index because that is what the object map holds, while the
        // assembler's lookup wants a long long.
        std::int32_t index = 0;
        if (!declared.Object(name, &index)) return false;
        *value = index;
        return true;
    };
    // The room instances by their ids, and the lines that set the header's last ids, to keep the
    // ids the game hands out at run time clear of them.
    std::vector<SInstanceLine> instanceLines;
    // Stays 0 when the project has no last-instance-id line; line numbers start at 1, so 0 cannot
    // be a real one.
    int lastInstanceLine = 0;
    std::vector<std::pair<int, std::string>> later;  // lines that add to a named asset, built last
    std::vector<std::string> audioFiles;  // the file of each audio entry
    std::vector<int> soundLines;          // the project.txt line of each sound
    int lineNo = 0;
    std::vector<std::string> w;
    // One line of the file: false with the error.
    auto build = [&](const std::string& line, bool deferred) {
        // Returns false so that a branch can report and leave in one statement. It reads lineNo
        // when it is called, which is why the second pass must set lineNo before it builds a
        // postponed line.
        auto fail = [&](const std::string& m) {
            *error = "project.txt line " + std::to_string(lineNo) + ": " + m;
            return false;
        };
        std::string e;
        if (!Split(line, &w, &e)) return fail(e);
        if (w.empty()) return true;
        if (!deferred && AddsToANamedAsset(w[0])) {
            // The raw text is kept and split again in the second pass. A quoting mistake has
            // already been reported by then, because the split above comes before this test.
            later.emplace_back(lineNo, line);
            return true;
        }
        const std::string& k = w[0];
        // Resolves the words for the whole line. Both n and k refer to w, so no branch may change
        // w before the line is done.
        CLineNumbers n(w, resolve);
        // Counts the words after the kind: need(2) wants at least three words in w. A branch whose
        // count fails lets the line fall through to LineFault, which prints the full form.
        auto need = [&](std::size_t count) { return w.size() >= count + 1; };
        // The layer named by words 1 (room) and 2 (layer), or null.
        auto namedLayer = [&]() -> SRoomLayer* {
            // The pointer leads into a vector inside the project and holds only until a room or
            // layer is added, so it is used within the line and not kept.
            for (Room& r : p.rooms)
                if (r.name == w[1])
                    for (SRoomLayer& l : r.layers)
                        if (l.name == w[2]) return &l;
            return nullptr;
        };
        // Gives an index that may lie beyond the codes built so far. Branches that run in the
        // first pass store it; those that subscript p.codes with it run in the second.
        auto code = [&](const std::string& name, std::uint32_t* out) { return declared.CodeEntry(name, out); };
        Header& h = p.header;
        if (k == "version" && need(1)) h.bytecodeVersion = static_cast<int>(n[0]);
        else if (k == "major" && need(1)) h.majorVersion = static_cast<std::uint32_t>(n[0]);
        else if (k == "debug-disabled" && need(1)) h.debugDisabled = static_cast<std::uint8_t>(n[0]);
        else if (k == "name" && need(1)) h.projectName = w[1];
        else if (k == "display" && need(1)) h.displayName = w[1];
        else if (k == "config" && need(1)) h.configName = w[1];
        else if (k == "file-name" && need(1)) h.fileName = w[1];
        else if (k == "game-id" && need(1)) h.gameId = static_cast<std::int32_t>(n[0]);
        else if (k == "rollback-value" && need(1)) h.rollbackValue = std::strtoull(w[1].c_str(), nullptr, 0);
        else if (k == "window" && need(2)) {
            h.windowWidth = static_cast<std::int32_t>(n[0]);
            h.windowHeight = static_cast<std::int32_t>(n[1]);
        } else if (k == "flags" && need(1)) h.flags = static_cast<std::uint32_t>(n[0]);
        else if (k == "port" && need(1)) h.debuggerPort = static_cast<std::int32_t>(n[0]);
        else if (k == "room-order") {
            // Appends, so the order may be spread over several lines. The words go through the
            // same lookup as other numbers, which is what lets rooms be given by name.
            for (std::size_t i = 0; i + 1 < w.size(); ++i) h.roomOrder.push_back(static_cast<std::int32_t>(n[i]));
        } else if (k == "game-speed" && need(1)) h.gameSpeed = std::strtof(w[1].c_str(), nullptr);
        else if (k == "last-instance-id" && need(1)) {
            h.lastInstanceId = static_cast<std::int32_t>(n[0]);
            // Remembered for the check after both passes, which behaves differently when the
            // project gave the value itself.
            lastInstanceLine = lineNo;
        } else if (k == "last-tile-id" && need(1)) h.lastTileId = static_cast<std::int32_t>(n[0]);
        else if (k == "no-options") p.hasOptions = false;
        else if (k == "options" && need(1)) p.options.newLayout = w[1] != "old";
        else if (k == "option-version" && need(1)) p.options.layoutVersion = static_cast<std::int32_t>(n[0]);
        else if (k == "option" && need(2)) {
            long long bit = -1;
            for (const auto& [name, b] : kOptionNames)
                if (w[1] == name) bit = b;
            // A word that is no option name may still be a bit number, as in "option 5 on". The
            // number is tried second, so the names win.
            if (bit < 0 && !Number(w[1], &bit)) {
                std::vector<std::string> names;
                for (const auto& [name, b] : kOptionNames) names.push_back(name);
                return fail(NoneOf("option", w[1], names) + ", or a bit number");
            }
            // Keeps the shift below valid: shifting a 32-bit value by 32 or more, or by a negative
            // amount, is undefined.
            if (bit < 0 || bit > 31) return fail("option bit out of range");
            bool on = w[2] == "on" || w[2] == "1" || w[2] == "true";
            // Changes the one bit and keeps the rest. "option audio off" clears 1 << 2 = 4. A word
            // other than on, 1 or true counts as off.
            p.options.bits = on ? (p.options.bits | (1u << bit)) : (p.options.bits & ~(1u << bit));
        } else if (k == "colour" && need(1)) p.options.windowColour = static_cast<std::uint32_t>(n[0]);
        else if (k == "constant" && need(2)) p.options.constants.emplace_back(w[1], w[2]);
        else if (k == "entries") {
            p.hasLanguages = true;
            // Replaces the list, so a second "entries" line overrides the first, while each
            // "language" line adds a language.
            p.languages.entryNames.assign(w.begin() + 1, w.end());
        } else if (k == "language" && need(2)) {
            p.hasLanguages = true;
            // The texts start at word 3. The branch asks for two words after the kind, so that
            // position is at worst the end of the line and gives a language without texts.
            p.languages.languages.push_back({w[1], w[2], std::vector<std::string>(w.begin() + 3, w.end())});
        } else if (k == "string" && need(1)) p.strings.push_back(w[1]);
        else if (k == "feature" && need(1)) p.features.push_back(w[1]);
        else if (k == "page" && need(2)) {
            TexturePage t;
            t.width = static_cast<std::int32_t>(n[0]);
            t.height = static_cast<std::int32_t>(n[1]);
            for (std::size_t i = 3; i + 1 < w.size(); i += 2) {
                long long v = 0;
                // The value is read before the field is known. For "image" the word is a file name
                // and the failed read does not matter. Named constants and asset names are not
                // looked up here, unlike in most other number places.
                Number(w[i + 1], &v);
                if (w[i] == "file") t.fileNumber = static_cast<std::int32_t>(v);
                else if (w[i] == "flags") t.flags = static_cast<std::uint32_t>(v);
                else if (w[i] == "mips") t.mipLevels = static_cast<std::uint32_t>(v);
                else if (w[i] == "external") t.external = v != 0;
                else if (w[i] == "image") {
                    std::string bytes;
                    if (!ReadFile(folder + "/" + w[i + 1], &bytes)) return fail(w[i + 1] + ": cannot be read");
                    t.image.assign(bytes.begin(), bytes.end());
                } else return fail("unknown page field " + w[i]);
            }
            p.pages.push_back(t);
        } else if (k == "audio" && need(1)) {
            std::string bytes;
            if (!ReadFile(folder + "/" + w[1], &bytes)) return fail(w[1] + ": cannot be read");
            p.audio.push_back({std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
            // Kept in step with p.audio, so a sound's data index finds both the bytes and the file
            // name for SoundFault's messages.
            audioFiles.push_back(w[1]);
        } else if (k == "audio-group" && need(1)) {
            p.audioGroups.push_back(w[1]);
        } else if (k == "sound" && need(1)) {
            Sound snd;
            snd.name = w[1];
            // Settings come in pairs of name and value. With i on the setting's name, n[i] is the
            // number in the word after it, because n leaves out the line's first word; w[i + 1] is
            // the same word as text.
            for (std::size_t i = 2; i + 1 < w.size(); i += 2) {
                if (w[i] == "kind") snd.kind = static_cast<std::int32_t>(n[i]);
                else if (w[i] == "file") snd.fileName = w[i + 1];
                else if (w[i] == "volume") snd.volume = std::strtof(w[i + 1].c_str(), nullptr);
                else if (w[i] == "group") snd.group = static_cast<std::int32_t>(n[i]);
                else if (w[i] == "data") snd.dataIndex = static_cast<std::int32_t>(n[i]);
                else return fail(NoneOf("sound setting", w[i], {"kind", "file", "volume", "group", "data"}));
            }
            p.sounds.push_back(snd);
            // One entry per sound, read by the check after both passes to name the line at fault.
            soundLines.push_back(lineNo);
        } else if (k == "texture-group" && need(4)) {
            TextureGroup g;
            g.name = w[1];
            g.loadType = static_cast<std::int32_t>(n[1]);
            // A lone "-" stands for an empty text, here and in the extension below.
            g.directory = w[3] == "-" ? "" : w[3];
            g.extension = w[4] == "-" ? "" : w[4];
            // Here i is the position of the value itself in w, hence n[i - 1]. The same shift
            // appears wherever a list takes up the rest of a line.
            for (std::size_t i = 5; i < w.size(); ++i) g.textures.push_back(static_cast<std::int32_t>(n[i - 1]));
            p.textureGroups.push_back(g);
        } else if (k == "embedded" && need(2)) {
            p.embeddedImages.push_back({w[1], static_cast<std::int32_t>(n[1])});
        } else if (k == "tpag" && need(11)) {
            TexturePageEntry t;
            // The fields stand in the order in which the line gives them, so n[0] goes to x and
            // n[10] to the page. Changing the order here changes the file format. The values are
            // cut to 16 bits.
            std::int16_t* f[] = {&t.x, &t.y, &t.width, &t.height, &t.xOffset, &t.yOffset, &t.cropWidth,
                                 &t.cropHeight, &t.frameWidth, &t.frameHeight, &t.page};
            for (int i = 0; i < 11; ++i) *f[i] = static_cast<std::int16_t>(n[static_cast<std::size_t>(i)]);
            p.tpag.push_back(t);
        } else if (k == "code" && need(2)) {
            Code c;
            c.name = w[1];
            std::string text;
            if (!ReadFile(folder + "/" + w[2], &text)) return fail(w[2] + ": cannot be read");
            std::string m;
            bool assembly = w[2].size() > 4 && w[2].compare(w[2].size() - 4, 4, ".asm") == 0;
            // Assembly gets both lookups, so its push operands may use constants and asset names,
            // also of assets declared further down. The listing form takes plain numbers and gets
            // neither.
            if (!(assembly ? AssembleCode(text, &c, &m, resolve, object) : ParseWords(text, &c, &m))) return fail(w[2] + ": " + m);
            // "unchecked": code the runtime must refuse, written on purpose (its loader's tests).
            const bool unchecked = w.size() > 3 && w[3] == "unchecked";
            if (w.size() > 3 && !unchecked) return fail(NoneOf("code setting", w[3], {"unchecked"}));
            codeLine.push_back(lineNo);
            // An empty file name marks a code that the verifier pass skips: plain listings and
            // code marked "unchecked". The text is kept for the rest, so that an error can quote
            // the refused instruction.
            codeSource.emplace_back(assembly && !unchecked ? w[2] : "", assembly && !unchecked ? text : "");
            p.codes.push_back(std::move(c));
        } else if (k == "shares" && need(3)) {
            // The code whose block is shared may stand further down, as its index comes from the
            // declared names. This entry has no words of its own, only an offset into the other's
            // block.
            std::uint32_t other;
            if (!code(w[2], &other)) return fail("unknown code " + w[2]);
            Code c;
            c.name = w[1];
            c.sharesBlockOf = static_cast<int>(other);
            c.startOffset = static_cast<std::uint32_t>(n[2]);
            codeLine.push_back(lineNo);
            // No source is recorded. The shared block is verified once, with the code that owns
            // it, and this entry's start offset is passed along there.
            codeSource.emplace_back();
            p.codes.push_back(std::move(c));
        } else if ((k == "locals" || k == "args") && need(2)) {
            std::uint32_t i;
            // These lines are built in the second pass, when each declared code has its entry, so
            // the index can be used as a subscript straight away.
            if (!code(w[1], &i)) return fail("unknown code " + w[1]);
            (k == "locals" ? p.codes[i].locals : p.codes[i].argsWord) = static_cast<std::uint16_t>(n[1]);
        } else if (k == "script" && need(2)) {
            std::uint32_t i;
            if (!code(w[2], &i)) return fail("unknown code " + w[2]);
            p.scripts.push_back({w[1], i, false});
        } else if (k == "empty-script") p.scripts.push_back({"", 0, true});
        else if (k == "object" && need(1)) {
            Object o;
            o.name = w[1];
            // A setting with a number is read with n[i++] and one with a float or name with
            // w[++i]; both leave i on the value, and the loop then moves past it. For "sprite" at
            // word 2, n[2] is word 3, i becomes 3 and the next setting is looked for at 4. Mixing
            // the two forms would read the wrong word.
            for (std::size_t i = 2; i < w.size(); ++i) {
                const std::string& f = w[i];
                // A setting that needs a value but ends the line fails its test and falls through
                // to the error at the end of the chain.
                const bool valued = i + 1 < w.size();
                if (f == "solid") o.solid = true;
                else if (f == "persistent") o.persistent = true;
                else if (f == "managed") o.managed = true;
                else if (f == "invisible") o.visible = false;
                else if (f == "physics") o.physics = true;
                else if (f == "sensor") o.sensor = true;
                else if (f == "asleep") o.awake = false;
                else if (f == "kinematic") o.kinematic = true;
                else if (f == "shape" && valued) o.shape = static_cast<std::int32_t>(n[i++]);
                else if (f == "group" && valued) o.group = static_cast<std::int32_t>(n[i++]);
                else if (f == "density" && valued) o.density = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "restitution" && valued) o.restitution = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "friction" && valued) o.friction = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "linear-damping" && valued) o.linearDamping = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "angular-damping" && valued) o.angularDamping = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "point" && i + 2 < w.size()) {
                    // Takes two words after the setting, so i is moved on by two. The setting may
                    // be repeated, and the points keep the order of the line.
                    o.points.emplace_back(std::strtof(w[i + 1].c_str(), nullptr), std::strtof(w[i + 2].c_str(), nullptr));
                    i += 2;
                }
                else if (f == "sprite" && valued) o.sprite = static_cast<std::uint32_t>(n[i++]);
                else if (f == "depth" && valued) o.depth = static_cast<std::int32_t>(n[i++]);
                else if (f == "parent" && valued) {
                    // Looks among objects only, so a sprite of the same name cannot be taken by
                    // mistake. The parent may be declared later in the file. After ++i the word in
                    // the message is the parent's name.
                    if (!declared.Object(w[++i], &o.parent)) return fail("unknown parent object " + w[i]);
                } else
                    return fail(NoneOf("object setting", f,
                                       {"solid", "persistent", "managed", "invisible", "physics", "sensor", "asleep",
                                        "kinematic", "shape", "group", "density", "restitution", "friction",
                                        "linear-damping", "angular-damping", "point", "sprite", "depth", "parent"}));
            }
            p.objects.push_back(std::move(o));
        } else if (k == "event" && need(3)) {
            std::int32_t object = -1;
            if (!declared.Object(w[1], &object)) return fail("unknown object " + w[1]);
            // The third value is the code's index, and -1 stands for an event given without code.
            SObjectEvent e{static_cast<std::int32_t>(n[1]), static_cast<std::int32_t>(n[2]), -1};
            if (w.size() > 4) {
                std::uint32_t i;
                if (!code(w[4], &i)) return fail("unknown code " + w[4]);
                e.codeIndex = static_cast<std::int32_t>(i);
            }
            // Safe as a subscript because event lines are built after the object lines.
            p.objects[static_cast<std::size_t>(object)].events.push_back(e);
        }
        else if (k == "room" && need(1)) {
            Room r;
            r.name = w[1];
            for (std::size_t i = 2; i < w.size(); ++i) {
                const std::string& f = w[i];
                const bool valued = i + 1 < w.size();
                if (f == "persistent") r.persistent = 1;
                else if (f == "empty") r.empty = true;
                else if (f == "size" && i + 2 < w.size()) {
                    // With i on "size", n[i] and n[i + 1] are the two words after it, and i then
                    // skips both.
                    r.width = static_cast<std::int32_t>(n[i]);
                    r.height = static_cast<std::int32_t>(n[i + 1]);
                    i += 2;
                } else if (f == "speed" && valued) r.speed = static_cast<std::int32_t>(n[i++]);
                else if (f == "physics") r.physics = 1;
                else if (f == "gravity" && i + 2 < w.size()) {
                    r.gravityX = std::strtof(w[i + 1].c_str(), nullptr);
                    r.gravityY = std::strtof(w[i + 2].c_str(), nullptr);
                    i += 2;
                } else if (f == "scale" && valued) r.pixelsToMetres = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "format" && valued) r.formatVersion = static_cast<std::int16_t>(n[i++]);
                else if (f == "caption" && valued) r.caption = w[++i];
                else if (f == "code" && valued) {
                    std::uint32_t c;
                    if (!code(w[++i], &c)) return fail("unknown code " + w[i]);
                    r.creationCode = static_cast<std::int32_t>(c);
                } else
                    return fail(NoneOf("room setting", f,
                                       {"persistent", "empty", "size", "speed", "physics", "gravity", "scale", "format",
                                        "caption", "code"}));
            }
            p.rooms.push_back(std::move(r));
        } else if (k == "room-instance" && need(5)) {
            // room-instance ROOM OBJECT X Y ID [CODE]
            Room* room = nullptr;
            // There is no break, so the last room of that name is used. The pointer is good for
            // this line, in which no room is added.
            for (Room& r : p.rooms)
                if (r.name == w[1]) room = &r;
            if (!room) return fail("unknown room " + w[1]);
            SRoomInstance ri;
            if (!declared.Object(w[2], &ri.object)) return fail("unknown object " + w[2]);
            ri.x = static_cast<std::int32_t>(n[2]);
            ri.y = static_cast<std::int32_t>(n[3]);
            ri.id = static_cast<std::int32_t>(n[4]);
            // The object, position and id fill words 2 to 5, so a creation code, if given, is word
            // 6.
            if (w.size() > 6) {
                std::uint32_t c;
                if (!code(w[6], &c)) return fail("unknown code " + w[6]);
                ri.creationCode = static_cast<std::int32_t>(c);
            }
            room->instances.push_back(ri);
            // Collected for the check of last-instance-id, which needs the highest id over all
            // rooms.
            instanceLines.push_back({ri.id, lineNo, room->name});
        }
        else if (k == "sprite" && need(3)) {
            // sprite NAME WIDTH HEIGHT [origin X Y] [speed FPS] frames TPAG...
            Sprite sp;
            sp.name = w[1];
            sp.width = static_cast<std::int32_t>(n[1]);
            sp.height = static_cast<std::int32_t>(n[2]);
            // The bounding box covers the whole image, with inclusive edges: a sprite 32 wide has
            // its right edge at 31.
            sp.bboxRight = sp.width - 1;
            sp.bboxBottom = sp.height - 1;
            for (std::size_t i = 4; i < w.size(); ++i) {
                if (w[i] == "origin" && i + 2 < w.size()) {
                    sp.xOrigin = static_cast<std::int32_t>(n[i]);
                    sp.yOrigin = static_cast<std::int32_t>(n[i + 1]);
                    i += 2;
                } else if (w[i] == "speed" && i + 1 < w.size()) {
                    sp.playbackSpeed = std::strtof(w[++i].c_str(), nullptr);
                } else if (w[i] == "frames") {
                    // Takes the rest of the line, so "frames" has to be the last setting; an
                    // "origin" after it would be read as a frame and reported as an unknown
                    // constant.
                    for (++i; i < w.size(); ++i) sp.frames.push_back(static_cast<std::int32_t>(n[i - 1]));
                } else return fail(NoneOf("sprite setting", w[i], {"origin", "speed", "frames"}));
            }
            p.sprites.push_back(std::move(sp));
        } else if ((k == "sprite-sequence" && need(1)) || (k == "sprite-frame" && need(4)) ||
                   (k == "sprite-message" && need(2))) {
            // sprite-sequence SPRITE | sprite-frame SPRITE POSITION LENGTH IMAGE |
            // sprite-message SPRITE POSITION TEXT...: the sprite's own sequence (its playback
            // speed and type), a key of its frames track, a key of its messages
            Sprite* sp = nullptr;
            for (Sprite& s : p.sprites)
                if (s.name == w[1]) sp = &s;
            if (!sp) return fail("unknown sprite " + w[1]);
            // Raises the entry version to at least 2 now that the sprite carries a sequence, and
            // does not lower one that is already higher.
            sp->entryVersion = std::max(sp->entryVersion, 2);
            Sequence& q = sp->sequence;
            // The first of these lines to name the sprite creates its sequence; later ones add to
            // it. The speed copied here is final, because sprite lines are built in the first
            // pass.
            if (!sp->hasSequence) {
                sp->hasSequence = true;
                q.name = sp->name;
                q.playbackSpeed = sp->playbackSpeed;
                q.playbackSpeedType = sp->playbackSpeedType;
            }
            SSeqKeyframe key;
            key.position = w.size() > 2 ? std::strtof(w[2].c_str(), nullptr) : 0;
            key.channels.resize(1);
            if (k == "sprite-frame") {
                // The frames share one track, made when the first frame arrives. Messages are
                // stored on the sequence itself, so a sprite with messages alone gets no track.
                if (q.tracks.empty()) {
                    q.tracks.resize(1);
                    q.tracks[0].typeName = "ZNSpriteFramesTrack";
                    q.tracks[0].name = "frames";
                }
                key.length = std::strtof(w[3].c_str(), nullptr);
                // Word 4, the image, is n[3].
                key.channels[0].ints[0] = static_cast<std::int32_t>(n[3]);
                q.tracks[0].keyframes.push_back(key);
            } else if (k == "sprite-message") {
                key.channels[0].texts.assign(w.begin() + 3, w.end());
                q.messages.push_back(key);
            }
            // The sequence grows to the end of the key that reaches furthest: a frame at position
            // 2 with length 1 makes it at least 3 long. Keys may therefore be given in any order.
            if (k != "sprite-sequence") q.length = std::max(q.length, key.position + key.length);
        } else if (k == "font" && need(3) && IsFontFile(w[2])) {
            // font NAME FILE SIZE [FIRST LAST]: drawn from a TrueType file (32 to 127 by default)
            const std::string path = w[2][0] == '/' ? w[2] : folder + "/" + w[2];
            std::string bytes, m;
            if (!ReadFile(path, &bytes)) return fail(w[2] + ": cannot be read");
            const bool range = w.size() > 5;
            // The range is both ends or neither: the line has four words or six. Five would give a
            // first character without a last.
            if (w.size() == 5 || w.size() > 6) return fail("a font from a file takes NAME FILE SIZE [FIRST LAST]");
            // This appends a texture page and a page entry of its own, so a "page" or "tpag" line
            // that comes after it gets an index one higher. Projects that refer to pages by number
            // have to count these in.
            if (!AddTrueTypeFont(w[1], std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                 std::strtof(w[3].c_str(), nullptr), range ? static_cast<int>(n[3]) : 32,
                                 range ? static_cast<int>(n[4]) : 127, &p, &m))
                return fail(w[2] + ": " + m);
        } else if (k == "font" && need(5)) {
            // font NAME FACE SIZE FIRST LAST [tpag N] [bold] [italic] [charset N] [aa N] [scale X Y]
            //      [ascender OFFSET ASCENDER]
            Font f;
            f.name = w[1];
            f.faceName = w[2] == "-" ? "" : w[2];
            f.size = std::strtof(w[3].c_str(), nullptr);
            // Three values share this word: the first character in the low 16 bits, the charset in
            // bits 16 to 23 and the aa value plus one from bit 24. First 32 with "charset 1" and
            // "aa 2" gives 0x20 + 0x10000 + 0x3000000 = 0x03010020. The mask keeps the first
            // character out of the other two.
            f.rangeWord = static_cast<std::uint32_t>(n[3]) & 0xFFFFu;
            f.last = static_cast<std::int32_t>(n[4]);
            for (std::size_t i = 6; i < w.size(); ++i) {
                if (w[i] == "tpag" && i + 1 < w.size()) f.tpag = static_cast<std::int32_t>(n[i++]);
                else if (w[i] == "bold") f.bold = true;
                else if (w[i] == "italic") f.italic = true;
                else if (w[i] == "charset" && i + 1 < w.size()) f.rangeWord |= (static_cast<std::uint32_t>(n[i++]) & 0xFFu) << 16;
                else if (w[i] == "aa" && i + 1 < w.size()) f.rangeWord |= static_cast<std::uint32_t>(n[i++] + 1) << 24;
                else if (w[i] == "scale" && i + 2 < w.size()) {
                    f.scaleX = std::strtof(w[i + 1].c_str(), nullptr);
                    f.scaleY = std::strtof(w[i + 2].c_str(), nullptr);
                    i += 2;
                } else if (w[i] == "ascender" && i + 2 < w.size()) {
                    f.ascenderOffset = static_cast<std::int32_t>(n[i]);
                    f.ascender = static_cast<std::int32_t>(n[i + 1]);
                    i += 2;
                } else return fail("unknown font setting '" + w[i] + "'");
            }
            p.fonts.push_back(std::move(f));
        } else if (k == "glyph" && need(7)) {
            // glyph CHAR X Y W H SHIFT OFFSET [kern OTHER AMOUNT]...: a glyph of the last font
            if (p.fonts.empty()) return fail("a glyph before any font");
            FontGlyph g;
            g.character = static_cast<std::uint16_t>(n[0]);
            // In the order of the line: n[0] is the character, so n[1] to n[6] fill x to offset.
            std::int16_t* fields[] = {&g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
            for (std::size_t i = 0; i < 6; ++i) *fields[i] = static_cast<std::int16_t>(n[i + 1]);
            // Kerning comes in groups of three: the word kern, the other character and the amount.
            // An incomplete last group fails like an unknown word, so nothing is read past the
            // end.
            for (std::size_t i = 8; i < w.size(); i += 3) {
                if (w[i] != "kern" || i + 2 >= w.size()) return fail("unknown glyph setting '" + w[i] + "'");
                g.kerning.push_back({static_cast<std::int16_t>(n[i]), static_cast<std::int16_t>(n[i + 1])});
            }
            p.fonts.back().glyphs.push_back(std::move(g));
        } else if (k == "background" && need(2)) {
            Background bg;
            bg.name = w[1];
            bg.tpag = static_cast<std::int32_t>(n[1]);
            bg.tilesetVersion = 1;
            p.backgrounds.push_back(std::move(bg));
        } else if (k == "tileset" && need(7)) {
            // tileset NAME TPAG TILE_W TILE_H COLUMNS FRAMES_PER_TILE FRAME_TIME_US TILE_ID...
            Background bg;
            bg.name = w[1];
            bg.tpag = static_cast<std::int32_t>(n[1]);
            bg.tileWidth = static_cast<std::int32_t>(n[2]);
            bg.tileHeight = static_cast<std::int32_t>(n[3]);
            bg.tileColumns = static_cast<std::int32_t>(n[4]);
            bg.framesPerTile = static_cast<std::int32_t>(n[5]);
            bg.frameTime = n[6];
            for (std::size_t i = 8; i < w.size(); ++i) bg.tileIds.push_back(static_cast<std::uint32_t>(n[i - 1]));
            // The zero test must come first, since the remainder by zero is undefined. Six ids at
            // two frames per tile make three tiles; seven are refused. No ids at all pass and give
            // a tile count of 0.
            if (bg.framesPerTile <= 0 || bg.tileIds.size() % static_cast<std::size_t>(bg.framesPerTile) != 0)
                return fail("tile ids of tileset " + bg.name + " are not whole tiles");
            bg.tileCount = static_cast<std::int32_t>(bg.tileIds.size()) / bg.framesPerTile;
            p.backgrounds.push_back(std::move(bg));
        } else if (k == "layer" && need(5)) {
            // layer ROOM NAME ID DEPTH KIND [settings]; KIND background, instances, assets or tiles
            Room* room = nullptr;
            for (Room& r : p.rooms)
                if (r.name == w[1]) room = &r;
            if (!room) return fail("unknown room " + w[1]);
            SRoomLayer l;
            l.name = w[2];
            l.id = static_cast<std::int32_t>(n[2]);
            l.depth = static_cast<std::int32_t>(n[3]);
            const std::string& kind = w[5];
            // Turns the word into the number stored for the layer; 0 is not used by a known kind
            // and marks a word that matched none.
            l.kind = kind == "background" ? 1 : kind == "instances" ? 2 : kind == "assets" ? 3 : kind == "tiles" ? 4
                   : kind == "effect"   ? 6
                                        : 0;
            if (l.kind == 0) return fail(NoneOf("layer kind", kind, {"background", "instances", "assets", "tiles", "effect"}));
            for (std::size_t i = 6; i < w.size(); ++i) {
                const std::string& f = w[i];
                const bool valued = i + 1 < w.size();
                if (f == "hidden") l.visible = 0;
                else if (f == "htiled") l.bgTileH = 1;
                else if (f == "vtiled") l.bgTileV = 1;
                else if (f == "stretch") l.bgStretch = 1;
                else if (f == "x" && valued) l.x = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "y" && valued) l.y = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "hspeed" && valued) l.hspeed = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "vspeed" && valued) l.vspeed = std::strtof(w[++i].c_str(), nullptr);
                else if (f == "sprite" && valued) l.bgSprite = static_cast<std::int32_t>(n[i++]);
                else if (f == "colour" && valued) l.bgColour = static_cast<std::uint32_t>(n[i++]);
                else if (f == "tileset" && valued) l.tileset = static_cast<std::int32_t>(n[i++]);
                else if (f == "size" && i + 2 < w.size()) {
                    l.mapWidth = static_cast<std::int32_t>(n[i]);
                    l.mapHeight = static_cast<std::int32_t>(n[i + 1]);
                    i += 2;
                } else if (f == "ids") {
                    // "ids" takes the remaining words as instance ids, so other settings must
                    // stand before it.
                    for (++i; i < w.size(); ++i) l.instanceIds.push_back(static_cast<std::int32_t>(n[i - 1]));
                } else
                    return fail(NoneOf("layer setting", f,
                                       {"hidden", "htiled", "vtiled", "stretch", "x", "y", "hspeed", "vspeed", "sprite",
                                        "colour", "tileset", "size", "ids"}));
            }
            room->layers.push_back(std::move(l));
        } else if (k == "layer-cells" && need(2)) {
            // layer-cells ROOM LAYER CELL...: appended row by row
            SRoomLayer* layer = namedLayer();
            // Layers and the lines that fill them are all postponed, and keep their order among
            // themselves. A "layer" line must therefore still come before the cells, effects and
            // sequences that name it.
            if (!layer) return fail("unknown layer " + w[1] + " " + w[2]);
            // Words 1 and 2 are names, so the cells start at word 3. Several lines for one layer
            // add up, which lets a map be written one row per line.
            for (std::size_t i = 3; i < w.size(); ++i) layer->cells.push_back(static_cast<std::uint32_t>(n[i - 1]));
        } else if (k == "layer-fx" && need(3)) {
            // layer-fx ROOM LAYER TYPE [disabled] [float|colour|text NAME VALUE]...: the layer's effect record
            SRoomLayer* layer = namedLayer();
            if (!layer) return fail("unknown layer " + w[1] + " " + w[2]);
            layer->effectType = w[3];
            for (std::size_t i = 4; i < w.size(); ++i) {
                const std::string& f = w[i];
                // -1 covers both "disabled", which is tested first below, and unknown words. The
                // value of a parameter is kept as text whatever its type, so names of constants
                // are not looked up in it.
                const std::int32_t type = f == "float" ? 0 : f == "colour" ? 1 : f == "text" ? 2 : -1;
                if (f == "disabled") layer->effectsEnabled = 0;
                else if (type >= 0 && i + 2 < w.size()) {
                    layer->effectParams.push_back({type, w[i + 1], w[i + 2]});
                    i += 2;
                } else return fail("unknown or incomplete layer-fx setting '" + f + "'");
            }
        } else if (k == "effect" && need(2)) {
            // effect NAME FILE | effect NAME json TEXT: a filter or effect definition (FEDS)
            EffectDefinition d{w[1], {}};
            // The text is a single word, so JSON with spaces has to be quoted and its own quotes
            // escaped. With "json" as the last word of the line there is no text, and it is taken
            // as a file name.
            if (w[2] == "json" && need(3)) d.json = w[3];
            else if (!ReadFile(folder + "/" + w[2], &d.json)) return fail(w[2] + ": cannot be read");
            p.effects.push_back(std::move(d));
        } else if (k == "sequence" && need(3)) {
            // sequence NAME LENGTH SPEED [loop] [origin X Y]: SPEED in frames per second
            Sequence q;
            q.name = w[1];
            q.length = std::strtof(w[2].c_str(), nullptr);
            q.playbackSpeed = std::strtof(w[3].c_str(), nullptr);
            for (std::size_t i = 4; i < w.size(); ++i) {
                if (w[i] == "loop") q.loopmode = 1;
                else if (w[i] == "origin" && i + 2 < w.size()) {
                    q.xorigin = static_cast<std::int32_t>(n[i]);
                    q.yorigin = static_cast<std::int32_t>(n[i + 1]);
                    i += 2;
                } else return fail("unknown sequence setting '" + w[i] + "'");
            }
            p.sequences.push_back(std::move(q));
        } else if (k == "sequence-graphic" && need(2)) {
            // sequence-graphic SEQUENCE SPRITE [position X Y] [scale X Y] [rotation FROM TO]: a
            // graphic track keyed over the whole sequence; the rotation turns across it
            Sequence* q = nullptr;
            for (Sequence& s : p.sequences)
                if (s.name == w[1]) q = &s;
            if (!q) return fail("unknown sequence " + w[1]);
            SSeqTrack t;
            t.typeName = "ZNGraphicTrack";
            t.name = "graphic";
            SSeqKeyframe key;
            // The sequence's length is already final here, because "sequence" lines belong to the
            // first pass.
            key.length = q->length;
            key.channels.resize(1);
            key.channels[0].ints[0] = static_cast<std::int32_t>(n[1]);
            t.keyframes.push_back(key);
            for (std::size_t i = 3; i + 2 < w.size(); i += 3) {
                if (w[i] != "position" && w[i] != "scale" && w[i] != "rotation")
                    return fail("unknown graphic track setting '" + w[i] + "'");
                SSeqTrack param;
                param.typeName = "ZNRealTrack";
                param.name = w[i];
                const float a = std::strtof(w[i + 1].c_str(), nullptr), b = std::strtof(w[i + 2].c_str(), nullptr);
                // A position or scale is one key over the whole sequence with two channels, x and
                // y. A rotation is two keys with one channel. With length 60, "scale 2 3" gives a
                // key at 0 of length 60 with channels 2 and 3; "rotation 0 360" gives a key of
                // value 0 at position 0 and one of value 360 at position 60, each of length 1,
                // with interpolation switched on between them.
                const bool turning = w[i] == "rotation";
                param.interpolation = turning ? 1 : 0;
                for (int k2 = 0; k2 < (turning ? 2 : 1); ++k2) {
                    SSeqKeyframe pk;
                    pk.position = k2 == 0 ? 0 : q->length;
                    pk.length = k2 == 0 && !turning ? q->length : 1;
                    for (std::int32_t c = 0; c < (turning ? 1 : 2); ++c) {
                        SSeqChannel ch;
                        ch.channel = c;
                        ch.value = turning ? (k2 == 0 ? a : b) : (c == 0 ? a : b);
                        ch.ints[1] = -1;
                        pk.channels.push_back(ch);
                    }
                    param.keyframes.push_back(pk);
                }
                t.subTracks.push_back(std::move(param));
            }
            q->tracks.push_back(std::move(t));
        } else if (k == "layer-sequence" && need(5)) {
            // layer-sequence ROOM LAYER SEQUENCE X Y [scale X Y] [angle A] [head H]: on an assets layer
            SRoomLayer* layer = namedLayer();
            if (!layer) return fail("unknown layer " + w[1] + " " + w[2]);
            SRoomLayerAsset a;
            a.name = w[3];
            // -1 marks a sequence not found yet. The loop does not stop early, so the last
            // sequence of that name is taken. The lookup is limited to sequences, so another asset
            // of the same name does not get in the way.
            a.index = -1;
            for (std::size_t i = 0; i < p.sequences.size(); ++i)
                if (p.sequences[i].name == w[3]) a.index = static_cast<std::int32_t>(i);
            if (a.index < 0) return fail("unknown sequence " + w[3]);
            // Words 4 and 5, the position, are n[3] and n[4]; the settings begin at word 6.
            a.x = static_cast<std::int32_t>(n[3]);
            a.y = static_cast<std::int32_t>(n[4]);
            for (std::size_t i = 6; i < w.size(); ++i) {
                if (w[i] == "scale" && i + 2 < w.size()) {
                    a.xscale = std::strtof(w[i + 1].c_str(), nullptr);
                    a.yscale = std::strtof(w[i + 2].c_str(), nullptr);
                    i += 2;
                } else if (w[i] == "angle" && i + 1 < w.size()) a.angle = std::strtof(w[++i].c_str(), nullptr);
                else if (w[i] == "head" && i + 1 < w.size()) a.position = std::strtof(w[++i].c_str(), nullptr);
                else return fail("unknown layer sequence setting '" + w[i] + "'");
            }
            layer->sequences.push_back(std::move(a));
        }
        else if (k == "path" && need(1)) {
            Path path;
            path.name = w[1];
            for (std::size_t i = 2; i < w.size(); ++i) {
                if (w[i] == "smooth") path.kind = 1;
                else if (w[i] == "closed") path.closed = true;
                else if (w[i] == "precision" && i + 1 < w.size()) path.precision = static_cast<std::int32_t>(n[i++]);
                else return fail("unknown path setting '" + w[i] + "'");
            }
            p.paths.push_back(std::move(path));
        } else if (k == "point" && need(3)) {
            // Points must follow their own path before another path starts. The name on the line
            // serves as a check of that, not as a search.
            if (p.paths.empty() || p.paths.back().name != w[1]) return fail("point of unknown path " + w[1]);
            PathPoint pt;
            // std::stof throws on a word that is no number or out of range, so a bad coordinate
            // fails the line. The strtof used for most other floats would quietly read it as 0.
            try {
                pt.x = std::stof(w[2]);
                pt.y = std::stof(w[3]);
                if (w.size() > 4) pt.speed = std::stof(w[4]);
            } catch (const std::exception&) {
                return fail("bad point of path " + w[1]);
            }
            p.paths.back().points.push_back(pt);
        } else if (k == "timeline" && need(1)) {
            TimeLine t;
            t.name = w[1];
            p.timelines.push_back(std::move(t));
        } else if (k == "moment" && need(2)) {
            // As with points, the moment must belong to the last timeline declared, and the name
            // confirms it.
            if (p.timelines.empty() || p.timelines.back().name != w[1]) return fail("moment of unknown timeline " + w[1]);
            STimeLineMoment m{static_cast<std::int32_t>(n[1]), -1};
            if (w.size() > 3) {
                std::uint32_t i;
                if (!code(w[3], &i)) return fail("unknown code " + w[3]);
                m.codeIndex = static_cast<std::int32_t>(i);
            }
            p.timelines.back().moments.push_back(m);
        }
        else if (k == "shader" && need(1)) {
            // shader NAME [type N] [version V] [attributes NAME...] | shader - empty
            Shader sh;
            sh.name = w[1];
            for (std::size_t i = 2; i < w.size(); ++i) {
                const bool valued = i + 1 < w.size();
                if (w[i] == "empty") sh.empty = true;
                else if (w[i] == "type" && valued) sh.type = static_cast<std::int32_t>(n[i++]);
                else if (w[i] == "version" && valued) sh.version = static_cast<std::int32_t>(n[i++]);
                else if (w[i] == "attributes") {
                    // The rest of the line is the list of attribute names, even if one of them is
                    // spelt like a setting, so the loop has nothing left to do.
                    sh.attributes.assign(w.begin() + static_cast<std::ptrdiff_t>(i) + 1, w.end());
                    break;
                } else return fail("unknown shader setting '" + w[i] + "'");
            }
            p.shaders.push_back(std::move(sh));
        } else if (k.rfind("shader-", 0) == 0 && need(1)) {
            // shader-code|-error|-absent|-buffer|-variable|-sampler|-input STAGE ...: a stage of the
            // last shader; STAGE is vertex or pixel
            if (p.shaders.empty()) return fail(k + " before any shader");
            if (w[1] != "vertex" && w[1] != "pixel") return fail("shader stage '" + w[1] + "' is not vertex or pixel");
            // Refers into the last shader, so stage lines must follow their own shader before the
            // next one starts.
            SShaderStage& st = w[1] == "vertex" ? p.shaders.back().vertex : p.shaders.back().pixel;
            // Takes a position in w and makes up for the shift of n, so i32(3) is word 3 of the
            // line. The other branches write that shift out by hand.
            auto i32 = [&](std::size_t word) { return static_cast<std::int32_t>(n[word - 1]); };
            if (k == "shader-code" && need(3) && w[2] == "fixture") {
                // Looks up a shader by name in the dxbcasm library instead of reading a file; null
                // means that there is none of that name.
                const char* source = dxbcasm::FindFixtureShader(w[3].c_str());
                if (!source) return fail("unknown fixture shader " + w[3]);
                st.assembly = source;
            } else if (k == "shader-code" && need(2)) {
                // a .asm file is assembled; any other file is byte code as it is
                std::string bytes;
                if (!ReadFile(folder + "/" + w[2], &bytes)) return fail(w[2] + ": cannot be read");
                // The ending decides which field is filled: assembly text is kept as source, other
                // files as finished byte code.
                const bool assembly = w[2].size() > 4 && w[2].compare(w[2].size() - 4, 4, ".asm") == 0;
                if (assembly) st.assembly = bytes;
                else st.byteCode.assign(bytes.begin(), bytes.end());
            } else if (k == "shader-error" && need(2)) {
                st.errorText = w[2];
            } else if (k == "shader-absent") {
                st.present = false;
            } else if (k == "shader-buffer" && need(4)) {
                st.buffers.push_back({w[2], i32(3), i32(4)});
            } else if (k == "shader-variable" && need(5)) {
                // shader-variable STAGE NAME BUFFER OFFSET SIZE [kind K] [columns C] [rows R] [elements E]
                SShaderVariable v;
                v.name = w[2];
                v.buffer = i32(3);
                v.offset = i32(4);
                v.size = i32(5);
                for (std::size_t i = 6; i < w.size(); i += 2) {
                    // Unlike most settings loops, this one reports a name without a value by
                    // itself, before the value is read.
                    if (i + 1 >= w.size()) return fail("shader variable setting '" + w[i] + "' without a value");
                    const std::int32_t value = i32(i + 1);
                    if (w[i] == "kind") v.kind = value;
                    else if (w[i] == "columns") v.columns = value;
                    else if (w[i] == "rows") v.rows = value;
                    else if (w[i] == "elements") v.elements = value;
                    else return fail("unknown shader variable setting '" + w[i] + "'");
                }
                st.variables.push_back(std::move(v));
            } else if (k == "shader-sampler" && need(3)) {
                st.samplers.push_back({w[2], i32(3)});
            } else if (k == "shader-input" && need(2)) {
                // The semantic index may be left out and is then 0.
                st.inputs.push_back({w[2], w.size() > 3 ? i32(3) : 0});
            } else {
                // Reached by a "shader-" line with too few words as well as by a misspelt kind;
                // LineFault tells the two apart.
                return fail(LineFault(k));
            }
        }
        else if (k == "extern" && need(1)) {
            // extern NAME...: functions the code calls that come from elsewhere (an extension
            // given to the project in code, a builtin that a test program registers itself)
            callable.insert(w.begin() + 1, w.end());
        } else if ((k == "global" || k == "game-end") && need(1)) {
            std::uint32_t i;
            if (!code(w[1], &i)) return fail("unknown code " + w[1]);
            (k == "global" ? p.globalInit : p.gameEnd).push_back(i);
        } else if (k == "chunk" && need(1)) {
            // Without a file the chunk is added with an empty body.
            SRawChunk c{w[1], {}};
            if (w.size() > 2) {
                std::string bytes;
                if (!ReadFile(folder + "/" + w[2], &bytes)) return fail(w[2] + ": cannot be read");
                c.body.assign(bytes.begin(), bytes.end());
            }
            p.extraChunks.push_back(std::move(c));
        } else {
            return fail(LineFault(k));
        }
        // Checked last, when the branch has read what it takes as numbers. The line has changed
        // the project by now, which does no harm because the whole load fails.
        if (!n.Unknown().empty()) return fail("unknown constant '" + n.Unknown() + "'");
        return true;
    };
    {
        std::istringstream in(manifest);
        std::string line;
        while (std::getline(in, line)) {
            // Counts blank, comment and postponed lines too, so the number matches what an editor
            // shows.
            ++lineNo;
            if (!build(line, false)) return false;
        }
    }
    for (const auto& [number, line] : later) {
        // Restores the line's own number, so a fault found in the second pass still points to its
        // place in the file. With deferred set, build does not add to the list that is being
        // walked here.
        lineNo = number;
        if (!build(line, true)) return false;
    }
    // A new instance takes the header's last instance id plus one: below an id a room already
    // gives it would collide with that instance. (Legacy tiles, whose ids count the same way,
    // have no line here.)
    if (!instanceLines.empty()) {
        // Rooms may share one list of ids, so the highest over the whole project counts. When
        // several instances have it, the first in the file is the one reported.
        const SInstanceLine& top = *std::max_element(
            instanceLines.begin(), instanceLines.end(),
            [](const SInstanceLine& a, const SInstanceLine& b) { return a.id < b.id; });
        // With no line given, the highest id in use becomes the last id. A given value may be
        // equal to it, since the next instance takes one more: with a top id of 100005, 100005
        // passes and 100000 fails.
        if (!lastInstanceLine) {
            p.header.lastInstanceId = top.id;
        } else if (p.header.lastInstanceId < top.id) {
            *error = "project.txt line " + std::to_string(lastInstanceLine) + ": last-instance-id " +
                     std::to_string(p.header.lastInstanceId) + " is below the id " + std::to_string(top.id) +
                     " of an instance of room " + top.room + " (line " + std::to_string(top.line) +
                     "): instances made while the game runs would take the ids rooms use; give at least " +
                     std::to_string(top.id) + " or leave the line out";
            return false;
        }
    }
    // A sound whose kind cannot play its audio file plays nothing, and nothing says so when it runs.
    for (std::size_t i = 0; i < p.sounds.size(); ++i)
        if (const std::string fault = SoundFault(p, i, audioFiles); !fault.empty()) {
            *error = "project.txt line " + std::to_string(soundLines[i]) + ": " + fault;
            return false;
        }
    // Assembled code the runtime's verifier would refuse fails here, at its own line, rather than
    // when the game loads.
    for (std::size_t i = 0; i < p.codes.size(); ++i) {
        const Code& c = p.codes[i];
        // Entries that share a block are checked together with its owner, and code without a
        // recorded source is left to the runtime.
        if (c.sharesBlockOf >= 0 || codeSource[i].first.empty()) continue;
        // The verifier needs each place where execution may enter the block, so the owner's start
        // is joined by those of the codes that share it. The entries list keeps their indices for
        // the error message.
        std::vector<std::uint32_t> starts = {c.startOffset};
        std::vector<std::size_t> entries = {i};
        for (std::size_t j = 0; j < p.codes.size(); ++j)
            if (p.codes[j].sharesBlockOf == static_cast<int>(i)) {
                starts.push_back(p.codes[j].startOffset);
                entries.push_back(j);
            }
        std::uint32_t at = 0;
        std::string why;
        if (VerifyCode(c, starts, &at, &why)) continue;
        // The entry the refused instruction belongs to: the last start at or before it.
        std::size_t named = i;
        // With entries starting at 0, 40 and 96 and a refused instruction at 60, the one at 40 is
        // named: 96 lies beyond the fault, and 40 is later than 0.
        for (std::size_t j : entries)
            if (p.codes[j].startOffset <= at && p.codes[j].startOffset >= p.codes[named].startOffset) named = j;
        std::string where = codeSource[i].first;
        // The map goes from byte offset to source line. upper_bound finds the first line that
        // begins after the fault, and the one before it holds the refused instruction. If there is
        // none before it, the message gives the file alone.
        if (auto line = c.sourceLines.upper_bound(at); line != c.sourceLines.begin()) {
            const int number = std::prev(line)->second;
            std::istringstream source(codeSource[i].second);
            std::string instruction;
            // Reads the source again up to the wanted line, counting from 1, so the variable ends
            // up holding that line's text.
            for (int n = 0; n < number && std::getline(source, instruction);) ++n;
            // Removing the indentation also matters further down: the hint about call arguments
            // looks for a quote followed directly by call., which would miss an indented
            // instruction.
            const std::size_t first = instruction.find_first_not_of(" \t");
            instruction = first == std::string::npos ? "" : instruction.substr(first);
            where += " line " + std::to_string(number) + " '" + instruction + "'";
        }
        *error = "project.txt line " + std::to_string(codeLine[named]) + ": code " + p.codes[named].name +
                 " would be refused when the game loads: " + where + ": " + why;
        // The usual cause: an argument pushed as a plain number or string, not as a value.
        if (where.find("'call.") != std::string::npos)
            *error += " (a call takes each argument as a value: follow its push with conv.i.v, conv.d.v or conv.s.v)";
        return false;
    }
    // Every called name must link when the runtime loads the file.
    for (const Script& s : p.scripts) callable.insert(s.name);
    for (const SExtensionPackage& pkg : p.extensions)
        for (const SExtensionFile& f : pkg.files)
            for (const SExtensionFunction& fn : f.functions) callable.insert(fn.name);
    // Stops at the first unknown name. In a build without the builtin list IsBuiltinFunction
    // accepts every name, so this check then lets everything through.
    for (std::size_t i = 0; i < p.codes.size(); ++i)
        for (const SFunctionRef& ref : p.codes[i].functions)
            if (!callable.count(ref.name) && !IsBuiltinFunction(ref.name)) {
                *error = "project.txt line " + std::to_string(codeLine[i]) + ": code " + p.codes[i].name +
                         " calls an unknown function '" + ref.name + "'";
                // The suggestions come from the builtins alone, so a misspelt script name gets the
                // bare message or a builtin that happens to look like it.
                const std::vector<std::string> near = NearBuiltinCalls(ref.name);
                for (std::size_t k = 0; k < near.size(); ++k) *error += (k ? " or " : "; did you mean ") + near[k];
                if (!near.empty()) *error += "?";
                return false;
            }
    return true;
}

}  // namespace databuild
