/*
 * Carries out window commands that arrive as method calls and gives each one reply. Commands that
 * touch the window fetch it from its source again and keep an event filter on it. The paints this
 * filter sees drive two things: they release uncloaks that wait for a frame, and they time the
 * frames of a running morph. At most one morph runs; its reply is held back until it finishes, is
 * replaced or cancelled, or the channel is destroyed.
 */
#include "app/host/shell_window_channel.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "app/platform/finite_number.h"

namespace {

QVariantMap rectMap(const QRect& rect) {
    return {{QStringLiteral("x"), rect.x()},
            {QStringLiteral("y"), rect.y()},
            {QStringLiteral("width"), rect.width()},
            {QStringLiteral("height"), rect.height()}};
}

// The emphasized-decelerate curve of the app's motion.
QEasingCurve emphasizedDecelerate() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The early control points make the motion start fast and settle slowly; the last point has to
    // be (1, 1) for the curve to end on the target.
    curve.addCubicBezierSegment(QPointF(0.05, 0.7), QPointF(0.1, 1.0), QPointF(1.0, 1.0));
    return curve;
}

double displayPeriodMs(const QWidget* window) {
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    const double rate = screen != nullptr ? screen->refreshRate() : 0;
    // No screen, or a rate below 1, counts as 60 Hz, about 16.7 ms, so the division never meets a
    // zero.
    return 1000.0 / (rate >= 1 ? rate : 60.0);
}

}  // namespace

// One running morph, from morphTo() to finishMorph(). `paints` holds milliseconds since `clock`
// started, and `reply` is the caller still waiting.
struct ShellWindowChannel::Morph {
    QVariantAnimation animation;
    QRect end;
    ReplyCallback reply;
    QElapsedTimer clock;
    std::vector<double> paints;
    double periodMs = 0;
};

ShellWindowChannel::ShellWindowChannel(WindowSource window, TrayRect trayRect)
    : window_(std::move(window)), trayRect_(std::move(trayRect)) {}

// These are the names invoke() branches on; a new method has to go into both for them to agree.
bool ShellWindowChannel::serves(const QString& method) {
    for (const char* name : {"workAreas", "trayAnchor", "cloak", "setToolWindow", "morphTo", "morphCancel"}) {
        if (method == QLatin1String(name)) return true;
    }
    return false;
}

ShellWindowChannel::~ShellWindowChannel() {
    if (morph_) {
        // stop() does not emit `finished`, so finishMorph() stays out of this and the waiting
        // caller gets the error below.
        morph_->animation.stop();
        if (morph_->reply) morph_->reply(MethodReply::platformError(QStringLiteral("GONE"), QStringLiteral("the window channel closed")));
    }
    if (watched_) watched_->removeEventFilter(this);
}

QVariantList ShellWindowChannel::workAreas() {
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // Moves the primary screen to the front and leaves the others in their order.
    std::stable_partition(screens.begin(), screens.end(), [primary](QScreen* screen) { return screen == primary; });
    QVariantList areas;
    for (const QScreen* screen : screens) {
        areas.append(QVariantMap{{QStringLiteral("display"), rectMap(screen->geometry())},
                                 {QStringLiteral("work"), rectMap(screen->availableGeometry())}});
    }
    return areas;
}

// The first interval runs from the start of the morph to the first paint. Paints at 10, 26 and 60
// ms with a period of 16 ms give gaps of 10, 16 and 34: the mean is 20, the 95th percentile and
// the maximum are 34, and one gap is late, being over 24.
QVariantMap ShellWindowChannel::morphStatistics(const std::vector<double>& paintTimesMs, double periodMs) {
    std::vector<double> intervals;
    double previous = 0;
    for (const double at : paintTimesMs) {
        intervals.push_back(std::max(0.0, at - previous));
        previous = at;
    }
    double mean = 0, p95 = 0, max = 0;
    qint64 late = 0;
    // Without paints the figures stay 0; the mean would divide by zero and the rank would wrap
    // below zero.
    if (!intervals.empty()) {
        mean = std::accumulate(intervals.begin(), intervals.end(), 0.0) / static_cast<double>(intervals.size());
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        // Nearest rank, turned into an index: 20 intervals give rank 19, so index 18, the second
        // longest.
        const auto rank = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(sorted.size()))) - 1;
        p95 = sorted[std::min(rank, sorted.size() - 1)];
        max = sorted.back();
        late = std::count_if(intervals.begin(), intervals.end(), [periodMs](double gap) { return gap > kLateFactor * periodMs; });
    }
    return {{QStringLiteral("morphed"), true},
            {QStringLiteral("reason"), QString()},
            {QStringLiteral("steps"), static_cast<qint64>(intervals.size())},
            {QStringLiteral("meanMs"), mean},
            {QStringLiteral("p95Ms"), p95},
            {QStringLiteral("maxMs"), max},
            {QStringLiteral("late"), late},
            {QStringLiteral("periodMs"), periodMs}};
}

