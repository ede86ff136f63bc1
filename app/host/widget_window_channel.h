#pragma once
// The host's "varn/widget_window": the rendering question ("glassMorph" {"phase": "renderInfo"})
// and the card window, served on the host's one window. The card window is that window made
// frameless, stay-on-top, tool-like and translucent, placed at a corner of the primary screen's
// available area; "enterMain" gives the normal window back. Qt offers no global hotkeys, so the
// hotkey is reported "unavailable". Focus changes of the card window reach the app as
// "onWidgetFocus" {"focused", "why"}, "why" being "click" when a mouse press brought focus. The
// shell's methods (work areas, tray anchor, cloak, tool window, morphs) go to `ShellWindowChannel`.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/host/shell_window_channel.h"
#include "app/native/host_channel.h"

class RenderInfoChannel;

class WidgetWindowChannel final : public QObject, public MethodHandler {
public:
    static constexpr int kInset = 12;  // the card's inset inside the window, every side

    // `window` answers the host's one window (null: none yet).
    // `trayRect` answers the tray icon's rectangle on screen (none when unknown).
    // `log` gets one line each time the window becomes the card window and each time it is given back.
    explicit WidgetWindowChannel(std::function<QWidget*()> window, ShellWindowChannel::TrayRect trayRect = {},
                                 std::function<void(const QString&)> log = {});
    ~WidgetWindowChannel() override;

    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override;

    bool inCardMode() const { return cardMode_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVariantMap information() const;
    void placeCard(int cardWidth, int height);
    void enterCard(const QVariantMap& args);
    void enterMain(const QVariantMap& args);
    void replyFocus(ReplyCallback reply, int triesLeft);
    void sendFocus(bool focused, const QString& why);

    std::function<QWidget*()> window_;
    std::function<void(const QString&)> log_;
    std::shared_ptr<RenderInfoChannel> renderInfo_;
    std::shared_ptr<ShellWindowChannel> shell_;
    QPointer<QWidget> watched_;
    bool cardMode_ = false;
    bool bottom_ = true;  // the card's corner: bottom right, else top right
    double edgeGap_ = 12;
    double maxHeightRatio_ = 0.7;
    int cardWidth_ = 380;
    Qt::WindowFlags mainFlags_;
    bool clickPending_ = false;
    bool activationPending_ = false;
};
