#include "app/shell/app/shell_window.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

#include "app/platform/finite_number.h"

namespace {

double finiteOrZero(const QVariantMap& map, const char* key) { return finiteNumberOf(map.value(QLatin1String(key))).value_or(0); }

}  // namespace

ShellWindowHooks shellWindowHooks;

QString valueName(ShellSurface surface) {
    switch (surface) {
        case ShellSurface::flyout: return QStringLiteral("flyout");
        case ShellSurface::secureAccess: return QStringLiteral("secureAccess");
        case ShellSurface::home: return QStringLiteral("home");
        case ShellSurface::inbox: return QStringLiteral("inbox");
        case ShellSurface::support: return QStringLiteral("support");
        case ShellSurface::access: return QStringLiteral("access");
        case ShellSurface::about: return QStringLiteral("about");
    }
    return {};
}

QString valueName(TaskbarEdge edge) {
    switch (edge) {
        case TaskbarEdge::bottom: return QStringLiteral("bottom");
        case TaskbarEdge::top: return QStringLiteral("top");
        case TaskbarEdge::left: return QStringLiteral("left");
        case TaskbarEdge::right: return QStringLiteral("right");
    }
    return {};
}

QString valueName(ScreenCorner corner) {
    switch (corner) {
        case ScreenCorner::topRight: return QStringLiteral("topRight");
        case ScreenCorner::bottomRight: return QStringLiteral("bottomRight");
        case ScreenCorner::bottomLeft: return QStringLiteral("bottomLeft");
    }
    return {};
}

QString enumText(ShellSurface surface) { return QStringLiteral("ShellSurface.") + valueName(surface); }
QString enumText(TaskbarEdge edge) { return QStringLiteral("TaskbarEdge.") + valueName(edge); }
QString enumText(ScreenCorner corner) { return QStringLiteral("ScreenCorner.") + valueName(corner); }

ShellMorphResult ShellMorphResult::fromReply(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantMap) return noReply();
    const QVariantMap map = reply.toMap();
    ShellMorphResult result;
    const QVariant morphed = map.value(QStringLiteral("morphed"));
    result.morphed = morphed.typeId() == QMetaType::Bool && morphed.toBool();
    const QVariant reason = map.value(QStringLiteral("reason"));
    if (reason.typeId() == QMetaType::QString) result.reason = reason.toString();
    // Counts beyond any real morph are cut, so a wild reply cannot overflow them.
    const auto count = [&map](const char* key) { return static_cast<qint64>(std::clamp(finiteOrZero(map, key), -1e15, 1e15)); };
    result.steps = count("steps");
    result.meanMs = finiteOrZero(map, "meanMs");
    result.p95Ms = finiteOrZero(map, "p95Ms");
    result.maxMs = finiteOrZero(map, "maxMs");
    result.late = count("late");
    result.periodMs = finiteOrZero(map, "periodMs");
    return result;
}

QString ShellMorphResult::describe() const {
    if (!morphed) return QStringLiteral("not morphed (") + reason.value_or(QStringLiteral("unknown")) + u')';
    return QStringLiteral("steps=%1 mean=%2 ms p95=%3 ms max=%4 ms late=%5 period=%6 ms")
        .arg(steps)
        .arg(meanMs, 0, 'f', 1)
        .arg(p95Ms, 0, 'f', 1)
        .arg(maxMs, 0, 'f', 1)
        .arg(late)
        .arg(periodMs, 0, 'f', 1);
}

