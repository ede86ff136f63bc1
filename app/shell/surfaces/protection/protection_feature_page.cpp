#include "app/shell/surfaces/protection/protection_feature_page.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/ui/components/glyph_view.h"
#include "app/shell/ui/components/section_label.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

ShellChipTone toneOf(WordTone tone) {
    switch (tone) {
        case WordTone::allowed: return ShellChipTone::success;
        case WordTone::blocked: return ShellChipTone::critical;
        case WordTone::limited:
        case WordTone::plain: return ShellChipTone::neutral;
    }
    return ShellChipTone::neutral;
}

// One rule line: the item's label (and detail) and its state chip, spoken as `WordItem::plain`.
class WordLine : public QWidget, public ShellAccessibleNode {
public:
    explicit WordLine(const WordItem& item) : plain_(item.plain()) {
        setMinimumHeight(44);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(12);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* label = new ShellLabel(item.label, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
        label->setWrap(true);
        texts->addWidget(label);
        if (item.detail) {
            auto* detail = new ShellLabel(*item.detail, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
            detail->setWrap(true);
            texts->addWidget(detail);
        }
        row->addLayout(texts, 1);
        row->addWidget(new ShellChip(item.stateWord, toneOf(item.tone)), 0, Qt::AlignVCenter);
    }
    QAccessible::Role shellRole() const override { return QAccessible::StaticText; }
    QString shellName() const override { return plain_; }

private:
    QString plain_;
};

// The header's 40 px tile.
class KindTile : public QWidget, public ShellAccessibleNode {
public:
    KindTile(const ItsmGlyph& glyph, bool on) : glyph_(&glyph), on_(on) { setFixedSize(40, 40); }
    QColor fill() const {
        return on_ ? ItsmTheme::of(this)->colors->accent : ShellColors::of(this).tile;
    }
    QAccessible::Role shellRole() const override { return QAccessible::NoRole; }
    QString shellName() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(box, fill());
        if (theme->variant() == ItsmVariant::highContrast) {
            painter.setPen(QPen(theme->colors->textPrimary, 1));
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
        }
        const QColor ink = on_ ? theme->colors->onAccent : ShellColors::of(this).tileInk;
        GlyphPainter(glyph_, ink).paint(painter, QRectF(9, 9, 22, 22));
    }

private:
    const ItsmGlyph* glyph_;
    bool on_;
};

}  // namespace

_SectionCard::_SectionCard(WordSection section, QWidget* parent) : QWidget(parent), section_(std::move(section)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(1);  // the dividers show through the gaps
    for (const WordItem& item : section_.items) {
        auto* line = new WordLine(item);
        lines_.push_back(line);
        column->addWidget(line);
    }
}

