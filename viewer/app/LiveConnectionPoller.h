// SPDX-License-Identifier: GPL-2.0-or-later
// Asks the controller for one service's running connection at an interval.
// It lives on a thread of its own: each exchange may take up to the
// transport's deadline when the controller hangs, and the window must go on
// answering meanwhile. Answers go back to the window's thread as queued
// signals.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class PPPManager;
class QTimer;

// Lives on the polling thread: owns its own controller connection.
class LiveConnectionPoller : public QObject {
    Q_OBJECT
public:
    explicit LiveConnectionPoller(int intervalMs);
    ~LiveConnectionPoller() override;

public slots:
    void start();
    // Asks at once for the new service, then at each interval.
    void setService(const QString& serviceID);
    void poll();

signals:
    // What the controller said of `serviceID`; `running` false when the link
    // is not up or the controller could not be asked.
    // `connectionID` is the controller's identity of the connection (0 when
    // it names none; the counts are then its 32-bit counters) and `start`
    // when it began (seconds since the epoch; 0 when unknown).
    void polled(const QString& serviceID, bool running, quint64 seconds, quint64 bytesIn,
                quint64 bytesOut, quint64 connectionID, qint64 start);

private:
    int intervalMs_;
    QTimer* timer_ = nullptr;
    QString service_;
    std::unique_ptr<PPPManager> manager_;
    // Why the last poll of service_ failed, as logged; nothing after an answer.
    std::optional<std::string> failure_;
};