namespace ShellGeometry {

double widthOf(ShellSurface surface) { return isMain(surface) ? kMainContent.width() : kSmallWidth; }

QSizeF contentSize(ShellSurface surface, const ShellWorkArea& area, std::optional<double> measuredHeight) {
    if (isMain(surface)) return fit(kMainContent, area.work);
    return {kSmallWidth, measuredHeight.value_or(kSmallDefaultHeight)};
}

QSizeF fit(const QSizeF& size, const QRectF& within) {
    const double maxWidth = std::max(1.0, within.width() - 2 * kMargin);
    const double maxHeight = std::max(1.0, within.height() - 2 * kMargin);
    return {std::clamp(size.width(), 1.0, maxWidth), std::clamp(size.height(), 1.0, maxHeight)};
}

TaskbarEdge taskbarEdge(const ShellWorkArea& area) {
    const double top = area.work.top() - area.display.top();
    const double bottom = area.display.bottom() - area.work.bottom();
    const double left = area.work.left() - area.display.left();
    const double right = area.display.right() - area.work.right();
    const double largest = std::max({top, bottom, left, right});
    if (largest <= 0.5 || bottom == largest) return TaskbarEdge::bottom;
    if (top == largest) return TaskbarEdge::top;
    if (right == largest) return TaskbarEdge::right;
    return TaskbarEdge::left;
}

QRectF flyoutContent(const ShellWorkArea& area, const QSizeF& size) {
    if (area.anchor) return anchoredFlyoutContent(area, size, *area.anchor);
    const QSizeF fitted = fit(size, area.work);
    const TaskbarEdge edge = taskbarEdge(area);
    const double left = edge == TaskbarEdge::left ? area.work.left() + kMargin : area.work.right() - kMargin - fitted.width();
    const double top = edge == TaskbarEdge::top ? area.work.top() + kMargin : area.work.bottom() - kMargin - fitted.height();
    return {QPointF(left, top), fitted};
}

QRectF anchoredFlyoutContent(const ShellWorkArea& area, const QSizeF& size, const ShellTrayAnchor& anchor) {
    const QSizeF fitted = fit(size, area.work);
    const double lowest = area.work.left() + kMargin;
    const double rightmost = std::max(lowest, area.work.right() - kMargin - fitted.width());
    double left = rightmost;
    if (anchor.item) left = std::clamp(anchor.item->center().x() - fitted.width() / 2, lowest, rightmost);
    return {QPointF(left, area.work.top() + kMargin), fitted};
}

QRectF contentRect(ShellSurface surface, const ShellWorkArea& area, std::optional<double> measuredHeight) {
    return flyoutContent(area, contentSize(surface, area, measuredHeight));
}

QRectF windowFor(const QRectF& content, const QMarginsF& frame) { return content.marginsAdded(frame); }

QRectF contentOf(const QRectF& window) { return window.marginsRemoved(kRunnerFrame); }

double maxContentHeight(const ShellWorkArea& area) { return std::max(1.0, area.work.height() - 2 * kMargin); }

std::optional<QRectF> rectFrom(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = value.toMap();
    const std::optional<double> x = finiteNumberOf(map.value(QStringLiteral("x")));
    const std::optional<double> y = finiteNumberOf(map.value(QStringLiteral("y")));
    const std::optional<double> width = finiteNumberOf(map.value(QStringLiteral("width")));
    const std::optional<double> height = finiteNumberOf(map.value(QStringLiteral("height")));
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    // A wild reply must never overflow the window system's integer geometry.
    for (const double number : {*x, *y, *width, *height, *x + *width, *y + *height}) {
        if (std::abs(number) > kMaxCoordinate) return std::nullopt;
    }
    return QRectF(*x, *y, *width, *height);
}

}  // namespace ShellGeometry

std::optional<std::vector<ShellWorkArea>> shellWorkAreasFromNative(const QVariant& reply) {
    if (reply.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList entries = reply.toList();
    if (entries.isEmpty()) return std::nullopt;
    std::vector<ShellWorkArea> areas;
    for (const QVariant& entry : entries) {
        if (entry.typeId() != QMetaType::QVariantMap) return std::nullopt;
        const QVariantMap map = entry.toMap();
        const std::optional<QRectF> display = ShellGeometry::rectFrom(map.value(QStringLiteral("display")));
        const std::optional<QRectF> work = ShellGeometry::rectFrom(map.value(QStringLiteral("work")));
        if (!display || !work) return std::nullopt;
        areas.push_back(ShellWorkArea{*display, *work, std::nullopt, ShellGeometry::kRunnerFrame});
    }
    return areas;
}
