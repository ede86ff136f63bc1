#pragma once
// A shell window port that answers every call at once, as a window with nothing to wait for
// would: for the tests, benchmarks and pictures that drive the real window controller without a
// window. `holdNext` keeps the next morph running until `release()`, so its middle can be looked at.

#include <QPromise>

#include <memory>

#include "app/shell/app/shell_async.h"
#include "app/shell/app/shell_window_port.h"

class ImmediateShellWindowPort final : public ShellWindowPort {
public:
    explicit ImmediateShellWindowPort(ShellWorkArea workArea) : area(std::move(workArea)) {}

    QFuture<ShellWorkArea> workArea() override { return readyFuture(area); }
    QFuture<void> setBounds(const QRectF&) override { return readyFuture(); }
    QFuture<void> holdSize(const QSizeF&) override { return readyFuture(); }
    QFuture<void> showFocused() override { return readyFuture(); }
    QFuture<void> hide() override { return readyFuture(); }
    QFuture<void> setTitle(const QString&) override { return readyFuture(); }
    QFuture<void> setSkipTaskbar(bool) override { return readyFuture(); }
    QFuture<void> setToolWindow(bool) override { return readyFuture(); }
    QFuture<void> cloak() override { return readyFuture(); }
    QFuture<void> uncloakAfterFrame() override { return readyFuture(); }
    QFuture<ShellMorphResult> morphTo(const QRectF&, std::chrono::milliseconds, bool) override {
        ++morphs;
        if (!holdNext) return readyFuture(morphed());
        holdNext = false;
        held = std::make_shared<QPromise<ShellMorphResult>>();
        held->start();
        return held->future();
    }
    QFuture<void> cancelMorph() override { return readyFuture(); }

    // Ends the held morph.
    void release() {
        if (!held) return;
        held->addResult(morphed());
        held->finish();
        held.reset();
    }

    ShellWorkArea area;
    bool holdNext = false;
    int morphs = 0;
    std::shared_ptr<QPromise<ShellMorphResult>> held;

private:
    static ShellMorphResult morphed() {
        ShellMorphResult result;
        result.morphed = true;
        return result;
    }
};
