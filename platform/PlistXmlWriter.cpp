// SPDX-License-Identifier: GPL-2.0-or-later
// The XML property-list writer: the standard XML property list 1.0 that
// libplist and other readers accept, every integer and date exact.
#include "platform/PlistInternal.h"
#include "platform/Utf8.h"

#include <charconv>
#include <cmath>

namespace platform {
namespace plist_detail {

namespace {

// Copies text into XML character data: markup characters escaped, and any
// byte sequence that is not valid UTF-8 or not allowed in XML replaced by
// U+FFFD, so the file stays well-formed for every reader.
void appendEscaped(std::string_view s, std::string& out) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
            case '\n':
                out += static_cast<char>(c);
                break;
            default:
                if (c < 0x20)
                    out += kReplacement;
                else
                    out += static_cast<char>(c);
            }
            ++p;
            continue;
        }
        const size_t at = static_cast<size_t>(p - begin);
        size_t next = at;
        const auto cp = utf8::decode(s, next);
        // XML allows neither U+FFFE nor U+FFFF.
        if (cp && *cp != 0xFFFE && *cp != 0xFFFF) {
            out.append(s.substr(at, next - at));
            p = begin + next;
        } else {
            out += kReplacement;
            ++p;
        }
    }
}

// <integer>: signed, or unsigned past the signed range.
void appendInteger(const Value& value, std::string& out) {
    char buf[32];
    char* end;
    if (auto i = value.asInteger())
        end = std::to_chars(buf, buf + sizeof buf, *i).ptr;
    else
        end = std::to_chars(buf, buf + sizeof buf, *value.asUnsigned()).ptr;
    out += "<integer>";
    out.append(buf, end);
    out += "</integer>\n";
}

// <real>: the shortest text that reads back the same, and the names of the
// values that have no digits.
void appendReal(double r, std::string& out) {
    out += "<real>";
    if (std::isnan(r)) {
        out += "nan";
    } else if (std::isinf(r)) {
        out += r > 0 ? "+infinity" : "-infinity";
    } else {
        char buf[64];
        auto end = std::to_chars(buf, buf + sizeof buf, r).ptr;
        out.append(buf, end);
    }
    out += "</real>\n";
}

} // namespace

void writeValue(const Value& value, size_t depth, std::string& out) {
    auto indent = [&](size_t n) { out.append(n, '\t'); };
    indent(depth);
    switch (value.type()) {
    case Value::Type::Dictionary: {
        const Dictionary& d = *value.asDictionary();
        if (d.empty()) {
            out += "<dict/>\n";
            break;
        }
        out += "<dict>\n";
        for (const auto& [key, child] : d) {
            indent(depth + 1);
            out += "<key>";
            appendEscaped(key, out);
            out += "</key>\n";
            writeValue(child, depth + 1, out);
        }
        indent(depth);
        out += "</dict>\n";
        break;
    }
    case Value::Type::Array: {
        const Array& a = *value.asArray();
        if (a.empty()) {
            out += "<array/>\n";
            break;
        }
        out += "<array>\n";
        for (const auto& child : a)
            writeValue(child, depth + 1, out);
        indent(depth);
        out += "</array>\n";
        break;
    }
    case Value::Type::String:
        out += "<string>";
        appendEscaped(*value.asString(), out);
        out += "</string>\n";
        break;
    case Value::Type::Integer:
        appendInteger(value, out);
        break;
    case Value::Type::Real:
        appendReal(*value.asReal(), out);
        break;
    case Value::Type::Boolean:
        out += *value.asBoolean() ? "<true/>\n" : "<false/>\n";
        break;
    case Value::Type::Date:
        out += "<date>";
        out += formatDate(value.asDate()->seconds);
        out += "</date>\n";
        break;
    case Value::Type::Data:
        out += "<data>";
        encodeBase64(*value.asData(), out);
        out += "</data>\n";
        break;
    }
}

} // namespace plist_detail

std::string toXml(const Value& value) {
    std::string out;
    out.reserve(256);
    out += plist_detail::kXmlPrologue;
    plist_detail::writeValue(value, 0, out);
    out += plist_detail::kXmlEpilogue;
    return out;
}

} // namespace platform
