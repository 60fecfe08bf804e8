// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/Log.h"

#include "platform/Utf8.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

// The name report lines carry on standard error; empty while they go to syslog.
std::string& standardErrorName() {
    static std::string name;
    return name;
}

// The test's sink when one is installed; the caller writes the line itself
// otherwise.
bool sendToSink(std::string_view message) {
    LogSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        sink = currentSink();
    }
    if (!sink)
        return false;
    sink(message);
    return true;
}

std::string_view withoutTrailingNewlines(std::string_view message) {
    while (!message.empty() && message.back() == '\n')
        message.remove_suffix(1);
    return message;
}

// printf-style formatting into one string; nothing when the format fails.
std::optional<std::string> vformat(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(copy);
        return std::nullopt;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(copy);
        return std::string(small, static_cast<size_t>(n));
    }
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    va_end(copy);
    return std::string(big.data(), static_cast<size_t>(n));
}

} // namespace

namespace {

void appendEscaped(std::string_view bytes, std::string& out) {
    for (unsigned char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
        out += escaped;
    }
}

// Characters a terminal acts on instead of showing: C1 controls, and the
// marks and overrides that reorder the text around them (a name could make
// the rest of another user's line read backwards).
bool actsOnTheTerminal(char32_t c) {
    return (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            appendEscaped(text.substr(i, 1), out);
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t start = i;
        const auto decoded = utf8::decode(text, i);
        if (!decoded) {
            // A byte outside any UTF-8 sequence: a lone one from 0x80 to
            // 0x9f is a C1 control to a terminal that reads bytes.
            i = start + 1;
            if (c <= 0x9f)
                appendEscaped(text.substr(start, 1), out);
            else
                out += static_cast<char>(c);
            continue;
        }
        if (actsOnTheTerminal(*decoded))
            appendEscaped(text.substr(start, i - start), out);
        else
            out.append(text.substr(start, i - start));
    }
    return out;
}

void openLog(const char* ident) {
    // openlog keeps the pointer, so the ident must outlive every later call.
    static std::string keptIdent;
    std::lock_guard<std::mutex> lock(sinkMutex());
    keptIdent = ident ? ident : "";
    openlog(keptIdent.c_str(), LOG_PID, LOG_USER);
}

void logLine(std::string_view message) {
    message = withoutTrailingNewlines(message);
    if (sendToSink(message))
        return;
    syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
}

void logf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::optional<std::string> line = vformat(format, args);
    va_end(args);
    if (line)
        logLine(*line);
}

bool standardErrorIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    char extra = 0;
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &extra) != 2)
        return false;
    struct stat st {};
    if (::fstat(STDERR_FILENO, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

namespace {

// Whether report lines carry journal priority prefixes; decided once per
// reportToStandardError, as the stream does not change under a running daemon.
bool& toJournal() {
    static bool journal = false;
    return journal;
}

} // namespace

void reportToStandardError(std::string name) {
    const bool journal = !name.empty() && standardErrorIsJournal();
    std::lock_guard<std::mutex> lock(sinkMutex());
    standardErrorName() = std::move(name);
    toJournal() = journal;
}

void reportLine(std::string_view message) {
    reportLine(Priority::Info, message);
}

void reportLine(Priority priority, std::string_view message) {
    message = withoutTrailingNewlines(message);
    if (sendToSink(message))
        return;
    std::string name;
    bool journal;
    {
        std::lock_guard<std::mutex> lock(sinkMutex());
        name = standardErrorName();
        journal = toJournal();
    }
    const int level = static_cast<int>(priority);
    if (name.empty()) {
        syslog(level, "%.*s", static_cast<int>(message.size()), message.data());
        return;
    }
    // One write for the whole line, so lines of concurrent writers never
    // interleave. The journal names the unit's program by itself.
    std::string line = journal ? "<" + std::to_string(level) + ">" : name + ": ";
    line.append(message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void reportf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::optional<std::string> line = vformat(format, args);
    va_end(args);
    if (line)
        reportLine(Priority::Info, *line);
}

void reportf(Priority priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::optional<std::string> line = vformat(format, args);
    va_end(args);
    if (line)
        reportLine(priority, *line);
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

LogCapture::LogCapture() {
    previous_ = setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
}

LogCapture::~LogCapture() {
    setLogSink(std::move(previous_));
}

bool LogCapture::contains(std::string_view line) const {
    for (const auto& l : lines_)
        if (l == line)
            return true;
    return false;
}

} // namespace platform