void _SectionCard::paintEvent(QPaintEvent*) {
    const ShellColors& shell = ShellColors::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(box, shell.card);
    for (std::size_t i = 1; i < lines_.size(); ++i) {
        const int y = lines_[i]->geometry().top() - 1;
        painter.fillRect(QRect(1, y, width() - 2, 1), shell.cardBorder);
    }
    painter.setPen(QPen(shell.cardBorder, 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
}

const ItsmGlyph& ProtectionFeaturePage::kindGlyph(ProtectionKind kind) {
    switch (kind) {
        case ProtectionKind::appControl: return ShellGlyphs::window();
        case ProtectionKind::webControl: return ShellGlyphs::wideGlobeCrossed();
        case ProtectionKind::deviceControl: return ShellGlyphs::plug();
        case ProtectionKind::dataProtection: return ShellGlyphs::documentLock();
        case ProtectionKind::diskEncryption: return ShellGlyphs::driveLock();
        case ProtectionKind::screenLock: return ShellGlyphs::boldPadlock();
        case ProtectionKind::threatMonitoring: return ShellGlyphs::pulse();
    }
    return ShellGlyphs::window();
}

ProtectionFeaturePage::ProtectionFeaturePage(FeatureDetails details, QDateTime now, std::optional<QDateTime> syncedAt,
                                             std::function<void()> onBack, ItsmTimeFormat format, QWidget* parent)
    : QWidget(parent), words_(ProtectionWords::of(details)), onBack_(std::move(onBack)) {
    auto* column = new QWidget;
    column->setMaximumWidth(kMaxWidth);
    auto* body = new QVBoxLayout(column);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    if (onBack_) {
        back_ = new ItsmLinkButton(QStringLiteral("Back to Home"));
        back_->setOnPressed([this] {
            if (onBack_) onBack_();
        });
        body->addWidget(back_, 0, Qt::AlignLeft);
        body->addSpacing(12);
    }

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    tile_ = new KindTile(kindGlyph(words_.kind), words_.on);
    header->addWidget(tile_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    title_ = new ShellLabel(::title(words_.kind), ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    title_->setHeading(true);
    names->addWidget(title_);
    auto* status = new ShellLabel(words_.headline, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
    status->setWrap(true);
    names->addWidget(status);
    if (const std::optional<QString> synced = ProtectionWords::synced(syncedAt, now, format)) {
        synced_ = new ShellLabel(*synced, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
        names->addWidget(synced_);
    }
    header->addLayout(names, 1);
    body->addLayout(header);

    body->addSpacing(12);
    auto* blurb = new ShellLabel(words_.blurb, ShellLabel::style(&ItsmTypography::body), ShellLabel::secondary());
    blurb->setWrap(true);
    body->addWidget(blurb);

    if (!words_.notes.isEmpty()) {
        body->addSpacing(12);
        bool first = true;
        for (const QString& note : words_.notes) {
            if (!first) body->addSpacing(4);
            first = false;
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(new ShellGlyphView(ShellGlyphs::infoCircle(), 14, ShellGlyphView::theme(&ItsmColors::textSecondary), {}, 3),
                           0, Qt::AlignTop);
            auto* text = new ShellLabel(note, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
            text->setWrap(true);
            row->addWidget(text, 1);
            body->addLayout(row);
        }
    }

    for (const WordSection& section : words_.sections) {
        body->addSpacing(16);
        body->addWidget(new ShellSectionLabel(section.title));
        body->addSpacing(8);
        auto* card = new _SectionCard(section);
        cards_.push_back(card);
        body->addWidget(card);
    }
    body->addStretch(1);

    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(column, 1);
    row->addStretch(0);
    auto* scroll = new SmoothScrollView(holder, QMargins(16, 12, 16, 24));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);
}

QColor ProtectionFeaturePage::tileFill() const { return static_cast<KindTile*>(tile_)->fill(); }

namespace {

QWidget* featurePageOf(const ShellSurfacesPlugin& plugin, ProtectionKind kind, QWidget* parent, const ShellPageContext& context) {
    const std::optional<ProtectionFeaturePageArgs> args = plugin._featurePage(context, kind);
    return args ? new ProtectionFeaturePage(*args, parent) : nullptr;
}

}  // namespace

std::function<QWidget*(const ShellPageContext&, const FeaturePolicy&, std::function<void()>)> protectionFeaturePages(
    const ShellSurfacesPlugin& plugin) {
    return [&plugin](const ShellPageContext& context, const FeaturePolicy& policy, std::function<void()> back) -> QWidget* {
        const std::optional<ProtectionKind> kind = kindOf(policy.feature);
        if (!kind || !hasPage(*kind)) return nullptr;
        ShellPageContext withBack = context;
        withBack.back = std::move(back);
        return featurePageOf(plugin, *kind, nullptr, withBack);
    };
}

void registerProtectionPages(const ShellSurfacesPlugin& plugin) {
    for (const ProtectionKind kind : kProtectionKinds) {
        if (!hasPage(kind)) continue;
        ShellRoutes::register_(ShellRoutes::protection(featureOf(kind)),
                               [&plugin, kind](QWidget* parent, const ShellPageContext& context) {
                                   return featurePageOf(plugin, kind, parent, context);
                               });
    }
}
