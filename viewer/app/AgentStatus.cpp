#include "viewer/app/AgentStatus.h"

#include "viewer/launcher/Daemon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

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
    recording_ = isRunning_ ? isRunning_() : false;
    if (recording_) {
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
    startButton_->setVisible(!recording_);
    startButton_->setEnabled(true);
}

bool AgentStatus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::ActivationChange &&
        window_->isActiveWindow())
        refresh();
    return QWidget::eventFilter(watched, event);
}

void AgentStatus::startAgent() {
    startButton_->setEnabled(false);
    if (start_)
        start_();
    startRequested();
}

void AgentStatus::startRequested() {
    QTimer::singleShot(kAfterStartMs, this, &AgentStatus::refresh);
    QTimer::singleShot(int(Daemon::kStartWaitSeconds * 1000) + kAfterStartMs, this,
                       &AgentStatus::refresh);
}
