// SPDX-License-Identifier: GPL-2.0-or-later
// UTF-8 as the property-list writer, the report writer and the controller's
// character conversion read and write it.
#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace platform;

TEST(Utf8, DecodesWellFormedSequencesAndRefusesTheRest) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<char32_t> codePoint;
        // This is zero for refused sequences, so the expected index stays at 2, where decoding
        // began.
        size_t length; // bytes taken when decoded
    };
    const Case cases[] = {
        {"ASCII", "A", U'A', 1},
        {"NUL", std::string("\0", 1), 0, 1},
        {"two bytes", "\xC3\xA9", 0xE9, 2},
        {"lowest two-byte", "\xC2\x80", 0x80, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"U+FFFF decodes (its use is the caller's rule)", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"four bytes", "\xF0\x9F\x93\x9E", 0x1F4DE, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"only the first sequence",
         "\xC3\xA9"
         "x",
         0xE9, 2},
        {"stray continuation byte", "\x80", std::nullopt, 0},
        {"lead byte 0xFF", "\xFF", std::nullopt, 0},
        {"overlong two bytes", "\xC0\x80", std::nullopt, 0},
        {"overlong three bytes", "\xE0\x80\xAF", std::nullopt, 0},
        {"overlong four bytes", "\xF0\x80\x80\xAF", std::nullopt, 0},
        {"surrogate", "\xED\xA0\x80", std::nullopt, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", std::nullopt, 0},
        {"cut short", "\xE2\x82", std::nullopt, 0},
        {"bad continuation", "\xC3(", std::nullopt, 0},
        {"empty", "", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Decoding starts mid-text as well as at its start.
        const std::string text = "ab" + c.text;
        // Index 2 is just past the "ab" prefix. decode advances it by the sequence's length only
        // when it returns a code point.
        size_t i = 2;
        EXPECT_EQ(utf8::decode(text, i), c.codePoint);
        EXPECT_EQ(i, 2 + c.length) << "a refused sequence leaves the index alone";

        size_t j = 2;
        // For a refused sequence, the result is kReplacement and the index moves one byte. For
        // example, "cut short" leaves j at 3 rather than 4, so the next call resumes at the
        // following byte.
        const char32_t replaced = utf8::decodeOrReplace(text, j);
        // The empty case falls through both branches: with no byte to consume, what
        // decodeOrReplace returns there is not checked.
        if (c.codePoint) {
            EXPECT_EQ(replaced, *c.codePoint);
            EXPECT_EQ(j, 2 + c.length);
        } else if (!c.text.empty()) {
            EXPECT_EQ(replaced, utf8::kReplacement);
            EXPECT_EQ(j, 3u) << "a malformed sequence takes one byte";
        }
    }
}

TEST(Utf8, AppendWritesTheShortestFormAtEveryLengthBoundary) {
    struct Case {
        char32_t codePoint;
        std::string bytes;
    };
    // Each pair sits on a boundary between encoded lengths. 0x7F and 0x80 split one byte from two,
    // 0x7FF and 0x800 split two from three, and 0xFFFF and 0x10000 split three from four. 0x10FFFF
    // is the highest code point.
    const Case cases[] = {
        {0x00, std::string("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const Case& c : cases) {
        // Starting from "x" shows that append adds after existing text instead of replacing it.
        // Decoding from index 1 then reads the same code point back.
        std::string out = "x";
        utf8::append(c.codePoint, out);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << uint32_t(c.codePoint);
        size_t i = 1;
        EXPECT_EQ(utf8::decode(out, i), c.codePoint) << "and reads back";
    }
}
