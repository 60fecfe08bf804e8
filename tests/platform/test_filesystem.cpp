// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"

#include "tests/support/PrivateRoot.h"

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using testsupport::ScopedEnv;
using TempDir = testsupport::TempFolder;

using testsupport::entriesOf;

namespace {

// Reads a whole file as text and ignores whether the read succeeded, so callers compare only the
// returned string. The string starts empty, and a failed read leaves whatever readFile put in it.
std::string contentsOf(const std::string& path) {
    std::string out;
    readFile(path, out);
    return out;
}

// Uses lstat so a symbolic link reports its own mode rather than its target's. The mask 07777
// keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed lstat
// yields 0 because st starts zeroed.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(FileSystem, ExpandsTildeToHome) {
    // ScopedEnv sets HOME only for this test's scope. The cases show that only a bare "~" or a
    // leading "~/" expands; "~other", a tilde later in the path and the empty string come back
    // unchanged.
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(expandTilde("~"), "/home/someone");
    EXPECT_EQ(expandTilde("~/.config/dial-ledger"), "/home/someone/.config/dial-ledger");
    EXPECT_EQ(expandTilde("~other/x"), "~other/x");
    EXPECT_EQ(expandTilde("/abs/~/x"), "/abs/~/x");
    EXPECT_EQ(expandTilde(""), "");
    // A HOME ending in a slash must not give a doubled slash: "~/a" becomes "/home/someone/a", not
    // "/home/someone//a".
    ScopedEnv slashHome("HOME", "/home/someone/");
    EXPECT_EQ(expandTilde("~/a"), "/home/someone/a");
}

TEST(FileSystem, CreatesOneFolderLevel) {
    TempDir dir;
    EXPECT_TRUE(createDirectory(dir / "a"));
    EXPECT_TRUE(isDirectory(dir / "a"));
    EXPECT_TRUE(createDirectory(dir / "a")) << "an existing folder is what was asked for";
    EXPECT_FALSE(createDirectory(dir / "missing/b")) << "one level only";
    ASSERT_TRUE(writeFileAtomically(dir / "file", "x"));
    // A file already at the path is not a folder, so creation fails, and the next line checks that
    // the file is left in place.
    EXPECT_FALSE(createDirectory(dir / "file"));
    EXPECT_TRUE(pathExists(dir / "file"));
    EXPECT_FALSE(pathExists(dir / "nothing"));
}

