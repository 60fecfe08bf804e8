// SPDX-License-Identifier: GPL-2.0-or-later
// The current user's processes, from /proc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct ProcessInfo {
    pid_t pid = 0;
    // Last path component of the program the process runs.
    std::string commandName;
};

// Processes whose effective user is this process's effective user, in /proc order.
std::vector<ProcessInfo> currentUserProcesses();
// The command name of one process (any user), or empty when it cannot be read.
std::string commandNameOf(pid_t pid);
// When a process started, in clock ticks since boot (the 22nd field of its
// stat file), which tells it from a later process with the same ID; nothing
// when it cannot be read.
std::optional<uint64_t> processStartTime(pid_t pid);

// Gives the heap's free memory back to the system: a read of a large file
// leaves tens of megabytes free but still mapped in a long-lived process.
void releaseFreeMemory();

} // namespace platform