QWidget* ShellWindowChannel::watchedWindow() {
    QWidget* window = window_ ? window_() : nullptr;
    // The source may return another window than last time; the filter moves along, so only the
    // current window's paints count. `watched_` turns null by itself when its window is destroyed.
    if (window != watched_.data()) {
        if (watched_) watched_->removeEventFilter(this);
        watched_ = window;
        if (window != nullptr) window->installEventFilter(this);
    }
    return window;
}

void ShellWindowChannel::invoke(const QString& method, const QVariant& args, ReplyCallback reply) {
    const QVariantMap map = args.toMap();
    if (method == u"workAreas") {
        reply(MethodReply::of(workAreas()));
    } else if (method == u"trayAnchor") {
        const std::optional<QRect> rect = trayRect_ ? trayRect_() : std::nullopt;
        reply(MethodReply::of(rect && rect->isValid() ? QVariant(rectMap(*rect)) : QVariant()));
    } else if (method == u"cloak") {
        cloak(map);
        reply(MethodReply::of({}));
    } else if (method == u"setToolWindow") {
        if (QWidget* window = watchedWindow()) {
            const bool on = map.value(QStringLiteral("on")).toBool();
            if (window->windowFlags().testFlag(Qt::Tool) != on) {
                // Changing a window flag hides the window in Qt, so one that was visible has to be
                // shown again. An unchanged flag is left alone to spare it that.
                const bool visible = window->isVisible();
                window->setWindowFlag(Qt::Tool, on);
                if (visible) window->show();
            }
        }
        reply(MethodReply::of({}));
    } else if (method == u"morphTo") {
        morphTo(map, std::move(reply));
    } else if (method == u"morphCancel") {
        cancelMorph();
        reply(MethodReply::of({}));
    } else {
        reply(MethodReply::notImplemented());
    }
}

void ShellWindowChannel::cloak(const QVariantMap& args) {
    QWidget* window = watchedWindow();
    if (window == nullptr) return;
    if (args.value(QStringLiteral("on")).toBool()) {
        ++cloakGeneration_;  // a pending uncloak must not undo this cloak
        afterPaint_.clear();
        window->setWindowOpacity(0);
    } else if (args.value(QStringLiteral("afterFrame")).toBool() && window->isVisible()) {
        // A hidden window gets no paint to wait for, so it takes the branch below and is uncloaked
        // at once.
        uncloakAfterPaint(window);
    } else {
        // The new generation voids uncloaks already handed to the event loop; clearing the list
        // drops those still waiting for a paint.
        ++cloakGeneration_;
        afterPaint_.clear();
        window->setWindowOpacity(1);
    }
}

void ShellWindowChannel::uncloakAfterPaint(QWidget* window) {
    // The window may be destroyed or cloaked again before this runs, hence the guarded pointer and
    // the generation taken now.
    afterPaint_.push_back([this, window = QPointer<QWidget>(window), generation = cloakGeneration_] {
        if (window && generation == cloakGeneration_) window->setWindowOpacity(1);
    });
    // Asks for the paint that eventFilter() waits for; a window with nothing new to draw might not
    // paint by itself.
    window->update();
}

