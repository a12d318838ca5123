/*
 * Carries out file and folder operations through POSIX calls and reports failure as false, null,
 * -1 or a missing kind rather than by exceptions. Functions that replace or delete first copy the
 * path without trailing slashes into a fixed buffer, so a path that does not fit fails before
 * anything is touched. Replacing a file goes through a temporary neighbour and a rename; deleting
 * a tree works on open folder descriptors, so links inside it are removed and not followed.
 */
#include "zarnith/platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr std::size_t kPathMax = 4096;

// The terminating zero counts: "/tmp" needs 5 bytes. On failure out is left untouched; text must
// not be null.
bool CopyText(char* out, std::size_t outSize, const char* text) {
    std::size_t n = std::strlen(text);
    if (!out || n + 1 > outSize) return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// Copies a path without its trailing separators ("/" stays "/"), so that O_NOFOLLOW and lstat
// look at the last component itself rather than through it.
bool CopyTrimmed(char* out, std::size_t outSize, const char* path) {
    if (!CopyText(out, outSize, path)) return false;
    // "/saves//" becomes "/saves", and "//" becomes "/".
    std::size_t n = std::strlen(out);
    while (n > 1 && out[n - 1] == '/') out[--n] = '\0';
    return true;
}

// A write may take only part of the data, so the rest is tried again. Zero bytes written counts as
// failure, or the loop could spin forever.
bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Empties the folder open as dirFd (whose ownership passes here) without following links.
bool DeleteContents(int dirFd) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    // Borrowed from dir: closedir closes it, so it gets no close of its own.
    int fd = ::dirfd(dir);
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) ok = false;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Someone else removed the entry after it was listed, which is the wanted result
            // anyway.
            if (errno == ENOENT) continue;
            ok = false;
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // Opened relative to the parent's descriptor and with O_NOFOLLOW, so a folder swapped
            // for a link since fstatat is refused. It must be emptied before AT_REMOVEDIR can
            // succeed.
            int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !DeleteContents(sub) || ::unlinkat(fd, name, AT_REMOVEDIR) != 0) ok = false;
        } else if (::unlinkat(fd, name, 0) != 0) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

// A failed stat of whatever cause counts as missing. A dangling link is therefore kMissing when
// links are followed and kLink when not.
ePathKind Path_GetKind(const char* path, bool followLinks) {
    if (!path || !*path) return ePathKind::kMissing;
    struct stat st;
    int rc = followLinks ? ::stat(path, &st) : ::lstat(path, &st);
    if (rc != 0) return ePathKind::kMissing;
    if (S_ISREG(st.st_mode)) return ePathKind::kFile;
    if (S_ISDIR(st.st_mode)) return ePathKind::kDirectory;
    if (S_ISLNK(st.st_mode)) return ePathKind::kLink;
    return ePathKind::kOther;
}