// Each case builds its own folders and files in a fresh TempDir. It then checks the result, the
// level reported through the out parameter, errno on failure and whether the path ends up a
// folder.
TEST(FileSystem, CreatesEveryMissingLevelAndNamesTheOneItCouldNotMake) {
    struct Case {
        const char* name;
        std::vector<std::string> folders; // made first, relative to the test folder
        std::vector<std::string> files;   // likewise
        std::string path;
        bool made;
        std::string failed; // the level reported, "" for none
        int error;          // errno when a level failed
    };
    // In "a file in the way" the first level that cannot be made is a/file/b, because a/file is a
    // file and mkdir beneath it fails with ENOTDIR. In "a file at the end" the call must fail yet
    // name no level, because the last level exists but is not a folder.
    const Case cases[] = {
        {"every level new", {}, {}, "a/b/c", true, "", 0},
        {"some levels there", {"a", "a/b"}, {}, "a/b/c/d", true, "", 0},
        {"all there", {"a", "a/b"}, {}, "a/b", true, "", 0},
        {"a file in the way", {"a"}, {"a/file"}, "a/file/b/c", false, "a/file/b", ENOTDIR},
        {"a file at the end", {"a"}, {"a/file"}, "a/file", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const auto& folder : c.folders)
            ASSERT_TRUE(createDirectory(dir / folder));
        for (const auto& file : c.files)
            ASSERT_TRUE(writeFileAtomically(dir / file, "x"));
        // Seeded with a non-empty value so the comparison below shows the call also clears the out
        // parameter when no level failed.
        std::string failed = "left over";
        // Cleared first so an errno left by the setup cannot satisfy the comparison.
        errno = 0;
        EXPECT_EQ(createDirectories(dir / c.path, 0700, &failed), c.made);
        // Saved at once, before the EXPECT macros run code that may change errno.
        const int error = errno;
        // The reported level is an absolute path under the test folder, or empty when no level
        // failed.
        EXPECT_EQ(failed, c.failed.empty() ? "" : dir / c.failed);
        if (c.error) {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(isDirectory(dir / c.path), c.made);
    }

    // New levels get the mode asked for; levels already there keep theirs.
    TempDir dir;
    // Made with mkdir directly, with a mode other than the one requested below, to show that an
    // existing level's mode is left alone.
    ASSERT_EQ(mkdir((dir / "old").c_str(), 0755), 0);
    // The umask is pinned for the call and restored right after, so the 0700 expected on new
    // levels does not depend on the umask the tests run under.
    const mode_t oldMask = umask(022);
    EXPECT_TRUE(createDirectories(dir / "old/new/newer", 0700));
    umask(oldMask);
    EXPECT_EQ(modeOf(dir / "old"), 0755u);
    EXPECT_EQ(modeOf(dir / "old/new"), 0700u);
    EXPECT_EQ(modeOf(dir / "old/new/newer"), 0700u);
}

TEST(FileSystem, RemovesTreesWithoutFollowingLinks) {
    TempDir dir;
    // Something outside the tree that links inside it must survive.
    ASSERT_TRUE(createDirectory(dir / "outside"));
    ASSERT_TRUE(writeFileAtomically(dir / "outside/keep", "keep"));
    ASSERT_TRUE(createDirectory(dir / "tree"));
    ASSERT_TRUE(createDirectory(dir / "tree/sub"));
    ASSERT_TRUE(createDirectory(dir / "tree/sub/deeper"));
    ASSERT_TRUE(writeFileAtomically(dir / "tree/sub/deeper/f", "f"));
    ASSERT_TRUE(writeFileAtomically(dir / "tree/g", "g"));
    // The link inside the tree points at a folder outside it. Removal must delete the link itself
    // and not descend into its target, which the check on outside/keep confirms.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/sub/link").c_str()), 0);
    // With write permission taken away, the file inside "deeper" cannot simply be unlinked, yet
    // the removal below must still succeed.
    ASSERT_EQ(chmod((dir / "tree/sub/deeper").c_str(), 0500), 0);

    EXPECT_TRUE(removePath(dir / "tree"));
    EXPECT_FALSE(pathExists(dir / "tree"));
    EXPECT_EQ(contentsOf(dir / "outside/keep"), "keep");

    // A link to a folder is removed itself; the folder stays.
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "link").c_str()), 0);
    EXPECT_TRUE(removePath(dir / "link"));
    EXPECT_TRUE(isDirectory(dir / "outside"));

    EXPECT_TRUE(removePath(dir / "outside/keep"));
    // The second call finds nothing at the path and reports false.
    EXPECT_FALSE(removePath(dir / "outside/keep")) << "nothing there";
}

