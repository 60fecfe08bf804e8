// SPDX-License-Identifier: LGPL-2.1-or-later
// 64 random bits from the kernel, for names and identities that must not
// repeat; a seeded generator stands in where getrandom is not available.
#pragma once

#include <cstdint>
#include <random>

#include <sys/random.h>
#include <unistd.h>

namespace platform {

inline uint64_t randomBits() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        static thread_local std::mt19937_64 fallback(std::random_device{}() ^
                                                     static_cast<uint64_t>(::getpid()));
        v = fallback();
    }
    return v;
}

} // namespace platform
