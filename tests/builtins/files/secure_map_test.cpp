// Secure maps through the virtual machine: saved and loaded back under one machine identifier,
// refused under another or when the prefix is touched, in files and in buffers.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "file_builtins_fixture.h"
#include "zarnith/files/buffer.h"
#include "zarnith/builtins/files/buffer_builtins.h"
#include "zarnith/files/digest.h"
#include "zarnith/builtins/files/secure_map.h"
#include "zarnith/library/ds_builtins.h"
#include "zarnith/library/platform_builtins.h"

namespace {

// Saves a small map through the script builtins and loads it back while the machine identifier
// changes underneath. The saved form is 80 lowercase hexadecimal characters tied to the
// identifier, then base64 of the map's JSON text with a closing zero byte. SetUp points the global
// identifier list at a file under Root(), SetMachine rewrites that file, and TearDown puts the old
// list back. The round-trip tests save first, then alter the data, the identifier or the buffer
// position, and read the outcome from the returned handle, where -1 means refused.
struct SecureMaps : FileBuiltins {
    void SetUp() override {
        FileBuiltins::SetUp();
        // SetUp runs before each test, so a builtin family is registered only while one of its
        // names is still not found.
        if (Function_FindBuiltin("ds_map_create") < 0) DS_InitFunctions();
        if (Function_FindBuiltin("buffer_create") < 0) Buffer_InitFunctions();
        if (Function_FindBuiltin("ds_map_secure_save") < 0) SecureMap_InitFunctions();
        m_oldIdFiles = g_PlatformState.machineIdFiles;
        g_PlatformState.machineIdFiles = {Root() + "/machine-id"};
        SetMachine("4f1c0e9a7d2b4c51a0e3b8d6f2917c44");
    }
    void TearDown() override {
        g_PlatformState.machineIdFiles = m_oldIdFiles;
        FileBuiltins::TearDown();
    }
    // Tests call this midway and expect the very next save or load to follow the new identifier,
    // so an identifier cached by the builtins would fail them.
    void SetMachine(const std::string& id) { WriteFile(Root() + "/machine-id", id + "\n"); }

    // A map holding "score" 1 and "name" "zed".
    double NewMap() {
        const double map = Number("ds_map_create", {});
        Invoke("ds_map_add", {N(map), S("score"), N(1)});
        Invoke("ds_map_add", {N(map), S("name"), S("zed")});
        return map;
    }
    void ExpectHoldsTheMap(double map) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_GE(map, 0);
        EXPECT_EQ(Number("ds_map_size", {N(map)}), 2);
        EXPECT_EQ(Number("ds_map_find_value", {N(map), S("score")}), 1);
        EXPECT_EQ(Text("ds_map_find_value", {N(map), S("name")}), "zed");
    }
    // The text the body after the prefix decodes to, zero bytes kept.
    static std::string Body(const std::string& data) {
        // The 0x7F filling makes a zero byte in the result proof that the decoder wrote it. Data
        // must hold at least the 80 prefix characters, or the pointer below would start past its
        // end.
        std::vector<char> out(data.size() + 4, '\x7f');
        const std::int64_t n = Base64_Decode(data.c_str() + 80, out.data(), static_cast<std::int64_t>(out.size()), false);
        return std::string(out.data(), static_cast<std::size_t>(n));
    }

private:
    std::vector<std::string> m_oldIdFiles;
};

