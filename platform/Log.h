// SPDX-License-Identifier: LGPL-2.1-or-later
// The system log. Each program opens it once with its own ident; tests swap in
// a sink to capture the lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Idents: "dialledger" for the agent, "Dial Ledger" for the viewer.
void openLog(const char* ident);
// Writes one line (a trailing newline is not repeated) to syslog, or to the
// sink installed by a test.
void logLine(std::string_view message);
// printf-style convenience for the system's "%@"/"%d" messages.
void logf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How much a report line matters, as syslog and the journal rank it.
enum class Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// A program's own lines about what it does. A daemon that runs in the
// foreground under a service manager (pppconfd) sends them to standard error.
// When that is the journal (JOURNAL_STREAM names it), each line goes as
// "<N>message": the journal takes N as the line's priority and adds the
// program's name itself. On a terminal or a file a line reads
// "<name>: <message>". Any other program sends them to the system log like
// logLine, at their priority. Lines of the shared modules go through logLine
// and stay in the system log either way. A test's sink takes both kinds.
// Lines without a priority are Info.
void reportLine(std::string_view message);
void reportLine(Priority priority, std::string_view message);
void reportf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void reportf(Priority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// From now on report lines go to standard error under `name`.
void reportToStandardError(std::string name);
// True when standard error is the stream JOURNAL_STREAM ("device:inode")
// names, as systemd sets it for a service's output.
bool standardErrorIsJournal();

// Text that came from outside (a service ID, a peer name) as it may appear in
// a log line or on another user's terminal: control bytes, a NUL among them,
// C1 controls (UTF-8 ones and lone bytes 0x80 to 0x9f) and the bidirectional
// marks and overrides are shown as \xNN, byte by byte, so the line stays one
// line and reads as written. Other text above ASCII passes unchanged.
std::string printable(std::string_view text);

using LogSink = std::function<void(std::string_view)>;
// Installs a sink that receives every line instead of syslog; returns the
// previous one. An empty sink restores syslog.
LogSink setLogSink(LogSink sink);

// Captures log lines for the lifetime of the object (tests).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<std::string>& lines() const { return lines_; }
    bool contains(std::string_view line) const;
    void clear() { lines_.clear(); }

private:
    std::vector<std::string> lines_;
    LogSink previous_;
};

} // namespace platform
