#include "zarnith/vm/debug_info.h"

#include <gtest/gtest.h>

#include "zarnith/foundation/memory_manager.h"
#include "zarnith/vm/vm_buffer.h"

namespace {
struct LineTable {
    std::vector<std::int32_t> pairs;
    VMBuffer buffer;
    explicit LineTable(std::vector<std::int32_t> p) : pairs(std::move(p)) {
        buffer.words = reinterpret_cast<std::uint32_t*>(pairs.data());
        buffer.size = static_cast<std::int32_t>(pairs.size() * 4);
    }
};
}  // namespace

TEST(DebugInfo, FindEntryTakesTheLastEntryAtOrBeforeThePosition) {
    LineTable t({4, 10, 12, 20, 12, 25, 40, 30});
    EXPECT_EQ(VMDebugInfo_FindEntry(&t.buffer, 0), nullptr);  // first entry lies beyond
    EXPECT_EQ(VMDebugInfo_FindEntry(&t.buffer, 4)->sourcePosition, 10);
    EXPECT_EQ(VMDebugInfo_FindEntry(&t.buffer, 12)->sourcePosition, 25);
    EXPECT_EQ(VMDebugInfo_FindEntry(&t.buffer, 39)->sourcePosition, 25);
    EXPECT_EQ(VMDebugInfo_FindEntry(&t.buffer, 1000)->sourcePosition, 30);
    EXPECT_EQ(VMDebugInfo_FindEntry(nullptr, 4), nullptr);
    EXPECT_EQ(VMDebugInfo_GetLine(nullptr, "x", nullptr), -1);
    EXPECT_STREQ(VMDebugInfo_GetLineText(nullptr, "x"), "<unknown source line>");
}

TEST(DebugInfo, LineNumbersNamesAndTexts) {
    // Code points: "é" is one code point of two bytes.
    static const char source[] =
        "a = 1;\n"           // line 1: positions 0-5, newline at 6
        "b = \xC3\xA9;\n"    // line 2: newline at 13
        "x#line scr_move 10\n"  // opens with one byte, then the directive: this line is 10
        "move();\n"          // line 11
        "last";              // line 12, no newline
    struct Case {
        std::int32_t position;
        int line;
        const char* name;
        const char* text;
    } cases[] = {
        {0, 1, nullptr, "a = 1;"},
        {5, 1, nullptr, "a = 1;"},
        {8, 2, nullptr, "b = \xC3\xA9;"},
        {14, 10, "scr_move", "x#line scr_move 10"},
        {34, 11, "scr_move", "move();"},
        {41, 12, "scr_move", "last"},  // the name holds until the next directive
        {1000, -1, nullptr, "last"},  // beyond the text: no line, the last line's text
    };
    for (const Case& c : cases) {
        SVMDebugEntry e{0, c.position};
        char* name = nullptr;
        EXPECT_EQ(VMDebugInfo_GetLine(&e, source, &name), c.line) << c.position;
        if (c.name) {
            ASSERT_NE(name, nullptr) << c.position;
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name, nullptr) << c.position;
        }
        MEM_FREE(name);
        EXPECT_STREQ(VMDebugInfo_GetLineText(&e, source), c.text) << c.position;
    }
    const SourceLineTable* table = VMDebugInfo_GetSourceLines(source);
    EXPECT_EQ(table, VMDebugInfo_GetSourceLines(source));  // cached
    EXPECT_EQ(table->lineCount, 5);
}

TEST(DebugInfo, LineTextIsCutAt255Bytes) {
    static std::string longLine(600, 'q');
    SVMDebugEntry e{0, 3};
    EXPECT_EQ(std::string(VMDebugInfo_GetLineText(&e, longLine.c_str())), std::string(255, 'q'));
}
