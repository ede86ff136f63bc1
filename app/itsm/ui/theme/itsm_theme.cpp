/*
 * Resolves which theme and media state an object sees, and notifies a subtree when either changes.
 * Placed values sit in one table keyed by object; a lookup climbs the parent chain and falls back
 * to the platform's theme and appearance. Themes are not modified once handed out, so variations
 * are made by copying, and each theme caches its own reduced-motion copy. The table has no lock
 * and serves widgets, so placing and looking up belong on the GUI thread.
 */
#include "app/itsm/ui/theme/itsm_theme.h"

#include <QApplication>
#include <QHash>
#include <QObject>
#include <QWidget>

#include <map>
#include <tuple>

namespace {

// What an object carries for its subtree. Kept in one table rather than in dynamic properties:
// a lookup walks every ancestor, and a property lookup searches the meta-object's names first.
struct Scoped {
    ItsmThemePtr theme;
    // Empty means nothing is placed here, and the lookup goes on to the parent.
    std::optional<AppearanceState> media;
};

QHash<const QObject*, Scoped>& scopedTable() {
    static QHash<const QObject*, Scoped> table;
    return table;
}

// The reference points into the hash, so use it at once: a later insertion or removal can
// invalidate it.
Scoped& scopedFor(QWidget* widget) {
    auto& table = scopedTable();
    auto found = table.find(widget);
    if (found == table.end()) {
        // Without this removal a new object allocated at the same address would inherit the dead
        // widget's entry. The captured pointer serves only as a key and is not dereferenced.
        QObject::connect(widget, &QObject::destroyed, [widget] { scopedTable().remove(widget); });
        found = table.insert(widget, Scoped{});
    }
    return *found;
}

void dropIfEmpty(QWidget* widget) {
    auto& table = scopedTable();
    auto found = table.find(widget);
    // Keeps empty entries out, so that lookup can skip its walk once nothing is placed anywhere.
    if (found != table.end() && !found->theme && !found->media) table.erase(found);
}

// Both pointers lead into the table and hold only until it changes. They are separate because
// theme and media can come from different ancestors.
struct Found {
    const Scoped* theme = nullptr;
    const Scoped* media = nullptr;
};

Found lookup(const QObject* context) {
    Found found;
    const auto& table = scopedTable();
    if (table.isEmpty()) return found;
    for (const QObject* at = context; at != nullptr && (found.theme == nullptr || found.media == nullptr);
         at = at->parent()) {
        const auto entry = table.constFind(at);
        if (entry == table.constEnd()) continue;
        // An entry with only one of the two does not end the search for the other: with media on a
        // panel and a theme on its window, a button in the panel gets both.
        if (found.theme == nullptr && entry->theme) found.theme = &*entry;
        if (found.media == nullptr && entry->media) found.media = &*entry;
    }
    return found;
}

}  // namespace

// Written out because std::once_flag cannot be copied. The new theme starts with a fresh flag and
// no cached reduced copy, so it later builds one from its own motion.
ItsmTheme::ItsmTheme(const ItsmTheme& other)
    : std::enable_shared_from_this<ItsmTheme>(),
      skin(other.skin),
      colors(other.colors),
      typography(other.typography),
      radii(other.radii),
      sizes(other.sizes),
      spacing(other.spacing),
      elevation(other.elevation),
      motion(other.motion) {}

ItsmThemePtr ItsmTheme::windows(ItsmBrightness brightness, bool highContrast) {
    auto theme = std::make_shared<ItsmTheme>();
    theme->skin = ItsmSkin::windows;
    theme->colors = highContrast ? ItsmColors::highContrast()
                    : brightness == ItsmBrightness::dark ? ItsmColors::windowsDark()
                                                         : ItsmColors::windowsLight();
    theme->typography = ItsmTypography::windows();
    theme->radii = ItsmRadii::forSkin(ItsmSkin::windows);
    theme->sizes = ItsmSizes::standard();
    theme->spacing = ItsmSpacing::standard();
    // Needs the colours set above, since their variant selects the shadows.
    theme->elevation = ItsmElevation::forVariant(theme->colors->variant);
    theme->motion = ItsmMotion::fromConfig();
    return theme;
}

ItsmThemePtr ItsmTheme::macos(ItsmBrightness brightness, bool highContrast) {
    return windows(brightness, highContrast)
        ->copyWith({.radii = ItsmRadii::forSkin(ItsmSkin::macos), .skin = ItsmSkin::macos});
}

