// "zip_unzip" and "load_csv" through the virtual machine's call path, with archives made at test
// time by python3's zipfile and files in a temporary bundle and save area.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "file_builtins_fixture.h"
#include "../../files/temp_folder.h"
#include "test_game.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/builtins/files/file_builtins.h"
#include "zarnith/files/zip_reader.h"
#include "zarnith/containers/ds_grid.h"
#include "zarnith/containers/ds_handles.h"
#include "zarnith/value/function_registry.h"
#include "zarnith/value/rvalue.h"

namespace {

struct ArchiveBuiltins : FileBuiltins {
    // Makes an archive with python3's zipfile. script defines the entries with z (the open
    // archive); declared(name, size) then rewrites the uncompressed size an entry declares.
    void MakeZip(const std::string& path, const std::string& script) {
        const std::string program = Root() + "/make_zip.py";
        WriteFile(program,
                  "import struct, sys, zipfile\n"
                  "path = sys.argv[1]\n"
                  "def long_name(n):\n"
                  "    parts = []\n"
                  "    while n > 201:\n"
                  "        parts.append('d' * 200)\n"
                  "        n -= 201\n"
                  "    return '/'.join(parts + ['f' * n])\n"
                  "sizes = {}\n"
                  "def declared(name, size):\n"
                  "    sizes[name.encode()] = size\n"
                  "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n" +
                      script +
                      "data = bytearray(open(path, 'rb').read())\n"
                      "for sig, at in ((b'PK\\x03\\x04', 22), (b'PK\\x01\\x02', 24)):\n"
                      "    i = data.find(sig)\n"
                      "    while i >= 0:\n"
                      "        n = struct.unpack_from('<H', data, i + at + 4)[0]\n"
                      "        skip = 30 if sig == b'PK\\x03\\x04' else 46\n"
                      "        name = bytes(data[i + skip:i + skip + n])\n"
                      "        if name in sizes:\n"
                      "            struct.pack_into('<I', data, i + at, sizes[name])\n"
                      "        i = data.find(sig, i + 4)\n"
                      "open(path, 'wb').write(data)\n");
        ASSERT_EQ(std::system(("python3 " + program + " '" + path + "'").c_str()), 0);
    }
};

TEST_F(ArchiveBuiltins, UnzipExtractsSafeEntriesAndCountsEveryOne) {
    // The limit on the target path (1023 bytes, as for the builtin) decides the two long names.
    const std::size_t fits = kZipTargetPathMax - (SaveDir() + "out/").size();
    MakeZip(Save("pack.zip"),
            "    z.writestr('top.txt', 'top')\n"
            "    z.writestr('dir/sub/nested.txt', 'nested')\n"
            "    z.writestr('empty.txt', '')\n"
            "    z.writestr(zipfile.ZipInfo('folder/'), '')\n"
            "    z.writestr('../escape.txt', 'escape')\n"
            "    z.writestr('/abs.txt', 'abs')\n"
            "    z.writestr('..\\\\back.txt', 'back')\n"
            "    z.writestr('dir/../../up.txt', 'up')\n"
            "    z.writestr('dir\\\\.\\\\..//fold.txt', 'fold')\n"
            "    z.writestr('A.txt', 'upper')\n"
            "    z.writestr('a.txt', 'lower')\n"
            "    z.writestr(long_name(" + std::to_string(fits) + "), 'fits')\n"
            "    z.writestr(long_name(" + std::to_string(fits + 1) + "), 'too long')\n"
            "    z.writestr('short.txt', 'hello', compress_type=zipfile.ZIP_STORED)\n"
            "    declared('short.txt', 50)\n"
            "    z.writestr('bomb.txt', 'bomb!' * 1000)\n"
            "    declared('bomb.txt', 0xFFFFFFF0)\n");
    EXPECT_EQ(Number("zip_unzip", {S("pack.zip"), S("out")}), 15);

    const std::string out = SaveDir() + "out/";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {out + "top.txt", "top"}, {out + "dir/sub/nested.txt", "nested"}, {out + "fold.txt", "fold"},
        {out + "A.txt", "upper"}, {out + "a.txt", "lower"},
        // Empty entries, refused names, over-long names and short entries write nothing.
        {out + "empty.txt", "<missing>"}, {out + "folder", "<missing>"}, {SaveDir() + "escape.txt", "<missing>"},
        {out + "escape.txt", "<missing>"}, {out + "abs.txt", "<missing>"}, {SaveDir() + "back.txt", "<missing>"},
        {SaveDir() + "up.txt", "<missing>"}, {out + "up.txt", "<missing>"}, {out + "short.txt", "<missing>"},
        {out + "bomb.txt", "<missing>"}};
    for (const auto& [path, content] : expected) EXPECT_EQ(Content(path), content) << path;
    std::string longPath = out;
    for (std::size_t n = fits; n > 201; n -= 201) longPath += std::string(200, 'd') + "/";
    EXPECT_EQ(Content(longPath + std::string((fits - 1) % 201 + 1, 'f')), "fits");
    EXPECT_EQ(longPath.size() + (fits - 1) % 201 + 1, kZipTargetPathMax);
    EXPECT_FALSE(Exists(longPath + std::string((fits - 1) % 201 + 2, 'f')));
}