// Looks at the owner's permission bit alone, not at whether this process may write.
bool Path_IsOwnerWritable(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// Device and inode together identify a file, so hard links and symbolic links to it match. Two
// equal names of a missing file do not.
bool Path_SameFile(const char* a, const char* b) {
    struct stat sa;
    struct stat sb;
    if (!a || !b || ::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Directory_GetCurrent(char* out, std::size_t outSize) {
    if (!out || outSize == 0) return false;
    if (!::getcwd(out, outSize)) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool Directory_SetCurrent(const char* path) { return path && ::chdir(path) == 0; }

// The result points into the environment, and a later change to the variable may invalidate it.
// Set but empty gives "", not null.
const char* Env_Get(const char* name) {
    if (!name || !*name) return nullptr;
    return std::getenv(name);
}

bool Temp_GetSystemDirectory(char* out, std::size_t outSize) {
    const char* dir = std::getenv("TMPDIR");
    // An empty or relative TMPDIR is ignored, since its meaning would change with the current
    // folder.
    if (!dir || dir[0] != '/') dir = "/tmp";
    return CopyTrimmed(out, outSize, dir);
}

std::FILE* File_Open(const char* path, const char* mode) {
    if (!path || !*path || !mode) return nullptr;
    // Checked before opening as well as after: opening a pipe may block, so it must not be tried.
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    std::FILE* file = std::fopen(path, mode);
    if (!file) return nullptr;
    // Checks the file actually opened, as the path may have come to name something else since the
    // stat.
    if (::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        errno = EINVAL;
        return nullptr;
    }
    return file;
}

// Data still in the stream's buffer is not counted until it is flushed.
std::int64_t File_GetSize(std::FILE* file) {
    if (!file) return -1;
    struct stat st;
    if (::fstat(::fileno(file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// Until the rename the old file stays complete under its name, so a failure on the way leaves it
// as it was.
bool File_WriteReplace(const char* path, const void* data, std::size_t size) {
    char target[kPathMax];
    if (!path || !CopyTrimmed(target, sizeof(target), path) || (size > 0 && !data)) return false;

    struct stat old;
    bool hadOld = ::stat(target, &old) == 0;
    if (hadOld && !S_ISREG(old.st_mode)) return false;

    // The new content goes beside the old file so that the final rename stays on one file system.
    const char* slash = std::strrchr(target, '/');
    // For "saves/a.dat" dirLen is 6 and base "a.dat"; process 812 with counter 0 gets
    // "saves/.a.dat.812.0.tmp". Without a slash the file goes to the current folder.
    std::size_t dirLen = slash ? static_cast<std::size_t>(slash - target) + 1 : 0;
    const char* base = target + dirLen;
    static std::atomic<unsigned> counter{0};
    char temp[kPathMax];
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        int n = std::snprintf(temp, sizeof(temp), "%.*s.%s.%d.%u.tmp", static_cast<int>(dirLen), target, base,
                              static_cast<int>(::getpid()), counter.fetch_add(1));
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof(temp)) return false;
        // O_EXCL refuses a name already present, such as a leftover; the next attempt takes a new
        // counter value.
        fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = true;
    // The new file would otherwise get default permissions; a failure here does not stop the
    // replacement.
    if (hadOld) ::fchmod(fd, old.st_mode & 07777);
    ok = WriteAll(fd, static_cast<const unsigned char*>(data), size);
    // The data must reach the disk before the rename puts it under the real name. EINVAL means
    // that this kind of file cannot be synced, which is accepted.
    if (ok && ::fsync(fd) != 0 && errno != EINVAL) ok = false;
    // Close can report a delayed write error, so it is checked before the rename.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp, target) != 0) ok = false;
    if (!ok) {
        ::unlink(temp);
        return false;
    }
    return true;
}

bool File_Delete(const char* path) {
    if (!path || !*path) return false;
    char trimmed[kPathMax];
    if (!CopyTrimmed(trimmed, sizeof(trimmed), path)) return false;
    // Links are not followed here, so a link to a folder can be deleted, itself and not its
    // target.
    if (Path_GetKind(trimmed, false) == ePathKind::kDirectory) return false;
    return ::unlink(trimmed) == 0;
}

// Makes one level only: a missing parent or an existing path gives false.
bool Directory_Create(const char* path) {
    if (!path || !*path) return false;
    return ::mkdir(path, 0777) == 0;
}

bool Directory_DeleteTree(const char* path) {
    char trimmed[kPathMax];
    if (!path || !*path || !CopyTrimmed(trimmed, sizeof(trimmed), path)) return false;
    // O_NOFOLLOW makes a path that is itself a link fail instead of emptying its target.
    int fd = ::open(trimmed, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    if (!DeleteContents(fd)) return false;
    return ::rmdir(trimmed) == 0;
}

bool Path_RenameNoReplace(const char* from, const char* to) {
    if (!from || !*from || !to || !*to) return false;
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // These two errors mean the flag is not supported; others, such as an existing target, are
    // final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without the no-replace flag: check first (racy, but only there).
    struct stat st;
    if (::lstat(to, &st) == 0) return false;
    return ::rename(from, to) == 0;
}

}  // namespace platform
