#include "viewer/core/DLExporter.h"

#include "ledger/Calendar.h"
#include "ledger/Usage.h"
#include "platform/FileSystem.h"
#include "platform/Utf8.h"
#include "platform/Version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

DLExporter::Beep& beepFunction() {
    static DLExporter::Beep beep;
    return beep;
}

// One report row: the model's four cells in report order (date, time, bytes
// received, bytes sent), each as the window shows it, between `open`,
// `separator` and `close`.
void appendRow(std::string& out, const DLConnections& connections, uint32_t row,
               std::string_view open, std::string_view separator, std::string_view close) {
    const int32_t index = static_cast<int32_t>(row);
    out += open;
    bool first = true;
    for (const char* column : {"date", "time", "download", "upload"}) {
        if (!first)
            out += separator;
        first = false;
        out += connections.objectForKey(column, index).value_or(std::string());
    }
    out += close;
}

// C0 and C1 control characters and DEL, but for the tab and the newline that
// plain text holds.
bool isControl(char32_t c) {
    return c != '\t' && c != '\n' && platform::utf8::isControl(c);
}

} // namespace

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
        out += "&#" + std::to_string(static_cast<uint32_t>(codePoint)) + ";";
    }
    return out;
}

std::string DLExporter::htmlReport(const DLConnections& connections, std::string_view portName,
                                   std::string_view confName) {
    uint32_t total = connections.total();
    std::string html;
    html.reserve(1024 + size_t(total) * 120);

    html += "<html><head><title>Remote Connections</title><meta http-equiv=\"content-type\" "
            "content=\"text/html;charset=iso-8859-1\"></head><center><br><br>";
    html += "<b><font size=\"5\">Remote connections report<br><font size=\"4\">";
    if (confName == "Automatic") {
        html += "on \"";
    } else {
        html += "Configuration: \"";
        html += escapeHTML(confName);
        html += "\" Port: \"";
    }
    html += escapeHTML(portName);
    html += "\"</b><br><br>";
    html += "<table cellpadding=\"2\" cellspacing=\"0\" border=\"1\" width=\"539\">\n"
            "<tr bgcolor=\"black\"><td><font color=\"white\"><b>Date</b></font></td>"
            "<td><font color=\"white\"><b>Time</b></font></td>"
            "<td><font color=\"white\"><b>Down</b></font></td>"
            "<td><font color=\"white\"><b>Up</b></font></td>";

    for (uint32_t i = 0; i < total; ++i)
        appendRow(html, connections, i, "<tr><td>", "</td><td>", "</td></tr>\n");

    html += "<tr><td><b>Total: ";
    html += std::to_string(total);
    html += " connections</b></td><td><b>";
    html += connections.totalTime();
    html += "</b><td><b>";
    html += connections.totalIn();
    html += "</b></td><td><b>";
    html += connections.totalOut();
    html += "</b></td>";

    html += "</table><br><br><font size=\"1\">Created by Dial Ledger v";
    html += platform::kVersion;
    html += "<br></center></html>";
    return html;
}

std::string DLExporter::textReport(const DLConnections& connections) {
    uint32_t total = connections.total();
    std::string text;
    text.reserve(256 + size_t(total) * 48);
    for (uint32_t i = 0; i < total; ++i)
        appendRow(text, connections, i, "", "\t", "\n");
    text += "\nTotal: ";
    text += std::to_string(total);
    text += " connections,";
    text += connections.totalTime();
    text += ", ";
    text += connections.totalIn();
    text += " down, ";
    text += connections.totalOut();
    text += " up,\t";
    return text;
}

std::string DLExporter::csvReport(const DLConnections& connections) {
    std::string csv = "start,seconds,bytes_in,bytes_out\r\n";
    csv.reserve(64 + connections.connections().size() * 56);
    for (const DLConnections::Record& record : connections.connections()) {
        if (record.date)
            csv += ledger::isoDateTime(*record.date);
        csv += ',';
        csv += std::to_string(record.timeElapsed);
        csv += ',';
        csv += std::to_string(record.inBytes);
        csv += ',';
        csv += std::to_string(record.outBytes);
        csv += "\r\n";
    }
    return csv;
}

std::string DLExporter::jsonReport(const DLConnections& connections, std::string_view portName,
                                   std::string_view confName) {
    const auto& records = connections.connections();
    std::string json;
    json.reserve(256 + records.size() * 100);
    json += "{\n  \"version\": " + std::to_string(kJsonVersion) + ",\n";
    json += "  \"location\": " + jsonString(confName) + ",\n";
    json += "  \"port\": " + jsonString(portName) + ",\n";
    json += "  \"connections\": [";
    bool first = true;
    for (const DLConnections::Record& record : records) {
        json += first ? "\n    {\"start\": " : ",\n    {\"start\": ";
        first = false;
        json += record.date ? "\"" + ledger::isoDateTime(*record.date) + "\"" : "null";
        json += ", \"seconds\": " + std::to_string(record.timeElapsed);
        json += ", \"bytesIn\": " + std::to_string(record.inBytes);
        json += ", \"bytesOut\": " + std::to_string(record.outBytes) + "}";
    }
    json += records.empty() ? "],\n" : "\n  ],\n";
    const ledger::UsageTotals total = ledger::totalOf(records);
    json += "  \"total\": {\"connections\": " + std::to_string(total.connections);
    json += ", \"seconds\": " + std::to_string(total.seconds);
    json += ", \"bytesIn\": " + std::to_string(total.bytesIn);
    json += ", \"bytesOut\": " + std::to_string(total.bytesOut) + "}\n}\n";
    return json;
}

std::string DLExporter::jsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '\n' || c == '\t' || c == '\r') {
            out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : "\\r";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            platform::utf8::append(platform::utf8::decodeOrReplace(text, i), out);
        }
    }
    out += '"';
    return out;
}

platform::ReplaceResult DLExporter::saveDocument(const std::string& path,
                                                 std::string_view document) {
    return platform::writeOutput(path, document);
}

DLExporter::WriteResult DLExporter::saveReport(const std::string& path, std::string_view document) {
    errno = 0;
    WriteResult result;
    result.status = saveDocument(path, document);
    if (result.status != platform::ReplaceResult::Written)
        result.error = errno;
    return result;
}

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

DLExporter::WriteResult DLExporter::writeReport(const std::string& path,
                                                std::string_view document) {
    WriteResult result = saveReport(path, document);
    if (!result)
        beep();
    return result;
}

DLExporter::WriteResult DLExporter::exportHTML(const std::string& path, const std::string& portName,
                                               const std::string& confName) {
    return writeReport(path, htmlReport(DLConnections::sharedInstance(), portName, confName));
}

DLExporter::WriteResult DLExporter::exportText(const std::string& path) {
    return writeReport(path, textReport(DLConnections::sharedInstance()));
}

DLExporter::Beep DLExporter::setBeep(Beep beep) {
    Beep previous = std::move(beepFunction());
    beepFunction() = std::move(beep);
    return previous;
}

void DLExporter::beep() {
    if (const Beep& installed = beepFunction()) {
        installed();
        return;
    }
    std::fputs("\a", stderr);
    std::fflush(stderr);
}
