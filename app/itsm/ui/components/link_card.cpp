#include "app/itsm/ui/components/link_card.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/snooze_menu.h"
#include "app/itsm/ui/components/trust_parts.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

bool invisibleFormat(char32_t u) {
    return u == 0x061C || (u >= 0x200B && u <= 0x200F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2060 && u <= 0x2069) || u == 0xFEFF;
}

QWidget* column(QMargins margins, int spacing, QWidget* owner = nullptr) {
    auto* box = owner != nullptr ? owner : new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return box;
}

// Rounded half away from zero.
std::int64_t roundedDiv(double value) { return static_cast<std::int64_t>(std::floor(value + 0.5)); }

}  // namespace

QString LinkText::visible(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // Every character the set names lies in the basic plane: surrogates pass through whole.
        if (!invisibleFormat(unit.unicode())) {
            shown += unit;
            continue;
        }
        for (const char byte : QString(unit).toUtf8())
            shown += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
    }
    return shown;
}

QString LinkText::host(const QUrl& url) {
    QString host = url.host(QUrl::FullyEncoded);
    if (url.port() >= 0) host += u':' + QString::number(url.port());
    return host;
}

QString LinkText::rest(const QUrl& url) {
    QString rest = url.path(QUrl::FullyDecoded);
    if (url.hasQuery()) rest += u'?' + url.query(QUrl::FullyDecoded);
    if (url.hasFragment()) rest += u'#' + url.fragment(QUrl::FullyDecoded);
    return rest;
}

// The address in the mono style, laid out left to right whatever it holds, the host in bold.
class _FileBox::Address : public QWidget {
public:
    Address(QString host, QString rest, QWidget* parent = nullptr) : QWidget(parent), host_(std::move(host)), rest_(std::move(rest)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        QTextLayout layout;
        return static_cast<int>(std::ceil(lay(layout, width)));
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
    QSize minimumSizeHint() const override { return QSize(40, heightForWidth(200)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QTextLayout layout;
        lay(layout, width());
        QPainter painter(this);
        painter.setPen(ItsmTheme::of(this)->colors->textPrimary);
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    double lay(QTextLayout& layout, int width) const {
        const ItsmTextStyle& style = ItsmTheme::of(this)->typography->mono;
        layout.setText(host_ + rest_);
        layout.setFont(style.font());
        QTextOption option;
        option.setTextDirection(Qt::LeftToRight);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QTextLayout::FormatRange bold;
        bold.start = 0;
        bold.length = static_cast<int>(host_.size());
        bold.format.setFontWeight(700);
        layout.setFormats({bold});
        layout.beginLayout();
        double y = 0;
        const double lineHeight = std::max(style.lineHeight, QFontMetricsF(style.font()).height());
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
            y += lineHeight;
        }
        layout.endLayout();
        return y;
    }

    QString host_;
    QString rest_;
};

_FileBox::_FileBox(const LinkTarget& target, bool installer, bool pdf, QWidget* parent)
    : QWidget(parent),
      fileName_(LinkText::visible(LinkCard::fileNameOf(target))),
      host_(LinkText::visible(LinkText::host(target.url))),
      rest_(LinkText::visible(LinkText::rest(target.url))) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    // The tile: 36 square, radius 6, the kind's glyph.
    class Tile : public QWidget {
    public:
        Tile(const ItsmGlyph& glyph, bool pdf) : glyph_(glyph), pdf_(pdf) { setFixedSize(36, 36); }

    protected:
        void paintEvent(QPaintEvent*) override {
            const ItsmColors& c = *ItsmTheme::of(this)->colors;
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(path, pdf_ ? c.criticalBackground : c.infoBackground);
            GlyphPainter(&glyph_, pdf_ ? c.criticalForeground : c.infoForeground).paint(painter, QRectF(8, 8, 20, 20));
        }

    private:
        const ItsmGlyph& glyph_;
        bool pdf_;
    };
    row->addWidget(new Tile(installer ? ItsmGlyphs::package() : ItsmGlyphs::file(), pdf), 0, Qt::AlignTop);

    auto* text = column(QMargins(), 0);
    auto* name = new ItsmTextLabel(fileName_, theme->typography->bodyStrong, c.textPrimary);
    name->setLayoutDirection(Qt::LeftToRight);
    static_cast<QVBoxLayout*>(text->layout())->addWidget(name);
    auto* addressRow = new QWidget;
    addressRow->setLayoutDirection(Qt::LeftToRight);
    auto* addressLayout = new QHBoxLayout(addressRow);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(4);
    const double scale = ItsmMedia::of(this) ? ItsmMedia::of(this)->textScale : 1.0;
    const int lockDrop = static_cast<int>(std::clamp((12 * scale * 17.0 / 12.0 - 12) / 2, 0.0, 20.0));
    auto* lock = new ItsmIcon(ItsmGlyphs::lock().stroked(2.2), 12, c.successForeground);
    lock->setContentsMargins(0, lockDrop, 0, 0);
    auto* lockHolder = new QVBoxLayout;
    lockHolder->setContentsMargins(0, lockDrop + 2, 0, 0);
    lockHolder->addWidget(lock);
    lockHolder->addStretch(1);
    addressLayout->addLayout(lockHolder);
    addressLayout->addWidget(new Address(host_, rest_), 1);
    static_cast<QVBoxLayout*>(text->layout())->addWidget(addressRow);
    QString spoken = fileName_ + QStringLiteral(". Address ") + host_ + rest_ + QStringLiteral(", on the approved list.");
    if (target.sizeBytes) {
        static_cast<QVBoxLayout*>(text->layout())->addSpacing(2);
        size_ = new ItsmTextLabel(LinkCard::formatSize(*target.sizeBytes), theme->typography->caption, c.textSecondary);
        static_cast<QVBoxLayout*>(text->layout())->addWidget(size_);
        spoken += u' ' + size_->text() + u'.';
    }
    row->addWidget(text, 1);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ItsmLayerBox(content, QMargins(11, 9, 11, 9)));
    setAccessibleName(spoken);
}

