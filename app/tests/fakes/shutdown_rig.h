#pragma once
// An AppShutdown whose steps and exit are recorded: the steps complete at once unless told to
// fail or hang, and the exit only counts.

#include <QString>
#include <QStringList>

#include <memory>
#include <set>
#include <stdexcept>

#include "app/process/app_shutdown.h"

class ShutdownRig {
public:
    explicit ShutdownRig(AppLogger& logger)
        : shutdown(logger, steps(), [this](int status) {
              ++exits;
              lastStatus = status;
          }) {}

    std::set<QString> failing;  // steps that raise
    std::set<QString> hanging;  // steps that never complete
    QStringList ran;
    int exits = 0;
    int lastStatus = -1;
    AppShutdown shutdown;

private:
    std::vector<AppShutdown::Step> steps() {
        std::vector<AppShutdown::Step> list;
        for (const char* name : {"VPNManager", "AuthManager", "CertificateProcess", "Itsm"}) {
            const QString step = QLatin1String(name);
            list.push_back({step, [this, step](std::function<void(std::exception_ptr)> done) {
                                ran << step;
                                if (failing.count(step) != 0) throw std::runtime_error("step broke");
                                if (hanging.count(step) == 0) done(nullptr);
                            }});
        }
        return list;
    }
};
