#include "app/shell/app/shell_tray.h"

QFuture<void> SystemTrayPort::apply(const ShellTrayView& view, RowChosen onRow) {
    QList<TrayFacility::MenuRow> rows;
    rows.reserve(view.rows.size());
    for (const ShellTrayRow& row : view.rows) rows.append({row.separator, row.separator ? QString() : row.label, row.enabled});
    const QList<ShellTrayRow> chosenRows = view.rows;
    TrayFacility& facility = facility_;
    const QString iconPath = view.iconPath;
    const QString tooltip = view.tooltip;
    return facility
        .setMenu(rows,
                 [chosenRows, onRow = std::move(onRow)](int index) {
                     if (onRow && index >= 0 && index < chosenRows.size() && !chosenRows[index].separator) onRow(chosenRows[index]);
                 })
        .then([&facility, iconPath] { return facility.setImage(iconPath); })
        .unwrap()
        .then([&facility, tooltip] { return facility.setToolTip(tooltip); })
        .unwrap();
}
