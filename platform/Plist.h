// SPDX-License-Identifier: GPL-2.0-or-later
// Property-list values: the one data model shared by the connection logs, the
// network preferences and the user preferences.
#pragma once

#include "platform/FileSystem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Value;

// A point in time in whole seconds since 1970-01-01 00:00:00 UTC. The XML form
// keeps whole seconds only, so nothing finer is carried.
struct Date {
    int64_t seconds = 0;
    friend bool operator==(const Date&, const Date&) = default;
    static Date now();
};

using Data = std::vector<uint8_t>;
using Array = std::vector<Value>;

// A dictionary that keeps its keys in insertion order, so a file written back
// keeps the order it was read in.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value of an existing key in place, or appends a new key.
    void set(std::string key, Value value);
    bool erase(std::string_view key);
    // These three are defined below Value: clang instantiates their bodies
    // where they stand, and Value is still incomplete here.
    void clear();

    size_t size() const;
    bool empty() const;
    std::vector<std::string> keys() const;

    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }

    // Equal when both hold the same keys with equal values, in any order.
    friend bool operator==(const Dictionary&, const Dictionary&);

private:
    friend struct DictionaryAccess; // the parser appends without a lookup per key
    std::vector<Entry> entries_;
};

class Value {
public:
    enum class Type { Dictionary, Array, String, Integer, Real, Boolean, Date, Data };

