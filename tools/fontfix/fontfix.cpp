/*
 * Turns glyphs drawn as rows of text, with '#' for ink, into a TrueType file or into an RGBA page
 * with a record per glyph. ParseDescription fills a Font from text; WriteTrueType and DrawPage
 * each take such a Font and sort their own copy of its glyphs by code, so the order of the glyphs
 * in the description does not matter. The font writer fills one buffer per table and joins them
 * behind a directory at the end. The page writer places the glyphs first and paints them
 * afterwards, and Page::Lines prints the placed records. In the font one pixel is 64 units, so at
 * the font's own ppem the outlines fall on whole pixels.
 */
#include "fontfix/fontfix.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace fontfix {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian byte buffer, the order TrueType tables use. The wider writers split down to U8, which
// keeps the low eight bits, so callers must pass values that fit the field.
struct Out {
    Bytes b;
    void U8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
    void U16(unsigned v) {
        U8(v >> 8);
        U8(v);
    }
    // Masks to two's complement: -64 is written as 0xFFC0.
    void I16(int v) { U16(static_cast<unsigned>(v) & 0xFFFFu); }
    void U32(std::uint32_t v) {
        U16(v >> 16);
        U16(v & 0xFFFFu);
    }
    void Pad4() {
        while (b.size() % 4) U8(0);
    }
};

// A rectangle of ink in font units (y up).
struct Box {
    // x1 and y1 are the far edges, one past the last inked pixel, so width is x1 - x0.
    int x0, y0, x1, y1;
};

// Each row's runs of ink become rectangles, clockwise contours as TrueType fills them.
std::vector<Box> Boxes(const Glyph& g) {
    std::vector<Box> boxes;
    for (int r = 0; r < g.Height(); ++r) {
        const std::string& row = g.rows[static_cast<std::size_t>(r)];
        for (std::size_t c = 0; c < row.size();) {
            if (row[c] != '#') {
                ++c;
                continue;
            }
            std::size_t e = c;
            while (e < row.size() && row[e] == '#') ++e;
            // Row 0 has its upper edge at g.top and rows go down from there. With left 1, top 7
            // and ink in columns 2 and 3 of row 0, the box is x 192..320, y 384..448.
            boxes.push_back({(g.left + static_cast<int>(c)) * 64, (g.top - r - 1) * 64, (g.left + static_cast<int>(e)) * 64,
                             (g.top - r) * 64});
            c = e;
        }
    }
    return boxes;
}

// Adds the table up as big-endian 32-bit words, wrapping on overflow. Bytes missing from the last
// word count as zero, which gives the same sum as the padded table in the file.
std::uint32_t CheckSum(const Bytes& t) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < t.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | (i + k < t.size() ? t[i + k] : 0);
        sum += v;
    }
    return sum;
}

}  // namespace

int Glyph::Width() const {
    // Rows may differ in length; the longest decides, and a glyph without rows has width 0.
    std::size_t w = 0;
    for (const std::string& r : rows) w = std::max(w, r.size());
    return static_cast<int>(w);
}

