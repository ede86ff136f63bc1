/*
 * Builds the corner radii, sizes, spacing and shadow lists as constant records in function-local
 * statics and hands out shared pointers to them. Repeated calls with the same skin or variant
 * return the identical object, so themes share these records instead of copying them. Only the
 * radii depend on the skin, and only the shadows on the variant.
 */
#include "app/itsm/ui/theme/itsm_metrics.h"

namespace {

QColor argb(QRgb value) { return QColor::fromRgba(value); }

ItsmElevation lightElevation() {
    ItsmElevation e;
    // The alpha byte comes first: 0x33 is 51 of 255, so black at 20 percent.
    e.card = {{argb(0x33000000), {0, 8}, 28}, {argb(0x14000000), {0, 1}, 4}};
    e.flyout = {{argb(0x2E000000), {0, 8}, 24}};
    e.tooltip = {{argb(0x29000000), {0, 4}, 14}};
    e.stackedEdge = {{argb(0x14000000), {0, 4}, 10}};
    return e;
}

ItsmElevation darkElevation() {
    ItsmElevation e;
    e.card = {{argb(0x8C000000), {0, 8}, 28}};
    e.flyout = {{argb(0x80000000), {0, 8}, 24}};
    e.tooltip = {{argb(0x66000000), {0, 4}, 14}};
    e.stackedEdge = {{argb(0x33000000), {0, 4}, 10}};
    return e;
}

}  // namespace

std::shared_ptr<const ItsmRadii> ItsmRadii::forSkin(ItsmSkin skin) {
    static const auto macos = std::make_shared<const ItsmRadii>(ItsmRadii{16, 8, 10});
    static const auto windows = std::make_shared<const ItsmRadii>(ItsmRadii{8, 4, 8});
    return skin == ItsmSkin::macos ? macos : windows;
}

std::shared_ptr<const ItsmSizes> ItsmSizes::standard() {
    static const auto sizes = std::make_shared<const ItsmSizes>();
    return sizes;
}

std::shared_ptr<const ItsmSpacing> ItsmSpacing::standard() {
    static const auto spacing = std::make_shared<const ItsmSpacing>();
    return spacing;
}

std::shared_ptr<const ItsmElevation> ItsmElevation::forVariant(ItsmVariant variant) {
    static const auto light = std::make_shared<const ItsmElevation>(lightElevation());
    static const auto dark = std::make_shared<const ItsmElevation>(darkElevation());
    static const auto none = std::make_shared<const ItsmElevation>();
    switch (variant) {
        case ItsmVariant::light: return light;
        case ItsmVariant::dark: return dark;
        case ItsmVariant::highContrast: return none;
    }
    // Catches a value that no case names. Without a default label, compilers can still warn about
    // an unhandled enumerator.
    return light;
}
