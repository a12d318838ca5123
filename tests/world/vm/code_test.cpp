/*
 * Checks how code objects are built from a game-data image held in memory and what running them
 * returns. MakeFile lays out names, bytecode and entries at fixed offsets; a test registers the
 * bytes and entry offsets with Code_SetChunk, and a CCode built afterwards takes its fields from
 * the entry its index selects. Execute then runs it and hands back a number, with -1 standing for
 * no result. Chunk, code table and execution switch are global, so the fixture clears them after
 * each test. The last test covers function strings, prototypes and asset constants instead.
 */
#include "zarnith/vm/code.h"

#include <gtest/gtest.h>

#include <cstring>

#include "vm_test_support.h"
#include "zarnith/value/property.h"
#include "zarnith/value/script_ref.h"
#include "zarnith/value/variable_names.h"
#include "zarnith/vm/errors.h"
#include "zarnith/vm/interpreter.h"

namespace {

// A small game-data file: a name, one code block shared by two version-15 entries, and an
// entry of the older layout.
struct ChunkFile {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> offsets;

    template <typename T>
    void Put(std::size_t at, T v) {
        // Grows with zero bytes and never shrinks, so fields can be written in any order and a
        // test can overwrite one in place after MakeFile.
        if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &v, sizeof(T));
    }
    void PutText(std::size_t at, const char* text) {
        bytes.resize(std::max(bytes.size(), at + std::strlen(text) + 1));
        std::memcpy(bytes.data() + at, text, std::strlen(text) + 1);
    }
};

ChunkFile MakeFile(const vmasm::Program& block, const vmasm::Program& old) {
    ChunkFile f;
    // The regions must not overlap: a name with its terminator ends before the next one (8 + 17 =
    // 25, below 32), and the block has the 128 bytes up to entry 0.
    f.PutText(8, "gml_Script_outer");
    f.PutText(32, "gml_Script_inner");
    f.PutText(56, "gml_Object_old_Create_0");
    const std::size_t blockAt = 128;
    for (std::size_t i = 0; i < block.words.size(); ++i) f.Put<std::uint32_t>(blockAt + i * 4, block.words[i]);
    // Entry 0 at 256: the whole block from 0, 2 locals, 1 argument.
    f.Put<std::uint32_t>(256, 8);
    f.Put<std::uint32_t>(260, static_cast<std::uint32_t>(block.SizeBytes()));
    f.Put<std::uint16_t>(264, 2);
    f.Put<std::uint16_t>(266, 1);
    // The block position is relative to this field's own address: 128 - 268 = -140. Entry 1 stores
    // 128 - 300 = -172 and so reaches the same block.
    f.Put<std::int32_t>(268, static_cast<std::int32_t>(blockAt) - 268);
    f.Put<std::uint32_t>(272, 0);
    // Entry 1 at 288: the same block from the "inner" label, 3 arguments and flags 4 (bit 15).
    f.Put<std::uint32_t>(288, 32);
    f.Put<std::uint32_t>(292, static_cast<std::uint32_t>(block.SizeBytes()));
    f.Put<std::uint16_t>(296, 0);
    // The low 13 bits hold the argument count and the bits above them the flags: 3 | (4 << 13) =
    // 0x8003.
    f.Put<std::uint16_t>(298, static_cast<std::uint16_t>(3 | (4 << 13)));
    f.Put<std::int32_t>(300, static_cast<std::int32_t>(blockAt) - 300);
    f.Put<std::uint32_t>(304, static_cast<std::uint32_t>(block.labels.at("inner")));
    // Entry 2 at 320 in the older layout: bytecode at entry + 8, whatever would follow.
    f.Put<std::uint32_t>(320, 56);
    f.Put<std::uint32_t>(324, static_cast<std::uint32_t>(old.SizeBytes()));
    for (std::size_t i = 0; i < old.words.size(); ++i) f.Put<std::uint32_t>(328 + i * 4, old.words[i]);
    f.offsets = {256, 288, 320};
    return f;
}

