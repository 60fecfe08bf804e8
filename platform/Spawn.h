// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a program that lives on its own: the agent from the viewer, pppd
// from the controller.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a path, never looked up in PATH, no shell) with exactly
// `argv` (argv[0] included) in a session of its own, its standard streams on
// /dev/null, no signal blocked and every signal at its default action, so
// that neither our terminal nor what our run loop blocks or ignores reaches
// it. `environment` is its whole environment ("NAME=value" each); nullptr
// passes ours on. Returns the child's pid, or a negative errno when it could
// not be started. The child is ours to reap (reapIfExited).
pid_t spawnDetached(const std::string& program, const std::vector<std::string>& argv,
                    const std::vector<std::string>* environment = nullptr);

// Runs `program` (a path, no shell) with exactly `argv` and our environment,
// standard input and error on /dev/null, and returns what it wrote to its
// standard output, at most `maxBytes` of it. Nothing when it cannot be
// started, exits other than with status 0, or is still running after
// `timeout` (it is then killed). Used to ask a program for its version, so
// the wait is short and bounded whatever the program does.
std::optional<std::string> runForOutput(const std::string& program,
                                        const std::vector<std::string>& argv,
                                        std::chrono::milliseconds timeout, size_t maxBytes = 4096);

// Collects the child if it has ended, without waiting for it. True when it is
// gone: reaped now, or not (or no longer) a child of ours.
bool reapIfExited(pid_t pid);

} // namespace platform
