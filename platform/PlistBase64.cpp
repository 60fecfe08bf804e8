// SPDX-License-Identifier: GPL-2.0-or-later
// The base64 text of <data> elements.
#include "platform/PlistInternal.h"

namespace platform::plist_detail {

namespace {

// Maps a standard-alphabet base64 character to its 6-bit value; any other character, '=' included,
// gives -1.
int base64Digit(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

// Whitespace is skipped and a byte is appended as soon as eight bits gather, so "TWE=" gives T=19,
// W=22 → 77, then E=4 → 97, leaving two bits that are dropped.
std::optional<Data> decodeBase64(std::string_view s) {
    Data out;
    out.reserve(s.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : s) {
        if (isSpace(c))
            continue;
        if (c == '=') {
            // Once an '=' is seen, any later digit fails the decode; how many '=' appear is not
            // checked.
            padding = true;
            continue;
        }
        int v = base64Digit(c);
        if (v < 0 || padding)
            return std::nullopt;
        // Older high bits shift out of the 32-bit value, since only the low bits+8 are read.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Appends to out without clearing it; a lone trailing byte 0x4D becomes "TQ==".
void encodeBase64(const Data& data, std::string& out) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i + 1 == data.size()) {
        uint32_t v = data[i] << 16;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == data.size()) {
        uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += '=';
    }
}

} // namespace platform::plist_detail
