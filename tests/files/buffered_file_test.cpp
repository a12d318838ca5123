/*
 * Checks that text written through CBufferedFile reaches the save file with its line ends widened,
 * and that reads and seeks over bytes in memory respect the given length. The writing half goes
 * out through a file and comes back through LoadSave_ReadSaveFile. The reading half is one running
 * sequence, so each expected position depends on the calls before it.
 */
#include "zarnith/files/buffered_file.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_folder.h"
#include "zarnith/files/load_save.h"
#include "zarnith/foundation/memory_manager.h"

namespace {

using BufferedFile = SandboxTest;

// Closes the file before reading it back, so the whole text is there, and copies by size to keep
// every byte.
std::string Written(const char* text) {
    CBufferedFile* file = CBufferedFile::Open("w.txt", "w");
    EXPECT_NE(file, nullptr);
    file->WriteText(text);
    CBufferedFile::Close(file);
    std::int32_t size = 0;
    void* data = LoadSave_ReadSaveFile("w.txt", &size);
    std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(size));
    MemoryManager::Free(data);
    return bytes;
}

TEST_F(BufferedFile, LoneLineFeedsAreWidened) {
    EXPECT_EQ(Written("x\ny"), "x\r\ny");
    EXPECT_EQ(Written("x\r\ny"), "x\r\ny");
    EXPECT_EQ(Written("\n\n"), "\r\n\r\n");
    EXPECT_EQ(Written(""), "");
}

TEST_F(BufferedFile, ReadsAndSeeksStayInsideTheContent) {
    CBufferedFile* file = CBufferedFile::FromBytes("  -1.5e2z", 9);
    double value = 1;
    // Counts the characters of "-1.5e2" but not the two spaces skipped before it.
    EXPECT_EQ(file->ReadReal(&value), 6);
    EXPECT_EQ(value, -150);
    EXPECT_EQ(file->ReadByte(), 'z');
    EXPECT_TRUE(file->Eof());
    EXPECT_EQ(file->ReadByte(), 0xFF);  // past the end: 0xFF, position still advances
    EXPECT_EQ(file->Tell(), 10);
    EXPECT_EQ(file->ReadReal(&value), 0);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(file->Seek(-4, 1), 6);
    EXPECT_EQ(file->Seek(0, 2), 9);
    EXPECT_EQ(file->Seek(5, 7), 9);  // an unknown origin changes nothing
    EXPECT_EQ(file->Seek(-3, 0), 0);
    CBufferedFile::Close(file);

    // A number at the very end of the content is parsed without reading beyond it.
    file = CBufferedFile::FromBytes("12345", 3);
    EXPECT_EQ(file->ReadReal(&value), 3);
    EXPECT_EQ(value, 123);
    CBufferedFile::Close(file);
    EXPECT_EQ(CBufferedFile::Open("missing.txt", "r"), nullptr);
    EXPECT_EQ(CBufferedFile::Open("", "w"), nullptr);
}

}  // namespace
