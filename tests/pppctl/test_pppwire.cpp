// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's messages as bytes, checked against field offsets laid out
// by hand rather than against the header struct the codec itself copies.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pppctl/PPPWire.h"

namespace {

using pppwire::Bytes;

// Checks pppwire's controller messages against byte images built independently of the codec. put
// copies a value's host-order bytes to an offset, headerBytes lays out the 20-byte header from
// fixed offsets, and wordBytes and operator+ add words and bodies. Each test compares codec output
// with such an image, so a change in the header struct's layout shows up as a mismatch. Table
// cases run under SCOPED_TRACE so that a failure names its case. The tests also cover truncated
// input, fixed-size word and status records, and the UTF-8 to Mac OS Roman round trip.
template <typename T> void put(Bytes& bytes, size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// A 20-byte header in host order: type at 2, then result, cookie, link and
// length as words at 4, 8, 12 and 16; the flags at 0 stay zero.
Bytes headerBytes(uint16_t type, uint32_t result, uint32_t cookie, uint32_t link, uint32_t length) {
    Bytes bytes(20, 0);
    put(bytes, 2, type);
    put(bytes, 4, result);
    put(bytes, 8, cookie);
    put(bytes, 12, link);
    put(bytes, 16, length);
    return bytes;
}

// Takes the left side by value and returns it extended, so expected messages read as header + body
// without changing either operand.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes wordBytes(uint32_t word) {
    Bytes bytes(4);
    put(bytes, 0, word);
    return bytes;
}

TEST(PPPWire, RequestEncoding) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t link;
        Bytes body;
        Bytes expected;
    };
    // The expected types are literal numbers rather than the constants, so the constants' values
    // are checked too. PPP_LINK_NONE must encode as 0xFFFFFFFF, and the length field equals the
    // body size: 3 for {0x41, 0x42, 0x43}.
    const std::vector<Case> cases = {
        {"number of links",
         PPP_GETNBLINKS,
         PPP_LINK_NONE,
         {},
         headerBytes(11, 0, 0, 0xFFFFFFFF, 0)},
        {"lookup by service ID", PPP_LINKFORSERVICE, PPP_LINK_NONE, Bytes{0x41, 0x42, 0x43},
         headerBytes(13, 0, 0, 0xFFFFFFFF, 3) + Bytes{0x41, 0x42, 0x43}},
        {"status of a link", PPP_STATUS, 7, {}, headerBytes(2, 0, 0, 7, 0)},
        {"option of a link", PPP_GETOPTION, 3, wordBytes(PPP_OPT_SERVICEID),
         headerBytes(6, 0, 0, 3, 4) + wordBytes(29)},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(pppwire::encodeRequest(tc.type, tc.link, tc.body), tc.expected);
    }
    // The string overload sends the characters without a terminator: "ppp0" gives length 4, not 5.
    EXPECT_EQ(pppwire::encodeRequest(PPP_LINKFORIFNAME, PPP_LINK_NONE, std::string("ppp0")),
              headerBytes(14, 0, 0, 0xFFFFFFFF, 4) + Bytes({'p', 'p', 'p', '0'}));
}

TEST(PPPWire, RepliesAndEventsAppendWholeMessages) {
    // A request with junk in the fields a reply must not echo.
    Bytes raw = headerBytes(PPP_GETNBLINKS, 77, 88, 5, 4);
    // Puts nonzero flags at offset 0, alongside result 77 and cookie 88, so the replies below show
    // which header fields are echoed and which are reset.
    put<uint16_t>(raw, 0, 0x1234);
    const ppp_msg_hdr request = *pppwire::decodeHeader(raw);

    Bytes out = {0xEE}; // what is already queued stays in front
    pppwire::appendReply(out, request, 0, wordBytes(3));
    pppwire::appendReply(out, request, 19);
    pppwire::appendEvent(out, 2, PPP_RUNNING);
    // A reply keeps the request's type 11 and link 5. It takes the result from the caller (0, then
    // 19), zeroes the flags and cookie, and sets the length to its body size: 4, then 0. The event
    // carries phase PPP_RUNNING (8) in the cookie field, with link 2.
    EXPECT_EQ(out, Bytes{0xEE} + headerBytes(11, 0, 0, 5, 4) + wordBytes(3) +
                       headerBytes(11, 19, 0, 5, 0) + headerBytes(PPP_EVENT, 0, 8, 2, 0));
}

