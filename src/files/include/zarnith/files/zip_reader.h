// Zip archives: a small reader over libzip and the extraction of a whole archive into the save
// area, shared by the "zip_unzip" builtin and the room command that unzips.
#pragma once

#include <cstdint>
#include <string>

struct zip;
struct zip_file;

// Tests: look for libzip under this soname (null: the real one) when an archive is next opened.
void ZipReader_TestSetLibrary(const char* soname);

// One open archive with at most one open entry. Entries are named by index: names in an
// archive need not be unique, and two may differ only in letter case.
class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Opens the archive at a UTF-8 path; anything but a regular file, or a file that is not a
    // zip archive, gives false.
    bool Open(const char* path);
    void Close();

    std::int64_t EntryCount() const;
    // The stored name (UTF-8), or null for an index outside the archive.
    const char* EntryName(std::int64_t index) const;
    // The uncompressed size the archive declares, or -1.
    std::int64_t EntrySize(std::int64_t index) const;

    // Opens the entry for reading, closing the one open before; false when it cannot be read
    // (unsupported method, encrypted, damaged).
    bool OpenEntry(std::int64_t index);
    // Up to size bytes of the open entry: the count read, 0 at its end, negative on error.
    std::int64_t Read(void* out, std::int64_t size);
    void CloseEntry();

private:
    zip* m_archive = nullptr;     // the open archive, or none
    zip_file* m_entry = nullptr;  // the open entry, or none
};

// What an entry name becomes below the destination folder: "\" and "/" both separate parts,
// "." and empty parts are dropped and ".." folds away the part before it. False for a name that
// is empty once folded, absolute ("/x", "\x", "C:x") or that climbs above the destination.
bool Zip_NormaliseEntryName(const char* name, std::string* out);

// The longest target path (destination, "/", entry name) written; longer targets are skipped
// rather than cut, which would write a different file.
inline constexpr std::size_t kZipTargetPathMax = 1023;

// What one extraction takes at most: an archive of more entries, or whose entries inflate to
// more bytes in all, is refused whole before anything is written (docs/limits.md). The bytes
// are those the entries really deliver, each up to its declared size.
inline constexpr std::int64_t kZipMaxEntries = 4096;
inline constexpr std::int64_t kZipMaxInflatedBytes = std::int64_t{256} * 1024 * 1024;

// Extracts every entry of the archive at zipPath into the folder destination (both already
// mapped into the sandbox: the targets are written where they are, not mapped again), as whole
// files, creating the folders on the way. Empty entries and folders write nothing; entries with
// unsafe or over-long names are skipped with a console line; an entry that delivers fewer bytes
// than it declares writes nothing, and so does every entry when destination is empty (a name
// the sandbox refused). Returns the number of entries, skipped ones included, or 0 (with a
// console line) when the archive cannot be opened or is past the limits above.
std::int32_t Command_Unzip(const char* zipPath, const char* destination);