_CautionBox::_CautionBox(QWidget* parent) : QWidget(parent) {}

void _CautionBox::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), theme->radii->control, theme->radii->control);
    painter.fillPath(path, theme->colors->cautionBackground);
}

void _CautionBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A live region: heard as it appears.
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

namespace {

// Glyph, 8 pixels and a column, inside the caution box's padding.
QVBoxLayout* cautionContent(_CautionBox* box) {
    const ItsmThemePtr theme = ItsmTheme::of(box);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(new ItsmIcon(ItsmGlyphs::shieldAlert(), 16, theme->colors->cautionForeground), 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(0);
    row->addLayout(text, 1);
    return text;
}

ItsmTextLabel* monoAddress(const QString& text, const ItsmThemePtr& theme) {
    auto* label = new ItsmTextLabel(LinkText::visible(text), theme->typography->mono, theme->colors->textPrimary);
    label->setLayoutDirection(Qt::LeftToRight);
    return label;
}

}  // namespace

QString _BlockedBox::reasonFor(LinkVerdictKind kind, const QString& companyName) {
    switch (kind) {
    case LinkVerdictKind::notHttps:
        return QStringLiteral("Blocked: URL must use HTTPS.");
    case LinkVerdictKind::hostNotAllowed:
        return QStringLiteral("Blocked: Domain is not in ") + companyName + QStringLiteral("'s allowlist.");
    case LinkVerdictKind::malformed:
    case LinkVerdictKind::allowed:
        break;
    }
    return QStringLiteral("Blocked: Invalid URL.");
}

_BlockedBox::_BlockedBox(const LinkVerdict& verdict, const QString& companyName, QWidget* parent)
    : _CautionBox(parent), reason_(reasonFor(verdict.kind, companyName)) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QVBoxLayout* text = cautionContent(this);
    text->addWidget(new ItsmTextLabel(QStringLiteral("Varn blocked this link"), theme->typography->bodySmallStrong, c.cautionForeground));
    text->addSpacing(2);
    text->addWidget(new ItsmTextLabel(reason_, theme->typography->bodySmall, c.textPrimary));
    text->addSpacing(6);
    text->addWidget(monoAddress(verdict.target.rawUrl, theme));
    text->addSpacing(6);
    text->addWidget(new ItsmTextLabel(QStringLiteral("Not sure? Check Varn Inbox or ask IT before you look for this file."),
                                      theme->typography->caption, c.textSecondary));
    setAccessibleName(QStringLiteral("Varn blocked this link. ") + reason_);
}

