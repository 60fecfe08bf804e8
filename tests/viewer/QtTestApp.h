// SPDX-License-Identifier: GPL-2.0-or-later
// One QApplication for a whole window test binary, on the offscreen platform
// unless the environment names another. Register it once per binary:
//   const auto* const qtEnvironment =
//       ::testing::AddGlobalTestEnvironment(new apptest::QtEnvironment("test_x"));
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace apptest {

class QtEnvironment : public ::testing::Environment {
public:
    explicit QtEnvironment(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The application keeps these for its whole life.
        argv_[0] = name_.data();
        app_ = std::make_unique<QApplication>(argc_, argv_);
        // Dates and numbers as the source texts write them, whatever the
        // locale of the session the tests run in.
        QLocale::setDefault(QLocale::c());
        // No icon theme of the machine's: a test that wants one makes its own.
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
    }
    void TearDown() override { app_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
};

} // namespace apptest
