// SPDX-License-Identifier: GPL-2.0-or-later
#include "controller/ConnectionJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

namespace controller {

namespace {

uint32_t crc32(std::string_view bytes) {
    // The table is built once, on the first call. The result is each line's closing 8 hex-digit
    // check, taken over everything before the line's last space.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Service IDs travel as one field: a space, a control character, '%' and
// DEL are written as %XX so that no ID can break a line apart.
std::string escapeField(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // Example: "a b" becomes "a%20b" and "50%" becomes "50%25". Escaping '%' itself is what
        // lets unescapeField reverse the mapping without ambiguity.
        if (c <= 0x20 || c == 0x7F || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The reverse of escapeField. Every '%' needs two hex digits after it, in either case, or the
// field is rejected: "ab%4" gives nullopt.
std::optional<std::string> unescapeField(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int hi = hexDigit(text[i + 1]), lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// Splits at every single space and keeps empty fields. Example: "a  b" gives "a", "", "b", and "a
// " gives "a", "". A doubled space therefore changes the field count or fails a number parse, and
// the line is rejected.
std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t pos = 0;
    while (pos <= line.size()) {
        size_t space = line.find(' ', pos);
        if (space == std::string_view::npos)
            space = line.size();
        fields.push_back(line.substr(pos, space - pos));
        pos = space + 1;
    }
    return fields;
}

// The whole text must be the number. Empty text is refused here, and trailing characters make the
// end check fail.
template <typename T> bool parseNumber(std::string_view text, T& out, int base = 10) {
    if (text.empty())
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
    return error == std::errc() && end == text.data() + text.size();
}

// Formats the UTC year and month as a four-digit year, a dash and a two-digit month.
std::string monthName(int64_t t) {
    std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    return buf;
}

// The inverse of monthName: exactly seven characters, a month from 1 to 12, giving the UTC second
// at which that month begins.
std::optional<int64_t> parseMonth(std::string_view text) {
    int year = 0, month = 0;
    if (text.size() != 7 || text[4] != '-' || !parseNumber(text.substr(0, 4), year) ||
        !parseNumber(text.substr(5, 2), month) || month < 1 || month > 12)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = 1;
    return static_cast<int64_t>(timegm(&tm));
}

} // namespace

int64_t ConnectionJournal::monthStart(int64_t t, int monthsBack) {
    std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time, &tm);
    std::tm first{};
    // Going back past January wraps into earlier years. Example: tm_mon 1 going back 3 gives -2,
    // which becomes 10 in the previous year.
    int month = tm.tm_mon - monthsBack;
    int year = tm.tm_year;
    while (month < 0) {
        month += 12;
        --year;
    }
    first.tm_year = year;
    first.tm_mon = month;
    first.tm_mday = 1;
    return static_cast<int64_t>(timegm(&first));
}

// A line is a kind, the escaped service ID, five numbers and a check. A connection line holds id
// (16 hex digits), start in seconds, duration, in and out. A summary line holds the month,
// connection count, duration, in and out.
std::string ConnectionJournal::formatLine(const JournalEntry& e) {
    char numbers[160];
    if (e.summary)
        std::snprintf(numbers, sizeof numbers, " %s %llu %llu %llu %llu",
                      monthName(e.start).c_str(), static_cast<unsigned long long>(e.connections),
                      static_cast<unsigned long long>(e.duration),
                      static_cast<unsigned long long>(e.inBytes),
                      static_cast<unsigned long long>(e.outBytes));
    else
        std::snprintf(numbers, sizeof numbers, " %016llx %lld %llu %llu %llu",
                      static_cast<unsigned long long>(e.id), static_cast<long long>(e.start),
                      static_cast<unsigned long long>(e.duration),
                      static_cast<unsigned long long>(e.inBytes),
                      static_cast<unsigned long long>(e.outBytes));
    std::string text = std::string(e.summary ? "M " : "C ") + escapeField(e.serviceID) + numbers;
    char check[16];
    // The check covers the text without the newline. parseLine recomputes it over the same span,
    // the part before the last space.
    std::snprintf(check, sizeof check, " %08x\n", crc32(text));
    return text + check;
}

std::optional<JournalEntry> ConnectionJournal::parseLine(std::string_view line) {
    const size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string_view::npos)
        return std::nullopt;
    uint32_t check = 0;
    // The last field must be exactly 8 hex digits that match the CRC, so a damaged line is dropped
    // as a whole.
    if (line.size() - lastSpace - 1 != 8 || !parseNumber(line.substr(lastSpace + 1), check, 16) ||
        check != crc32(line.substr(0, lastSpace)))
        return std::nullopt;
    auto fields = splitFields(line.substr(0, lastSpace));
    // Exactly seven fields are needed besides the check.
    if (fields.size() != 7 || (fields[0] != "C" && fields[0] != "M"))
        return std::nullopt;
    JournalEntry e;
    auto service = unescapeField(fields[1]);
    if (!service || service->empty())
        return std::nullopt;
    e.serviceID = std::move(*service);
    e.summary = fields[0] == "M";
    bool ok = true;
    if (e.summary) {
        auto month = parseMonth(fields[2]);
        ok = month && parseNumber(fields[3], e.connections);
        // A summary's start is the first second of its month.
        e.start = month.value_or(0);
    } else {
        // A single connection needs a nonzero 16-digit hex id and counts as one connection.
        ok = fields[2].size() == 16 && parseNumber(fields[2], e.id, 16) && e.id != 0 &&
             parseNumber(fields[3], e.start);
        e.connections = 1;
    }
    ok = ok && parseNumber(fields[4], e.duration) && parseNumber(fields[5], e.inBytes) &&
         parseNumber(fields[6], e.outBytes);
    if (!ok)
        return std::nullopt;
    return e;
}

// Blank lines and lines starting with '#' are skipped, and so is any line that fails to parse.
// Text after the last newline is left out, and intactBytes gets the offset just past that newline.
std::vector<JournalEntry> ConnectionJournal::parse(std::string_view text, size_t* intactBytes) {
    std::vector<JournalEntry> entries;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos)
            break; // a torn last line
        std::string_view line = text.substr(pos, newline - pos);
        if (!line.empty() && line.front() != '#')
            if (auto e = parseLine(line))
                entries.push_back(std::move(*e));
        pos = newline + 1;
    }
    if (intactBytes)
        *intactBytes = pos;
    return entries;
}

