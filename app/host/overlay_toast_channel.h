#pragma once
// The host's toasts on "varn/overlay_toast": small frameless windows that stay on top, stacked
// from the primary screen's work-area corner nearest the taskbar. A toast shows its header,
// title and body as plain text fitted to its fixed width (at most a few lines each, "…" where
// text was left out), in the app theme's colours, with an accent bar when critical. A toast of
// the same tag is updated in place and comes to the top of the stack; at most `kMaxShown` stay on
// screen (a newer one closes the oldest); "removeGroup" and "clear" close toasts; a click closes
// the toast and hands its launch text to the app's "onClicked". Each toast leaves by itself
// `shell.toast_auto_hide_s` after it was last shown.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/native/host_channel.h"

class ToastWindow;

class OverlayToastChannel final : public MethodHandler {
public:
    static constexpr int kWidth = 360;
    static constexpr int kMargin = 12;
    static constexpr int kGap = 8;
    static constexpr std::size_t kMaxShown = 5;
    static constexpr int kHeaderLines = 1;
    static constexpr int kTitleLines = 3;
    static constexpr int kBodyLines = 4;

    // `log` gets one line per toast shown, updated in place or closed, naming its group (never
    // its texts).
    explicit OverlayToastChannel(std::function<void(const QString& line)> log = {});
    ~OverlayToastChannel() override;

    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

    // The toasts on screen, the newest first.
    std::vector<QWidget*> toasts() const;
    // The newest toast whose tag starts with `tag`, if any.
    QWidget* toastTagged(const QString& tag) const;

private:
    void show(const QVariantMap& args);
    void close(ToastWindow* toast);
    void drop(ToastWindow* toast);  // closes it without restacking the others
    void closeWhere(const std::function<bool(const ToastWindow&)>& test);
    void restack();
    void clicked(ToastWindow* toast);

    std::function<void(const QString& line)> log_;
    std::vector<QPointer<ToastWindow>> toasts_;  // newest first, at most kMaxShown
};
