#include "app/shell/ui/screens/protection_home.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/ui/components/glyph_view.h"
#include "app/shell/ui/components/section_label.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/status_parts.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

const QString kNothingChosen = QStringLiteral("Your IT team hasn't chosen anything to show here. This device's policies still apply.");
const QString kNotSynced = QStringLiteral("Policy details haven't synced yet.");
const QString kMoreLater = QStringLiteral("More will appear here when your IT team's policies are synced.");

ShellLabel* secondaryText(const QString& text) {
    auto* label = new ShellLabel(text, ShellLabel::style(&ItsmTypography::body), ShellLabel::secondary());
    label->setWrap(true);
    return label;
}

// The entries two to a line from 640 px on, of equal width and height; one to a line below.
class EntryGrid : public QWidget {
public:
    explicit EntryGrid(std::vector<_Entry*> entries) : entries_(std::move(entries)) {
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        grid_->setSpacing(8);
        arrange(1);
    }
    int columns() const { return columns_; }
    int lines() const { return entries_.empty() ? 0 : static_cast<int>((entries_.size() + columns_ - 1) / columns_); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange(width() >= ProtectionHome::kTwoColumnsFrom ? 2 : 1);
    }

private:
    void arrange(int columns) {
        if (columns == columns_) return;
        columns_ = columns;
        for (_Entry* entry : entries_) grid_->removeWidget(entry);
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            grid_->addWidget(entries_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        }
        grid_->setColumnStretch(0, 1);
        grid_->setColumnStretch(1, columns == 2 ? 1 : 0);
    }

    std::vector<_Entry*> entries_;
    QGridLayout* grid_;
    int columns_ = 0;
};

QWidget* entryContent(ProtectionFeature feature, const QString& status, bool chevron) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new ShellGlyphView(featureGlyph(feature), 20, ShellGlyphView::theme(&ItsmColors::textPrimary)));
    row->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto* name = new ShellLabel(label(feature), ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
    name->setSilent(true);
    auto* line = new ShellLabel(status, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
    line->setSilent(true);
    line->setWrap(true);
    // Centred as a pair when the line's other entry makes the entry taller.
    texts->addStretch(1);
    texts->addWidget(name);
    texts->addWidget(line);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    if (chevron) {
        row->addSpacing(8);
        auto* mark = new ShellGlyphView(ShellGlyphs::chevron(), 14, ShellGlyphView::theme(&ItsmColors::textSecondary));
        mark->setObjectName(QStringLiteral("entry-chevron"));
        row->addWidget(mark);
    }
    return content;
}

}  // namespace

const ItsmGlyph& featureGlyph(ProtectionFeature feature) {
    switch (feature) {
        case ProtectionFeature::appControl: return ShellGlyphs::window();
        case ProtectionFeature::webControl: return ShellGlyphs::wideGlobeCrossed();
        case ProtectionFeature::deviceControl: return ShellGlyphs::plug();
        case ProtectionFeature::secureAccess: return ShellGlyphs::padlock();
        case ProtectionFeature::dataProtection: return ShellGlyphs::documentLock();
        case ProtectionFeature::threatMonitoring: return ShellGlyphs::pulse();
        case ProtectionFeature::diskEncryption: return ShellGlyphs::driveLock();
        case ProtectionFeature::screenLock: return ShellGlyphs::boldPadlock();
    }
    return ShellGlyphs::window();
}

// --- _Entry --------------------------------------------------------------------------------------

QString _Entry::semanticLabelFor(ProtectionFeature feature, const QString& status) { return label(feature) + QStringLiteral(", ") + status; }

namespace {

ShellSurfaceStyle entryStyle() {
    ShellSurfaceStyle style;
    const ShellColors& shell = ShellColors::of(nullptr);
    style.fill = shell.card;
    style.border = shell.cardBorder;
    style.insets = QMargins(12, 8, 12, 8);
    style.minHeight = 48;
    return style;
}

}  // namespace

