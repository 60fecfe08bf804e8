// SPDX-License-Identifier: GPL-2.0-or-later
// Shared by the fuzz targets: the private system root and home of the whole
// run, a quiet system log, small file helpers and the check that turns a
// broken promise into a crash libFuzzer records.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "tests/support/PrivateRoot.h"

namespace fuzzsupport {

// Aborts with a message: libFuzzer keeps the input that broke the promise.
#define FUZZ_CHECK(condition, message)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "fuzz check failed: %s (%s) at %s:%d\n", message, #condition,     \
                         __FILE__, __LINE__);                                                      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// A private root for the life of the process, so no target ever reads or
// writes the real system. Kept in memory-backed /dev/shm when there is one,
// since every input writes a file.
inline const testsupport::PrivateRoot& privateRoot() {
    static testsupport::PrivateRoot root("dl-fuzz", std::filesystem::is_directory("/dev/shm")
                                                        ? std::string("/dev/shm")
                                                        : std::string());
    static const bool quiet = [] {
        // Messages the code under test logs are part of normal work here;
        // sending each to syslog would only slow the run down.
        platform::setLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    return root;
}

// Writes bytes to a file in place (no atomic replace: this is the fuzzer's
// side, and the fewer system calls per input the more inputs per second).
inline void writeBytes(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write the input file");
    if (!bytes.empty())
        FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(),
                   "short write of the input file");
    FUZZ_CHECK(std::fclose(file) == 0, "cannot close the input file");
}

} // namespace fuzzsupport