ConnectionJournal::ConnectionJournal(Options options) : options_(std::move(options)) {
    if (!platform::pathExists(options_.path))
        return;
    std::string text;
    // Twice the cap: a file that grew past it before a crash is still read.
    if (!platform::readFile(options_.path, text,
                            std::max<size_t>(options_.maxBytes, 1 << 20) * 2)) {
        platform::reportf(platform::Priority::Error, "%s: cannot read the connection journal",
                          options_.path.c_str());
        return;
    }
    size_t intact = 0;
    takeUp(parse(text, &intact));
    // fileBytes_ is the whole size, torn tail included; compact compares it against maxBytes.
    fileBytes_ = text.size();
    if (intact != text.size())
        platform::reportf(platform::Priority::Warning,
                          "%s: a partly written last line (%zu bytes) is ignored",
                          options_.path.c_str(), text.size() - intact);
}

std::vector<JournalEntry> ConnectionJournal::readAll() const {
    std::string text;
    // The file is read anew on every call. A missing or unreadable file gives no entries.
    if (!platform::pathExists(options_.path) ||
        !platform::readFile(options_.path, text, std::max<size_t>(options_.maxBytes, 1 << 20) * 2))
        return {};
    return parse(text);
}

// Totals take in summaries and single connections alike. Only single connections move oldestStart_
// and enter recent_, which keeps the last kRecentIdentities identities and drops the oldest.
void ConnectionJournal::count(const JournalEntry& e) {
    JournalTotals& t = totals_[e.serviceID];
    t.connections += e.connections;
    t.seconds += e.duration;
    t.inBytes += e.inBytes;
    t.outBytes += e.outBytes;
    if (e.summary)
        return;
    oldestStart_ = std::min(oldestStart_, e.start);
    recent_.emplace_back(e.serviceID, e.id);
    if (recent_.size() > kRecentIdentities)
        recent_.pop_front();
}

void ConnectionJournal::takeUp(const std::vector<JournalEntry>& entries) {
    totals_.clear();
    recent_.clear();
    // INT64_MAX stands for "no single connection", so the age test in append cannot trigger a
    // compaction on its own.
    oldestStart_ = INT64_MAX;
    for (const auto& e : entries)
        count(e);
}

