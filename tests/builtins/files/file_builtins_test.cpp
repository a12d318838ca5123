// The file, file-system and ini builtins through the virtual machine's call path, in a temporary
// game folder (the bundle) and save area.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_builtins_fixture.h"
#include "../../files/temp_folder.h"
#include "test_game.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/value/function_registry.h"

namespace {

// The table follows registration order, because the loop compares each id with the first one plus
// the row's index. file_text_open_from_string, for instance, sits at index 8 and must be found at
// first + 8. A builtin added in the middle of the group therefore needs its row at the same place
// here, or the rows after it fail.
TEST_F(FileBuiltins, RegisteredInOrderWithTheirCounts) {
    const std::vector<std::pair<const char*, int>> builtins = {
        {"file_bin_open", 2}, {"file_bin_rewrite", 1}, {"file_bin_close", 1}, {"file_bin_position", 1},
        {"file_bin_size", 1}, {"file_bin_seek", 2}, {"file_bin_read_byte", 1}, {"file_bin_write_byte", 2},
        {"file_text_open_from_string", 1}, {"file_text_open_read", 1}, {"file_text_open_write", 1},
        {"file_text_open_append", 1}, {"file_text_close", 1}, {"file_text_read_string", 1},
        {"file_text_read_real", 1}, {"file_text_readln", 1}, {"file_text_eof", 1}, {"file_text_eoln", 1},
        {"file_text_write_string", 2}, {"file_text_write_real", 2}, {"file_text_writeln", 1},
        {"file_exists", 1}, {"file_delete", 1}, {"file_rename", 2}, {"file_copy", 2}, {"directory_exists", 1},
        {"directory_create", 1}, {"directory_destroy", 1}, {"file_find_first", 2}, {"file_find_next", 0},
        {"file_find_close", 0}, {"file_attributes", 2}, {"filename_name", 1}, {"filename_path", 1},
        {"filename_dir", 1}, {"filename_drive", 1}, {"filename_ext", 1}, {"filename_change_ext", 2},
        {"parameter_count", 0}, {"parameter_string", 1}, {"environment_get_variable", 1},
        {"ini_open", 1}, {"ini_open_from_string", 1}, {"ini_close", 0}, {"ini_read_string", 3},
        {"ini_read_real", 3}, {"ini_write_string", 3}, {"ini_write_real", 3}, {"ini_key_exists", 2},
        {"ini_section_exists", 1}, {"ini_key_delete", 2}, {"ini_section_delete", 1},
        {"json_encode", 1}, {"json_decode", 1}, {"json_stringify", 1}, {"json_parse", 1}, {"load_csv", 1},
        {"http_get", 1}, {"http_get_file", 2}, {"http_post_string", 2}, {"http_request", 4},
        {"http_get_request_crossorigin", 0}, {"http_set_request_crossorigin", 1}, {"zip_unzip", 2}};
    int first = Function_FindBuiltin("file_bin_open");
    for (std::size_t i = 0; i < builtins.size(); ++i) {
        EXPECT_EQ(Function_FindBuiltin(builtins[i].first), first + static_cast<int>(i)) << builtins[i].first;
        // The second number of a row is the argument count the builtin was registered with, looked
        // up by the expected id and not by name, so a row out of place usually shows up in both
        // checks.
        EXPECT_EQ(Function_GetArgCount(first + static_cast<int>(i)), builtins[i].second) << builtins[i].first;
    }
    EXPECT_EQ(Number("http_get", {S("HTTP://example.com")}), -1);  // the scheme is matched with its case
}

TEST_F(FileBuiltins, TextLinesAndLineBreaks) {
    WriteFile(Bundle("lines.txt"), "a\r\nb");
    double id = Number("file_text_open_read", {S("lines.txt")});
    ASSERT_GE(id, 1);
    // Reading a string stops in front of the line break and leaves it unread. That is why eoln
    // then reports 1 and the next readln returns just "\r\n", the rest of the first line with its
    // break included.
    EXPECT_EQ(Text("file_text_read_string", {Id(id)}), "a");
    EXPECT_EQ(Number("file_text_eoln", {Id(id)}), 1);
    EXPECT_EQ(Text("file_text_readln", {Id(id)}), "\r\n");
    EXPECT_EQ(Text("file_text_read_string", {Id(id)}), "b");
    EXPECT_EQ(Number("file_text_eof", {Id(id)}), 1);
    // Reading on at the end of the text gives an empty string instead of an error, and the
    // end-of-file answer stays 1, so a script loop that reads one line too many still finishes.
    EXPECT_EQ(Text("file_text_readln", {Id(id)}), "");
    EXPECT_EQ(Number("file_text_eof", {Id(id)}), 1);
    Invoke("file_text_close", {Id(id)});
    EXPECT_EQ(Fails("file_text_eof", {Id(id)}), "File is not opened for reading.");
    // Id 0 lies below the first id handed out, which is 1, so closing it is an error. An id that
    // was in use and has been freed is treated differently: reading through it fails, while
    // closing it again does nothing.
    EXPECT_EQ(Fails("file_text_close", {Id(0)}), "Trying to close text file that has not been opened.");
    Invoke("file_text_close", {Id(id)});  // a valid but free id: no error
}

TEST_F(FileBuiltins, TextReadsSkipTheByteOrderMarkAndParseNumbers) {
    WriteFile(Bundle("bom.txt"), "\xEF\xBB\xBFhi");
    // These are just the first two of the mark's three bytes. A partial mark counts as content, so
    // the read below must give both bytes back.
    WriteFile(Bundle("short.txt"), "\xEF\xBB");
    WriteFile(Save("num.txt"), "12 abc");
    double bom = Number("file_text_open_read", {S("bom.txt")});
    EXPECT_EQ(Text("file_text_readln", {Id(bom)}), "hi");
    double shortFile = Number("file_text_open_read", {S("short.txt")});
    EXPECT_EQ(Text("file_text_readln", {Id(shortFile)}), "\xEF\xBB");
    double num = Number("file_text_open_read", {S("num.txt")});
    EXPECT_EQ(Number("file_text_read_real", {Id(num)}), 12);
    // Reading the number takes "12" and stops right there, so the space before "abc" is still in
    // the text and comes back with the string.
    EXPECT_EQ(Text("file_text_read_string", {Id(num)}), " abc");
    // The literal is split because a hex escape takes as many hex digits as follow it. Written in
    // one piece, the b would become part of the escape instead of being a letter of its own.
    WriteFile(Bundle("ff.txt"), "a\xFF" "b\nc");
    double ff = Number("file_text_open_read", {S("ff.txt")});
    EXPECT_EQ(Text("file_text_read_string", {Id(ff)}), "ab");  // 0xFF is never stored
    double fromText = Number("file_text_open_from_string", {S("7.5")});
    EXPECT_EQ(Number("file_text_read_real", {Id(fromText)}), 7.5);
    // The argument must be a string: a number is not converted to text, and the open answers -1 as
    // it does for a missing file.
    EXPECT_EQ(Number("file_text_open_from_string", {N(3)}), -1);
    EXPECT_EQ(Number("file_text_open_read", {S("missing.txt")}), -1);
}

TEST_F(FileBuiltins, TextWritesReachTheSaveAreaAtClose) {
    // The test does not make the folder "out", and SetUp makes just the save area itself, so
    // writing the file has to create the folders in its path.
    double id = Number("file_text_open_write", {S("out/w.txt")});
    ASSERT_GE(id, 1);
    Invoke("file_text_write_string", {Id(id), S("x")});
    Invoke("file_text_writeln", {Id(id)});
    Invoke("file_text_write_real", {Id(id), N(2.5)});
    Invoke("file_text_write_real", {Id(id), N(1e20)});
    EXPECT_FALSE(Exists(Save("out/w.txt")));  // nothing reaches the disk before the close
    EXPECT_EQ(Fails("file_text_read_string", {Id(id)}), "File is not opened for reading.");
    Invoke("file_text_close", {Id(id)});
    // Each real is followed by one space and writeln adds "\r\n", so the pieces are "x", "\r\n",
    // "2.5 " and "1e+20 ". The trailing space belongs to the expected content.
    EXPECT_EQ(Content(Save("out/w.txt")), "x\r\n2.5 1e+20 ");
    EXPECT_EQ(Fails("file_text_writeln", {Id(id)}), "File not opened for writing.");

    // Appending to a file that is only in the bundle starts from the bundle's content.
    WriteFile(Bundle("log.txt"), "old");
    double log = Number("file_text_open_append", {S("log.txt")});
    Invoke("file_text_write_string", {Id(log), S("+new")});
    Invoke("file_text_close", {Id(log)});
    EXPECT_EQ(Content(Save("log.txt")), "old+new");
    // The bundle is read-only to scripts: the append took "old" as its starting text and put the
    // result in the save area under the same name.
    EXPECT_EQ(Content(Bundle("log.txt")), "old");
}

TEST_F(FileBuiltins, ThirtyOneTextFilesAtMostAndIdsReused) {
    std::vector<double> ids;
    // Ids start at 1 and the table holds 31 files, so the loop fills it exactly and the next open
    // fails with an error, not with -1. The files stay open until TearDown shuts the group down,
    // which frees the ids for the next test.
    for (int i = 0; i < 31; ++i) ids.push_back(Number("file_text_open_from_string", {S("t")}));
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 31);
    EXPECT_EQ(Fails("file_text_open_from_string", {S("t")}), "Cannot open another file (maximum exceeded).");
    WriteFile(Bundle("b.bin"), "z");
    EXPECT_EQ(Number("file_bin_open", {S("b.bin"), N(0)}), 1);  // the tables are independent
    Invoke("file_text_close", {Id(5)});
    // With the other 30 ids still taken, 5 is the one free place, so the new file has to get it.
    EXPECT_EQ(Number("file_text_open_from_string", {S("t")}), 5);
}