TEST(FileSystem, CopiesATreeWithModesTimesAndLinks) {
    TempDir dir;
    const std::string from = dir / "Dial Ledger.app";
    ASSERT_TRUE(createDirectory(from));
    ASSERT_TRUE(createDirectory(from + "/Contents"));
    ASSERT_TRUE(createDirectory(from + "/Contents/MacOS"));
    ASSERT_TRUE(writeFileAtomically(from + "/Contents/MacOS/dialledger", "#!/bin/sh\n"));
    ASSERT_EQ(chmod((from + "/Contents/MacOS/dialledger").c_str(), 0755), 0);
    // A 200000-byte file with mode 0600 checks that large contents and a restrictive mode both
    // carry over.
    ASSERT_TRUE(writeFileAtomically(from + "/Contents/private", std::string(200000, 'p')));
    ASSERT_EQ(chmod((from + "/Contents/private").c_str(), 0600), 0);
    // An old time, as a file from a package has: the copy carries it over.
    const struct timespec old[2] = {{1'000'000'000, 5}, {1'000'000'000, 123'456'789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (from + "/Contents/private").c_str(), old, 0), 0);
    ASSERT_EQ(symlink("MacOS/dialledger", (from + "/Contents/current").c_str()), 0);
    // The source folder is made read-only after its file is written. The copy must come out 0755,
    // with owner write added, so that removing the copy at the end succeeds.
    ASSERT_EQ(chmod((from + "/Contents/MacOS").c_str(), 0555), 0);

    const std::string to = dir / "copy.app";
    ASSERT_TRUE(copyTree(from, to));
    EXPECT_EQ(contentsOf(to + "/Contents/MacOS/dialledger"), "#!/bin/sh\n");
    EXPECT_EQ(modeOf(to + "/Contents/MacOS/dialledger"), 0755u);
    EXPECT_EQ(contentsOf(to + "/Contents/private"), std::string(200000, 'p'));
    EXPECT_EQ(modeOf(to + "/Contents/private"), 0600u);
    struct stat copied {};
    ASSERT_EQ(stat((to + "/Contents/private").c_str(), &copied), 0);
    EXPECT_EQ(copied.st_mtim.tv_sec, old[1].tv_sec);
    EXPECT_EQ(copied.st_mtim.tv_nsec, old[1].tv_nsec);
    EXPECT_EQ(modeOf(to + "/Contents/MacOS"), 0755u) << "a copied folder stays removable";
    // Zero-filled and read with one byte less than its size, because readlink writes no
    // terminating NUL; the result stays a C string for EXPECT_STREQ.
    char target[256] = {};
    ASSERT_GT(readlink((to + "/Contents/current").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "MacOS/dialledger");

    // Only to a free path: what is there stays as it was.
    ASSERT_TRUE(createDirectory(dir / "taken"));
    ASSERT_TRUE(writeFileAtomically(dir / "taken/mine", "mine"));
    // An existing destination makes the copy fail, and the folder keeps only what it held before.
    EXPECT_FALSE(copyTree(from, dir / "taken"));
    EXPECT_EQ(entriesOf(dir / "taken"), std::vector<std::string>{"mine"});
    // A missing source fails without creating the destination.
    EXPECT_FALSE(copyTree(dir / "no such source", dir / "new"));
    EXPECT_FALSE(pathExists(dir / "new"));
    EXPECT_TRUE(removePath(to));
    // Removing the source must also get past its read-only MacOS folder.
    EXPECT_TRUE(removePath(from));
}

TEST(FileSystem, AFailedCopyLeavesNothing) {
    TempDir dir;
    ASSERT_TRUE(createDirectory(dir / "src"));
    ASSERT_TRUE(writeFileAtomically(dir / "src/a", "a"));
    // A named pipe cannot be copied as a file; the copy fails part-way.
    ASSERT_EQ(mkfifo((dir / "src/pipe").c_str(), 0644), 0);
    ASSERT_TRUE(createDirectory(dir / "dest"));
    // The destination's parent exists. After the failed copy it must be empty again, so whatever
    // was copied before the pipe, such as "a", is removed.
    EXPECT_FALSE(copyTree(dir / "src", dir / "dest/copy"));
    EXPECT_TRUE(entriesOf(dir / "dest").empty());
}

TEST(FileSystem, AtomicWriteCreatesReplacesAndKeepsModesAndLinks) {
    TempDir dir;
    const std::string path = dir / "file";
    // Pinned so the 0644 expected for a new file does not depend on the umask the tests run under.
    const mode_t oldMask = umask(022);
    ASSERT_TRUE(writeFileAtomically(path, "one"));
    umask(oldMask);
    EXPECT_EQ(contentsOf(path), "one");
    EXPECT_EQ(modeOf(path), 0644u);

    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    // A second write replaces the file, and the mode set by chmod must survive the replacement.
    ASSERT_TRUE(writeFileAtomically(path, "two"));
    EXPECT_EQ(contentsOf(path), "two");
    EXPECT_EQ(modeOf(path), 0600u) << "a replaced file keeps its permissions";

    // A relative link next to the file. Writing through it must change the target's contents and
    // leave the link a link.
    ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
    ASSERT_TRUE(writeFileAtomically(dir / "link", "three"));
    struct stat st {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(contentsOf(path), "three");

    // An empty string is valid content and yields an empty file.
    ASSERT_TRUE(writeFileAtomically(path, ""));
    EXPECT_EQ(contentsOf(path), "");
    // The parent folder does not exist, so the write fails.
    EXPECT_FALSE(writeFileAtomically(dir / "missing/file", "x"));
    // Only the file and the link remain, so none of the writes above, the failed one included,
    // left a temporary file.
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"file", "link"}))
        << "no temporary file is left behind";
}

