// SPDX-License-Identifier: GPL-2.0-or-later
#include "ledger/Units.h"

#include <cctype>

namespace ledger::units {

namespace {

using u128 = unsigned __int128;

constexpr uint64_t kMax = UINT64_MAX;

struct Unit {
    std::string_view names[2];
    uint64_t factor;
};

constexpr Unit kUnits[] = {
    {{"b", "b"}, 1},
    {{"kb", "k"}, 1'000},
    {{"mb", "m"}, 1'000'000},
    {{"gb", "g"}, 1'000'000'000},
    {{"tb", "t"}, 1'000'000'000'000},
    {{"pb", "p"}, 1'000'000'000'000'000},
    {{"kib", "kib"}, uint64_t{1} << 10},
    {{"mib", "mib"}, uint64_t{1} << 20},
    {{"gib", "gib"}, uint64_t{1} << 30},
    {{"tib", "tib"}, uint64_t{1} << 40},
    {{"pib", "pib"}, uint64_t{1} << 50},
};

struct Failure {
    std::string* error;
    SizeError* kind;
    std::nullopt_t operator()(SizeError why, std::string message) const {
        if (error)
            *error = std::move(message);
        if (kind)
            *kind = why;
        return std::nullopt;
    }
};

std::optional<uint64_t> factorOf(std::string_view unit) {
    std::string lower;
    for (char c : unit)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty())
        return 1;
    for (const Unit& u : kUnits)
        for (std::string_view name : u.names)
            if (name == lower)
                return u.factor;
    return std::nullopt;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::optional<uint64_t> parseSize(std::string_view text, std::string* error, SizeError* kind) {
    const Failure fail{error, kind};
    if (kind)
        *kind = SizeError::None;
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return fail(SizeError::Missing, "a size is missing");
    if (text.front() == '-')
        return fail(SizeError::Negative, "a size cannot be negative");

    // The number: digits, then at most one point and more digits. Kept as
    // text so "1.5 GB" is exact, with no binary fraction in between.
    size_t i = 0;
    std::string_view whole, fraction;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
        ++i;
    whole = text.substr(0, i);
    if (i < text.size() && text[i] == '.') {
        const size_t begin = ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        fraction = text.substr(begin, i - begin);
    }
    if (whole.empty() && fraction.empty())
        return fail(SizeError::NotANumber, "\"" + std::string(text) + "\" is not a size");
    std::string_view unit = text.substr(i);
    while (!unit.empty() && isSpace(unit.front()))
        unit.remove_prefix(1);
    const auto factor = factorOf(unit);
    if (!factor)
        return fail(SizeError::UnknownUnit, "unknown unit \"" + std::string(unit) +
                                                "\" (use B, kB, MB, GB, TB or MiB, GiB)");

    const std::string tooLarge = "\"" + std::string(text) + "\" is too large";
    u128 bytes = 0;
    for (char c : whole) {
        bytes = bytes * 10 + static_cast<unsigned>(c - '0');
        if (bytes * *factor > kMax)
            return fail(SizeError::TooLarge, tooLarge);
    }
    bytes *= *factor;
    // The fraction in bytes: digits times the unit, over 10 per digit. More
    // digits than the unit has places cannot be a whole number of bytes
    // unless they are zeros.
    u128 numerator = 0, denominator = 1;
    for (char c : fraction) {
        if (denominator > kMax) {
            if (c != '0')
                return fail(SizeError::NotWholeBytes,
                            "\"" + std::string(text) + "\" is not a whole number of bytes");
            continue;
        }
        numerator = numerator * 10 + static_cast<unsigned>(c - '0');
        denominator *= 10;
    }
    const u128 scaled = numerator * *factor;
    if (scaled % denominator != 0)
        return fail(SizeError::NotWholeBytes,
                    "\"" + std::string(text) + "\" is not a whole number of bytes");
    bytes += scaled / denominator;
    if (bytes > kMax)
        return fail(SizeError::TooLarge, tooLarge);
    return static_cast<uint64_t>(bytes);
}

std::string formatSize(uint64_t bytes) {
    static constexpr const char* kNames[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000)
        return std::to_string(bytes) + " B";
    int unit = 0;
    u128 factor = 1;
    while (unit < 6 && bytes >= factor * 1000) {
        factor *= 1000;
        ++unit;
    }
    // Three significant digits, rounded in integers: the value has 1 to 3
    // digits before the point, the rest go after it.
    const u128 whole = bytes / factor;
    int places = whole >= 100 ? 0 : whole >= 10 ? 1 : 2;
    u128 scale = places == 2 ? 100 : places == 1 ? 10 : 1;
    u128 rounded = (u128(bytes) * scale + factor / 2) / factor;
    if (rounded >= 1000) {
        // Rounding carried into a fourth digit (9.995 MB, 999.5 MB): the value
        // is a power of ten, so one place fewer is exact; past 999 it is 1 of
        // the next unit.
        rounded /= 10;
        if (places > 0) {
            --places;
            scale /= 10;
        } else {
            ++unit;
            places = 2;
            scale = 100;
        }
    }
    std::string text = std::to_string(static_cast<uint64_t>(rounded / scale));
    if (places > 0) {
        std::string tail = std::to_string(static_cast<uint64_t>(rounded % scale));
        tail.insert(0, static_cast<size_t>(places) - tail.size(), '0');
        while (!tail.empty() && tail.back() == '0')
            tail.pop_back();
        if (!tail.empty())
            text += "." + tail;
    }
    return text + " " + kNames[unit];
}

std::string formatTenths(uint64_t tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

} // namespace ledger::units
