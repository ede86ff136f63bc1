#include "app/host/overlay_toast_channel.h"
#include "app/host/window_screenshots.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/native/channel_names.h"

namespace {

// The host's own toast look (the stand-in of the platform's notification style).
constexpr auto kBackground = "#FFFFFF";
constexpr auto kBorder = "#D0D4DA";
constexpr auto kHeaderColour = "#5F6670";
constexpr auto kTitleColour = "#15181C";
constexpr auto kBodyColour = "#2E3338";
constexpr auto kCriticalAccent = "#C62828";
constexpr int kAccentWidth = 4;

QString textOf(const QVariantMap& args, const char* key) {
    const QVariant value = args.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A text to draw: the app's own isolates stay, any other reordering character shows, so a name
// quoted in a toast cannot turn its neighbours or itself around.
QString shownTextOf(const QVariantMap& args, const char* key) {
    return ItsmBidi::exposedInText(textOf(args, key), ItsmBidi::OwnIsolates::kept);
}

QLabel* plainLabel(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setStyleSheet(style);
    return label;
}

enum class Corner { topLeft, topRight, bottomLeft, bottomRight };

// The work-area corner nearest the taskbar: the side the screen loses the most to.
Corner cornerOf(const QRect& screen, const QRect& work) {
    const int top = work.top() - screen.top();
    const int bottom = screen.bottom() - work.bottom();
    const int left = work.left() - screen.left();
    const int right = screen.right() - work.right();
    const int most = std::max({top, bottom, left, right});
    if (most <= 0 || most == bottom || most == right) return Corner::bottomRight;
    if (most == top) return Corner::topRight;
    return Corner::bottomLeft;
}

}  // namespace

class ToastWindow final : public QWidget {
public:
    ToastWindow(const QVariantMap& args, std::function<void(ToastWindow*)> onClick)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus),
          tag(textOf(args, "tag")),
          group(textOf(args, "group")),
          launch(textOf(args, "launch")),
          onClick_(std::move(onClick)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName(QStringLiteral("toast"));
        setFixedWidth(OverlayToastChannel::kWidth);
        const bool critical = args.value(QStringLiteral("critical")).typeId() == QMetaType::Bool &&
                              args.value(QStringLiteral("critical")).toBool();
        setStyleSheet(QStringLiteral("#toast { background: %1; border: 1px solid %2; border-radius: 8px; }").arg(kBackground, kBorder));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (critical) {
            auto* accent = new QWidget(this);
            accent->setObjectName(QStringLiteral("accent"));
            accent->setFixedWidth(kAccentWidth);
            accent->setStyleSheet(QStringLiteral("background: %1; border-top-left-radius: 8px; border-bottom-left-radius: 8px;")
                                      .arg(kCriticalAccent));
            row->addWidget(accent);
        }
        auto* column = new QVBoxLayout();
        column->setContentsMargins(14, 10, 14, 12);
        column->setSpacing(3);
        header = plainLabel(shownTextOf(args, "header"), QStringLiteral("color: %1; font-size: 11px;").arg(kHeaderColour), this);
        title = plainLabel(shownTextOf(args, "title"),
                           QStringLiteral("color: %1; font-size: 14px; font-weight: 600;").arg(kTitleColour), this);
        body = plainLabel(shownTextOf(args, "body"), QStringLiteral("color: %1; font-size: 13px;").arg(kBodyColour), this);
        column->addWidget(header);
        column->addWidget(title);
        column->addWidget(body);
        body->setVisible(!body->text().isEmpty());
        row->addLayout(column, 1);
        this->critical = critical;
        adjustSize();
    }

    QString tag;
    QString group;
    QString launch;
    bool critical = false;
    QLabel* header = nullptr;
    QLabel* title = nullptr;
    QLabel* body = nullptr;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_(this);
    }

private:
    std::function<void(ToastWindow*)> onClick_;
};

OverlayToastChannel::OverlayToastChannel(std::function<void(const QString& line)> log) : log_(std::move(log)) {}

