/*
 * Supplies the tray used when the host installs none: its menu, image and tooltip steps ignore
 * their arguments and return completed futures, so callers can chain on them without first asking
 * whether a tray exists.
 */
#include "app/native/tray_facility.h"

#include "app/itsm/step_chain.h"

namespace {
TrayFacility* installed = nullptr;
}  // namespace

QFuture<void> TrayFacility::setMenu(const QList<MenuRow>& rows, RowChosen onRow) {
    (void)rows, (void)onRow;
    return completedFuture([] {});
}

QFuture<void> TrayFacility::setImage(const QString& path) {
    (void)path;
    return completedFuture([] {});
}

QFuture<void> TrayFacility::setToolTip(const QString& text) {
    (void)text;
    return completedFuture([] {});
}

TrayFacility& trayFacility() {
    static TrayFacility none;
    return installed != nullptr ? *installed : none;
}

void setTrayFacility(TrayFacility* facility) { installed = facility; }