_OpenFailedBox::_OpenFailedBox(const QString& urlText, QWidget* parent) : _CautionBox(parent), urlText_(urlText) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    QVBoxLayout* text = cautionContent(this);
    text->addWidget(new ItsmTextLabel(QStringLiteral("Couldn't open link"), theme->typography->bodySmallStrong, c.cautionForeground));
    text->addSpacing(2);
    text->addWidget(new ItsmTextLabel(QStringLiteral("Copy the URL below to open it manually."), theme->typography->bodySmall, c.textPrimary));
    text->addSpacing(6);
    text->addWidget(monoAddress(urlText_, theme));
    text->addSpacing(6);
    auto* copyRow = new QWidget;
    auto* holder = new QHBoxLayout(copyRow);
    holder->setContentsMargins(0, 0, 0, 0);
    copy_ = new ItsmLinkButton(QStringLiteral("Copy address"));
    copy_->setOnPressed([this] { _copy(); });
    holder->addWidget(copy_);
    holder->addStretch(1);
    text->addWidget(copyRow);
    setAccessibleName(QStringLiteral("Couldn't open link"));
}

void _OpenFailedBox::_copy() {
    // What is copied is the address as published: pasting it opens the same thing.
    QGuiApplication::clipboard()->setText(urlText_);
    _showCopied();
}

void _OpenFailedBox::_showCopied() {
    if (copied_) return;
    copied_ = true;
    // The same button, relabelled: it may be the one whose press runs now.
    copy_->setLabel(QStringLiteral("Copied"));
}