TEST_F(FileBuiltins, BinaryModeTwoOnABundleFileWritesASaveAreaCopy) {
    WriteFile(Bundle("data.bin"), "ABCD");
    double id = Number("file_bin_open", {S("data.bin"), N(2)});
    ASSERT_GE(id, 1);
    EXPECT_EQ(Number("file_bin_size", {Id(id)}), 4);
    Invoke("file_bin_write_byte", {Id(id), N('Z')});
    EXPECT_EQ(Number("file_bin_position", {Id(id)}), 1);
    // Reads and writes share one position. Writing Z over the A at 0 moves it to 1, so the read
    // returns the B there and not the first byte.
    EXPECT_EQ(Number("file_bin_read_byte", {Id(id)}), 'B');
    Invoke("file_bin_close", {Id(id)});
    EXPECT_EQ(Content(Bundle("data.bin")), "ABCD");
    EXPECT_EQ(Content(Save("data.bin")), "ZBCD");
    // Binary files are stricter than text files here: closing an id that has already been freed is
    // an error.
    EXPECT_EQ(Fails("file_bin_close", {Id(id)}), "Trying to close unopened file.");

    // Mode 2 without writes leaves the content as it was.
    id = Number("file_bin_open", {S("data.bin"), N(2)});
    // Both places now hold a data.bin. The close must leave "ZBCD", which shows that opening in
    // mode 2 neither empties the file nor brings back the bundle's "ABCD".
    Invoke("file_bin_close", {Id(id)});
    EXPECT_EQ(Content(Save("data.bin")), "ZBCD");
}

