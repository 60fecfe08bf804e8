/* SPDX-License-Identifier: GPL-2.0-or-later */
/* PPPLib.h as a C program includes it: its own copies of the constants and
 * records, not the C++ header's. */
#include "tests/pppctl/PPPLibValues.h"

#ifdef __cplusplus
#error "this file checks the header's C part: compile it as C"
#endif

const struct ppplib_value ppplib_c_values[] = {
    PPPLIB_SHARED_VALUES(PPPLIB_VALUE, PPPLIB_SIZE, PPPLIB_OFFSET)};
const size_t ppplib_c_value_count = sizeof ppplib_c_values / sizeof ppplib_c_values[0];
