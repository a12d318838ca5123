/*
 * Lists a folder through a callback and moves a regular file into nested subfolders without
 * overwriting. Both functions open the folder once and work relative to that descriptor, so later
 * steps stay in it even if its path is renamed meanwhile.
 */
#include "zarnith/platform/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

ePathKind KindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return ePathKind::kFile;
    if (S_ISDIR(st.st_mode)) return ePathKind::kDirectory;
    if (S_ISLNK(st.st_mode)) return ePathKind::kLink;
    return ePathKind::kOther;
}

// A slash or ".." would let a name reach outside the folder it is resolved against.
bool IsPlainSegment(const char* segment) {
    return segment && segment[0] != '\0' && std::strchr(segment, '/') == nullptr &&
           std::strcmp(segment, ".") != 0 && std::strcmp(segment, "..") != 0;
}

// Opens (creating when missing) the folder `segment` of parentFd without following a link.
int OpenOrCreateSubfolder(int parentFd, const char* segment) {
    if (::mkdirat(parentFd, segment, 0777) != 0 && errno != EEXIST) return -1;
    return ::openat(parentFd, segment, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A plain rename would silently replace an existing `to`; here that case returns false.
bool RenameNoReplace(int fromFd, const char* from, int toFd, const char* to) {
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace flag: check first (racy, but only there).
    struct stat st;
    if (::fstatat(toFd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return false;
    return ::renameat(fromFd, from, toFd, to) == 0;
}

}  // namespace

bool Folder_ForEachEntry(const char* folder, TFolderEntryFn fn, void* user) {
    if (!folder || !fn) return false;
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // On success the stream owns fd, so closedir closes it; only the failure path closes it by
    // hand.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    for (;;) {
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st;
        // An entry deleted since readdir returned it is skipped. Links are described themselves,
        // not their targets.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        SFolderEntry info{entry->d_name, KindOf(st), (st.st_mode & S_IWUSR) != 0};
        fn(info, user);
    }
    ::closedir(dir);
    return true;
}

// The last segment is the new file name: {"a", "b", "c.txt"} moves `name` to a/b/c.txt, and a
// single segment renames it in place.
bool Folder_MoveIntoSubfolders(const char* folder, const char* name, const char* const* segments, int count) {
    if (!folder || !IsPlainSegment(name) || !segments || count < 1) return false;
    // All segments are checked before any folder is created.
    for (int i = 0; i < count; ++i) {
        if (!IsPlainSegment(segments[i])) return false;
    }
    int baseFd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return false;
    struct stat st;
    if (::fstatat(baseFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        ::close(baseFd);
        return false;
    }
    int targetFd = baseFd;
    bool ok = true;
    for (int i = 0; i + 1 < count && ok; ++i) {
        int next = OpenOrCreateSubfolder(targetFd, segments[i]);
        // baseFd stays open because the rename still needs it as its source.
        if (targetFd != baseFd) ::close(targetFd);
        targetFd = next;
        ok = next >= 0;
    }
    if (ok) ok = RenameNoReplace(baseFd, name, targetFd, segments[count - 1]);
    if (targetFd >= 0 && targetFd != baseFd) ::close(targetFd);
    ::close(baseFd);
    return ok;
}

}  // namespace platform