_Entry::_Entry(const FeaturePolicy& policy, std::optional<QString> status, std::function<void()> onTap, QWidget* parent)
    : ShellSurfaceButton(entryContent(policy.feature, status.value_or(QStringLiteral("Syncing…")), static_cast<bool>(onTap)),
                         onTap, entryStyle(), semanticLabelFor(policy.feature, status.value_or(QStringLiteral("Syncing…"))), {}, true,
                         parent),
      policy_(policy),
      status_(status.value_or(QStringLiteral("Syncing…"))),
      tappable_(static_cast<bool>(onTap)) {
    // The palette of this widget's own theme, now that it has a place.
    setSurfaceStyle(entryStyleFor(this));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void _Entry::setStatus(std::optional<QString> status) {
    const QString text = status.value_or(QStringLiteral("Syncing…"));
    if (text == status_) return;
    status_ = text;
    setChild(entryContent(policy_.feature, status_, tappable_));
    setSemanticLabel(semanticLabelFor(policy_.feature, status_));
}

bool _Entry::hasChevron() const {
    for (const QObject* child : findChildren<QObject*>()) {
        if (child->objectName() == QStringLiteral("entry-chevron")) return true;
    }
    return false;
}

ShellSurfaceStyle _Entry::entryStyleFor(const QWidget* widget) {
    ShellSurfaceStyle style = entryStyle();
    const ShellColors& shell = ShellColors::of(widget);
    style.fill = shell.card;
    style.border = shell.cardBorder;
    return style;
}

bool _Entry::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) setSurfaceStyle(entryStyleFor(this));
    return ShellSurfaceButton::event(event);
}

// --- ProtectionHome ------------------------------------------------------------------------------

ProtectionHome::ProtectionHome(FeaturePageBuilder featurePage, ProtectionSnapshot snapshot, ProtectionSummary summary, QDateTime now,
                               std::optional<QString> secureAccessLine, std::function<void()> openSecureAccess, ItsmTimeFormat format,
                               QWidget* parent)
    : QWidget(parent),
      featurePage_(std::move(featurePage)),
      snapshot_(std::move(snapshot)),
      summary_(std::move(summary)),
      now_(std::move(now)),
      secureAccessLine_(std::move(secureAccessLine)),
      openSecureAccess_(std::move(openSecureAccess)),
      format_(format) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    switcher_ = new FadeThroughSwitcher(nullptr, QPointF(0, 1));
    layout->addWidget(switcher_);
    show_();
}

void ProtectionHome::setInputs(ProtectionSnapshot snapshot, ProtectionSummary summary, QDateTime now,
                               std::optional<QString> secureAccessLine, ItsmTimeFormat format) {
    // What decides the overview's parts: the features with their pages, sync and removal.
    const auto shape = [](const ProtectionSnapshot& s, const ProtectionSummary& m) {
        QStringList parts{QString::number(m.fromPolicy), QString::number(s.cloud.state == CloudLinkState::removed),
                          QString::number(s.cloud.state == CloudLinkState::connected)};
        for (const FeaturePolicy& policy : m.features) parts << valueName(policy.feature) + QString::number(policy.hasPage);
        return parts;
    };
    const bool summaryChanged = !(summary == summary_);
    const bool reshaped = shape(snapshot, summary) != shape(snapshot_, summary_) || !(format == format_);
    snapshot_ = std::move(snapshot);
    summary_ = std::move(summary);
    now_ = std::move(now);
    secureAccessLine_ = std::move(secureAccessLine);
    format_ = format;
    if (open_) {
        // The page was made from the policy: it is made again only when the policy moved.
        if (summaryChanged || summary_.of(*open_) == nullptr) show_();
        return;
    }
    if (reshaped || hero_ == nullptr) {
        show_();
        return;
    }
    setHero();
    for (_Entry* entry : entries_) {
        if (const FeaturePolicy* policy = summary_.of(entry->policy().feature)) entry->setStatus(statusOf(*policy));
    }
}

std::optional<QString> ProtectionHome::statusOf(const FeaturePolicy& policy) const {
    return policy.feature == ProtectionFeature::secureAccess ? secureAccessLine_ : policy.summary;
}

ProtectionHome::HeroValues ProtectionHome::heroValues() const {
    if (snapshot_.cloud.state == CloudLinkState::connected && summary_.fromPolicy) {
        return {OverallProtection::protected_, QStringLiteral("Protected"), QStringLiteral("Policies active"), QStringLiteral("Protected")};
    }
    return {snapshot_.overall(), snapshot_.headline(), snapshot_.subline(now_, format_), snapshot_.announcement()};
}

void ProtectionHome::setHero() {
    const HeroValues hero = heroValues();
    hero_->setValues(hero.overall, hero.headline, hero.subline, hero.announcement);
}

