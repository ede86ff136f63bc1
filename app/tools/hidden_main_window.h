#pragma once
// A main window that is never shown, for card windows built without the app's main window.

#include <QRect>
#include <QString>

#include "app/itsm/step_chain.h"
#include "app/itsm/app/app_main_window.h"

class HiddenMainWindow final : public MainWindowPort {
public:
    QFuture<void> show() override { return completedFuture([] {}); }
    QFuture<bool> isVisible() override { return completedFuture([] { return false; }); }
    QFuture<bool> isFocused() override { return completedFuture([] { return false; }); }
    QString mainTitle() override { return QStringLiteral("Varn"); }
    QFuture<QRect> mainBounds() override { return completedFuture([] { return QRect(); }); }
};
