// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/LiveConnection.h"

#include "ledger/Usage.h"
#include "viewer/app/LiveConnectionPoller.h"

#include <QThread>

#include <algorithm>

LiveConnection::LiveConnection(QObject* parent, int intervalMs) : QObject(parent) {
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("live connection"));
    // The poller gets no parent because QObject::moveToThread refuses an object that has one; the
    // `finished` connection below deletes it instead.
    poller_ = new LiveConnectionPoller(intervalMs);
    poller_->moveToThread(thread_);
    // `start` runs on the polling thread, so the timer it creates, and every poll, lives there.
    connect(thread_, &QThread::started, poller_, &LiveConnectionPoller::start);
    connect(thread_, &QThread::finished, poller_, &QObject::deleteLater);
    // Queued, so `receive` always runs on this object's thread, however long the poller's exchange
    // took.
    connect(poller_, &LiveConnectionPoller::polled, this, &LiveConnection::receive,
            Qt::QueuedConnection);
    thread_->start();
}

LiveConnection::~LiveConnection() {
    // Quitting ends the polling thread's event loop, and waiting blocks until an exchange in
    // progress has returned, so the poller is deleted before this object goes.
    thread_->quit();
    thread_->wait();
}

void LiveConnection::setService(const std::optional<std::string>& serviceID) {
    if (serviceID == service_)
        return;
    service_ = serviceID;
    const QString id = serviceID ? QString::fromStdString(*serviceID) : QString();
    // The poller lives on another thread, so the call is queued to it. An empty QString stands for
    // no service, which makes the poller's `poll` return at once.
    QMetaObject::invokeMethod(
        poller_, [poller = poller_, id] { poller->setService(id); }, Qt::QueuedConnection);
    // The counts belong to the previous service's connection and must not be carried over to the
    // new one.
    totals_.reset();
    if (running_) {
        running_.reset();
        emit changed();
    }
}

// Called once a poll for every answer; an answer for the current service with a running link emits
// `changed` each time.
void LiveConnection::receive(const QString& serviceID, bool running, quint64 seconds,
                             quint64 bytesIn, quint64 bytesOut, quint64 connectionID,
                             qint64 start) {
    // An answer about the port shown before is of no use any more.
    if (!service_ || serviceID != QString::fromStdString(*service_))
        return;
    std::optional<ledger::ConnectionRecord> now;
    if (running) {
        const platform::Date wall = platform::Date::now();
        ledger::LinkSample sample;
        // Clamped rather than wrapped: a count of 5000000000 seconds becomes UINT32_MAX.
        sample.timeElapsed = static_cast<uint32_t>(std::min<quint64>(seconds, UINT32_MAX));
        sample.inBytes = bytesIn;
        sample.outBytes = bytesOut;
        sample.connectionID = connectionID;
        // With no connection named, the start is worked out here: a wall clock of 1000 and 40
        // seconds elapsed give 960.
        sample.start = connectionID != 0 ? start : wall.seconds - int64_t(sample.timeElapsed);
        // Folds this sample into the totals kept from earlier polls of the same connection.
        totals_ = ledger::extendTotals(totals_, sample);
        now = ledger::runningRecord(wall, seconds, totals_->inBytes, totals_->outBytes);
    } else {
        totals_.reset();
    }
    // Nothing was running and nothing is: no signal, so idle polls cost the window nothing.
    if (!now && !running_)
        return;
    running_ = now;
    emit changed();
}

bool LiveConnection::isRecorded(std::span<const ledger::ConnectionRecord> recorded,
                                const ledger::ConnectionRecord& running) {
    // The agent and the window each work out the start as "now minus time
    // elapsed", a second or two apart.
    constexpr int64_t kSlack = 5;
    // Only the newest record is compared. For example, running from 1000 for 60 s ends at 1060; a
    // record dated 998 lasting 62 s also ends at 1060, and 998 ≥ 995 and 1060 ≥ 1055, so it is
    // taken as recorded.
    if (recorded.empty() || !running.date)
        return false;
    const ledger::ConnectionRecord& newest = recorded.back();
    if (!newest.date)
        return false;
    const int64_t start = running.date->seconds;
    const int64_t end = start + static_cast<int64_t>(running.timeElapsed);
    const int64_t recordedEnd = newest.date->seconds + static_cast<int64_t>(newest.timeElapsed);
    return newest.date->seconds >= start - kSlack && recordedEnd >= end - kSlack;
}