// A symbolic link is written through only where the kernel would follow it:
// not another user's link in a sticky folder that anybody may write to,
// unless that user owns the folder. A refused write touches nothing.
TEST(FileSystem, ReplacingFollowsOnlyLinksTheKernelWouldFollow) {
    // A user id other than the runner's, given to the folder or the link in the cases below.
    constexpr uid_t kOther = 65534;
    const uid_t me = geteuid();
    // When the tests already run as that user, no case can make a link owned by someone else.
    if (me == kOther)
        GTEST_SKIP() << "runs as the other user itself";
    // Each case sets the folder's mode and owner and the link's owner, and says whether
    // replaceFile may follow the link. The last two cases differ from the first only in the
    // folder's mode: the link is followed when the folder is not sticky, or when others cannot
    // write to it.
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool followed;
    } cases[] = {
        {"another user's link in a shared sticky folder", 01777, me, kOther, false},
        {"my own link there", 01777, me, me, true},
        {"the folder owner's link there", 01777, kOther, kOther, true},
        {"another user's link in a shared folder that is not sticky", 0777, me, kOther, true},
        {"another user's link in a sticky folder only its owner writes", 01755, me, kOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string victim = dir / "victim";
        ASSERT_TRUE(writeFileAtomically(victim, "precious"));
        const std::string shared = dir / "shared";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        const std::string link = shared + "/report.html";
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
        // Giving files to another user needs privilege, and gid_t(-1) leaves the group unchanged.
        // When chown or lchown is refused, the test is skipped rather than failed.
        if ((c.folderOwner != me && chown(shared.c_str(), c.folderOwner, gid_t(-1)) != 0) ||
            (c.linkOwner != me && lchown(link.c_str(), c.linkOwner, gid_t(-1)) != 0))
            GTEST_SKIP() << "cannot give files to uid " << kOther << ": " << strerror(errno);
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);

        // Cleared so the EACCES check in the refused case reflects replaceFile alone.
        errno = 0;
        const ReplaceResult result = replaceFile(link, "report");
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
        if (c.followed) {
            EXPECT_EQ(result, ReplaceResult::Written);
            EXPECT_EQ(contentsOf(victim), "report");
        } else {
            EXPECT_EQ(result, ReplaceResult::RefusedLink);
            EXPECT_EQ(errno, EACCES);
            EXPECT_EQ(contentsOf(victim), "precious");
            // The ordinary atomic write refuses the same link. Afterwards the folder holds only
            // the link, so a refused write leaves no temporary file.
            EXPECT_FALSE(writeFileAtomically(link, "report"));
            EXPECT_EQ(entriesOf(shared), (std::vector<std::string>{"report.html"}));
        }
    }
}

// A reader that keeps rereading while the file is replaced over and over only
// ever sees one whole version, never a mix or a cut.
TEST(FileSystem, ConcurrentReaderNeverSeesAHalfWrittenFile) {
    TempDir dir;
    const std::string path = dir / "log.plist";
    // Each record has its own date and carries the marker in timeElapsed. The two logs (20000
    // records marked 1, 15000 marked 2) therefore differ in both length and content, and any mix
    // of them matches neither text.
    auto makeLog = [](size_t records, uint32_t marker) {
        Array log;
        for (size_t i = 0; i < records; ++i) {
            Dictionary r;
            r.set("date", Value(Date{1700000000 + int64_t(i)}));
            r.set("timeElapsed", Value(marker));
            log.emplace_back(std::move(r));
        }
        return Value(std::move(log));
    };
    const Value a = makeLog(20000, 1), b = makeLog(15000, 2);
    // The expected texts are serialised once, so each read is compared byte for byte against one
    // of the two whole versions.
    const std::string textA = toXml(a), textB = toXml(b);
    ASSERT_TRUE(writeXmlFile(path, a));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        std::string text;
        // The reader keeps going until the writer is done and at least 20 reads have been made.
        // This stops the check from passing on too few reads when the writes finish quickly.
        while (!done.load() || reads.load() < 20) {
            // A failed read counts as torn too, because the file must exist under its name at
            // every moment.
            if (!readFile(path, text) || (text != textA && text != textB))
                ++torn;
            ++reads;
        }
    });
    // Sixty writes alternate between the two versions. i = 0 writes b and i = 59 writes a, which
    // is why the final read below must equal a.
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(writeXmlFile(path, i % 2 ? a : b));
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    auto last = readArrayFile(path);
    ASSERT_TRUE(last);
    EXPECT_EQ(Value(*last), a);
}