LinkCard::LinkCard(LinkCardInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    verdict_ = inputs_.linkPolicy.evaluate(inputs_.message.rendering);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

bool LinkCard::isPdf(const LinkTarget& target) {
    const QString name = target.fileName.value_or(target.url.path(QUrl::FullyDecoded));
    return name.toLower().endsWith(QStringLiteral(".pdf"));
}

QString LinkCard::fileNameOf(const LinkTarget& target) {
    if (target.fileName && !target.fileName->isEmpty()) return *target.fileName;
    const QStringList segments = target.url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    if (!segments.isEmpty()) return segments.back();
    return target.url.host();
}

QString LinkCard::formatSize(std::int64_t n) {
    constexpr std::int64_t kKiB = 1024, kMiB = 1024 * 1024, kGiB = 1024LL * 1024 * 1024;
    if (n < kKiB) return QString::number(n) + QStringLiteral(" bytes");
    if (n < kMiB) return QString::number(roundedDiv(double(n) / kKiB)) + QStringLiteral(" KB");
    if (n >= kGiB) {
        const double gb = double(n) / kGiB;
        if (gb < 10) return QString::number(std::floor(gb * 10 + 0.5) / 10, 'f', 1) + QStringLiteral(" GB");
        return QString::number(roundedDiv(gb)) + QStringLiteral(" GB");
    }
    return QString::number(roundedDiv(double(n) / kMiB)) + QStringLiteral(" MB");
}

QString LinkCard::openLabel(const RenderSpec& render, const LinkTarget& target, bool installer, bool pdf) {
    if (render.primaryLabel && !render.primaryLabel->trimmed().isEmpty()) return *render.primaryLabel;
    if (target.label && !target.label->trimmed().isEmpty()) return *target.label;
    if (installer) return QStringLiteral("Open installer");
    if (pdf) return QStringLiteral("View PDF");
    return QStringLiteral("Open document");
}

bool LinkCard::installer() const { return inputs_.message.rendering.subKind == QStringLiteral("installer"); }
bool LinkCard::pdf() const { return !installer() && isPdf(verdict_.target); }
bool LinkCard::showClose() const { return !(inputs_.message.rendering.sticky && !blocked() && !inputs_.openFailed); }
bool LinkCard::canSnooze() const {
    return !inputs_.message.rendering.sticky && inputs_.message.snoozesRemaining() >= 1 && !snoozedNow(this, inputs_.message);
}

void LinkCard::setInputs(LinkCardInputs in) {
    const LinkCardInputs& was = inputs_;
    const bool shownChanged = in.message != was.message || !(in.linkPolicy == was.linkPolicy) || in.queueCount != was.queueCount ||
                              in.openFailed != was.openFailed || in.maxHeight != was.maxHeight || in.controller != was.controller ||
                              in.floating != was.floating || bool(in.onOpenInbox) != bool(was.onOpenInbox);
    inputs_ = std::move(in);
    if (shownChanged) {
        verdict_ = inputs_.linkPolicy.evaluate(inputs_.message.rendering);
        rebuild();
    }
}

EqualButtonBar* LinkCard::_buttons(bool withSnooze) {
    const RenderSpec& s = inputs_.message.rendering;
    const LinkTarget& t = verdict_.target;
    auto* bar = new EqualButtonBar;
    open_ = new ItsmButton(capPrimaryLabel(openLabel(s, t, installer(), pdf())), ItsmButtonKind::primary);
    open_->setObjectName(QStringLiteral("link-open"));
    open_->setWrap(true);
    if (installer()) open_->setLeading(&ItsmGlyphs::externalLink());
    const LinkOpenIntent intent = *verdict_.intent;
    open_->setHint(QStringLiteral("Opens ") + intent.url.host() + QStringLiteral(" in ") +
                   (pdf() ? QStringLiteral("your PDF viewer") : QStringLiteral("your browser")));
    open_->setOnPressed([this, intent] {
        if (inputs_.onOpen) inputs_.onOpen(intent);
    });
    bar->addButton(open_);
    if (withSnooze) {
        const SnoozeChoices choices{s.snooze};
        later_ = new ItsmButton(QStringLiteral("Later"));
        later_->setHint(choices.firstHint());
        later_->setOnPressed([this, choices] {
            if (inputs_.onSnooze) inputs_.onSnooze(choices.firstPressed(this));
        });
        bar->addButton(later_);
    }
    return bar;
}

void LinkCard::rebuild() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& c = *theme->colors;
    const ItsmClock clock = ItsmClock::of(this);
    const ItsmMessage& message = inputs_.message;
    const RenderSpec& s = message.rendering;

    // "Copied" lasts as long as the card's state: read it before the old box goes.
    const bool keepCopied = openFailedBox_ != nullptr && openFailedBox_->copied();
    delete card_;
    snooze_ = nullptr;
    close_ = nullptr;
    open_ = nullptr;
    later_ = nullptr;
    blockedClose_ = nullptr;
    fileBox_ = nullptr;
    blockedBox_ = nullptr;
    openFailedBox_ = nullptr;
    deadline_ = nullptr;

    CampaignHeaderActions headerActions;
    if (canSnooze() && !blocked()) {
        headerActions.snooze = s.snooze;
        headerActions.remainingAfter = static_cast<int>(message.snoozesRemaining() - 1);
        headerActions.onSnooze = inputs_.onSnooze;
    }
    if (showClose()) headerActions.onClose = inputs_.onDismiss;
    const CampaignHeader header = campaignTrustHeader(message, clock, std::move(headerActions));
    header_ = header.header;
    snooze_ = header.snooze;
    close_ = header.close;

    std::vector<QWidget*> items;
    pill_ = installer() ? new ItsmPill(ItsmGlyphs::download(), QStringLiteral("Software installer"))
                        : new ItsmPill(ItsmGlyphs::document(), pdf() ? QStringLiteral("Document · PDF") : QStringLiteral("Document"));
    auto* pillRow = new QWidget;
    auto* pillLayout = new QHBoxLayout(pillRow);
    pillLayout->setContentsMargins(0, 0, 0, 0);
    pillLayout->addWidget(pill_);
    pillLayout->addStretch(1);
    items.push_back(pillRow);
    auto* title = new ItsmAutoDirText(s.title, theme->typography->heading, c.textPrimary);
    title->setAccessibleDescription(QStringLiteral("heading"));
    items.push_back(title);
    if (s.bodyMd && !s.bodyMd->isEmpty()) items.push_back(new ItsmMarkdown(*s.bodyMd, inputs_.onLink));
    if (s.deadlineAt) {
        // Kept while the deadline passes on screen; hidden from then on.
        deadline_ = new ItsmMetaRow(&ItsmGlyphs::clock(), QString());
        items.push_back(deadline_);
    }
    if (blocked()) {
        blockedBox_ = new _BlockedBox(verdict_, message.trust.companyName);
        items.push_back(blockedBox_);
    } else {
        fileBox_ = new _FileBox(verdict_.target, installer(), pdf());
        items.push_back(fileBox_);
    }
    if (inputs_.openFailed && !blocked()) {
        openFailedBox_ = new _OpenFailedBox(verdict_.target.rawUrl);
        if (keepCopied) openFailedBox_->_showCopied();
        items.push_back(openFailedBox_);
    }
    if (blocked()) {
        if (showClose()) {
            auto* bar = new EqualButtonBar;
            blockedClose_ = new ItsmButton(QStringLiteral("Close"));
            blockedClose_->setOnPressed(inputs_.onDismiss);
            bar->addButton(blockedClose_);
            items.push_back(bar);
        }
    } else {
        items.push_back(_buttons(canSnooze()));
    }
    auto* body = new BodyColumn(items);
    body->setContentsMargins(16, 12, 16, 16);

    ItsmCardParts parts;
    parts.semanticLabel = QStringLiteral("Link from ") + message.trust.companyName + QStringLiteral(", ") + s.sender.team +
                          (blocked() ? QStringLiteral(". Blocked by Varn.") : QString());
    parts.header = header_;
    parts.body = body;
    parts.footer = new CampaignTrustFooter(message, inputs_.onOpenInbox, this);
    parts.primaryFocus = blocked() ? nullptr : open_;
    if (showClose()) parts.onDismiss = inputs_.onDismiss;
    parts.depth = ItsmCard::depthForQueueCount(inputs_.queueCount);
    parts.maxHeight = inputs_.maxHeight;
    parts.controller = inputs_.controller;
    parts.shadow = inputs_.floating;
    card_ = new ItsmCard(std::move(parts));
    layout()->addWidget(card_);
    refreshTimes();
    updateGeometry();
}

void LinkCard::refreshTimes() {
    const ItsmClock clock = ItsmClock::of(this);
    header_->setSentText(clock.format.sentTime(itsmDateTime(inputs_.message.trust.sentAt), clock.now));
    if (deadline_ == nullptr) return;
    const QDateTime at = itsmDateTime(*inputs_.message.rendering.deadlineAt);
    const bool ahead = at > clock.now;
    deadline_->label()->setText(ahead ? QStringLiteral("Deadline ") + clock.format.clock(at) + QStringLiteral(" · ") +
                                            clock.format.relative(at, clock.now)
                                      : QString());
    deadline_->setVisible(ahead);
}

QSize LinkCard::sizeHint() const { return card_ != nullptr ? card_->sizeHint() : QWidget::sizeHint(); }

bool LinkCard::event(QEvent* event) {
    const int type = event->type();
    if (type == ItsmClock::changeEventType() && card_ != nullptr) {
        refreshTimes();
    } else if (type == ItsmTheme::changeEventType() && !rebuildQueued_) {
        // Announcements walk the old children: rebuild once they are done.
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    }
    return QWidget::event(event);
}