    Value() : v_(platform::Dictionary{}) {}
    Value(platform::Dictionary d) : v_(std::move(d)) {}
    Value(platform::Array a) : v_(std::move(a)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    // Integers as the property-list format knows them: signed 64-bit, plus the
    // unsigned range above INT64_MAX.
    Value(int64_t i) : v_(Int{i, false}) {}
    Value(int i) : v_(Int{i, false}) {}
    Value(uint32_t u) : v_(Int{static_cast<int64_t>(u), false}) {}
    Value(uint64_t u) : v_(Int{static_cast<int64_t>(u), u > INT64_MAX}) {}
    Value(double r) : v_(r) {}
    Value(bool b) : v_(b) {}
    Value(platform::Date d) : v_(d) {}
    Value(platform::Data d) : v_(std::move(d)) {}

    Type type() const;

    const platform::Dictionary* asDictionary() const {
        return std::get_if<platform::Dictionary>(&v_);
    }
    platform::Dictionary* asDictionary() { return std::get_if<platform::Dictionary>(&v_); }
    const platform::Array* asArray() const { return std::get_if<platform::Array>(&v_); }
    platform::Array* asArray() { return std::get_if<platform::Array>(&v_); }
    const std::string* asString() const { return std::get_if<std::string>(&v_); }
    const platform::Data* asData() const { return std::get_if<platform::Data>(&v_); }
    // Signed view; nothing for an unsigned value above INT64_MAX or another type.
    std::optional<int64_t> asInteger() const;
    // Unsigned view; nothing for a negative value or another type.
    std::optional<uint64_t> asUnsigned() const;
    std::optional<double> asReal() const;
    std::optional<bool> asBoolean() const;
    std::optional<platform::Date> asDate() const;

    friend bool operator==(const Value&, const Value&);

private:
    struct Int {
        int64_t bits;
        bool isUnsignedHigh; // bits hold a uint64 above INT64_MAX
        friend bool operator==(const Int&, const Int&) = default;
    };
    std::variant<platform::Dictionary, platform::Array, std::string, Int, double, bool,
                 platform::Date, platform::Data>
        v_;
};

inline void Dictionary::clear() {
    entries_.clear();
}
inline size_t Dictionary::size() const {
    return entries_.size();
}
inline bool Dictionary::empty() const {
    return entries_.empty();
}

// The largest property-list file parsed; nothing we keep comes close, except
// a connection log after decades of connections, which appendToArrayFile
// extends without parsing.
inline constexpr size_t kMaxParsedFileBytes = size_t(256) << 20;

// Parses a property list (XML or binary) from memory. Nothing for anything
// that is not one well-formed property list.
std::optional<Value> parse(std::string_view bytes);
// The XML property-list form (version 1.0) of a value.
std::string toXml(const Value& value);

// Reads a property-list file whose root is of the asked kind. Nothing, without
// a message, when the file is missing, empty, cut short, unparsable or has a
// root of another kind; nothing, with one log line, when it is not a regular
// file (see readFile).
std::optional<Array> readArrayFile(const std::string& path);
// What a reader makes of an array file that appendToArrayFile extends in
// place, whose last write was cut short (power lost while it was written).
enum class TornTail {
    // Such a file is no property list: nothing is read.
    Refuse,
    // A file in the appender's form that does not parse whole, and ends in
    // no more than one write's length of bytes that are no whole element,
    // reads as the elements before those bytes.
    Skip,
};
// Reads the same files as readArrayFile, handing each element of the array to
// `each` in order instead of returning the array, so that a caller keeping
// something smaller than the elements never holds them all. An XML file is
// read at any size (a connection log after decades), beyond
// kMaxParsedFileBytes too. True when the file is an array property list (or,
// with TornTail::Skip, one whose last write was cut short); false where
// readArrayFile gives nothing, possibly after some elements were handed
// over, which the caller drops; errno then says why the file could not be
// read, 0 when it was read but is not such a list.
bool readArrayFileElements(const std::string& path, const std::function<void(Value&&)>& each,
                           TornTail torn = TornTail::Refuse);
std::optional<Dictionary> readDictionaryFile(const std::string& path);

// Writes the value as an XML property list by atomic replace (see FileSystem.h):
// a reader sees either the old file or the whole new one.
bool writeXmlFile(const std::string& path, const Value& value);

// What became of adding one element at the end of an array property-list file.
struct ArrayFileAppend {
    enum class Status {
        // The file now ends with the element (a missing file was begun).
        Appended,
        // The file was read in full and is no property list, or its root is
        // not an array. Nothing written.
        NotAnArray,
        // A folder, FIFO, device or socket is in the file's place; it was
        // neither read nor waited for. Nothing written.
        NotARegularFile,
        // The file is not in the form this writer gives it and is larger than
        // the parser takes. Nothing written.
        TooLarge,
        // The file could not be opened or read (`error`). Nothing written.
        ReadFailed,
        // The element could not be written or synced (`error`); the file
        // holds what it held before.
        WriteFailed,
    };
    Status status = Status::Appended;
    int error = 0; // errno, for ReadFailed and WriteFailed
    // Appended: the bytes of a torn last write that the element replaced.
    uint64_t cutBytes = 0;
    // Appended in place: the file's stamps just before the write and once it
    // was synced, so that a reader who added the file up before can tell
    // this append from anybody else's change.
    bool inPlace = false;
    FileStamp before;
    FileStamp after;
};
// Adds `element` at the end of the array in an XML or binary property-list
// file. A file in the writer's own form (its beginning and its last few
// kilobytes are checked) is extended in place: the element and the closing
// tags are written over its closing tags, or over the torn tail a write cut
// short left (see TornTail), and synced with fdatasync; at most a few
// kilobytes are read and written whatever the file's size. Power lost
// during that write costs only the element being written. Such a file that
// cannot be written in place (a symbolic link, no write permission, an
// element longer than a torn tail may be) is copied up to that point into a
// new file with the element after it, by atomic replace. Any other property
// list (a binary one, an empty array, other spacing) is parsed and written
// whole by atomic replace, in the writer's form, when it is at most
// `maxParsedBytes` long, and the memory it took is given back to the system
// afterwards.
ArrayFileAppend appendToArrayFile(const std::string& path, const Value& element,
                                  size_t maxParsedBytes = kMaxParsedFileBytes);

} // namespace platform
