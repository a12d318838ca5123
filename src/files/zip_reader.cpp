#include "zarnith/files/zip_reader.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zarnith/files/load_save.h"
#include "zarnith/foundation/console.h"
#include "zarnith/platform/file_system.h"
#include "zarnith/platform/shared_library.h"

namespace {

// libzip (and the OpenSSL it brings) is loaded by soname on the first archive, never at start: a
// game without archives does not pay for loading them. The header gives the types; the soname
// is Debian's.
constexpr const char* kZipSoname = "libzip.so.4";

#define ZARNITH_ZIP_FUNCTIONS(X)                                                                     \
    X(zip_open) X(zip_discard) X(zip_get_num_entries) X(zip_get_name) X(zip_stat_init) X(zip_stat_index) \
    X(zip_fopen_index) X(zip_fread) X(zip_fclose)

// Every libzip function the reader calls, under its own name.
struct SZipApi {
    ZARNITH_ZIP_FUNCTIONS(ZARNITH_LIBRARY_FIELD)
};

// The table, bound on the first archive (and again after a test names another library).
platform::SSharedLibraryOnce& g_zip = *new platform::SSharedLibraryOnce;  // never destroyed: readers may close during exit
SZipApi g_zipApi;                                                        // complete when bound
const SZipApi& zl = g_zipApi;

// Binds the library once; false (with one line naming it, the first time) when it is missing.
bool BindZip() {
    return g_zip.Ensure(
        [](std::string* why) {
            SZipApi& api = g_zipApi;
            const platform::SSharedLibrarySymbol symbols[] = {ZARNITH_ZIP_FUNCTIONS(ZARNITH_LIBRARY_SLOT)};
            return platform::SharedLibrary_Bind(g_zip.testSoname ? g_zip.testSoname : kZipSoname, symbols,
                                                std::size(symbols), why);
        },
        [](const std::string& why) { Console_Main().Output("Zip archives cannot be opened: %s\n", why.c_str()); });
}

}  // namespace

void ZipReader_TestSetLibrary(const char* soname) { g_zip.Forget(soname); }

ZipReader::~ZipReader() { Close(); }

bool ZipReader::Open(const char* path) {
    Close();
    // libzip would block on a pipe and fail oddly on folders.
    if (!path || platform::Path_GetKind(path, true) != platform::ePathKind::kFile) return false;
    if (!BindZip()) return false;
    int error = 0;
    m_archive = zl.zip_open(path, ZIP_RDONLY, &error);
    return m_archive != nullptr;
}

void ZipReader::Close() {
    CloseEntry();
    if (m_archive) zl.zip_discard(m_archive);
    m_archive = nullptr;
}

std::int64_t ZipReader::EntryCount() const { return m_archive ? zl.zip_get_num_entries(m_archive, 0) : 0; }

