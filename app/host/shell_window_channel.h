#pragma once
// The shell's methods of the host's "varn/widget_window" on the app's one window: the screens'
// work areas, the tray icon's rectangle, cloaking (opacity 0, shown again after the next paint),
// the tool-window flag, and animated frame changes with their frame statistics.
// "setActivationPolicy" has no side here (there is no Dock).

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/native/host_channel.h"

class ShellWindowChannel final : public QObject, public MethodHandler {
public:
    using WindowSource = std::function<QWidget*()>;
    using TrayRect = std::function<std::optional<QRect>()>;
    static constexpr int kMaxDurationMs = 10000;
    // A frame interval over this many display periods counts as late.
    static constexpr double kLateFactor = 1.5;

    ShellWindowChannel(WindowSource window, TrayRect trayRect);
    ~ShellWindowChannel() override;

    // Whether `method` is one of the shell's.
    static bool serves(const QString& method);

    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

    // Every screen, the primary one first: {"display": R, "work": R}.
    static QVariantList workAreas();
    // The reply map of one morph from the paint times (ms since its start) and the display period.
    static QVariantMap morphStatistics(const std::vector<double>& paintTimesMs, double periodMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Morph;

    QWidget* watchedWindow();
    void cloak(const QVariantMap& args);
    void uncloakAfterPaint(QWidget* window);
    void morphTo(const QVariantMap& args, ReplyCallback reply);
    void finishMorph(bool morphed, const QString& reason);
    void cancelMorph();

    WindowSource window_;
    TrayRect trayRect_;
    QPointer<QWidget> watched_;
    std::vector<std::function<void()>> afterPaint_;
    int cloakGeneration_ = 0;
    std::unique_ptr<Morph> morph_;
};
