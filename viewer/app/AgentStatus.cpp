// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/AgentStatus.h"

#include "platform/SystemPaths.h"
#include "platform/UniqueFd.h"
#include "viewer/launcher/Daemon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

// Override for controllerAnswers; while it is empty, refresh calls the real socket check.
std::function<bool()>& controllerCheck() {
    static std::function<bool()> check;
    return check;
}

} // namespace

// The length test keeps one byte of sun_path free for the terminating zero, which memcpy copies as
// part of path.size() + 1.
bool AgentStatus::controllerAnswers() {
    const std::string path = platform::systemPath(platform::kControllerSocketPath);
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // UniqueFd closes the socket on return; SOCK_CLOEXEC keeps it out of child processes.
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // No socket, or nobody listening on it (refused): the controller is not running.
    return fd &&
           ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void AgentStatus::setControllerCheck(std::function<bool()> check) {
    controllerCheck() = std::move(check);
}

// Status is looked at once here, then every kCheckIntervalMs (5000 ms), and whenever the watched
// window becomes active.
AgentStatus::AgentStatus(QWidget* window, std::function<bool()> isRunning,
                         std::function<void()> start, QWidget* parent)
    : QWidget(parent), window_(window), isRunning_(std::move(isRunning)), start_(std::move(start)) {
    setObjectName(QStringLiteral("agentStatus"));
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("agentStatusLabel"));
    startButton_ = new QPushButton(tr("Start"), this);
    startButton_->setObjectName(QStringLiteral("startAgentButton"));
    startButton_->setToolTip(tr("Start the recording agent"));
    startButton_->setAutoDefault(false);
    connect(startButton_, &QPushButton::clicked, this, &AgentStatus::startAgent);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label_);
    layout->addWidget(startButton_);

    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("agentStatusTimer"));
    timer_->setInterval(kCheckIntervalMs);
    connect(timer_, &QTimer::timeout, this, &AgentStatus::refresh);
    timer_->start();
    window_->installEventFilter(this);
    refresh();
}

void AgentStatus::refresh() {
    // Without an isRunning function, the agent counts as not running.
    const bool agentRuns = isRunning_ ? isRunning_() : false;
    // The controller is asked only while the agent runs; otherwise it counts as running. The three
    // cases are: no agent gives "Not recording"; agent without controller gives the controller
    // message; both give "Recording".
    const bool controllerRuns =
        !agentRuns || (controllerCheck() ? controllerCheck()() : controllerAnswers());
    recording_ = agentRuns && controllerRuns;
    if (agentRuns && !controllerRuns) {
        label_->setText(tr("Not recording: the PPP controller is not running"));
        label_->setToolTip(tr("Start it with \u201csudo systemctl start pppconfd\u201d (or run "
                              "pppconfd); recording resumes by itself once it answers."));
    } else if (recording_) {
        label_->setText(tr("Recording"));
        label_->setToolTip(tr("The agent (%1) is running and records your PPP connections.")
                               .arg(QLatin1String(Daemon::kAgentCommandName.data(),
                                                  qsizetype(Daemon::kAgentCommandName.size()))));
    } else {
        label_->setText(tr("Not recording"));
        label_->setToolTip(tr("No agent is running: connections that end now are not recorded."));
    }
    // Said plainly when not: what the window shows may be out of date.
    QFont font = label_->font();
    font.setBold(!recording_);
    label_->setFont(font);
    // Start starts the agent; the controller is the system's to start.
    startButton_->setVisible(!agentRuns);
    startButton_->setEnabled(true);
}

// Reacts only when the window gains activation. The event is passed on, never consumed.
bool AgentStatus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::ActivationChange &&
        window_->isActiveWindow())
        refresh();
    return QWidget::eventFilter(watched, event);
}

void AgentStatus::startAgent() {
    // Disabled until the next refresh, so a second click cannot start a second launch meanwhile.
    startButton_->setEnabled(false);
    if (start_)
        start_();
    startRequested();
}

void AgentStatus::startRequested() {
    // Two looks: after kAfterStartMs (1000 ms), and again after kStartWaitSeconds * 1000 + 1000
    // ms, when the launcher's wait is over.
    QTimer::singleShot(kAfterStartMs, this, &AgentStatus::refresh);
    QTimer::singleShot(int(Daemon::kStartWaitSeconds * 1000) + kAfterStartMs, this,
                       &AgentStatus::refresh);
}
