#include "app/host/overlay_toast_channel.h"
#include "app/host/window_screenshots.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/config/itsm_config.h"
#include "app/host/toast_text_fit.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/native/channel_names.h"

namespace {

constexpr int kAccentWidth = 4;
constexpr int kRadius = 8;
constexpr int kPadLeft = 14;
constexpr int kPadRight = 14;
constexpr int kPadTop = 10;
constexpr int kPadBottom = 12;

QString textOf(const QVariantMap& args, const char* key) {
    const QVariant value = args.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// A text to draw: the app's own isolates stay, any other reordering character shows, so a name
// quoted in a toast cannot turn its neighbours or itself around.
QString shownTextOf(const QVariantMap& args, const char* key) {
    return ItsmBidi::exposedInText(textOf(args, key), ItsmBidi::OwnIsolates::kept);
}

QLabel* plainLabel(int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    // The lines are fitted beforehand: the label never wraps on its own.
    label->setWordWrap(false);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

void colour(QLabel* label, const QColor& text) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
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
    explicit ToastWindow(std::function<void(ToastWindow*)> onClick)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool | Qt::WindowDoesNotAcceptFocus),
          onClick_(std::move(onClick)) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setObjectName(QStringLiteral("toast"));
        setFixedWidth(OverlayToastChannel::kWidth);
        row_ = new QHBoxLayout(this);
        row_->setContentsMargins(0, 0, 0, 0);
        row_->setSpacing(0);
        auto* column = new QVBoxLayout();
        column->setContentsMargins(kPadLeft, kPadTop, kPadRight, kPadBottom);
        column->setSpacing(3);
        header = plainLabel(11, QFont::Normal, this);
        title = plainLabel(14, QFont::DemiBold, this);
        body = plainLabel(13, QFont::Normal, this);
        column->addWidget(header);
        column->addWidget(title);
        column->addWidget(body);
        row_->addLayout(column, 1);
        hideTimer_.setSingleShot(true);
    }

    // Shows `args` in this window: its texts fitted to the width, in the theme's colours.
    void take(const QVariantMap& args) {
        tag = textOf(args, "tag");
        group = textOf(args, "group");
        launch = textOf(args, "launch");
        const QVariant flag = args.value(QStringLiteral("critical"));
        critical = flag.typeId() == QMetaType::Bool && flag.toBool();
        if (critical && accent_ == nullptr) {
            accent_ = new QWidget(this);
            accent_->setObjectName(QStringLiteral("accent"));
            accent_->setFixedWidth(kAccentWidth);
            accent_->setAutoFillBackground(true);
            row_->insertWidget(0, accent_);
        } else if (!critical && accent_ != nullptr) {
            delete accent_;
            accent_ = nullptr;
        }
        const int textWidth = OverlayToastChannel::kWidth - kPadLeft - kPadRight - (critical ? kAccentWidth : 0);
        header->setText(fitToastText(shownTextOf(args, "header"), header->font(), textWidth, OverlayToastChannel::kHeaderLines));
        title->setText(fitToastText(shownTextOf(args, "title"), title->font(), textWidth, OverlayToastChannel::kTitleLines));
        body->setText(fitToastText(shownTextOf(args, "body"), body->font(), textWidth, OverlayToastChannel::kBodyLines));
        body->setVisible(!body->text().isEmpty());
        applyColours();
        adjustSize();
    }

    QTimer& hideTimer() { return hideTimer_; }

    QString tag;
    QString group;
    QString launch;
    bool critical = false;
    QLabel* header = nullptr;
    QLabel* title = nullptr;
    QLabel* body = nullptr;

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmColors& colors = *ItsmTheme::of(this)->colors;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Only the rounded card is painted: the window's corners outside it stay see-through.
        painter.setPen(QPen(colors.cardStroke, 1));
        painter.setBrush(colors.surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_(this);
    }

private:
    void applyColours() {
        const ItsmColors& colors = *ItsmTheme::of(this)->colors;
        colour(header, colors.textSecondary);
        colour(title, colors.textPrimary);
        colour(body, colors.textPrimary);
        if (accent_ != nullptr) {
            QPalette palette = accent_->palette();
            palette.setColor(QPalette::Window, colors.criticalForeground);
            accent_->setPalette(palette);
        }
        update();
    }

    std::function<void(ToastWindow*)> onClick_;
    QHBoxLayout* row_ = nullptr;
    QWidget* accent_ = nullptr;
    QTimer hideTimer_;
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
    ToastWindow* toast = nullptr;
    bool updated = false;
    for (auto it = toasts_.begin(); it != toasts_.end(); ++it) {
        if (*it && (*it)->tag == tag) {
            toast = it->data();
            updated = true;
            toasts_.erase(it);
            break;
        }
    }
    if (toast == nullptr) {
        toast = new ToastWindow([this](ToastWindow* clickedToast) { clicked(clickedToast); });
        const QPointer<ToastWindow> held(toast);
        QObject::connect(&toast->hideTimer(), &QTimer::timeout, toast, [this, held] {
            if (held) close(held.data());
        });
    }
    toast->take(args);
    toasts_.insert(toasts_.begin(), toast);
    toast->hideTimer().start(std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::_s(ItsmKey::shellToastAutoHideS)));
    while (toasts_.size() > kMaxShown) {
        const QPointer<ToastWindow> oldest = toasts_.back();
        if (oldest) {
            drop(oldest.data());
        } else {
            toasts_.pop_back();
        }
    }
    restack();
    toast->show();
    if (WindowScreenshots* screenshots = WindowScreenshots::installed()) screenshots->toastShown(toast, tag);
    if (log_) log_(QStringLiteral("Host toasts: a toast of group \"%1\" %2").arg(toast->group, updated ? QStringLiteral("updated") : QStringLiteral("shown")));
}

void OverlayToastChannel::drop(ToastWindow* toast) {
    toasts_.erase(std::remove_if(toasts_.begin(), toasts_.end(),
                                 [toast](const QPointer<ToastWindow>& held) { return !held || held.data() == toast; }),
                  toasts_.end());
    toast->hide();
    toast->deleteLater();
    if (log_) log_(QStringLiteral("Host toasts: a toast of group \"%1\" closed").arg(toast->group));
}

void OverlayToastChannel::close(ToastWindow* toast) {
    drop(toast);
    restack();
}

void OverlayToastChannel::closeWhere(const std::function<bool(const ToastWindow&)>& test) {
    std::vector<ToastWindow*> leaving;
    for (const QPointer<ToastWindow>& toast : toasts_) {
        if (toast && test(*toast)) leaving.push_back(toast.data());
    }
    for (ToastWindow* toast : leaving) drop(toast);
    if (!leaving.empty()) restack();
}

// Costs one move per toast on screen, never more than `kMaxShown`.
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
        // Every line is fitted beforehand, so the layout's own height is the whole toast.
        const int height = toast->sizeHint().height();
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
