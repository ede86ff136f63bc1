#pragma once
// Shell ports that answer at once and do nothing else: a host that knows only the facts it is
// given, a toast channel and a tray that accept everything. For pictures, benchmarks and walks.

#include <QString>

#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_async.h"

class QuietShellHost final : public ShellHost {
public:
    ShellFacts readFacts() override { return facts; }
    void log(const QString&, bool) override {}
    void copy(const QString&) override {}
    void clearServiceMessages() override {}
    QFuture<bool> openWebsite(const QString&) override { return readyFuture(true); }
    void userConnect() override {}
    QString vpnStatus() override { return vpn; }
    void setToastActivation(std::function<void(const QString&)>) override {}

    ShellFacts facts;
    QString vpn = QStringLiteral("Disconnected");
};

class QuietShellToasts final : public ShellToastPort {
public:
    QFuture<bool> show(const ShellToast&) override { return readyFuture(true); }
    QFuture<bool> removeGroup(const QString&) override { return readyFuture(true); }
};

class QuietShellTray final : public ShellTrayPort {
public:
    QFuture<void> apply(const ShellTrayView&, RowChosen) override { return readyFuture(); }
};
