// SPDX-License-Identifier: GPL-2.0-or-later
// The folder-and-link watch: which folder a batch of events belongs to,
// folders that are missing, nested or made again, and bursts of events.
#include "platform/ChangeWatch.h"

#include "platform/FileSystem.h"
#include "platform/RunLoop.h"
#include "tests/support/PrivateRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using platform::ChangeWatch;
using namespace std::chrono_literals;

namespace {

// Keeps the folders flag vector of each callback, indexed as the folders were given in the
// options; flags looks through every call recorded so far, so a test clears calls to count only
// what follows.
struct Recorder {
    std::vector<std::vector<bool>> calls;
    ChangeWatch::Callback callback() {
        // The callback holds this, so the Recorder must outlive any watch given it; here each
        // watch is declared after it and so destroyed first.
        return [this](const ChangeWatch::Changes& changes) { calls.push_back(changes.folders); };
    }
    // Runs the loop until a call flags the folder, or gives up.
    bool flags(size_t folder, std::chrono::milliseconds deadline = 5000ms) {
        auto& loop = platform::RunLoop::main();
        auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            // Calls already recorded are checked before the loop runs again, so a flag from an
            // earlier step counts at once; at() throws if the index is past the folders given.
            for (const auto& call : calls)
                if (call.at(folder))
                    return true;
            // Callbacks arrive only while the loop runs; short steps let the deadline be checked
            // between them.
            loop.runFor(20ms);
        }
        return false;
    }
};

void touch(const std::string& path) {
    // An ASSERT failing in a void helper ends only the helper, not the test that called it.
    ASSERT_TRUE(platform::writeFileAtomically(path, "x"));
}

// Written in place: no create, no rename, only the close after writing.
void rewrite(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("y", f);
    std::fclose(f);
}

ChangeWatch::Options folders(std::vector<std::string> paths,
                             std::chrono::milliseconds settle = 0ms) {
    ChangeWatch::Options options;
    options.folders = std::move(paths);
    options.links = false;
    // With the default settle of 0 there is no wait to gather a burst into one call.
    options.settle = settle;
    return options;
}

TEST(ChangeWatch, EachBatchSaysWhichFoldersChanged) {
    testsupport::TempFolder dir;
    ASSERT_TRUE(platform::createDirectories(dir / "a") && platform::createDirectories(dir / "b"));
    Recorder rec;
    ChangeWatch watch(platform::RunLoop::main(), folders({dir / "a", dir / "b"}), rec.callback());
    EXPECT_TRUE(watch.followsFolders());

    touch(dir / "b/file");
    ASSERT_TRUE(rec.flags(1));
    for (const auto& call : rec.calls)
        EXPECT_FALSE(call[0]) << "nothing happened in a";
}

TEST(ChangeWatch, MissingNestedAndRemadeFoldersAreFollowed) {
    // "outer" exists; "outer/x/inner" does not, so both watches start on
    // "outer": the inner one's must not narrow what the outer one sees.
    testsupport::TempFolder dir;
    const std::string outer = dir / "outer", inner = dir / "outer/x/inner";
    ASSERT_TRUE(platform::createDirectories(outer));
    touch(outer + "/file");
    Recorder rec;
    ChangeWatch watch(platform::RunLoop::main(), folders({outer, inner}), rec.callback());
    EXPECT_TRUE(watch.followsFolders());

    rewrite(outer + "/file");
    EXPECT_TRUE(rec.flags(0)) << "a file rewritten in the outer folder";

    ASSERT_TRUE(platform::createDirectories(inner));
    // The result is ignored: this only lets the events from making the folder be delivered, so
    // that clearing the calls leaves just the touch below to be seen.
    rec.flags(1, 300ms);
    rec.calls.clear();
    touch(inner + "/file");
    EXPECT_TRUE(rec.flags(1)) << "the watch moved down to the folder made";

    ASSERT_TRUE(platform::removePath(dir / "outer/x"));
    // Waits out the events of the removal, then of the new folder, before the calls are cleared.
    rec.flags(1, 300ms);
    ASSERT_TRUE(platform::createDirectories(inner));
    rec.flags(1, 300ms);
    rec.calls.clear();
    touch(inner + "/again");
    EXPECT_TRUE(rec.flags(1)) << "followed again once made again";
}

TEST(ChangeWatch, ABurstWithinTheSettleTimeIsOneCallback) {
    testsupport::TempFolder dir;
    Recorder rec;
    ChangeWatch watch(platform::RunLoop::main(), folders({dir.path()}, 200ms), rec.callback());
    for (int i = 0; i < 5; ++i)
        touch(dir / ("file" + std::to_string(i)));
    ASSERT_TRUE(rec.flags(0));
    // Twice the settle time more, so a second callback from the same burst would have time to
    // come.
    platform::RunLoop::main().runFor(400ms);
    EXPECT_EQ(rec.calls.size(), 1u);
}

TEST(ChangeWatch, TheCallbackMayEndTheWatch) {
    testsupport::TempFolder dir;
    std::unique_ptr<ChangeWatch> watch;
    int calls = 0;
    watch = std::make_unique<ChangeWatch>(platform::RunLoop::main(), folders({dir.path()}),
                                          [&](const ChangeWatch::Changes&) {
                                              ++calls;
                                              // The watch is destroyed from inside its own
                                              // callback; calls must then stay at 1.
                                              watch.reset();
                                          });
    touch(dir / "file");
    auto end = std::chrono::steady_clock::now() + 5s;
    // Stops as soon as the callback has cleared the watch.
    while (watch && std::chrono::steady_clock::now() < end)
        platform::RunLoop::main().runFor(20ms);
    EXPECT_FALSE(watch);
    EXPECT_EQ(calls, 1);
}

} // namespace