std::vector<std::uint8_t> WriteTrueType(const Font& font) {
    // An empty result means failure. The limit of 256 keeps the em at 256 * 64 = 16384 units, the
    // most TrueType allows.
    if (font.ppem < 1 || font.ppem > 256) return {};
    std::vector<Glyph> glyphs = font.glyphs;
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.code < b.code; });
    // Sorting has put equal codes side by side, so comparing neighbours finds duplicates. The cmap
    // groups below rely on strictly rising codes.
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (glyphs[i].code > 0x10FFFF || (i > 0 && glyphs[i].code == glyphs[i - 1].code)) return {};
    const unsigned count = static_cast<unsigned>(glyphs.size()) + 1;  // glyph 0 is .notdef
    const int upem = font.ppem * 64;
    std::map<std::uint32_t, unsigned> id;
    // Glyph ids follow the sorted order, shifted by one for .notdef; kerning looks its characters
    // up here.
    for (unsigned i = 0; i + 1 < count; ++i) id[glyphs[i].code] = i + 1;

    // glyf, loca, hmtx
    Out glyf, loca, hmtx;
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0, widest = 0;
    unsigned mostPoints = 0, mostContours = 0;
    bool any = false;
    for (unsigned gid = 0; gid < count; ++gid) {
        // The offset is taken before the glyph's data is added. A glyph without ink adds none, so
        // its offset equals the next one, which marks an empty outline.
        loca.U32(static_cast<std::uint32_t>(glyf.b.size()));
        const Glyph* g = gid ? &glyphs[gid - 1] : nullptr;
        const std::vector<Box> boxes = g ? Boxes(*g) : std::vector<Box>{};
        const int advance = g ? g->advance * 64 : 0;
        widest = std::max(widest, advance);
        // Blank glyphs such as a space still need their advance in hmtx, which must have an entry
        // for each glyph id.
        if (boxes.empty()) {
            hmtx.U16(static_cast<unsigned>(advance));
            hmtx.I16(0);
            continue;
        }
        Box bb = boxes[0];
        for (const Box& b : boxes)
            bb = {std::min(bb.x0, b.x0), std::min(bb.y0, b.y0), std::max(bb.x1, b.x1), std::max(bb.y1, b.y1)};
        // The first inked glyph replaces the initial zeros; otherwise the font's bounds would be
        // stretched to include the origin.
        if (!any) xMin = bb.x0, yMin = bb.y0, xMax = bb.x1, yMax = bb.y1;
        xMin = std::min(xMin, bb.x0), yMin = std::min(yMin, bb.y0), xMax = std::max(xMax, bb.x1), yMax = std::max(yMax, bb.y1);
        any = true;
        hmtx.U16(static_cast<unsigned>(advance));
        // The bearing equals the outline's left edge, as the flags in head promise.
        hmtx.I16(bb.x0);
        mostContours = std::max(mostContours, static_cast<unsigned>(boxes.size()));
        mostPoints = std::max(mostPoints, static_cast<unsigned>(boxes.size() * 4));
        glyf.I16(static_cast<int>(boxes.size()));
        for (int v : {bb.x0, bb.y0, bb.x1, bb.y1}) glyf.I16(v);
        // Last point index of each contour: 3, 7, 11 and so on, as a box has four points.
        for (std::size_t c = 0; c < boxes.size(); ++c) glyf.U16(static_cast<unsigned>(c * 4 + 3));
        glyf.U16(0);  // no instructions
        for (std::size_t p = 0; p < boxes.size() * 4; ++p) glyf.U8(0x01);  // on curve, 16-bit deltas
        // Coordinates are stored as differences from the previous point, running on across
        // contours, with all x before all y. A lone box at x 192..320, y 384..448 gives x 192, 0,
        // 128, 0 and y 384, 64, 0, -64.
        int px = 0, py = 0;
        // Bottom left, top left, top right, bottom right: clockwise with y up, which makes the
        // contour filled.
        std::vector<std::pair<int, int>> points;
        for (const Box& b : boxes)
            for (const auto& pt : {std::pair{b.x0, b.y0}, std::pair{b.x0, b.y1}, std::pair{b.x1, b.y1}, std::pair{b.x1, b.y0}})
                points.push_back(pt);
        for (const auto& [x, y] : points) {
            glyf.I16(x - px);
            px = x;
        }
        for (const auto& [x, y] : points) {
            glyf.I16(y - py);
            py = y;
        }
        // Keeps the next glyph's offset a multiple of four.
        glyf.Pad4();
    }
    // One entry more than there are glyphs: a glyph's length is the difference to the next offset,
    // so the last one needs an end.
    loca.U32(static_cast<std::uint32_t>(glyf.b.size()));

    Out head;
    head.U32(0x00010000);
    head.U32(0x00010000);
    head.U32(0);           // checksum adjustment
    head.U32(0x5F0F3CF5);
    head.U16(0x000B);      // baseline at 0, left side bearing at 0, integer scaling
    head.U16(static_cast<unsigned>(upem));
    for (int i = 0; i < 4; ++i) head.U32(0);  // created, modified
    for (int v : {xMin, yMin, xMax, yMax}) head.I16(v);
    head.U16(0);           // style
    head.U16(8);           // smallest readable size
    head.I16(2);
    // Must agree with loca, which is written with U32 above.
    head.I16(1);           // long loca offsets
    head.I16(0);

    Out hhea;
    hhea.U32(0x00010000);
    hhea.I16(font.ascender * 64);
    // The font holds the descender as a distance below the baseline, while hhea wants it negative.
    hhea.I16(-font.descender * 64);
    hhea.I16(font.lineGap * 64);
    hhea.U16(static_cast<unsigned>(widest));
    hhea.I16(xMin);
    hhea.I16(0);
    hhea.I16(xMax);
    hhea.I16(1);
    hhea.I16(0);
    hhea.I16(0);
    for (int i = 0; i < 4; ++i) hhea.I16(0);
    hhea.I16(0);
    // Number of full advance and bearing pairs in hmtx; the loop above wrote one for each glyph,
    // .notdef included.
    hhea.U16(count);

    Out maxp;
    maxp.U32(0x00010000);
    maxp.U16(count);
    maxp.U16(mostPoints);
    maxp.U16(mostContours);
    maxp.U16(0);
    maxp.U16(0);
    maxp.U16(2);
    for (int i = 0; i < 5; ++i) maxp.U16(0);
    // A non-zero instruction size keeps FreeType on the font's own (empty) hinting: without any
    // it would run its auto-hinter, which may move the outlines off their pixels.
    maxp.U16(1);
    maxp.U16(0);
    maxp.U16(0);

    Out cmap;  // one format-12 subtable (platform 3, encoding 10): every code, BMP or not
    cmap.U16(0);
    cmap.U16(1);
    cmap.U16(3);
    cmap.U16(10);
    cmap.U32(12);
    cmap.U16(12);
    cmap.U16(0);
    // Subtable length: a 16-byte header and 12 bytes per group, so 52 for three glyphs.
    cmap.U32(16 + 12 * static_cast<std::uint32_t>(glyphs.size()));
    cmap.U32(0);
    cmap.U32(static_cast<std::uint32_t>(glyphs.size()));
    // Each group covers a single code, with equal start and end.
    for (unsigned i = 0; i + 1 < count; ++i) {
        cmap.U32(glyphs[i].code);
        cmap.U32(glyphs[i].code);
        cmap.U32(i + 1);
    }

    Out kern;
    std::set<std::pair<unsigned, unsigned>> seen;
    std::vector<std::pair<std::uint32_t, int>> pairs;  // (left << 16 | right, amount in units)
    for (const Kerning& k : font.kerning) {
        const auto l = id.find(k.left), r = id.find(k.right);
        // Skips pairs with a character the font lacks, and of repeated pairs keeps the first. The
        // end() tests must come before the insert, which dereferences both iterators.
        if (l == id.end() || r == id.end() || !seen.insert({l->second, r->second}).second) continue;
        // With the left glyph in the high half, sorting by number orders by left, then right, as a
        // format 0 search needs: left 2, right 5 gives 0x00020005.
        pairs.emplace_back((l->second << 16) | r->second, k.amount * 64);
    }
    std::sort(pairs.begin(), pairs.end());
    if (!pairs.empty()) {
        // Binary search hints, from the largest power of two not above the pair count. Five pairs
        // give range 4 and selector 2, written as 24, 2 and 6.
        unsigned range = 1, selector = 0;
        while (range * 2 <= pairs.size()) range *= 2, ++selector;
        kern.U16(0);
        kern.U16(1);
        kern.U16(0);
        // Counts the subtable alone: 14 bytes of header and 6 per pair, without the table's own
        // first four bytes.
        kern.U16(static_cast<unsigned>(14 + 6 * pairs.size()));
        kern.U16(0x0001);  // horizontal, format 0
        kern.U16(static_cast<unsigned>(pairs.size()));
        kern.U16(range * 6);
        kern.U16(selector);
        kern.U16(static_cast<unsigned>(pairs.size() - range) * 6);
        for (const auto& [key, amount] : pairs) {
            kern.U32(key);
            kern.I16(amount);
        }
    }

    Out post;
    // Version 3 carries no glyph names, so the fixed 32 bytes are the whole table.
    post.U32(0x00030000);
    for (int i = 0; i < 7; ++i) post.U32(0);
    Out name;
    name.U16(0);
    name.U16(0);
    // Zero records, so string storage would begin right after this 6-byte header.
    name.U16(6);

    // The entries point at the buffers above, which must stay alive and unchanged until both loops
    // below have run.
    std::vector<std::pair<std::string, Bytes*>> tables = {
        {"cmap", &cmap.b}, {"glyf", &glyf.b}, {"head", &head.b}, {"hhea", &hhea.b}, {"hmtx", &hmtx.b},
        {"loca", &loca.b}, {"maxp", &maxp.b}, {"name", &name.b}, {"post", &post.b}};
    if (!pairs.empty()) tables.push_back({"kern", &kern.b});
    // The directory has to be in tag order; this moves "kern" between "hmtx" and "loca".
    std::sort(tables.begin(), tables.end());
    Out file;
    const unsigned n = static_cast<unsigned>(tables.size());
    unsigned range = 1, selector = 0;
    while (range * 2 <= n) range *= 2, ++selector;
    file.U32(0x00010000);
    file.U16(n);
    file.U16(range * 16);
    file.U16(selector);
    file.U16(n * 16 - range * 16);
    // Data starts after the 12-byte header and 16 bytes per directory entry, at 156 for nine
    // tables.
    std::uint32_t at = 12 + 16 * n;
    for (const auto& [tag, bytes] : tables) {
        file.b.insert(file.b.end(), tag.begin(), tag.end());
        file.U32(CheckSum(*bytes));
        file.U32(at);
        file.U32(static_cast<std::uint32_t>(bytes->size()));
        // The directory records the true length, but the offset steps by the padded one: the
        // 54-byte head moves it on by 56.
        at += static_cast<std::uint32_t>((bytes->size() + 3) / 4 * 4);
    }
    // Must keep the directory's order and padding, or the offsets written above would point at the
    // wrong bytes.
    for (const auto& [tag, bytes] : tables) {
        file.b.insert(file.b.end(), bytes->begin(), bytes->end());
        file.Pad4();
    }
    return file.b;
}

