/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* libpppctl: the PPP controller's protocol as plain C functions, for any
 * program that talks to pppconfd. Every function returns a signed status: 0
 * for success, a positive error number from a failed system call (ENOENT or
 * ECONNREFUSED from PPPInit when no controller listens), the controller's
 * result code unchanged, or -1/-2 for the library's own failures. Failures
 * are reported by one line on standard error.
 *
 * The header compiles as C99 and as C++; the library's soname is
 * libpppctl.so.0, and pkg-config knows it as pppctl. */
#ifndef PPPCTL_PPPLIB_H
#define PPPCTL_PPPLIB_H

#ifdef __cplusplus
/* C++ callers get the wire types and constants of the controller's own
 * header, which this system's programs share. */
#include "pppctl/PPPMessages.h"
extern "C" {
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

/* The 20-byte header of every request, reply and event, in host byte order. */
typedef struct ppp_msg_hdr {
    uint16_t flags;  /* reserved, 0 in requests */
    uint16_t type;   /* message type (PPP_STATUS, ...) */
    uint32_t result; /* 0 = success, else the controller's failure code */
    uint32_t cookie; /* reserved; in an event header: the link's new phase */
    uint32_t link;   /* link reference, or PPP_LINK_NONE */
    uint32_t length; /* number of body bytes that follow the header */
} ppp_msg_hdr;

/* The reply body of PPP_STATUS: a phase word and a 32-byte union. */
typedef struct ppp_status {
    uint32_t phase;
    union {
        struct {
            uint32_t timeElapsed;
            uint32_t timeRemaining;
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
} ppp_status;

/* A compiler that laid these out differently could not talk to the
 * controller: the build fails instead. */
typedef char ppp_msg_hdr_is_20_bytes[sizeof(ppp_msg_hdr) == 20 ? 1 : -1];
typedef char ppp_status_is_36_bytes[sizeof(ppp_status) == 36 ? 1 : -1];

#define PPP_MSG_HDR_SIZE 20u

/* Message types. */
#define PPP_EVENT 1u
#define PPP_STATUS 2u
#define PPP_CONNECT 3u
#define PPP_DISCONNECT 5u
#define PPP_GETOPTION 6u
#define PPP_SETOPTION 7u
#define PPP_ENABLE_EVENT 8u
#define PPP_DISABLE_EVENT 9u
#define PPP_GETNBLINKS 11u
#define PPP_GETLINKBYINDEX 12u
#define PPP_LINKFORSERVICE 13u
#define PPP_LINKFORIFNAME 14u

/* The link field of requests that name no link. */
#define PPP_LINK_NONE 0xFFFFFFFFu
/* Option codes. */
#define PPP_OPT_SERVICEID 29u

/* Phases: idle, dialing (1 to 7), running, terminating. */
#define PPP_IDLE 0u
#define PPP_DIALING_FIRST 1u
#define PPP_DIALING_LAST 7u
#define PPP_RUNNING 8u
#define PPP_TERMINATING 9u
#endif

/* Opens a controller connection; on success *ref holds its descriptor. */
int32_t PPPInit(int32_t* ref);
int32_t PPPDispose(int32_t ref);

/* One exchange. When both reply and replyLength are given, the reply body
 * (allocated with malloc, NULL for an empty body) and its length are handed
 * to the caller, who frees it. */
int32_t PPPExec(int32_t ref, uint32_t link, uint32_t type, const void* request,
                uint32_t requestLength, void** reply, uint32_t* replyLength);

int32_t PPPConnect(int32_t ref, uint32_t link);
int32_t PPPDisconnect(int32_t ref, uint32_t link);
int32_t PPPGetNumberOfLinks(int32_t ref, uint32_t* count);
int32_t PPPGetLinkByIndex(int32_t ref, uint32_t index, uint32_t* link);
/* serviceID is UTF-8 text; NULL means no service ID. */
int32_t PPPGetLinkByServiceID(int32_t ref, const char* serviceID, uint32_t* link);
/* On success with a value, *data is a malloc'd buffer the caller frees. */
int32_t PPPGetOption(int32_t ref, uint32_t link, uint32_t option, void** data,
                     uint32_t* dataLength);
int32_t PPPSetOption(int32_t ref, uint32_t link, uint32_t option, const void* data,
                     uint32_t dataLength);
/* On success the record is copied to *status when status is not NULL. */
int32_t PPPStatus(int32_t ref, uint32_t link, ppp_status* status);
int32_t PPPEnableEvents(int32_t ref, uint32_t link, bool enable);
int32_t PPPEnableEvent(int32_t ref);
int32_t PPPDisableEvent(int32_t ref);
/* Blocks until an event header arrives. */
int32_t PPPWaitForEvent(int32_t ref, ppp_msg_hdr* header);

#ifdef __cplusplus
}
#endif

#endif
