#pragma once
// A tray that records every call in order; a step can be made to fail, and rows can be chosen
// and clicks sent as the user would.

#include <QStringList>

#include <stdexcept>

#include "app/itsm/step_chain.h"
#include "app/native/tray_facility.h"

class RecordingTrayFacility final : public TrayFacility {
public:
    RecordingTrayFacility() { setTrayFacility(this); }
    ~RecordingTrayFacility() override { setTrayFacility(nullptr); }

    bool init(const QString& iconPath, const QString& tooltip) override {
        calls << QStringLiteral("init ") + iconPath + QStringLiteral(" | ") + tooltip;
        return hasTray;
    }
    QFuture<void> setMenu(const QList<MenuRow>& rows, RowChosen onRow) override {
        calls << QStringLiteral("menu %1 rows").arg(rows.size());
        menu = rows;
        chosen = std::move(onRow);
        return step(QStringLiteral("menu"));
    }
    QFuture<void> setImage(const QString& path) override {
        calls << QStringLiteral("image ") + path;
        return step(QStringLiteral("image"));
    }
    QFuture<void> setToolTip(const QString& text) override {
        calls << QStringLiteral("tooltip ") + text;
        return step(QStringLiteral("tooltip"));
    }
    void popUpMenu() override { calls << QStringLiteral("popUpMenu"); }
    void onEvent(EventListener listener) override { events = std::move(listener); }
    std::optional<QRect> geometry() const override { return rect; }

    bool hasTray = true;
    QString failing;  // the step that fails
    QStringList calls;
    QList<MenuRow> menu;
    RowChosen chosen;
    EventListener events;
    std::optional<QRect> rect;

private:
    QFuture<void> step(const QString& name) const {
        if (name != failing) return completedFuture([] {});
        return failedFuture<void>(std::make_exception_ptr(std::runtime_error(name.toStdString() + " refused")));
    }
};
