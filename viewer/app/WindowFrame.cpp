// SPDX-License-Identifier: GPL-2.0-or-later
#include "viewer/app/WindowFrame.h"

#include "platform/Preferences.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

WindowFrame::WindowFrame(QMainWindow* window, std::string domain, std::string key, QObject* parent)
    : QObject(parent), window_(window), domain_(std::move(domain)), key_(std::move(key)) {
    // Single-shot and restarted on each move or resize, so a drag is written once, 400 ms after
    // the last event.
    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(400);
    connect(saveTimer_, &QTimer::timeout, this, [this] { save(); });
    // Watching starts now, but restoring waits for setAutosaveName; until a name is set, the
    // filter ignores events.
    window_->installEventFilter(this);
}

WindowFrame::~WindowFrame() {
    if (window_)
        window_->removeEventFilter(this);
}

void WindowFrame::setAutosaveName(const QString& name) {
    autosaveName_ = name;
    restore();
}

// Close cancels any pending timer and saves at once. The event is always passed on to the base
// filter, so none is swallowed.
bool WindowFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && !autosaveName_.isEmpty()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            saveTimer_->start();
            break;
        case QEvent::Close:
            saveTimer_->stop();
            save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowFrame::restore() {
    platform::Preferences defaults{domain_};
    const platform::Value* v = defaults.value(key_);
    if (!v || !v->asString())
        return;
    // The frame is stored as "x y width height", for example "100 80 900 600"; anything but four
    // integers is ignored.
    const QStringList parts =
        QString::fromStdString(*v->asString()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return;
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    // A frame smaller than the window's minimum size or larger than 20000 pixels in either
    // direction is not restored.
    if (frame.width() < window_->minimumWidth() || frame.height() < window_->minimumHeight() ||
        frame.width() > 20000 || frame.height() > 20000)
        return;
    // A frame saved on a screen that is gone keeps its size but not its place.
    bool onScreen = false;
    // Any screen whose available area overlaps the frame counts, even if only part of the frame
    // overlaps it.
    for (QScreen* screen : QGuiApplication::screens())
        if (screen->availableGeometry().intersects(frame))
            onScreen = true;
    if (onScreen)
        window_->setGeometry(frame);
    else
        window_->resize(frame.size());
}

void WindowFrame::save() {
    // A hidden window's geometry is not written.
    if (autosaveName_.isEmpty() || !window_ || !window_->isVisible())
        return;
    const QRect g = window_->geometry();
    const std::string frame = QStringLiteral("%1 %2 %3 %4")
                                  .arg(g.x())
                                  .arg(g.y())
                                  .arg(g.width())
                                  .arg(g.height())
                                  .toStdString();
    platform::Preferences defaults{domain_};
    const platform::Value* old = defaults.value(key_);
    // An unchanged frame is neither written nor synchronized.
    if (old && old->asString() && *old->asString() == frame)
        return;
    defaults.setValue(key_, platform::Value(frame));
    defaults.synchronize();
}
