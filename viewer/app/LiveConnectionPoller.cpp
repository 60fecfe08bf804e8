// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/LiveConnectionPoller.h"

#include "platform/Log.h"
#include "platform/SystemPaths.h"
#include "pppctl/PPPManager.h"

#include <QTimer>

#include <unistd.h>

LiveConnectionPoller::LiveConnectionPoller(int intervalMs) : intervalMs_(intervalMs) {}

LiveConnectionPoller::~LiveConnectionPoller() = default;

void LiveConnectionPoller::start() {
    timer_ = new QTimer(this);
    timer_->setInterval(intervalMs_);
    connect(timer_, &QTimer::timeout, this, &LiveConnectionPoller::poll);
    timer_->start();
}

void LiveConnectionPoller::setService(const QString& serviceID) {
    if (serviceID != service_)
        failure_.reset();
    service_ = serviceID;
    poll();
}

void LiveConnectionPoller::poll() {
    if (service_.isEmpty())
        return;
    const QString service = service_;
    ppp_connection_status status{};
    bool answered = false;
    // No socket, no controller: nothing to connect to, and nothing to log
    // about a failed connection once a second.
    const std::string socket = platform::systemPath(platform::kControllerSocketPath);
    if (::access(socket.c_str(), F_OK) == 0) {
        if (!manager_ || !manager_->isConnected())
            manager_ = PPPManager::create();
        std::string why = PPPManager::kUnreachable;
        if (manager_) {
            answered = manager_->getLinkConnection(&status, service.toStdString(), &why);
            // A failed exchange dropped the connection; the next poll opens
            // a new one, so a restarted controller is found again.
            if (!manager_->isConnected())
                manager_.reset();
        }
        // Asked once a second: a failure is logged once for the service, with
        // the reason the controller gave, until the answer changes.
        const std::string id = service.toStdString();
        if (!answered && failure_ != why)
            platform::logf("Unable to get the status for %s: %s", platform::printable(id).c_str(),
                           why.c_str());
        else if (answered && failure_)
            platform::logf("The status of %s is known again", platform::printable(id).c_str());
        failure_ = answered ? std::nullopt : std::optional<std::string>(why);
    }
    const bool running = answered && status.phase == PPP_RUNNING;
    const bool named = running && status.version >= 1 && status.connectionID != 0;
    emit polled(service, running, running ? status.timeElapsed : 0, running ? status.inBytes : 0,
                running ? status.outBytes : 0, named ? status.connectionID : 0,
                named ? status.startTime : 0);
}