TEST_F(ArchiveBuiltins, UnzipFindsArchivesInTheBundleAndWritesOnlyToTheSaveArea) {
    MakeZip(GameDir() + "/shipped.zip", "    z.writestr('level/one.txt', 'one')\n");
    EXPECT_EQ(Number("zip_unzip", {S("shipped.zip"), S("data")}), 1);
    EXPECT_EQ(Content(SaveDir() + "data/level/one.txt"), "one");
    EXPECT_FALSE(Exists(GameDir() + "/data"));
    EXPECT_TRUE(Exists(GameDir() + "/shipped.zip"));

    // Missing or damaged archives give 0; a destination outside the save area is refused by the
    // sandbox, so nothing is written, while every entry is still counted.
    EXPECT_EQ(Number("zip_unzip", {S("missing.zip"), S("data")}), 0);
    WriteFile(Save("broken.zip"), "PK\x03\x04 not an archive");
    EXPECT_EQ(Number("zip_unzip", {S("broken.zip"), S("data")}), 0);
    MakeDirs(Save("folder.zip"));
    EXPECT_EQ(Number("zip_unzip", {S("folder.zip"), S("data")}), 0);
    EXPECT_EQ(Number("zip_unzip", {S("shipped.zip"), S(Root() + "/elsewhere")}), 1);
    EXPECT_FALSE(Exists(Root() + "/elsewhere"));
}

// libzip is looked for on the first archive: without it every unzip fails as for an archive that
// cannot be opened, and the missing library is named once.
TEST_F(ArchiveBuiltins, AMissingZipLibraryFailsEveryUnzipAndIsNamedOnce) {
    MakeZip(Save("pack.zip"), "    z.writestr('one.txt', 'one')\n");
    ZipReader_TestSetLibrary("libzip-absent.so.4");
    testing::internal::CaptureStdout();
    EXPECT_EQ(Number("zip_unzip", {S("pack.zip"), S("out")}), 0);
    EXPECT_EQ(Number("zip_unzip", {S("pack.zip"), S("out")}), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    ZipReader_TestSetLibrary(nullptr);
    const std::string named = "Zip archives cannot be opened: libzip-absent.so.4 was not found";
    const std::size_t first = printed.find(named);
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(named, first + 1), std::string::npos) << printed;
    EXPECT_NE(printed.find("Unable to open"), std::string::npos) << printed;
    EXPECT_FALSE(Exists(SaveDir() + "out/one.txt"));
    EXPECT_EQ(Number("zip_unzip", {S("pack.zip"), S("out")}), 1);
    EXPECT_EQ(Content(SaveDir() + "out/one.txt"), "one");
}

// Past the entry count or the inflated total (docs/limits.md) an archive is refused whole:
// 0, a line naming the limit, and no byte of it in the save area, also from entries before the
// one that passes the limit. The total counts what the entries really deliver, so an entry
// that only declares a huge size is no bomb.
TEST_F(ArchiveBuiltins, UnzipRefusesArchivesPastItsLimitsWithoutWritingAnything) {
    const struct {
        const char* name;
        std::string script;
        double count;
        const char* printed;
    } cases[] = {
        {"many.zip",
         "    for i in range(" + std::to_string(kZipMaxEntries + 1) + "):\n"
         "        z.writestr('e%d.txt' % i, 'x', compress_type=zipfile.ZIP_STORED)\n",
         0, "entries, more than 4096"},
        {"bomb.zip",
         "    z.writestr('first.txt', 'first')\n"
         "    with z.open('big.bin', 'w', force_zip64=True) as f:\n"
         "        for _ in range(" + std::to_string(kZipMaxInflatedBytes / (1 << 20) + 1) + "):\n"
         "            f.write(bytes(1 << 20))\n",
         0, "inflate to more than 268435456 bytes"},
        // At the limit: empty entries count but write nothing; the one that only declares a
        // huge size delivers one byte.
        {"atlimit.zip",
         "    z.writestr('e0.txt', 'x')\n"
         "    z.writestr('e7.txt', 'x', compress_type=zipfile.ZIP_STORED)\n"
         "    declared('e7.txt', 0xFFFFFFF0)\n"
         "    for i in range(" + std::to_string(kZipMaxEntries - 2) + "):\n"
         "        z.writestr('empty%d.txt' % i, '')\n",
         static_cast<double>(kZipMaxEntries), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeZip(Save(c.name), c.script);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Number("zip_unzip", {S(c.name), S(std::string("out_") + c.name)}), c.count);
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string out = SaveDir() + "out_" + c.name;
        if (c.printed) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
            EXPECT_FALSE(Exists(out));
        } else {
            EXPECT_EQ(Content(out + "/e0.txt"), "x");
            EXPECT_FALSE(Exists(out + "/e7.txt"));  // declared more than it delivers
        }
    }
}

