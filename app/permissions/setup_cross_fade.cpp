/*
 * Swaps one child widget for another by painting a snapshot of the old one over the live new one.
 * setContent() takes the snapshot, replaces the child and sets the tween running from 0 to 1;
 * tick() then applies its value frame by frame until it ends. A non-null leaving_ is what marks a
 * fade in progress, so each path that finishes or skips the fade leaves it null.
 */
#include "app/permissions/setup_cross_fade.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>

#include "app/permissions/setup_theme.h"

class _SetupCrossFade::Leaving : public QWidget {
public:
    explicit Leaving(_SetupCrossFade* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (owner_->leaving_.isNull()) return;
        QPainter painter(this);
        // The picture's opacity mirrors the entering content's: at 0.25 the content shows at 0.25
        // and the picture at 0.75.
        painter.setOpacity(1.0 - owner_->fade_.value());
        painter.drawPixmap(0, 0, owner_->leaving_);
    }

private:
    _SetupCrossFade* owner_;
};

_SetupCrossFade::_SetupCrossFade(QWidget* parent) : QWidget(parent), overlay_(new Leaving(this)) {
    fade_.retarget(1.0, std::chrono::milliseconds(0));
}

void _SetupCrossFade::setContent(QWidget* content, std::chrono::milliseconds duration, QEasingCurve curve) {
    QWidget* old = content_;
    leaving_ = QPixmap();
    // The snapshot must come before the old widget is hidden below. Without a visible old widget
    // or a positive duration leaving_ stays null, which selects the immediate swap.
    if (old != nullptr && duration.count() > 0 && isVisible() && old->isVisible()) leaving_ = itsmSnapshot(old);
    if (old != nullptr) {
        old->hide();
        old->deleteLater();
    }
    content_ = content;
    // The effect belongs to the old content and goes with it, so the pointer is dropped here.
    effect_ = nullptr;
    if (content_ != nullptr) {
        content_->setParent(this);
        content_->setGeometry(rect());
        content_->show();
    }
    if (leaving_.isNull()) {
        fade_.retarget(1.0, std::chrono::milliseconds(0));
        overlay_->hide();
        updateGeometry();
        return;
    }
    if (content_ != nullptr) {
        effect_ = new QGraphicsOpacityEffect(content_);
        effect_->setOpacity(0.0);
        content_->setGraphicsEffect(effect_);
    }
    // Restart from nothing: the tween keeps no history between swaps.
    fade_ = ItsmTween<double>();
    // The zero-duration step places the start at 0, so the next call runs the full way from 0 to
    // 1.
    fade_.retarget(0.0, std::chrono::milliseconds(0));
    fade_.retarget(1.0, duration, std::move(curve));
    overlay_->setGeometry(rect());
    overlay_->show();
    overlay_->raise();
    updateGeometry();
    tick();
}

void _SetupCrossFade::tick() {
    frameQueued_ = false;
    const double t = fade_.value();
    if (effect_ != nullptr) effect_->setOpacity(t);
    overlay_->update();
    if (fade_.running()) {
        frameQueued_ = true;
        ItsmAnimationClock::singleShot(SetupMotion::frame, this, [this] { tick(); });
        return;
    }
    leaving_ = QPixmap();
    overlay_->hide();
    // Removing the effect also deletes it, hence the reset of effect_ right after.
    if (content_ != nullptr && effect_ != nullptr) content_->setGraphicsEffect(nullptr);
    effect_ = nullptr;
}

void _SetupCrossFade::resizeEvent(QResizeEvent*) {
    if (content_ != nullptr) content_->setGeometry(rect());
    overlay_->setGeometry(rect());
}

QSize _SetupCrossFade::sizeHint() const { return content_ != nullptr ? content_->sizeHint() : QSize(); }
QSize _SetupCrossFade::minimumSizeHint() const { return content_ != nullptr ? content_->minimumSizeHint() : QSize(); }
bool _SetupCrossFade::hasHeightForWidth() const { return content_ != nullptr && content_->hasHeightForWidth(); }
int _SetupCrossFade::heightForWidth(int width) const {
    return content_ != nullptr ? content_->heightForWidth(width) : -1;
}
