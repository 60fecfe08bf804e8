// SPDX-License-Identifier: LGPL-2.1-or-later
// Path operations used by the agent and the viewer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace platform {

// What tells one state of a file from another without reading it: which
// file (device, inode), its size and its two change times. Any write to the
// file, and any replace of it, gives another stamp.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    friend bool operator==(const FileStamp& a, const FileStamp& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
               a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
    }
};
FileStamp fileStampOf(const struct stat& st);

// The user's home folder: $HOME, else the password database entry.
std::string homeDirectory();
// The folder part of a path: "/a/b" -> "/a", "/a" -> "/", "a" -> ".".
std::string parentFolder(const std::string& path);
// "~" and "~/..." become the home folder; anything else is returned unchanged.
std::string expandTilde(std::string_view path);
// True when a file, folder or anything else exists at the path (no link following
// for the last component is needed by callers, so lstat semantics apply).
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates one folder level with default permissions; the parent must exist. A
// folder already at the path counts as success.
bool createDirectory(const std::string& path);
// Creates every missing folder of an absolute path, like `mkdir -p`, with
// `mode` (less the umask) for the folders it makes. True when the path is a
// folder afterwards. When a folder cannot be made, `failedFolder` (if given)
// names it and errno says why; it stays empty when every level was made or
// found but the path itself is not a folder.
bool createDirectories(const std::string& path, mode_t mode = 0777,
                       std::string* failedFolder = nullptr);
// Removes a file, or a folder with everything in it. Symbolic links are removed,
// never followed.
bool removePath(const std::string& path);
// Copies a file or folder tree to a path where nothing exists yet; files keep
// their modification times. On failure nothing is left at the destination.
bool copyTree(const std::string& from, const std::string& to);
// Creates (or replaces) a file holding exactly these bytes by atomic replace.
// A symbolic link at the path stays and the file it leads to is replaced,
// where the kernel would follow that link: not another user's link in a
// sticky folder anybody may write to (unless the folder is that user's).
enum class ReplaceResult {
    Written,
    Failed,      // errno says why
    RefusedLink, // such a link is at the path; nothing was touched
    NotAFile,    // writeOutput: a folder, socket or block device is there
};
ReplaceResult replaceFile(const std::string& path, std::string_view bytes);
// The same for output a user names (a report's --output): a file, or a new
// name, is replaced atomically as above; a character device or FIFO (/dev/null,
// /dev/stdout into a pipe) is opened and written in place, as a shell's
// redirection would; anything else is NotAFile and left alone.
ReplaceResult writeOutput(const std::string& path, std::string_view bytes);
// The same with the content written by `fill` into the descriptor (see
// writeFileAtomically below): a file is put in place only when `fill`
// returns true.
ReplaceResult writeOutput(const std::string& path, const std::function<bool(int fd)>& fill);
// The same, true when written.
bool writeFileAtomically(const std::string& path, std::string_view bytes);
// The same with the content written by `fill` into the descriptor of the
// temporary file; the file is put in place only when `fill` returns true. On
// failure errno says why (EIO when `fill` refused without setting it).
bool writeFileAtomically(const std::string& path, const std::function<bool(int fd)>& fill);
// Writes every byte to a descriptor, going on after interruptions and short
// writes; false with errno set on the first failure.
bool writeAll(int fd, std::string_view bytes);
// Copies `length` bytes from `offset` of `from` to the current position of
// `to`, inside the kernel where it can; the file offset of `from` is left
// alone. False with errno set on a failure, or ENODATA when `from` ends early.
bool copyBytes(int from, uint64_t offset, uint64_t length, int to);
// Removes the temporary files that an atomic replace left in `folder` when its
// process was killed mid-write, once they are older than `minAge` (so that a
// write still in flight in another process is never touched). Returns how
// many were removed.
int removeStaleTemporaryFiles(const std::string& folder, std::chrono::seconds minAge);
// Reads a whole file; false when it cannot be read or is larger than maxBytes.
// Only a regular file is read: it is opened without waiting (a FIFO, a device
// or a folder in its place would otherwise block or make no sense) and
// anything else is refused with one log line.
bool readFile(const std::string& path, std::string& out, size_t maxBytes = size_t(1) << 30);
// The same for `name` in the open folder `folder` (or AT_FDCWD): a file read
// relative to a folder held open, such as a process's /proc folder, reads from
// that folder even when the name it was opened by now names another.
bool readFileAt(int folder, const char* name, std::string& out, size_t maxBytes = size_t(1) << 30);

} // namespace platform
