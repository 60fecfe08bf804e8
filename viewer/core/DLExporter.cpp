// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/DLExporter.h"

#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "viewer/core/JsonWriter.h"
#include "viewer/core/ReportFormats.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Built on first call and empty until setBeep installs a function, so until then beep() falls back
// to the bell on standard error.
DLExporter::Beep& beepFunction() {
    static DLExporter::Beep beep;
    return beep;
}

// C0 and C1 control characters and DEL, but for the tab and the newline that
// plain text holds.
bool isControl(char32_t c) {
    // The tab and the newline stay as they are; every other character the platform counts as
    // control is treated as one here.
    return c != '\t' && c != '\n' && platform::utf8::isControl(c);
}

} // namespace

// Walks the text byte by byte. The four markup characters become named references, and any other
// printable ASCII byte is copied. Everything else goes through decodeOrReplace, which moves i past
// the bytes it read, because that branch has no step of its own. For example "é" (bytes C3 A9)
// becomes "&#233;".
std::string DLExporter::escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        switch (c) {
        case '&':
            out += "&amp;";
            ++i;
            continue;
        case '<':
            out += "&lt;";
            ++i;
            continue;
        case '>':
            out += "&gt;";
            ++i;
            continue;
        case '"':
            out += "&quot;";
            ++i;
            continue;
        default:
            break;
        }
        // The cast keeps bytes from 0x80 up from reading as negative chars. A tab passes here
        // unchanged, while ESC (0x1B) goes on to the decoding below and comes out as "&#65533;".
        if (static_cast<unsigned char>(c) < 0x80 && !isControl(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
            continue;
        }
        // The document declares iso-8859-1; a reference by code point reads
        // right under any character set and keeps the file 7-bit.
        // Anything malformed takes one byte and reads as U+FFFD, and so does
        // a control character: a browser shows none of them, a terminal or a
        // pager showing the file acts on them.
        char32_t codePoint = platform::utf8::decodeOrReplace(text, i);
        if (isControl(codePoint))
            codePoint = platform::utf8::kReplacement;
        // The code point is written in decimal, whatever its size.
        out += "&#" + std::to_string(static_cast<uint32_t>(codePoint)) + ";";
    }
    return out;
}

// Only the HTML and JSON documents carry the configuration and port names; the text and CSV
// reports pass empty names.
std::string DLExporter::htmlReport(const DLConnections& connections, std::string_view portName,
                                   std::string_view confName) {
    return reportDocument(*findReportFormat("html"), {confName, portName},
                          connections.connections());
}

std::string DLExporter::textReport(const DLConnections& connections) {
    return reportDocument(*findReportFormat("text"), {}, connections.connections());
}

std::string DLExporter::csvReport(const DLConnections& connections) {
    return reportDocument(*findReportFormat("csv"), {}, connections.connections());
}

std::string DLExporter::jsonReport(const DLConnections& connections, std::string_view portName,
                                   std::string_view confName) {
    return reportDocument(*findReportFormat("json"), {confName, portName},
                          connections.connections());
}

// Two extra bytes are reserved for the quotes; escapes can still make the result longer.
std::string DLExporter::jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    JsonWriter::appendQuoted(text, out);
    return out;
}

platform::ReplaceResult DLExporter::saveDocument(const std::string& path,
                                                 std::string_view document) {
    return platform::writeOutput(path, document);
}

// errno is cleared first so that a failure which sets none is kept as 0, which reason() words as
// "the reason is unknown". It is read right after the write, before any other call can overwrite
// it.
DLExporter::WriteResult DLExporter::saveReport(const std::string& path, std::string_view document) {
    errno = 0;
    WriteResult result;
    result.status = saveDocument(path, document);
    if (result.status != platform::ReplaceResult::Written)
        result.error = errno;
    return result;
}

// For NotAFile, the system's own message is used only when errno was EISDIR. Failed falls through
// to the text of the saved errno.
std::string DLExporter::WriteResult::reason() const {
    switch (status) {
    case platform::ReplaceResult::Written:
        return {};
    case platform::ReplaceResult::RefusedLink:
        return "it is a symbolic link that another user placed in a shared folder";
    case platform::ReplaceResult::NotAFile:
        return error == EISDIR ? std::strerror(EISDIR)
                               : "it is neither a file nor a device or pipe to write to";
    case platform::ReplaceResult::Failed:
        break;
    }
    return error != 0 ? std::strerror(error) : "the reason is unknown";
}

// Only a failed write sounds the beep; the result goes back unchanged either way.
DLExporter::WriteResult DLExporter::writeReport(const std::string& path,
                                                std::string_view document) {
    WriteResult result = saveReport(path, document);
    if (!result)
        beep();
    return result;
}

// Both exports read the shared model at the moment of the call.
DLExporter::WriteResult DLExporter::exportHTML(const std::string& path, const std::string& portName,
                                               const std::string& confName) {
    return writeReport(path, htmlReport(DLConnections::sharedInstance(), portName, confName));
}

DLExporter::WriteResult DLExporter::exportText(const std::string& path) {
    return writeReport(path, textReport(DLConnections::sharedInstance()));
}

// The previous function is moved out before the new one goes in. Passing an empty function brings
// back the bell, because beep() tests whether one is installed.
DLExporter::Beep DLExporter::setBeep(Beep beep) {
    Beep previous = std::move(beepFunction());
    beepFunction() = std::move(beep);
    return previous;
}

// Without an installed function it writes BEL to standard error and flushes it, so the bell sounds
// now even if standard error is buffered.
void DLExporter::beep() {
    if (const Beep& installed = beepFunction()) {
        installed();
        return;
    }
    std::fputs("\a", stderr);
    std::fflush(stderr);
}
