// SPDX-License-Identifier: GPL-2.0-or-later
// A connection log read back as the end-to-end tests check it: straight from
// the file, each record required to hold exactly the four keys, so a test
// sees what was written rather than what the ledger's reader makes of it.
#pragma once

#include "platform/FileSystem.h"
#include "platform/Plist.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct LogRecord {
    int64_t date = 0;
    uint64_t timeElapsed = 0, inBytes = 0, outBytes = 0;
};

// The log's records, oldest first; none while the log does not exist or
// does not parse. Throws on a record that is not exactly the four keys.
inline std::vector<LogRecord> readLogRecords(const std::string& path) {
    std::vector<LogRecord> out;
    // The agent appends in place: a read may meet its append half-done, and
    // then sees the records before it, as the ledger's reader does.
    std::optional<platform::Array> array(std::in_place);
    if (!platform::readArrayFileElements(
            path, [&array](platform::Value&& v) { array->push_back(std::move(v)); },
            platform::TornTail::Skip))
        return out;
    for (const platform::Value& v : *array) {
        const platform::Dictionary* d = v.asDictionary();
        if (!d || d->size() != 4)
            throw std::runtime_error("a record without exactly four keys");
        LogRecord r;
        r.date = d->find("date")->asDate()->seconds;
        r.timeElapsed = *d->find("timeElapsed")->asUnsigned();
        r.inBytes = *d->find("inBytes")->asUnsigned();
        r.outBytes = *d->find("outBytes")->asUnsigned();
        out.push_back(r);
    }
    return out;
}

#ifdef DL_FIXTURES_DIR
// The connection logs among the fixtures (fixtures/viewer/*.plist), by file
// name and in its order, with their bytes: the shapes of log every reader of
// logs must agree on.
inline std::vector<std::pair<std::string, std::string>> fixtureLogs() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(DL_FIXTURES_DIR) + "/viewer")) {
        if (entry.path().extension() != ".plist")
            continue;
        std::string bytes;
        if (!platform::readFile(entry.path().string(), bytes))
            throw std::runtime_error("cannot read the fixture " + entry.path().string());
        out.emplace_back(entry.path().filename().string(), std::move(bytes));
    }
    std::sort(out.begin(), out.end());
    return out;
}
#endif

} // namespace testsupport
