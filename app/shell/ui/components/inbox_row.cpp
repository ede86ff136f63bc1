#include "app/shell/ui/components/inbox_row.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/shell/model/safe_text.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"

namespace {

constexpr int kTile = 32;

struct CampaignChip {
    QString label;
    ShellChipTone tone;
    const ItsmGlyph* glyph;
};

CampaignChip campaignChip(const InboxItem& item, const QDateTime& now, const ItsmTimeFormat& format) {
    switch (item.progress.value_or(CampaignProgress::needsAction)) {
        case CampaignProgress::expired: return {QStringLiteral("Expired"), ShellChipTone::neutral, nullptr};
        case CampaignProgress::completed:
            return {item.status.value_or(QStringLiteral("Completed")), ShellChipTone::success, &ShellGlyphs::check()};
        case CampaignProgress::snoozed:
            return {item.snoozedUntil ? QStringLiteral("Snoozed · ") + format.sentTime(*item.snoozedUntil, now)
                                      : QStringLiteral("Snoozed"),
                    ShellChipTone::neutral, &ShellGlyphs::stopwatch()};
        case CampaignProgress::needsAction: break;
    }
    if (item.severity == NoticeSeverity::critical) return {QStringLiteral("Action required"), ShellChipTone::critical, nullptr};
    switch (item.campaignType.value_or(CampaignType::notice)) {
        case CampaignType::poll: return {QStringLiteral("Answer"), ShellChipTone::accent, nullptr};
        case CampaignType::quiz: return {QStringLiteral("Start"), ShellChipTone::accent, nullptr};
        case CampaignType::link: return {QStringLiteral("Open"), ShellChipTone::accent, nullptr};
        case CampaignType::notice: break;
    }
    return {QStringLiteral("Read"), ShellChipTone::accent, nullptr};
}

const ItsmGlyph& campaignGlyph(const InboxItem& item) {
    if (!item.campaignType) return ShellGlyphs::infoCircle();
    switch (*item.campaignType) {
        case CampaignType::notice:
            if (item.severity == NoticeSeverity::critical) return ShellGlyphs::octagonAlert();
            if (item.severity == NoticeSeverity::warning) return ShellGlyphs::warningTriangle();
            return ShellGlyphs::infoCircle();
        case CampaignType::poll: return ShellGlyphs::star();
        case CampaignType::link: return ShellGlyphs::trayArrow();
        case CampaignType::quiz: return ShellGlyphs::shield();
    }
    return ShellGlyphs::infoCircle();
}

}  // namespace

QString capitalised(const QString& text) {
    if (text.isEmpty()) return text;
    const qsizetype first = text.at(0).isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate() ? 2 : 1;
    return text.left(first).toUpper() + text.mid(first);
}

InboxItemLook InboxItemLook::of(const QObject* context, const InboxItem& item, const QDateTime& now, const ItsmTimeFormat& format) {
    const ItsmThemePtr theme = ItsmTheme::of(context);
    const ItsmColors& c = *theme->colors;
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    InboxItemLook look;
    switch (item.kind) {
        case InboxKind::system:
            look.glyph = &ShellGlyphs::monitor();
            look.tile = c.infoBackground;
            look.ink = c.infoForeground;
            look.chipTone = ShellChipTone::neutral;
            break;
        case InboxKind::security: {
            look.glyph = &ShellGlyphs::forEvent(item.eventKind);
            const bool critical = item.eventKind && wordsOf(*item.eventKind).critical;
            look.tile = critical ? c.criticalBackground : shell.tile;
            look.ink = critical ? c.criticalForeground : shell.tileInk;
            look.chipTone = critical ? ShellChipTone::critical : ShellChipTone::neutral;
            look.chipLabel = capitalised(item.eventKind ? eventWord(wordsOf(*item.eventKind).verb) : QStringLiteral("reported"));
            break;
        }
        case InboxKind::campaign: {
            look.glyph = &campaignGlyph(item);
            if (item.severity == NoticeSeverity::critical) {
                look.tile = c.criticalBackground;
                look.ink = c.criticalForeground;
            } else if (item.severity == NoticeSeverity::warning) {
                look.tile = c.cautionBackground;
                look.ink = c.cautionForeground;
            } else {
                look.tile = c.infoBackground;
                look.ink = c.infoForeground;
            }
            const CampaignChip chip = campaignChip(item, now, format);
            look.chipLabel = chip.label;
            look.chipTone = chip.tone;
            look.chipGlyph = chip.glyph;
            break;
        }
    }
    return look;
}

// --- the tile ------------------------------------------------------------------------------------

InboxIconTile::InboxIconTile(InboxItemLook look, int size, QWidget* parent) : QWidget(parent), look_(std::move(look)), size_(size) {
    ShellAccessible::install();
    setFixedSize(size, size);
}

