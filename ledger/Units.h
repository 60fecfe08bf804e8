// SPDX-License-Identifier: GPL-2.0-or-later
// Data sizes in decimal units, as carriers count them: 1 kB = 1,000 bytes,
// 1 MB = 10^6, 1 GB = 10^9, 1 TB = 10^12. Used by the data plans and the usage
// figures; the connection table and its reports keep their own binary form.
// What people type may also be in binary units (1 MiB = 2^20 bytes, as some
// carriers and most file managers count); sizes are always written decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ledger::units {

// Why a size was refused, for callers that word the reason themselves.
enum class SizeError {
    None,
    Missing,       // nothing but blanks
    Negative,      // a minus sign
    NotANumber,    // no digits where the number belongs
    UnknownUnit,   // a unit it does not know, or anything else after the number
    NotWholeBytes, // "1.5" bytes, "0.1 kB" with more places than the unit has
    TooLarge,      // beyond 2^64 - 1 bytes
};

// Reads "500MB", "10GB", "1.5 GB", "2 kB", "1 GiB" or a plain number of bytes
// ("1234", "1234 B"). Units: B, kB (or KB, k), MB (M), GB (G), TB (T), PB (P),
// and the binary KiB, MiB, GiB, TiB, PiB, in any case; a space may stand
// between number and unit. Binary sizes are converted exactly: "1.5 MiB" is
// 1572864 bytes. Refused, with the reason in *error (and its kind in *kind):
// empty text, a sign, anything but digits and one decimal point, a unit it
// does not know, a size that is not a whole number of bytes, or one beyond
// 2^64 - 1 bytes.
std::optional<uint64_t> parseSize(std::string_view text, std::string* error = nullptr,
                                  SizeError* kind = nullptr);

// Three significant digits in the largest unit that keeps at least 1:
// "0 B", "999 B", "1 kB", "1.5 MB", "12.3 GB", "123 GB", "18.4 EB".
std::string formatSize(uint64_t bytes);

// A share in tenths of a percent as "85.0".
std::string formatTenths(uint64_t tenths);

} // namespace ledger::units
