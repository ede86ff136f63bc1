/*
 * Hands out the installed window, or one shared inert window when none is set.
 */
#include "app/native/app_window.h"

namespace {
AppWindow* installed = nullptr;
}  // namespace

AppWindow& appWindow() {
    static AppWindow none;
    return installed != nullptr ? *installed : none;
}

void setAppWindow(AppWindow* window) { installed = window; }
