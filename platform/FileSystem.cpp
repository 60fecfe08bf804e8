// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/FileSystem.h"

#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string baseNameOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempDigits = 16;

// A fresh name beside `path` for a file or folder being prepared there:
// "." + its name + ".tmp-" + 16 hex digits.
std::string siblingTempName(const std::string& path) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tmp-%0*llx", static_cast<int>(kTempDigits),
                  static_cast<unsigned long long>(platform::randomBits()));
    std::string dir = parentFolder(path);
    std::string base = "." + baseNameOf(path) + suffix;
    return dir == "/" ? "/" + base : dir + "/" + base;
}

// Reads `fd` to its end in chunks, handing each to `take`; false on a read
// error or when `take` refuses a chunk.
template <typename Take> bool readChunks(int fd, Take take) {
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!take(std::string_view(buf, static_cast<size_t>(n))))
            return false;
    }
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
    int rc = (type == FTW_DP || type == FTW_D) ? ::rmdir(path) : ::unlink(path);
    return rc == 0 ? 0 : -1;
}

bool copyFile(const std::string& from, const std::string& to, const struct stat& source) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        return false;
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out)
        return false;
    bool ok =
        readChunks(in.get(), [&out](std::string_view chunk) { return writeAll(out.get(), chunk); });
    ok = ok && ::fchmod(out.get(), source.st_mode & 0777) == 0;
    // The copy keeps the file's modification time, like `cp -p`: an installed
    // copy can then be told apart from a newer original by its size and time.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ok = ok && ::futimens(out.get(), times) == 0;
    ok = out.close() && ok;
    return ok;
}

// Copies one entry (file, folder with its contents, or symbolic link) to a
// path where nothing exists.
bool copyEntry(const std::string& from, const std::string& to, int depth) {
    if (depth > 256)
        return false;
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        return false;
    if (S_ISLNK(st.st_mode)) {
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size())
            return false;
        target[static_cast<size_t>(n)] = '\0';
        return ::symlink(target.data(), to.c_str()) == 0;
    }
    if (S_ISREG(st.st_mode))
        return copyFile(from, to, st);
    if (!S_ISDIR(st.st_mode))
        return false; // devices, sockets and pipes have no place in what we copy
    // Filled while private and writable, given the source's mode at the end,
    // so that a read-only source folder can still be copied. The owner keeps
    // write access to every copied folder: a copy must stay removable by the
    // user who made it (the installed agent is removed again on request).
    if (::mkdir(to.c_str(), 0700) != 0)
        return false;
    DIR* dir = ::opendir(from.c_str());
    if (!dir)
        return false;
    bool ok = true;
    while (ok) {
        errno = 0;
        struct dirent* entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = copyEntry(from + "/" + entry->d_name, to + "/" + entry->d_name, depth + 1);
    }
    ::closedir(dir);
    return ok && ::chmod(to.c_str(), (st.st_mode & 0777) | S_IRWXU) == 0;
}

} // namespace

FileStamp fileStampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    return stamp;
}

std::string parentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return home;
    struct passwd pw;
    struct passwd* result = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return "/";
}

std::string expandTilde(std::string_view path) {
    if (path == "~")
        return homeDirectory();
    if (path.size() >= 2 && path[0] == '~' && path[1] == '/') {
        std::string home = homeDirectory();
        while (home.size() > 1 && home.back() == '/')
            home.pop_back();
        if (home == "/")
            home.clear();
        return home + std::string(path.substr(1));
    }
    return std::string(path);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0)
        return true;
    // The folder is there, whoever made it: what the caller wanted holds.
    return errno == EEXIST && isDirectory(path);
}

bool createDirectories(const std::string& path, mode_t mode, std::string* failedFolder) {
    if (failedFolder)
        failedFolder->clear();
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (!level.empty() && ::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) {
            if (failedFolder)
                *failedFolder = level;
            return false;
        }
        if (slash == std::string::npos)
            return isDirectory(path);
    }
}

