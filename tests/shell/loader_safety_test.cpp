// Damaged files: sizes, truncation, offsets outside their place, and random corruption. Every
// case must end in a clear error (exit status 1) or a successful load, never a bad access
// (the sanitizer build checks that).
#include <cstring>

#include "loader_test_support.h"

using namespace loadertest;

namespace {

// Fills many kinds of table with at least one entry, so that a damaged word has something real to
// spoil. The offsets in `variables` and `functions` count bytes into `words`: 16 is the fifth
// word, which repeats the first, and 24 is the seventh, which repeats the third. Each name thus
// has two references to resolve.
databuild::Project FullProject() {
    databuild::Project p;
    p.header.roomOrder = {0, 1};
    p.options.constants = {{"A", "1"}};
    p.hasLanguages = true;
    p.languages.entryNames = {"k"};
    p.languages.languages = {{"English", "GB", {"v"}}};
    p.strings = {"s0", "s1"};
    p.pages = {{0, 0, 8, 8, 0, {1, 2, 3, 4}}};
    databuild::TexturePageEntry e;
    p.tpag = {e, e};
    databuild::Code c;
    c.name = "c";
    c.words = {0xC005FFFF, 0xA0000000, 0xD9020001, 0, 0xC005FFFF, 0xA0000000, 0xD9020001, 0, 0x9D0F0000};
    c.variables = {{0, "x"}, {16, "x"}};
    c.functions = {{8, "show_message"}, {24, "show_message"}};
    c.localNames = {"i"};
    p.codes = {c};
    p.scripts = {{"c", 0, false}};
    p.globalInit = {0};
    p.features = {"f"};
    return p;
}

using SafetyTest = LoaderTest;

// The word at 4 holds the file size less 8: a 1000-byte file stores 992, so this writes 991 and
// 993. Both must be refused before a chunk is processed or a string counted.
TEST_F(SafetyTest, FormSizeOffByOne) {
    std::vector<std::uint8_t> bytes = BuildFile(FullProject());
    const int size = static_cast<int>(bytes.size());
    for (int delta : {-1, 1}) {
        ResetLoader();
        std::vector<std::uint8_t> damaged = bytes;
        PutWord(&damaged, 4, static_cast<std::uint32_t>(size - 8 + delta));
        LoadResult r = Load(damaged);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        char text[200];
        std::snprintf(text, sizeof(text), "Error attempting to load wad file with unexpected size %d szFORM %d\n", size,
                      size - 8 + delta);
        EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Process Chunk"), std::string::npos);
        EXPECT_EQ(g_Wad.stringCount, 0);
    }
}

// Cuts the file at each length short of the whole, twice over. With the size word left alone the
// cut no longer matches it; with the word corrected the load gets past that check to chunks that
// end early. A cut that still loads is accepted.
TEST_F(SafetyTest, EveryTruncation) {
    std::vector<std::uint8_t> bytes = BuildFile(FullProject());
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        for (bool fixForm : {false, true}) {
            ResetLoader();
            std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
            // Below 8 bytes there is no complete size word to write, and length - 8 would wrap
            // around.
            if (fixForm && length >= 8) PutWord(&cut, 4, static_cast<std::uint32_t>(length - 8));
            LoadResult r = Load(cut);
            if (!r.ok) {
                EXPECT_EQ(g_exitStatus, 1) << "length " << length << "\n" << r.out;
            }
        }
    }
}

struct Patch {
    const char* what;
    const char* chunk;
    std::uint32_t at;     // inside the body
    std::uint32_t value;  // 0xFFFFFFF0 and the like: far outside
    const char* text;
};