bool ConnectionJournal::ensureFolder() {
    const std::string folder = platform::parentFolder(options_.path);
    if (platform::createDirectories(folder, 0755))
        return true;
    platform::reportf(platform::Priority::Error, "%s: cannot make the folder: %s", folder.c_str(),
                      std::strerror(errno));
    return false;
}

bool ConnectionJournal::append(const JournalEntry& entry, int64_t now) {
    // Only single connections with a service ID are appended; summaries come only from compact.
    if (entry.serviceID.empty() || entry.summary)
        return false;
    // A recent identity of the same service is taken as already written and reports success, so a
    // repeated append is not counted twice.
    if (entry.id != 0 && std::any_of(recent_.begin(), recent_.end(), [&](const auto& known) {
            return known.second == entry.id && known.first == entry.serviceID;
        }))
        return true;
    if (!ensureFolder())
        return false;
    platform::UniqueFd fd(::open(options_.path.c_str(),
                                 O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                                 options_.mode));
    if (!fd) {
        platform::reportf(platform::Priority::Error, "%s: cannot open the connection journal: %s",
                          options_.path.c_str(), std::strerror(errno));
        return false;
    }
    // One writer at a time, should a second controller ever share the file.
    ::flock(fd.get(), LOCK_EX);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return false;
    // An existing file whose mode differs is set back to options_.mode.
    if ((st.st_mode & 07777) != options_.mode)
        ::fchmod(fd.get(), options_.mode);
    off_t size = st.st_size;
    // A line cut short by a crash is cut off here, so the new line starts
    // on a line of its own.
    if (size > 0) {
        char last = 0;
        // Walks back from the end to just past the last newline. With no newline at all, keep
        // reaches 0 and the whole file is cut, so the header is written again below.
        if (::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n') {
            off_t keep = size - 1;
            char c = 0;
            while (keep > 0 && ::pread(fd.get(), &c, 1, keep - 1) == 1 && c != '\n')
                --keep;
            if (::ftruncate(fd.get(), keep) != 0)
                return false;
            size = keep;
        }
    }
    std::string bytes;
    // An empty file gets the header before its first line.
    if (size == 0)
        bytes = kHeader;
    JournalEntry stored = entry;
    // A stored single line always counts as one connection, whatever the caller passed.
    stored.connections = 1;
    bytes += formatLine(stored);
    // fdatasync puts the line on disk before success is reported.
    if (!platform::writeAll(fd.get(), bytes) || ::fdatasync(fd.get()) != 0) {
        platform::reportf(platform::Priority::Error, "%s: cannot write the connection journal: %s",
                          options_.path.c_str(), std::strerror(errno));
        // What did get out is a torn line: the next append cuts it off.
        return false;
    }
    if (size == 0) {
        // A new file: its name must survive a crash too.
        platform::UniqueFd folder(::open(platform::parentFolder(options_.path).c_str(),
                                         O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder)
            ::fsync(folder.get());
    }
    // The size after any cut, plus the bytes just written.
    fileBytes_ = static_cast<size_t>(size) + bytes.size();
    count(stored);
    fd.reset();
    // Compaction runs when the file is over the cap, or when a single connection started before
    // the month kMonthsKept back.
    if (fileBytes_ > options_.maxBytes || oldestStart_ < monthStart(now, kMonthsKept))
        compact(now);
    return true;
}

bool ConnectionJournal::compact(int64_t now) {
    // The first second of the month kMonthsKept back from now; older single connections are rolled
    // up.
    const int64_t cutoff = monthStart(now, kMonthsKept);
    // Summaries by service and month, in the order first met.
    auto rollUp = [](std::vector<JournalEntry> entries, int64_t before) {
        std::vector<JournalEntry> out;
        std::map<std::pair<std::string, int64_t>, size_t> summaries;
        for (auto& e : entries) {
            if (e.start >= before) {
                out.push_back(std::move(e));
                continue;
            }
            const int64_t month = monthStart(e.start);
            auto key = std::make_pair(e.serviceID, month);
            auto found = summaries.find(key);
            if (found == summaries.end()) {
                JournalEntry s;
                s.serviceID = e.serviceID;
                s.summary = true;
                s.start = month;
                s.connections = 0;
                summaries.emplace(key, out.size());
                out.push_back(std::move(s));
                found = summaries.find(key);
            }
            JournalEntry& s = out[found->second];
            // An earlier summary adds its own count, while a single connection adds 1.
            s.connections += e.summary ? e.connections : 1;
            s.duration += e.duration;
            s.inBytes += e.inBytes;
            s.outBytes += e.outBytes;
        }
        // Summaries first, oldest month first, then single connections in
        // the order they were written.
        std::stable_partition(out.begin(), out.end(),
                              [](const JournalEntry& e) { return e.summary; });
        auto summaryEnd =
            std::find_if(out.begin(), out.end(), [](const JournalEntry& e) { return !e.summary; });
        std::stable_sort(out.begin(), summaryEnd, [](const JournalEntry& a, const JournalEntry& b) {
            return a.start < b.start;
        });
        return out;
    };
    // The size the file would have: the header plus every formatted line.
    auto bytesOf = [](const std::vector<JournalEntry>& entries) {
        size_t n = kHeader.size();
        for (const auto& e : entries)
            n += formatLine(e).size();
        return n;
    };

    // Neither trigger holds, so the file is left untouched.
    if (oldestStart_ >= cutoff && fileBytes_ <= options_.maxBytes)
        return true;
    // The file is read again because memory keeps only totals and recent identities, not the
    // entries.
    std::vector<JournalEntry> next = rollUp(readAll(), cutoff);
    // Over the cap: roll up more months, the oldest first, down to three
    // quarters of it so that the next appends do not rewrite it again at
    // once; with nothing left but summaries, the oldest ones go.
    const size_t target = options_.maxBytes / 4 * 3;
    if (bytesOf(next) > options_.maxBytes) {
        int64_t before = cutoff;
        // Each pass moves the cutoff one month later, down to the current month's start, and stops
        // once under the target.
        for (int back = kMonthsKept - 1; back >= 0 && bytesOf(next) > target; --back) {
            before = monthStart(now, back);
            next = rollUp(std::move(next), before);
        }
        size_t dropped = 0;
        // Sorted oldest first, the leading summaries go first. The loop stops at the first single
        // connection.
        while (bytesOf(next) > target && !next.empty() && next.front().summary) {
            next.erase(next.begin());
            ++dropped;
        }
        // `before` names the last cutoff used.
        platform::reportf(platform::Priority::Warning,
                          "%s: the connection journal reached its cap of %zu bytes: connections "
                          "before %s are kept by month%s",
                          options_.path.c_str(), options_.maxBytes, monthName(before).c_str(),
                          dropped ? ", the oldest months are dropped" : "");
    }
    if (!rewrite(next))
        return false;
    // In-memory totals are rebuilt from exactly what was written.
    takeUp(next);
    return true;
}

bool ConnectionJournal::rewrite(const std::vector<JournalEntry>& entries) {
    if (!ensureFolder())
        return false;
    std::string text(kHeader);
    for (const auto& e : entries)
        text += formatLine(e);
    const mode_t mode = options_.mode;
    // The mode is set on the new file's descriptor before its text goes in.
    const bool written = platform::writeFileAtomically(options_.path, [&](int fd) {
        return ::fchmod(fd, mode) == 0 && platform::writeAll(fd, text);
    });
    if (!written) {
        platform::reportf(platform::Priority::Error,
                          "%s: cannot rewrite the connection journal: %s", options_.path.c_str(),
                          std::strerror(errno));
        return false;
    }
    // The rewritten size replaces the old one, so the next append's cap test counts from here.
    fileBytes_ = text.size();
    return true;
}

std::vector<JournalEntry> ConnectionJournal::endedSince(std::string_view serviceID, int64_t since,
                                                        size_t limit, bool* more) const {
    std::vector<JournalEntry> out;
    // Only single connections of the service whose end() is at or after `since` are kept, sorted
    // by end(), oldest first.
    for (auto& e : readAll())
        if (!e.summary && e.serviceID == serviceID && e.end() >= since)
            out.push_back(e);
    std::stable_sort(out.begin(), out.end(), [](const JournalEntry& a, const JournalEntry& b) {
        return a.end() < b.end();
    });
    if (more)
        *more = out.size() > limit;
    if (out.size() > limit)
        out.resize(limit);
    return out;
}

} // namespace controller