TEST_F(FileBuiltins, BinaryWritesSeeksAndReadErrors) {
    double id = Number("file_bin_open", {S("gap.bin"), N(1)});
    Invoke("file_bin_seek", {Id(id), N(10)});
    // One byte is stored, so 300 is cut to its low eight bits: 300 - 256 = 44, the code of the
    // comma looked for at the end of this test. Written at position 10, it makes the size 11.
    Invoke("file_bin_write_byte", {Id(id), N(300)});
    EXPECT_EQ(Number("file_bin_size", {Id(id)}), 11);
    EXPECT_EQ(Fails("file_bin_read_byte", {Id(id)}), "Error reading byte.");  // mode 1 reads nothing
    Invoke("file_bin_rewrite", {Id(id)});
    EXPECT_EQ(Number("file_bin_size", {Id(id)}), 0);
    // The file ends up holding this single byte, so the rewrite must have moved the position back
    // to 0 as well as emptied the file. Had it stayed at 11, a gap would come before the 7.
    Invoke("file_bin_write_byte", {Id(id), N(7)});
    Invoke("file_bin_close", {Id(id)});
    EXPECT_EQ(Content(Save("gap.bin")), std::string("\x07", 1));

    id = Number("file_bin_open", {S("gap.bin"), N(0)});
    Invoke("file_bin_write_byte", {Id(id), N(9)});  // mode 0: nothing, no error
    // The ignored write must not move the position either, or this read would miss the file's only
    // byte. The next read is past the end and raises the same error that mode 1 gives for reading.
    EXPECT_EQ(Number("file_bin_read_byte", {Id(id)}), 7);
    EXPECT_EQ(Fails("file_bin_read_byte", {Id(id)}), "Error reading byte.");
    Invoke("file_bin_close", {Id(id)});
    EXPECT_EQ(Content(Save("gap.bin")), std::string("\x07", 1));
    EXPECT_EQ(Fails("file_bin_size", {Id(30)}), "File is not opened.");
    EXPECT_EQ(Fails("file_bin_rewrite", {Id(30)}), "Trying to rewrite unopened file.");

    // Ten zero bytes fill the gap before a byte written past the end.
    id = Number("file_bin_open", {S("gap2.bin"), N(1)});
    Invoke("file_bin_seek", {Id(id), N(10)});
    Invoke("file_bin_write_byte", {Id(id), N(300)});
    Invoke("file_bin_close", {Id(id)});
    // The string is built from a count because a plain literal would end at its first zero byte
    // and the comparison would see no gap at all.
    EXPECT_EQ(Content(Save("gap2.bin")), std::string(10, '\0') + ",");
}

