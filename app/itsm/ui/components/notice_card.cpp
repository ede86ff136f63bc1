#include "app/itsm/ui/components/notice_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/queue_indicator.h"
#include "app/itsm/ui/components/severity_band.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/sticky_ack_button.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/hint_column.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/itsm/window/keycap.h"

namespace {

QWidget* column(QMargins margins, int spacing) {
    auto* box = new ItsmHintColumn;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return box;
}

void add(QWidget* box, QWidget* child, int spacingBefore = -1) {
    auto* layout = static_cast<QVBoxLayout*>(box->layout());
    if (spacingBefore >= 0 && layout->count() > 0) {
        // The gap to the previous item replaces the column's spacing.
        layout->addSpacing(spacingBefore - layout->spacing());
    }
    layout->addWidget(child);
}

// Kept in the layout at its full size while hidden: no pointer, focus or semantics.
QWidget* hiddenKeepingSpace(QWidget* child) {
    QSizePolicy policy = child->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    child->setSizePolicy(policy);
    child->hide();
    return child;
}

}  // namespace

_StickyNote::_StickyNote(bool emphasised, QWidget* parent) : QWidget(parent), emphasised_(emphasised) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new ItsmIcon(ItsmGlyphs::lock(), 14, theme->colors->textSecondary), 0, Qt::AlignTop);
    label_ = new ItsmTextLabel(QStringLiteral("This notice stays on screen until you acknowledge it."), theme->typography->caption,
                               theme->colors->textSecondary);
    row->addWidget(label_, 1);
    caps_ = new QWidget;
    auto* capsRow = new QHBoxLayout(caps_);
    capsRow->setContentsMargins(0, 0, 0, 0);
    capsRow->setSpacing(3);
    row->addWidget(caps_, 0, Qt::AlignVCenter);
    rebuildCaps();
}

QStringList _StickyNote::keycaps() const {
    if (emphasised_) return {QStringLiteral("Enter")};
    return ItsmHotkeyScope::of(this).keycaps;
}

void _StickyNote::setEmphasised(bool emphasised) {
    if (emphasised == emphasised_) return;
    emphasised_ = emphasised;
    rebuildCaps();
}

void _StickyNote::rebuildCaps() {
    QLayout* layout = caps_->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& cap : keycaps()) {
        auto* keycap = new Keycap(cap);
        keycap->setAccessibleName(QString());
        layout->addWidget(keycap);
    }
    caps_->setVisible(layout->count() > 0);
}

bool _StickyNote::event(QEvent* event) {
    if (event->type() == ItsmHotkeyScope::changeEventType()) rebuildCaps();
    return QWidget::event(event);
}

EqualButtonBar* noticeButtonBar(const QString& label, bool withSnooze, std::function<void()> onAcknowledge, const QString& snoozeHint,
                                std::function<void()> onSnooze, ItsmButton** primaryOut, ItsmButton** remindOut) {
    auto* bar = new EqualButtonBar;
    auto* primary = new ItsmButton(label, ItsmButtonKind::primary);
    primary->setWrap(true);
    primary->setObjectName(QStringLiteral("acknowledge"));
    primary->setOnPressed(std::move(onAcknowledge));
    bar->addButton(primary);
    ItsmButton* remind = nullptr;
    if (withSnooze) {
        remind = new ItsmButton(QStringLiteral("Remind me later"));
        remind->setOnPressed(std::move(onSnooze));
        remind->setHint(snoozeHint);
        bar->addButton(remind);
    }
    if (primaryOut != nullptr) *primaryOut = primary;
    if (remindOut != nullptr) *remindOut = remind;
    return bar;
}

