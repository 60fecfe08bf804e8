// SPDX-License-Identifier: LGPL-2.1-or-later
// The controller's messages as bytes: requests the clients send, replies and
// events the controller sends back, the 32-bit words inside their bodies, and
// the Mac OS Roman text in which service IDs travel. No I/O happens here; the
// clients' transport and the controller both frame their bytes through it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pppctl/PPPMessages.h"

namespace pppwire {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The 20 bytes of a header, and the header at the front of `bytes` (nothing
// when fewer than 20 bytes are there).
std::array<uint8_t, PPP_MSG_HDR_SIZE> encodeHeader(const ppp_msg_hdr& header);
std::optional<ppp_msg_hdr> decodeHeader(std::span<const uint8_t> bytes);

// A request: a header with only type, link and body length set, then the body.
Bytes encodeRequest(uint16_t type, uint32_t link, std::span<const uint8_t> body = {});
inline Bytes encodeRequest(uint16_t type, uint32_t link, std::string_view body) {
    return encodeRequest(type, link, asBytes(body));
}

// The controller's answer to `request`: its type and link, the result code,
// then the body.
void appendReply(Bytes& out, const ppp_msg_hdr& request, uint32_t result,
                 std::span<const uint8_t> body = {});
// An event: a body-less header that carries the link's new phase in its cookie.
void appendEvent(Bytes& out, uint32_t link, uint32_t phase);

// Words in bodies (a link reference, a count, an index, an option code).
std::array<uint8_t, sizeof(uint32_t)> encodeWord(uint32_t word);
// The word at the front of `bytes`; nothing when fewer than 4 bytes are there.
std::optional<uint32_t> leadingWord(std::span<const uint8_t> bytes);
// The word that is the whole body; nothing unless the body is exactly 4 bytes.
std::optional<uint32_t> wordBody(std::span<const uint8_t> body);

// A status reply body; decoding gives nothing unless it is exactly one record.
std::array<uint8_t, sizeof(ppp_status)> encodeStatus(const ppp_status& status);
std::optional<ppp_status> decodeStatus(std::span<const uint8_t> body);
// A connection-status reply body; decoding gives nothing for a body shorter
// than the fields this code knows or of version 0, and ignores fields a
// later version appends.
std::array<uint8_t, sizeof(ppp_connection_status)>
encodeConnectionStatus(const ppp_connection_status& status);
std::optional<ppp_connection_status> decodeConnectionStatus(std::span<const uint8_t> body);
// What an old-style status record says in the connection-status form: no
// identity (0), no start, no ended connection, the 32-bit counts as they are.
ppp_connection_status connectionStatusOf(const ppp_status& status);

// Mac OS Roman bytes of UTF-8 text; false when the text is not valid UTF-8 or
// holds a character that encoding lacks.
bool toMacRoman(std::string_view utf8, std::string& out);
// UTF-8 text of Mac OS Roman bytes (every byte has a character).
std::string fromMacRoman(std::string_view bytes);

// The journal's finished connections: a request for one service's since a
// time, and the reply. Decoding gives nothing for a body that does not hold
// what its header announces; a record larger than this version's (a later
// controller) is read for the fields known here.
struct EndedRequest {
    int64_t since = 0;
    uint32_t max = 0;
    std::string serviceID;
};
Bytes encodeEndedRequest(const EndedRequest& request);
std::optional<EndedRequest> decodeEndedRequest(std::span<const uint8_t> body);
struct EndedReply {
    std::vector<ppp_ended_connection> connections;
    bool more = false;
};
Bytes encodeEndedReply(const EndedReply& reply);
std::optional<EndedReply> decodeEndedReply(std::span<const uint8_t> body);

} // namespace pppwire
