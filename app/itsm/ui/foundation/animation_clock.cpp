#include "app/itsm/ui/foundation/animation_clock.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <map>

namespace {

struct ManualClock {
    bool on = false;
    ItsmAnimationClock::Ms now{0};
    struct Due {
        QPointer<QObject> context;
        std::function<void()> callback;
    };
    std::multimap<ItsmAnimationClock::Ms, Due> due;
};

ManualClock& manualClock() {
    static ManualClock clock;
    return clock;
}

}  // namespace

ItsmAnimationClock::Ms ItsmAnimationClock::now() {
    if (manualClock().on) return manualClock().now;
    return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch());
}

void ItsmAnimationClock::singleShot(Ms delay, QObject* context, std::function<void()> callback) {
    ManualClock& clock = manualClock();
    if (clock.on) {
        clock.due.emplace(clock.now + delay, ManualClock::Due{context, std::move(callback)});
        return;
    }
    QTimer::singleShot(delay, context, std::move(callback));
}

void ItsmAnimationClock::setManual(bool manual) {
    ManualClock& clock = manualClock();
    clock.on = manual;
    clock.due.clear();
}

bool ItsmAnimationClock::manual() { return manualClock().on; }

void ItsmAnimationClock::advance(Ms step) {
    ManualClock& clock = manualClock();
    const Ms until = clock.now + step;
    while (!clock.due.empty() && clock.due.begin()->first <= until) {
        auto node = clock.due.extract(clock.due.begin());
        clock.now = node.key();
        if (node.mapped().context && node.mapped().callback) node.mapped().callback();
    }
    clock.now = until;
}

QPixmap itsmSnapshot(QWidget* widget) {
    if (widget->size().isEmpty()) return QPixmap();  // not laid out yet: nothing to draw
    const qreal ratio = widget->devicePixelRatioF();
    QPixmap picture(widget->size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    widget->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}
