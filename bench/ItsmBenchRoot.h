#pragma once
// What the ITSM benches share: a private root with the user's folder, as the app's start makes
// it, and a spin of the event loop until a condition holds (no timer tick added to the figures).

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>

#include <string>

#include "BenchMain.h"
#include "app/constants/app_paths.h"

struct ItsmBenchRoot {
    explicit ItsmBenchRoot(const std::string& name) : root(name) {
        QDir().mkpath(home());
        qputenv("HOME", home().toUtf8());
        app_paths::setRoot(QString::fromStdString(root.path()));
    }
    QString home() const { return QString::fromStdString(root.path()) + "/Users/a"; }

    zeph::bench::TempFolder root;
};

template <class Condition>
void turnUntil(Condition condition) {
    while (!condition()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}
