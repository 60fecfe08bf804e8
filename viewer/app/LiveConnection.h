// SPDX-License-Identifier: GPL-2.0-or-later
// The running connection of the selected port, asked of the controller once a
// second (by a LiveConnectionPoller on its own thread), until the agent's
// record takes its place.
#pragma once

#include "ledger/ConnectionRecord.h"
#include "ledger/ConnectionTotals.h"

#include <QObject>
#include <QString>

#include <optional>
#include <span>
#include <string>

class LiveConnectionPoller;
class QThread;

class LiveConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 1000;

    explicit LiveConnection(QObject* parent = nullptr, int intervalMs = kIntervalMs);
    // Waits for the polling thread, at most as long as one exchange may take.
    ~LiveConnection() override;

    // The service whose link to follow; nothing follows none. The previous
    // service's running connection is forgotten at once.
    void setService(const std::optional<std::string>& serviceID);
    const std::optional<std::string>& service() const { return service_; }

    // The running connection as a record dated by its start, or nothing.
    const std::optional<ledger::ConnectionRecord>& running() const { return running_; }

    // True when the recorded connections already hold the running one: the
    // agent wrote its record before the controller's next answer said the
    // link is down. The newest record is that connection when it started at
    // about the same second and lasted at least as long as last seen.
    static bool isRecorded(std::span<const ledger::ConnectionRecord> recorded,
                           const ledger::ConnectionRecord& running);

signals:
    void changed();

private slots:
    void receive(const QString& serviceID, bool running, quint64 seconds, quint64 bytesIn,
                 quint64 bytesOut, quint64 connectionID, qint64 start);

private:
    QThread* thread_ = nullptr;
    LiveConnectionPoller* poller_ = nullptr;
    std::optional<std::string> service_;
    std::optional<ledger::ConnectionRecord> running_;
    // The running connection's whole counts: the controller's own 64-bit
    // ones, or carried across an older controller's 32-bit wraps.
    std::optional<ledger::ConnectionTotals> totals_;
};
