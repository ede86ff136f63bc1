#pragma once
// The app's side of the native card window on "varn/widget_window": turning the app's one
// window into the small card window at a screen corner and back, its height, focus, hiding, and
// the push in front of an exclusive full-screen application; the host calls back on focus, on a
// move to another place and on the hotkey. Answers of the host are read by exact type: a value of
// the wrong type counts as absent and a list in place of a map is an empty map. All on the
// event loop.

#include <QFuture>
#include <QRect>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/window/itsm_hotkey.h"
#include "app/shell/app/shell_window.h"

enum class ItsmGamePush { none, allowed, refused, inFront };
QString valueName(ItsmGamePush push);

class ItsmWindow {
public:
    using FocusCallback = std::function<void(bool focused, const QString& why)>;
    using ReanchoredCallback = std::function<void(const QVariantMap& info)>;
    using HotkeyCallback = std::function<void()>;

    static constexpr double kEdgeGap = 12.0;
    static constexpr double kMaxHeightRatio = 0.7;
    static constexpr double kCardWidth = 380.0;
    static inline const QString kTitle = QStringLiteral("Varn · Message");

    // The process's one card-window channel.
    static ItsmWindow& instance();
    // `platform` decides whether a card window is asked for at all.
    explicit ItsmWindow(QString channel, HostPlatform platform = HostPlatform::detected);
    ItsmWindow(const ItsmWindow&) = delete;
    ItsmWindow& operator=(const ItsmWindow&) = delete;

    // Unknown until `detect` ran.
    std::optional<bool> available() const { return available_; }
    ItsmGamePush lastGamePush() const { return lastGamePush_; }

    FocusCallback onWidgetFocus;
    ReanchoredCallback onReanchored;
    HotkeyCallback onHotkey;

    // Asks "info" once: true installs the inbound handler; a missing native side or a platform
    // error makes it false for good; other failures fail the answer.
    QFuture<bool> detect();
    // The card-window information map of the host (empty without a card window).
    QFuture<QVariantMap> configure(std::optional<ScreenCorner> corner, const std::vector<ItsmHotkey>& hotkeys);
    QFuture<QVariantMap> enterWidget(double height);
    QFuture<QVariantMap> setWidgetHeight(double height);
    QFuture<QVariantMap> enterMain(bool activate, std::optional<QRect> bounds, std::optional<QString> title);
    QFuture<QVariantMap> hide();
    // False without calling when there is no card window; a non-bool answer fails the call.
    QFuture<bool> focusWidget();
    // Sets `lastGamePush` from the host's answer; true. A missing native side or a platform error
    // writes its description into `reason` and answers false.
    QFuture<bool> pushOverGame(std::shared_ptr<QString> reason);

    // Forgets what `detect` found (tests that share the process's instance).
    void _forgetForTests() { available_.reset(); }

    // The host's calls ("onWidgetFocus", "onReanchored", "onHotkey"; others are ignored).
    void _handleInbound(const QString& method, const QVariant& args);
    // The arguments "configure" sends for these hotkeys and corner.
    static QVariantMap _configureArguments(std::optional<ScreenCorner> corner, const std::vector<ItsmHotkey>& hotkeys);

private:
    QFuture<QVariantMap> _map(const QString& method, const QVariant& args = {});
    void installInbound();

    QString channel_;
    HostPlatform platform_;
    std::optional<bool> available_;
    ItsmGamePush lastGamePush_ = ItsmGamePush::none;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
