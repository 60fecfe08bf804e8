// SPDX-License-Identifier: GPL-2.0-or-later
// JSON as dial-ledger writes it (--report json, --usage --format json): the
// one place that quotes a string and places the commas. Objects and arrays
// are written as they are opened, filled and closed, so a caller can hand
// the text on piece by piece. A container takes one of two layouts: a member
// a line, indented two spaces a level, or all on one line:
//
//   {
//     "version": 1,
//     "connections": [
//       {"start": null, "seconds": 10}
//     ]
//   }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
public:
    enum class Layout { Lines, Inline };

    // Appends to `out`, which the caller may hand on and empty between calls.
    explicit JsonWriter(std::string& out) : out_(out) {}

    void beginObject(Layout layout = Layout::Inline);
    void endObject() { close('}'); }
    void beginArray(Layout layout = Layout::Inline);
    void endArray() { close(']'); }

    // A member's name, inside an object; its value comes next.
    JsonWriter& key(std::string_view name);
    void string(std::string_view text);
    void number(uint64_t value);
    // A number already in JSON's form, such as "85.0".
    void rawNumber(std::string_view text);
    void null();
    void boolean(bool value);

    // A JSON string literal, quotes included. Control characters are
    // escaped; a byte that is not valid UTF-8 becomes U+FFFD.
    static void appendQuoted(std::string_view text, std::string& out);

private:
    struct Level {
        Layout layout;
        bool empty;
    };
    // The comma, line break and indent before a member or element.
    void separate();
    void beforeValue();
    void open(char bracket, Layout layout);
    // The outermost container's close ends the document with a line break.
    void close(char bracket);

    std::string& out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};
