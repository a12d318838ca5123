// Project folders: "project.txt" and the code files it names.
#include <algorithm>
#include <cctype>
#include <cstdlib>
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
    out->clear();
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == ';') {
            break;
        } else if (c == '"') {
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
            ++i;
            out->push_back(word);
        } else {
            std::size_t start = i;
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) && line[i] != ';') ++i;
            out->push_back(line.substr(start, i - start));
        }
    }
    return true;
}

bool Number(const std::string& text, long long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    *out = std::strtoll(text.c_str(), &end, 0);
    if (*end == '\0') return true;
    *out = static_cast<long long>(std::strtoull(text.c_str(), &end, 0));
    return *end == '\0';
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

bool IsFontFile(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {".ttf", ".otf", ".ttc"})
        if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ext) == 0) return true;
    return false;
}

// A word that can only be a name: one a number's place does not take as a number.
bool IsName(const std::string& word) {
    return !word.empty() && (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_');
}

// The numbers of a line's words after the first (index 0 is word 1). A word is a number, a named
// constant or the name of an asset declared above; a name that is neither reads 0, and the first
// one read in a number's place is kept so that the line fails.
class CLineNumbers {
public:
    CLineNumbers(const std::vector<std::string>& words, const std::function<bool(const std::string&, long long*)>& resolve)
        : m_words(words) {
        for (std::size_t i = 1; i < words.size(); ++i) {
            long long v = 0;
            bool known = Number(words[i], &v) || resolve(words[i], &v) || !IsName(words[i]);
            m_values.push_back(known ? v : 0);
            m_known.push_back(known);
        }
    }
    long long operator[](std::size_t i) {
        if (i < m_known.size() && !m_known[i] && m_unknown.empty()) m_unknown = m_words[i + 1];
        return i < m_values.size() ? m_values[i] : 0;
    }
    const std::string& Unknown() const { return m_unknown; }

private:
    const std::vector<std::string>& m_words;
    std::vector<long long> m_values;
    std::vector<bool> m_known;
    std::string m_unknown;  // the first unknown name read as a number
};

const std::pair<const char*, int> kOptionNames[] = {
    {"fullscreen", 0}, {"audio", 2},         {"cursor", 4},    {"alt-enter", 9},
    {"pause-inactive", 15}, {"abort-on-error", 21}, {"collision-margin", 27}, {"sandbox-off", 28},
    {"copy-on-write", 29},
};

}  // namespace

