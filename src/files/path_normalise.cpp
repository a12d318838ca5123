/*
 * Builds absolute "/" paths from text alone, without asking the file system, and tests whether one
 * lies in a folder. Path_Normalise sends the base and then the name through one SPathBuilder, so
 * ".." in a name can fold away parts of the base. Path_MatchFolder compares bytes and knows only
 * "/", so it needs paths already in this form.
 */
#include "zarnith/files/path_normalise.h"

#include <cstring>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

struct SPathBuilder {
    char* out;
    std::size_t size;
    std::size_t len = 1;  // out[0] is the root "/"

    bool Add(const char* part, std::size_t n) {
        if (n == 0 || (n == 1 && part[0] == '.')) return true;
        // "/a/b" shrinks to "/a/" and then to "/a". At the root ".." changes nothing, so a path
        // cannot climb above it.
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            while (len > 1 && out[len - 1] != '/') --len;
            if (len > 1) --len;
            return true;
        }
        std::size_t extra = (len > 1 ? 1 : 0) + n;
        // The extra 1 keeps room for the terminating zero.
        if (len + extra + 1 > size) return false;
        if (len > 1) out[len++] = '/';
        std::memcpy(out + len, part, n);
        len += n;
        return true;
    }

    bool AddAll(const char* text) {
        const char* p = text;
        while (*p) {
            while (IsSeparator(*p)) ++p;
            const char* start = p;
            while (*p && !IsSeparator(*p)) ++p;
            if (!Add(start, static_cast<std::size_t>(p - start))) return false;
        }
        return true;
    }
};

}  // namespace

bool Path_Normalise(char* out, std::size_t outSize, const char* base, const char* name) {
    if (!out || outSize == 0) return false;
    out[0] = '\0';
    if (!name || outSize < 2) return false;
    SPathBuilder b{out, outSize};
    out[0] = '/';
    bool ok = true;
    if (!IsSeparator(name[0])) {
        if (!base) ok = false;
        else ok = b.AddAll(base);
    }
    ok = ok && b.AddAll(name);
    std::size_t n = std::strlen(name);
    if (ok && n > 0 && IsSeparator(name[n - 1]) && b.len > 1) {
        if (b.len + 2 > outSize) ok = false;
        else out[b.len++] = '/';
    }
    if (!ok) {
        out[0] = '\0';
        return false;
    }
    out[b.len] = '\0';
    return true;
}

// Gives the index where the rest of the path begins. For the folder "/save", "/save/x" gives 6,
// "/save" gives 5 and "/saved" gives -1.
long Path_MatchFolder(const char* path, const char* folder) {
    if (!path || !folder) return -1;
    std::size_t n = std::strlen(folder);
    while (n > 1 && folder[n - 1] == '/') --n;
    if (n == 0 || std::strncmp(path, folder, n) != 0) return -1;
    if (n == 1 && folder[0] == '/') return 1;
    char next = path[n];
    if (next == '\0') return static_cast<long>(n);
    if (next == '/') return static_cast<long>(n + 1);
    return -1;
}
