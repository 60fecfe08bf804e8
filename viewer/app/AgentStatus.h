// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the recording agent runs, in the window's status area: "Recording"
// or "Not recording", and while it is not, a Start button. The process table
// is looked at when the window becomes active and every few seconds, so an
// agent that stops (or is started from elsewhere) shows without a restart.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QTimer;

class AgentStatus : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCheckIntervalMs = 5000;
    // After the Start button: how soon the process table is looked at again.
    static constexpr int kAfterStartMs = 1000;

    // `isRunning` looks the agent up; `start` starts it. `window` is watched
    // for its activation.
    AgentStatus(QWidget* window, std::function<bool()> isRunning, std::function<void()> start,
                QWidget* parent = nullptr);

    bool recording() const { return recording_; }

    // Whether the PPP controller answers on its socket. Without it the agent
    // records nothing, however it runs: the status says so, and recovers at
    // the next look once the controller is back.
    static bool controllerAnswers();
    // Tests: what stands for controllerAnswers(); empty: the real one.
    static void setControllerCheck(std::function<bool()> check);

public slots:
    void refresh();
    // An agent start was just asked for (the window's own, at its opening, or
    // the Start button's): looked at again soon, and once more when the
    // launcher's wait is over.
    void startRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startAgent();

    QWidget* window_;
    std::function<bool()> isRunning_;
    std::function<void()> start_;
    QLabel* label_;
    QPushButton* startButton_;
    QTimer* timer_;
    bool recording_ = false;
};