void ShellWindowChannel::morphTo(const QVariantMap& args, ReplyCallback reply) {
    QWidget* window = watchedWindow();
    const auto x = finiteNumberOf(args.value(QStringLiteral("x")));
    const auto y = finiteNumberOf(args.value(QStringLiteral("y")));
    const auto width = finiteNumberOf(args.value(QStringLiteral("width")));
    const auto height = finiteNumberOf(args.value(QStringLiteral("height")));
    constexpr double kLimit = 1'000'000;
    // A missing value fails as well. The limit keeps the rounded numbers well inside the range of
    // int.
    const auto within = [](const std::optional<double>& value, double low) { return value && *value >= low && *value <= kLimit; };
    if (window == nullptr || !within(x, -kLimit) || !within(y, -kLimit) || !within(width, 1) || !within(height, 1)) {
        reply(MethodReply::platformError(QStringLiteral("BAD_ARGS"), window == nullptr ? QStringLiteral("no window")
                                                                                         : QStringLiteral("not a rectangle")));
        return;
    }
    // Done only after the checks, so a bad call leaves the running morph alone. The earlier caller
    // gets its reply here, and the new morph sets out from wherever the window is now.
    if (morph_) finishMorph(false, QStringLiteral("replaced"));
    const QRect end(static_cast<int>(std::lround(*x)), static_cast<int>(std::lround(*y)), static_cast<int>(std::lround(*width)),
                    static_cast<int>(std::lround(*height)));
    const int duration = std::clamp(static_cast<int>(finiteNumberOf(args.value(QStringLiteral("durationMs"))).value_or(0)), 0, kMaxDurationMs);
    // No duration means a jump: no morph is made, and the reply has `morphed` true with 0 steps.
    if (duration == 0) {
        window->setGeometry(end);
        reply(MethodReply::of(morphStatistics({}, displayPeriodMs(window))));
        return;
    }
    morph_ = std::make_unique<Morph>();
    morph_->end = end;
    morph_->reply = std::move(reply);
    morph_->periodMs = displayPeriodMs(window);
    QVariantAnimation& animation = morph_->animation;
    animation.setStartValue(window->geometry());
    animation.setEndValue(end);
    animation.setDuration(duration);
    animation.setEasingCurve(emphasizedDecelerate());
    // With the window as context, the connection ends when the window is destroyed, so the plain
    // pointer is not used after that.
    QObject::connect(&animation, &QVariantAnimation::valueChanged, window, [window](const QVariant& value) {
        window->setGeometry(value.toRect());
    });
    QObject::connect(&animation, &QVariantAnimation::finished, this, [this] { finishMorph(true, {}); });
    // Started before the animation, since paint times are measured from here and start() may
    // already set the first frame.
    morph_->clock.start();
    animation.start();
}

void ShellWindowChannel::finishMorph(bool morphed, const QString& reason) {
    if (!morph_) return;
    // Emptied before the reply runs, so a reply that calls back into the channel finds no morph
    // and can begin a new one.
    std::unique_ptr<Morph> done = std::move(morph_);
    done->animation.stop();
    QVariantMap answer = morphStatistics(done->paints, done->periodMs);
    if (!morphed) {
        answer.insert(QStringLiteral("morphed"), false);
        answer.insert(QStringLiteral("reason"), reason);
    }
    if (done->reply) done->reply(MethodReply::of(answer));
    // The animation is on the call stack when it finished; it goes on the next turn.
    done->animation.disconnect();
    QTimer::singleShot(0, [gone = std::shared_ptr<Morph>(std::move(done))] {});
}

void ShellWindowChannel::cancelMorph() {
    if (!morph_) return;
    // Copied first, because finishMorph() gives the morph away. The window then jumps to its
    // target instead of staying halfway.
    const QRect end = morph_->end;
    finishMorph(false, QStringLiteral("cancelled"));
    if (watched_) watched_->setGeometry(end);
}

bool ShellWindowChannel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watched_.data() && event->type() == QEvent::Paint) {
        // The filter sees the event before the window handles it, so this is when a paint begins;
        // 16,700,000 ns becomes 16.7 ms.
        if (morph_) morph_->paints.push_back(static_cast<double>(morph_->clock.nsecsElapsed()) / 1e6);
        // The exchange empties the list, so each entry runs once and an uncloak asked for later
        // waits for a paint of its own.
        if (!afterPaint_.empty()) {
            // Run once this paint is done, on the next turn of the loop.
            QTimer::singleShot(0, this, [waiting = std::exchange(afterPaint_, {})] {
                for (const auto& then : waiting) then();
            });
        }
    }
    // The paint is only observed; the event goes on to the window as usual.
    return QObject::eventFilter(watched, event);
}
