// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/core/RecordFields.h"

#include "ledger/Calendar.h"
#include "viewer/core/DLConnections.h"

#include <array>

// The window's column titles are translated in its Qt model, under that
// model's name; the marker lets the translation tool (lupdate) find them
// here, where no toolkit is.
#define QT_TRANSLATE_NOOP(context, text) text

namespace {

using ledger::ConnectionRecord;

// A record without a date has no text, which the table and the HTML report show as an empty cell.
std::optional<std::string> dateText(const ConnectionRecord& record) {
    if (!record.date)
        return std::nullopt;
    return DLConnections::formatDate(*record.date);
}

std::optional<std::string> durationText(const ConnectionRecord& record) {
    return DLConnections::timeToHMS(static_cast<double>(record.timeElapsed));
}

std::optional<std::string> receivedText(const ConnectionRecord& record) {
    return DLConnections::bytesInHumanReadableForm(record.inBytes);
}

std::optional<std::string> sentText(const ConnectionRecord& record) {
    return DLConnections::bytesInHumanReadableForm(record.outBytes);
}

// Used only by the row-number field, which every report skips.
RecordField::Plain noPlain(const ConnectionRecord&) {
    return {};
}

// No date gives an empty value, which the JSON report writes as null.
RecordField::Plain startPlain(const ConnectionRecord& record) {
    if (!record.date)
        return {};
    return ledger::isoDateTime(*record.date);
}

RecordField::Plain secondsPlain(const ConnectionRecord& record) {
    return record.timeElapsed;
}

RecordField::Plain receivedPlain(const ConnectionRecord& record) {
    return record.inBytes;
}

RecordField::Plain sentPlain(const ConnectionRecord& record) {
    return record.outBytes;
}

// The entries' order is the table's column order and the reports' field order. The row-number
// entry has no text function, so callers test numbersRows before asking it for text, as the table
// source and the reports do.
constexpr std::array<RecordField, kRecordFieldCount> kFields = {{
    {"index", QT_TRANSLATE_NOOP("DLConnectionsTableModel", "#"), "", false, nullptr, "", "",
     noPlain},
    {"date", QT_TRANSLATE_NOOP("DLConnectionsTableModel", "Date"), "Date", true, dateText, "start",
     "start", startPlain},
    {"time", QT_TRANSLATE_NOOP("DLConnectionsTableModel", "Duration"), "Time", false, durationText,
     "seconds", "seconds", secondsPlain},
    {"download", QT_TRANSLATE_NOOP("DLConnectionsTableModel", "Down"), "Down", false, receivedText,
     "bytes_in", "bytesIn", receivedPlain},
    {"upload", QT_TRANSLATE_NOOP("DLConnectionsTableModel", "Up"), "Up", false, sentText,
     "bytes_out", "bytesOut", sentPlain},
}};

} // namespace

// A view of the static table, valid for the whole run of the program.
std::span<const RecordField, kRecordFieldCount> recordFields() {
    return kFields;
}

// A linear search over the fields. An unknown identifier gives nullptr, which the table source
// turns into an empty cell.
const RecordField* recordField(std::string_view identifier) {
    for (const RecordField& field : kFields)
        if (field.identifier == identifier)
            return &field;
    return nullptr;
}
