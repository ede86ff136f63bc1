#pragma once
// The design system of every view: colours, text styles, radii, sizes, spacing, shadows and
// motion in one immutable value behind a shared pointer. A view asks `ItsmTheme::of(widget)`:
// the theme placed on the nearest ancestor, else the platform's theme for the nearest media
// state (brightness, high contrast); where animations are disabled, the theme's reduced copy.
// Lookups under the same conditions return the identical object.

#include <QEvent>

#include <memory>
#include <mutex>
#include <optional>

#include "app/itsm/ui/theme/itsm_colors.h"
#include "app/itsm/ui/theme/itsm_metrics.h"
#include "app/itsm/ui/theme/itsm_motion.h"
#include "app/itsm/ui/theme/itsm_typography.h"
#include "app/platform/macos/appearance.h"

class QObject;
class QWidget;

enum class ItsmBrightness { light, dark };
enum class ItsmButtonKind { primary, standard, subtle };

class ItsmTheme;
using ItsmThemePtr = std::shared_ptr<const ItsmTheme>;

// The fields `copyWith` replaces; absent ones are kept.
struct ItsmThemeChanges {
    std::optional<ItsmColorsPtr> colors = std::nullopt;
    std::optional<ItsmMotionPtr> motion = std::nullopt;
    std::optional<std::shared_ptr<const ItsmRadii>> radii = std::nullopt;
    std::optional<ItsmSkin> skin = std::nullopt;
    std::optional<ItsmTypographyPtr> typography = std::nullopt;
};

class ItsmTheme : public std::enable_shared_from_this<ItsmTheme> {
public:
    ItsmSkin skin = ItsmSkin::macos;
    ItsmColorsPtr colors;
    ItsmTypographyPtr typography;
    std::shared_ptr<const ItsmRadii> radii;
    std::shared_ptr<const ItsmSizes> sizes;
    std::shared_ptr<const ItsmSpacing> spacing;
    std::shared_ptr<const ItsmElevation> elevation;
    ItsmMotionPtr motion;

    // The shared base: high-contrast colours when asked (they win over brightness), else the
    // light or dark set; hover and press read from the configuration now.
    static ItsmThemePtr windows(ItsmBrightness brightness, bool highContrast);
    // The base with the macOS skin and its radii 16 / 8 / 10: the theme this app runs with.
    static ItsmThemePtr macos(ItsmBrightness brightness, bool highContrast);
    // The platform's theme, built once per brightness and contrast and kept for the process.
    static ItsmThemePtr _platform(ItsmBrightness brightness, bool highContrast);

    static ItsmThemePtr of(const QObject* context);
    // Gives `widget` and what lies below it `theme` (nullptr removes it) and tells the subtree.
    static void place(QWidget* widget, ItsmThemePtr theme);

    // A new theme with the given fields replaced; sizes, spacing and elevation always kept.
    ItsmThemePtr copyWith(const ItsmThemeChanges& changes = {}) const;
    // This theme for an absent or identical `other`; colours and typography interpolated, the
    // other fields from this theme below t = 0.5 and from `other` from 0.5 on.
    ItsmThemePtr lerp(const ItsmThemePtr& other, double t) const;
    // The copy with reduced motion, built on first need and kept as long as this theme; this
    // theme itself when its motion is already reduced.
    ItsmThemePtr reducedCopy() const;

    ItsmVariant variant() const { return colors->variant; }

    // Sent to every widget of a subtree whose theme or media state changed.
    static QEvent::Type changeEventType();
    static void announce(QWidget* root);

    ItsmTheme() = default;
    ItsmTheme(const ItsmTheme& other);

private:
    mutable std::once_flag reducedOnce_;
    mutable ItsmThemePtr reduced_;
};

// The media state a subtree reads: placed on an ancestor (the reduced-motion scope, tests and
// the screenshot program), else the platform's appearance.
class ItsmMedia {
public:
    static std::optional<AppearanceState> of(const QObject* context);
    // Places `media` on `widget` (none removes what was placed) and tells the subtree.
    static void place(QWidget* widget, std::optional<AppearanceState> media);
};
