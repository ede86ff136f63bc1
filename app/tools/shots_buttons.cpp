// The "buttons" area: each button kind normal, hovered, pressed, disabled and focused, in each
// variant, composed into one picture per variant.

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include <functional>
#include <memory>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/tools/shell_shots.h"

namespace {

const char* const kStates[] = {"normal", "hovered", "pressed", "disabled", "focused"};

using Make = std::function<std::unique_ptr<ItsmPressable>(bool enabled)>;

// One control in one state, drawn on the theme's surface.
QImage cell(const Make& make, const QString& state, qreal ratio, QSize box) {
    auto control = make(state != "disabled");
    control->resize(control->sizeHint());
    if (state == "hovered" || state == "pressed") {
        QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
        QApplication::sendEvent(control.get(), &enter);
    }
    if (state == "pressed") {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(control.get(), &press);
    }
    if (state == "focused") {
        control->show();
        QApplication::setActiveWindow(control.get());
        control->setFocus(Qt::TabFocusReason);
    }
    ItsmAnimationClock::advance(std::chrono::milliseconds(1000));
    QImage image(box * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(ItsmTheme::of(control.get())->colors->surface);
    const QPoint at((box.width() - control->width()) / 2, (box.height() - control->height()) / 2);
    control->render(&image, at, QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace

SHELL_SHOTS_AREA("buttons") {
    ItsmAnimationClock::setManual(true);
    const std::pair<const char*, Make> kinds[] = {
        {"primary", [](bool on) {
             auto b = std::make_unique<ItsmButton>("Acknowledge", ItsmButtonKind::primary);
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"standard", [](bool on) {
             auto b = std::make_unique<ItsmButton>("Remind me later", ItsmButtonKind::standard);
             b->setLeading(&ItsmGlyphs::snooze());
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"subtle", [](bool on) {
             auto b = std::make_unique<ItsmButton>("Dismiss", ItsmButtonKind::subtle);
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"large", [](bool on) {
             auto b = std::make_unique<ItsmButton>("Open the installer", ItsmButtonKind::primary);
             b->setLarge(true);
             b->setTrailing(&ItsmGlyphs::externalLink());
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"icon", [](bool on) {
             auto b = std::make_unique<ItsmIconButton>(ItsmGlyphs::close(), "Close");
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"icon-toggled", [](bool on) {
             auto b = std::make_unique<ItsmIconButton>(ItsmGlyphs::snooze(), "Remind me later…");
             b->setToggled(true);
             if (on) b->setOnPressed([] {});
             return b;
         }},
        {"link", [](bool on) {
             auto b = std::make_unique<ItsmLinkButton>("Why am I seeing this?");
             b->setTrailing(&ItsmGlyphs::chevronRight());
             if (on) b->setOnPressed([] {});
             return b;
         }},
    };
    const QSize box(200, 56);
    constexpr int kLabel = 110;
    for (const ShotVariant& variant : shotVariants()) {
        writer.setAppearance(variant.state);
        const ItsmThemePtr theme = ItsmTheme::_platform(variant.state.dark ? ItsmBrightness::dark : ItsmBrightness::light,
                                                        variant.state.highContrast);
        const QSize size(kLabel + 5 * box.width(), 28 + static_cast<int>(std::size(kinds)) * box.height());
        writer.painted(QStringLiteral("kinds"), QString::fromLatin1(variant.name), size, 2.0, [&](QPainter& painter) {
            painter.fillRect(QRect(QPoint(), size), theme->colors->surface);
            painter.setFont(theme->typography->caption.font());
            painter.setPen(theme->colors->textSecondary);
            for (int s = 0; s < 5; ++s)
                painter.drawText(QRect(kLabel + s * box.width(), 4, box.width(), 20), Qt::AlignCenter, QString::fromLatin1(kStates[s]));
            int row = 0;
            for (const auto& [name, make] : kinds) {
                const int y = 28 + row * box.height();
                painter.setPen(theme->colors->textSecondary);
                painter.drawText(QRect(8, y, kLabel - 8, box.height()), Qt::AlignVCenter, QString::fromLatin1(name));
                for (int s = 0; s < 5; ++s)
                    painter.drawImage(QPoint(kLabel + s * box.width(), y), cell(make, QString::fromLatin1(kStates[s]), 2.0, box));
                ++row;
            }
        });
    }
    ItsmAnimationClock::setManual(false);
}
