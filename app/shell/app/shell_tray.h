#pragma once
// Applies a tray view to the platform's tray: the menu first, then the icon, then the tooltip,
// each step after the one before has finished. The first step that fails ends the apply with
// its error; the coordinator applies again on its next rebuild.

#include <QFuture>

#include <functional>

#include "app/native/tray_facility.h"
#include "app/shell/model/tray.h"

class SystemTrayPort {
public:
    using RowChosen = std::function<void(const ShellTrayRow& row)>;

    explicit SystemTrayPort(TrayFacility& facility = trayFacility()) : facility_(facility) {}

    QFuture<void> apply(const ShellTrayView& view, RowChosen onRow);

private:
    TrayFacility& facility_;
};
