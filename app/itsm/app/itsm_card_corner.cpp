/*
 * Picks a screen corner from the space that panels take at the top and bottom of the primary
 * display. The display comes from a ScreenInformation port, and the pure rule in cardCornerFor
 * weighs its insets. A throw on that path is reported and answered with the top right, so the
 * future still holds a corner.
 */
#include "app/itsm/app/itsm_card_corner.h"

#include <QGuiApplication>
#include <QScreen>

#include <stdexcept>

#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"
#include "app/service/stack_trace.h"

namespace {

class QtScreenInformation final : public ScreenInformation {
public:
    DisplayArea primaryDisplay() override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) throw AppError::missingNativeSide(QStringLiteral("primary screen"));
        const QRect full = screen->geometry();
        const QRect visible = screen->availableGeometry();
        if (full.isEmpty()) throw std::runtime_error("the primary screen has no size");
        DisplayArea area{full.size(), std::nullopt, std::nullopt};
        if (!visible.isEmpty()) {
            // Made relative to the screen: a screen at y 1080 whose free area starts at y 1105
            // gives y 25.
            area.visibleOrigin = visible.topLeft() - full.topLeft();
            area.visibleSize = visible.size();
        }
        return area;
    }
};

}  // namespace

ScreenInformation& ScreenInformation::system() {
    static QtScreenInformation screens;
    return screens;
}

ScreenCorner cardCornerFor(const DisplayArea& display) {
    const QRect full(QPoint(0, 0), display.full);
    const QRect visible(display.visibleOrigin.value_or(QPoint(0, 0)), display.visibleSize.value_or(display.full));
    const int topInset = visible.top() - full.top();
    // Uses y plus height because QRect::bottom() lies one pixel short of the edge. On 1080 rows, a
    // free area of 1055 from row 25 has insets 25 and 0, so top right; equal insets give bottom
    // right.
    const int bottomInset = (full.y() + full.height()) - (visible.y() + visible.height());
    return topInset > bottomInset ? ScreenCorner::topRight : ScreenCorner::bottomRight;
}

QFuture<ScreenCorner> itsmCardCorner(ScreenInformation& screens, const ItsmWarningSink& warn) {
    return completedFuture([&] {
        try {
            return cardCornerFor(screens.primaryDisplay());
        } catch (...) {
            reportFailure(QStringLiteral("ITSM: the panel layout was not read; card at top right"), std::current_exception(),
                          StackTrace::here(), warn);
            return ScreenCorner::topRight;
        }
    });
}