// A write that the file system refuses part-way (here: the file size limit,
// the same path as a full disk) reports failure and leaves the old file whole.
TEST(FileSystem, FailedWriteLeavesTheOldFileWhole) {
    TempDir dir;
    const std::string path = dir / "log.plist";
    Array original{Value("old")};
    ASSERT_TRUE(writeXmlFile(path, Value(original)));
    const std::string before = contentsOf(path);

    // Forked so the file size limit and the ignored signal apply only to the child, not to the
    // test process.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing
        // the process; the parent checks this with WIFEXITED.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 4096 bytes. Each replacement below is larger than that; the
        // raw one is 1 MiB.
        struct rlimit limit {
            4096, 4096
        };
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool raw = writeFileAtomically(path, std::string(1 << 20, 'x'));
        const bool xml = writeXmlFile(path, Value(Array(5000, Value("a longer replacement"))));
        // The child exits 0 only if both writes reported failure. _exit leaves without running the
        // test framework's exit handling in the forked copy.
        _exit(!raw && !xml ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the writer must not be killed by the size limit";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "both writes must report failure";
    // Contents, parsed value and folder listing all match what was there before: the old file is
    // whole and no temporary file is left.
    EXPECT_EQ(contentsOf(path), before);
    EXPECT_EQ(readArrayFile(path), original);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"log.plist"});
}

TEST(FileSystem, ReadFileHonoursItsLimit) {
    TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "f", std::string(1000, 'a')));
    std::string out;
    // The limit is inclusive: a 1000-byte file reads with a limit of 1000 but not with 999, and
    // the refused read leaves out empty.
    EXPECT_TRUE(readFile(dir / "f", out, 1000));
    EXPECT_EQ(out.size(), 1000u);
    EXPECT_FALSE(readFile(dir / "f", out, 999));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(readFile(dir / "none", out));
    // The temporary folder itself is not a file to read.
    EXPECT_FALSE(readFile(dir.path(), out));
}

