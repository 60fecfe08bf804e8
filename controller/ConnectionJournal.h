// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's journal of finished connections: one line per connection
// of every link, whoever was logged in at the time, so that an agent that was
// not running can catch up and the metrics can count from the first
// connection on.
//
// The file is append-only text, one line per connection, each line closed by
// a CRC-32 of its text and a newline. An append is one write followed by
// fdatasync, so a crash leaves at most one torn line at the end: reading
// skips it (and any line whose checksum does not match), and the next append
// cuts it off before writing. Lines of connections older than a year are
// rolled up into one line per service and month, and the file is kept under
// a size cap by rolling up (and at last dropping) its oldest months; both
// rewrite the file by atomic replace.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace controller {

struct JournalEntry {
    std::string serviceID;
    // The connection's identity; 0 in a month's summary.
    uint64_t id = 0;
    // Seconds since the epoch; a summary's is the first second of its month
    // (UTC).
    int64_t start = 0;
    // Seconds; a summary's is the sum of its connections'.
    uint64_t duration = 0;
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
    // How many connections the line stands for: 1, or a summary's count.
    uint64_t connections = 1;
    bool summary = false;

    int64_t end() const { return start + static_cast<int64_t>(duration); }
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// What a service's connections add up to.
struct JournalTotals {
    uint64_t connections = 0;
    uint64_t seconds = 0;
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;
};

class ConnectionJournal {
public:
    static constexpr size_t kDefaultMaxBytes = size_t(16) << 20;
    // Connections that started this many months before the current one (UTC)
    // are kept one line each; older ones are rolled up by month.
    static constexpr int kMonthsKept = 12;
    // Identities of this many of the newest connections are remembered, so
    // that an end reported again (after a restart) is not written twice.
    static constexpr size_t kRecentIdentities = 1024;
    // At most this many entries in one answer to an agent's catch-up.
    static constexpr size_t kMaxEntriesPerAnswer = 4096;

    struct Options {
        // The journal file; its folder is made when missing.
        std::string path;
        // 0644: every user may read it (connection times and byte counts of
        // the machine's links); 0600: root only.
        mode_t mode = 0644;
        size_t maxBytes = kDefaultMaxBytes;
    };

    // Reads what the file holds (nothing when it is missing). Call compact()
    // afterwards to apply the bounds with the current time.
    explicit ConnectionJournal(Options options);

    // Adds a finished connection: on disk (with fdatasync) before it returns
    // true. A connection whose identity is already in the journal is not
    // added again (true: it is there). `now` decides what is old enough to
    // be rolled up. False when the file could not be written; the line is
    // then not counted either.
    bool append(const JournalEntry& entry, int64_t now);
    // Rolls up what is older than a year and keeps the file under its cap;
    // the file is only rewritten when something changes. False when a
    // needed rewrite failed.
    bool compact(int64_t now);

    // The single connections of a service that ended at or after `since`,
    // by end time, at most `limit` of them; `more` says whether others
    // followed.
    std::vector<JournalEntry> endedSince(std::string_view serviceID, int64_t since, size_t limit,
                                         bool* more = nullptr) const;
    // Every service's totals, summaries included.
    const std::map<std::string, JournalTotals>& totals() const { return totals_; }
    // Every intact line of the file, in order. Only totals, the newest
    // identities and what the bounds need are held in memory: the journal
    // of a busy year is read when an agent asks, never kept.
    std::vector<JournalEntry> readAll() const;
    const std::string& path() const { return options_.path; }

    // The line of an entry, newline included, and an entry from a line
    // (without its newline); nothing when the line is damaged.
    static std::string formatLine(const JournalEntry& entry);
    static std::optional<JournalEntry> parseLine(std::string_view line);
    // Every intact line of a journal's text, in order. `intactBytes` (if
    // given) is the length of the text up to the end of its last whole line.
    static std::vector<JournalEntry> parse(std::string_view text, size_t* intactBytes = nullptr);
    // The first second (UTC) of the month `monthsBack` months before the one
    // holding `t`.
    static int64_t monthStart(int64_t t, int monthsBack = 0);

    static constexpr std::string_view kHeader = "# dial-ledger connection journal 1\n";

private:
    bool rewrite(const std::vector<JournalEntry>& entries);
    bool ensureFolder();
    // Totals, newest identities and the oldest single connection's start
    // of these entries, and of one more.
    void takeUp(const std::vector<JournalEntry>& entries);
    void count(const JournalEntry& entry);

    Options options_;
    std::map<std::string, JournalTotals> totals_;
    std::deque<std::pair<std::string, uint64_t>> recent_;
    int64_t oldestStart_ = INT64_MAX;
    size_t fileBytes_ = 0;
};

} // namespace controller
