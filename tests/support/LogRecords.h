// SPDX-License-Identifier: GPL-2.0-or-later
// A connection log read back as the end-to-end tests check it: straight from
// the file, each record required to hold exactly the four keys, so a test
// sees what was written rather than what the ledger's reader makes of it.
#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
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

} // namespace testsupport