struct Code : ::testing::Test {
    void SetUp() override {
        VM_Init();
        if (!Variable_NamesInitialised()) Variable_InitNames(0, 0, 0);
        g_ErrorState = SErrorState{};
    }
    void TearDown() override {
        Code_FreeTable();
        Code_SetChunk(nullptr, 0, nullptr, 0, 0);
        g_CodeExecutionOff = false;
    }
};

double Execute(CCode* code) {
    // The seed makes skipped code visible: if nothing writes the result, -1 comes back. Only the
    // number field is read, so the programs run through here must return numbers.
    RValue result = RValue_Number(-1);
    Code_Execute(nullptr, nullptr, code, &result, 0);
    return result.val;
}

}  // namespace

TEST_F(Code, CodeObjectsFromTheCodeChunk) {
    const vmasm::Program block = Assemble(
        "push.e 1\nconv.i.v\nret.v\n"
        "inner:\npush.e 2\nconv.i.v\nret.v\n");
    const vmasm::Program old = Assemble("push.e 3\nconv.i.v\nret.v\n");
    ChunkFile f = MakeFile(block, old);

    Code_SetChunk(f.bytes.data(), f.bytes.size(), f.offsets.data(), 3, 17);
    // Other code objects may already be listed, so the later counts are taken relative to this
    // one.
    const int listed = Code_ListCount();
    auto* outer = new CCode(0, 0);
    // The top bit is set on top of index 1, and entry 1 is still the one selected, as its start
    // offset and argument count show.
    auto* inner = new CCode(1 | static_cast<std::int32_t>(0x80000000u), 0);
    EXPECT_EQ(Code_ListCount(), listed + 2);
    EXPECT_EQ(Code_First(), inner);
    EXPECT_STREQ(outer->name, "gml_Script_outer");
    EXPECT_EQ(outer->localsCount, 2);
    EXPECT_EQ(outer->argCount, 1);
    EXPECT_EQ(outer->flags, 0);
    EXPECT_EQ(outer->kind, 1);
    EXPECT_EQ(inner->startOffset, block.labels.at("inner"));
    EXPECT_EQ(inner->argCount, 3);
    EXPECT_EQ(inner->flags, kCodeFlagNoLocals | kCodeFlagConstructor);
    EXPECT_EQ(outer->buffer->words, inner->buffer->words);
    EXPECT_EQ(Execute(outer), 1);
    EXPECT_EQ(Execute(inner), 2);
    delete inner;
    delete outer;
    EXPECT_EQ(Code_ListCount(), listed);

    // The older layout: no locals count, start offset, arguments or flags from the entry.
    Code_SetChunk(f.bytes.data(), f.bytes.size(), f.offsets.data(), 3, 14);
    CCode oldCode(2, 0);
    EXPECT_STREQ(oldCode.name, "gml_Object_old_Create_0");
    EXPECT_EQ(oldCode.startOffset, 0);
    EXPECT_EQ(oldCode.localsCount, 0);
    EXPECT_EQ(oldCode.argCount, 0);
    EXPECT_EQ(oldCode.flags, 0);
    EXPECT_EQ(Execute(&oldCode), 3);

    // Beyond the entries: no buffer, no name; running it does nothing.
    CCode none(7, 0);
    EXPECT_EQ(none.buffer, nullptr);
    EXPECT_EQ(none.name, nullptr);
    EXPECT_EQ(Execute(&none), -1);
}