NoticeCard::NoticeCard(NoticeCardInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

bool NoticeCard::critical() const { return inputs_.message.rendering.isCriticalNotice(); }
bool NoticeCard::sticky() const { return inputs_.message.rendering.sticky || critical(); }
bool NoticeCard::showClose() const { return !sticky() && !inputs_.acknowledgedAt; }
bool NoticeCard::canSnooze() const {
    return !sticky() && inputs_.message.snoozesRemaining() >= 1 && !inputs_.acknowledgedAt && !snoozedNow(this, inputs_.message);
}
bool NoticeCard::showQueue() const { return !critical() && inputs_.queueCount >= 2; }
int NoticeCard::waiting() const { return critical() ? std::max(0, inputs_.queueCount - 1) : 0; }

void NoticeCard::setAcknowledgedAt(std::optional<QDateTime> at) {
    inputs_.acknowledgedAt = std::move(at);
    rebuild();
}

void NoticeCard::setInputs(NoticeCardInputs in) {
    const NoticeCardInputs& was = inputs_;
    const bool shownChanged = in.message != was.message || in.queueCount != was.queueCount || in.upNext != was.upNext ||
                              in.acknowledgedAt != was.acknowledgedAt || in.maxHeight != was.maxHeight ||
                              in.controller != was.controller || in.floating != was.floating ||
                              bool(in.onOpenInbox) != bool(was.onOpenInbox);
    inputs_ = std::move(in);
    if (shownChanged) rebuild();
}

std::optional<QDateTime> NoticeCard::futureDeadline() const {
    const auto& deadline = inputs_.message.rendering.deadlineAt;
    if (!deadline) return std::nullopt;
    const QDateTime at = itsmDateTime(*deadline);
    if (at <= ItsmClock::of(this).now) return std::nullopt;
    return at;
}

QString NoticeCard::deadlineText() const {
    const ItsmClock clock = ItsmClock::of(this);
    const auto at = futureDeadline();
    if (!at) return {};
    return QStringLiteral("Deadline ") + clock.format.clock(*at) + QStringLiteral(" · ") + clock.format.relative(*at, clock.now);
}

QString NoticeCard::semanticLabel() const {
    const RenderSpec& s = inputs_.message.rendering;
    const QString kind = critical() ? QStringLiteral("Critical notice")
                         : s.severity == NoticeSeverity::warning ? QStringLiteral("Warning")
                                                                 : QStringLiteral("Notice");
    QString label = kind + QStringLiteral(" from ") + inputs_.message.trust.companyName + QStringLiteral(", ") + s.sender.team;
    if (critical()) {
        const ItsmHotkeyHint hint = ItsmHotkeyScope::of(this);
        if (!hint.isNone())
            label += QStringLiteral(". Press ") + hint.spoken + QStringLiteral(" to move to ") + s.effectivePrimaryLabel() + u'.';
    }
    return label;
}

void NoticeCard::rebuild() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    const RenderSpec& s = message.rendering;
    const bool isCritical = critical();
    const bool acknowledged = inputs_.acknowledgedAt.has_value();
    const QString primaryLabel = s.effectivePrimaryLabel();

    delete card_;
    snooze_ = nullptr;
    close_ = nullptr;
    primary_ = nullptr;
    stickyButton_ = nullptr;
    remind_ = nullptr;
    note_ = nullptr;
    deadline_ = nullptr;
    inbox_ = nullptr;
    acknowledgedLabel_ = nullptr;
    hiddenActions_ = nullptr;

    // 1. Header.
    CampaignHeaderActions headerActions;
    if (canSnooze()) {
        headerActions.snooze = s.snooze;
        headerActions.remainingAfter = static_cast<int>(message.snoozesRemaining() - 1);
        headerActions.onSnooze = inputs_.onSnooze;
    }
    if (showClose()) headerActions.onClose = inputs_.onDismiss;
    const CampaignHeader header = campaignTrustHeader(message, clock, std::move(headerActions));
    header_ = header.header;
    snooze_ = header.snooze;
    close_ = header.close;

    // 2. Body.
    QWidget* body = column(QMargins(16, showQueue() ? 8 : 12, 16, 0), 12);
    if (showQueue()) {
        auto* queue = new QueueIndicator(1, inputs_.queueCount);
        queue->setContentsMargins(0, 0, -8, 0);
        add(body, queue);
    }
    add(body, new SeverityBand(s.severity.value_or(NoticeSeverity::info)), showQueue() ? 8 : -1);
    auto* title = new ItsmAutoDirText(s.title, theme->typography->heading, c.textPrimary);
    title->setAccessibleDescription(QStringLiteral("heading"));
    add(body, title);
    if (s.bodyMd && !s.bodyMd->isEmpty()) add(body, new ItsmMarkdown(*s.bodyMd, inputs_.onLink));
    if (s.degradedFrom) {
        inbox_ = new ItsmMetaRow(&ItsmGlyphs::inbox(),
                                 QStringLiteral("This message can't be shown in full here. Open Varn Inbox to see all of it."));
        add(body, inbox_);
    }
    deadline_ = new ItsmMetaRow(&ItsmGlyphs::clock(), deadlineText());
    deadline_->setVisible(futureDeadline().has_value());
    add(body, deadline_);

    // 3. Actions.
    QWidget* actions = column(QMargins(16, 12, 16, 16), 12);
    QWidget* controls = nullptr;
    if (isCritical) {
        controls = column(QMargins(), 12);
        if (acknowledged) {
            auto* button = new ItsmButton(primaryLabel, ItsmButtonKind::primary);
            button->setLarge(true);
            button->setWrap(true);
            add(controls, button);
            add(controls, new _StickyNote(false));
        } else {
            stickyButton_ = new StickyAckButton(primaryLabel, inputs_.onAcknowledge);
            stickyButton_->setObjectName(QStringLiteral("acknowledge"));
            primary_ = stickyButton_;
            note_ = new _StickyNote(ackButtonFocused_);
            stickyButton_->setOnFocusChangeListener([this](bool focused) {
                ackButtonFocused_ = focused;
                if (note_ != nullptr) note_->setEmphasised(focused);
            });
            add(controls, stickyButton_);
            add(controls, note_);
        }
    } else {
        const bool withSnooze = acknowledged ? (!s.sticky && message.snoozesRemaining() >= 1) : canSnooze();
        const SnoozeChoices choices{s.snooze};
        auto onSnooze = [this, choices] {
            if (inputs_.onSnooze) inputs_.onSnooze(choices.firstPressed(this));
        };
        ItsmButton* primary = nullptr;
        controls = noticeButtonBar(primaryLabel, withSnooze, inputs_.onAcknowledge, choices.firstHint(), onSnooze, &primary, &remind_);
        if (!acknowledged) primary_ = primary;
    }
    if (acknowledged) {
        remind_ = nullptr;
        auto* stack = new QWidget;
        auto* grid = new QGridLayout(stack);
        grid->setContentsMargins(0, 0, 0, 0);
        hiddenActions_ = hiddenKeepingSpace(controls);
        grid->addWidget(hiddenActions_, 0, 0);
        auto* line = new QWidget;
        auto* lineRow = new QHBoxLayout(line);
        lineRow->setContentsMargins(0, 0, 0, 0);
        lineRow->setSpacing(6);
        lineRow->addWidget(new ItsmIcon(ItsmGlyphs::check(), 16, c.successForeground), 0, Qt::AlignVCenter);
        acknowledgedLabel_ = new ItsmTextLabel(QStringLiteral("Acknowledged · ") + clock.format.clock(*inputs_.acknowledgedAt),
                                               theme->typography->bodyStrong, c.textPrimary);
        acknowledgedLabel_->setAccessibleName(acknowledgedLabel_->text());
        lineRow->addWidget(acknowledgedLabel_, 0, Qt::AlignVCenter);
        lineRow->addStretch(1);
        grid->addWidget(line, 0, 0, Qt::AlignTop | Qt::AlignLeading);
        add(actions, stack);
    } else {
        add(actions, controls);
    }
    if (waiting() >= 1) add(actions, new QueueWaitingNote(waiting()));
    if (showQueue() && !inputs_.upNext.isEmpty()) add(actions, new QueueUpNext(inputs_.upNext));

    // 4. Footer.
    auto* panel = new WhyPanel(whyPanelPartsOf(message, itsmDateTime(message.trust.sentAt), clock.format, inputs_.onOpenInbox));
    footer_ = new TrustFooter(s.sender.team, s.sender.verified, whyOpen_, [this] { whyOpen_ = footer_->isOpen(); }, panel);

    // 5. The frame.
    ItsmCardParts parts;
    parts.semanticLabel = semanticLabel();
    parts.header = header_;
    parts.body = body;
    parts.actions = actions;
    parts.footer = footer_;
    parts.primaryFocus = acknowledged ? nullptr : primary_;
    if (showClose()) parts.onDismiss = inputs_.onDismiss;
    parts.depth = ItsmCard::depthForQueueCount(inputs_.queueCount);
    parts.maxHeight = inputs_.maxHeight;
    parts.controller = inputs_.controller;
    parts.shadow = inputs_.floating;
    parts.liveRegion = isCritical;
    card_ = new ItsmCard(std::move(parts));
    layout()->addWidget(card_);
    updateGeometry();
}

void NoticeCard::refreshTimes() {
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    header_->setSentText(clock.format.sentTime(itsmDateTime(message.trust.sentAt), clock.now));
    deadline_->label()->setText(deadlineText());
    deadline_->setVisible(futureDeadline().has_value());
    if (acknowledgedLabel_ != nullptr)
        acknowledgedLabel_->setText(QStringLiteral("Acknowledged · ") + clock.format.clock(*inputs_.acknowledgedAt));
}

QSize NoticeCard::sizeHint() const { return card_ != nullptr ? card_->sizeHint() : QWidget::sizeHint(); }

bool NoticeCard::event(QEvent* event) {
    const int type = event->type();
    if (type == ItsmClock::changeEventType()) {
        refreshTimes();
    } else if (type == ItsmHotkeyScope::changeEventType() && card_ != nullptr) {
        card_->setSemanticLabel(semanticLabel());
    } else if (type == ItsmTheme::changeEventType() && !rebuildQueued_) {
        // The announcement is still walking the old children: rebuild once it is done.
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    }
    return QWidget::event(event);
}
