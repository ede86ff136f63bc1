// The window tests that need a real window system run inside a QApplication on the xcb
// platform, on a private X server of their own.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "XvfbDisplay.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::optional<zeph::testing::XvfbDisplay> display = zeph::testing::XvfbDisplay::start();
    if (!display) {
        std::fprintf(stderr, "Xvfb did not start (is the xvfb package installed?)\n");
        return 1;
    }
    ::setenv("DISPLAY", display->name().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