TEST_F(FileBuiltins, NamesTheSandboxRefusesDoNotOpenForWriting) {
    std::string outside = Root() + "/outside.txt";
    // The refusal has to come from the open itself. Text reaches the disk only at the close, so a
    // later refusal would let a script write to a file that can never be saved. The last check
    // makes sure that no empty file is left behind.
    EXPECT_EQ(Number("file_text_open_write", {S(outside)}), -1);
    EXPECT_EQ(Number("file_text_open_append", {S(outside)}), -1);
    EXPECT_EQ(Number("file_bin_open", {S(outside), N(1)}), -1);
    EXPECT_EQ(Number("file_bin_open", {S(outside), N(2)}), -1);
    EXPECT_FALSE(Exists(outside));
}

// A folder link planted inside the save area leads out of it: names through it are refused for
// writes, reads and deletes alike, and so is a file link.
TEST_F(FileBuiltins, LinksInsideTheSaveAreaAreNotFollowed) {
    const std::string outside = Root() + "/outside";
    MakeDirs(outside);
    WriteFile(outside + "/secret.txt", "secret");
    MakeDirs(Save("sub"));
    ASSERT_EQ(::symlink(outside.c_str(), Save("sub/planted").c_str()), 0);
    // The two links cover two cases: for the first name a folder in the middle of the path is the
    // link, for the second the last part of the path is.
    ASSERT_EQ(::symlink((outside + "/secret.txt").c_str(), Save("alias.txt").c_str()), 0);
    for (const char* name : {"sub/planted/secret.txt", "alias.txt"}) {
        EXPECT_EQ(Number("file_exists", {S(name)}), 0) << name;
        EXPECT_EQ(Number("file_text_open_read", {S(name)}), -1) << name;
        EXPECT_EQ(Number("file_delete", {S(name)}), 0) << name;
        const double id = Number("file_text_open_write", {S(name)});
        // An open that wrongly succeeded is closed at once, because that is when the text is
        // written. The content check after the loop can then show whether the write went through
        // the link.
        if (id >= 0) Invoke("file_text_close", {Id(id)});
        EXPECT_EQ(id, -1) << name;
    }
    // The target does not exist yet, so looking at the file alone would find no link. The refusal
    // has to come from the folders on the way to it.
    EXPECT_EQ(Number("file_text_open_write", {S("sub/planted/new.txt")}), -1);
    EXPECT_EQ(Content(outside + "/secret.txt"), "secret");
    EXPECT_FALSE(Exists(outside + "/new.txt"));
    // Plain folders in the save area are still used.
    const double id = Number("file_text_open_write", {S("sub/plain.txt")});
    ASSERT_GE(id, 1);
    // Nothing was written to it, but the close still has to create the file, which the next check
    // relies on.
    Invoke("file_text_close", {Id(id)});
    EXPECT_TRUE(Exists(Save("sub/plain.txt")));
}

