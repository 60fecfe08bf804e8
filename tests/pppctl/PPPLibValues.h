/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The constants and the record layouts that PPPLib.h gives a C program, by
 * name: ppplib_c_values holds them as a C compiler sees that header, and the
 * same list expanded in C++ gives them as the controller's own header has
 * them. Compiles as C99 and as C++. */
#ifndef TESTS_PPPCTL_PPPLIBVALUES_H
#define TESTS_PPPCTL_PPPLIBVALUES_H

#include <stddef.h>

#include "pppctl/PPPLib.h"

/* One checked item: its name as source text and its value widened to unsigned long long.
   Constants, sizes and offsets of any integer type therefore fit one array and compare as plain
   numbers. */
struct ppplib_value {
    /* The stringized argument, such as "PPP_STATUS" or "offsetof(ppp_status, s.raw)", which pairs
       an entry of the C list with the same entry of the C++ one. */
    const char* name;
    /* The same cast is applied on both sides, so a value compares equal across the two compilers
       whenever the header gives them the same number. */
    unsigned long long value;
};

/* Fits the VALUE parameter of PPPLIB_SHARED_VALUES: VALUE(PPP_RUNNING) becomes {"PPP_RUNNING",
   (unsigned long long)(PPP_RUNNING)}. The trailing comma lets the whole list expand inside one
   array initializer. */
#define PPPLIB_VALUE(x) {#x, (unsigned long long)(x)},
/* #t between two literals merges into one string, so SIZE(ppp_status) is named
   "sizeof(ppp_status)". A size that differs between C and C++ shows padding or a member type read
   differently. */
#define PPPLIB_SIZE(t) {"sizeof(" #t ")", (unsigned long long)sizeof(t)},
/* Nested members such as s.connected.inBytes are measured from the start of the outer record, so
   the list also checks where each union member lands inside ppp_status. */
#define PPPLIB_OFFSET(t, m) {"offsetof(" #t ", " #m ")", (unsigned long long)offsetof(t, m)},

/* Every PPP_* constant of the header's C part, and every field's place. */
#define PPPLIB_SHARED_VALUES(VALUE, SIZE, OFFSET)                                                  \
    VALUE(PPP_MSG_HDR_SIZE)                                                                        \
    VALUE(PPP_EVENT)                                                                               \
    VALUE(PPP_STATUS)                                                                              \
    VALUE(PPP_CONNECT)                                                                             \
    VALUE(PPP_DISCONNECT)                                                                          \
    VALUE(PPP_GETOPTION)                                                                           \
    VALUE(PPP_SETOPTION)                                                                           \
    VALUE(PPP_ENABLE_EVENT)                                                                        \
    VALUE(PPP_DISABLE_EVENT)                                                                       \
    VALUE(PPP_GETNBLINKS)                                                                          \
    VALUE(PPP_GETLINKBYINDEX)                                                                      \
    VALUE(PPP_LINKFORSERVICE)                                                                      \
    VALUE(PPP_LINKFORIFNAME)                                                                       \
    VALUE(PPP_LINK_NONE)                                                                           \
    VALUE(PPP_OPT_SERVICEID)                                                                       \
    VALUE(PPP_IDLE)                                                                                \
    VALUE(PPP_DIALING_FIRST)                                                                       \
    VALUE(PPP_DIALING_LAST)                                                                        \
    VALUE(PPP_RUNNING)                                                                             \
    VALUE(PPP_TERMINATING)                                                                         \
    SIZE(ppp_msg_hdr)                                                                              \
    OFFSET(ppp_msg_hdr, flags)                                                                     \
    OFFSET(ppp_msg_hdr, type)                                                                      \
    OFFSET(ppp_msg_hdr, result)                                                                    \
    OFFSET(ppp_msg_hdr, cookie)                                                                    \
    OFFSET(ppp_msg_hdr, link)                                                                      \
    OFFSET(ppp_msg_hdr, length)                                                                    \
    SIZE(ppp_status)                                                                               \
    OFFSET(ppp_status, phase)                                                                      \
    OFFSET(ppp_status, s)                                                                          \
    OFFSET(ppp_status, s.connected.timeElapsed)                                                    \
    OFFSET(ppp_status, s.connected.timeRemaining)                                                  \
    OFFSET(ppp_status, s.connected.inBytes)                                                        \
    OFFSET(ppp_status, s.connected.inPackets)                                                      \
    OFFSET(ppp_status, s.connected.inErrors)                                                       \
    OFFSET(ppp_status, s.connected.outBytes)                                                       \
    OFFSET(ppp_status, s.connected.outPackets)                                                     \
    OFFSET(ppp_status, s.connected.outErrors)                                                      \
    OFFSET(ppp_status, s.disconnected.lastCause)                                                   \
    OFFSET(ppp_status, s.waitonbusy.timeRemaining)                                                 \
    OFFSET(ppp_status, s.raw)

#ifdef __cplusplus
extern "C" {
#endif
/* Given C linkage so that a C++ test links against the array that a C translation unit defines
   from the same list. The declaration carries no bound, so its length comes from
   ppplib_c_value_count. */
extern const struct ppplib_value ppplib_c_values[];
/* The number of entries in ppplib_c_values, which is the only bound a reader of the array has. */
extern const size_t ppplib_c_value_count;
#ifdef __cplusplus
}
#endif

#endif