OverlayToastChannel::~OverlayToastChannel() {
    for (const QPointer<ToastWindow>& toast : toasts_) delete toast.data();
}

void OverlayToastChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    const QVariantMap map = args.toMap();
    if (method == u"show") {
        show(map);
    } else if (method == u"removeGroup") {
        const QString group = textOf(map, "group");
        closeWhere([&group](const ToastWindow& toast) { return toast.group == group; });
    } else if (method == u"clear") {
        closeWhere([](const ToastWindow&) { return true; });
    } else {
        reply(MethodReply::notImplemented());
        return;
    }
    reply(MethodReply::of(true));
}

std::vector<QWidget*> OverlayToastChannel::toasts() const {
    std::vector<QWidget*> shown;
    for (const QPointer<ToastWindow>& toast : toasts_) {
        if (toast) shown.push_back(toast.data());
    }
    return shown;
}

QWidget* OverlayToastChannel::toastTagged(const QString& tag) const {
    for (const QPointer<ToastWindow>& toast : toasts_) {
        if (toast && toast->tag.startsWith(tag)) return toast.data();
    }
    return nullptr;
}

void OverlayToastChannel::show(const QVariantMap& args) {
    const QString tag = textOf(args, "tag");
    closeWhere([&tag](const ToastWindow& toast) { return toast.tag == tag; });
    auto* toast = new ToastWindow(args, [this](ToastWindow* clickedToast) { clicked(clickedToast); });
    toasts_.insert(toasts_.begin(), toast);
    const QPointer<ToastWindow> held(toast);
    const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::_s(ItsmKey::shellToastAutoHideS));
    QTimer::singleShot(lifetime, toast, [this, held] {
        if (held) close(held.data());
    });
    restack();
    toast->show();
    if (WindowScreenshots* screenshots = WindowScreenshots::installed()) screenshots->toastShown(toast, tag);
    if (log_) log_(QStringLiteral("Host toasts: a toast of group \"%1\" shown").arg(toast->group));
}

void OverlayToastChannel::close(ToastWindow* toast) {
    toasts_.erase(std::remove_if(toasts_.begin(), toasts_.end(),
                                 [toast](const QPointer<ToastWindow>& held) { return !held || held.data() == toast; }),
                  toasts_.end());
    toast->hide();
    toast->deleteLater();
    restack();
}

void OverlayToastChannel::closeWhere(const std::function<bool(const ToastWindow&)>& test) {
    std::vector<ToastWindow*> leaving;
    for (const QPointer<ToastWindow>& toast : toasts_) {
        if (toast && test(*toast)) leaving.push_back(toast.data());
    }
    for (ToastWindow* toast : leaving) close(toast);
}

void OverlayToastChannel::restack() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect work = screen->availableGeometry();
    const Corner corner = cornerOf(screen->geometry(), work);
    const bool fromTop = corner == Corner::topLeft || corner == Corner::topRight;
    const bool atLeft = corner == Corner::topLeft || corner == Corner::bottomLeft;
    int offset = kMargin;
    for (const QPointer<ToastWindow>& toast : toasts_) {
        if (!toast) continue;
        // Wrapped labels: the height that fits the fixed width, not the hint's narrower guess.
        const int height = toast->hasHeightForWidth() ? toast->heightForWidth(kWidth) : toast->sizeHint().height();
        toast->resize(kWidth, height);
        const int x = atLeft ? work.left() + kMargin : work.right() - kMargin - kWidth + 1;
        const int y = fromTop ? work.top() + offset : work.bottom() - offset - height + 1;
        toast->move(x, y);
        offset += height + kGap;
    }
}

void OverlayToastChannel::clicked(ToastWindow* toast) {
    const QString launch = toast->launch;
    close(toast);
    hostChannels().callInbound(channel_names::kOverlayToast, QStringLiteral("onClicked"), QVariantMap{{QStringLiteral("launch"), launch}});
}