TEST_F(FileBuiltins, ShutDownWritesOpenTextFilesAndTheChangedIni) {
    double text = Number("file_text_open_write", {S("open.txt")});
    Invoke("file_text_write_string", {Id(text), S("kept")});
    double bin = Number("file_bin_open", {S("open.bin"), N(1)});
    Invoke("file_bin_write_byte", {Id(bin), N(65)});
    Invoke("ini_open", {S("open.ini")});
    Invoke("ini_write_string", {S("s"), S("k"), S("v")});
    // None of the three is closed by the script, so the shutdown must do what each close would
    // have done. TearDown calls it a second time, so it also has to cope with having nothing left
    // open.
    File_ShutDown();
    EXPECT_EQ(Content(Save("open.txt")), "kept");
    EXPECT_EQ(Content(Save("open.bin")), "A");
    // The check looks just for the key, so it does not depend on how the ini text is laid out.
    EXPECT_NE(Content(Save("open.ini")).find("k"), std::string::npos);
}

TEST_F(FileBuiltins, FileTestsCopiesAndRenames) {
    WriteFile(Bundle("shipped.txt"), "ship");
    EXPECT_EQ(Number("file_exists", {S("shipped.txt")}), 1);
    // Files that exist only in the bundle can be seen and copied but not deleted or renamed: both
    // calls answer 0 and the file stays as it was.
    EXPECT_EQ(Number("file_delete", {S("shipped.txt")}), 0);
    EXPECT_EQ(Number("file_rename", {S("shipped.txt"), S("other.txt")}), 0);
    EXPECT_EQ(Content(Bundle("shipped.txt")), "ship");
    // Copying reports success as 0 and failure as -1, unlike delete and rename, where 1 is success
    // and 0 is failure. Mixing up the two conventions turns a failed call into a good one.
    EXPECT_EQ(Number("file_copy", {S("shipped.txt"), S("copy.txt")}), 0);
    EXPECT_EQ(Content(Save("copy.txt")), "ship");
    EXPECT_EQ(Number("file_copy", {S("nowhere.txt"), S("x.txt")}), -1);

    // A copy onto itself, by the same name or another path to it, leaves the file whole.
    EXPECT_EQ(Number("file_copy", {S("copy.txt"), S("copy.txt")}), -1);
    EXPECT_EQ(Number("file_copy", {S("copy.txt"), S("./sub/../copy.txt")}), -1);
    EXPECT_EQ(Content(Save("copy.txt")), "ship");

    EXPECT_EQ(Number("file_rename", {S("copy.txt"), S("moved.txt")}), 1);
    EXPECT_EQ(Number("file_exists", {S("copy.txt")}), 0);
    EXPECT_EQ(Number("file_delete", {S("moved.txt")}), 1);
    EXPECT_FALSE(Exists(Save("moved.txt")));

    EXPECT_EQ(Number("directory_create", {S("saves/slot1")}), 1);
    EXPECT_EQ(Number("directory_exists", {S("saves/slot1")}), 1);
    EXPECT_EQ(Number("file_exists", {S("saves")}), 0);  // a folder is not a file
    // The folder still contains slot1, so destroying it has to remove what is inside too.
    Invoke("directory_destroy", {S("saves")});
    EXPECT_EQ(Number("directory_exists", {S("saves")}), 0);
    MakeDirs(Root() + "/keep");
    Invoke("directory_destroy", {S(Root() + "/keep")});  // refused: outside the save area
    EXPECT_TRUE(Exists(Root() + "/keep"));
}

