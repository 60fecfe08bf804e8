// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/JsonWriter.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cstdio>

// Nothing is added at the top level. In the Lines layout the first member gets a line break and
// later ones ",\n", followed by two spaces per open level. Members of the root's "connections"
// array, two levels deep, are indented four spaces. Inline containers put ", " between members
// only.
void JsonWriter::separate() {
    if (levels_.empty())
        return;
    Level& level = levels_.back();
    if (level.layout == Layout::Lines) {
        out_ += level.empty ? "\n" : ",\n";
        out_.append(2 * levels_.size(), ' ');
    } else if (!level.empty) {
        out_ += ", ";
    }
    level.empty = false;
}

// A value right after a key takes no separator, because the key already placed it.
void JsonWriter::beforeValue() {
    if (afterKey_)
        afterKey_ = false;
    else
        separate();
}

void JsonWriter::open(char bracket, Layout layout) {
    beforeValue();
    out_ += bracket;
    levels_.push_back({layout, true});
}

void JsonWriter::beginObject(Layout layout) {
    open('{', layout);
}

void JsonWriter::beginArray(Layout layout) {
    open('[', layout);
}

// A close with nothing open is ignored. A non-empty Lines container puts its bracket on a new line
// at its parent's indent; an empty one closes straight after its opening, as "[]".
void JsonWriter::close(char bracket) {
    if (levels_.empty())
        return;
    const Level level = levels_.back();
    levels_.pop_back();
    if (level.layout == Layout::Lines && !level.empty) {
        out_ += '\n';
        out_.append(2 * levels_.size(), ' ');
    }
    out_ += bracket;
    if (levels_.empty())
        out_ += '\n';
}

// Places the separator itself and sets afterKey_, so the value that follows adds none.
JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    appendQuoted(name, out_);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::string(std::string_view text) {
    beforeValue();
    appendQuoted(text, out_);
}

void JsonWriter::number(uint64_t value) {
    beforeValue();
    char digits[24];
    // The largest uint64_t has 20 digits, so 24 bytes always hold it.
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, end);
}

void JsonWriter::rawNumber(std::string_view text) {
    beforeValue();
    out_ += text;
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::appendQuoted(std::string_view text, std::string& out) {
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            platform::utf8::append(platform::utf8::decodeOrReplace(text, i), out);
        }
    }
    out += '"';
}
