#pragma once
// main() of the benchmark programs that build real widgets: an application on the offscreen
// platform (unless one is named), then the Google Benchmark run.

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "BenchMain.h"

namespace zeph::bench {

// Paints one frame the way the window system asks for it: posted events first, then the
// top-level window's update request, so only what the frame marked dirty is drawn (a
// render() of the whole page would repaint everything and time a frame no user sees).
inline void paintPendingFrame(QWidget& window) {
    QApplication::sendPostedEvents();
    QEvent updateRequest(QEvent::UpdateRequest);
    QApplication::sendEvent(window.window(), &updateRequest);
}

inline int runWidgetBenchmarks(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return runBenchmarks(argc, argv);
}

}  // namespace zeph::bench
