#include "app/host/widget_window_channel.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <cmath>

#include "app/host/compositor_probe.h"
#include "app/host/render_info_channel.h"
#include "app/native/channel_names.h"
#include "app/platform/finite_number.h"
#include "app/platform/inspectable.h"

namespace {

QRect availableArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

QString rectText(const QRect& rect) {
    return QStringLiteral("(%1, %2, %3 x %4)").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

int clampedSize(double value, int low, int high) {
    return static_cast<int>(std::lround(std::clamp(value, static_cast<double>(low), static_cast<double>(high))));
}

}  // namespace

WidgetWindowChannel::WidgetWindowChannel(std::function<QWidget*()> window, ShellWindowChannel::TrayRect trayRect,
                                         std::function<void(const QString&)> log)
    : window_(std::move(window)),
      log_(std::move(log)),
      renderInfo_(std::make_shared<RenderInfoChannel>()),
      shell_(std::make_shared<ShellWindowChannel>(window_, std::move(trayRect))) {}

WidgetWindowChannel::~WidgetWindowChannel() {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(this);
}

QVariantMap WidgetWindowChannel::information() const {
    const int maxCard = static_cast<int>(std::floor(availableArea().height() * maxHeightRatio_));
    return {{QStringLiteral("cardInsets"), QVariantList{double(kInset), double(kInset), double(kInset), double(kInset)}},
            {QStringLiteral("maxCardHeight"), static_cast<double>(maxCard)},
            {QStringLiteral("hotkeyStatus"), QStringLiteral("unavailable")},
            {QStringLiteral("hotkeyRegistered"), false}};
}

void WidgetWindowChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    if (method == u"glassMorph") return renderInfo_->invoke(method, args, std::move(reply));
    if (ShellWindowChannel::serves(method)) return shell_->invoke(method, args, std::move(reply));
    if (method == u"info") return reply(MethodReply::of(QVariantMap()));
    const QVariantMap map = args.toMap();
    if (method == u"configure") {
        const QString corner = map.value(QStringLiteral("corner")).toString();
        bottom_ = corner != u"topRight";
        if (const auto gap = finiteNumberOf(map.value(QStringLiteral("edgeGap")))) edgeGap_ = std::clamp(*gap, 0.0, 200.0);
        if (const auto ratio = finiteNumberOf(map.value(QStringLiteral("maxHeightRatio")))) maxHeightRatio_ = std::clamp(*ratio, 0.1, 1.0);
        return reply(MethodReply::of(information()));
    }
    if (method == u"pushOverGame") return reply(MethodReply::of(QVariantMap{{QStringLiteral("tried"), false}}));

    QWidget* window = window_ ? window_() : nullptr;
    if (window == nullptr) return reply(MethodReply::platformError(QStringLiteral("no_window"), QStringLiteral("the host has no window yet")));
    if (method == u"enterWidget") {
        enterCard(map);
        return reply(MethodReply::of(information()));
    }
    if (method == u"setWidgetHeight") {
        if (cardMode_) {
            if (const auto height = finiteNumberOf(map.value(QStringLiteral("height")))) placeCard(cardWidth_, clampedSize(*height, 0, 20000));
        }
        return reply(MethodReply::of(QVariant()));
    }
    if (method == u"enterMain") {
        enterMain(map);
        return reply(MethodReply::of(QVariant()));
    }
    if (method == u"focusWidget") {
        window->show();
        window->raise();
        window->activateWindow();
        return replyFocus(std::move(reply), 10);
    }
    if (method == u"hide") {
        window->hide();
        return reply(MethodReply::of(QVariant()));
    }
    reply(MethodReply::notImplemented());
}

void WidgetWindowChannel::enterCard(const QVariantMap& args) {
    QWidget* window = window_();
    const bool fromMain = !cardMode_;
    const bool appearing = fromMain || !window->isVisible();
    const QString mainTitle = window->windowTitle();
    const QRect mainGeometry = window->geometry();
    if (!cardMode_) mainFlags_ = window->windowFlags();
    const int width = clampedSize(finiteNumberOf(args.value(QStringLiteral("cardWidth"))).value_or(380), 1, 4000);
    const int height = clampedSize(finiteNumberOf(args.value(QStringLiteral("height"))).value_or(240), 0, 20000);
    // See-through only where the window system composites: without a compositor the X server
    // shows a translucent window's pixels as they are, and the whole card came out black.
    const bool transparent = args.value(QStringLiteral("transparent")).typeId() == QMetaType::Bool &&
                             args.value(QStringLiteral("transparent")).toBool() && windowSystemComposites();
    window->hide();
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_TranslucentBackground, transparent);
    if (args.value(QStringLiteral("title")).typeId() == QMetaType::QString) window->setWindowTitle(args.value(QStringLiteral("title")).toString());
    cardMode_ = true;
    cardWidth_ = width;
    placeCard(width, height);
    window->show();
    if (appearing && log_) {
        QString line = QStringLiteral("Card window: %1 in the screen area %2%3")
                           .arg(rectText(window->geometry()), rectText(availableArea()),
                                window->windowFlags().testFlag(Qt::FramelessWindowHint) ? QStringLiteral(", frameless") : QString());
        if (fromMain) line += QStringLiteral("; the window was \"%1\" at %2").arg(mainTitle, rectText(mainGeometry));
        log_(line);
    }
    if (watched_ != window) {
        watched_ = window;
        QCoreApplication::instance()->installEventFilter(this);
    }
}

