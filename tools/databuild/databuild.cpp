// Writing game-data files.
#include "zarnith/databuild/databuild.h"

#include "zarnith/dxbcasm/assembler.h"

#include <algorithm>
#include <cstring>

namespace databuild {
namespace {

// A growing byte buffer that the rest of this code writes through: values are appended at the end,
// and offsets that are not known yet are written as zeros and patched once the target's place is
// known. Each number goes in as its bytes lie in memory, so the output has the byte order of the
// machine that runs the builder. Positions count from the first byte held, which makes them file
// offsets in Builder and blob offsets in ShaderBlob.
class Writer {
public:
    std::vector<std::uint8_t> bytes;

    // The offset the next appended byte will get. Callers that need the place of a field or record
    // take this before writing it.
    std::uint32_t Pos() const { return static_cast<std::uint32_t>(bytes.size()); }
    void U8(std::uint8_t v) { bytes.push_back(v); }
    void U16(std::uint16_t v) { Raw(&v, 2); }
    void U32(std::uint32_t v) { Raw(&v, 4); }
    void I32(std::int32_t v) { Raw(&v, 4); }
    void U64(std::uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    // Reads n bytes at p; the wider number writers above go through it with a fixed width, so
    // their v must have exactly that many bytes.
    void Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Zeros(std::size_t n) { bytes.insert(bytes.end(), n, 0); }
    // Pads with zeros up to the next multiple of 4, counted from the start of the buffer and not
    // of the chunk. With 6 bytes held, (4 - 2) % 4 adds 2; with 8 held, the outer % 4 turns 4 into
    // 0 and nothing is added.
    void Align4() { Zeros((4 - bytes.size() % 4) % 4); }
    // Overwrites four bytes already written; it neither grows the buffer nor checks the range, so
    // `at` + 4 must not pass the end. Writing a zero word first and patching it later keeps to
    // that.
    void Patch32(std::uint32_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }
    // Reads back a word written earlier, under the same range rule as Patch32. Chain needs it to
    // keep the high bits of a variable operand.
    std::uint32_t Get32(std::uint32_t at) const {
        std::uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

// An AUDO body at the writer's position: the entry list, then each length word and its bytes.
// Offsets count from the first byte the writer holds.
std::vector<std::uint32_t> WriteAudioBody(Writer& w, const std::vector<SAudioEntry>& entries) {
    // Returned to the caller as the offset of each entry's length word, with 0 left for an absent
    // one. Audio passes it on to the layout; AudioGroupFile ignores it.
    std::vector<std::uint32_t> at(entries.size(), 0);
    w.U32(static_cast<std::uint32_t>(entries.size()));
    const std::uint32_t list = w.Pos();
    w.Zeros(4 * entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The slot keeps offset 0 and no bytes follow, so the entries after it keep their index.
        if (entries[i].absent) continue;
        at[i] = w.Pos();
        w.Patch32(list + 4 * static_cast<std::uint32_t>(i), at[i]);
        // The length is that of the sound alone, without the padding after it: a 5-byte entry
        // stores 5, then its bytes, then 3 zeros when it began on a multiple of 4.
        w.U32(static_cast<std::uint32_t>(entries[i].bytes.size()));
        w.Raw(entries[i].bytes.data(), entries[i].bytes.size());
        w.Align4();
    }
    return at;
}

// Texts that names refer to: each lives in a STRG entry; fixups are patched once STRG is placed.
struct Strings {
    // In order of first use, which is the order STRG lists them in. Entries are only appended, so
    // an index handed out early still holds when the chunk is written.
    std::vector<std::string> entries;
    // Finds a text's place in `entries`; the two must grow together, since this is what keeps a
    // text from being stored twice.
    std::map<std::string, std::uint32_t> index;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> fixups;  // (file position, entry index)

    // Returns the index of the text and adds it only when it is new, so equal texts share one
    // entry. Code operands use this index directly, while name words go through Name and get a
    // file offset. Nothing may be added after StringsChunk has written the list.
    std::uint32_t Add(const std::string& text) {
        auto it = index.find(text);
        if (it != index.end()) return it->second;
        auto i = static_cast<std::uint32_t>(entries.size());
        entries.push_back(text);
        index.emplace(text, i);
        return i;
    }
    // A name word: the offset of the text itself.
    void Name(Writer& w, const std::string& text) {
        // The position is noted before the placeholder goes out, so it is that of the word itself.
        // StringsChunk later replaces the 0 with the offset of the text. An empty text also gets
        // an entry here; where a reader should find 0 instead, OptionalName is used.
        fixups.emplace_back(w.Pos(), Add(text));
        w.U32(0);
    }
};

// Holds the state of one build and writes the chunks in the order Run sets. Chunks depend on each
// other through the fields: TexturePages fills tpagAt for the chunks that point at its entries,
// CodeChunk fills codeBlock and codeLength for the reference chains, and every name waits in `s`
// until STRG is placed. Build initialises this as an aggregate, so the order of the fields must
// match its initialiser list.
struct Builder {
    const Project& p;
    std::string* error;
    // May be null. When it is given, the writers record where they put things, entry by entry,
    // with 0 for entries that were left out.
    Layout* layout;
    Writer w;
    std::vector<std::uint32_t> tpagAt;  // file offset of each TPAG entry
    Strings s;
    std::vector<std::uint32_t> codeBlock;   // file offset of each code's block
    // In bytes, from the code's own words. RefPosition checks reference positions against it.
    std::vector<std::uint32_t> codeLength;

    // Bytecode 15 changes the form of code entries, of the variable and function tables, and of
    // the words that chain references.
    bool v15() const { return p.header.bytecodeVersion >= 15; }

    // Stores the message if the caller wants one and returns false, so a writer can end with
    // `return Fail(...)`.
    bool Fail(const std::string& message) {
        if (error) *error = message;
        return false;
    }

    // Writes the four letters and a zero size, and returns the position of the body. EndChunk must
    // get that same position, because it finds the size word four bytes before it. The id must
    // have at least four characters, as four are copied without a check.
    std::uint32_t BeginChunk(const char* id) {
        w.Raw(id, 4);
        w.U32(0);
        return w.Pos();
    }
    // The padding goes in before the size is taken, so the stored size includes it. A body of 10
    // bytes that starts on a multiple of 4 is stored as 12. Raw chunks pass align = false to keep
    // their exact size.
    void EndChunk(const char* id, std::uint32_t body, bool align = true) {
        if (align) w.Align4();
        w.Patch32(body - 4, w.Pos() - body);
        if (layout) {
            layout->chunkBody[id] = body;
            layout->chunkSize[id] = w.Pos() - body;
        }
    }

    // The general chunk, whose fields depend on the bytecode version. The numbers in the comments
    // are byte offsets within the body; a field added or moved in the middle shifts all those
    // behind it.
    void Header() {
        const databuild::Header& h = p.header;
        int v = h.bytecodeVersion;
        std::uint32_t b = BeginChunk("GEN8");
        w.U8(h.debugDisabled);
        // The version takes a single byte here, right after the debug byte; two zero bytes
        // complete the word.
        w.U8(static_cast<std::uint8_t>(v));
        w.U16(0);
        s.Name(w, h.fileName);
        s.Name(w, h.configName);
        w.I32(h.lastInstanceId);
        w.I32(h.lastTileId);
        w.I32(h.gameId);
        w.Raw(h.guid, 16);
        s.Name(w, h.projectName);
        // A count and the room indexes. It is a lambda because the list sits in two places:
        // directly after the project name before version 8, and behind the version-dependent
        // fields from 8 on.
        auto roomOrder = [&] {
            w.U32(static_cast<std::uint32_t>(h.roomOrder.size()));
            for (std::int32_t r : h.roomOrder) w.I32(r);
        };
        if (v < 8) {
            roomOrder();  // at 44
            return EndChunk("GEN8", b);
        }
        w.U32(h.majorVersion);  // 44
        w.Zeros(12);            // 48
        w.I32(h.windowWidth);   // 60
        w.I32(h.windowHeight);
        w.U32(h.flags);
        for (std::uint32_t r : h.reserved) w.U32(r);  // 72
        w.U64(h.rollbackValue);                       // 92
        // From here on each newer version adds fields to those of the older ones, so the room
        // order has no fixed offset. At version 14 the additions take bytes 100 to 127 and the
        // list starts at 128; at version 8 it starts at 100.
        if (v >= 10) s.Name(w, h.displayName);        // 100
        if (v >= 11) {
            w.U32(h.version11Low);
            w.U32(h.version11High);
        }
        if (v >= 12) w.U64(h.functionGroups);
        if (v >= 13) w.U32(h.version13Value);
        if (v >= 14) w.I32(h.debuggerPort);
        roomOrder();
        // These fields follow the variable-length room list and need both conditions: a project
        // with major version 2 but bytecode 13 does not get them.
        if (h.majorVersion >= 2 && v >= 14) {
            w.Zeros(40);
            w.F32(h.gameSpeed);
        }
        EndChunk("GEN8", b);
    }

    // Written the same way at the end of both option layouts: a count, then two text words per
    // constant. The value is stored as text as well, not as a number.
    void Constants(const Options& o) {
        w.U32(static_cast<std::uint32_t>(o.constants.size()));
        for (const auto& [name, value] : o.constants) {
            s.Name(w, name);
            s.Name(w, value);
        }
    }

    void OptionsChunk() {
        const Options& o = p.options;
        std::uint32_t b = BeginChunk("OPTN");
        if (o.newLayout) {
            // The old layout starts with a single option bit, so its first word is 0 or 1. The -1
            // can therefore not be mistaken for it.
            w.I32(-1);
            w.I32(o.layoutVersion);
            w.U32(o.bits);
            w.U32(0);
            w.U32(100);
            w.U32(o.windowColour);
            w.Zeros(12);
            w.U32(0);
            w.U32(0);
            w.Zeros(8);
            w.U32(0);
            w.U32(255);
            Constants(o);
        } else {
            // Pairs of a byte position in the old layout and a bit number in `bits`. The old form
            // spends a whole word on each option: the pair {24, 5} puts bit 5 into words[6] as 0
            // or 1. Bits 7 and 19 have no position here, so they are dropped, while the new layout
            // writes the whole bit word.
            static const std::pair<std::uint32_t, int> kBits[] = {
                {0, 0},    {4, 1},    {8, 2},    {12, 3},   {16, 4},   {24, 5},   {28, 6},   {52, 8},
                {60, 9},   {64, 10},  {68, 11},  {72, 12},  {76, 13},  {80, 14},  {88, 15},  {92, 16},
                {108, 17}, {116, 18}, {124, 20}, {128, 21}, {132, 22}, {136, 23},
            };
            // 35 words reach byte 139, just enough for the last pair at 136. Positions that the
            // table and the three lines after the loop do not set stay 0.
            std::uint32_t words[35] = {};
            for (const auto& [at, bit] : kBits) words[at / 4] = (o.bits >> bit) & 1u;
            // The positions 20, 32 and 112 are not option bits; they are missing from the table,
            // so these assignments overwrite nothing.
            words[20 / 4] = 100;
            words[32 / 4] = o.windowColour;
            words[112 / 4] = 255;
            for (std::uint32_t x : words) w.U32(x);
            Constants(o);
        }
        EndChunk("OPTN", b);
    }

    // The names of the entries come once, then each language with its texts in the same order. A
    // text belongs to a name by its position alone.
    void LanguagesChunk() {
        const Languages& l = p.languages;
        std::uint32_t b = BeginChunk("LANG");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(l.languages.size()));
        w.U32(static_cast<std::uint32_t>(l.entryNames.size()));
        for (const auto& n : l.entryNames) s.Name(w, n);
        for (const Language& lang : l.languages) {
            s.Name(w, lang.name);
            s.Name(w, lang.region);
            // The loop runs over the entry names and not over the language's texts, so the
            // languages all take the same space. A language with 2 texts for 3 names gets the
            // empty text as its third; texts beyond the names are not written.
            for (std::size_t i = 0; i < l.entryNames.size(); ++i)
                s.Name(w, i < lang.texts.size() ? lang.texts[i] : std::string());
        }
        EndChunk("LANG", b);
    }

    // For chunks that are a count and plain numbers, with no offsets to patch.
    void Table(const char* id, const std::vector<std::uint32_t>& values) {
        std::uint32_t b = BeginChunk(id);
        w.U32(static_cast<std::uint32_t>(values.size()));
        for (std::uint32_t v : values) w.U32(v);
        EndChunk(id, b);
    }

    void Scripts() {
        std::uint32_t b = BeginChunk("SCPT");
        w.U32(static_cast<std::uint32_t>(p.scripts.size()));
        // The form most asset chunks use: a count, one offset word for each slot, then the
        // entries. The offsets are reserved as zeros first, because the place of an entry is known
        // only when it is written.
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.scripts.size());
        for (std::size_t i = 0; i < p.scripts.size(); ++i) {
            // An empty slot keeps offset 0 instead of being closed up, since scripts are referred
            // to by index and the later ones must not move.
            if (p.scripts[i].empty) continue;
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            s.Name(w, p.scripts[i].name);
            w.U32(p.scripts[i].codeIndex);
        }
        EndChunk("SCPT", b);
    }

    // Each object is its fixed fields, the physics fields from bytecode 6 on, then its events
    // sorted into one list per event type.
    void Objects() {
        const int v = p.header.bytecodeVersion;
        std::uint32_t b = BeginChunk("OBJT");
        w.U32(static_cast<std::uint32_t>(p.objects.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.objects.size());
        if (layout) {
            layout->objectEntry.assign(p.objects.size(), 0);
            layout->objectEventTypes.assign(p.objects.size(), 0);
        }
        for (std::size_t i = 0; i < p.objects.size(); ++i) {
            const Object& o = p.objects[i];
            if (o.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            s.Name(w, o.name);
            w.U32(o.sprite);
            w.U32(o.visible);
            w.U32(o.managed);
            w.U32(o.solid);
            w.I32(o.depth);
            w.U32(o.persistent);
            w.I32(o.parent);
            w.I32(o.mask);
            if (v >= 6) {
                w.U32(o.physics);
                w.U32(o.sensor);
                w.I32(o.shape);
                w.F32(o.density);
                w.F32(o.restitution);
                w.I32(o.group);
                w.F32(o.linearDamping);
                w.F32(o.angularDamping);
                // The point count goes before the fields that version 9 adds, and the points
                // themselves after them.
                w.I32(static_cast<std::int32_t>(o.points.size()));
                if (v >= 9) {
                    w.F32(o.friction);
                    w.U32(o.awake);
                    w.U32(o.kinematic);
                }
                for (const auto& [x, y] : o.points) {
                    w.F32(x);
                    w.F32(y);
                }
            }
            if (layout) {
                layout->objectEntry[i] = entry;
                // This is the position of the count of types, one word before the offsets of the
                // type lists.
                layout->objectEventTypes[i] = w.Pos();
            }
            // Event types run from 0 to 14. An event whose type is outside that range matches no
            // pass of the loop below and is not written.
            constexpr int kTypes = 15;
            w.I32(kTypes);
            const std::uint32_t types = w.Pos();
            w.Zeros(4 * kTypes);
            // Each type gets a list even when it has no events: the offset then points at a count
            // of 0. Events of one type keep the order the project gives them.
            for (int t = 0; t < kTypes; ++t) {
                std::vector<const SObjectEvent*> of;
                for (const SObjectEvent& e : o.events)
                    if (e.type == t) of.push_back(&e);
                w.Patch32(types + 4 * static_cast<std::uint32_t>(t), w.Pos());
                w.U32(static_cast<std::uint32_t>(of.size()));
                const std::uint32_t events = w.Pos();
                w.Zeros(4 * of.size());
                for (std::size_t k = 0; k < of.size(); ++k) {
                    w.Patch32(events + 4 * static_cast<std::uint32_t>(k), w.Pos());
                    w.I32(of[k]->subtype);
                    // A negative code index means an event without code. It keeps its record and
                    // subtype, with an action count of 0.
                    const bool action = of[k]->codeIndex >= 0;
                    w.U32(action ? 1 : 0);
                    if (!action) continue;
                    // The list of actions has one offset, and the action follows right after it,
                    // so the word holds its own position plus 4. Written at 1000 it holds 1004,
                    // and the code index then lands at 1036.
                    w.U32(w.Pos() + 4);
                    // An action record: only the code index at byte 32 is read.
                    w.Zeros(32);
                    w.I32(of[k]->codeIndex);
                }
            }
        }
        EndChunk("OBJT", b);
    }

    // Closed and kind are fields of the path; each point after them is three floats, with the
    // speed stored per point.
    void Paths() {
        std::uint32_t b = BeginChunk("PATH");
        w.U32(static_cast<std::uint32_t>(p.paths.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.paths.size());
        if (layout) layout->pathEntry.assign(p.paths.size(), 0);
        for (std::size_t i = 0; i < p.paths.size(); ++i) {
            const Path& path = p.paths[i];
            if (path.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->pathEntry[i] = entry;
            s.Name(w, path.name);
            w.I32(path.kind);
            w.U32(path.closed);
            w.I32(path.precision);
            w.I32(static_cast<std::int32_t>(path.points.size()));
            for (const PathPoint& pt : path.points) {
                w.F32(pt.x);
                w.F32(pt.y);
                w.F32(pt.speed);
            }
        }
        EndChunk("PATH", b);
    }

    // A time line has a table with a step and an action-list offset for each moment, then the
    // lists themselves. A name is optional here: an empty one is stored as 0.
    void TimeLines() {
        std::uint32_t b = BeginChunk("TMLN");
        w.U32(static_cast<std::uint32_t>(p.timelines.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.timelines.size());
        if (layout) layout->timelineEntry.assign(p.timelines.size(), 0);
        for (std::size_t i = 0; i < p.timelines.size(); ++i) {
            const TimeLine& t = p.timelines[i];
            if (t.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->timelineEntry[i] = entry;
            if (t.name.empty())
                w.U32(0);
            else
                s.Name(w, t.name);
            w.I32(static_cast<std::int32_t>(t.moments.size()));
            const std::uint32_t moments = w.Pos();
            // Eight bytes per moment, the step at 0 and the list offset at 4. The table is
            // reserved whole because the lists that follow it differ in length.
            w.Zeros(8 * t.moments.size());
            for (std::size_t k = 0; k < t.moments.size(); ++k) {
                const std::uint32_t at = moments + 8 * static_cast<std::uint32_t>(k);
                w.Patch32(at, static_cast<std::uint32_t>(t.moments[k].step));
                // Three cases by code index: -2 leaves the list offset 0, so the moment has no
                // list; another negative number gives a list with no action; 0 or more gives a
                // list with one action that runs that code.
                if (t.moments[k].codeIndex == -2) continue;
                // The action list as an object event holds it: a count, then action offsets.
                w.Patch32(at + 4, w.Pos());
                const bool action = t.moments[k].codeIndex >= 0;
                w.U32(action ? 1 : 0);
                if (!action) continue;
                w.U32(w.Pos() + 4);
                w.Zeros(32);
                w.I32(t.moments[k].codeIndex);
            }
        }
        EndChunk("TMLN", b);
    }

    // Turns the index of a texture page entry into its file offset, or 0 for an index out of
    // range, such as -1 for no image. It looks into tpagAt, so TexturePages must have run; before
    // that each index would give 0.
    std::uint32_t Tpag(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < tpagAt.size() ? tpagAt[static_cast<std::size_t>(index)] : 0;
    }

    // ---- sequences ----

    void SeqCurveRecord(const SSeqCurve& c) {
        w.U32(0);
        CurveChannels(c);
    }

    // A channel count and the channel records (SEQN's embedded curves and ACRV alike).
    void CurveChannels(const SSeqCurve& c) {
        w.I32(static_cast<std::int32_t>(c.channels.size()));
        for (const SSeqCurveChannel& ch : c.channels) {
            OptionalName(ch.name);
            w.I32(ch.curveType);
            w.I32(ch.iterations);
            w.I32(static_cast<std::int32_t>(ch.points.size()));
            for (const SSeqCurvePoint& pt : ch.points) {
                w.F32(pt.posx);
                w.F32(pt.value);
                for (float h : pt.handles) w.F32(h);
            }
        }
    }

    // kind: the track kind name after the prefix, or "Message" / "Moment".
    void SeqChannelRecord(const std::string& kind, const SSeqChannel& c) {
        w.I32(c.channel);
        if (kind == "Message" || kind == "Moment") {
            w.I32(static_cast<std::int32_t>(c.texts.size()));
            for (const std::string& t : c.texts) OptionalName(t);
        } else if (kind == "AudioTrack") {
            for (std::int32_t v : c.ints) w.I32(v);
        } else if (kind == "RealTrack" || kind == "ColourTrack") {
            // Both kinds put one word here, a float for the real track and ints[0] for the colour
            // track, so the words after it line up. ints[1] is written for both, with or without a
            // curve, and the curve's own record follows only when hasCurve is set.
            if (kind == "RealTrack") w.F32(c.value);
            else w.I32(c.ints[0]);
            w.I32(c.hasCurve);
            w.I32(c.ints[1]);
            if (c.hasCurve) SeqCurveRecord(c.curve);
        } else if (kind == "StringTrack") {
            // One text goes out even when the channel has none, as a 0 word; texts after the first
            // are ignored.
            OptionalName(c.texts.empty() ? std::string() : c.texts[0]);
        } else if (kind == "TextTrack") {
            OptionalName(c.texts.empty() ? std::string() : c.texts[0]);
            for (std::int32_t v : c.ints) w.I32(v);
        } else {
            // Any other kind is a single number.
            w.I32(c.ints[0]);
        }
    }

    // A count and the keyframes, each with its own count of channels. The kind is the same for the
    // whole list and is handed down to each channel.
    void SeqKeyframes(const std::string& kind, const std::vector<SSeqKeyframe>& keyframes) {
        w.I32(static_cast<std::int32_t>(keyframes.size()));
        for (const SSeqKeyframe& k : keyframes) {
            w.F32(k.position);
            w.F32(k.length);
            w.I32(k.stretch);
            w.I32(k.disabled);
            w.I32(static_cast<std::int32_t>(k.channels.size()));
            for (const SSeqChannel& c : k.channels) SeqChannelRecord(kind, c);
        }
    }

    // Writes a track and, by recursion, the tracks inside it. The three counts come together
    // before the lists they belong to, and the sub-tracks lie between the track's curves and its
    // own keyframes, so a reader must go through them to reach the keyframes.
    void SeqTrackRecord(const SSeqTrack& t) {
        OptionalName(t.typeName);
        OptionalName(t.name);
        w.I32(t.subType);
        w.I32(t.traits);
        w.I32(t.flag);
        w.I32(static_cast<std::int32_t>(t.tags.size()));
        w.I32(static_cast<std::int32_t>(t.curves.size()));
        w.I32(static_cast<std::int32_t>(t.subTracks.size()));
        for (const auto& [kind, linked] : t.tags) {
            w.I32(kind);
            // The linked number is written for kind 0 only; other tags are one word.
            if (kind == 0) w.I32(linked);
        }
        for (const SSeqCurveEntry& c : t.curves) {
            OptionalName(c.typeName);
            // A curve entry of another type is its type name and nothing more.
            if (c.typeName == "ZNAnimCurve") SeqCurveRecord(c.curve);
        }
        for (const SSeqTrack& sub : t.subTracks) SeqTrackRecord(sub);
        // Drops the two-letter prefix of the type name, so \"ZNRealTrack\" becomes \"RealTrack\".
        // A name of two letters or fewer becomes the empty kind, which the list below treats as a
        // track without keyframes.
        const std::string kind = t.typeName.size() > 2 ? t.typeName.substr(2) : std::string();
        static const char* const withoutKeys[] = {"GroupTrack", "ClipMaskTrack", "ClipMask_Mask", "ClipMask_Subject", ""};
        for (const char* none : withoutKeys)
            if (kind == none) return;
        // Counted from the start of the file. The fields of a track are whole words, so this adds
        // bytes only when the sequence itself began off a multiple of 4.
        w.Align4();
        if (kind == "RealTrack" || kind == "ColourTrack") w.I32(t.interpolation);
        SeqKeyframes(kind, t.keyframes);
    }

    // The body of a sequence, without an offset list around it, so that both the SEQN chunk and a
    // sprite with an embedded sequence can use it.
    void SequenceEntry(const Sequence& q) {
        OptionalName(q.name);
        w.I32(q.loopmode);
        w.F32(q.playbackSpeed);
        w.I32(q.playbackSpeedType);
        w.F32(q.length);
        w.I32(q.xorigin);
        w.I32(q.yorigin);
        w.F32(q.volume);
        // Message and moment lists have the shape of a track's keyframes. The kinds given here are
        // no track types; they make SeqChannelRecord write each channel as a list of texts.
        SeqKeyframes("Message", q.messages);
        w.I32(static_cast<std::int32_t>(q.tracks.size()));
        for (const SSeqTrack& t : q.tracks) SeqTrackRecord(t);
        w.I32(static_cast<std::int32_t>(q.eventFunctions.size()));
        for (const auto& [number, name] : q.eventFunctions) {
            w.I32(number);
            OptionalName(name);
        }
        SeqKeyframes("Moment", q.moments);
    }

    // A word with 1 goes before the count here, unlike in the older asset chunks, so the offset
    // list starts 8 bytes into the body.
    void Sequences() {
        std::uint32_t b = BeginChunk("SEQN");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(p.sequences.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.sequences.size());
        if (layout) layout->sequenceEntry.assign(p.sequences.size(), 0);
        for (std::size_t i = 0; i < p.sequences.size(); ++i) {
            if (p.sequences[i].empty) continue;
            // Aligned before the position is taken, so that the offset stored is that of the entry
            // and not of the padding.
            w.Align4();
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->sequenceEntry[i] = entry;
            SequenceEntry(p.sequences[i]);
        }
        EndChunk("SEQN", b);
    }

    void AnimCurves() {
        std::uint32_t b = BeginChunk("ACRV");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(p.animCurves.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.animCurves.size());
        if (layout) layout->animCurveEntry.assign(p.animCurves.size(), 0);
        for (std::size_t i = 0; i < p.animCurves.size(); ++i) {
            const SAnimCurveAsset& c = p.animCurves[i];
            if (c.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->animCurveEntry[i] = entry;
            OptionalName(c.name);
            // The same zero word and channel form that a sequence's embedded curve has; only the
            // name in front is extra.
            w.U32(0);
            CurveChannels(c.curve);
        }
        EndChunk("ACRV", b);
    }

    // A sprite has fixed fields, then a part that depends on its entry version, then image data
    // that depends on its kind, and last the optional sequence and nine-slice records that its
    // header points to.
    void Sprites() {
        std::uint32_t b = BeginChunk("SPRT");
        w.U32(static_cast<std::uint32_t>(p.sprites.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.sprites.size());
        if (layout) layout->spriteEntry.assign(p.sprites.size(), 0);
        // The playback fields, and with them the sequence and nine-slice offsets, exist from major
        // version 2 on, whatever entry version the sprite has.
        const bool layers = p.header.majorVersion >= 2;
        for (std::size_t i = 0; i < p.sprites.size(); ++i) {
            const Sprite& sp = p.sprites[i];
            if (sp.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->spriteEntry[i] = entry;
            s.Name(w, sp.name);
            for (std::int32_t v : {sp.width, sp.height, sp.bboxLeft, sp.bboxRight, sp.bboxBottom, sp.bboxTop})
                w.I32(v);
            w.I32(sp.transparent);
            w.I32(sp.smooth);
            w.I32(sp.preload);
            w.I32(sp.bboxMode);
            w.I32(sp.collisionKind);
            w.I32(sp.xOrigin);
            w.I32(sp.yOrigin);
            // Positions of the two offset words, for patching once the image data is written. 0
            // means that this sprite's layout has no such word; no real field can be there, since
            // the file begins with FORM.
            std::uint32_t nineAt = 0;
            std::uint32_t sequenceAt = 0;
            // The old form has the frame count at this place. The new form puts -1 there, which no
            // count can be, and moves the count behind the version, the kind and the fields that
            // depend on them.
            if (sp.entryVersion < 0) {
                w.I32(static_cast<std::int32_t>(sp.frames.size()));
            } else {
                w.I32(-1);
                w.I32(sp.entryVersion);
                w.I32(sp.kind);
                if (layers) {
                    w.F32(sp.playbackSpeed);
                    w.I32(sp.playbackSpeedType);
                    if (sp.entryVersion >= 2) {
                        sequenceAt = w.Pos();
                        w.U32(0);
                    }
                    if (sp.entryVersion >= 3) {
                        nineAt = w.Pos();
                        w.U32(0);
                    }
                }
            }
            if (sp.kind == 0) {
                // In the old form the count has already gone out above, so writing it again would
                // shift the frame offsets by a word.
                if (sp.entryVersion >= 0) w.I32(static_cast<std::int32_t>(sp.frames.size()));
                // Each frame is stored as the file offset of its texture page entry, not as its
                // index; an unknown index becomes 0.
                for (std::int32_t f : sp.frames) w.U32(Tpag(f));
                w.I32(static_cast<std::int32_t>(sp.masks.size()));
                // The masks lie back to back without lengths and are padded once at the end.
                // Padding each mask would move the later ones away from where their sizes put
                // them.
                for (const auto& m : sp.masks) w.Raw(m.data(), m.size());
                w.Align4();
            } else if (sp.kind == 1 && sp.hasVector) {
                w.I32(sp.vector.version);
                // From vector version 8 on, the frames stand before the vector data; older
                // versions have no frame list.
                if (sp.vector.version >= 8) {
                    w.I32(static_cast<std::int32_t>(sp.frames.size()));
                    for (std::int32_t f : sp.frames) w.U32(Tpag(f));
                }
                const std::vector<std::uint8_t> data = VectorPayload(sp.vector);
                w.Raw(data.data(), data.size());
            } else {
                // For other kinds, and for kind 1 without vector data, the payload is copied as
                // the project holds it.
                w.Raw(sp.payload.data(), sp.payload.size());
                w.Align4();
            }
            // Both conditions matter: a sprite may hold a sequence while its entry version has no
            // place to point to it, and then the sequence is left out. Without a sequence the
            // offset word stays 0.
            if (sequenceAt && sp.hasSequence) {
                // A word the runtime does not read, then the sequence as a SEQN entry.
                w.Patch32(sequenceAt, w.Pos());
                w.U32(1);
                SequenceEntry(sp.sequence);
                w.Align4();
            }
            if (nineAt && sp.hasNineSlice) {
                w.Patch32(nineAt, w.Pos());
                const NineSlice& n = sp.nineSlice;
                // Five words for the four borders and the enabled flag, then the tile modes.
                for (std::int32_t v : {n.left, n.top, n.right, n.bottom, std::int32_t(n.enabled)}) w.I32(v);
                for (std::int32_t m : n.tileModes) w.I32(m);
            }
        }
        EndChunk("SPRT", b);
    }

    // An entry covers plain backgrounds and tilesets. It stops early in two places, after the
    // image offset below major version 2 and after the tileset version when that is below 2, so
    // entries can differ in length within one file.
    void Backgrounds() {
        std::uint32_t b = BeginChunk("BGND");
        w.U32(static_cast<std::uint32_t>(p.backgrounds.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.backgrounds.size());
        if (layout) layout->backgroundEntry.assign(p.backgrounds.size(), 0);
        for (std::size_t i = 0; i < p.backgrounds.size(); ++i) {
            const Background& bg = p.backgrounds[i];
            if (bg.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->backgroundEntry[i] = entry;
            s.Name(w, bg.name);
            w.I32(bg.transparent);
            w.I32(bg.smooth);
            w.I32(bg.preload);
            w.U32(Tpag(bg.tpag));
            if (p.header.majorVersion < 2) continue;
            w.I32(bg.tilesetVersion);
            if (bg.tilesetVersion < 2) continue;
            // Eight words, the last a fixed 0; then the frame time, which takes eight bytes.
            for (std::int32_t v : {bg.tileWidth, bg.tileHeight, bg.tileBorderX, bg.tileBorderY, bg.tileColumns,
                                   bg.framesPerTile, bg.tileCount, 0})
                w.I32(v);
            w.U64(static_cast<std::uint64_t>(bg.frameTime));
            // The ids have no count of their own, so only the tile fields above can tell a reader
            // how many there are.
            for (std::uint32_t id : bg.tileIds) w.U32(id);
        }
        EndChunk("BGND", b);
    }

    // A sound's entry refers to its data by numbers: the audio group and the index within it. The
    // bytes are written elsewhere, by Audio or AudioGroupFile.
    void Sounds() {
        std::uint32_t b = BeginChunk("SOND");
        w.U32(static_cast<std::uint32_t>(p.sounds.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.sounds.size());
        if (layout) layout->soundEntry.assign(p.sounds.size(), 0);
        for (std::size_t i = 0; i < p.sounds.size(); ++i) {
            const Sound& snd = p.sounds[i];
            if (snd.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->soundEntry[i] = entry;
            s.Name(w, snd.name);
            w.I32(snd.kind);
            w.U32(0);
            // No file name is stored as 0 and not as the empty text, which would take an entry in
            // STRG.
            if (snd.fileName.empty()) w.U32(0);
            else s.Name(w, snd.fileName);
            w.U32(0);
            w.F32(snd.volume);
            w.F32(1.0f);
            w.I32(snd.group);
            w.I32(snd.dataIndex);
        }
        EndChunk("SOND", b);
    }

    // An entry is a single name word. Groups have no empty slots, so each offset in the list gets
    // filled.
    void AudioGroups() {
        std::uint32_t b = BeginChunk("AGRP");
        w.U32(static_cast<std::uint32_t>(p.audioGroups.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.audioGroups.size());
        if (layout) layout->audioGroupEntry.assign(p.audioGroups.size(), 0);
        for (std::size_t i = 0; i < p.audioGroups.size(); ++i) {
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            if (layout) layout->audioGroupEntry[i] = w.Pos();
            s.Name(w, p.audioGroups[i]);
        }
        EndChunk("AGRP", b);
    }

    void Audio() {
        std::uint32_t b = BeginChunk("AUDO");
        // The offsets are right for the file because `w` holds it from its first byte.
        std::vector<std::uint32_t> at = WriteAudioBody(w, p.audio);
        if (layout) layout->audioEntry = at;
        EndChunk("AUDO", b);
    }

    void Fonts() {
        std::uint32_t b = BeginChunk("FONT");
        w.U32(static_cast<std::uint32_t>(p.fonts.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.fonts.size());
        if (layout) {
            layout->fontEntry.assign(p.fonts.size(), 0);
            // One list of glyph positions per font, filled as the glyphs are written; it stays
            // empty for an empty slot.
            layout->fontGlyph.assign(p.fonts.size(), {});
        }
        const bool v17 = p.header.bytecodeVersion >= 17;
        for (std::size_t i = 0; i < p.fonts.size(); ++i) {
            const Font& f = p.fonts[i];
            if (f.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->fontEntry[i] = entry;
            OptionalName(f.name);
            OptionalName(f.faceName);
            // Bytecode 17 stores the size as a float. Before it the size is a whole number and the
            // fraction is cut off: 12.5 is stored as 12. Both take four bytes, so the fields after
            // it do not move.
            if (v17) w.F32(f.size);
            else w.I32(static_cast<std::int32_t>(f.size));
            w.U32(f.bold);
            w.U32(f.italic);
            w.U32(f.rangeWord);
            w.I32(f.last);
            w.U32(Tpag(f.tpag));
            w.F32(f.scaleX);
            w.F32(f.scaleY);
            if (v17) {
                w.I32(f.ascenderOffset);
                w.I32(f.ascender);
            }
            w.U32(static_cast<std::uint32_t>(f.glyphs.size()));
            const std::uint32_t glyphList = w.Pos();
            w.Zeros(4 * f.glyphs.size());
            for (std::size_t k = 0; k < f.glyphs.size(); ++k) {
                const FontGlyph& g = f.glyphs[k];
                w.Patch32(glyphList + 4 * static_cast<std::uint32_t>(k), w.Pos());
                if (layout) layout->fontGlyph[i].push_back(w.Pos());
                // A glyph is eight 16-bit fields, the last being the number of kerning pairs, then
                // four bytes per pair. With 2 pairs that is 16 + 8 = 24 bytes, a multiple of 4
                // with any number of pairs, so glyphs need no padding.
                w.U16(g.character);
                for (std::int16_t v : {g.x, g.y, g.w, g.h, g.shift, g.offset, static_cast<std::int16_t>(g.kerning.size())})
                    w.U16(static_cast<std::uint16_t>(v));
                for (const SFontKerning& pair : g.kerning) {
                    w.U16(static_cast<std::uint16_t>(pair.other));
                    w.U16(static_cast<std::uint16_t>(pair.amount));
                }
            }
        }
        EndChunk("FONT", b);
    }

    // Fails when a stage's blob cannot be made; the message then starts with the shader's name.
    // The entry holds the names and attributes, followed by the blobs that its slots point to.
    bool Shaders() {
        std::uint32_t b = BeginChunk("SHDR");
        w.U32(static_cast<std::uint32_t>(p.shaders.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * p.shaders.size());
        if (layout) {
            layout->shaderEntry.assign(p.shaders.size(), 0);
            layout->shaderVertexBlob.assign(p.shaders.size(), 0);
            layout->shaderPixelBlob.assign(p.shaders.size(), 0);
        }
        for (std::size_t i = 0; i < p.shaders.size(); ++i) {
            const Shader& sh = p.shaders[i];
            if (sh.empty) continue;
            const std::uint32_t entry = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), entry);
            if (layout) layout->shaderEntry[i] = entry;
            s.Name(w, sh.name);
            // The top bit says that a version word follows the attribute list. A negative version
            // leaves the bit clear, and neither that word nor the zero areas after it are written.
            w.U32(static_cast<std::uint32_t>(sh.type) | (sh.version >= 0 ? 0x80000000u : 0));
            const std::uint32_t slots = w.Pos();
            // Eight offset words. This code fills just the last two, the vertex blob at byte 24
            // and the pixel blob at byte 28.
            w.Zeros(32);
            w.I32(static_cast<std::int32_t>(sh.attributes.size()));
            for (const std::string& a : sh.attributes) s.Name(w, a);
            if (sh.version >= 0) {
                w.I32(sh.version);
                if (sh.version >= 1) w.Zeros(32);
                // The areas add up: version 1 has 32 zero bytes after its version word, version 2
                // has 48.
                if (sh.version >= 2) w.Zeros(16);
            }
            const SShaderStage* stages[2] = {&sh.vertex, &sh.pixel};
            for (int k = 0; k < 2; ++k) {
                // A missing stage leaves its slot 0.
                if (!stages[k]->present) continue;
                std::vector<std::uint8_t> blob;
                // A stage with an error text gets that text, closed by a zero byte, in the place
                // of its blob, and ShaderBlob is not called for it.
                if (!stages[k]->errorText.empty()) {
                    blob.assign(stages[k]->errorText.begin(), stages[k]->errorText.end());
                    blob.push_back(0);
                } else if (std::string why; !ShaderBlob(*stages[k], &blob, &why)) {
                    return Fail("shader " + sh.name + ": " + why);
                }
                // The padding comes before the slot is patched, so the slot points at the blob's
                // first byte. Offsets within a blob count from that byte, so a blob can be placed
                // anywhere without changes.
                w.Align4();
                w.Patch32(slots + 24 + 4 * static_cast<std::uint32_t>(k), w.Pos());
                if (layout) (k == 0 ? layout->shaderVertexBlob : layout->shaderPixelBlob)[i] = w.Pos();
                w.Raw(blob.data(), blob.size());
            }
            w.Align4();
        }
        EndChunk("SHDR", b);
        return true;
    }

    void Features() {
        std::uint32_t b = BeginChunk("FEAT");
        w.U32(static_cast<std::uint32_t>(p.features.size()));
        for (const auto& f : p.features) s.Name(w, f);
        EndChunk("FEAT", b);
    }

    // Writes the entries that say where an image lies on a texture page. It has to run before the
    // sprites, backgrounds, fonts and embedded images, which store the offsets it collects.
    void TexturePages() {
        std::uint32_t b = BeginChunk("TPAG");
        w.U32(static_cast<std::uint32_t>(p.tpag.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.tpag.size());
        for (std::size_t i = 0; i < p.tpag.size(); ++i) {
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            // One push for each entry and no empty slots, so the index in tpagAt is the index of
            // the entry.
            tpagAt.push_back(w.Pos());
            const TexturePageEntry& e = p.tpag[i];
            for (std::int16_t v : {e.x, e.y, e.width, e.height, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight,
                                   e.frameWidth, e.frameHeight, e.page})
                w.U16(static_cast<std::uint16_t>(v));
            // Eleven 16-bit fields make 22 bytes; the padding brings each entry to 24.
            w.Align4();
        }
        EndChunk("TPAG", b);
    }

    // A text word that is 0 for an empty text.
    void OptionalName(const std::string& text) {
        if (text.empty()) w.U32(0);
        else s.Name(w, text);
    }

    // Each group has its names and load type, then five offsets to lists of asset indexes.
    void TextureGroups() {
        std::uint32_t b = BeginChunk("TGIN");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(p.textureGroups.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.textureGroups.size());
        for (std::size_t i = 0; i < p.textureGroups.size(); ++i) {
            const TextureGroup& g = p.textureGroups[i];
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            s.Name(w, g.name);
            OptionalName(g.directory);
            OptionalName(g.extension);
            w.I32(g.loadType);
            std::uint32_t lists = w.Pos();
            w.Zeros(20);
            // The order fixes which of the five offsets belongs to which list. An empty list is
            // still written, as a count of 0 with an offset that points to it.
            const std::vector<std::int32_t>* all[] = {&g.textures, &g.sprites, &g.skeletons, &g.fonts, &g.tilesets};
            for (std::uint32_t k = 0; k < 5; ++k) {
                w.Patch32(lists + 4 * k, w.Pos());
                w.U32(static_cast<std::uint32_t>(all[k]->size()));
                for (std::int32_t v : *all[k]) w.I32(v);
            }
        }
        EndChunk("TGIN", b);
    }

    void EmbeddedImages() {
        std::uint32_t b = BeginChunk("EMBI");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(p.embeddedImages.size()));
        // The records follow each other directly, two words each, without a list of offsets.
        for (const EmbeddedImage& e : p.embeddedImages) {
            s.Name(w, e.name);
            const bool known = e.tpag >= 0 && static_cast<std::size_t>(e.tpag) < tpagAt.size();
            w.U32(known ? tpagAt[static_cast<std::size_t>(e.tpag)] : 0);
        }
        EndChunk("EMBI", b);
    }

    // Two passes: all page entries first, then the image bytes. The entries thus lie together, and
    // the place of each image is patched into its entry afterwards.
    void Textures() {
        std::uint32_t b = BeginChunk("TXTR");
        w.U32(static_cast<std::uint32_t>(p.pages.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.pages.size());
        std::vector<std::uint32_t> dataField(p.pages.size());
        for (std::size_t i = 0; i < p.pages.size(); ++i) {
            const TexturePage& t = p.pages[i];
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            w.U32(t.flags);
            w.U32(t.mipLevels);
            // The size is stored for an external page as well, although its bytes go into a file
            // of their own.
            w.U32(static_cast<std::uint32_t>(t.image.size()));
            w.I32(t.width);
            w.I32(t.height);
            w.I32(t.fileNumber);
            dataField[i] = w.Pos();
            w.U32(0);
        }
        for (std::size_t i = 0; i < p.pages.size(); ++i) {
            // The data offset stays 0 for these pages. PageFiles returns the external ones that
            // have an image.
            if (p.pages[i].image.empty() || p.pages[i].external) continue;
            w.Align4();
            w.Patch32(dataField[i], w.Pos());
            w.Raw(p.pages[i].image.data(), p.pages[i].image.size());
        }
        EndChunk("TXTR", b);
    }

    // Code: entries, then blocks; ".s" operands renumbered into STRG.
    bool CodeChunk() {
        std::uint32_t b = BeginChunk("CODE");
        std::size_t n = p.codes.size();
        w.U32(static_cast<std::uint32_t>(n));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * n);
        codeBlock.assign(n, 0);
        codeLength.assign(n, 0);
        std::vector<std::uint32_t> entryAt(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Code& c = p.codes[i];
            entryAt[i] = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            s.Name(w, c.name);
            w.U32(static_cast<std::uint32_t>(c.words.size() * 4));
            if (v15()) {
                w.U16(c.locals);
                w.U16(c.argsWord);
                w.U32(0);  // block position, patched below
                w.U32(c.startOffset);
            } else {
                // Here the block begins right behind the name and length, so no position has to be
                // stored.
                codeBlock[i] = w.Pos();
                if (!Words(c)) return false;
            }
        }
        if (v15()) {
            for (std::size_t i = 0; i < n; ++i) {
                const Code& c = p.codes[i];
                // A code that shares has no words written for it. Its position is filled in by the
                // next loop.
                if (c.sharesBlockOf >= 0) continue;
                codeBlock[i] = w.Pos();
                if (!Words(c)) return false;
            }
            // A loop of its own, because a code may share the block of one that stands later in
            // the list, whose position is not known until the blocks are all placed.
            for (std::size_t i = 0; i < n; ++i) {
                const Code& c = p.codes[i];
                if (c.sharesBlockOf >= 0) {
                    // The owner must be a code of the project that has a block itself. Sharing
                    // does not pass through a second code, which also rules out circles.
                    if (static_cast<std::size_t>(c.sharesBlockOf) >= n || p.codes[c.sharesBlockOf].sharesBlockOf >= 0)
                        return Fail("code " + c.name + " shares a block that does not exist");
                    codeBlock[i] = codeBlock[c.sharesBlockOf];
                    // The entry takes the length of the whole shared block in place of that of its
                    // own words; startOffset tells where it begins.
                    w.Patch32(entryAt[i] + 4, static_cast<std::uint32_t>(p.codes[c.sharesBlockOf].words.size() * 4));
                }
                // The stored position is relative to the field that holds it, at byte 12 of the
                // entry. For an entry at 1000 and a block at 1200 the field at 1012 gets 188.
                w.Patch32(entryAt[i] + 12, codeBlock[i] - (entryAt[i] + 12));
            }
        }
        for (std::size_t i = 0; i < n; ++i) codeLength[i] = static_cast<std::uint32_t>(p.codes[i].words.size() * 4);
        if (layout) layout->codeBlock = codeBlock;
        EndChunk("CODE", b);
        return true;
    }

    // Copies a code's words and then corrects the string operands in the copy; the project's words
    // stay as they are. A project numbers strings per code, while the file numbers them over all
    // of STRG.
    bool Words(const Code& c) {
        std::uint32_t start = w.Pos();
        for (std::uint32_t x : c.words) w.U32(x);
        // Renumber string operands: slot 0 ("push") with type .s and an operand.
        for (std::size_t pc = 0; pc < c.words.size();) {
            std::uint32_t word = c.words[pc];
            // Bits 16 to 19 are the type, bit 30 says that an operand follows, and the low five
            // bits of the top byte are 0 for a push. 0x40060000 is thus a push of type 6, a
            // string, and the next word is its operand.
            int type = static_cast<int>((word >> 16) & 0xF);
            bool operand = (word >> 30) & 1u;
            if (operand && ((word >> 24) & 0x1F) == 0 && type == 6 && pc + 1 < c.words.size()) {
                std::uint32_t local = c.words[pc + 1];
                // The operand is an index into the code's own texts, so one beyond them has
                // nothing to refer to and the build stops.
                if (local >= c.strings.size()) return Fail("code " + c.name + ": string operand out of range");
                // An index into STRG, not an offset, so it can be final now: entries are only
                // appended and need no fixup.
                w.Patch32(start + 4 * static_cast<std::uint32_t>(pc + 1), s.Add(c.strings[local]));
            }
            static const int kSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};
            // Steps over the operand, so that a number or a reference that happens to look like a
            // push is not changed. Type 0 has 8 bytes and moves on 3 words in all, type 1 has 4
            // bytes and moves on 2. A wrong size here would put all later steps out of line.
            pc += 1 + (operand ? kSize[type] / 4 : 0);
        }
        return true;
    }

    // Chains: each reference's word holds the forward distance to the next one.
    bool Chain(std::vector<std::uint32_t>& refs, bool variable, const std::string& name) {
        // Distances go forward only, and codes are not visited in the order of their blocks in
        // general, so the order has to be made here. It also makes refs.front() the first place,
        // which the callers write into their tables.
        std::sort(refs.begin(), refs.end());
        for (std::size_t i = 0; i < refs.size(); ++i) {
            std::uint32_t delta = i + 1 < refs.size() ? refs[i + 1] - refs[i] : 0;
            // A distance has 27 bits. A larger one would run into the high bits that a variable's
            // word uses for other things.
            if (delta >= (1u << 27)) return Fail("reference chain of " + name + " spans too far");
            if (variable) {
                std::uint32_t at = refs[i] + 4;
                std::uint32_t old = w.Get32(at);
                std::uint32_t mask = v15() ? 0x0FFFFFFFu : 0x1FFFFFFFu;
                // Replaces the distance and keeps the bits above it: the top four from bytecode 15
                // on, the top three before. 0xA0000005 with a distance of 0x40 becomes 0xA0000040
                // in both cases.
                w.Patch32(at, (old & ~mask & 0xF8000000u) | delta);
            } else {
                // The same word is meant both times, the one after the instruction. From bytecode
                // 15 on Functions has already added the 4 to its positions. Nothing of the old
                // word is kept.
                w.Patch32(v15() ? refs[i] : refs[i] + 4, delta);
            }
        }
        return true;
    }

    // Turns a position within a code into a file position, so CodeChunk must have run. The
    // position must be that of an instruction with its operand word inside the code: in a code of
    // 12 bytes 0 and 4 are allowed, but 8 is not, since 8 + 8 passes the end. The sum is made in
    // 64 bits so that it cannot wrap round.
    bool RefPosition(std::size_t code, std::uint32_t position, const std::string& name, std::uint32_t* out) {
        if (position % 4 != 0 || std::uint64_t{position} + 8 > codeLength[code])
            return Fail("reference to " + name + " lies outside code " + p.codes[code].name);
        *out = codeBlock[code] + position;
        return true;
    }

    // Collects the uses of each variable over all codes, chains them within the CODE chunk already
    // written, and then writes the table.
    bool Variables() {
        struct Var {
            std::int32_t scope, id;
            std::vector<std::uint32_t> refs;
        };
        // The table is written in the order of first use; the map alone would give it in
        // alphabetical order.
        std::vector<std::string> order;
        std::map<std::string, Var> vars;
        int locals = 0;
        for (std::size_t i = 0; i < p.codes.size(); ++i) {
            locals = std::max<int>(locals, p.codes[i].locals);
            // The words belong to the owner of the block, and so do the references. The code still
            // counts for the highest number of locals above.
            if (p.codes[i].sharesBlockOf >= 0) continue;
            for (const SVariableRef& r : p.codes[i].variables) {
                // Variables are told apart by name alone. The first reference sets the scope and
                // id, and later ones of the same name join it, whatever scope they carry.
                auto [it, added] = vars.try_emplace(r.name, Var{r.scope, r.variableId, {}});
                if (added) order.push_back(r.name);
                std::uint32_t at;
                if (!RefPosition(i, r.position, r.name, &at)) return false;
                it->second.refs.push_back(at);
            }
        }
        for (auto& [name, v] : vars)
            if (!Chain(v.refs, true, name)) return false;
        std::uint32_t b = BeginChunk("VARI");
        if (v15()) {
            int globals = 0, instances = 0;
            // Scope -5 counts as global and any other scope as instance.
            for (auto& [name, v] : vars) (v.scope == -5 ? globals : instances) += 1;
            w.I32(globals);
            w.I32(instances);
            w.I32(locals);
        }
        for (const std::string& name : order) {
            const Var& v = vars[name];
            s.Name(w, name);
            if (v15()) {
                w.I32(v.scope);
                w.I32(v.id);
            }
            w.U32(static_cast<std::uint32_t>(v.refs.size()));
            // A variable enters the map only together with a reference, so the list is not empty,
            // and after Chain its first element is the lowest position.
            w.U32(v.refs.front());
        }
        EndChunk("VARI", b);
        return true;
    }

    // The counterpart of Variables for function names. From bytecode 15 on the chunk also has a
    // count in front and, behind the functions, a table of the local names of each code.
    bool Functions() {
        std::vector<std::string> order;
        std::map<std::string, std::vector<std::uint32_t>> funcs;
        for (std::size_t i = 0; i < p.codes.size(); ++i) {
            if (p.codes[i].sharesBlockOf >= 0) continue;
            for (const SFunctionRef& r : p.codes[i].functions) {
                auto [it, added] = funcs.try_emplace(r.name);
                if (added) order.push_back(r.name);
                std::uint32_t at;
                if (!RefPosition(i, r.position, r.name, &at)) return false;
                // From bytecode 15 on a function's uses are listed by the position of the operand
                // word, before that by the instruction. Chain expects the same choice.
                it->second.push_back(v15() ? at + 4 : at);
            }
        }
        for (auto& [name, refs] : funcs)
            if (!Chain(refs, false, name)) return false;
        std::uint32_t b = BeginChunk("FUNC");
        if (v15()) w.U32(static_cast<std::uint32_t>(order.size()));
        for (const std::string& name : order) {
            s.Name(w, name);
            w.U32(static_cast<std::uint32_t>(funcs[name].size()));
            w.U32(funcs[name].front());
        }
        if (v15()) {
            // One record for each code, in code order, including those that share a block or have
            // no locals. A record is the number of names, the code's name, then an index and a
            // name for each local.
            w.U32(static_cast<std::uint32_t>(p.codes.size()));
            for (const Code& c : p.codes) {
                w.U32(static_cast<std::uint32_t>(c.localNames.size()));
                s.Name(w, c.name);
                for (std::size_t i = 0; i < c.localNames.size(); ++i) {
                    w.U32(static_cast<std::uint32_t>(i));
                    s.Name(w, c.localNames[i]);
                }
            }
        }
        EndChunk("FUNC", b);
        return true;
    }

    // Twelve words, the same for a room's own tiles and for the tiles of an asset layer.
    void Tile(const RoomTile& t) {
        for (std::int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) w.I32(v);
        w.F32(t.xscale);
        w.F32(t.yscale);
        w.U32(t.colour);
    }

    // One record form for both the sprites and the sequences of an asset layer.
    void LayerAsset(const SRoomLayerAsset& a) {
        s.Name(w, a.name);
        w.I32(a.index);
        w.I32(a.x);
        w.I32(a.y);
        w.F32(a.xscale);
        w.F32(a.yscale);
        w.U32(a.colour);
        w.F32(a.speed);
        w.I32(a.speedType);
        w.F32(a.position);
        w.F32(a.angle);
    }

    // A list at the position, its offset patched into `at`: a count, the record offsets, then
    // the records; a record that `write` leaves out keeps offset 0.
    template <typename T, typename F>
    void Records(std::uint32_t at, const std::vector<T>& items, F write) {
        w.Patch32(at, w.Pos());
        w.U32(static_cast<std::uint32_t>(items.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::uint32_t start = w.Pos();
            if (write(items[i])) w.Patch32(list + 4 * static_cast<std::uint32_t>(i), start);
        }
    }

    // The common fields and effect settings come first, then a part that depends on the kind: 1 a
    // background, 2 instance ids, 3 lists of tiles, sprites and sequences, 4 a tile map. Another
    // kind has the common part only.
    void Layer(const SRoomLayer& l) {
        s.Name(w, l.name);
        w.I32(l.id);
        w.I32(l.kind);
        w.I32(l.depth);
        w.F32(l.x);
        w.F32(l.y);
        w.F32(l.hspeed);
        w.F32(l.vspeed);
        w.U32(l.visible);
        w.U32(l.effectsEnabled);
        if (l.effectType.empty()) w.U32(0);
        else s.Name(w, l.effectType);
        w.U32(static_cast<std::uint32_t>(l.effectParams.size()));
        for (const SRoomLayerEffectParam& e : l.effectParams) {
            w.I32(e.type);
            s.Name(w, e.name);
            s.Name(w, e.value);
        }
        switch (l.kind) {
            case 1:
                for (std::uint32_t v : {l.bgVisible, l.bgForeground}) w.U32(v);
                w.I32(l.bgSprite);
                for (std::uint32_t v : {l.bgTileH, l.bgTileV, l.bgStretch, l.bgColour}) w.U32(v);
                w.F32(l.bgImageIndex);
                w.F32(l.bgImageSpeed);
                w.I32(l.bgSpeedType);
                break;
            case 2:
                w.U32(static_cast<std::uint32_t>(l.instanceIds.size()));
                for (std::int32_t id : l.instanceIds) w.I32(id);
                break;
            case 3: {
                std::uint32_t lists = w.Pos();
                w.Zeros(12);
                // Tile returns nothing, so the comma yields the true that Records asks for: no
                // record is left out here.
                Records(lists, l.tiles, [&](const RoomTile& t) { return Tile(t), true; });
                Records(lists + 4, l.sprites, [&](const SRoomLayerAsset& a) { return LayerAsset(a), true; });
                Records(lists + 8, l.sequences, [&](const SRoomLayerAsset& a) { return LayerAsset(a), true; });
                break;
            }
            case 4:
                w.I32(l.tileset);
                w.I32(l.mapWidth);
                w.I32(l.mapHeight);
                // The map's size decides how many cells go out. A map of 3 by 2 with 4 cells given
                // gets those 4 and two zeros; cells beyond the size are not written.
                for (std::int32_t i = 0; i < l.mapWidth * l.mapHeight; ++i)
                    w.U32(static_cast<std::size_t>(i) < l.cells.size() ? l.cells[static_cast<std::size_t>(i)] : 0);
                break;
            default: break;
        }
    }

    // A head of 96 bytes, then the lists it points to. The head is written in full first, and the
    // list offsets are patched at fixed distances from `e`, so adding or removing a field in it
    // means changing those numbers as well.
    void RoomEntry(const Room& r) {
        const std::uint32_t e = w.Pos();
        s.Name(w, r.name);
        if (r.caption.empty()) w.U32(0);
        else s.Name(w, r.caption);
        w.I32(r.width);
        w.I32(r.height);
        w.I32(r.speed);
        w.U32(r.persistent);
        w.U32(r.colour);
        w.U32(r.showColour);
        w.I32(r.creationCode);
        w.U16(r.flags);
        w.U16(static_cast<std::uint16_t>(r.formatVersion));
        // These take bytes 40 to 55 of the room, in the order backgrounds, views, instances,
        // tiles.
        w.Zeros(16);  // the four list offsets, patched below
        w.U32(r.physics);
        w.Zeros(16);
        w.F32(r.gravityX);
        w.F32(r.gravityY);
        w.F32(r.pixelsToMetres);
        // Bytes 88 and 92. They stay 0 when the format version is below 2 for the layers, or below
        // 3 for the sequences.
        w.Zeros(8);  // layer and sequence lists
        Records(e + 40, r.backgrounds, [&](const RoomBackground& b) {
            // Absent backgrounds and views keep their place in the list with offset 0, so the
            // numbers of the others do not shift.
            if (b.absent) return false;
            for (std::int32_t v : {b.visible, b.foreground, b.index, b.x, b.y, b.tileH, b.tileV, b.hspeed, b.vspeed,
                                   b.stretch})
                w.I32(v);
            return true;
        });
        Records(e + 44, r.views, [&](const SRoomView& v) {
            if (v.absent) return false;
            for (std::int32_t x : {v.visible, v.x, v.y, v.width, v.height, v.portX, v.portY, v.portWidth, v.portHeight,
                                   v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                w.I32(x);
            return true;
        });
        Records(e + 48, r.instances, [&](const SRoomInstance& i) {
            for (std::int32_t v : {i.x, i.y, i.object, i.id, i.creationCode}) w.I32(v);
            w.F32(i.xscale);
            w.F32(i.yscale);
            w.F32(i.imageSpeed);
            w.I32(i.imageIndex);
            w.U32(i.colour);
            w.F32(i.angle);
            w.I32(i.preCreateCode);
            return true;
        });
        Records(e + 52, r.tiles, [&](const RoomTile& t) { return Tile(t), true; });
        if (r.formatVersion >= 2) Records(e + 88, r.layers, [&](const SRoomLayer& l) { return Layer(l), true; });
        if (r.formatVersion >= 3) {
            // Plain indexes follow the count, so this list does not go through Records, which
            // would put an offset before each item.
            w.Patch32(e + 92, w.Pos());
            w.U32(static_cast<std::uint32_t>(r.sequences.size()));
            for (std::int32_t index : r.sequences) w.I32(index);
        }
    }

    void Rooms() {
        std::uint32_t b = BeginChunk("ROOM");
        w.U32(static_cast<std::uint32_t>(p.rooms.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.rooms.size());
        for (std::size_t i = 0; i < p.rooms.size(); ++i) {
            // Stays 0 for an empty slot, and is both the offset in the file and the entry in the
            // layout.
            std::uint32_t at = 0;
            if (!p.rooms[i].empty) {
                at = w.Pos();
                RoomEntry(p.rooms[i]);
            }
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), at);
            if (layout) layout->roomEntry.push_back(at);
        }
        EndChunk("ROOM", b);
    }

    void TagsChunk() {
        std::uint32_t b = BeginChunk("TAGS");
        w.U32(p.tags.version);
        w.U32(static_cast<std::uint32_t>(p.tags.tags.size()));
        for (const std::string& t : p.tags.tags) s.Name(w, t);
        // Taken before the count, unlike in the other chunks, which is why the patch below adds 4
        // to reach the first offset.
        std::uint32_t list = w.Pos();
        w.U32(static_cast<std::uint32_t>(p.tags.assets.size()));
        w.Zeros(4 * p.tags.assets.size());
        for (std::size_t i = 0; i < p.tags.assets.size(); ++i) {
            w.Patch32(list + 4 + 4 * static_cast<std::uint32_t>(i), w.Pos());
            w.I32(p.tags.assets[i].first);
            w.U32(static_cast<std::uint32_t>(p.tags.assets[i].second.size()));
            // An asset's tags are stored as texts and not as indexes into the list above. Equal
            // texts still share one STRG entry.
            for (const std::string& t : p.tags.assets[i].second) s.Name(w, t);
        }
        EndChunk("TAGS", b);
    }

    void EffectsChunk() {
        std::uint32_t b = BeginChunk("FEDS");
        w.U32(1);
        w.U32(static_cast<std::uint32_t>(p.effects.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * p.effects.size());
        for (std::size_t i = 0; i < p.effects.size(); ++i) {
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            s.Name(w, p.effects[i].name);
            s.Name(w, p.effects[i].json);
        }
        EndChunk("FEDS", b);
    }

    // A count and that many offset words, patched by `write` for each present entry.
    template <typename T, typename Write>
    void List(const std::vector<T>& items, Write write) {
        w.U32(static_cast<std::uint32_t>(items.size()));
        const std::uint32_t list = w.Pos();
        w.Zeros(4 * items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (items[i].absent) continue;
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), w.Pos());
            write(items[i]);
        }
    }

    // Packages hold files and options, and files hold functions, each level a list inside the
    // record of the level above.
    void ExtensionsChunk() {
        std::uint32_t b = BeginChunk("EXTN");
        List(p.extensions, [&](const SExtensionPackage& pkg) {
            OptionalName(pkg.label);
            OptionalName(pkg.name);
            OptionalName(pkg.third);
            // Two offsets, the files first and then the options. The second is patched only after
            // the files with all their functions are written, as their length is not known before.
            const std::uint32_t lists = w.Pos();
            w.Zeros(8);
            w.Patch32(lists, w.Pos());
            List(pkg.files, [&](const SExtensionFile& f) {
                OptionalName(f.name);
                OptionalName(f.finalFunction);
                OptionalName(f.initFunction);
                w.I32(f.kind);
                List(f.functions, [&](const SExtensionFunction& fn) {
                    OptionalName(fn.name);
                    w.I32(fn.id);
                    w.I32(fn.kind);
                    w.I32(fn.resultType);
                    OptionalName(fn.externalName);
                    w.U32(static_cast<std::uint32_t>(fn.argumentTypes.size()));
                    for (std::int32_t t : fn.argumentTypes) w.I32(t);
                });
            });
            w.Patch32(lists + 4, w.Pos());
            List(pkg.options, [&](const SExtensionOption& o) {
                OptionalName(o.name);
                OptionalName(o.value);
                w.I32(o.type);
            });
        });
        EndChunk("EXTN", b);
    }

    // Writes the texts and resolves all name words. It has to be the last chunk: a name or string
    // operand added later would have no entry, and its word would stay 0.
    void StringsChunk() {
        // The project's own strings come after those that names and code have brought in, and one
        // that is already there is not added again.
        for (const std::string& t : p.strings) s.Add(t);
        std::uint32_t b = BeginChunk("STRG");
        w.U32(static_cast<std::uint32_t>(s.entries.size()));
        std::uint32_t list = w.Pos();
        w.Zeros(4 * s.entries.size());
        std::vector<std::uint32_t> at(s.entries.size());
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
            w.Align4();
            at[i] = w.Pos();
            w.Patch32(list + 4 * static_cast<std::uint32_t>(i), at[i]);
            // The length leaves out the zero byte that closes the text. \"abc\" at 2000 has its
            // length at 2000, the text at 2004 and the zero at 2007, so the next entry starts at
            // 2008.
            w.U32(static_cast<std::uint32_t>(s.entries[i].size()));
            w.Raw(s.entries[i].data(), s.entries[i].size());
            w.U8(0);
        }
        EndChunk("STRG", b);
        // The list of the chunk points at the length word, but a name word points at the text
        // itself, 4 bytes further: 2004 for an entry at 2000.
        for (const auto& [pos, index] : s.fixups) w.Patch32(pos, at[index] + 4);
        if (layout) {
            layout->stringEntry = at;
            for (const auto& [text, index] : s.index) layout->stringIndex[text] = index;
        }
    }

    // Sets the order of the chunks and leaves out those a project has nothing for. The fixed rules
    // are: texture page entries before the chunks that point to them, code before the variable and
    // function tables, strings at the end. It stops at the first failure with the buffer half
    // written, which Build then throws away.
    bool Run() {
        w.Raw("FORM", 4);
        w.U32(0);
        Header();
        if (p.hasOptions) OptionsChunk();
        if (p.hasLanguages) LanguagesChunk();
        if (!p.extensions.empty()) ExtensionsChunk();
        if (!p.scripts.empty()) Scripts();
        if (!p.globalInit.empty()) Table("GLOB", p.globalInit);
        if (!p.gameEnd.empty()) Table("ZNEN", p.gameEnd);
        if (!p.features.empty()) Features();
        // The write flags of the project ask for a chunk even with no entries, which then holds a
        // count of 0.
        if (p.writeTextures || !p.tpag.empty()) TexturePages();
        if (!p.textureGroups.empty()) TextureGroups();
        if (!p.embeddedImages.empty()) EmbeddedImages();
        // A project without code gets none of the three chunks, so no empty variable or function
        // table either.
        if (!p.codes.empty()) {
            if (!CodeChunk()) return false;
            if (!Variables()) return false;
            if (!Functions()) return false;
        }
        if (p.writeTextures || !p.pages.empty()) Textures();
        // Sprites and backgrounds come before the rooms that read their sizes.
        if (!p.sprites.empty()) Sprites();
        if (!p.backgrounds.empty()) Backgrounds();
        if (!p.fonts.empty()) Fonts();
        if (!p.shaders.empty() && !Shaders()) return false;
        if (!p.sequences.empty()) Sequences();
        if (!p.animCurves.empty()) AnimCurves();
        if (p.writeObjects || !p.objects.empty()) Objects();
        if (p.writeRooms || !p.rooms.empty()) Rooms();
        if (!p.paths.empty()) Paths();
        if (!p.timelines.empty()) TimeLines();
        if (p.tags.write) TagsChunk();
        if (!p.effects.empty()) EffectsChunk();
        if (!p.sounds.empty()) Sounds();
        if (!p.audioGroups.empty()) AudioGroups();
        if (!p.audio.empty()) Audio();
        for (const SRawChunk& c : p.extraChunks) {
            // BeginChunk copies four bytes whatever the length of the id, so a shorter one has to
            // be stopped here.
            if (c.id.size() != 4) return Fail("chunk id '" + c.id + "' is not four letters");
            std::uint32_t b = BeginChunk(c.id.c_str());
            w.Raw(c.body.data(), c.body.size());
            EndChunk(c.id.c_str(), b, false);
        }
        StringsChunk();
        // The size of FORM leaves out its own name and size word. It can be set only now, after
        // the last chunk.
        w.Patch32(4, w.Pos() - 8);
        return true;
    }
};

}  // namespace

// Builds the data of one shader stage: a header of 13 words, tables of buffers, variables,
// samplers and inputs, then their names, then the code. Offsets count from the start of the blob.
// On failure `out` is left alone and the message names the line of the assembly.
bool ShaderBlob(const SShaderStage& stage, std::vector<std::uint8_t>* out, std::string* error) {
    std::vector<std::uint8_t> code = stage.byteCode;
    // Assembly, where given, takes precedence over the byte code of the stage.
    if (!stage.assembly.empty()) {
        dxbcasm::Error fault;
        if (!dxbcasm::Assemble(stage.assembly, &code, &fault)) {
            if (error) *error = "assembly line " + std::to_string(fault.line) + ": " + fault.message;
            return false;
        }
    }
    Writer b;
    // Room for the 13 header words, 0x34 = 52 bytes. They are filled in at the end, when the
    // positions of the tables are known.
    b.Zeros(0x34);
    std::vector<std::pair<std::uint32_t, std::string>> names;  // where a name offset goes, and the text
    // Leaves a word for the offset of a name and remembers the text. The names go behind all
    // tables, so the records of a table keep a fixed size.
    auto name = [&](const std::string& text) {
        names.emplace_back(b.Pos(), text);
        b.U32(0);
    };
    const std::uint32_t buffers = b.Pos();
    for (const SShaderBuffer& x : stage.buffers) {
        name(x.name);
        b.I32(x.slot);
        b.Zeros(8);
        b.I32(x.size);
    }
    const std::uint32_t variables = b.Pos();
    for (const SShaderVariable& v : stage.variables) {
        name(v.name);
        for (std::int32_t f : {v.buffer, v.offset, v.size, v.kind, v.columns, v.rows, v.elements}) b.I32(f);
    }
    const std::uint32_t samplers = b.Pos();
    for (const ShaderSampler& x : stage.samplers) {
        name(x.name);
        b.I32(x.slot);
        b.U32(0);
    }
    const std::uint32_t inputs = b.Pos();
    for (const ShaderInput& in : stage.inputs) {
        name(in.semantic);
        b.I32(in.index);
        b.Zeros(12);
    }
    for (const auto& [at, text] : names) {
        b.Patch32(at, b.Pos());
        // One byte more than the text, for the zero that ends it. Names are not shared: a text
        // used twice is stored twice.
        b.Raw(text.c_str(), text.size() + 1);
    }
    b.Align4();
    const std::uint32_t codeAt = b.Pos();
    b.Raw(code.data(), code.size());
    // Words 1 to 6 are the counts and the code's size, words 7 to 12 the offsets in the same
    // order. An empty table gets offset 0, because its noted position is only where the next part
    // begins: with one buffer and nothing else, `buffers` is 52 while `variables`, `samplers` and
    // `inputs` are all 72.
    const std::uint32_t header[13] = {0,
                                      static_cast<std::uint32_t>(stage.buffers.size()),
                                      static_cast<std::uint32_t>(stage.variables.size()),
                                      static_cast<std::uint32_t>(stage.samplers.size()),
                                      0,
                                      static_cast<std::uint32_t>(stage.inputs.size()),
                                      static_cast<std::uint32_t>(code.size()),
                                      stage.buffers.empty() ? 0 : buffers,
                                      stage.variables.empty() ? 0 : variables,
                                      stage.samplers.empty() ? 0 : samplers,
                                      0,
                                      stage.inputs.empty() ? 0 : inputs,
                                      code.empty() ? 0 : codeAt};
    for (int i = 0; i < 13; ++i) b.Patch32(4 * static_cast<std::uint32_t>(i), header[i]);
    *out = std::move(b.bytes);
    return true;
}

// Builds the whole file in memory. `out` is changed only on success; `layout` may be null, and
// otherwise is cleared first, so that nothing from an earlier build remains. After a failure it
// may hold the positions noted up to then.
bool Build(const Project& project, std::vector<std::uint8_t>* out, std::string* error, Layout* layout) {
    if (layout) *layout = Layout{};
    Builder b{project, error, layout, {}, {}, {}, {}, {}};
    if (!b.Run()) return false;
    *out = std::move(b.w.bytes);
    return true;
}

// Makes a complete file with a single AUDO chunk, for sounds kept outside the main data file. The
// offsets count from the start of this file, since the writer begins empty.
std::vector<std::uint8_t> AudioGroupFile(const std::vector<SAudioEntry>& entries) {
    Writer w;
    w.Raw("FORM", 4);
    w.U32(0);
    w.Raw("AUDO", 4);
    w.U32(0);
    WriteAudioBody(w, entries);
    // The body starts at 16, behind two names and two sizes. One 5-byte sound gives a file of 36
    // bytes, with 20 stored for AUDO and 28 for FORM.
    w.Patch32(12, w.Pos() - 16);
    w.Patch32(4, w.Pos() - 8);
    // `bytes` is a member and not a local variable, so without the move it would be copied.
    return std::move(w.bytes);
}

// Names the files for the pages whose bytes Textures left out of the data file, and returns them
// with their contents; writing them is up to the caller.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> PageFiles(const Project& project) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (std::size_t i = 0; i < project.pages.size(); ++i) {
        const TexturePage& t = project.pages[i];
        if (!t.external || t.image.empty()) continue;
        // The name for a page that no texture group lists, made from the page's index.
        std::string name = "texture_" + std::to_string(i) + ".qvtex";
        for (const TextureGroup& g : project.textureGroups) {
            bool listed = false;
            for (std::int32_t v : g.textures) listed = listed || v == static_cast<std::int32_t>(i);
            if (!listed) continue;
            // The first group that lists the page gives the name, and later ones are not looked
            // at. Directory \"tex\", group \"main\", file number 0 and extension \".bin\" make
            // \"tex/main_0.bin\"; without a directory the slash goes as well. The extension is
            // added as it stands, so it has to bring its own dot.
            name = (g.directory.empty() ? "" : g.directory + "/") + g.name + "_" + std::to_string(t.fileNumber) +
                   g.extension;
            break;
        }
        files.emplace_back(name, t.image);
    }
    return files;
}

}  // namespace databuild