TEST(PPPWire, HeaderDecoding) {
    const Bytes message = headerBytes(PPP_EVENT, 4, 8, 0xFFFFFFFF, 36) + Bytes{1, 2};
    struct Case {
        const char* name;
        size_t size;
        bool decoded;
    };
    // A header needs all 20 bytes, so 19 fails. The length 36 is decoded as written even though
    // only 2 body bytes follow, and the bytes past 20 are ignored.
    const std::vector<Case> cases = {
        {"nothing", 0, false},
        {"cut after 19 bytes", 19, false},
        {"exactly a header", 20, true},
        {"header and body", 22, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto header = pppwire::decodeHeader(std::span<const uint8_t>(message).first(tc.size));
        ASSERT_EQ(header.has_value(), tc.decoded);
        if (!header)
            continue;
        EXPECT_EQ(header->flags, 0u);
        EXPECT_EQ(header->type, PPP_EVENT);
        EXPECT_EQ(header->result, 4u);
        EXPECT_EQ(header->cookie, 8u);
        EXPECT_EQ(header->link, 0xFFFFFFFFu);
        EXPECT_EQ(header->length, 36u);
        // Re-encoding the decoded header must give back the first 20 bytes exactly.
        const auto again = pppwire::encodeHeader(*header);
        EXPECT_EQ(Bytes(again.begin(), again.end()), Bytes(message.begin(), message.begin() + 20));
    }
}

TEST(PPPWire, WordsAndStatusRecordsTakeOnlyTheirSize) {
    const Bytes eight = wordBytes(0xA1B2C3D4) + wordBytes(9);
    struct Case {
        size_t size;
        std::optional<uint32_t> leading;
        std::optional<uint32_t> whole;
    };
    // leadingWord needs at least 4 bytes and reads the first word whatever follows. wordBody
    // accepts exactly 4, so sizes 5 and 8 give nothing.
    const std::vector<Case> cases = {
        {0, std::nullopt, std::nullopt}, {3, std::nullopt, std::nullopt},
        {4, 0xA1B2C3D4, 0xA1B2C3D4},     {5, 0xA1B2C3D4, std::nullopt},
        {8, 0xA1B2C3D4, std::nullopt},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.size);
        auto bytes = std::span<const uint8_t>(eight).first(tc.size);
        EXPECT_EQ(pppwire::leadingWord(bytes), tc.leading);
        EXPECT_EQ(pppwire::wordBody(bytes), tc.whole);
    }
    const auto encoded = pppwire::encodeWord(0xA1B2C3D4);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), wordBytes(0xA1B2C3D4));

    ppp_status status{};
    status.phase = PPP_RUNNING;
    status.s.connected.timeElapsed = 125;
    status.s.connected.outBytes = 200;
    const auto record = pppwire::encodeStatus(status);
    // The status record is 36 bytes: the phase at 0, timeElapsed at 4, outBytes at 24, and every
    // other byte zero.
    Bytes expected(36, 0);
    put<uint32_t>(expected, 0, 8);
    put<uint32_t>(expected, 4, 125);
    put<uint32_t>(expected, 24, 200);
    EXPECT_EQ(Bytes(record.begin(), record.end()), expected);
    // decodeStatus takes only exactly 36 bytes; shorter bodies and longer ones, 37 and 40, are
    // refused.
    for (size_t size : {0, 32, 35, 37, 40}) {
        SCOPED_TRACE(size);
        Bytes body = expected;
        body.resize(size);
        EXPECT_FALSE(pppwire::decodeStatus(body));
    }
    auto decoded = pppwire::decodeStatus(expected);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->s.connected.timeElapsed, 125u);
    EXPECT_EQ(decoded->s.connected.outBytes, 200u);
}

TEST(PPPWire, MacRomanConversion) {
    struct Case {
        const char* utf8;
        bool ok;
        std::string bytes;
    };
    // toMacRoman refuses malformed UTF-8 and any character outside the encoding. For example, é
    // (C3 A9) becomes the single byte 0x8E.
    const std::vector<Case> cases = {
        {"ABC-123", true, "ABC-123"},
        {"caf\xC3\xA9", true, "caf\x8E"},
        {"\xE2\x82\xAC", true, "\xDB"},      // euro sign
        {"\xEF\xA3\xBF", true, "\xF0"},      // the Apple logo of the private use area
        {"\xE6\x97\xA5", false, ""},         // a character the encoding lacks
        {"\xF0\x9F\x93\x9E", false, ""},     // one beyond the basic plane
        {"\xC3", false, ""},                 // cut short
        {"caf\xC3", false, ""},              // cut short at the end of longer text
        {"\xC0\xAF", false, ""},             // overlong
        {"\xED\xA0\x80", false, ""},         // surrogate
        {"\x8E", false, ""},                 // a Mac OS Roman byte is not UTF-8
        {"\xF8\x88\x80\x80\x80", false, ""}, // five-byte form
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.utf8);
        std::string out;
        EXPECT_EQ(pppwire::toMacRoman(tc.utf8, out), tc.ok);
        if (tc.ok) {
            EXPECT_EQ(out, tc.bytes);
        }
    }
    EXPECT_EQ(pppwire::fromMacRoman("caf\x8E \xDB"), "caf\xC3\xA9 \xE2\x82\xAC");
    // Each of the 256 byte values must survive fromMacRoman then toMacRoman unchanged, so the two
    // directions are inverse over the whole byte range; the streamed b names the failing byte.
    for (int b = 0; b < 256; ++b) {
        std::string one(1, static_cast<char>(b)), back;
        ASSERT_TRUE(pppwire::toMacRoman(pppwire::fromMacRoman(one), back)) << b;
        EXPECT_EQ(back, one);
    }
}

} // namespace
