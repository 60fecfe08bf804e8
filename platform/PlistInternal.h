// SPDX-License-Identifier: GPL-2.0-or-later
// What the property-list units share: the parser's direct access to a
// dictionary's entries, the limits every reader applies, the white-space rules
// of the XML form, and the entry points of each unit.
#pragma once

#include "platform/Plist.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct DictionaryAccess {
    static std::vector<Dictionary::Entry>& entries(Dictionary& d) { return d.entries_; }
};

namespace plist_detail {

// Deeper nesting than this is not a property list any program of ours writes;
// refusing it keeps every recursive walk over a Value (copy, compare, destroy,
// write) far from the stack's limit.
inline constexpr size_t kMaxDepth = 256;
// The largest property-list file we read.
inline constexpr size_t kMaxFileBytes = kMaxParsedFileBytes;

// What the writer puts before the root value and after it.
inline constexpr std::string_view kXmlPrologue =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
inline constexpr std::string_view kXmlEpilogue = "</plist>\n";

inline bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// PlistCalendar.cpp
std::string formatDate(int64_t seconds);
std::optional<Date> parseDate(std::string_view s);

// PlistBase64.cpp
std::optional<Data> decodeBase64(std::string_view s);
void encodeBase64(const Data& data, std::string& out);

// PlistXmlReader.cpp: one XML property list, its size already checked.
std::optional<Value> parseXml(std::string_view bytes);
// The same for a list whose root must be an array: each element goes to
// `each` as soon as it is read, so the whole array is never held. False, after
// any number of elements, when the text is no such list.
// With `openEnd`, the text may stop inside the root array, right after one
// of its elements (or its opening tag): the root is taken as closed there.
using ElementSink = std::function<void(Value&&)>;
// `consumed`, when given, hears after each element how many bytes from the
// start are read and never looked at again.
bool parseXmlArray(std::string_view bytes, const ElementSink& each, bool openEnd = false,
                   const std::function<void(size_t)>* consumed = nullptr);

// PlistArrayFile.cpp: how an array file in the appender's form ends.
struct ArrayTail {
    enum Kind {
        // Not in the appender's form at its beginning or end.
        Other,
        // Its last element whole, then the closing tags and nothing else:
        // `end` is where the root's closing tag begins.
        Closed,
        // At least one whole element, the last ending at `end`, then at most
        // a torn write's length of bytes that are no whole element nor the
        // closing tags followed by nothing else.
        Torn,
        // The file could not be read (`error`).
        ReadFailed,
    };
    Kind kind = Other;
    uint64_t end = 0;
    int error = 0;
};
ArrayTail examineArrayTail(std::string_view bytes);

// `length` bytes of the file from `from` on into `out`; false with errno on a
// read error, or with ENODATA where the file was cut short meanwhile.
bool preadAll(int fd, uint64_t from, size_t length, char* out);

// PlistBinary.cpp: one binary property list ("bplist00"), its size already
// checked.
std::optional<Value> parseBinary(std::string_view bytes);

// PlistXmlWriter.cpp: a value as XML elements, one per line, indented by depth.
void writeValue(const Value& value, size_t depth, std::string& out);

} // namespace plist_detail
} // namespace platform
