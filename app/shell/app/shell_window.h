#pragma once
// Where the one shell window goes and how big it is: the screen's work area and the tray icon's
// place, the taskbar edge, the content rectangle of each surface (hung under the tray icon when
// its place is known, else by the taskbar edge), and the native runner's report of a morph.
// Pure values and rules; the window port applies them.

#include <QFuture>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

// The surfaces of the one shell window; `flyout` and `secureAccess` are the small ones.
enum class ShellSurface { flyout, secureAccess, home, inbox, support, access, about };
QString valueName(ShellSurface surface);  // "flyout", …
QString enumText(ShellSurface surface);   // "ShellSurface.flyout", …
inline bool isMain(ShellSurface surface) { return surface != ShellSurface::flyout && surface != ShellSurface::secureAccess; }

struct ShellTrayAnchor {
    std::optional<QRectF> item;  // the tray's status item on screen
    bool top = true;             // the tray sits at the top of the screen

    // Equal when the item rectangles are.
    bool operator==(const ShellTrayAnchor& other) const { return item == other.item; }
};

struct ShellWorkArea {
    QRectF display;  // the whole screen
    QRectF work;     // without menu bar and Dock
    std::optional<ShellTrayAnchor> anchor;
    QMarginsF frame;  // from the window rectangle to its content
    bool operator==(const ShellWorkArea&) const = default;
};

enum class TaskbarEdge { bottom, top, left, right };
QString valueName(TaskbarEdge edge);
QString enumText(TaskbarEdge edge);  // "TaskbarEdge.bottom", …
enum class ScreenCorner { topRight, bottomRight, bottomLeft };
QString valueName(ScreenCorner corner);
QString enumText(ScreenCorner corner);  // "ScreenCorner.topRight", …

struct ShellMorphResult {
    bool morphed = false;
    std::optional<QString> reason;
    qint64 steps = 0;
    double meanMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
    qint64 late = 0;
    double periodMs = 0;

    static ShellMorphResult noReply() { return notMorphed(QStringLiteral("no reply")); }
    static ShellMorphResult timeout() { return notMorphed(QStringLiteral("timeout")); }
    static ShellMorphResult noGpu() { return notMorphed(QStringLiteral("no GPU: one jump")); }
    static ShellMorphResult notMorphed(const QString& reason) { return ShellMorphResult{false, reason}; }
    // The runner's reply map; a field that is not a finite number reads 0, "morphed" is true only
    // for true; no map is "no reply".
    static ShellMorphResult fromReply(const QVariant& reply);

    // "steps=12 mean=16.7 ms p95=17.0 ms max=18.2 ms late=0 period=16.7 ms", or
    // "not morphed (<reason or unknown>)".
    QString describe() const;
    bool operator==(const ShellMorphResult&) const = default;
};

namespace ShellGeometry {

inline constexpr QSizeF kMainContent{620, 660};
inline constexpr double kSmallWidth = 380;
inline constexpr double kSmallDefaultHeight = 560;
inline constexpr double kMargin = 12;
// The runner's work areas and `contentOf` inset the content by these (left, top, right, bottom).
inline constexpr QMarginsF kRunnerFrame{8, 0, 8, 8};
// Rectangles beyond this many logical pixels are not screens.
inline constexpr double kMaxCoordinate = 1'000'000;

double widthOf(ShellSurface surface);
QSizeF contentSize(ShellSurface surface, const ShellWorkArea& area, std::optional<double> measuredHeight);
QSizeF fit(const QSizeF& size, const QRectF& within);
TaskbarEdge taskbarEdge(const ShellWorkArea& area);
QRectF flyoutContent(const ShellWorkArea& area, const QSizeF& size);
QRectF anchoredFlyoutContent(const ShellWorkArea& area, const QSizeF& size, const ShellTrayAnchor& anchor);
QRectF contentRect(ShellSurface surface, const ShellWorkArea& area, std::optional<double> measuredHeight);
QRectF windowFor(const QRectF& content, const QMarginsF& frame);
QRectF contentOf(const QRectF& window);
double maxContentHeight(const ShellWorkArea& area);
// A rectangle map {"x", "y", "width", "height"} of finite numbers within ±1,000,000 and sizes
// above 0; none otherwise.
std::optional<QRectF> rectFrom(const QVariant& value);

}  // namespace ShellGeometry

// The runner's "workAreas" reply: a non-empty list of {"display": R, "work": R}; one bad entry
// rejects the whole reply.
std::optional<std::vector<ShellWorkArea>> shellWorkAreasFromNative(const QVariant& reply);

// The platform's window hooks: a process-wide value, empty until the platform's start-up installs
// them (on macOS all three): the tray's status item, the Dock presence and whether the setup
// screen holds the window.
struct ShellWindowHooks {
    std::function<QFuture<std::optional<ShellTrayAnchor>>()> trayAnchor;
    std::function<void(bool on)> taskbarPresence;
    std::function<bool()> setupHoldsWindow;
};
extern ShellWindowHooks shellWindowHooks;
