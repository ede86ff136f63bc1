#include "app/itsm/ui/foundation/tooltip.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>
#include <unordered_set>

#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

constexpr double kPadX = 8;
constexpr double kPadY = 6;

class TooltipPopup;

// The popups alive now (event loop only). The accessibility factory is asked about every object,
// some of them half built or half torn down: it knows its own by address, never by looking in.
std::unordered_set<const QObject*>& livePopups() {
    static std::unordered_set<const QObject*> live;
    return live;
}

class TooltipPopup : public QWidget {
public:
    TooltipPopup(QString message, ItsmThemePtr theme)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
          message_(std::move(message)),
          theme_(std::move(theme)) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        margin_ = _OuterShadowPainter::reach(theme_->elevation->tooltip);
        const QFontMetricsF metrics(theme_->typography->caption.font());
        bubble_ = QSizeF(std::ceil(metrics.horizontalAdvance(message_) + 2 * kPadX),
                         std::ceil(theme_->typography->caption.lineHeight + 2 * kPadY));
        setFixedSize((bubble_ + QSizeF(2 * margin_, 2 * margin_)).toSize());
        livePopups().insert(this);
    }
    ~TooltipPopup() override { livePopups().erase(this); }
    double margin() const { return margin_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ItsmColors& c = *theme_->colors;
        const double radius = theme_->radii->control;
        painter.translate(margin_, margin_);
        _OuterShadowPainter(&theme_->elevation->tooltip, radius).paint(painter, bubble_);
        QPainterPath box;
        box.addRoundedRect(QRectF(QPointF(0.5, 0.5), bubble_ - QSizeF(1, 1)), radius - 0.5, radius - 0.5);
        painter.fillPath(box, c.flyout);
        painter.setPen(QPen(c.flyoutStroke, 1));
        painter.drawPath(box);
        painter.setFont(theme_->typography->caption.font());
        painter.setPen(c.textPrimary);
        painter.drawText(QRectF(QPointF(0, 0), bubble_), Qt::AlignCenter | Qt::TextSingleLine, message_);
    }

private:
    QString message_;
    ItsmThemePtr theme_;
    double margin_ = 0;
    QSizeF bubble_;
};

// Qt 6.4 lists every top-level window that is not a popup under the application's node; the
// tooltip's window is one, so its node is silent.
QAccessibleInterface* tooltipFactory(const QString&, QObject* object) {
    if (livePopups().count(object) != 0) return new SilentAccessible(static_cast<TooltipPopup*>(object));
    return nullptr;
}

}  // namespace

ItsmTooltip::ItsmTooltip(QWidget* target, QString message) : QObject(target), target_(target), message_(std::move(message)) {
    static const bool factory = [] {
        QAccessible::installFactory(&tooltipFactory);
        return true;
    }();
    (void)factory;
    target_->installEventFilter(this);
}

ItsmTooltip::~ItsmTooltip() { hide(); }

bool ItsmTooltip::isShown() const { return popup_ != nullptr && popup_->isVisible(); }

bool ItsmTooltip::eventFilter(QObject* watched, QEvent* event) {
    if (watched != target_) return false;
    switch (event->type()) {
        case QEvent::Enter: {
            const int generation = ++generation_;
            ItsmAnimationClock::singleShot(std::chrono::milliseconds(kWaitMs), this, [this, generation] {
                if (generation == generation_) show();
            });
            break;
        }
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            ++generation_;
            hide();
            break;
        default: break;
    }
    return false;
}

void ItsmTooltip::show() {
    hide();
    auto* popup = new TooltipPopup(message_, ItsmTheme::of(target_));
    popup_ = popup;
    const QPoint below = target_->mapToGlobal(QPoint(target_->width() / 2, target_->height() + 4));
    const int margin = static_cast<int>(popup->margin());
    popup->move(below.x() - popup->width() / 2, below.y() - margin);
    popup->show();
}

void ItsmTooltip::hide() {
    if (popup_ == nullptr) return;
    popup_->deleteLater();
    popup_->hide();
    popup_ = nullptr;
}