// Copies between descriptors: inside the kernel between files, through a
// buffer where the kernel cannot (a pipe), from any offset of the source
// without moving its own offset, and a source that ends early is an error.
TEST(FileSystem, CopiesByteRangesBetweenDescriptors) {
    TempDir dir;
    std::string source;
    // The source cycles through a to z, so a copy from the wrong offset shows up as different
    // bytes.
    for (int i = 0; i < 20'000; ++i)
        source += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(writeFileAtomically(dir / "from", source));
    const int from = open((dir / "from").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);

    struct Case {
        const char* what;
        uint64_t offset, length;
        bool toPipe;
        bool ok;
    } cases[] = {
        {"whole file to a file", 0, 20'000, false, true},
        {"middle to a file", 1'234, 5'000, false, true},
        {"whole file to a pipe", 0, 20'000, true, true},
        {"nothing", 7, 0, false, true},
        {"past the end", 19'000, 2'000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fds[2] = {-1, -1};
        if (c.toPipe) {
            ASSERT_EQ(pipe(fds), 0);
        } else {
            // The destination starts with one byte already written, so a correct copy lands after
            // it, at the descriptor's current offset. The comparison drops that byte again with
            // substr(1).
            fds[1] = open((dir / "to").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fds[1], 0);
            ASSERT_EQ(write(fds[1], "<", 1), 1) << "copied after what is there";
        }
        errno = 0;
        // The last case asks for 2000 bytes from offset 19000 of a 20000-byte file. The source
        // ends 1000 bytes early, so the copy must fail with ENODATA.
        EXPECT_EQ(copyBytes(from, c.offset, c.length, fds[1]), c.ok);
        if (!c.ok) {
            EXPECT_EQ(errno, ENODATA);
        }
        // Checked after every case, the zero-length one included: the source descriptor's offset
        // must still be 0.
        EXPECT_EQ(lseek(from, 0, SEEK_CUR), 0) << "the source's offset moved";
        // Closing the write end first lets the pipe reads below stop at end of file.
        close(fds[1]);
        std::string copied;
        if (c.toPipe) {
            char buf[4096];
            for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
                copied.append(buf, size_t(n));
            close(fds[0]);
        } else {
            // For a file, the first byte is the marker written before the copy.
            copied = contentsOf(dir / "to").substr(1);
        }
        // Only successful copies are compared; what a failed one wrote is not checked.
        if (c.ok) {
            EXPECT_EQ(copied, source.substr(c.offset, c.length));
        }
    }
    close(from);
}

// Only regular files are read: a FIFO in a file's place must not block the
// reader (an ordinary open waits for a writer for good), and a folder or a
// device is no file to read either. Each refusal says why in one line.
TEST(FileSystem, ReadFileRefusesAnythingButARegularFileWithoutWaiting) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // Three kinds of non-regular file: a FIFO, the temporary folder and a character device.
    for (const std::string& path : {dir / "fifo", dir.path(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        LogCapture log;
        // Seeded with stale text so the check shows that a refused read clears the output.
        std::string out = "stale";
        EXPECT_FALSE(readFile(path, out));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Not reading " + path + ": it is not a regular file"});
    }
    // The files the agent reads: property lists among them.
    LogCapture log;
    EXPECT_EQ(readDictionaryFile(dir / "fifo"), std::nullopt);
    EXPECT_EQ(readArrayFile(dir / "fifo"), std::nullopt);
    // Each property-list read logs its own line, two in all.
    EXPECT_EQ(log.lines().size(), 2u);
}

// A writer killed between creating its temporary file and the rename leaves
// that file behind; the cleanup takes only such leftovers, and only once they
// are old enough that no write can still be in flight.
TEST(FileSystem, RemovesOnlyStaleTemporaryFiles) {
    TempDir dir;
    ASSERT_TRUE(writeFileAtomically(dir / "log", "history"));
    // Creates a file through the normal atomic write. With old set, its modification time is moved
    // an hour back while its access time is left as is through UTIME_OMIT, and AT_SYMLINK_NOFOLLOW
    // applies the time to the path itself.
    auto make = [&](const std::string& name, bool old) {
        ASSERT_TRUE(writeFileAtomically(dir / name, "x"));
        if (old) {
            timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        }
    };
    // Of the entries made here only this one is removed. The fresh one is younger than the
    // 60-second age, and the next three break the name form (a non-hex digit, four digits, no
    // leading dot). The folder stays as well.
    make(".log.tmp-0123456789abcdef", true);  // a killed writer's leftover
    make(".log.tmp-fedcba9876543210", false); // a write that may be in flight
    make(".log.tmp-0123456789abcdeg", true);  // not our name
    make(".log.tmp-0123", true);              // not our name
    make("log.tmp-0123456789abcdef", true);   // not hidden: not ours
    ASSERT_EQ(mkdir((dir / ".bundle.tmp-0123456789abcdef").c_str(), 0755), 0);

    // Returns how many entries it removed: one.
    EXPECT_EQ(removeStaleTemporaryFiles(dir.path(), std::chrono::seconds(60)), 1);
    EXPECT_EQ(entriesOf(dir.path()),
              (std::vector<std::string>{".bundle.tmp-0123456789abcdef", ".log.tmp-0123",
                                        ".log.tmp-0123456789abcdeg", ".log.tmp-fedcba9876543210",
                                        "log", "log.tmp-0123456789abcdef"}));
    EXPECT_EQ(contentsOf(dir / "log"), "history");
    // A missing folder removes nothing and returns 0, even with an age of zero.
    EXPECT_EQ(removeStaleTemporaryFiles(dir / "missing", std::chrono::seconds(0)), 0);
}
