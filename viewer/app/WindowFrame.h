// SPDX-License-Identifier: GPL-2.0-or-later
// Keeps a window's frame in the viewer's preferences: put back when autosaving
// starts, stored again a moment after the window moves or is resized, and at
// once when it closes.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <string>

class QEvent;
class QMainWindow;
class QTimer;

class WindowFrame : public QObject {
    Q_OBJECT
public:
    // The frame lives under `key` in the preferences of `domain`, as
    // "x y width height". Nothing is read or stored before setAutosaveName.
    WindowFrame(QMainWindow* window, std::string domain, std::string key,
                QObject* parent = nullptr);
    ~WindowFrame() override;

    // Starts autosaving and puts back the stored frame, if it is of use.
    void setAutosaveName(const QString& name);
    // Empty until autosaving starts.
    const QString& autosaveName() const { return autosaveName_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restore();
    void save();

    QPointer<QMainWindow> window_;
    std::string domain_;
    std::string key_;
    QString autosaveName_;
    QTimer* saveTimer_ = nullptr;
};