void InboxIconTile::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    QPainterPath tile;
    tile.addRoundedRect(box, radius(), radius());
    painter.fillPath(tile, look_.tile);
    if (theme->variant() == ItsmVariant::highContrast) {
        painter.setPen(QPen(theme->colors->textPrimary, 1));
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius() - 0.5, radius() - 0.5);
    }
    if (look_.glyph != nullptr) {
        const double side = glyphSize();
        GlyphPainter(look_.glyph, look_.ink).paint(painter, QRectF((size_ - side) / 2, (size_ - side) / 2, side, side));
    }
}

// --- the row -------------------------------------------------------------------------------------

QString InboxRow::titleOf(const InboxEntry& entry) {
    if (const InboxEventGroup* group = entry.group()) return group->title();
    return entry.lead().title;
}

QString InboxRow::metaLineOf(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format) {
    if (const InboxEventGroup* group = entry.group()) return InboxModel::groupMetaLine(*group, now, format);
    return InboxModel::metaLine(entry.lead(), now, format);
}

std::optional<QString> InboxRow::chipTextOf(const InboxEntry& entry, const InboxItemLook& look) {
    if (!look.chipLabel) return std::nullopt;
    if (const InboxEventGroup* group = entry.group())
        return (QString::number(group->count()) + u' ' + look.chipLabel->toLower()).trimmed();
    return look.chipLabel;
}

QString InboxRow::semanticLabelFor(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format,
                                   const std::optional<QString>& chip) {
    QStringList parts;
    if (entry.unread()) parts << QStringLiteral("Unread");
    parts << titleOf(entry);
    parts << metaLineOf(entry, now, format).replace(QStringLiteral(" · "), QStringLiteral(", "));
    if (chip) parts << *chip;
    return SafeText::sentences(parts);
}

ShellSurfaceStyle InboxRow::rowStyle(const QObject* context) {
    const ShellColors& shell = ShellColors::of(context);
    return ShellSurfaceStyle{shell.card, shell.cardBorder, shell.cardHover, shell.cardPressed, QMargins(8, 8, 12, 8), 56, false};
}

InboxRow::InboxRow(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format, std::function<void()> onOpen,
                   QWidget* parent)
    : ShellSurfaceButton(nullptr, std::move(onOpen), ShellSurfaceStyle{}, QString(), QStringLiteral("Opens details"), false, parent),
      entry_(entry),
      now_(now),
      format_(format) {
    setSurfaceStyle(rowStyle(this));
    build();
}

void InboxRow::setEntry(const InboxEntry& entry, const QDateTime& now, const ItsmTimeFormat& format) {
    if (entry == entry_ && now == now_ && format == format_) return;
    const bool timeOnly = built_ && entry == entry_ && format == format_;
    entry_ = entry;
    now_ = now;
    format_ = format;
    if (timeOnly && InboxItemLook::of(this, entry_.lead(), now_, format_) == look_) {
        // Only the relative time moved: the texts change, the widgets stay.
        titleLabel_->setText(title());
        metaLabel_->setText(metaLine());
        setSemanticLabel(semanticLabelFor(entry_, now_, format_, chip_));
        return;
    }
    build();
}

QString InboxRow::title() const { return titleOf(entry_); }
QString InboxRow::metaLine() const { return metaLineOf(entry_, now_, format_); }

void InboxRow::build() {
    built_ = true;
    look_ = InboxItemLook::of(this, entry_.lead(), now_, format_);
    const InboxItemLook& look = look_;
    chip_ = chipTextOf(entry_, look);
    chipUnder_ = chip_.has_value() && shellLargeText(this);
    setSemanticLabel(semanticLabelFor(entry_, now_, format_, chip_));

    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new UnreadDot(entry_.unread()), 0, Qt::AlignVCenter);
    row->addSpacing(6);
    row->addWidget(new InboxIconTile(look, kTile), 0, Qt::AlignVCenter);
    row->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    titleLabel_ = new ShellLabel(title(), ShellLabel::style(&ItsmTypography::bodyStrong), ShellLabel::primary());
    titleLabel_->setMaxLines(3);
    titleLabel_->setSilent(true);
    metaLabel_ = new ShellLabel(metaLine(), ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary());
    metaLabel_->setMaxLines(2);
    metaLabel_->setSilent(true);
    texts->addWidget(titleLabel_);
    texts->addWidget(metaLabel_);
    chipView_ = nullptr;
    if (chip_) chipView_ = new ShellChip(*chip_, look.chipTone, look.chipGlyph);
    if (chipView_ != nullptr && chipUnder_) {
        texts->addSpacing(4);
        texts->addWidget(chipView_, 0, Qt::AlignLeft);
    }
    row->addLayout(texts, 1);
    if (chipView_ != nullptr && !chipUnder_) {
        row->addSpacing(12);
        row->addWidget(chipView_, 0, Qt::AlignVCenter);
    }
    setChild(content);
    // Texts of an entry are the agent's, the backend's or the user's: painted as plain text.
    setSurfaceStyle(rowStyle(this));
}

bool InboxRow::event(QEvent* event) {
    const bool handled = ShellSurfaceButton::event(event);
    // Colours and the chip's place follow the theme and the text scale.
    if (event->type() == ItsmTheme::changeEventType() && built_) build();
    return handled;
}
