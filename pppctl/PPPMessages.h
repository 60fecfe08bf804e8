// SPDX-License-Identifier: LGPL-2.1-or-later
// The PPP controller's wire format: the 20-byte message header, the message
// types this system sends, the link-status record and the option codes.
// Client and controller share one machine, so every field is in host byte
// order and nothing is converted.
#pragma once

#include <cstddef>
#include <cstdint>

// Opens every request, every reply and every event.
struct ppp_msg_hdr {
    uint16_t flags;  // reserved, 0 in requests, not read in replies
    uint16_t type;   // message type (PPP_STATUS, ...)
    uint32_t result; // 0 = success, anything else is the controller's failure code
    uint32_t cookie; // reserved, 0 in requests; in an event header: the link's new phase
    uint32_t link;   // link reference, or PPP_LINK_NONE for requests that name no link
    uint32_t length; // number of body bytes that follow the header
};
static_assert(sizeof(ppp_msg_hdr) == 20, "the controller header is 20 bytes");
static_assert(offsetof(ppp_msg_hdr, type) == 2);
static_assert(offsetof(ppp_msg_hdr, result) == 4);
static_assert(offsetof(ppp_msg_hdr, cookie) == 8);
static_assert(offsetof(ppp_msg_hdr, link) == 12);
static_assert(offsetof(ppp_msg_hdr, length) == 16);

inline constexpr size_t PPP_MSG_HDR_SIZE = sizeof(ppp_msg_hdr);

// Message types.
inline constexpr uint16_t PPP_EVENT = 1; // unsolicited: a link changed phase
inline constexpr uint16_t PPP_STATUS = 2;
inline constexpr uint16_t PPP_CONNECT = 3;
inline constexpr uint16_t PPP_DISCONNECT = 5;
inline constexpr uint16_t PPP_GETOPTION = 6;
inline constexpr uint16_t PPP_SETOPTION = 7;
inline constexpr uint16_t PPP_ENABLE_EVENT = 8;
inline constexpr uint16_t PPP_DISABLE_EVENT = 9;
inline constexpr uint16_t PPP_GETNBLINKS = 11;
inline constexpr uint16_t PPP_GETLINKBYINDEX = 12;
inline constexpr uint16_t PPP_LINKFORSERVICE = 13;
inline constexpr uint16_t PPP_LINKFORIFNAME = 14;
// The link's connection as this controller counts it: an identity, a
// wall-clock start and 64-bit counts, with the link's last ended connection
// and its final counts (ppp_connection_status). A controller that does not
// know it answers EOPNOTSUPP, and clients fall back to PPP_STATUS.
inline constexpr uint16_t PPP_CONNECTION_STATUS = 40;

// The link field of requests that name no link.
inline constexpr uint32_t PPP_LINK_NONE = 0xFFFFFFFFu;

// Option codes.
inline constexpr uint32_t PPP_OPT_SERVICEID = 29;

// Phases. Only PPP_RUNNING is interpreted by the clients; the controller
// passes through the dialing phases on the way up and the terminating one on
// the way down.
inline constexpr uint32_t PPP_IDLE = 0;
inline constexpr uint32_t PPP_DIALING_FIRST = 1;
inline constexpr uint32_t PPP_DIALING_LAST = 7;
inline constexpr uint32_t PPP_RUNNING = 8;
inline constexpr uint32_t PPP_TERMINATING = 9;

// The word a person reads for a phase, in pppctl's output and the
// controller's log. A phase no controller of this system sends is "unknown".
constexpr const char* ppp_phase_name(uint32_t phase) {
    if (phase == PPP_IDLE)
        return "idle";
    if (phase >= PPP_DIALING_FIRST && phase <= PPP_DIALING_LAST)
        return "dialing";
    if (phase == PPP_RUNNING)
        return "running";
    if (phase == PPP_TERMINATING)
        return "terminating";
    return "unknown";
}