ItsmThemePtr ItsmTheme::_platform(ItsmBrightness brightness, bool highContrast) {
    // Keyed by platform too: this build only ever resolves the macOS theme.
    static std::mutex guard;
    static std::map<std::tuple<int, ItsmBrightness, bool>, ItsmThemePtr> themes;
    constexpr int kMacPlatform = 0;
    const std::lock_guard lock(guard);
    // A missing key is inserted as a null pointer, which marks a theme not built yet. Building
    // happens under the lock, so two threads cannot build the same key twice.
    auto& theme = themes[{kMacPlatform, brightness, highContrast}];
    if (!theme) theme = macos(brightness, highContrast);
    return theme;
}

ItsmThemePtr ItsmTheme::of(const QObject* context) {
    const Found found = lookup(context);
    // A placed state replaces the platform's as a whole; its fields are not merged.
    const std::optional<AppearanceState> media = found.media ? found.media->media : Appearance::current().state();
    ItsmThemePtr theme = found.theme ? found.theme->theme : nullptr;
    if (!theme) {
        // With no media state at all, the light theme in normal contrast is used.
        const bool dark = media && media->dark;
        theme = _platform(dark ? ItsmBrightness::dark : ItsmBrightness::light, media && media->highContrast);
    }
    // A theme placed with reduced motion stays reduced even where the media state allows
    // animations.
    if (theme->motion->reduced) return theme;
    if (media && media->disableAnimations) return theme->reducedCopy();
    return theme;
}

void ItsmTheme::place(QWidget* widget, ItsmThemePtr theme) {
    if (widget == nullptr) return;
    scopedFor(widget).theme = std::move(theme);
    // Must follow the assignment: a null theme may have left the entry with nothing in it.
    dropIfEmpty(widget);
    announce(widget);
}

ItsmThemePtr ItsmTheme::copyWith(const ItsmThemeChanges& changes) const {
    auto theme = std::make_shared<ItsmTheme>(*this);
    if (changes.colors) theme->colors = *changes.colors;
    if (changes.motion) theme->motion = *changes.motion;
    if (changes.radii) theme->radii = *changes.radii;
    if (changes.skin) theme->skin = *changes.skin;
    if (changes.typography) theme->typography = *changes.typography;
    return theme;
}

ItsmThemePtr ItsmTheme::lerp(const ItsmThemePtr& other, double t) const {
    ItsmThemePtr self = shared_from_this();
    if (!other || other == self) return self;
    const ItsmTheme& fields = t < 0.5 ? *this : *other;
    auto theme = std::make_shared<ItsmTheme>(fields);
    // Even at t = 0 or 1 this builds a new object, so the result is not pointer-equal to either
    // end.
    theme->colors = ItsmColors::lerp(colors, other->colors, t);
    theme->typography = ItsmTypography::lerp(typography, other->typography, t);
    return theme;
}

ItsmThemePtr ItsmTheme::reducedCopy() const {
    if (motion->reduced) return shared_from_this();
    // Concurrent first calls build one copy and share it. The copy holds no pointer back to this
    // theme, so no ownership cycle arises, and its own reducedCopy returns itself.
    std::call_once(reducedOnce_, [this] { reduced_ = copyWith({.motion = motion->withReduced(true)}); });
    return reduced_;
}

QEvent::Type ItsmTheme::changeEventType() {
    // Each registration yields a new number, so the static keeps one for senders and receivers to
    // compare.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void ItsmTheme::announce(QWidget* root) {
    if (root == nullptr) return;
    const auto tell = [](QWidget* widget) {
        QEvent event(changeEventType());
        // Delivered synchronously, which is why the event can live on the stack.
        QCoreApplication::sendEvent(widget, &event);
        widget->update();
    };
    tell(root);
    // Collected after the root has handled the event, so children it created then are told too.
    // The list holds plain pointers: a handler must not delete other widgets of the subtree.
    for (QWidget* child : root->findChildren<QWidget*>()) tell(child);
}

std::optional<AppearanceState> ItsmMedia::of(const QObject* context) {
    const Found found = lookup(context);
    return found.media ? found.media->media : Appearance::current().state();
}

void ItsmMedia::place(QWidget* widget, std::optional<AppearanceState> media) {
    if (widget == nullptr) return;
    const auto& table = scopedTable();
    const auto before = table.constFind(widget);
    // An unchanged state sends no events, unlike ItsmTheme::place, which announces every time.
    if (before != table.constEnd() && before->media == media) return;
    if (before == table.constEnd() && !media) return;
    // May insert into the table, so `before` must not be used from here on.
    scopedFor(widget).media = media;
    dropIfEmpty(widget);
    ItsmTheme::announce(widget);
}