bool removePath(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;
    // Depth first, never following links, never leaving this file system.
    return ::nftw(path.c_str(), removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

bool copyTree(const std::string& from, const std::string& to) {
    if (pathExists(to) || !pathExists(from))
        return false;
    // Built under a temporary name and moved into place at the end, so that
    // an interrupted copy never looks like a finished one.
    const std::string temp = siblingTempName(to);
    if (!copyEntry(from, temp, 0)) {
        if (pathExists(temp))
            removePath(temp);
        return false;
    }
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        removePath(temp);
        return false;
    }
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false; // ENOSPC, EFBIG, EIO, ...
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool copyBytes(int from, uint64_t offset, uint64_t length, int to) {
    auto at = static_cast<off_t>(offset);
    bool inKernel = true;
    while (length > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(length, uint64_t(1) << 30));
        ssize_t n;
        if (inKernel) {
            n = ::copy_file_range(from, &at, to, nullptr, want, 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP ||
                          errno == EINVAL || errno == EBADF)) {
                // Another file system, an old kernel or a file kind the
                // kernel cannot copy by itself: through a buffer instead.
                inKernel = false;
                continue;
            }
        } else {
            char buf[1 << 16];
            n = ::pread(from, buf, std::min(want, sizeof buf), at);
            if (n > 0) {
                if (!writeAll(to, std::string_view(buf, static_cast<size_t>(n))))
                    return false;
                at += n;
            }
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            errno = ENODATA;
            return false;
        }
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

namespace {

// The kernel's rule for following a symbolic link: in a sticky folder that
// anybody may write to (/tmp), a link is followed only when it belongs to the
// follower or to the folder's owner. Anyone else's link there may be a trap
// set for whoever writes to that name.
bool mayFollow(const struct stat& folder, const struct stat& link) {
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    return (folder.st_mode & kShared) != kShared || link.st_uid == ::geteuid() ||
           link.st_uid == folder.st_uid;
}

// Links followed one after the other before a write gives up, as the kernel
// gives up on a path.
constexpr int kMaxLinks = 40;

// How a write treats what is already at the name: only files are replaced,
// or (for output a user names) a device or FIFO is written in place too.
enum class Target { FilesOnly, Output };

// Writes into a device or FIFO opened for that (the descriptor), as a shell's
// redirection would: no temporary file, no rename, nothing to sync.
ReplaceResult writeInPlace(UniqueFd fd, const std::function<bool(int fd)>& fill) {
    if (!fd)
        return ReplaceResult::Failed;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return ReplaceResult::Failed;
    // Checked again on what was opened: the name may have changed meanwhile.
    if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
        return ReplaceResult::NotAFile;
    }
    errno = 0;
    bool ok = fill(fd.get());
    if (!ok && errno == 0)
        errno = EIO;
    ok = fd.close() && ok;
    return ok ? ReplaceResult::Written : ReplaceResult::Failed;
}

bool writableInPlace(const struct stat& st) {
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode);
}

ReplaceResult replaceFileAt(const std::string& path, const std::function<bool(int fd)>& fill,
                            int links, Target target);

// The name in `folder` is a symbolic link: replaces the file it points to.
// Nothing when the link leads nowhere yet and the name itself is to be
// replaced.
std::optional<ReplaceResult> replaceThroughLink(int folder, const std::string& name,
                                                const struct stat& st, const std::string& path,
                                                const std::function<bool(int fd)>& fill, int links,
                                                Target target) {
    // Writing through a symbolic link keeps the link (a user's dotfile
    // setup, say) and replaces the file it points to, where the kernel
    // would follow that link too.
    struct stat folderStat;
    if (::fstat(folder, &folderStat) != 0)
        return ReplaceResult::Failed;
    if (!mayFollow(folderStat, st)) {
        errno = EACCES;
        return ReplaceResult::RefusedLink;
    }
    if (links >= kMaxLinks) {
        errno = ELOOP;
        return ReplaceResult::Failed;
    }
    // The kernel resolves the rest, with its own rule for every further
    // link on the way. The link cannot change meanwhile: only its owner,
    // the folder's owner or root could change it, and we trust them.
    UniqueFd found(::openat(folder, name.c_str(), O_PATH | O_CLOEXEC));
    if (found) {
        const std::string self = "/proc/self/fd/" + std::to_string(found.get());
        struct stat end;
        if (target == Target::Output && ::fstat(found.get(), &end) == 0) {
            // /dev/stdout leads to a pipe that has no name to replace:
            // what the link leads to is opened again and written as it is.
            if (writableInPlace(end))
                return writeInPlace(UniqueFd(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC)),
                                    fill);
            if (!S_ISREG(end.st_mode)) {
                errno = S_ISDIR(end.st_mode) ? EISDIR : EINVAL;
                return ReplaceResult::NotAFile;
            }
        }
        char resolved[PATH_MAX + 1];
        ssize_t n = ::readlink(self.c_str(), resolved, PATH_MAX);
        if (n > 0)
            return replaceFileAt(std::string(resolved, static_cast<size_t>(n)), fill, links + 1,
                                 target);
        // Without /proc the path is resolved here.
        if (!::realpath(path.c_str(), resolved))
            return ReplaceResult::Failed;
        return replaceFileAt(resolved, fill, links + 1, target);
    }
    // A link to nothing yet is replaced by the file itself.
    if (errno != ENOENT)
        return ReplaceResult::Failed;
    return std::nullopt;
}