// The reply body of PPP_STATUS: a phase word and a 32-byte union.
struct ppp_status {
    uint32_t phase;
    union {
        // Valid in phase PPP_RUNNING.
        struct {
            uint32_t timeElapsed;   // seconds since the link came up
            uint32_t timeRemaining; // seconds before a time limit hangs up, 0 for none
            uint32_t inBytes;
            uint32_t inPackets;
            uint32_t inErrors;
            uint32_t outBytes;
            uint32_t outPackets;
            uint32_t outErrors;
        } connected;
        struct {
            uint32_t lastCause;
        } disconnected;
        struct {
            uint32_t timeRemaining;
        } waitonbusy;
        uint8_t raw[32];
    } s;
};
static_assert(sizeof(ppp_status) == 36, "the status record is 36 bytes");
static_assert(offsetof(ppp_status, s.connected.timeElapsed) == 4);
static_assert(offsetof(ppp_status, s.connected.timeRemaining) == 8);
static_assert(offsetof(ppp_status, s.connected.inBytes) == 12);
static_assert(offsetof(ppp_status, s.connected.outBytes) == 24);
static_assert(offsetof(ppp_status, s.connected.outErrors) == 32);

// The reply body of PPP_CONNECTION_STATUS. Connection identities are
// random, never 0, and stay with a connection across restarts of the
// controller and of whatever runs the link; 0 means "none". Counts are the
// bytes the link moved since that connection began. Later versions only
// append fields: a client reads the fields it knows from a body at least
// kConnectionStatusSize long whose version is at least 1.
struct ppp_connection_status {
    uint32_t version; // PPP_CONNECTION_STATUS_VERSION
    uint32_t phase;
    // The running connection (phase PPP_RUNNING); all 0 otherwise.
    uint64_t connectionID;
    int64_t startTime; // seconds since 1970-01-01 UTC
    uint64_t timeElapsed;
    uint64_t inBytes;
    uint64_t outBytes;
    // The link's last connection that ended, kept until the next one ends;
    // endedID 0 when there is none.
    uint64_t endedID;
    int64_t endedStartTime;
    uint64_t endedDuration; // seconds
    uint64_t endedInBytes;
    uint64_t endedOutBytes;
};
inline constexpr uint32_t PPP_CONNECTION_STATUS_VERSION = 1;
inline constexpr size_t kConnectionStatusSize = sizeof(ppp_connection_status);
static_assert(sizeof(ppp_connection_status) == 88);
static_assert(offsetof(ppp_connection_status, connectionID) == 8);
static_assert(offsetof(ppp_connection_status, endedID) == 48);

// Largest reply body a client accepts; a larger announcement means the stream
// is corrupt or the peer is not a controller.
inline constexpr uint32_t PPP_MAX_REPLY_BODY = 1u << 20;
// Largest request body the controller accepts.
inline constexpr uint32_t PPP_MAX_REQUEST_BODY = 4096;

// The finished connections of one service, from the controller's journal:
// the request body is a ppp_ended_request followed by the service ID's
// bytes, its link field PPP_LINK_NONE. The reply body is a ppp_ended_reply
// followed by `count` ppp_ended_connection records, by end time; `more` is 1
// when others followed (ask again from the last one's end). A controller
// that keeps no journal answers EOPNOTSUPP.
inline constexpr uint16_t PPP_ENDED_CONNECTIONS = 41;
// The controller's metrics in the Prometheus text format; no request body,
// the reply body is the text.
inline constexpr uint16_t PPP_METRICS = 42;

struct ppp_ended_request {
    int64_t since; // seconds since 1970-01-01 UTC: connections that ended then or later
    uint32_t max;  // at most this many records in the reply; 0: the controller's own cap
    uint32_t reserved;
};
static_assert(sizeof(ppp_ended_request) == 16);

struct ppp_ended_reply {
    uint32_t version; // PPP_ENDED_VERSION; later versions only append fields
    uint32_t count;
    uint32_t more;
    uint32_t recordSize; // sizeof(ppp_ended_connection) of that version
};
static_assert(sizeof(ppp_ended_reply) == 16);
inline constexpr uint32_t PPP_ENDED_VERSION = 1;

struct ppp_ended_connection {
    uint64_t connectionID; // random, never 0
    int64_t startTime;     // seconds since 1970-01-01 UTC
    uint64_t duration;     // seconds
    uint64_t inBytes;
    uint64_t outBytes;
};
static_assert(sizeof(ppp_ended_connection) == 40);
