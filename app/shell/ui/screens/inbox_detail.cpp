#include "app/shell/ui/screens/inbox_detail.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/markdown.h"
#include "app/shell/model/relative_time.h"
#include "app/shell/ui/components/copy_icon_button.h"
#include "app/shell/ui/components/inbox_row.h"
#include "app/shell/ui/components/settings_group.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/shell_glyphs.h"

namespace {

constexpr int kBlockGap = 16;
constexpr int kFactsLabel = 130;
constexpr int kHistoryLabel = 90;

// A boxed note: the glyph at 16 px in one colour role, then the text, wrapping.
class Callout : public QWidget {
public:
    Callout(const ItsmGlyph& glyph, QColor ItsmColors::*ink, const QString& text, QWidget* parent = nullptr)
        : QWidget(parent), glyph_(&glyph), ink_(ink) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(8);
        icon_ = new QWidget;
        icon_->setFixedSize(16, 17);  // the glyph sits 1 px low, level with the first line
        row->addWidget(icon_, 0, Qt::AlignTop);
        text_ = new ShellLabel(text, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::primary());
        row->addWidget(text_, 1);
        icon_->installEventFilter(this);
    }
    QString text() const { return text_->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == icon_ && event->type() == QEvent::Paint) {
            QPainter painter(icon_);
            painter.setRenderHint(QPainter::Antialiasing);
            GlyphPainter(glyph_, (*ItsmTheme::of(this)->colors).*ink_).paint(painter, QRectF(0, 1, 16, 16));
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override {
        const ShellColors& shell = ShellColors::of(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(box, shell.card);
        painter.setPen(QPen(shell.cardBorder, 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }

private:
    const ItsmGlyph* glyph_;
    QColor ItsmColors::*ink_;
    QWidget* icon_;
    ShellLabel* text_;
};

ShellLabel* bodyText(const QString& text) {
    auto* label = new ShellLabel(text, ShellLabel::style(&ItsmTypography::body), ShellLabel::primary());
    return label;
}

}  // namespace

QString InboxDetail::reassurance(SecurityEventKind kind, bool group) {
    return QStringLiteral("Varn ") + eventWord(wordsOf(kind).verb) + u' ' + (group ? QStringLiteral("these") : QStringLiteral("this")) +
           QStringLiteral(" to keep your organisation’s data safe. You don’t need to do anything. If you need it for your work, "
                          "contact your IT team.");
}

QString InboxDetail::followSteps() {
    return QStringLiteral("Follow any steps in the message above. If you’re not sure what to do, contact your IT team.");
}

QString InboxDetail::authenticity(const std::optional<QString>& campaignRef) {
    if (!campaignRef) return QStringLiteral("This message is listed in your Varn Inbox, so it is real.");
    return QStringLiteral("This message is real. It is listed in your Varn Inbox with campaign ID ") + *campaignRef +
           QStringLiteral(", the same ID shown under “Why am I seeing this?” on the message.");
}

QString InboxDetail::whenOf(const InboxItem& item, const ItsmTimeFormat& format) {
    return ItsmTimeFormatDays::weekdayDayMonth(format, item.time) + QStringLiteral(", ") + format.clock(item.time);
}

InboxDetail::InboxDetail(QList<InboxItem> items, const QDateTime& now, const ItsmTimeFormat& format, InboxDetailCallbacks callbacks,
                         bool compact, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), now_(now), format_(format), callbacks_(std::move(callbacks)) {
    Q_ASSERT(!items_.isEmpty());
    const InboxItem& lead = items_.front();
    const InboxItemLook look = InboxItemLook::of(this, lead, now_, format_);
    if (groupMode()) {
        QList<InboxItem> grouped = items_;
        if (!grouped.front().eventKind) grouped.front().eventKind = SecurityEventKind::other;
        const InboxEventGroup group{grouped, ItsmTimeFormatDays::dayPhrase(format_, lead.time, now_)};
        title_ = group.title();
        meta_ = InboxModel::groupMetaLine(group, now_, format_);
    } else {
        title_ = lead.title;
        meta_ = InboxModel::metaLine(lead, now_, format_);
    }

    const int side = compact ? kCompactSide : kSide;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(side - 8, 12, side, 24);
    column->setSpacing(0);

    // Back row.
    auto* backRow = new QHBoxLayout;
    backRow->setSpacing(6);
    back_ = new ItsmIconButton(ShellGlyphs::backArrow(), QStringLiteral("Back to Inbox"));
    back_->setObjectName(QStringLiteral("inbox-back"));
    back_->setOnPressed([this] {
        if (callbacks_.back) callbacks_.back();
    });
    back_->setTooltip(true);
    backRow->addWidget(back_);
    backRow->addWidget(new ShellLabel(QStringLiteral("Inbox"), ShellLabel::style(&ItsmTypography::caption), ShellLabel::secondary()), 1,
                       Qt::AlignVCenter);
    column->addLayout(backRow);
    column->addSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new InboxIconTile(look, 40), 0, Qt::AlignTop);
    auto* headings = new QVBoxLayout;
    headings->setSpacing(0);
    auto* titleLabel = new ShellLabel(title_, ShellLabel::style(&ItsmTypography::heading), ShellLabel::primary());
    titleLabel->setHeading(true);
    headings->addWidget(titleLabel);
    headings->addSpacing(2);
    headings->addWidget(new ShellLabel(meta_, ShellLabel::style(&ItsmTypography::bodySmall), ShellLabel::secondary()));
    if (look.chipLabel) {
        const QString text = groupMode() ? QString::number(items_.size()) + u' ' + look.chipLabel->toLower() : *look.chipLabel;
        chip_ = new ShellChip(text, look.chipTone, look.chipGlyph);
        headings->addSpacing(8);
        headings->addWidget(chip_, 0, Qt::AlignLeft);
    }
    header->addLayout(headings, 1);
    column->addLayout(header);

    switch (lead.kind) {
        case InboxKind::system: addSystem(lead); break;
        case InboxKind::security: addSecurity(lead); break;
        case InboxKind::campaign: addCampaign(lead); break;
    }
    column->addStretch(1);
}

void InboxDetail::addBlock(QWidget* widget, Qt::Alignment alignment) {
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->addSpacing(kBlockGap);
    column->addWidget(widget, 0, alignment);
}

QString InboxDetail::protectionName() const {
    const InboxItem& lead = items_.front();
    if (!lead.protectionNamed) return QStringLiteral("Varn");
    return protectionNameOf(lead.eventKind.value_or(SecurityEventKind::other));
}

void InboxDetail::addCallout(const ItsmGlyph& glyph, QColor ItsmColors::*ink, const QString& text) {
    calloutText_ = text;
    addBlock(new Callout(glyph, ink, text));
}

void InboxDetail::addSystem(const InboxItem& lead) {
    if (lead.body && !lead.body->isEmpty()) {
        body_ = bodyText(*lead.body);
        addBlock(body_);
    }
    facts_ = new SettingsGroup(QString(), {{QStringLiteral("From"), QStringLiteral("Varn")}, {QStringLiteral("When"), whenOf(lead, format_)}},
                               kFactsLabel);
    addBlock(facts_);
}

void InboxDetail::addSecurity(const InboxItem& lead) {
    if (!groupMode()) {
        if (lead.body && !lead.body->isEmpty()) {
            body_ = bodyText(*lead.body);
            addBlock(body_);
        }
        facts_ = new SettingsGroup(
            QString(), {{QStringLiteral("Protection"), protectionName()}, {QStringLiteral("When"), whenOf(lead, format_)}}, kFactsLabel);
        addBlock(facts_);
    } else {
        facts_ = new SettingsGroup(QString(), {{QStringLiteral("Protection"), protectionName()}}, kFactsLabel);
        addBlock(facts_);
        std::vector<SettingsRowData> rows;
        for (const InboxItem& item : items_) rows.push_back({format_.clock(item.time), item.title});
        history_ = new SettingsGroup(QStringLiteral("History"), rows, kHistoryLabel);
        addBlock(history_);
    }
    const bool reassure = std::all_of(items_.begin(), items_.end(), [](const InboxItem& item) { return item.mayReassure(); });
    if (reassure) {
        addCallout(ShellGlyphs::infoCircle(), &ItsmColors::textSecondary,
                   reassurance(lead.eventKind.value_or(SecurityEventKind::other), groupMode()));
    } else {
        addCallout(ShellGlyphs::warningTriangle(), &ItsmColors::cautionForeground, followSteps());
    }
}

void InboxDetail::addCampaign(const InboxItem& lead) {
    // Only the organisation's campaign text is Markdown; its links go out through open link.
    if (lead.body && !lead.body->trimmed().isEmpty()) {
        ItsmMarkdown::LinkHandler onLink;
        if (callbacks_.openLink) {
            onLink = [this](const QUrl& url) {
                if (callbacks_.openLink) callbacks_.openLink(url);
            };
        }
        body_ = new ItsmMarkdown(*lead.body, std::move(onLink));
        addBlock(body_);
    }
    std::vector<SettingsRowData> rows;
    if (lead.sender) rows.push_back({QStringLiteral("From"), *lead.sender});
    rows.push_back({QStringLiteral("Type"), lead.typeWord()});
    rows.push_back({QStringLiteral("Sent"), whenOf(lead, format_)});
    if (lead.campaignRef) {
        CopyIconButton* copy = nullptr;
        if (callbacks_.copy) {
            const QString ref = *lead.campaignRef;
            copy = new CopyIconButton(QStringLiteral("Copy campaign ID"), [this, ref] {
                if (callbacks_.copy) callbacks_.copy(ref);
            });
        }
        rows.push_back({QStringLiteral("Campaign ID"), *lead.campaignRef, true, copy});
    }
    facts_ = new SettingsGroup(QString(), rows, kFactsLabel);
    addBlock(facts_);
    addCallout(ShellGlyphs::shieldCheck(), &ItsmColors::successForeground, authenticity(lead.campaignRef));
    const bool waits = lead.progress == CampaignProgress::needsAction || lead.progress == CampaignProgress::snoozed;
    if (waits && callbacks_.openCampaign) {
        openMessage_ = new ItsmButton(QStringLiteral("Open message"), ItsmButtonKind::primary);
        const InboxItem item = lead;
        openMessage_->setOnPressed([this, item] {
            if (callbacks_.openCampaign) callbacks_.openCampaign(item);
        });
        addBlock(openMessage_, Qt::AlignLeft);
    }
}