void ProtectionHome::_openFeature(ProtectionFeature feature) {
    if (feature == ProtectionFeature::secureAccess) {
        if (openSecureAccess_) openSecureAccess_();
        return;
    }
    open_ = feature;
    show_();
}

void ProtectionHome::closeFeature() {
    open_.reset();
    show_();
}

QString ProtectionHome::viewKey() const { return switcher_->currentKey(); }
QWidget* ProtectionHome::currentView() const { return switcher_->current(); }

void ProtectionHome::show_() {
    const FeaturePolicy* policy = open_ ? summary_.of(*open_) : nullptr;
    if (policy) {
        switcher_->setChild(makeDetail(*policy), valueName(policy->feature));
    } else {
        switcher_->setChild(makeOverview(), QStringLiteral("overview"));
    }
}

int ProtectionHome::entryLines() const { return grid_ ? static_cast<EntryGrid*>(grid_)->lines() : 0; }
int ProtectionHome::entryColumns() const { return grid_ ? static_cast<EntryGrid*>(grid_)->columns() : 0; }

QWidget* ProtectionHome::makeOverview() {
    entries_.clear();
    grid_ = nullptr;
    emptyText_.clear();
    unsyncedNote_.clear();
    auto* column = new QWidget;
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    const bool synced = summary_.fromPolicy;
    const HeroValues hero = heroValues();
    hero_ = new StatusHero(hero.overall, hero.headline, hero.subline, hero.announcement);
    body->addWidget(hero_);

    if (snapshot_.cloud.state != CloudLinkState::removed) {
        body->addSpacing(12);
        if (summary_.features.empty()) {
            emptyText_ = synced ? kNothingChosen : kNotSynced;
            body->addWidget(secondaryText(emptyText_));
        } else {
            body->addWidget(new ShellSectionLabel(QStringLiteral("Policies")));
            body->addSpacing(8);
            for (const FeaturePolicy& policy : summary_.features) {
                const std::optional<QString> status = statusOf(policy);
                std::function<void()> tap;
                if (policy.hasPage) tap = [this, feature = policy.feature] { _openFeature(feature); };
                entries_.push_back(new _Entry(policy, status, std::move(tap)));
            }
            grid_ = new EntryGrid(entries_);
            body->addWidget(grid_);
            if (!synced) {
                unsyncedNote_ = kMoreLater;
                body->addSpacing(12);
                body->addWidget(secondaryText(unsyncedNote_));
            }
        }
    }
    body->addStretch(1);
    return new SmoothScrollView(column, QMargins(16, 8, 16, 20));
}

QWidget* ProtectionHome::makeDetail(const FeaturePolicy& policy) {
    const ShellPageContext context{now_, [this] { closeFeature(); }, format_};
    if (featurePage_) {
        if (QWidget* page = featurePage_(context, policy, [this] { closeFeature(); })) return page;
    }
    auto* column = new QWidget;
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* back = new ItsmLinkButton(QStringLiteral("Back to Home"));
    back->setRole(QAccessible::Button);
    back->setOnPressed([this] { closeFeature(); });
    body->addWidget(back, 0, Qt::AlignLeft);
    body->addSpacing(12);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new ShellGlyphView(featureGlyph(policy.feature), 22, ShellGlyphView::theme(&ItsmColors::textPrimary)));
    auto* title = new ShellLabel(label(policy.feature), ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    title->setHeading(true);
    heading->addWidget(title, 1);
    body->addLayout(heading);
    body->addSpacing(14);
    if (policy.hasDetails()) {
        for (const PolicySection& section : policy.sections) {
            body->addWidget(new ShellLabel(section.title, ShellLabel::style(&ItsmTypography::bodyStrong), ShellLabel::primary()));
            body->addSpacing(6);
            for (int i = 0; i < section.lines.size(); ++i) {
                if (i > 0) body->addSpacing(4);
                auto* line = new ShellLabel(QStringLiteral("•  ") + section.lines[i], ShellLabel::style(&ItsmTypography::body),
                                            ShellLabel::primary());
                line->setWrap(true);
                line->setContentsMargins(4, 0, 0, 0);
                body->addWidget(line);
            }
            body->addSpacing(10);
        }
    } else {
        body->addWidget(secondaryText(kNotSynced));
    }
    body->addStretch(1);
    return new SmoothScrollView(column, QMargins(16, 12, 16, 20));
}