// Writes a new file under a temporary name in `folder` and renames it over
// `name`; `old` is what was there (when `exists`), whose permissions it keeps.
ReplaceResult replaceByRename(int folder, const std::string& name, bool exists,
                              const struct stat& old, const std::function<bool(int fd)>& fill) {
    std::string temp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = baseNameOf(siblingTempName(name));
        // 0644 before the umask, like any newly created file.
        fd.reset(::openat(folder, temp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST)
            return ReplaceResult::Failed;
    }
    if (!fd)
        return ReplaceResult::Failed;
    errno = 0;
    bool ok = fill(fd.get());
    if (!ok && errno == 0)
        errno = EIO;
    // A replaced file keeps the permissions it had.
    if (ok && exists && S_ISREG(old.st_mode))
        ok = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
    ok = ok && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    // The rename replaces whatever is at the name then, a link included: it
    // never writes through one.
    ok = ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        ::unlinkat(folder, temp.c_str(), 0);
        errno = error;
        return ReplaceResult::Failed;
    }
    // Some file systems cannot sync a folder (EINVAL); the rename itself has
    // happened either way.
    ::fsync(folder);
    return ReplaceResult::Written;
}

ReplaceResult replaceFileAt(const std::string& path, const std::function<bool(int fd)>& fill,
                            int links, Target target) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        errno = EISDIR;
        return ReplaceResult::Failed;
    }
    // Every look and every change below is relative to the one folder opened
    // here, so nobody can swap the folders of the path in between.
    UniqueFd folder(::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return ReplaceResult::Failed;

    struct stat st;
    bool exists = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        if (auto result = replaceThroughLink(folder.get(), name, st, path, fill, links, target))
            return *result;
        exists = false;
    }
    if (target == Target::Output && exists && !S_ISREG(st.st_mode)) {
        // A rename would put a file in the place of a device node or FIFO
        // (as root: the system's /dev/null); those are written in place, and
        // a folder, socket or block device is no place for a report at all.
        if (writableInPlace(st))
            return writeInPlace(UniqueFd(::openat(folder.get(), name.c_str(),
                                                  O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)),
                                fill);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return ReplaceResult::NotAFile;
    }
    return replaceByRename(folder.get(), name, exists, st, fill);
}

} // namespace

ReplaceResult replaceFile(const std::string& path, std::string_view bytes) {
    return replaceFileAt(
        path, [bytes](int fd) { return writeAll(fd, bytes); }, 0, Target::FilesOnly);
}

ReplaceResult writeOutput(const std::string& path, std::string_view bytes) {
    return replaceFileAt(
        path, [bytes](int fd) { return writeAll(fd, bytes); }, 0, Target::Output);
}

ReplaceResult writeOutput(const std::string& path, const std::function<bool(int fd)>& fill) {
    return replaceFileAt(path, fill, 0, Target::Output);
}

bool writeFileAtomically(const std::string& path, std::string_view bytes) {
    return replaceFile(path, bytes) == ReplaceResult::Written;
}

bool writeFileAtomically(const std::string& path, const std::function<bool(int fd)>& fill) {
    return replaceFileAt(path, fill, 0, Target::FilesOnly) == ReplaceResult::Written;
}

namespace {

bool isTempName(std::string_view name) {
    if (name.size() < 1 + kTempMarker.size() + kTempDigits || name[0] != '.')
        return false;
    const std::string_view tail = name.substr(name.size() - kTempDigits - kTempMarker.size());
    if (tail.substr(0, kTempMarker.size()) != kTempMarker)
        return false;
    for (char c : tail.substr(kTempMarker.size()))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

int removeStaleTemporaryFiles(const std::string& folder, std::chrono::seconds minAge) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    const time_t cutoff = ::time(nullptr) - static_cast<time_t>(minAge.count());
    int removed = 0;
    while (const dirent* e = ::readdir(dir)) {
        if (!isTempName(e->d_name))
            continue;
        struct stat st;
        // Only plain files: a folder being copied into place is not ours to judge.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_mtime > cutoff)
            continue;
        if (::unlinkat(::dirfd(dir), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool readFileAt(int folder, const char* name, std::string& out, size_t maxBytes) {
    out.clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer that may never
    // come, and the process would not even see its signals being handled.
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        logf("Not reading %s: it is not a regular file", printable(name).c_str());
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes)
        return false;
    out.reserve(static_cast<size_t>(st.st_size));
    bool ok = readChunks(fd.get(), [&out, maxBytes](std::string_view chunk) {
        if (out.size() + chunk.size() > maxBytes)
            return false;
        out.append(chunk);
        return true;
    });
    fd.reset();
    if (!ok)
        out.clear();
    return ok;
}

bool readFile(const std::string& path, std::string& out, size_t maxBytes) {
    return readFileAt(AT_FDCWD, path.c_str(), out, maxBytes);
}

} // namespace platform