void WidgetWindowChannel::placeCard(int cardWidth, int height) {
    QWidget* window = window_();
    const QRect area = availableArea();
    const int gap = static_cast<int>(std::lround(edgeGap_));
    const QSize size(cardWidth + 2 * kInset, height + 2 * kInset);
    const int x = area.x() + area.width() - gap - size.width();
    const int y = bottom_ ? area.y() + area.height() - gap - size.height() : area.y() + gap;
    window->setFixedSize(size);
    window->move(x, y);
}

void WidgetWindowChannel::enterMain(const QVariantMap& args) {
    QWidget* window = window_();
    const bool leaving = cardMode_;
    if (cardMode_) {
        cardMode_ = false;
        window->hide();
        window->setWindowFlags(mainFlags_);
        window->setAttribute(Qt::WA_TranslucentBackground, false);
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    if (args.value(QStringLiteral("title")).typeId() == QMetaType::QString) window->setWindowTitle(args.value(QStringLiteral("title")).toString());
    const auto x = finiteNumberOf(args.value(QStringLiteral("x")));
    const auto y = finiteNumberOf(args.value(QStringLiteral("y")));
    const auto width = finiteNumberOf(args.value(QStringLiteral("width")));
    const auto height = finiteNumberOf(args.value(QStringLiteral("height")));
    if (x && y && width && height) {
        window->setGeometry(clampedSize(*x, -100000, 100000), clampedSize(*y, -100000, 100000), clampedSize(*width, 1, 20000),
                            clampedSize(*height, 1, 20000));
    }
    window->show();
    if (args.value(QStringLiteral("activate")).typeId() == QMetaType::Bool && args.value(QStringLiteral("activate")).toBool()) {
        window->raise();
        window->activateWindow();
    }
    if (leaving && log_) {
        log_(QStringLiteral("Card window: the window is back as \"%1\" at %2").arg(window->windowTitle(), rectText(window->geometry())));
    }
}

// Activation reaches the window through the event loop: asked again a few times before answering.
void WidgetWindowChannel::replyFocus(ReplyCallback reply, int triesLeft) {
    QWidget* window = window_ ? window_() : nullptr;
    const bool active = window != nullptr && window->isActiveWindow();
    if (active || triesLeft <= 0) return reply(MethodReply::of(active));
    QTimer::singleShot(20, this, [this, reply = std::move(reply), triesLeft]() mutable { replyFocus(std::move(reply), triesLeft - 1); });
}

void WidgetWindowChannel::sendFocus(bool focused, const QString& why) {
    hostChannels().callInbound(channel_names::kWidgetWindow, QStringLiteral("onWidgetFocus"),
                               QVariantMap{{QStringLiteral("focused"), focused}, {QStringLiteral("why"), why}});
}

bool WidgetWindowChannel::eventFilter(QObject* watched, QEvent* event) {
    if (!cardMode_ || watched_ == nullptr || !itsmInspectable(watched) || !watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (widget->window() != watched_) return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (activationPending_) {
                clickPending_ = true;  // the press that brought the activation just seen
            } else if (!watched_->isActiveWindow()) {
                clickPending_ = true;
                watched_->activateWindow();
            }
            break;
        case QEvent::WindowActivate:
            if (widget != watched_ || activationPending_) break;
            // The window manager may activate before it delivers the press: the press that
            // follows at once still counts as the reason.
            activationPending_ = true;
            QTimer::singleShot(0, this, [this] {
                activationPending_ = false;
                const bool click = std::exchange(clickPending_, false);
                if (cardMode_) sendFocus(true, click ? QStringLiteral("click") : QStringLiteral("activate"));
            });
            break;
        case QEvent::WindowDeactivate:
            if (widget == watched_) sendFocus(false, QStringLiteral("deactivate"));
            break;
        default: break;
    }
    return false;
}