const char* ZipReader::EntryName(std::int64_t index) const {
    if (!m_archive || index < 0 || index >= EntryCount()) return nullptr;
    return zl.zip_get_name(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
}

std::int64_t ZipReader::EntrySize(std::int64_t index) const {
    if (!m_archive || index < 0 || index >= EntryCount()) return -1;
    zip_stat_t stat;
    zl.zip_stat_init(&stat);
    if (zl.zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return -1;
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > static_cast<zip_uint64_t>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(stat.size);
}

bool ZipReader::OpenEntry(std::int64_t index) {
    CloseEntry();
    if (!m_archive || index < 0 || index >= EntryCount()) return false;
    m_entry = zl.zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    return m_entry != nullptr;
}

std::int64_t ZipReader::Read(void* out, std::int64_t size) {
    if (!m_entry || !out || size < 0) return -1;
    return zl.zip_fread(m_entry, out, static_cast<zip_uint64_t>(size));
}

void ZipReader::CloseEntry() {
    if (m_entry) zl.zip_fclose(m_entry);
    m_entry = nullptr;
}

bool Zip_NormaliseEntryName(const char* name, std::string* out) {
    out->clear();
    if (!name || !*name) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    if (std::strchr(name, ':')) return false;  // drive letters and stream names
    std::vector<std::string> parts;
    const char* p = name;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        std::string part(p, end);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        p = *end ? end + 1 : end;
    }
    for (const std::string& part : parts) {
        if (!out->empty()) *out += '/';
        *out += part;
    }
    return !out->empty();
}

namespace {

// Reads the open entry in pieces, so that the memory held grows with the bytes that really
// arrive and never with what the archive claims. False when the entry fails or ends before its
// declared size.
bool ReadEntry(ZipReader& reader, std::int64_t declared, std::vector<unsigned char>* data) {
    constexpr std::int64_t kPiece = 64 * 1024;
    data->clear();
    while (static_cast<std::int64_t>(data->size()) < declared) {
        const std::int64_t want = std::min(kPiece, declared - static_cast<std::int64_t>(data->size()));
        const std::size_t at = data->size();
        data->resize(at + static_cast<std::size_t>(want));
        const std::int64_t got = reader.Read(data->data() + at, want);
        if (got <= 0) {
            data->resize(at);
            break;
        }
        data->resize(at + static_cast<std::size_t>(got));
    }
    return static_cast<std::int64_t>(data->size()) == declared;
}

// The bytes the entry delivers, read up to its declared size and through a scratch piece, or
// -1 once they pass budget: what an extraction of it would write, learnt without writing.
std::int64_t InflatedBytes(ZipReader& reader, std::int64_t index, std::int64_t declared, std::int64_t budget,
                           std::vector<unsigned char>* scratch) {
    constexpr std::int64_t kPiece = 64 * 1024;
    if (declared <= 0 || !reader.OpenEntry(index)) return 0;
    scratch->resize(static_cast<std::size_t>(kPiece));
    std::int64_t total = 0;
    while (total < declared) {
        const std::int64_t got = reader.Read(scratch->data(), std::min(kPiece, declared - total));
        if (got <= 0) break;
        total += got;
        if (total > budget) {
            total = -1;
            break;
        }
    }
    reader.CloseEntry();
    return total;
}

// Refuses an archive past the limits before anything of it is written; the line says which.
bool WithinLimits(ZipReader& reader, const char* zipPath) {
    const std::int64_t count = reader.EntryCount();
    if (count > kZipMaxEntries) {
        Console_Main().Output("UNZIP: %s refused: %lld entries, more than %lld\n", zipPath,
                              static_cast<long long>(count), static_cast<long long>(kZipMaxEntries));
        return false;
    }
    std::vector<unsigned char> scratch;
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t bytes = InflatedBytes(reader, i, reader.EntrySize(i), kZipMaxInflatedBytes - total, &scratch);
        if (bytes < 0) {
            Console_Main().Output("UNZIP: %s refused: its entries inflate to more than %lld bytes\n", zipPath,
                                  static_cast<long long>(kZipMaxInflatedBytes));
            return false;
        }
        total += bytes;
    }
    return true;
}

// The destination is already a save-area path; mapping the target again would nest the save
// area's path inside itself when the current folder holds the save area.
bool WriteTarget(const std::string& target, const std::vector<unsigned char>& data) {
    LoadSave_CreateParentDirectories(target.c_str());
    return platform::File_WriteReplace(target.c_str(), data.data(), data.size());
}

}  // namespace

std::int32_t Command_Unzip(const char* zipPath, const char* destination) {
    ZipReader reader;
    if (!reader.Open(zipPath)) {
        Console_Main().Output("Unable to open %s for decompression\n", zipPath ? zipPath : "");
        return 0;
    }
    if (!WithinLimits(reader, zipPath)) return 0;
    const std::int64_t count = reader.EntryCount();
    std::string name;
    std::vector<unsigned char> data;
    for (std::int64_t i = 0; i < count; ++i) {
        const char* stored = reader.EntryName(i);
        if (!Zip_NormaliseEntryName(stored, &name)) {
            Console_Main().Output("UNZIP: Skipped entry with an unsafe name: %s\n", stored ? stored : "");
            continue;
        }
        const std::int64_t size = reader.EntrySize(i);
        if (size == 0) continue;
        std::string target = std::string(destination ? destination : "") + "/" + name;
        if (target.size() > kZipTargetPathMax) {
            Console_Main().Output("UNZIP: Skipped entry with a name too long: %s\n", stored);
            continue;
        }
        if (size < 0 || !reader.OpenEntry(i)) {
            Console_Main().Output("UNZIP: Unable to read entry %s\n", stored);
            continue;
        }
        const bool whole = ReadEntry(reader, size, &data);
        reader.CloseEntry();
        if (!whole) {
            std::fputs("read underflow detected\n", stdout);
            std::fflush(stdout);
            continue;
        }
        // A destination the sandbox refused is no folder at all: nothing is written.
        const bool haveFolder = destination && *destination;
        if (!haveFolder || !WriteTarget(target, data))
            Console_Main().Output("UNZIP: Failed to write compressed file entry :o");
    }
    return static_cast<std::int32_t>(count > INT32_MAX ? INT32_MAX : count);
}
