// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/ConnectionRecord.h"

namespace ledger {

namespace {

// A missing key, or a value that asUnsigned does not accept, counts as 0, so one damaged field
// zeroes that field but never drops the record.
uint64_t unsignedAt(const platform::Dictionary& dictionary, std::string_view key) {
    const platform::Value* value = dictionary.find(key);
    return value ? value->asUnsigned().value_or(0) : 0;
}

} // namespace

platform::Dictionary ConnectionRecord::toDictionary() const {
    platform::Dictionary dictionary;
    // With no date the "date" key is left out entirely, so fromDictionary reads the record back
    // with no date.
    if (date)
        dictionary.set(kDateKey, platform::Value(*date));
    dictionary.set(kTimeElapsedKey, platform::Value(timeElapsed));
    dictionary.set(kInBytesKey, platform::Value(inBytes));
    dictionary.set(kOutBytesKey, platform::Value(outBytes));
    return dictionary;
}

ConnectionRecord ConnectionRecord::fromDictionary(const platform::Dictionary& dictionary) {
    ConnectionRecord record;
    // Only a present key is converted; a key that is absent keeps the record's empty date.
    if (const platform::Value* date = dictionary.find(kDateKey))
        record.date = date->asDate();
    record.timeElapsed = unsignedAt(dictionary, kTimeElapsedKey);
    record.inBytes = unsignedAt(dictionary, kInBytesKey);
    record.outBytes = unsignedAt(dictionary, kOutBytesKey);
    return record;
}

// Each array element yields one record, even when it is not a dictionary: that element becomes an
// all-zero record with no date.
ConnectionRecord ConnectionRecord::fromValue(const platform::Value& value) {
    const platform::Dictionary* dictionary = value.asDictionary();
    return dictionary ? fromDictionary(*dictionary) : ConnectionRecord{};
}

} // namespace ledger
