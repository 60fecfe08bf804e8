// SPDX-License-Identifier: LGPL-2.1-or-later
#include "platform/Utf8.h"

#include <cstdint>

namespace platform::utf8 {

// Reads the lead byte to choose the sequence length, its payload bits and the smallest code point
// that length may carry, then folds in six bits from each continuation byte; i moves only once the
// whole sequence has passed every check.
std::optional<char32_t> decode(std::string_view text, size_t& i) {
    if (i >= text.size())
        return std::nullopt;
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    size_t length;
    char32_t codePoint;
    char32_t minimum;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        // A 110xxxxx lead keeps five payload bits; the minimum 0x80 turns away overlong forms such
        // as C0 80, which would fold to 0.
        length = 2, codePoint = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07, minimum = 0x10000;
    } else {
        // A continuation byte (10xxxxxx) or a byte of 0xF8 and above cannot start a sequence.
        return std::nullopt;
    }
    // Written as a difference so it cannot wrap; i < size holds here.
    if (text.size() - i < length)
        return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = byte(i + k);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // For E2 82 AC: the lead gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) | 0x2C
        // = 0x20AC.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Four bytes can reach 0x1FFFFF, hence the upper bound; ED A0 80 folds to 0xD800 and is
    // refused as a surrogate.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::nullopt;
    i += length;
    return codePoint;
}

char32_t decodeOrReplace(std::string_view text, size_t& i) {
    if (auto codePoint = decode(text, i))
        return *codePoint;
    // Exactly one byte is taken, so the next byte is tried as a fresh lead.
    ++i;
    return kReplacement;
}

bool isValid(std::string_view text) {
    // decode() moves i on success, so the loop needs no step of its own.
    for (size_t i = 0; i < text.size();)
        if (!decode(text, i))
            return false;
    return true;
}

void append(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace platform::utf8