// One line per glyph in page order. The character after "kern" is the left one of the pair, the
// glyph itself being the right one.
std::string Page::Lines() const {
    std::ostringstream out;
    for (const SPageGlyph& g : glyphs) {
        out << "glyph " << g.code << ' ' << g.x << ' ' << g.y << ' ' << g.w << ' ' << g.h << ' ' << g.shift << ' ' << g.offset;
        for (const auto& [other, amount] : g.kerning) out << " kern " << other << ' ' << amount;
        out << '\n';
    }
    return out.str();
}

Page DrawPage(const Font& font, int width) {
    Page page;
    page.width = std::max(width, 1);
    // FONT glyph records hold 16-bit characters: codes past U+FFFF have none.
    std::vector<Glyph> glyphs;
    for (const Glyph& g : font.glyphs)
        if (g.code <= 0xFFFF) glyphs.push_back(g);
    std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.code < b.code; });
    const int line = font.ascender + font.descender + font.lineGap;
    int x = 0, y = 0;
    for (const Glyph& g : glyphs) {
        SPageGlyph p;
        p.code = g.code;
        // A glyph without ink still gets a cell one pixel wide.
        p.w = std::max(g.Width(), 1);
        p.h = line;
        // The test for x > 0 keeps a glyph wider than the page from leaving an empty row before
        // it; it is clipped when painted. On a page 16 wide, glyphs 7 wide go to x 0 and 9, and
        // the third wraps.
        if (x > 0 && x + p.w > page.width) {
            x = 0;
            y += line + 2;
        }
        p.x = x, p.y = y;
        p.shift = g.advance;
        p.offset = g.left;
        for (const Kerning& k : font.kerning)
            if (k.right == g.code && k.left <= 0x7FFF) p.kerning.emplace_back(static_cast<int>(k.left), k.amount);
        std::sort(p.kerning.begin(), p.kerning.end());
        page.glyphs.push_back(p);
        x += p.w + 2;
    }
    // y is the top of the last row, so a page without glyphs is still one line high.
    page.height = y + line;
    page.rgba.assign(static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height) * 4, 0);
    // Colour is white everywhere and alpha starts at 0; the shapes live in alpha alone.
    for (std::size_t i = 0; i < page.rgba.size(); i += 4) page.rgba[i] = page.rgba[i + 1] = page.rgba[i + 2] = 255;
    // Records were added in the order of the sorted glyphs, so one index serves both lists.
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const Glyph& g = glyphs[i];
        const SPageGlyph& p = page.glyphs[i];
        for (int r = 0; r < g.Height(); ++r)
            for (int c = 0; c < static_cast<int>(g.rows[static_cast<std::size_t>(r)].size()); ++c) {
                // The baseline lies font.ascender rows below the cell's top. With ascender 10 and
                // top 7, the glyph's first row lands on row 3 of its cell.
                const int px = p.x + c, py = p.y + font.ascender - g.top + r;
                if (g.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] != '#' || px >= page.width || py < 0 ||
                    py >= page.height)
                    continue;
                page.rgba[(static_cast<std::size_t>(py) * static_cast<std::size_t>(page.width) + static_cast<std::size_t>(px)) * 4 + 3] = 255;
            }
    }
    return page;
}

