// SPDX-License-Identifier: GPL-2.0-or-later
// One finished connection as the connection log keeps it, and its property-list
// form: a dictionary of four keys, in this order.
#pragma once

#include "platform/Plist.h"

#include <cstdint>
#include <optional>

namespace ledger {

// The keys of a record. The agent's table of running connections uses the same
// names, so that a record is the running entry without its phase.
inline constexpr char kDateKey[] = "date";
inline constexpr char kTimeElapsedKey[] = "timeElapsed";
inline constexpr char kInBytesKey[] = "inBytes";
inline constexpr char kOutBytesKey[] = "outBytes";

struct ConnectionRecord {
    // When the connection came up; a record written without one has no date.
    std::optional<platform::Date> date;
    // How long it ran, in seconds.
    uint64_t timeElapsed = 0;
    // Bytes received and sent.
    uint64_t inBytes = 0;
    uint64_t outBytes = 0;

    friend bool operator==(const ConnectionRecord&, const ConnectionRecord&) = default;

    // The dictionary written to the log: "date" (left out without a date),
    // then "timeElapsed", "inBytes" and "outBytes" as integers. A count that
    // fits in 32 bits reads back exactly as the 32-bit counters of the link.
    platform::Dictionary toDictionary() const;
    // A record as read from the log: a field that is missing, or holds another
    // kind of value (a negative integer included), reads as 0, and a date of
    // another kind as no date.
    static ConnectionRecord fromDictionary(const platform::Dictionary& dictionary);
    // The same for any value; anything but a dictionary is an empty record.
    static ConnectionRecord fromValue(const platform::Value& value);
};

} // namespace ledger
