#include "app/itsm/ui/foundation/fade_through.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/entrance_input.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

using Ms = ItsmAnimationClock::Ms;
constexpr Ms kFrame{16};
const QRegion kNothing(-4, -4, 1, 1);

// The first control of `page` in focus-chain order that takes focus by Tab.
QWidget* firstFocusable(QWidget* page) {
    for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page && page->isAncestorOf(w); w = w->nextInFocusChain()) {
        if (w->focusProxy() != nullptr) continue;  // its proxy stands in the chain itself
        if (w->isVisibleTo(page) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) return w;
    }
    return nullptr;
}

}  // namespace

FadeThroughSwitcher::FadeThroughSwitcher(QWidget* parent, QPointF direction)
    : QWidget(parent),
      input_(new ItsmEntranceInput(this, {[this] { return current_; }, [this] { finish(); }, [this](QPointF point) { return toContent(point); }})),
      direction_(direction) {
    t_.retarget(1.0, Ms(0));
}

double FadeThroughSwitcher::outOpacity(double t, const ItsmMotion& motion) {
    return 1 - motion.exitCurve.curve().valueForProgress(std::clamp(t / 0.4, 0.0, 1.0));
}

double FadeThroughSwitcher::inProgress(double t, const ItsmMotion& motion) {
    return motion.enterCurve.curve().valueForProgress(std::clamp((t - 0.25) / 0.75, 0.0, 1.0));
}

QSize FadeThroughSwitcher::sizeHint() const { return current_ != nullptr ? current_->sizeHint() : QSize(); }
QSize FadeThroughSwitcher::minimumSizeHint() const { return current_ != nullptr ? current_->minimumSizeHint() : QSize(); }
bool FadeThroughSwitcher::hasHeightForWidth() const { return current_ != nullptr && current_->hasHeightForWidth(); }
int FadeThroughSwitcher::heightForWidth(int width) const {
    return current_ != nullptr && current_->hasHeightForWidth() ? current_->heightForWidth(width) : -1;
}

void FadeThroughSwitcher::setChild(QWidget* page, const QString& key) {
    if (current_ != nullptr && key == key_) {
        if (page == current_) return;
        // Same key: the content updates in place.
        page->setParent(this);
        page->setGeometry(rect());
        page->show();
        current_->deleteLater();
        current_->hide();
        current_ = page;
        updateGeometry();
        return;
    }
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const Ms duration = motion.pick(motion.pageSwitch);
    QWidget* old = current_;
    leaving_ = QPixmap();
    if (old != nullptr && duration.count() > 0 && memo_.isValid() && !memo_.isEmpty()) {
        old->clearMask();
        leaving_ = itsmSnapshot(old);
        leavingSize_ = memo_;
    }
    // Keyboard focus does not stay on controls that are going away: it goes on to the new page.
    bool focusToPage = false;
    if (old != nullptr) {
        QWidget* focus = QApplication::focusWidget();
        focusToPage = focus == nullptr || focus == old || old->isAncestorOf(focus);
        if (focus != nullptr && focusToPage) focus->clearFocus();
        old->hide();
        old->deleteLater();
    }
    current_ = page;
    key_ = key;
    memo_ = QSize();
    if (page != nullptr) {
        page->setParent(this);
        page->setGeometry(rect());
        // A switcher not shown yet shows its page along with it, once its layout has given it its
        // width; showing the page now would lay it out at the switcher's unplaced default size.
        if (isVisible()) {
            page->show();
            memo_ = page->size();
            if (QWidget* first = focusToPage ? firstFocusable(page) : nullptr) first->setFocus(Qt::OtherFocusReason);
        }
    }
    updateGeometry();
    ++generation_;
    if (old == nullptr || duration.count() <= 0 || page == nullptr) {
        // The first page, or no animation: shown at once.
        leaving_ = QPixmap();
        t_ = ItsmTween<double>();
        t_.retarget(1.0, Ms(0));
        running_ = false;
        update();
        return;
    }
    entering_ = itsmSnapshot(page);
    page->setMask(kNothing);  // in the tree, but the snapshot is drawn while it fades in
    t_ = ItsmTween<double>();
    t_.retarget(0.0, Ms(0));
    t_.retarget(1.0, duration);
    running_ = true;
    input_->arm();
    const int generation = generation_;
    ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
        if (generation == generation_) tick();
    });
    update();
}

void FadeThroughSwitcher::tick() {
    update();
    if (t_.running()) {
        const int generation = generation_;
        ItsmAnimationClock::singleShot(kFrame, this, [this, generation] {
            if (generation == generation_) tick();
        });
        return;
    }
    finish();
}

void FadeThroughSwitcher::finish() {
    input_->disarm();
    ++generation_;  // a pending tick of this switch finds nothing left to do
    t_ = ItsmTween<double>();
    t_.retarget(1.0, Ms(0));
    running_ = false;
    leaving_ = QPixmap();
    entering_ = QPixmap();
    if (current_ != nullptr) current_->clearMask();
    update();
}

QPointF FadeThroughSwitcher::toContent(QPointF point) const {
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const double v = t_.value();
    const double x = v >= 1 ? 1.0 : inProgress(v, motion);
    const QPointF shift = motion.reduced ? QPointF() : direction_ * (1 - x) * 8;
    return point - shift - QPointF(current_ != nullptr ? current_->pos() : QPoint());
}

void FadeThroughSwitcher::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (current_ != nullptr) {
        current_->setGeometry(rect());
        memo_ = current_->size();
        if (running_) entering_ = QPixmap();  // re-taken at the new size below
    }
}

void FadeThroughSwitcher::paintEvent(QPaintEvent*) {
    if (!running_) return;
    const ItsmMotion& motion = *ItsmTheme::of(this)->motion;
    const double v = t_.value();
    QPainter painter(this);
    painter.setClipRect(rect());
    if (current_ != nullptr) {
        if (entering_.isNull()) {
            current_->clearMask();
            entering_ = itsmSnapshot(current_);
            current_->setMask(kNothing);
        }
        const double x = v >= 1 ? 1.0 : inProgress(v, motion);
        painter.save();
        painter.setOpacity(x);
        if (!motion.reduced) painter.translate(direction_ * (1 - x) * 8);
        painter.drawPixmap(0, 0, entering_);
        painter.restore();
    }
    if (!leaving_.isNull()) {
        const double o = outOpacity(v, motion);
        if (o > 0) {
            painter.save();
            painter.setOpacity(o);
            if (!motion.reduced) painter.translate(direction_ * (1 - o) * -4);
            // At its recorded size, aligned top-centre.
            painter.drawPixmap(QPointF((width() - leavingSize_.width()) / 2.0, 0), leaving_);
            painter.restore();
        }
    }
}

MeasureSize::MeasureSize(QWidget* child, std::function<void(QSize)> onChange, QWidget* parent)
    : QWidget(parent), onChange_(std::move(onChange)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child != nullptr) layout->addWidget(child);
}

void MeasureSize::place(const QRect& geometry) {
    setGeometry(geometry);
    reportAfterTheFrame();
}

void MeasureSize::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    reportAfterTheFrame();
}

void MeasureSize::reportAfterTheFrame() {
    if (reported_ == size() || queued_) return;
    queued_ = true;
    // After the frame: the size a window may be fitted to is final by then.
    QMetaObject::invokeMethod(
        this,
        [this] {
            queued_ = false;
            if (reported_ == size()) return;
            reported_ = size();
            if (onChange_) onChange_(size());
        },
        Qt::QueuedConnection);
}