bool ParseWords(const std::string& text, Code* code, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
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
            lastInstruction = static_cast<long long>(code->words.size()) * 4;
            for (std::size_t i = 1; i < w.size(); ++i) {
                long long v;
                if (!Number(w[i], &v)) return fail("not a number: " + w[i]);
                code->words.push_back(static_cast<std::uint32_t>(v));
            }
        } else if (w[0] == "var") {
            if (w.size() < 2 || lastInstruction < 0) return fail("var needs a name after an instruction");
            SVariableRef r{static_cast<std::uint32_t>(lastInstruction), w[1]};
            long long v;
            if (w.size() > 2 && Number(w[2], &v)) r.scope = static_cast<std::int32_t>(v);
            if (w.size() > 3 && Number(w[3], &v)) r.variableId = static_cast<std::int32_t>(v);
            code->variables.push_back(r);
        } else if (w[0] == "call") {
            if (w.size() < 2 || lastInstruction < 0) return fail("call needs a name after an instruction");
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

bool LoadProject(const std::string& folder, Project* project, std::string* error) {
    std::string manifest;
    if (!ReadFile(folder + "/project.txt", &manifest)) {
        *error = folder + "/project.txt: cannot be read";
        return false;
    }
    Project& p = *project;
    p = Project{};
    // Games have sound unless they say otherwise.
    p.options.bits |= 1u << 2;
    std::map<std::string, std::uint32_t> codeIndex;
    std::vector<int> codeLine;  // the project.txt line of each code, for the name check
    std::set<std::string> callable;  // names called that neither the runtime nor the project defines
    // A name in a number's place: a named constant, else the index of an asset declared above.
    auto resolve = [&p](const std::string& name, long long* value) {
        if (FindConstant(name, value)) return true;
        auto in = [&](const auto& list) {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (!list[i].empty && list[i].name == name) {
                    *value = static_cast<long long>(i);
                    return true;
                }
            return false;
        };
        return in(p.sprites) || in(p.backgrounds) || in(p.sounds) || in(p.fonts) || in(p.objects) || in(p.rooms) ||
               in(p.paths) || in(p.timelines) || in(p.sequences) || in(p.shaders) || in(p.scripts);
    };
    std::map<std::string, std::int32_t> objectIndex;
    std::istringstream in(manifest);
    std::string line;
    int lineNo = 0;
    std::vector<std::string> w;
    while (std::getline(in, line)) {
        ++lineNo;
        auto fail = [&](const std::string& m) {
            *error = "project.txt line " + std::to_string(lineNo) + ": " + m;
            return false;
        };
        std::string e;
        if (!Split(line, &w, &e)) return fail(e);
        if (w.empty()) continue;
        const std::string& k = w[0];
        CLineNumbers n(w, resolve);
        auto need = [&](std::size_t count) { return w.size() >= count + 1; };
        // The layer named by words 1 (room) and 2 (layer), or null.
        auto namedLayer = [&]() -> SRoomLayer* {
            for (Room& r : p.rooms)
                if (r.name == w[1])
                    for (SRoomLayer& l : r.layers)
                        if (l.name == w[2]) return &l;
            return nullptr;
        };
        auto code = [&](const std::string& name, std::uint32_t* out) {
            auto it = codeIndex.find(name);
            if (it == codeIndex.end()) return false;
            *out = it->second;
            return true;
        };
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
            for (std::size_t i = 0; i + 1 < w.size(); ++i) h.roomOrder.push_back(static_cast<std::int32_t>(n[i]));
        } else if (k == "game-speed" && need(1)) h.gameSpeed = std::strtof(w[1].c_str(), nullptr);
        else if (k == "last-instance-id" && need(1)) h.lastInstanceId = static_cast<std::int32_t>(n[0]);
        else if (k == "last-tile-id" && need(1)) h.lastTileId = static_cast<std::int32_t>(n[0]);
        else if (k == "no-options") p.hasOptions = false;
        else if (k == "options" && need(1)) p.options.newLayout = w[1] != "old";
        else if (k == "option-version" && need(1)) p.options.layoutVersion = static_cast<std::int32_t>(n[0]);
        else if (k == "option" && need(2)) {
            long long bit = -1;
            for (const auto& [name, b] : kOptionNames)
                if (w[1] == name) bit = b;
            if (bit < 0 && !Number(w[1], &bit)) return fail("unknown option " + w[1]);
            if (bit < 0 || bit > 31) return fail("option bit out of range");
            bool on = w[2] == "on" || w[2] == "1" || w[2] == "true";
            p.options.bits = on ? (p.options.bits | (1u << bit)) : (p.options.bits & ~(1u << bit));
        } else if (k == "colour" && need(1)) p.options.windowColour = static_cast<std::uint32_t>(n[0]);
        else if (k == "constant" && need(2)) p.options.constants.emplace_back(w[1], w[2]);
        else if (k == "entries") {
            p.hasLanguages = true;
            p.languages.entryNames.assign(w.begin() + 1, w.end());
        } else if (k == "language" && need(2)) {
            p.hasLanguages = true;
            p.languages.languages.push_back({w[1], w[2], std::vector<std::string>(w.begin() + 3, w.end())});
        } else if (k == "string" && need(1)) p.strings.push_back(w[1]);
        else if (k == "feature" && need(1)) p.features.push_back(w[1]);
        else if (k == "page" && need(2)) {
            TexturePage t;
            t.width = static_cast<std::int32_t>(n[0]);
            t.height = static_cast<std::int32_t>(n[1]);
            for (std::size_t i = 3; i + 1 < w.size(); i += 2) {
                long long v = 0;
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
        } else if (k == "audio-group" && need(1)) {
            p.audioGroups.push_back(w[1]);
        } else if (k == "sound" && need(1)) {
            Sound snd;
            snd.name = w[1];
            for (std::size_t i = 2; i + 1 < w.size(); i += 2) {
                long long v = 0;
                Number(w[i + 1], &v);
                if (w[i] == "kind") snd.kind = static_cast<std::int32_t>(v);
                else if (w[i] == "file") snd.fileName = w[i + 1];
                else if (w[i] == "volume") snd.volume = std::strtof(w[i + 1].c_str(), nullptr);
                else if (w[i] == "group") snd.group = static_cast<std::int32_t>(v);
                else if (w[i] == "data") snd.dataIndex = static_cast<std::int32_t>(v);
                else return fail("unknown sound field " + w[i]);
            }
            p.sounds.push_back(snd);
        } else if (k == "texture-group" && need(4)) {
            TextureGroup g;
            g.name = w[1];
            g.loadType = static_cast<std::int32_t>(n[1]);
            g.directory = w[3] == "-" ? "" : w[3];
            g.extension = w[4] == "-" ? "" : w[4];
            for (std::size_t i = 5; i < w.size(); ++i) g.textures.push_back(static_cast<std::int32_t>(n[i - 1]));
            p.textureGroups.push_back(g);
        } else if (k == "embedded" && need(2)) {
            p.embeddedImages.push_back({w[1], static_cast<std::int32_t>(n[1])});
        } else if (k == "tpag" && need(11)) {
            TexturePageEntry t;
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
            if (!(assembly ? AssembleCode(text, &c, &m, resolve) : ParseWords(text, &c, &m))) return fail(w[2] + ": " + m);
            codeIndex[c.name] = static_cast<std::uint32_t>(p.codes.size());
            codeLine.push_back(lineNo);
            p.codes.push_back(std::move(c));
        } else if (k == "shares" && need(3)) {
            std::uint32_t other;
            if (!code(w[2], &other)) return fail("unknown code " + w[2]);
            Code c;
            c.name = w[1];
            c.sharesBlockOf = static_cast<int>(other);
            c.startOffset = static_cast<std::uint32_t>(n[2]);
            codeIndex[c.name] = static_cast<std::uint32_t>(p.codes.size());
            codeLine.push_back(lineNo);
            p.codes.push_back(std::move(c));
        } else if ((k == "locals" || k == "args") && need(2)) {
            std::uint32_t i;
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
            for (std::size_t i = 2; i < w.size(); ++i) {
                const std::string& f = w[i];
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
                    o.points.emplace_back(std::strtof(w[i + 1].c_str(), nullptr), std::strtof(w[i + 2].c_str(), nullptr));
                    i += 2;
                }
                else if (f == "sprite" && valued) o.sprite = static_cast<std::uint32_t>(n[i++]);
                else if (f == "depth" && valued) o.depth = static_cast<std::int32_t>(n[i++]);
                else if (f == "parent" && valued) {
                    auto it = objectIndex.find(w[++i]);
                    if (it == objectIndex.end()) return fail("unknown parent object " + w[i]);
                    o.parent = it->second;
                } else return fail("unknown object setting '" + f + "'");
            }
            objectIndex[o.name] = static_cast<std::int32_t>(p.objects.size());
            p.objects.push_back(std::move(o));
        } else if (k == "event" && need(3)) {
            auto it = objectIndex.find(w[1]);
            if (it == objectIndex.end()) return fail("unknown object " + w[1]);
            SObjectEvent e{static_cast<std::int32_t>(n[1]), static_cast<std::int32_t>(n[2]), -1};
            if (w.size() > 4) {
                std::uint32_t i;
                if (!code(w[4], &i)) return fail("unknown code " + w[4]);
                e.codeIndex = static_cast<std::int32_t>(i);
            }
            p.objects[static_cast<std::size_t>(it->second)].events.push_back(e);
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
                } else return fail("unknown room setting '" + f + "'");
            }
            p.rooms.push_back(std::move(r));
        } else if (k == "room-instance" && need(5)) {
            // room-instance ROOM OBJECT X Y ID [CODE]
            Room* room = nullptr;
            for (Room& r : p.rooms)
                if (r.name == w[1]) room = &r;
            if (!room) return fail("unknown room " + w[1]);
            auto it = objectIndex.find(w[2]);
            if (it == objectIndex.end()) return fail("unknown object " + w[2]);
            SRoomInstance ri;
            ri.object = it->second;
            ri.x = static_cast<std::int32_t>(n[2]);
            ri.y = static_cast<std::int32_t>(n[3]);
            ri.id = static_cast<std::int32_t>(n[4]);
            if (w.size() > 6) {
                std::uint32_t c;
                if (!code(w[6], &c)) return fail("unknown code " + w[6]);
                ri.creationCode = static_cast<std::int32_t>(c);
            }
            room->instances.push_back(ri);
        }
        else if (k == "sprite" && need(3)) {
            // sprite NAME WIDTH HEIGHT [origin X Y] [speed FPS] frames TPAG...
            Sprite sp;
            sp.name = w[1];
            sp.width = static_cast<std::int32_t>(n[1]);
            sp.height = static_cast<std::int32_t>(n[2]);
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
                    for (++i; i < w.size(); ++i) sp.frames.push_back(static_cast<std::int32_t>(n[i - 1]));
                } else return fail("unknown sprite setting '" + w[i] + "'");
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
            sp->entryVersion = std::max(sp->entryVersion, 2);
            Sequence& q = sp->sequence;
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
                if (q.tracks.empty()) {
                    q.tracks.resize(1);
                    q.tracks[0].typeName = "ZNSpriteFramesTrack";
                    q.tracks[0].name = "frames";
                }
                key.length = std::strtof(w[3].c_str(), nullptr);
                key.channels[0].ints[0] = static_cast<std::int32_t>(n[3]);
                q.tracks[0].keyframes.push_back(key);
            } else if (k == "sprite-message") {
                key.channels[0].texts.assign(w.begin() + 3, w.end());
                q.messages.push_back(key);
            }
            if (k != "sprite-sequence") q.length = std::max(q.length, key.position + key.length);
        } else if (k == "font" && need(3) && IsFontFile(w[2])) {
            // font NAME FILE SIZE [FIRST LAST]: drawn from a TrueType file (32 to 127 by default)
            const std::string path = w[2][0] == '/' ? w[2] : folder + "/" + w[2];
            std::string bytes, m;
            if (!ReadFile(path, &bytes)) return fail(w[2] + ": cannot be read");
            const bool range = w.size() > 5;
            if (w.size() == 5 || w.size() > 6) return fail("a font from a file takes NAME FILE SIZE [FIRST LAST]");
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
            std::int16_t* fields[] = {&g.x, &g.y, &g.w, &g.h, &g.shift, &g.offset};
            for (std::size_t i = 0; i < 6; ++i) *fields[i] = static_cast<std::int16_t>(n[i + 1]);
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
            l.kind = kind == "background" ? 1 : kind == "instances" ? 2 : kind == "assets" ? 3 : kind == "tiles" ? 4
                   : kind == "effect"   ? 6
                                        : 0;
            if (l.kind == 0) return fail("unknown layer kind '" + kind + "'");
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
                    for (++i; i < w.size(); ++i) l.instanceIds.push_back(static_cast<std::int32_t>(n[i - 1]));
                } else return fail("unknown layer setting '" + f + "'");
            }
            room->layers.push_back(std::move(l));
        } else if (k == "layer-cells" && need(2)) {
            // layer-cells ROOM LAYER CELL...: appended row by row
            SRoomLayer* layer = namedLayer();
            if (!layer) return fail("unknown layer " + w[1] + " " + w[2]);
            for (std::size_t i = 3; i < w.size(); ++i) layer->cells.push_back(static_cast<std::uint32_t>(n[i - 1]));
        } else if (k == "layer-fx" && need(3)) {
            // layer-fx ROOM LAYER TYPE [disabled] [float|colour|text NAME VALUE]...: the layer's effect record
            SRoomLayer* layer = namedLayer();
            if (!layer) return fail("unknown layer " + w[1] + " " + w[2]);
            layer->effectType = w[3];
            for (std::size_t i = 4; i < w.size(); ++i) {
                const std::string& f = w[i];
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
            a.index = -1;
            for (std::size_t i = 0; i < p.sequences.size(); ++i)
                if (p.sequences[i].name == w[3]) a.index = static_cast<std::int32_t>(i);
            if (a.index < 0) return fail("unknown sequence " + w[3]);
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
            if (p.paths.empty() || p.paths.back().name != w[1]) return fail("point of unknown path " + w[1]);
            PathPoint pt;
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
            SShaderStage& st = w[1] == "vertex" ? p.shaders.back().vertex : p.shaders.back().pixel;
            auto i32 = [&](std::size_t word) { return static_cast<std::int32_t>(n[word - 1]); };
            if (k == "shader-code" && need(3) && w[2] == "fixture") {
                const char* source = dxbcasm::FindFixtureShader(w[3].c_str());
                if (!source) return fail("unknown fixture shader " + w[3]);
                st.assembly = source;
            } else if (k == "shader-code" && need(2)) {
                // a .asm file is assembled; any other file is byte code as it is
                std::string bytes;
                if (!ReadFile(folder + "/" + w[2], &bytes)) return fail(w[2] + ": cannot be read");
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
                st.inputs.push_back({w[2], w.size() > 3 ? i32(3) : 0});
            } else {
                return fail("unknown or incomplete line '" + k + "'");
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
            SRawChunk c{w[1], {}};
            if (w.size() > 2) {
                std::string bytes;
                if (!ReadFile(folder + "/" + w[2], &bytes)) return fail(w[2] + ": cannot be read");
                c.body.assign(bytes.begin(), bytes.end());
            }
            p.extraChunks.push_back(std::move(c));
        } else {
            return fail("unknown or incomplete line '" + k + "'");
        }
        if (!n.Unknown().empty()) return fail("unknown constant '" + n.Unknown() + "'");
    }
    // Every called name must link when the runtime loads the file.
    for (const Script& s : p.scripts) callable.insert(s.name);
    for (const SExtensionPackage& pkg : p.extensions)
        for (const SExtensionFile& f : pkg.files)
            for (const SExtensionFunction& fn : f.functions) callable.insert(fn.name);
    for (std::size_t i = 0; i < p.codes.size(); ++i)
        for (const SFunctionRef& ref : p.codes[i].functions)
            if (!callable.count(ref.name) && !IsBuiltinFunction(ref.name)) {
                *error = "project.txt line " + std::to_string(codeLine[i]) + ": code " + p.codes[i].name +
                         " calls an unknown function '" + ref.name + "'";
                return false;
            }
    return true;
}

}  // namespace databuild
