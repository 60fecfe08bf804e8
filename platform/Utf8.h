// SPDX-License-Identifier: LGPL-2.1-or-later
// UTF-8 decoding and encoding shared by the property-list writer, the report
// writer and the controller's Mac OS Roman conversion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the sequence that starts at text[i] and advances i past it. A
// malformed, cut-short or overlong sequence, a surrogate or a value beyond
// U+10FFFF gives nothing and leaves i where it was.
std::optional<char32_t> decode(std::string_view text, size_t& i);

// As decode(), but a malformed sequence takes one byte and reads as U+FFFD, so
// every byte of the input is consumed.
char32_t decodeOrReplace(std::string_view text, size_t& i);

// True when the whole text is well-formed UTF-8 (as decode() reads it).
bool isValid(std::string_view text);

// A C0 or C1 control character, or DEL.
constexpr bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Appends the UTF-8 form of a code point (surrogates and values beyond
// U+10FFFF are the caller's to avoid).
void append(char32_t codePoint, std::string& out);

} // namespace platform::utf8
