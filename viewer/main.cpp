// SPDX-License-Identifier: GPL-2.0-or-later
// dial-ledger: the Dial Ledger window, or the command line's reports, usage and
// data plans.
#include "platform/Log.h"
#include "platform/Version.h"
#include "viewer/app/DLMainController.h"
#include "viewer/app/Translations.h"
#include "viewer/cli/CommandLine.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    const CommandLine::Options options = CommandLine::parse(argc, argv);
    switch (options.mode) {
    case CommandLine::Options::Mode::Help:
        CommandLine::printHelp(std::cout);
        return 0;
    case CommandLine::Options::Mode::Version:
        CommandLine::printVersion(std::cout);
        return 0;
    case CommandLine::Options::Mode::Error:
        std::cerr << "dial-ledger: " << options.error << " (see dial-ledger --help)\n";
        return 2;
    case CommandLine::Options::Mode::Report:
        platform::openLog("Dial Ledger");
        return CommandLine::runReport(options, std::cout, std::cerr);
    case CommandLine::Options::Mode::Usage:
        platform::openLog("Dial Ledger");
        return CommandLine::runUsage(options, std::cout, std::cerr, platform::Date::now(),
                                     CommandLine::controllerConnection());
    case CommandLine::Options::Mode::SetPlan:
        platform::openLog("Dial Ledger");
        return CommandLine::runSetPlan(options, std::cout, std::cerr);
    case CommandLine::Options::Mode::ClearPlan:
        platform::openLog("Dial Ledger");
        return CommandLine::runClearPlan(options, std::cout, std::cerr);
    case CommandLine::Options::Mode::Window:
        break;
    }

    // Without a display the toolkit would abort with a message of its own;
    // the headless report is what such a session can have.
    if (!CommandLine::hasDisplay([](const char* name) { return std::getenv(name); }, argc, argv)) {
        std::cerr << "dial-ledger: " << CommandLine::kNoDisplay << "\n";
        return 2;
    }

    platform::openLog("Dial Ledger");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dial Ledger"));
    QApplication::setApplicationVersion(QString::fromLatin1(platform::kVersion));
    QApplication::setOrganizationDomain(QStringLiteral("example.com"));
    QGuiApplication::setDesktopFileName(QStringLiteral("dial-ledger"));
    // The window takes its texts as it is built: the language comes first.
    Translations::install(QLocale::system());

    DLMainController controller;
    QApplication::setWindowIcon(controller.window()->windowIcon());
    controller.awakeFromNib();
    controller.window()->show();
    return app.exec();
}