TEST_F(Code, EntriesReachingOutsideTheFileAreNotRun) {
    const vmasm::Program block = Assemble("push.e 1\nconv.i.v\nret.v\ninner:\nexit.i\n");
    const vmasm::Program old = Assemble("exit.i\n");
    ChunkFile f = MakeFile(block, old);
    f.Put<std::int32_t>(268, 1 << 30);           // block far outside
    f.Put<std::uint32_t>(292, 0xFFFFFF00u);      // length past the end
    // Adding the 20 bytes of an entry to this offset in 32 bits would wrap to 4 and look in range,
    // so the bounds check has to survive that.
    f.offsets.push_back(0xFFFFFFF0u);            // entry outside the file
    Code_SetChunk(f.bytes.data(), f.bytes.size(), f.offsets.data(), 4, 17);
    CCode a(0, 0), b(1, 0), c(3, 0);
    EXPECT_EQ(Execute(&a), -1);
    EXPECT_EQ(Execute(&b), -1);
    EXPECT_EQ(c.buffer, nullptr);
}

TEST_F(Code, CodeTableAndExecutionSwitches) {
    const vmasm::Program block = Assemble("push.e 1\nconv.i.v\nret.v\ninner:\npush.e 2\nconv.i.v\nret.v\n");
    const vmasm::Program old = Assemble("push.e 3\nconv.i.v\nret.v\n");
    ChunkFile f = MakeFile(block, old);
    Code_SetChunk(f.bytes.data(), f.bytes.size(), f.offsets.data(), 3, 17);
    EXPECT_EQ(Code_AddToTable(0, 0), 0);
    // An index of -1 stores a null object but still uses up slot 1, so the next addition gets slot
    // 2.
    EXPECT_EQ(Code_AddToTable(-1, 0), 1);
    EXPECT_EQ(Code_AddToTable(1, 0), 2);
    EXPECT_EQ(Code_AddToTable(0, 0), 3);  // grows past the first capacity (the entry count)
    EXPECT_NE(Code_GetByIndex(0), nullptr);
    EXPECT_EQ(Code_GetByIndex(1), nullptr);
    EXPECT_EQ(Code_GetByIndex(4), nullptr);  // the count
    EXPECT_EQ(Execute(Code_GetByIndex(2)), 2);

    g_CodeExecutionOff = true;  // "-oldexec"
    EXPECT_EQ(Execute(Code_GetByIndex(0)), -1);
    g_CodeExecutionOff = false;

    // A constant code object yields its value.
    CCode constant(0x7FFFFFFF, 2);
    // This index lies beyond the three entries, so the 9 can come only from the value set here.
    constant.value = RValue_Number(9);
    EXPECT_EQ(Execute(&constant), 9);
}

TEST_F(Code, FunctionToStringAndClassPrototypes) {
    RValue result = RValue_Undefined();
    CScriptRef* anonymous = RValue_NewScriptRef();
    JS_FunctionToString(result, AsInstance(anonymous), nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_GetString(&result), "function");
    anonymous->m_name = "scr_move";
    JS_FunctionToString(result, AsInstance(anonymous), nullptr, 0, nullptr);
    EXPECT_STREQ(RValue_GetString(&result), "function scr_move");
    RValue_MakeUndefined(&result);

    QVObjectBase* prototype = JS_CreateClassPrototype();
    EXPECT_STREQ(prototype->m_className, "[[Method]]");
    EXPECT_EQ(prototype->m_prototype, nullptr);
    EXPECT_NE(QVObjectBase_FindByName(prototype, "toString"), nullptr);
    ObjectContainer_Remove(prototype);

    RValue value = RValue_Undefined();
    EXPECT_FALSE(Code_LookupAssetConstant("spr_player", &value));
    // With no lookup installed the call fails, yet it still overwrites the undefined value with
    // -1.
    EXPECT_EQ(value.val, -1);
    Code_SetAssetLookup([](const char* name, int* type) {
        *type = 1;
        return std::strcmp(name, "spr_player") == 0 ? 4 : -1;
    });
    EXPECT_TRUE(Code_LookupAssetConstant("spr_player", &value));
    EXPECT_EQ(value.val, 4);
    // TearDown does not reset the lookup, so it has to be removed here or it would stay installed
    // for later tests.
    Code_SetAssetLookup(nullptr);
}