// Adds to the font it is given without clearing it, and on failure leaves in it what was read so
// far. `error` may be null.
bool ParseDescription(const std::string& text, Font* font, std::string* error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    // The glyph whose rows are being read. It points into font->glyphs, which does not grow while
    // this is set, so the pointer stays valid.
    Glyph* open = nullptr;
    auto fail = [&](const std::string& m) {
        if (error) *error = "line " + std::to_string(lineNo) + ": " + m;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Comes before the test for comments and blank lines, because a row may start with '#' or
        // be empty. Anything but an exact "end" is taken as a row.
        if (open) {
            if (line == "end") open = nullptr;
            else open->rows.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        long long a = 0, b = 0, c = 0, d = 0;
        // A known key with an unreadable number matches none of the later branches either and ends
        // in the error below.
        if (key == "ppem" && words >> a) font->ppem = static_cast<int>(a);
        else if (key == "ascender" && words >> a) font->ascender = static_cast<int>(a);
        else if (key == "descender" && words >> a) font->descender = static_cast<int>(a);
        else if (key == "line-gap" && words >> a) font->lineGap = static_cast<int>(a);
        else if (key == "glyph" && words >> a >> b >> c >> d) {
            font->glyphs.push_back({static_cast<std::uint32_t>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d), {}});
            open = &font->glyphs.back();
        } else if (key == "kern" && words >> a >> b >> c) {
            font->kerning.push_back({static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b), static_cast<int>(c)});
        } else {
            return fail("cannot read '" + line + "'");
        }
    }
    if (open) return fail("a glyph without its \"end\"");
    return true;
}

}  // namespace fontfix