// The destination is mapped into the save area once: with the save area below the current
// folder (a game started from the home folder), entries do not land in a copy of the save
// area's path inside the save area.
TEST_F(ArchiveBuiltins, UnzipWritesBelowTheDestinationMappedOnce) {
    MakeZip(Save("pack.zip"), "    z.writestr('one.txt', 'one')\n");
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(Root().c_str()), 0);
    const double count = Number("zip_unzip", {S("pack.zip"), S("out")});
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Content(SaveDir() + "out/one.txt"), "one");
    EXPECT_FALSE(Exists(SaveDir() + "xdg"));
}

TEST(ZipEntryNames, FoldToAPathBelowTheDestinationOrAreRefused) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a.txt", "a.txt"}, {"d/e/f", "d/e/f"}, {"d\\e", "d/e"}, {"./d//e/", "d/e"}, {"d/../e", "e"},
        {"", nullptr}, {"/", nullptr}, {"./", nullptr}, {"/etc/x", nullptr}, {"\\x", nullptr},
        {"C:x", nullptr}, {"..", nullptr}, {"d/../../x", nullptr}, {"..\\x", nullptr}};
    for (const auto& [name, folded] : cases) {
        std::string out;
        EXPECT_EQ(Zip_NormaliseEntryName(name, &out), folded != nullptr) << name;
        if (folded) {
            EXPECT_EQ(out, folded) << name;
        }
    }
}

TEST_F(ArchiveBuiltins, LoadCsvFillsAGridOfStringsFromTheSaveAreaFirst) {
    WriteFile(GameDir() + "/table.csv", "bundle\n");
    WriteFile(Save("table.csv"), "name,\"a, b\",3\r\n\"say \"\"hi\"\"\",2\n\nx,y,z,dropped\n");
    const double handle = Number("load_csv", {S("table.csv")});
    CDS_Grid* grid = DS_GridTable().Get(static_cast<std::int32_t>(handle));
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->m_width, 3);
    ASSERT_EQ(grid->m_height, 3);
    const std::vector<std::vector<std::string>> cells = {
        {"name", "a, b", "3"}, {"say \"hi\"", "2", ""}, {"x", "y", "z"}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const RValue* cell = grid->Cell(x, y);
            if (cells[y][x].empty()) {
                EXPECT_NE(RValue_Kind(*cell), static_cast<std::uint32_t>(eRValueKind_string)) << x << "," << y;
                continue;
            }
            ASSERT_EQ(RValue_Kind(*cell), static_cast<std::uint32_t>(eRValueKind_string)) << x << "," << y;
            EXPECT_EQ(RValue_GetString(cell), cells[y][x]) << x << "," << y;
        }
    }
    WriteFile(GameDir() + "/only.csv", "1,2\n");
    EXPECT_GE(Number("load_csv", {S("only.csv")}), 0);
    WriteFile(Save("empty.csv"), "");
    EXPECT_EQ(Number("load_csv", {S("empty.csv")}), -1);
    EXPECT_EQ(Number("load_csv", {S("missing.csv")}), -1);
    EXPECT_EQ(Fails("load_csv", {N(3)}), "load_csv - parameter should be a filename");
}

// A grid past the cell limit (docs/limits.md) is refused from the line that passes it, before
// the grid is made: -1 and a console line. The first line's fields times the lines decide, so a
// short file can ask for a grid of gigabytes; one at the limit itself loads.
TEST_F(ArchiveBuiltins, LoadCsvRefusesGridsPastItsLimit) {
    constexpr std::int64_t kCells = 16777216;
    const auto csv = [](int columns, std::int64_t lines) {
        std::string text(static_cast<std::size_t>(columns - 1), ',');
        for (std::int64_t i = 0; i < lines; ++i) text += "\na";
        return text;
    };
    const struct {
        const char* name;
        int columns;
        std::int64_t lines;  // the first line's included
        bool loads;
    } cases[] = {
        {"at_limit.csv", 4096, kCells / 4096, true},
        {"one_line_more.csv", 4096, kCells / 4096 + 1, false},
        {"wide_and_long.csv", 16384, 16384, false},  // 48 KB asking for 4 GiB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Save(c.name), csv(c.columns, c.lines - 1));
        testing::internal::CaptureStdout();
        const double handle = Number("load_csv", {S(c.name)});
        const std::string printed = testing::internal::GetCapturedStdout();
        if (!c.loads) {
            EXPECT_EQ(handle, -1);
            EXPECT_NE(printed.find(std::string("load_csv: ") + c.name + " refused: its grid would hold more than 16777216 cells"),
                      std::string::npos)
                << printed;
            continue;
        }
        CDS_Grid* grid = DS_GridTable().Get(static_cast<std::int32_t>(handle));
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->m_width, c.columns);
        EXPECT_EQ(grid->m_height, c.lines);
        EXPECT_EQ(RValue_GetString(grid->Cell(0, static_cast<std::int32_t>(c.lines - 1))), std::string("a"));
        DS_GridTable().Release(static_cast<std::int32_t>(handle));
        delete grid;
    }
}

}  // namespace