// The order a search lists names in: the save area's names first, each group by name, and a
// name found in both places once, at its save-area place; names are the same only byte for
// byte, so names differing in case are both listed.
TEST_F(FileBuiltins, FindListsSaveAreaNamesFirstAndEachNameOnce) {
    // In o1, d.txt is in both places and is listed second, with the save area's names, and not
    // again after c.txt. In o2 the bundle's names sort by byte value, capitals before small
    // letters, so SAME.txt comes before same.txt; this case needs a file system that tells case
    // apart. In o3 the names are given in reverse, so the sorted result cannot come from the order
    // of creation.
    const struct {
        const char* folder;
        std::vector<std::string> save, bundle, listed;
    } cases[] = {
        {"o1", {"b.txt", "d.txt"}, {"a.txt", "c.txt", "d.txt"}, {"b.txt", "d.txt", "a.txt", "c.txt"}},
        {"o2", {"Same.txt"}, {"same.txt", "Same.txt", "SAME.txt"}, {"Same.txt", "SAME.txt", "same.txt"}},
        {"o3", {}, {"z", "y"}, {"y", "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = c.folder;
        MakeDirs(Save(folder));
        MakeDirs(Bundle(folder));
        for (const std::string& name : c.save) WriteFile(Save(folder + "/" + name), "s");
        for (const std::string& name : c.bundle) WriteFile(Bundle(folder + "/" + name), "b");
        std::vector<std::string> names;
        // An empty string marks the end of the search, both from the first call and from the later
        // ones, so one loop condition serves a folder with no match as well.
        for (std::string name = Text("file_find_first", {S(folder + "/*"), N(0)}); !name.empty();
             name = Text("file_find_next", {}))
            names.push_back(name);
        Invoke("file_find_close", {});
        EXPECT_EQ(names, c.listed);
    }
}

TEST_F(FileBuiltins, FindFirstAndNextFilterByAttributes) {
    MakeDirs(Save("f/folder"));
    WriteFile(Save("f/plain.txt"), "p");
    WriteFile(Save("f/.hidden"), "h");
    WriteFile(Save("f/both.txt"), "s");
    MakeDirs(Bundle("f"));
    WriteFile(Bundle("f/both.txt"), "b");
    WriteFile(Bundle("f/shipped.txt"), "b");
    // Runs a whole search for the given attribute bits and returns the names in the order they
    // were found. It closes the search before returning, so the calls below do not affect one
    // another.
    auto list = [&](double bits) {
        std::vector<std::string> names;
        for (std::string name = Text("file_find_first", {S("f/*"), N(bits)}); !name.empty(); name = Text("file_find_next", {}))
            names.push_back(name);
        EXPECT_EQ(Text("file_find_next", {}), "");  // past the end it stays empty
        Invoke("file_find_close", {});
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(list(0), (Names{".hidden", "both.txt", "plain.txt", "shipped.txt"}));
    // The bits do not all work the same way. 16 adds folders to what is listed, while 2 narrows
    // the files down to hidden ones, those whose name starts with a dot. With 2 | 16 the plain
    // files are therefore gone but the folder is there.
    EXPECT_EQ(list(16), (Names{".hidden", "both.txt", "folder", "plain.txt", "shipped.txt"}));
    EXPECT_EQ(list(2), (Names{".hidden"}));
    EXPECT_EQ(list(2 | 16), (Names{".hidden", "folder"}));
    EXPECT_EQ(Text("file_find_first", {S("f/*.none"), N(0)}), "");
    EXPECT_EQ(Text("file_find_next", {}), "");

    ::chmod(Save("f/plain.txt").c_str(), 0444);
    // The second argument is a mask on the result. The file has lost its write permission, which
    // adds 0x01 to the 0x20 that an ordinary file such as shipped.txt gives. A name that is not
    // found gives 0.
    EXPECT_EQ(Number("file_attributes", {S("f/plain.txt"), N(0x37)}), 0x21);
    EXPECT_EQ(Number("file_attributes", {S("f/shipped.txt"), N(0x37)}), 0x20);  // found in the bundle
    EXPECT_EQ(Number("file_attributes", {S("f/folder"), N(16)}), 16);
    EXPECT_EQ(Number("file_attributes", {S("f/none"), N(0x37)}), 0);
}

TEST_F(FileBuiltins, FileNamesTakenApart) {
    WriteFile(Save("saved.txt"), "s");
    struct Case {
        const char* builtin;
        std::vector<std::string> args;
        std::string expected;
    };
    // The extension starts at the last dot even if a slash follows, hence ".v2/file". Changing it
    // replaces the dot too, so "data.sav" with "bak" becomes "databak"; only a name without a dot
    // gets one added. A bare name has no folder of its own, so path and dir look the file up:
    // saved.txt gives the save folder, nowhere.txt gives nothing. SaveDir() ends in a slash, which
    // substr cuts off, and filename_path puts a backslash in its place.
    const Case cases[] = {
        {"filename_name", {S("a/b\\c.txt")}, "c.txt"},
        {"filename_name", {S("plain")}, "plain"},
        {"filename_ext", {S("dir.v2/file")}, ".v2/file"},
        {"filename_ext", {S("file")}, ""},
        {"filename_drive", {S("C:\\x")}, "C:"},
        {"filename_drive", {S("/x")}, ""},
        {"filename_change_ext", {S("data.sav"), S(".bak")}, "data.bak"},
        {"filename_change_ext", {S("data.sav"), S("bak")}, "databak"},
        {"filename_change_ext", {S("data"), S("bak")}, "data.bak"},
        {"filename_path", {S("a/b/c.txt")}, "a/b/"},
        {"filename_path", {S("")}, ""},
        {"filename_path", {S("saved.txt")}, SaveDir().substr(0, SaveDir().size() - 1) + "\\"},
        {"filename_path", {S("nowhere.txt")}, ""},
        {"filename_dir", {S("a/b/c.txt")}, "a/b"},
        {"filename_dir", {S("saved.txt")}, SaveDir().substr(0, SaveDir().size() - 1)},
        {"filename_dir", {S("nowhere.txt")}, ""},
        {"parameter_string", {N(-1)}, ""},
        {"environment_get_variable", {S("ZARNITH_SURELY_UNSET")}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.builtin, c.args), c.expected) << c.builtin << " " << c.args[0];
}

TEST_F(FileBuiltins, IniReadWriteAndClose) {
    WriteFile(Bundle("cfg.ini"), "[main]\nname=bundle\nnum=2.5x\nbad=abc\n");
    Invoke("ini_open", {S("cfg.ini")});
    EXPECT_EQ(Text("ini_read_string", {S("main"), S("name"), S("d")}), "bundle");
    EXPECT_EQ(Text("ini_read_string", {S("main"), S("none"), N(3)}), "3");
    // A numeric default comes back as text: a whole number without decimals, a fraction with two.
    EXPECT_EQ(Text("ini_read_string", {S("main"), S("none"), N(2.5)}), "2.50");
    EXPECT_EQ(Number("ini_read_real", {S("main"), S("num"), N(0)}), 2.5);
    // The default is used only when the key is missing. A value that does not start with a number
    // reads as 0, and "2.5x" reads as 2.5 because the parsing stops at the x.
    EXPECT_EQ(Number("ini_read_real", {S("main"), S("bad"), N(9)}), 0);
    EXPECT_EQ(Number("ini_read_real", {S("main"), S("none"), N(9)}), 9);
    EXPECT_EQ(Number("ini_key_exists", {S("main"), S("num")}), 1);
    EXPECT_EQ(Number("ini_section_exists", {S("other")}), 0);
    std::string text = Text("ini_close", {});
    EXPECT_NE(text.find("bundle"), std::string::npos);
    EXPECT_FALSE(Exists(Save("cfg.ini")));  // unchanged: nothing written

    Invoke("ini_open", {S("cfg.ini")});
    Invoke("ini_write_real", {S("main"), S("r"), N(0.1)});
    Invoke("ini_key_delete", {S("main"), S("bad")});
    Invoke("ini_open", {S("")});  // keeps the current ini
    EXPECT_EQ(Number("ini_key_exists", {S("main"), S("r")}), 1);
    Text("ini_close", {});
    std::string saved = Content(Save("cfg.ini"));
    // Reals are stored with six decimals, so 0.1 becomes 0.100000.
    EXPECT_NE(saved.find("0.100000"), std::string::npos);
    // "abc" is the value of the deleted key and occurs nowhere else in the ini, so its absence
    // shows that the key is gone from the saved copy.
    EXPECT_EQ(saved.find("abc"), std::string::npos);
    EXPECT_EQ(Content(Bundle("cfg.ini")), "[main]\nname=bundle\nnum=2.5x\nbad=abc\n");

    // Closing with no ini open just returns empty text, whereas reading, writing and deleting
    // raise errors, each with its own message.
    EXPECT_EQ(Text("ini_close", {}), "");
    EXPECT_EQ(Fails("ini_read_string", {S("a"), S("b"), S("c")}), "Trying to read from undefined INI file");
    EXPECT_EQ(Fails("ini_write_real", {S("a"), S("b"), N(1)}), "Trying to write to undefined INI file");
    EXPECT_EQ(Fails("ini_section_delete", {S("a")}), "Trying to change undefined INI file");
}

TEST_F(FileBuiltins, IniFlushKeyWritesWhileOpen) {
    Invoke("ini_open", {S("flush.ini")});
    Invoke("ini_write_string", {S("a"), S("k"), S("v")});
    EXPECT_FALSE(Exists(Save("flush.ini")));
    // This section and key act as a command: the write saves the ini at once and is not stored as
    // an entry, which the search for SYSTEM_COMMAND below confirms.
    Invoke("ini_write_string", {S("SYSTEM_COMMAND"), S("INI_FILE_FLUSH"), S("NOW")});
    std::string saved = Content(Save("flush.ini"));
    EXPECT_NE(saved.find("k"), std::string::npos);
    EXPECT_EQ(saved.find("SYSTEM_COMMAND"), std::string::npos);
    EXPECT_EQ(Text("ini_read_string", {S("a"), S("k"), S("")}), "v");  // still open

    Invoke("ini_open_from_string", {S("[s]")});  // replaces (and writes) nothing more
    EXPECT_EQ(Number("ini_section_exists", {S("s")}), 1);
    Text("ini_close", {});
}

}  // namespace
