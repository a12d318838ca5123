// Hostile game-data files: builder-made files with one fault each. Bytecode that cannot be run
// safely is refused when the file is loaded, naming the code and the offset; every loader check
// ends the load with its message and status 1. The shapes the compiler produces still load.
#include <cstring>

#include "loader_test_support.h"
#include "zarnith/effects/effects.h"
#include "zarnith/rooms/room_list.h"
#include "zarnith/shell/header_chunk.h"
#include "zarnith/shell/loader_services.h"
#include "zarnith/vmasm/assembler.h"

using namespace loadertest;

namespace {

// Reads the size at the time of the call, so names a test adds to g_functions after Reset are
// counted too.
int FunctionCount() { return static_cast<int>(g_functions.size()); }

// The fake registry with the try hook, and with its size, so call indices are checked.
void Reset() {
    ResetLoader();
    g_functions.push_back("@@try_hook@@");
    // Takes the current services, replaces the count and puts them back, so the other services
    // stay as ResetLoader left them.
    SLoaderServices s = Loader_Services();
    s.functionCount = FunctionCount;
    Loader_SetServices(s);
}

// Assembly errors are reported with the source but do not stop the test, since a function that
// returns a value can't use ASSERT. The default name is the one the refusal messages are checked
// for.
databuild::Code Assembled(const std::string& source, const char* name = "gml_Script_test") {
    databuild::Code c;
    std::string error;
    EXPECT_TRUE(databuild::AssembleCode(source, &c, &error)) << error << "\n" << source;
    c.name = name;
    return c;
}

// Every name assembles: the loader resolves them through its own registry.
struct AnyNames : vmasm::LocalNames {
    // The index does not matter: the program assembled with these names is used for its label
    // positions and then dropped.
    int BuiltinIndex(const std::string&) override { return 0; }
};

// "{label}" in the source becomes the label's byte position (try positions are absolute).
std::string WithPositions(const std::string& source) {
    // Works in two rounds. The first puts 0 for each label so that the source assembles and the
    // label positions become known; the second writes those positions in. This holds only while an
    // instruction keeps its size whatever number it carries, as otherwise the second text would
    // move the labels.
    auto substitute = [&](const vmasm::Program* program) {
        std::string out;
        for (std::size_t i = 0; i < source.size(); ++i) {
            // A "{" without a closing "}" is copied as plain text.
            const std::size_t close = source[i] == '{' ? source.find('}', i) : std::string::npos;
            if (close == std::string::npos) {
                out += source[i];
                continue;
            }
            out += program ? std::to_string(program->labels.at(source.substr(i + 1, close - i - 1))) : "0";
            // Jumps to the "}", and the loop's own step then moves past it.
            i = close;
        }
        return out;
    };
    vmasm::Program program;
    vmasm::Error error;
    AnyNames names;
    EXPECT_TRUE(vmasm::Assemble(substitute(nullptr), &program, &error, &names)) << error.Text();
    return substitute(&program);
}

// The room order is filled in because LoadGameData refuses a game without one, which would hide
// the fault a test is after.
databuild::Project WithCode(const std::string& source) {
    databuild::Project p;
    p.header.roomOrder = {0};
    p.codes = {Assembled(source)};
    return p;
}

// Reset runs before each test, so the try hook and the function count are in place; tests that
// load several files call it again between them.
struct HostileTest : LoaderTest {
    void SetUp() override { Reset(); }
};

// A small program, an optional damaged word, and the place and reason of the refusal. Programs
// that assemble need no damage; the patch is for faults put in after assembly.
struct Refusal {
    const char* what;
    const char* source;
    // Counted in 32-bit words from the start of the code block, so word 2 is byte 8.
    int patchWord;        // word of the block to damage, -1 for none
    std::uint32_t value;  // xored into it
    // In bytes from the start of the block. Where paths disagree, it is the instruction that leads
    // into the meeting point, not the meeting point itself.
    int offset;           // of the refused instruction
    const char* message;
};

TEST_F(HostileTest, BytecodeThatCannotRunSafelyIsRefused) {
    // Offsets follow from instruction sizes: push.e, conv and branches take 4 bytes, push.s 8 and
    // push.d 12. For paths with different items, the branch at 20 brings a double to 32 while the
    // other path brings a string, so 20 is refused. Try position 6 falls between the instructions
    // at 4 and 8, and the call at 16 that uses it is refused. A with-block over -9 needs a value
    // beneath the -9, so without one the pushenv at 4 reads too deep.
    const Refusal cases[] = {
        {"a flipped bit makes a comparison read an integer as a string",
         "  push.e 1\n  push.e 2\n  set.i.i variant=3\n  bf end\nend:\n  exit.i\n", 2, 0x00040000, 8,
         "expects a .s item where the stack holds .i"},
        {"an operand cut off by the end of the code", "  .word 0xC0000000\n", -1, 0, 0,
         "runs past the end of the code"},
        {"a branch into an operand", "  .word 0xB6000002\n  push.d 1.5\n  exit.i\n", -1, 0, 0,
         "branch target 8 is not an instruction"},
        {"paths that meet with different depths", "  push.e 1\n  bt skip\n  push.e 2\nskip:\n  exit.i\n", -1, 0, 8,
         "on one path to 12"},
        {"paths that meet with different items",
         "  push.e 1\n  bt text\n  push.d 1.5\n  b join\ntext:\n  push.s \"t\"\njoin:\n  exit.i\n", -1, 0, 20,
         "the paths to 32 leave different items on the stack"},
        {"a read below the code's first item", "  popz.v\n  exit.i\n", -1, 0, 0,
         "reads below the code's first stack item"},
        {"a with-block left without its frame", "start:\n  popenv start\n  exit.i\n", -1, 0, 0,
         "popenv without its with-block frame on top"},
        {"a read into a with-block frame", "  push.e -1\n  pushenv done\nbody:\n  popz.i\ndone:\n  popenv body\n",
         -1, 0, 8, "reads into a with-block frame"},
        {"a with-block over a value without the value", "  push.e -9\n  pushenv done\ndone:\n  popenv done\n", -1,
         0, 4, "reads below the code's first stack item"},
        {"dup copying the bytes of a value", "  push.v $x$ kind=self\n  dup.i imm=3\n  exit.i\n", -1, 0, 8,
         "dup.i copies the bytes of a .v item"},
        {"a special instruction without a stack effect", "  break 0\n", -1, 0, 0, "special instruction 0"},
        {"a string index past the table", "  push.s \"a\"\n  popz.s\n  exit.i\n", 1, 999 ^ 0u, 0,
         "is not in the string table"},
        {"a function index that names no builtin", "  .word 0xD9020000\n  .word 4000\n  exit.i\n", -1, 0, 0,
         "function 4000 is not a builtin"},
        {"try positions taken from variables",
         "  push.v $a$ kind=self\n  push.v $b$ kind=self\n  call.i @@try_hook@@ argc=2\n  popz.v\n  exit.i\n", -1, 0,
         16, "try positions that are not constants"},
        {"a try position inside an instruction",
         "  push.e -1\n  conv.i.v\n  push.e 6\n  conv.i.v\n  call.i @@try_hook@@ argc=2\n  popz.v\n  exit.i\n", -1,
         0, 16, "try position 6 is not an instruction"},
        {"a variable push without its reference", "  .word 0x82000000\n  exit.i\n", -1, 0, 0,
         "a variable push without its reference"},
        {"a call by index without the index", "  .word 0x99020000\n  exit.i\n", -1, 0, 0,
         "a call without its function index"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row loads a file of its own, so state and exit status from the row before must be
        // gone.
        Reset();
        databuild::Layout layout;
        std::vector<std::uint8_t> bytes = BuildFile(WithCode(c.source), &layout);
        if (c.patchWord >= 0) {
            // The block's place in the file comes from the builder's layout; the patch changes the
            // finished bytes, after assembly and linking.
            const std::uint32_t at = layout.codeBlock[0] + 4u * static_cast<std::uint32_t>(c.patchWord);
            PutWord(&bytes, at, Word(bytes, at) ^ c.value);
        }
        LoadResult r = Load(bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        // The name with the offset and the reason are searched for separately, so a row may give
        // just a part of the reason.
        const std::string head = "Code gml_Script_test is refused at offset " + std::to_string(c.offset) + ": ";
        EXPECT_NE(r.out.find(head), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST_F(HostileTest, StartOffsetInsideAnInstructionIsRefused) {
    // push.d fills bytes 0 to 11, its opcode in the first four, and exit.i starts at 12.
    databuild::Project p = WithCode("  push.d 1.5\n  exit.i\n");
    databuild::Code inner;
    inner.name = "gml_Script_inner";
    // Index into p.codes: this entry has no bytes of its own and runs inside the block of the
    // first code.
    inner.sharesBlockOf = 0;
    // Byte 4 is the first byte of the double. The outer code, which starts at 0, is fine, so the
    // message must name the inner one.
    inner.startOffset = 4;
    p.codes.push_back(inner);
    LoadResult r = Load(BuildFile(p));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(r.out.find("Code gml_Script_inner is refused at offset 4: start offset 4 is not an instruction"),
              std::string::npos)
        << r.out;
}

// What the compiler emits: a script with a function in its block, try/catch/finally, a
// with-block over a struct value and one over an object, array references, dup in both modes,
// the swap form of pop, calls of values, statics and the nullish test.
TEST_F(HostileTest, CompilerShapesLoad) {
    // WithPositions turns {finally} and {catch} into numbers first, as the loader wants the try
    // positions to be constants that name instructions. The struct with-block pushes its value
    // below the -9, which is what the refused row in the table above lacks.
    databuild::Project p = WithCode(WithPositions(
        "  b after_function\n"
        "function:\n"
        "  push.v $x$ kind=self\n  ret.v\n"
        "after_function:\n"
        "  push.i {finally}\n  conv.i.v\n  push.i {catch}\n  conv.i.v\n"
        "  call.i @@try_hook@@ argc=2\n  popz.v\n"
        "  push.v $s$ kind=self\n  push.e -9\n  pushenv struct_end\n"
        "struct_body:\n  push.v $x$ kind=self\n  popz.v\n"
        "struct_end:\n  popenv struct_body\n"
        "  push.e 3\n  pushenv object_end\n"
        "object_body:\n  push.e 1\n  conv.i.v\n  pop.v.v $y$ kind=self\n"
        "object_end:\n  popenv object_body\n"
        "  push.e 0\n  push.v $a$ kind=self ref=0x30000000\n  push.e 1\n  pushac\n  push.e 2\n  pushaf\n"
        "  popz.v\n"
        "  push.e 5\n  conv.i.v\n  push.e 0\n  push.v $a$ kind=self ref=0x30000000\n  push.e 1\n  pushac\n"
        "  push.e 3\n  popaf\n"
        "  push.v $x$ kind=self\n  push.v $y$ kind=self\n  dup.v imm=0x8801\n  dup.v imm=1\n"
        "  popz.v\n  popz.v\n  pop.e.v imm=4\n  popz.v\n  popz.v\n"
        "  push.e 7\n  conv.i.v\n  push.v $f$ kind=self\n  call.i @@This@@ argc=0\n  call.v argc=1\n  popz.v\n"
        "  isstaticok\n  bt statics_done\n  setstatic\n"
        "statics_done:\n  push.v $x$ kind=self\n  break -10\n  popz.b\n  popz.v\n"
        "  call.i @@try_unhook@@ argc=0\n  popz.v\n  b finally\n"
        "catch:\n  pop.v.v $e$ kind=local\n  call.i @@try_unhook@@ argc=0\n  popz.v\n"
        "finally:\n  push.d 2.5\n  push.e 3\n  add.i.d\n  conv.d.v\n  ret.v\n"));
    databuild::Code inner;
    inner.name = "gml_Script_function";
    inner.sharesBlockOf = 0;
    // The opening branch takes bytes 0 to 3, so the label "function" lies at 4, on an instruction.
    inner.startOffset = 4;
    p.codes.push_back(inner);
    // The source calls both names, so they must be in the registry before the load resolves and
    // checks the calls.
    for (const char* name : {"@@This@@", "@@try_unhook@@"}) g_functions.push_back(name);
    LoadResult r = Load(BuildFile(p));
    EXPECT_TRUE(r.ok) << r.out;
    // -1 means that no exit was asked for; the refused loads leave 1.
    EXPECT_EQ(g_exitStatus, -1);
}

// One way to spoil the file from Linked: either a function that changes its bytes or the id of a
// chunk to repeat, with the other left null.
struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas capture nothing and find their places through the
    // layout.
    void (*damage)(std::vector<std::uint8_t>* bytes, databuild::Layout& layout);  // or null
    const char* repeated;                                                        // a chunk written twice
    const char* message;
};

// A file with something for each check to trip on: x and show_message are both used twice, so
// their references form chains, and there is a language chunk to damage.
databuild::Project Linked() {
    databuild::Project p = WithCode(
        "  push.v $x$ kind=self\n  call.i show_message argc=1\n  push.v $x$ kind=self\n"
        "  call.i show_message argc=1\n  exit.i\n");
    p.hasLanguages = true;
    p.languages.entryNames = {"k"};
    p.languages.languages = {{"English", "GB", {"v"}}};
    return p;
}

// Appends a copy of a chunk (header and body) at the end of the file.
void RepeatChunk(std::vector<std::uint8_t>* b, databuild::Layout& l, const std::string& id) {
    const std::uint32_t body = l.chunkBody[id], size = l.chunkSize[id];
    // The eight bytes before the body are the chunk's id and size. The copy is made first because
    // growing the vector would invalidate iterators into it.
    std::vector<std::uint8_t> copy(b->begin() + body - 8, b->begin() + body + size);
    b->insert(b->end(), copy.begin(), copy.end());
    // The word at 4 is the size of the FORM, which leaves out its own 8-byte header. Unless it is
    // raised, the added chunk lies beyond the declared end.
    PutWord(b, 4, static_cast<std::uint32_t>(b->size() - 8));
}

TEST_F(HostileTest, LoaderChecksEndTheLoad) {
    const Damage cases[] = {
        {"a FORM without chunks",
         [](std::vector<std::uint8_t>* b, databuild::Layout&) { *b = {'F', 'O', 'R', 'M', 0, 0, 0, 0}; }, nullptr,
         "The file has no header chunk (GEN8)"},
        {"a header text just past the end of the file",
         [](std::vector<std::uint8_t>* b, databuild::Layout& l) {
             // The file's size is the first position outside it, the smallest one that must be
             // refused.
             PutWord(b, l.chunkBody["GEN8"] + 8, static_cast<std::uint32_t>(b->size()));
         },
         nullptr, "Header text at 8"},
        {"a language count of 0x7FFFFFFF",
         [](std::vector<std::uint8_t>* b, databuild::Layout& l) {
             PutWord(b, l.chunkBody["LANG"] + 4, 0x7FFFFFFF);
             PutWord(b, l.chunkBody["LANG"] + 8, 0);
         },
         nullptr, "cannot hold 2147483647 languages"},
        {"a variable chain that loops back on itself",
         [](std::vector<std::uint8_t>* b, databuild::Layout& l) {
             // The first reference's distance becomes 0: the next reference is the same word.
             const std::uint32_t at = l.codeBlock[0] + 4;
             // The low 28 bits hold the distance to the next reference and the top four are kept.
             // With distance 0, a loader that simply followed the chain would never leave this
             // word.
             PutWord(b, at, Word(*b, at) & 0xF0000000u);
         },
         nullptr, "The references to variable x come back to the word at"},
        {"a second VARI chunk", nullptr, "VARI", "Chunk VARI appears twice"},
        {"a second FUNC chunk", nullptr, "FUNC", "Chunk FUNC appears twice"},
    };
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        databuild::Layout layout;
        // Built anew for each row, so damage does not add up and the layout fits the bytes before
        // they are changed.
        std::vector<std::uint8_t> bytes = BuildFile(Linked(), &layout);
        if (c.damage) c.damage(&bytes, layout);
        if (c.repeated) RepeatChunk(&bytes, layout, c.repeated);
        LoadResult r = Load(bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(g_exitStatus, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST_F(HostileTest, GameWithoutRoomOrderIsRefused) {
    databuild::Project p = Linked();
    // Linked gives the order {0}; emptied, it is the one fault in this file.
    p.header.roomOrder.clear();
    std::vector<std::uint8_t> bytes = BuildFile(p);
    // The header itself reads without complaint; the refusal comes from LoadGameData, so just that
    // call's output is captured.
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadGameData());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(out.find("The game has no room order"), std::string::npos) << out;
}

// Every entry of the room order names a room of the room chunk: the first, a middle and the last
// entry, each set to no room at all, to one past the last room and to the largest index.
TEST_F(HostileTest, RoomOrderNamingAMissingRoomIsRefused) {
    databuild::Project p = Linked();
    p.header.roomOrder = {0, 1, 2};
    p.rooms.resize(3);
    databuild::Layout layout;
    const std::vector<std::uint8_t> bytes = BuildFile(p, &layout);
    // The position is that of the count word, and 4 more bytes lead to entry 0; entry 2 is then at
    // list + 8.
    const std::uint32_t list =
        layout.chunkBody["GEN8"] + Header_RoomOrderPosition(p.header.bytecodeVersion) + 4;
    auto load = [](const std::vector<std::uint8_t>& file, std::string* out) {
        Reset();
        if (!AdoptAndReadHeader(file)) return false;
        ::testing::internal::CaptureStdout();
        // The result is kept in a variable so that the capture can be ended before the lambda
        // returns.
        const bool ok = LoadGameData();
        *out = ::testing::internal::GetCapturedStdout();
        return ok;
    };
    std::string out;
    // The undamaged file has to load first; then each refusal below is due to the one entry that
    // was changed.
    ASSERT_TRUE(load(bytes, &out)) << out;
    for (int entry : {0, 1, 2}) {
        for (std::int32_t room : {-1, 3, 0x7FFFFFFF}) {
            SCOPED_TRACE(std::to_string(entry) + ": " + std::to_string(room));
            std::vector<std::uint8_t> damaged = bytes;
            // -1 is stored as 0xFFFFFFFF, and the message must show it as -1 again, so the loader
            // has to treat entries as signed.
            PutWord(&damaged, list + 4u * static_cast<std::uint32_t>(entry), static_cast<std::uint32_t>(room));
            EXPECT_FALSE(load(damaged, &out));
            EXPECT_EQ(g_exitStatus, 1);
            const std::string message = "GEN8 chunk: room order entry " + std::to_string(entry) + " names room " +
                                        std::to_string(room) + ", which does not exist";
            EXPECT_NE(out.find(message), std::string::npos) << out;
        }
    }
}

}  // namespace

namespace {

// A definition text that is not JSON ends the load: there is no script to raise into yet.
TEST_F(HostileTest, EffectDefinitionThatIsNotJsonIsRefused) {
    databuild::Project p = Linked();
    // The text stops after a comma with its object still open, so the parser reaches the end while
    // it expects another member.
    p.effects = {{"filter_broken", "{\"name\": \"filter_broken\", "}};
    const std::vector<std::uint8_t> bytes = BuildFile(p);
    Reset();
    ASSERT_TRUE(AdoptAndReadHeader(bytes));
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LoadGameData());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_exitStatus, 1);
    EXPECT_NE(out.find("FEDS chunk: entry 0: JSON parse error"), std::string::npos) << out;
    // The effects manager is global, so definitions are cleared here rather than left for later
    // tests.
    g_EffectsManager.definitions.clear();
}

}  // namespace