TEST_F(SecureMaps, FileSavedLoadsBackOnThisMachineOnly) {
    const double map = NewMap();
    EXPECT_EQ(Number("ds_map_secure_save", {N(map), S("keep.dat")}), 0);
    const std::string data = Content(Save("keep.dat"));
    ASSERT_GT(data.size(), 80u);
    for (int i = 0; i < 80; ++i) EXPECT_TRUE(std::isxdigit(data[i]) && !std::isupper(data[i])) << i;
    const std::string body = Body(data);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.back(), '\0');
    EXPECT_EQ(data.find('\0'), std::string::npos);  // nothing follows the base64 text

    const double loaded = Number("ds_map_secure_load", {S("keep.dat")});
    EXPECT_NE(loaded, map);
    ExpectHoldsTheMap(loaded);
    ExpectHoldsTheMap(map);  // untouched by the save

    // Refusals: the same machine with a touched prefix, a short or missing file; another machine.
    std::string touched = data;
    // Either branch yields a different digit that is still lowercase hexadecimal, so the refusal
    // is due to the value and not to its form.
    touched[0] = touched[0] == 'a' ? 'b' : 'a';
    WriteFile(Save("touched.dat"), touched);
    WriteFile(Save("short.dat"), data.substr(0, 79));
    WriteFile(Save("nozero.dat"), data.substr(0, 80) + "e30=");  // "{}" without the zero: still JSON
    // The prefix is the genuine one here, so what gets refused is the body, which has no base64
    // characters.
    WriteFile(Save("garbage.dat"), data.substr(0, 80) + "!!!!");
    for (const char* name : {"touched.dat", "short.dat", "missing.dat", "garbage.dat"})
        EXPECT_EQ(Number("ds_map_secure_load", {S(name)}), -1) << name;
    const double empty = Number("ds_map_secure_load", {S("nozero.dat")});
    ASSERT_GE(empty, 0);
    EXPECT_EQ(Number("ds_map_size", {N(empty)}), 0);

    SetMachine("9d0b6a2e55c14f7e8a1f30c2b7e4d919");
    EXPECT_EQ(Number("ds_map_secure_load", {S("keep.dat")}), -1);
    EXPECT_EQ(Number("ds_map_secure_save", {N(map), S("other.dat")}), 0);
    EXPECT_NE(Content(Save("other.dat")).substr(0, 80), data.substr(0, 80));
    // The map is unchanged, so the body is identical and only the prefix follows the machine.
    EXPECT_EQ(Content(Save("other.dat")).substr(80), data.substr(80));
}

TEST_F(SecureMaps, InvalidHandleSavesAnEmptyObject) {
    EXPECT_EQ(Number("ds_map_secure_save", {N(42), S("none.dat")}), 0);
    // The explicit length 4 keeps the zero byte, where a plain C string would end after 3
    // characters.
    EXPECT_EQ(Body(Content(Save("none.dat"))), std::string("{ }\0", 4));
    const double loaded = Number("ds_map_secure_load", {S("none.dat")});
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(Number("ds_map_size", {N(loaded)}), 0);
}

TEST_F(SecureMaps, BufferSavedLoadsBackOnThisMachineOnly) {
    const double map = NewMap();
    // Sixteen bytes cannot even hold the prefix, so the save has to grow the buffer.
    const double buffer = Number("buffer_create", {N(16), N(buffer_grow), N(1)});
    EXPECT_EQ(Number("ds_map_secure_save_buffer", {N(map), N(buffer)}), 0);
    EXPECT_GT(Number("buffer_tell", {N(buffer)}), 80);
    // Saving leaves the position behind the data and loading reads from the current position,
    // hence the rewind.
    Invoke("buffer_seek", {N(buffer), N(buffer_seek_start), N(0)});
    ExpectHoldsTheMap(Number("ds_map_secure_load_buffer", {N(buffer)}));

    SetMachine("9d0b6a2e55c14f7e8a1f30c2b7e4d919");
    Invoke("buffer_seek", {N(buffer), N(buffer_seek_start), N(0)});
    EXPECT_EQ(Number("ds_map_secure_load_buffer", {N(buffer)}), -1);
    EXPECT_EQ(Number("buffer_tell", {N(buffer)}), 80);  // the prefix was read all the same

    // A fixed buffer too small for the data: the write's own code.
    const double small = Number("buffer_create", {N(64), N(buffer_fixed), N(1)});
    // With 64 bytes not even the 80-character prefix fits.
    EXPECT_EQ(Number("ds_map_secure_save_buffer", {N(map), N(small)}), -2);

    EXPECT_EQ(Number("ds_map_secure_load_buffer", {N(99)}), -1);  // no error
    // Unlike the load above, a save into an unknown buffer raises a script error.
    EXPECT_EQ(Fails("ds_map_secure_save_buffer", {N(map), N(99)}), "Illegal Buffer Index 99");
}

}  // namespace
