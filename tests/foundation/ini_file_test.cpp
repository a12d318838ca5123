/*
 * Checks IniFile mainly by its text form: input is parsed into a model, the model is written out
 * with ToText, and the result is compared with the expected text. Tests that need no file use a
 * default-made model. The disk tests run in a temporary folder and may install service callbacks
 * that map a save area and a bundle onto two subfolders. Those services are process-wide, so the
 * fixture removes them after each test. ToText has a second effect that several tests rely on: a
 * changed model with a file name is also written to its file.
 */
#include "zarnith/foundation/ini_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "zarnith/foundation/memory_manager.h"

namespace {

// The caller of ToText owns the buffer, so the text is copied before the buffer is freed. A null
// result fails the expectation but yields an empty string, because building a std::string from
// null is undefined.
std::string Written(IniFile& ini) {
    char* text = ini.ToText();
    EXPECT_NE(nullptr, text);
    std::string s = text ? text : "";
    MEM_FREE(text);
    return s;
}

// The length is passed explicitly, so a NUL byte inside the input reaches the parser instead of
// ending the text. The model has no file name, so writing it touches no disk.
std::string ParsedAndWritten(const std::string& input) {
    IniFile ini;
    EXPECT_TRUE(ini.ParseText(input.data(), input.size()));
    return Written(ini);
}

struct ReadCase {
    const char* what;
    std::string input;
    const char* written;
};

TEST(IniFileTest, ReadingRules) {
    // The writer puts the newest entry first, so expected texts run backwards: x, y, z in the
    // input come out as z, y, x. Values are written in double quotes, or in apostrophes when they
    // contain a double quote. The row with the NUL gives its length, 14, because a std::string
    // made from the bare literal would stop after the 7 bytes before it.
    const ReadCase cases[] = {
        {"byte-order mark skipped", "\xEF\xBB\xBF[a]\r\nk=v\r\n", "[a]\r\nk=\"v\"\r\n"},
        {"EF BB without BF read from the first byte", "\xEF\xBB[a]\nk=v", "[a]\r\nk=\"v\"\r\n"},
        {"CR LF and LF line ends", "[a]\r\nx=1\r\ny=2\nz=3", "[a]\r\nz=\"3\"\r\ny=\"2\"\r\nx=\"1\"\r\n"},
        {"sections and keys come back reversed", "[a]\nx=1\n[b]\ny=2\n",
         "[b]\r\ny=\"2\"\r\n[a]\r\nx=\"1\"\r\n"},
        {"quoted value keeps a semicolon, the rest of its line is skipped", "[s]\nq=\"a;b\" tail ; c\n",
         "[s]\r\nq=\"a;b\"\r\n"},
        {"unquoted value ends at a comment without the blanks before it", "[s]\nu=a b \t;c\nh=x#y\n",
         "[s]\r\nh=\"x\"\r\nu=\"a b\"\r\n"},
        {"apostrophes quote as well", "[s]\nk='say \"hi\"'\n", "[s]\r\nk='say \"hi\"'\r\n"},
        {"an unclosed quote runs to the line end", "[s]\nk=\"abc\nz=1\n", "[s]\r\nz=\"1\"\r\nk=\"abc\"\r\n"},
        {"blanks around = are dropped", "[s]\n  key \t=   v  \n", "[s]\r\nkey=\"v\"\r\n"},
        {"comment lines before a key", "; top\n# more\n[s]\n; note\nkey=v\n# end", "[s]\r\nkey=\"v\"\r\n"},
        {"comment lines with CR LF", "[s]\r\n;c\r\nkey=v\r\n", "[s]\r\nkey=\"v\"\r\n"},
        {"= at the end of its line drops the key", "[s]\na=\nb=2\n", "[s]\r\nb=\"2\"\r\n"},
        {"= followed by only a comment drops the key", "[s]\na= ; none\nb=2\n", "[s]\r\nb=\"2\"\r\n"},
        {"= then blanks then CR LF drops the key", "[s]\r\na=  \r\nb=2\r\n", "[s]\r\nb=\"2\"\r\n"},
        {"a line without = joins the next key's name", "[s]\nfoo\nbar=1\n", "[s]\r\nfoo\nbar=\"1\"\r\n"},
        {"text before the first section is ignored", "k=v\n[s]\nx=1\n", "[s]\r\nx=\"1\"\r\n"},
        {"no section reads nothing", "k=v\nx=1\n", ""},
        {"an unclosed section ends the reading", "[a]\nx=1\n[b\ny=2\n", "[a]\r\nx=\"1\"\r\n"},
        {"empty section", "[a]\n[b]\nk=v\n", "[b]\r\nk=\"v\"\r\n[a]\r\n"},
        {"empty text", "", ""},
        {"a NUL byte ends its value but not the reading", std::string("[s]\nk=a\0b\nz=1\n", 14),
         "[s]\r\nz=\"1\"\r\nk=\"a\"\r\n"},
    };
    for (const ReadCase& c : cases) EXPECT_EQ(c.written, ParsedAndWritten(c.input)) << c.what;
}

TEST(IniFileTest, FindReadsTheNewestDuplicate) {
    IniFile ini;
    // The two [s] sections are separated by [t], so this covers a repeated section, while the
    // second model below covers a repeated key within one section.
    ASSERT_TRUE(ini.ParseText("[s]\nk=old\nk=new\n[t]\nx=1\n[s]\nk=hidden-by-nothing\n"));
    // The later [s] is newer and found first.
    ASSERT_NE(nullptr, ini.FindKey("s", "k"));
    EXPECT_STREQ("hidden-by-nothing", ini.FindKey("s", "k")->value);
    EXPECT_STREQ("1", ini.FindKey("t", "x")->value);
    EXPECT_EQ(nullptr, ini.FindKey("T", "x"));  // names are case-sensitive
    EXPECT_EQ(nullptr, ini.FindKey("t", "y"));
    EXPECT_EQ(nullptr, ini.FindSection(nullptr));

    IniFile dup;
    ASSERT_TRUE(dup.ParseText("[s]\nk=old\nk=new\n"));
    EXPECT_STREQ("new", dup.FindKey("s", "k")->value);
}

TEST(IniFileTest, WrittenTextReadsBackToTheSameValues) {
    IniFile ini;
    // Each value would be damaged if written bare: ; and # start a comment, outer blanks are
    // trimmed, and a key with nothing after = is dropped. The null value must therefore be written
    // as an empty quoted string to come back at all.
    ASSERT_TRUE(ini.SetKey("game", "name", "Space Ship; #1"));
    ASSERT_TRUE(ini.SetKey("game", "quoted", "say \"hi\""));
    ASSERT_TRUE(ini.SetKey("game", "apos", "it's"));
    ASSERT_TRUE(ini.SetKey("game", "blank", "  padded  "));
    ASSERT_TRUE(ini.SetKey("game", "empty", nullptr));
    ASSERT_TRUE(ini.SetKey("score", "best", "12.5"));
    ASSERT_TRUE(ini.SetKey("utf8", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC"));
    std::string first = Written(ini);

    IniFile back;
    ASSERT_TRUE(back.ParseText(first.c_str()));
    const std::map<std::pair<std::string, std::string>, std::string> expected = {
        {{"game", "name"}, "Space Ship; #1"}, {{"game", "quoted"}, "say \"hi\""},
        {{"game", "apos"}, "it's"},           {{"game", "blank"}, "  padded  "},
        {{"game", "empty"}, ""},              {{"score", "best"}, "12.5"},
        {{"utf8", "\xC3\xA9t\xC3\xA9"}, "\xE2\x82\xAC"},
    };
    for (const auto& [where, value] : expected) {
        SIniKey* k = back.FindKey(where.first.c_str(), where.second.c_str());
        ASSERT_NE(nullptr, k) << where.first << "/" << where.second;
        EXPECT_EQ(value, k->value);
    }
    // Two trips restore the original order exactly.
    std::string second = Written(back);
    // Each trip reverses the order: first begins with utf8, the section set last, second begins
    // with game, and the text from third begins with utf8 again.
    IniFile third;
    ASSERT_TRUE(third.ParseText(second.c_str()));
    EXPECT_EQ(first, Written(third));
}

TEST(IniFileTest, SetDeleteAndTheChangedFlag) {
    IniFile ini;
    EXPECT_FALSE(ini.Changed());
    EXPECT_FALSE(ini.SetKey(nullptr, "k", "v"));
    EXPECT_FALSE(ini.SetKey("s", nullptr, "v"));
    ASSERT_TRUE(ini.SetKey("s", "k", "1"));
    // Setting an existing key replaces its value in place. It adds no duplicate and does not move
    // the key, so k stays behind the newer j in the text below.
    ASSERT_TRUE(ini.SetKey("s", "k", "2"));
    ASSERT_TRUE(ini.SetKey("s", "j", "3"));
    ASSERT_TRUE(ini.SetKey("t", "k", "4"));
    EXPECT_TRUE(ini.Changed());
    EXPECT_EQ("[t]\r\nk=\"4\"\r\n[s]\r\nj=\"3\"\r\nk=\"2\"\r\n", Written(ini));

    // The result of a delete tells whether something was removed, so repeating it gives false.
    // Deleting a key leaves its section and the other keys alone.
    EXPECT_TRUE(ini.DeleteKey("s", "k"));
    EXPECT_FALSE(ini.DeleteKey("s", "k"));
    EXPECT_FALSE(ini.DeleteKey("nope", "k"));
    EXPECT_TRUE(ini.DeleteSection("t"));
    EXPECT_FALSE(ini.DeleteSection("t"));
    EXPECT_EQ("[s]\r\nj=\"3\"\r\n", Written(ini));

    // The flush command is not stored as a section.
    EXPECT_TRUE(ini.SetKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    // Another key under this section name is also accepted with true and also not stored.
    EXPECT_TRUE(ini.SetKey("SYSTEM_COMMAND", "OTHER", "x"));
    EXPECT_EQ(nullptr, ini.FindSection("SYSTEM_COMMAND"));
}

class IniFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zarnith-ini-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        g_dir = dir_;
        g_writes = 0;
    }
    void TearDown() override {
        IniFile_SetServices(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(0, std::system(cmd.c_str()));
    }
    // A file that cannot be opened reads as an empty string. The flush test uses this to show that
    // nothing has been written yet.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next line runs. Missing folders are not created.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Null means the file does not exist, and size is then left untouched. The extra byte keeps an
    // empty file apart from a missing one, since MEM_ALLOC of zero bytes gives null; it also
    // leaves a zero after the text.
    static void* ReadFrom(const std::string& path, int* size) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return nullptr;
        std::string s = Read(path);
        void* data = MEM_ALLOC(s.size() + 1);
        std::memcpy(data, s.data(), s.size());
        *size = static_cast<int>(s.size());
        return data;
    }
    // A save area in save/ and a bundle in bundle/.
    static void InstallAreas() {
        SIniFileServices s;
        s.readSaveFile = [](const char* name, int* size) { return ReadFrom(g_dir + "/save/" + name, size); };
        s.readBundleFile = [](const char* name, int* size) { return ReadFrom(g_dir + "/bundle/" + name, size); };
        s.writeSaveFile = [](const char* name, const void* data, std::size_t size) {
            // Counted before the file is opened, so a failed attempt counts too.
            ++g_writes;
            std::ofstream out(g_dir + "/save/" + name, std::ios::binary);
            out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
            return static_cast<bool>(out);
        };
        IniFile_SetServices(&s);
    }

    std::string dir_;
    // Static because the service lambdas capture nothing and so cannot reach dir_. SetUp gives
    // both values afresh for each test.
    static inline std::string g_dir;
    static inline int g_writes = 0;
};

TEST_F(IniFileOnDisk, SaveAreaFirstThenBundleAndWritesGoToTheSaveArea) {
    ASSERT_EQ(0, std::system(("mkdir -p '" + dir_ + "/save' '" + dir_ + "/bundle'").c_str()));
    InstallAreas();
    Write(dir_ + "/bundle/a.ini", "[s]\nk=bundle\n");
    {
        IniFile ini("a.ini", true);
        EXPECT_STREQ("bundle", ini.FindKey("s", "k")->value);
    }
    Write(dir_ + "/save/a.ini", "[s]\nk=save\n");
    {
        IniFile ini("a.ini", true);
        EXPECT_STREQ("save", ini.FindKey("s", "k")->value);
        // The model is left changed on purpose when its scope ends, so the checks below would
        // catch a destructor that saves.
        ini.SetKey("s", "k", "changed");
    }
    // Closing never writes.
    EXPECT_EQ(0, g_writes);
    EXPECT_EQ("[s]\nk=save\n", Read(dir_ + "/save/a.ini"));

    {
        IniFile ini("b.ini", true);  // in neither place
        EXPECT_EQ(nullptr, ini.Sections());
        MEM_FREE(ini.ToText());
        EXPECT_EQ(0, g_writes);  // unchanged: nothing written
        ini.SetKey("new", "k", "v");
        // The first ToText after a change writes the file and clears the flag, so the next call
        // leaves the count at 1.
        char* text = ini.ToText();
        EXPECT_STREQ("[new]\r\nk=\"v\"\r\n", text);
        MEM_FREE(text);
        EXPECT_EQ(1, g_writes);
        EXPECT_FALSE(ini.Changed());
        MEM_FREE(ini.ToText());
        EXPECT_EQ(1, g_writes);
    }
    EXPECT_EQ("[new]\r\nk=\"v\"\r\n", Read(dir_ + "/save/b.ini"));  // no NUL written
}

TEST_F(IniFileOnDisk, FlushCommandWritesAtOnce) {
    std::string path = dir_ + "/sub/dir/opt.ini";  // plain paths: folders are made
    IniFile ini(path.c_str(), true);
    ini.SetKey("s", "k", "v");
    EXPECT_EQ("", Read(path));
    EXPECT_TRUE(ini.SetKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ("[s]\r\nk=\"v\"\r\n", Read(path));
    EXPECT_EQ(nullptr, ini.FindSection("SYSTEM_COMMAND"));

    // Opened while the first model is still alive, so the value must come from the file and not
    // from a write at destruction.
    IniFile again(path.c_str(), true);
    EXPECT_STREQ("v", again.FindKey("s", "k")->value);
}

TEST_F(IniFileOnDisk, FailedWriteKeepsTheChangedFlag) {
    SIniFileServices s;
    // This writer refuses each write. The flag may be cleared only after a successful write, or
    // the change would be taken as saved.
    s.writeSaveFile = [](const char*, const void*, std::size_t) { return false; };
    IniFile_SetServices(&s);
    IniFile ini("x.ini", false);
    ini.SetKey("s", "k", "v");
    MEM_FREE(ini.ToText());
    EXPECT_TRUE(ini.Changed());
}

TEST(IniFileTest, ModelWithoutFileIsNeverWritten) {
    IniFile ini;
    EXPECT_FALSE(ini.ParseText(nullptr));
    // No ordinary key is set in this test, yet the flag must be on after the command: without a
    // file name nothing is written that could clear it.
    ini.SetKey("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW");
    EXPECT_EQ(nullptr, ini.FileName());
    EXPECT_TRUE(ini.Changed());
}

}  // namespace
