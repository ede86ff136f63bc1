#pragma once
// main() of the benchmark programs that build real widgets: an application on the offscreen
// platform (unless one is named), then the Google Benchmark run.

#include <QApplication>

#include "BenchMain.h"

namespace zeph::bench {

inline int runWidgetBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}

}  // namespace zeph::bench