TEST_F(SafetyTest, OffsetsAndCountsOutsideTheFile) {
    // A sum in `at` is the start of a record plus a field in it: CODE has its count at 0 and its
    // one entry offset at 4, so the entry begins at 8. The 0 of "variable chain" and the 0x10 of
    // "function reference" are small values inside the file, yet must be refused too.
    const Patch patches[] = {
        {"string offset", "STRG", 4, 0xFFFFFFF0, "String 0 lies outside"},
        {"string length", "STRG", 0, 0x7FFFFFF0, "STRG table"},
        {"chunk size", "GEN8", 0xFFFFFFFC, 0x7FFFFFF0, "runs past the end of the file"},
        {"room order count", "GEN8", 128, 0x40000000, "too short for bytecode version 17"},
        {"option constants", "OPTN", 60, 0x10000000, "OPTN chunk holds"},
        {"constant name", "OPTN", 64, 0xFFFFFF00, "OPTN constant 0 lies outside"},
        {"language count", "LANG", 4, 0x7FFFFFFF, "cannot hold"},
        {"language text", "LANG", 12, 0xFFFFFF00, "A LANG text lies outside"},
        {"code count", "CODE", 0, 0x20000000, "CODE table"},
        {"code entry", "CODE", 4, 0xFFFFFF00, "Code entry 0 lies outside"},
        {"code block", "CODE", 8 + 12, 0x7FFF0000, "Bytecode of code entry 0"},
        {"code length", "CODE", 8 + 4, 0x1000, "Bytecode of code entry 0"},
        {"variable reference", "VARI", 12 + 16, 0xFFFFFFF0, "Reference 0 to variable x"},
        {"variable chain", "VARI", 12 + 16, 0, "Reference 0 to variable x"},
        {"variable reference count", "VARI", 12 + 12, 0x7FFFFFFF, "more than the code holds"},
        {"global variable count", "VARI", 0, 0x7FFFFFFF, "VARI chunk declares"},
        {"instance variable count", "VARI", 4, 0x80000000, "VARI chunk declares"},
        {"function reference", "FUNC", 12, 0x10, "Reference 0 to function show_message"},
        {"function count", "FUNC", 0, 0x0FFFFFFF, "FUNC chunk"},
        {"function reference count", "FUNC", 8, 0xFFFFFFFF, "more than the code holds"},
        {"local names", "FUNC", 16, 0x0FFFFFFF, "local-variable name table"},
        {"texture page entry", "TPAG", 4, 0xFFFFFF00, "Texture-page entry 0"},
        {"texture image", "TXTR", 8 + 24, 0xFFFFFF00, "Image of texture page 0"},
        {"texture count", "TXTR", 0, 0x40000000, "TXTR chunk"},
        {"feature name", "FEAT", 4, 0xFFFFFF00, "Feature name 0"},
        {"global table", "GLOB", 0, 0x40000000, "GLOB table"},
    };
    databuild::Layout layout;
    std::vector<std::uint8_t> bytes = BuildFile(FullProject(), &layout);
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        ResetLoader();
        std::vector<std::uint8_t> damaged = bytes;
        // For a chunk the layout lacks, operator[] would add offset 0 and the patch would hit the
        // wrong place.
        ASSERT_TRUE(layout.chunkBody.count(p.chunk));
        // PutWord takes a 32-bit offset, so an `at` of 0xFFFFFFFC acts as -4: with the body at 200
        // it writes at 196, the chunk's size word.
        PutWord(&damaged, layout.chunkBody[p.chunk] + p.at, p.value);
        LoadResult r = Load(damaged);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        EXPECT_NE(r.out.find(p.text), std::string::npos) << r.out;
    }
}

TEST_F(SafetyTest, RandomCorruption) {
    std::vector<std::uint8_t> bytes = BuildFile(FullProject());
    // The fixed seed makes a failing round repeat on the next run.
    std::uint32_t state = 12345;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        // The lowest bits of this generator repeat after a few steps, which the % 4 below would
        // expose, so they are dropped.
        return state >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        ResetLoader();
        std::vector<std::uint8_t> damaged = bytes;
        int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; ++i) {
            // Starting at 8 keeps the size word whole; damage there would end the load before the
            // chunks.
            std::size_t at = 8 + next() % (damaged.size() - 8);
            damaged[at] = static_cast<std::uint8_t>(next());
        }
        LoadResult r = Load(damaged);
        // A flip may write the value already there, so a successful load is allowed. A refusal
        // without status 1 passes only if the output names an unknown chunk.
        if (!r.ok && g_exitStatus != 1) {
            EXPECT_NE(r.out.find("unknown Chunk"), std::string::npos) << r.out;
        }
    }
}

}  // namespace
