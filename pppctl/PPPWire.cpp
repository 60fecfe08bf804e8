// SPDX-License-Identifier: LGPL-2.1-or-later
#include "pppctl/PPPWire.h"

#include <algorithm>
#include <cstring>

#include "platform/Utf8.h"

namespace pppwire {

namespace {

// Mac OS Roman, the 8-bit encoding in which controllers hand out service IDs.
// Unicode code points of the bytes 0x80..0xFF.
constexpr std::array<uint16_t, 128> kHighHalf = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The 20-byte header and then the body, back to back, which is the layout of every message on the
// wire.
void appendMessage(Bytes& out, const ppp_msg_hdr& header, std::span<const uint8_t> body) {
    const auto bytes = encodeHeader(header);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

// Client and controller share one machine: every field travels in host byte
// order, so encoding is a copy of the in-memory layout.
std::array<uint8_t, PPP_MSG_HDR_SIZE> encodeHeader(const ppp_msg_hdr& header) {
    std::array<uint8_t, PPP_MSG_HDR_SIZE> bytes;
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Only the first PPP_MSG_HDR_SIZE bytes are read; a longer span's extra bytes are ignored, and a
// shorter one gives nothing.
std::optional<ppp_msg_hdr> decodeHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < PPP_MSG_HDR_SIZE)
        return std::nullopt;
    ppp_msg_hdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

Bytes encodeRequest(uint16_t type, uint32_t link, std::span<const uint8_t> body) {
    // Value-initialised, so flags, result and cookie go out as 0, as requests require; length
    // comes from the body, so it always matches the bytes sent.
    ppp_msg_hdr header{};
    header.type = type;
    header.link = link;
    header.length = static_cast<uint32_t>(body.size());
    Bytes out;
    out.reserve(sizeof header + body.size());
    appendMessage(out, header, body);
    return out;
}

void appendReply(Bytes& out, const ppp_msg_hdr& request, uint32_t result,
                 std::span<const uint8_t> body) {
    // The reply carries the request's type and link back, so a client can match it; flags and
    // cookie stay 0.
    ppp_msg_hdr header{};
    header.type = request.type;
    header.result = result;
    header.link = request.link;
    header.length = static_cast<uint32_t>(body.size());
    appendMessage(out, header, body);
}

// Events carry no body: the new phase travels in the cookie field and length stays 0.
void appendEvent(Bytes& out, uint32_t link, uint32_t phase) {
    ppp_msg_hdr header{};
    header.type = PPP_EVENT;
    header.cookie = phase;
    header.link = link;
    appendMessage(out, header, {});
}

std::array<uint8_t, sizeof(uint32_t)> encodeWord(uint32_t word) {
    std::array<uint8_t, sizeof word> bytes;
    std::memcpy(bytes.data(), &word, sizeof word);
    return bytes;
}

// Takes the first four bytes in host order and ignores the rest; wordBody below instead insists on
// a body of exactly one word.
std::optional<uint32_t> leadingWord(std::span<const uint8_t> bytes) {
    uint32_t word;
    if (bytes.size() < sizeof word)
        return std::nullopt;
    std::memcpy(&word, bytes.data(), sizeof word);
    return word;
}

std::optional<uint32_t> wordBody(std::span<const uint8_t> body) {
    if (body.size() != sizeof(uint32_t))
        return std::nullopt;
    return leadingWord(body);
}

std::array<uint8_t, sizeof(ppp_status)> encodeStatus(const ppp_status& status) {
    std::array<uint8_t, sizeof status> bytes;
    std::memcpy(bytes.data(), &status, sizeof status);
    return bytes;
}

std::optional<ppp_status> decodeStatus(std::span<const uint8_t> body) {
    // A PPP_STATUS body must be exactly 36 bytes; any other size is refused rather than padded or
    // truncated.
    if (body.size() != sizeof(ppp_status))
        return std::nullopt;
    ppp_status status;
    std::memcpy(&status, body.data(), sizeof status);
    return status;
}

std::array<uint8_t, sizeof(ppp_connection_status)>
encodeConnectionStatus(const ppp_connection_status& status) {
    std::array<uint8_t, sizeof status> bytes;
    std::memcpy(bytes.data(), &status, sizeof status);
    return bytes;
}

std::optional<ppp_connection_status> decodeConnectionStatus(std::span<const uint8_t> body) {
    // Unlike decodeStatus, a longer body is accepted and only its first 88 bytes are read, since
    // later versions append fields. Version 0, the value connectionStatusOf leaves in its records,
    // is refused.
    if (body.size() < sizeof(ppp_connection_status))
        return std::nullopt;
    ppp_connection_status status;
    std::memcpy(&status, body.data(), sizeof status);
    if (status.version == 0)
        return std::nullopt;
    return status;
}

ppp_connection_status connectionStatusOf(const ppp_status& status) {
    // Zero-filled, so version, identity, start time and the ended connection stay 0. Only a
    // running link gets its 32-bit elapsed time and byte counts, widened to 64 bits.
    ppp_connection_status out{};
    out.phase = status.phase;
    if (status.phase == PPP_RUNNING) {
        out.timeElapsed = status.s.connected.timeElapsed;
        out.inBytes = status.s.connected.inBytes;
        out.outBytes = status.s.connected.outBytes;
    }
    return out;
}

bool toMacRoman(std::string_view utf8, std::string& out) {
    // out is cleared first; on a false return it holds the bytes converted before the failing
    // character.
    out.clear();
    size_t i = 0;
    while (i < utf8.size()) {
        auto cp = platform::utf8::decode(utf8, i);
        if (!cp)
            return false;
        // Code points below 0x80 are the same single byte in both encodings.
        if (*cp < 0x80) {
            out += static_cast<char>(*cp);
            continue;
        }
        // A code point at position k of the table becomes the byte 0x80 + k; one not in the table
        // makes the conversion fail.
        auto found = std::find(kHighHalf.begin(), kHighHalf.end(), *cp);
        if (found == kHighHalf.end())
            return false;
        out += static_cast<char>(0x80 + (found - kHighHalf.begin()));
    }
    return true;
}

// Every byte maps to one code point, so this direction never fails.
std::string fromMacRoman(std::string_view bytes) {
    std::string out;
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        platform::utf8::append(b < 0x80 ? b : kHighHalf[b - 0x80], out);
    }
    return out;
}

Bytes encodeEndedRequest(const EndedRequest& request) {
    // Value-initialised, so reserved goes out as 0, which decodeEndedRequest demands.
    ppp_ended_request head{};
    head.since = request.since;
    head.max = request.max;
    Bytes body(sizeof head);
    std::memcpy(body.data(), &head, sizeof head);
    // The service ID follows the 16-byte head with no terminator; its length is the body length
    // minus 16.
    body.insert(body.end(), request.serviceID.begin(), request.serviceID.end());
    return encodeRequest(PPP_ENDED_CONNECTIONS, PPP_LINK_NONE, body);
}

std::optional<EndedRequest> decodeEndedRequest(std::span<const uint8_t> body) {
    ppp_ended_request head{};
    // A body of 16 bytes or less is refused, so a decoded request always has a service ID of at
    // least one byte.
    if (body.size() <= sizeof head)
        return std::nullopt;
    std::memcpy(&head, body.data(), sizeof head);
    if (head.reserved != 0)
        return std::nullopt;
    EndedRequest request;
    request.since = head.since;
    request.max = head.max;
    request.serviceID.assign(reinterpret_cast<const char*>(body.data()) + sizeof head,
                             body.size() - sizeof head);
    return request;
}

// Builds only the reply body, not a whole message: 3 connections make 16 + 3 × 40 = 136 bytes.
Bytes encodeEndedReply(const EndedReply& reply) {
    ppp_ended_reply head{};
    head.version = PPP_ENDED_VERSION;
    head.count = static_cast<uint32_t>(reply.connections.size());
    head.more = reply.more ? 1 : 0;
    head.recordSize = sizeof(ppp_ended_connection);
    Bytes body(sizeof head + reply.connections.size() * sizeof(ppp_ended_connection));
    std::memcpy(body.data(), &head, sizeof head);
    // The copy is skipped for an empty vector, whose data() may be null.
    if (!reply.connections.empty())
        std::memcpy(body.data() + sizeof head, reply.connections.data(),
                    reply.connections.size() * sizeof(ppp_ended_connection));
    return body;
}

std::optional<EndedReply> decodeEndedReply(std::span<const uint8_t> body) {
    ppp_ended_reply head{};
    if (body.size() < sizeof head)
        return std::nullopt;
    std::memcpy(&head, body.data(), sizeof head);
    // recordSize may exceed 40 when a later version appends to each record. The division checks
    // that count records fit without multiplying, and recordSize of at least 40 rules out dividing
    // by zero. For a body of 16 + 100 bytes with recordSize 48, 100 / 48 = 2, so a count of 3 is
    // refused.
    if (head.version < 1 || head.recordSize < sizeof(ppp_ended_connection) ||
        (body.size() - sizeof head) / head.recordSize < head.count)
        return std::nullopt;
    EndedReply reply;
    reply.more = head.more != 0;
    reply.connections.resize(head.count);
    // Records are stepped through at recordSize, but only the first 40 bytes of each are copied;
    // bytes past count records are ignored.
    for (uint32_t i = 0; i < head.count; ++i)
        std::memcpy(&reply.connections[i], body.data() + sizeof head + size_t(i) * head.recordSize,
                    sizeof(ppp_ended_connection));
    return reply;
}

} // namespace pppwire
