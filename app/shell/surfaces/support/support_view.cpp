#include "app/shell/surfaces/support/support_view.h"

#include <QApplication>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QTimeZone>
#include <QTimer>
#include <QPromise>
#include <QVBoxLayout>

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/service/stack_trace.h"
#include "app/shell/model/relative_time.h"
#include "app/shell/ui/components/empty_state.h"
#include "app/shell/ui/components/marks.h"
#include "app/shell/ui/components/section_label.h"
#include "app/shell/ui/components/selector_bar.h"
#include "app/shell/ui/components/shell_chip.h"
#include "app/shell/ui/components/shell_label.h"
#include "app/shell/ui/components/surface_button.h"
#include "app/shell/ui/components/wrap_layout.h"
#include "app/shell/surfaces/support/support_futures.h"
#include "app/shell/surfaces/support/support_long_text.h"
#include "app/shell/ui/shell_theme.h"

namespace {

using support_ui::outcomeOf;
using support_ui::whenDone;

constexpr int kFrameWidth = 720;
constexpr int kRowGap = 6;
constexpr int kRowMinHeight = 56;
constexpr int kCategoryTwoColumns = 460;
constexpr int kSubjectMax = 120;
constexpr int kDescriptionMax = 4000;
constexpr int kReplyMax = 4000;
constexpr std::chrono::milliseconds kReplyTextPause(400);

int maxFiles() { return static_cast<int>(ItsmConfig::supportMaxAttachments()); }

QString filesCaption(int count) {
    const int max = maxFiles();
    if (count >= max) return QStringLiteral("Maximum %1 files attached.").arg(max);
    return QStringLiteral("PNG, JPG, WebP (up to 10 MB) · MP4, WebM (up to 50 MB) · Max %1 files").arg(max);
}

QDateTime toDateTime(supportWire::Instant at) {
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count(),
                                          QTimeZone::utc());
}

// Whether a choice's label, laid out at `width`, keeps every word whole.
bool keepsWordsWhole(const ItsmTextLabel& label, int width) {
    return label.linesFor(width).join(u' ').simplified() == label.text().simplified();
}

// The category choices in one column, or two when the width they get (inside the scroll area,
// its scroll bar taken off) is at least 460, the text is not large and every label keeps its
// words whole at half that width.
class CategoryColumns final : public QLayout {
public:
    CategoryColumns(QWidget* parent, int gap, std::function<bool()> largeText) : QLayout(parent), gap_(gap), largeText_(std::move(largeText)) {
        setContentsMargins(0, 0, 0, 0);
    }
    ~CategoryColumns() override { qDeleteAll(items_); }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override { return {kFrameWidth, heightForWidth(kFrameWidth)}; }
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

    int columnsAt(int width) const {
        if (width < kCategoryTwoColumns || (largeText_ && largeText_())) return 1;
        const int itemWidth = (width - gap_) / 2;
        for (QLayoutItem* item : items_) {
            const auto* choice = dynamic_cast<ItsmChoiceItem*>(item->widget());
            const auto* box = choice != nullptr ? dynamic_cast<OptionBox*>(choice->visual()) : nullptr;
            if (box == nullptr) continue;
            const int labelWidth = itemWidth - 2 * OptionBox::kPaddingH - OptionBox::kMarkGap - box->mark()->sizeHint().width();
            if (!keepsWordsWhole(*box->labelView(), labelWidth)) return 1;
        }
        return 2;
    }

private:
    static int itemHeight(QLayoutItem* item, int width) {
        QWidget* widget = item->widget();
        const auto* choice = dynamic_cast<ItsmChoiceItem*>(widget);
        QWidget* visual = choice != nullptr ? choice->visual() : nullptr;
        int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
        if (visual != nullptr) {
            height = std::max({height, visual->minimumHeight(), visual->hasHeightForWidth() ? visual->heightForWidth(width) : visual->sizeHint().height()});
        }
        return height;
    }

    int arrange(const QRect& rect, bool apply) const {
        const int columns = columnsAt(rect.width());
        const int itemWidth = columns == 2 ? (rect.width() - gap_) / 2 : rect.width();
        int y = rect.y();
        for (int i = 0; i < items_.size(); i += columns) {
            int rowHeight = 0;
            for (int c = 0; c < columns && i + c < items_.size(); ++c) rowHeight = std::max(rowHeight, itemHeight(items_[i + c], itemWidth));
            if (apply) {
                for (int c = 0; c < columns && i + c < items_.size(); ++c) {
                    const QRect place(rect.x() + c * (itemWidth + gap_), y, itemWidth, rowHeight);
                    items_[i + c]->setGeometry(QStyle::visualRect(parentWidget()->layoutDirection(), rect, place));
                }
            }
            y += rowHeight + gap_;
        }
        return items_.isEmpty() ? 0 : y - gap_ - rect.y();
    }

    QList<QLayoutItem*> items_;
    int gap_;
    std::function<bool()> largeText_;
};

// A place in a column whose content is replaced as a whole.
class Slot : public QWidget {
public:
    explicit Slot(QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    void set(QWidget* content) {
        if (content_ != nullptr) {
            content_->hide();
            content_->deleteLater();
        }
        content_ = content;
        if (content_ != nullptr) layout()->addWidget(content_);
        setVisible(content_ != nullptr);
    }
    QWidget* content() const { return content_; }

private:
    QWidget* content_ = nullptr;
};

QVBoxLayout* column(QWidget* owner, int spacing, QMargins margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

ShellLabel* label(const QString& text, ItsmTextStyle ItsmTypography::*style, bool secondary = false) {
    return new ShellLabel(text, ShellLabel::style(style), secondary ? ShellLabel::secondary() : ShellLabel::primary());
}

ShellLabel::ColorOf criticalInk() {
    return [](const ItsmTheme& theme, const ShellColors&) { return theme.colors->criticalForeground; };
}

ShellLabel* critical(const QString& text, ItsmTextStyle ItsmTypography::*style = &ItsmTypography::caption) {
    return new ShellLabel(text, ShellLabel::style(style), criticalInk());
}

// A rounded box around a column, in one fill and border read from the theme.
class Box : public QWidget {
public:
    using Colours = std::function<std::pair<QColor, QColor>(const ItsmTheme&, const ShellColors&)>;
    Box(Colours colours, QMargins padding) : colours_(std::move(colours)) { inner_ = column(this, 8, padding); }
    QVBoxLayout* inner() const { return inner_; }
    void setColours(Colours colours) {
        colours_ = std::move(colours);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const auto [fill, border] = colours_(*theme, ShellColors::forVariant(theme->variant()));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        painter.fillPath(path, fill);
        if (border.alpha() > 0) {
            painter.setPen(QPen(border, 1));
            painter.drawPath(path);
        }
    }
    bool event(QEvent* event) override {
        if (event->type() == ItsmTheme::changeEventType()) update();
        return QWidget::event(event);
    }

private:
    Colours colours_;
    QVBoxLayout* inner_;
};

// A 1-high divider line.
class _Rule : public QWidget {
public:
    _Rule() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ItsmTheme::of(this)->colors->divider); }
};

// A boxed notice line tinted by tone, read out when it appears.
class _Notice : public Box, public ShellAccessibleNode {
public:
    _Notice(QString text, _NoticeTone tone, QWidget* action)
        : Box(coloursOf(tone), QMargins(12, 10, 12, 10)), text_(std::move(text)) {
        ShellAccessible::install();
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const ItsmThemePtr theme = ItsmTheme::of(this);
        const ItsmGlyph& glyph = tone == _NoticeTone::success ? ItsmGlyphs::checkCircle()
                                 : tone == _NoticeTone::critical ? ItsmGlyphs::warning()
                                                                  : ItsmGlyphs::info();
        const QColor ink = tone == _NoticeTone::success ? theme->colors->successForeground
                           : tone == _NoticeTone::critical ? theme->colors->criticalForeground
                                                            : theme->colors->infoForeground;
        row->addWidget(new ItsmIcon(glyph, 16, ink), 0, Qt::AlignTop);
        auto* words = label(text_, &ItsmTypography::body);
        words->setSilent(true);
        row->addWidget(words, 1);
        inner()->addLayout(row);
        if (action != nullptr) inner()->addWidget(action, 0, Qt::AlignLeft);
        QTimer::singleShot(0, this, [this] { ShellAccessible::announce(this); });
    }
    QString text() const { return text_; }
    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override { return text_; }
    bool shellLeaf() const override { return false; }

private:
    static Colours coloursOf(_NoticeTone tone) {
        return [tone](const ItsmTheme& theme, const ShellColors&) {
            const ItsmColors& c = *theme.colors;
            const QColor fill = tone == _NoticeTone::success ? c.successBackground
                                : tone == _NoticeTone::critical ? c.criticalBackground
                                                                 : c.infoBackground;
            return std::pair{fill, c.outline.value_or(QColor(Qt::transparent))};
        };
    }
    QString text_;
};

// Text written in the thread: a long one is laid out lazily, block by block.
QWidget* bodyText(const QString& text, bool silent) {
    if (text.size() >= SupportLongText::kLongText) return new SupportLongText(text);
    auto* body = label(text, &ItsmTypography::body);
    body->setSilent(silent);
    return body;
}

ShellChip* statusPill(SupportStatus status) {
    const ShellChipTone tone = status == SupportStatus::inProgress ? ShellChipTone::accent
                               : status == SupportStatus::resolved ? ShellChipTone::success
                                                                   : ShellChipTone::neutral;
    return new ShellChip(SupportStatuses::label(status), tone);
}

// What a ticket row's line says before its relative time, and the time it is measured from.
struct LatestLine {
    QString lead;
    supportWire::Instant at;

    static LatestLine of(const SupportTicket& ticket) {
        const SupportMessage* latest = ticket.latestUpdate();
        if (latest == nullptr) return {QStringLiteral("Sent "), ticket.createdAt};
        const supportWire::Instant at = latest->createdAt.value_or(ticket.updatedAt);
        if (latest->isReply) return {ItsmBidi::isolated(latest->authorLabel()) + QStringLiteral(" replied "), at};
        return {QStringLiteral("Updated "), at};
    }
    QString text(const QDateTime& now, const ItsmTimeFormat& format) const { return lead + RelativeTime::ago(toDateTime(at), now, format); }
};

QString ticketSpoken(const QString& subject, SupportStatus status, bool unread, const QString& line) {
    return (unread ? QStringLiteral("New update. ") : QString()) + subject + QStringLiteral(", ") + SupportStatuses::label(status) +
           QStringLiteral(", ") + line;
}

// The read-only file rows of a queued item, one under the other, by local id.
void addFileRows(QVBoxLayout* into, const SupportFileList& files, std::map<QString, QPointer<SupportFileRow>>* rows) {
    for (const auto& file : files) {
        auto* row = new SupportFileRow(*file, {}, {}, true);
        into->addWidget(row);
        if (rows != nullptr) (*rows)[file->localId] = row;
    }
}

bool refusedProblem(const std::optional<SupportProblem>& problem) { return problem && !problem->willRetry(); }

bool anyUploading(const SupportFileList& files) {
    return std::any_of(files.begin(), files.end(), [](const auto& file) {
        const SupportUploadState state = file->state();
        return state != SupportUploadState::uploaded && state != SupportUploadState::refused;
    });
}

ShellSurfaceStyle rowStyle(const QWidget* context, bool critical) {
    const ItsmThemePtr theme = ItsmTheme::of(context);
    const ShellColors& shell = ShellColors::forVariant(theme->variant());
    ShellSurfaceStyle style;
    style.fill = shell.card;
    style.border = critical ? theme->colors->criticalForeground : shell.cardBorder;
    style.hoverFill = shell.cardHover;
    style.pressedFill = shell.cardPressed;
    style.insets = QMargins(12, 10, 12, 10);
    style.minHeight = kRowMinHeight;
    return style;
}

ShellSurfaceButton* ticketRow(const SupportTicket& ticket, bool unread, const QString& line, std::function<void()> onOpen, QWidget* context,
                              ShellLabel** metaOut) {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new UnreadDot(unread), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    const QString subjectText = ItsmBidi::neutralised(ticket.subject);
    auto* subject = label(subjectText, unread ? &ItsmTypography::bodyStrong : &ItsmTypography::body);
    subject->setMaxLines(2);
    subject->setSilent(true);
    auto* meta = label(line + QStringLiteral(" · ") + ItsmBidi::isolated(ticket.ticketRef), &ItsmTypography::caption, true);
    meta->setMaxLines(2);
    meta->setSilent(true);
    *metaOut = meta;
    texts->addWidget(subject);
    texts->addWidget(meta);
    const bool large = shellLargeText(context);
    if (large) texts->addWidget(statusPill(ticket.status), 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    if (!large) row->addWidget(statusPill(ticket.status), 0, Qt::AlignVCenter);
    const ItsmThemePtr theme = ItsmTheme::of(context);
    row->addWidget(new ItsmIcon(ItsmGlyphs::chevronRight(), 16, theme->colors->textSecondary), 0, Qt::AlignVCenter);
    auto* button = new ShellSurfaceButton(content, std::move(onOpen), rowStyle(context, false),
                                          ticketSpoken(subjectText, ticket.status, unread, line));
    button->setObjectName(QStringLiteral("ticket-") + ticket.id);
    return button;
}

QString pendingWords(const PendingSupport& pending) {
    return pending.problem ? pending.problem->words
           : anyUploading(pending.files) ? QStringLiteral("Sending after upload completes…")
                                         : QStringLiteral("Will send when you're back online.");
}

ShellSurfaceButton* pendingRow(const PendingSupport& pending, std::function<void()> onRemove, QWidget* context,
                               std::map<QString, QPointer<SupportFileRow>>* fileRows) {
    const bool refused = refusedProblem(pending.problem);
    const QString words = pendingWords(pending);
    const ItsmThemePtr theme = ItsmTheme::of(context);
    auto* content = new QWidget;
    auto* outer = column(content, 6);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new ItsmIcon(refused ? ItsmGlyphs::warning() : ItsmGlyphs::uploadCloud(), 20,
                                refused ? theme->colors->criticalForeground : theme->colors->textSecondary),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* subject = label(pending.draft.subject, &ItsmTypography::bodyStrong);
    subject->setWrap(false);
    subject->setSilent(true);
    auto* wordsLabel = refused ? critical(words) : label(words, &ItsmTypography::caption, true);
    wordsLabel->setSilent(true);
    texts->addWidget(subject);
    texts->addWidget(wordsLabel);
    row->addLayout(texts, 1);
    if (refused && onRemove) {
        auto* remove = new ItsmButton(QStringLiteral("Remove"));
        remove->setSemanticLabel(QStringLiteral("Remove ") + pending.draft.subject);
        remove->setOnPressed(std::move(onRemove));
        row->addWidget(remove, 0, Qt::AlignVCenter);
    } else {
        row->addWidget(new ShellChip(refused ? QStringLiteral("Not sent") : QStringLiteral("Waiting to send"), ShellChipTone::neutral), 0,
                       Qt::AlignVCenter);
    }
    outer->addLayout(row);
    addFileRows(outer, pending.files, fileRows);
    const QString spoken = pending.draft.subject + QStringLiteral(", ") + (refused ? QStringLiteral("not sent") : QStringLiteral("waiting to send")) +
                           QStringLiteral(". ") + words;
    auto* surface = new ShellSurfaceButton(content, {}, rowStyle(context, refused), spoken);
    surface->setObjectName(QStringLiteral("pending-") + pending.draft.clientRef);
    return surface;
}

}  // namespace

QString supportMessageLabel(const SupportMessage& message, const QString& time) {
    QString text = message.isMine() ? QStringLiteral("You replied") : ItsmBidi::isolated(message.authorLabel()) + QStringLiteral(" replied");
    if (!time.isEmpty()) text += u' ' + time;
    if (message.body && !message.body->isEmpty()) {
        QString body = *message.body;
        while (!body.isEmpty() && body.back().isSpace()) body.chop(1);
        text += QStringLiteral(": ") + body;
    }
    const auto n = static_cast<int>(message.attachments.size());
    if (n >= 1) {
        static const QRegularExpression ending(QStringLiteral("[.!?\u2026]\\z"));
        if (!ending.match(text).hasMatch()) text += u'.';
        text += QStringLiteral(" %1 %2 attached").arg(n).arg(n == 1 ? QStringLiteral("file") : QStringLiteral("files"));
    }
    return text;
}

// ---- SupportView ----------------------------------------------------------------------------------

SupportView::SupportView(SupportViewInputs inputs, QWidget* parent) : QWidget(parent) {
    ShellAccessible::install();
    state_ = std::make_unique<_SupportViewState>(*this, std::move(inputs));
}

SupportView::~SupportView() { state_->dispose(); }

void SupportView::setData(SupportPageData data, QDateTime now) { state_->setData(std::move(data), std::move(now)); }
void SupportView::setNow(QDateTime now) { state_->setNow(std::move(now)); }

QString SupportView::deviceNote(const QString& deviceName, const QString& os) {
    return QStringLiteral("Sent with your request: this device's ") + QStringLiteral("hostname (") + deviceName + QStringLiteral(")") +
           QStringLiteral(", ") + QStringLiteral("OS (") + os + QStringLiteral(")") + QStringLiteral(", agent version, and hardware ID.");
}

void SupportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    state_->layoutOverlay();
}

// ---- state ----------------------------------------------------------------------------------------

struct _SupportViewState::FormParts {
    ChoiceGroupSemantics* group = nullptr;
    CategoryColumns* categories = nullptr;
    Slot* categoryError = nullptr;
    ShellLabel* subjectCounter = nullptr;
    Slot* subjectError = nullptr;
    ShellLabel* descriptionCounter = nullptr;
    Slot* descriptionError = nullptr;
    QWidget* files = nullptr;
    std::map<QString, QPointer<SupportFileRow>> fileRows;
    Slot* attachWords = nullptr;
    ItsmButton* attach = nullptr;
    ShellLabel* attachCaption = nullptr;
    ShellLabel* deviceNote = nullptr;
    Slot* notice = nullptr;
    ItsmButton* submit = nullptr;
    ShellLabel* submitStatus = nullptr;
};

struct _SupportViewState::ThreadParts {
    QString ticketId;
    bool closed = false;
    QString signature;
    ShellLabel* subject = nullptr;
    Slot* pill = nullptr;
    ShellLabel* meta = nullptr;
    Slot* messages = nullptr;
    // Rewrite the messages' relative times (the clock moved).
    std::vector<std::function<void()>> clocks;
    // The reply box (absent for a closed ticket).
    Slot* notice = nullptr;
    ShellLabel* counter = nullptr;
    Slot* error = nullptr;
    QWidget* files = nullptr;
    std::map<QString, QPointer<SupportFileRow>> fileRows;
    Slot* attachWords = nullptr;
    ShellLabel* resolved = nullptr;
    ItsmButton* send = nullptr;
    ItsmButton* attach = nullptr;
    ShellLabel* caption = nullptr;
    ShellLabel* offline = nullptr;
};

_SupportViewState::_SupportViewState(SupportView& view, SupportViewInputs inputs)
    : view_(view), data_(std::move(inputs.data)), now_(inputs.now), callbacks_(std::move(inputs.callbacks)), timeFormat_(inputs.timeFormat) {
    open_ = inputs.openTicket;
    if (inputs.initialTab) tab_ = *inputs.initialTab;
    else tab_ = !open_ && data_.tickets.empty() && data_.pending.empty() ? SupportTab::getHelp : SupportTab::myRequests;
    if (inputs.draft) {
        category_ = inputs.draft->category;
        subjectText_ = inputs.draft->subject;
        descriptionText_ = inputs.draft->description;
    }
    replyTextTimer_ = new QTimer(&view_);
    replyTextTimer_->setSingleShot(true);
    replyTextTimer_->setInterval(kReplyTextPause);
    QObject::connect(replyTextTimer_, &QTimer::timeout, &view_, [this] { flushReplyText(); });

    auto* layout = column(&view_, 12, QMargins(24, 20, 24, 0));
    auto* heading = label(QStringLiteral("Support"), &ItsmTypography::title);
    heading->setHeading(true);
    layout->addWidget(heading);
    selector_ = new SelectorBar({}, 0, [this](int index) { selectTab(index == 0 ? SupportTab::getHelp : SupportTab::myRequests); },
                                QStringLiteral("Support"));
    layout->addWidget(selector_, 0, Qt::AlignLeft);
    switcher_ = new FadeThroughSwitcher;
    layout->addWidget(switcher_, 1);
    live_ = label({}, &ItsmTypography::caption);
    live_->setParent(&view_);
    live_->hide();
    render();
    if (open_) {
        const std::weak_ptr<bool> alive = alive_;
        const QString id = *open_;
        QTimer::singleShot(0, &view_, [this, alive, id] {
            if (alive.lock() && callbacks_.markSeen) callbacks_.markSeen(id);
        });
    }
}

_SupportViewState::~_SupportViewState() = default;

void _SupportViewState::flushReplyText() {
    if (replyTextTimer_ != nullptr) replyTextTimer_->stop();
    const std::optional<QString> due = std::exchange(replyTextDue_, std::nullopt);
    if (!due || !callbacks_.setReplyText) return;
    if (auto text = replyTexts_.find(*due); text != replyTexts_.end()) callbacks_.setReplyText(*due, text->second);
}

void _SupportViewState::dispose() {
    if (disposed_) return;
    flushReplyText();
    disposed_ = true;
    *alive_ = false;
    if (callbacks_.reportViewing) callbacks_.reportViewing(this, std::nullopt);
    if (callbacks_.formLeft) callbacks_.formLeft(SupportFormDraftFields{category_, descriptionText_, subjectText_});
    categoryFocus_.dispose();
}

QString _SupportViewState::bodyKey() const {
    if (tab_ == SupportTab::getHelp) return QStringLiteral("get-help");
    if (const SupportTicket* ticket = openedTicket()) return QStringLiteral("ticket-") + ticket->id;
    return QStringLiteral("requests");
}

const SupportTicket* _SupportViewState::openedTicket() const {
    if (!open_) return nullptr;
    for (const SupportTicket& ticket : data_.tickets)
        if (ticket.id == *open_) return &ticket;
    return nullptr;
}

void _SupportViewState::setData(SupportPageData data, QDateTime now) {
    if (disposed_) return;
    data_ = std::move(data);
    const bool moved = now != now_;
    now_ = std::move(now);
    render();
    if (moved && list_) refreshListTimes();
}

void _SupportViewState::render() {
    if (disposed_) return;
    const int unread = static_cast<int>(data_.unread.size());
    SelectorTab requests{QStringLiteral("My requests"), unread,
                         unread > 0 ? std::optional<QString>(QStringLiteral("%1 unread").arg(unread)) : std::nullopt};
    selector_->setTabs({SelectorTab{QStringLiteral("Get help"), 0, std::nullopt}, requests}, tab_ == SupportTab::getHelp ? 0 : 1);
    reportViewingIfChanged();

    const QString key = bodyKey();
    if (key == currentKey_) {
        if (tab_ == SupportTab::getHelp) updateForm();
        else if (const SupportTicket* ticket = openedTicket()) updateThread(*ticket);
        else updateList();
        return;
    }
    currentKey_ = key;
    flushReplyText();
    form_.reset();
    thread_.reset();
    list_.reset();
    subject_ = description_ = reply_ = nullptr;
    categoryItems_.clear();
    categoryFocus_.dispose();
    if (tab_ == SupportTab::getHelp) {
        buildForm();
    } else if (const SupportTicket* ticket = openedTicket()) {
        buildThread(*ticket);
    } else {
        buildList();
    }
}

void _SupportViewState::setNow(QDateTime now) {
    if (disposed_ || now == now_) return;
    now_ = std::move(now);
    if (list_) refreshListTimes();
    else if (const SupportTicket* ticket = thread_ ? openedTicket() : nullptr) updateThread(*ticket);
}

void _SupportViewState::reportViewingIfChanged() {
    const SupportTicket* ticket = tab_ == SupportTab::myRequests ? openedTicket() : nullptr;
    const std::optional<QString> viewed = ticket != nullptr ? std::optional(ticket->id) : std::nullopt;
    if (viewingReported_ ? viewed == lastViewing_ : !viewed) return;
    viewingReported_ = true;
    lastViewing_ = viewed;
    if (callbacks_.reportViewing) callbacks_.reportViewing(this, viewed);
}

void _SupportViewState::selectTab(SupportTab tab) {
    tab_ = tab;
    if (tab == SupportTab::myRequests && callbacks_.refresh) callbacks_.refresh();
    render();
}

void _SupportViewState::_openTicket(const QString& id) {
    for (const QString& failed : failedImages_) images_.erase(failed);
    failedImages_.clear();
    open_ = id;
    replyError_.reset();
    replyOutcome_.reset();
    replyAttachWords_.clear();
    if (callbacks_.markSeen) callbacks_.markSeen(id);
    render();
}

void _SupportViewState::closeTicket() {
    open_.reset();
    render();
}

void _SupportViewState::_announce(const QString& text) {
    announcements_.push_back(text);
    live_->setText(text);
    live_->setLayoutDirection(view_.layoutDirection());
    ShellAccessible::announce(live_);
}

std::optional<SupportPictureLoad> _SupportViewState::_image(const SupportAttachment& attachment) {
    if (!callbacks_.loadImage) return std::nullopt;
    if (auto it = images_.find(attachment.id); it != images_.end()) return it->second;
    SupportPictureLoad load;
    try {
        load = callbacks_.loadImage(attachment);
    } catch (...) {
        reportFailure(QStringLiteral("Support: an image was not loaded"), std::current_exception(), StackTrace::here());
        failedImages_.insert(attachment.id);
        QPromise<QString> failed;
        failed.start();
        failed.finish();
        load = failed.future();
        images_.emplace(attachment.id, load);
        return load;
    }
    images_.emplace(attachment.id, load);
    const std::weak_ptr<bool> alive = alive_;
    const QString id = attachment.id;
    whenDone(&view_, load, [this, alive, id](QFuture<QString> done) {
        try {
            if (outcomeOf(done)) return;
            itsmWarn(QStringLiteral("Support: an image was not loaded: cancelled"));
        } catch (...) {
            reportFailure(QStringLiteral("Support: an image was not loaded"), std::current_exception(), StackTrace::here());
        }
        if (alive.lock()) failedImages_.insert(id);
    });
    return load;
}

QWidget* _SupportViewState::_frame(QWidget* content) {
    auto* holder = new QWidget;
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    content->setMaximumWidth(kFrameWidth);
    layout->addWidget(content, 1, Qt::AlignTop);
    layout->addStretch(0);
    auto* scroll = new SmoothScrollView(holder, QMargins(0, 4, 0, 16));
    return scroll;
}

QWidget* _SupportViewState::_label(const QString& text, const std::optional<QString>& hint, ShellLabel** hintOut) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label(text, &ItsmTypography::bodyStrong), 1, Qt::AlignBottom);
    if (hint) {
        auto* hintLabel = label(*hint, &ItsmTypography::caption, true);
        hintLabel->setWrap(false);
        layout->addWidget(hintLabel, 0, Qt::AlignBottom);
        if (hintOut != nullptr) *hintOut = hintLabel;
    }
    return row;
}

QWidget* _SupportViewState::_fieldError(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) return nullptr;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new ItsmIcon(ItsmGlyphs::warning(), 14, ItsmTheme::of(&view_)->colors->criticalForeground), 0, Qt::AlignTop);
    layout->addWidget(critical(*text), 1);
    row->setObjectName(QStringLiteral("field-error"));
    return row;
}

std::optional<QString> _SupportViewState::_errorOf(SupportField field) const {
    for (const SupportFieldError& error : fieldErrors_)
        if (error.field == field) return error.text;
    return std::nullopt;
}

void _SupportViewState::_dropError(SupportField field) {
    std::erase_if(fieldErrors_, [field](const SupportFieldError& error) { return error.field == field; });
}

// ---- the list -------------------------------------------------------------------------------------

// One kept row of the list: made again only when its shape (what it shows apart from its time
// and its files' progress) changes.
struct _SupportViewState::ListParts {
    struct Row {
        QPointer<ShellSurfaceButton> widget;
        QString shape;
        // Tickets: the line with the relative time, and what the spoken label is made of.
        ShellLabel* meta = nullptr;
        std::optional<LatestLine> line;
        QString ref;
        QString spokenSubject;
        SupportStatus status = SupportStatus::open;
        bool unread = false;
        // Queued requests: their read-only file rows, by local id.
        std::map<QString, QPointer<SupportFileRow>> files;
    };
    QWidget* rows = nullptr;  // holds the rows, in order
    QVBoxLayout* rowsLayout = nullptr;
    Slot* notice = nullptr;
    QString noticeKey;
    Slot* empty = nullptr;
    bool emptyShown = false;
    std::map<QString, Row> byKey;
};

void _SupportViewState::buildList() {
    list_ = std::make_unique<ListParts>();
    ListParts& l = *list_;
    auto* list = new QWidget;
    auto* layout = column(list, kRowGap);
    l.notice = new Slot;
    layout->addWidget(l.notice);
    l.rows = new QWidget;
    l.rowsLayout = column(l.rows, kRowGap);
    layout->addWidget(l.rows);
    l.empty = new Slot;
    layout->addWidget(l.empty);
    layout->addStretch(1);
    switcher_->setChild(_frame(list), QStringLiteral("requests"));
    updateList();
}

void _SupportViewState::updateList() {
    if (!list_) return;
    ListParts& l = *list_;
    const QString noticeKey = data_.listProblem ? u'p' + *data_.listProblem : data_.offline && !data_.tickets.empty() ? QStringLiteral("o") : QString();
    if (noticeKey != l.noticeKey) {
        l.noticeKey = noticeKey;
        QWidget* notice = nullptr;
        if (data_.listProblem) {
            ItsmLinkButton* retry = nullptr;
            if (callbacks_.refresh) {
                retry = new ItsmLinkButton(QStringLiteral("Try again"));
                retry->setOnPressed([this] { callbacks_.refresh(); });
            }
            notice = new _Notice(*data_.listProblem, _NoticeTone::info, retry);
        } else if (!noticeKey.isEmpty()) {
            notice = new _Notice(QStringLiteral("You're offline. This list may be out of date."), _NoticeTone::info, nullptr);
        }
        l.notice->set(notice);
    }

    const bool large = shellLargeText(&view_);
    std::map<QString, ListParts::Row> kept;
    std::vector<ShellSurfaceButton*> order;
    order.reserve(data_.pending.size() + data_.tickets.size());
    // A row that is made again takes the focus of the one it replaces.
    QWidget* const focused = QApplication::focusWidget();
    std::optional<QString> focusKey;
    const auto take = [&](const QString& key, const QString& shape) -> ListParts::Row* {
        auto found = l.byKey.find(key);
        if (found == l.byKey.end()) return nullptr;
        ListParts::Row row = std::move(found->second);
        l.byKey.erase(found);
        if (row.widget && row.shape == shape) return &(kept[key] = std::move(row));
        if (row.widget) {
            if (focused != nullptr && (row.widget == focused || row.widget->isAncestorOf(focused))) focusKey = key;
            row.widget->hide();
            row.widget->deleteLater();
        }
        return nullptr;
    };
    for (const auto& pending : data_.pending) {
        const QString key = QStringLiteral("p:") + pending->draft.clientRef;
        QString shape = pending->draft.subject + u'|' + pendingWords(*pending) + (refusedProblem(pending->problem) ? u'r' : u'-') +
                        (callbacks_.removePending ? u'x' : u'-');
        for (const auto& file : pending->files) shape += u'|' + file->localId;
        if (ListParts::Row* row = take(key, shape)) {
            for (const auto& file : pending->files) {
                if (auto found = row->files.find(file->localId); found != row->files.end() && found->second) found->second->setFile(*file);
            }
            order.push_back(row->widget);
            continue;
        }
        ListParts::Row row;
        std::function<void()> remove;
        if (callbacks_.removePending) remove = [this, ref = pending->draft.clientRef] { callbacks_.removePending(ref); };
        row.widget = pendingRow(*pending, std::move(remove), &view_, &row.files);
        row.shape = shape;
        order.push_back(row.widget);
        kept[key] = std::move(row);
    }
    for (const SupportTicket& ticket : data_.tickets) {
        const QString key = QStringLiteral("t:") + ticket.id;
        const bool unread = data_.unread.contains(ticket.id);
        const LatestLine line = LatestLine::of(ticket);
        const QString shape = ticket.subject + u'|' + ticket.ticketRef + u'|' + line.lead + u'|' +
                              QString::number(line.at.time_since_epoch().count()) + u'|' + QString::number(static_cast<int>(ticket.status)) +
                              (unread ? u'u' : u'-') + (large ? u'L' : u'-');
        if (ListParts::Row* row = take(key, shape)) {
            order.push_back(row->widget);
            continue;
        }
        ListParts::Row row;
        row.line = line;
        row.ref = ItsmBidi::isolated(ticket.ticketRef);
        row.spokenSubject = ItsmBidi::neutralised(ticket.subject);
        row.status = ticket.status;
        row.unread = unread;
        row.widget = ticketRow(ticket, unread, line.text(now_, timeFormat_), [this, id = ticket.id] { _openTicket(id); }, &view_, &row.meta);
        row.shape = shape;
        order.push_back(row.widget);
        kept[key] = std::move(row);
    }
    // Rows no longer listed.
    for (auto& [key, row] : l.byKey) {
        if (!row.widget) continue;
        row.widget->hide();
        row.widget->deleteLater();
    }
    l.byKey = std::move(kept);

    // Put the rows in order, moving only those out of place.
    for (int i = 0; i < static_cast<int>(order.size()); ++i) {
        QLayoutItem* at = l.rowsLayout->itemAt(i);
        if (at != nullptr && at->widget() == order[static_cast<std::size_t>(i)]) continue;
        l.rowsLayout->removeWidget(order[static_cast<std::size_t>(i)]);
        l.rowsLayout->insertWidget(i, order[static_cast<std::size_t>(i)]);
        order[static_cast<std::size_t>(i)]->show();
    }
    while (l.rowsLayout->count() > static_cast<int>(order.size())) {
        QLayoutItem* extra = l.rowsLayout->takeAt(static_cast<int>(order.size()));
        delete extra;
    }
    if (focusKey) {
        if (auto found = l.byKey.find(*focusKey); found != l.byKey.end() && found->second.widget) found->second.widget->setFocus(Qt::OtherFocusReason);
    }

    const bool empty = order.empty();
    if (empty != l.emptyShown) {
        l.emptyShown = empty;
        QWidget* state = nullptr;
        if (empty) {
            auto* getHelp = new ItsmButton(QStringLiteral("Get help"));
            getHelp->setOnPressed([this] { selectTab(SupportTab::getHelp); });
            state = new ShellEmptyState(ItsmGlyphs::tray(), QStringLiteral("No support requests"), getHelp);
        }
        l.empty->set(state);
    }
}

// The clock moved: each ticket row's line is written again in place.
void _SupportViewState::refreshListTimes() {
    if (!list_) return;
    for (auto& [key, row] : list_->byKey) {
        if (!row.line || row.meta == nullptr || !row.widget) continue;
        const QString line = row.line->text(now_, timeFormat_);
        row.meta->setText(line + QStringLiteral(" · ") + row.ref);
        row.widget->setSemanticLabel(ticketSpoken(row.spokenSubject, row.status, row.unread, line));
    }
}

// ---- the form -------------------------------------------------------------------------------------

void _SupportViewState::buildForm() {
    form_ = std::make_unique<FormParts>();
    FormParts& f = *form_;
    auto* page = new QWidget;
    auto* pageLayout = column(page, 0);

    auto* fields = new QWidget;
    auto* layout = column(fields, 8);
    layout->addWidget(label(QStringLiteral("Tell your IT team what is wrong. They will answer here, in My requests."), &ItsmTypography::body, true));

    layout->addSpacing(4);
    layout->addWidget(_label(QStringLiteral("Category"), std::nullopt));
    auto* choices = new QWidget;
    f.categories = new CategoryColumns(choices, kRowGap, [this] { return shellLargeText(&view_); });
    for (const SupportCategory category : SupportCategories::kAll) {
        ChoiceItemConfig config;
        config.label = SupportCategories::label(category);
        config.builder = [text = config.label](const ChoiceItemState& state) -> QWidget* {
            return new OptionBox(state, new RadioMark(state.selected), text);
        };
        auto* item = new ItsmChoiceItem(std::move(config));
        categoryItems_.push_back(item);
        f.categories->addWidget(item);
    }
    f.group = new ChoiceGroupSemantics(QStringLiteral("Category"), true, categoryMissing_, true, choices);
    layout->addWidget(f.group);
    f.categoryError = new Slot;
    layout->addWidget(f.categoryError);

    layout->addWidget(_label(QStringLiteral("Subject"), QStringLiteral("0 / 120"), &f.subjectCounter));
    subject_ = new ItsmTextArea(subjectText_, ItsmTextAreaOptions{QStringLiteral("Subject, at most 120 characters"),
                                                                 QStringLiteral("Short summary of the issue"), kSubjectMax, 1, 1});
    subject_->setOnChanged([this](const QString& text) {
        subjectText_ = text;
        _dropError(SupportField::subject);
        updateForm();
    });
    layout->addWidget(subject_);
    f.subjectError = new Slot;
    layout->addWidget(f.subjectError);

    layout->addWidget(_label(QStringLiteral("Description"), QStringLiteral("0 / 4000"), &f.descriptionCounter));
    description_ = new ItsmTextArea(descriptionText_,
                                    ItsmTextAreaOptions{QStringLiteral("Description, at most 4000 characters"),
                                                        QStringLiteral("Describe what happened and any steps to reproduce…"), kDescriptionMax, 4, 12});
    description_->setOnChanged([this](const QString& text) {
        descriptionText_ = text;
        _dropError(SupportField::description);
        updateForm();
    });
    description_->setOnSubmit([this] { _send(); });
    layout->addWidget(description_);
    f.descriptionError = new Slot;
    layout->addWidget(f.descriptionError);

    if (callbacks_.attach) {
        layout->addSpacing(4);
        layout->addWidget(_label(QStringLiteral("Files"), QStringLiteral("Optional")));
        f.files = new QWidget;
        column(f.files, kRowGap);
        layout->addWidget(f.files);
        f.attachWords = new Slot;
        layout->addWidget(f.attachWords);
        f.attach = new ItsmButton(QStringLiteral("Attach files"));
        f.attach->setLeading(&ItsmGlyphs::paperClip());
        f.attach->setHint(QStringLiteral("Up to %1 pictures or videos").arg(maxFiles()));
        f.attach->setOnPressed([this] { _attach(kSupportNewRequest); });
        layout->addWidget(f.attach, 0, Qt::AlignLeft);
        f.attachCaption = label({}, &ItsmTypography::caption, true);
        layout->addWidget(f.attachCaption);
    }
    f.deviceNote = label({}, &ItsmTypography::caption, true);
    layout->addWidget(f.deviceNote);
    layout->addStretch(1);
    pageLayout->addWidget(_frame(fields), 1);

    auto* bar = new Box([](const ItsmTheme& theme, const ShellColors&) { return std::pair{theme.colors->surface, QColor(Qt::transparent)}; },
                        QMargins(0, 10, 0, 12));
    pageLayout->addWidget(new _Rule);
    f.notice = new Slot;
    bar->inner()->addWidget(f.notice);
    auto* submitRow = new QHBoxLayout;
    submitRow->setSpacing(12);
    f.submit = new ItsmButton(QStringLiteral("Submit request"), ItsmButtonKind::primary);
    f.submit->setOnPressed([this] { _send(); });
    submitRow->addWidget(f.submit, 0, Qt::AlignVCenter);
    f.submitStatus = new ShellLabel({}, ShellLabel::style(&ItsmTypography::caption), ShellLabel::secondary());
    submitRow->addWidget(f.submitStatus, 1, Qt::AlignVCenter);
    bar->inner()->addLayout(submitRow);
    bar->setMaximumHeight(std::max(120, view_.height() * 6 / 10));
    pageLayout->addWidget(bar);

    switcher_->setChild(page, QStringLiteral("get-help"));
    updateForm();
}

void _SupportViewState::chooseCategory(SupportCategory category) {
    category_ = category;
    categoryMissing_ = false;
    _dropError(SupportField::category);
    updateForm();
}

void _SupportViewState::updateForm() {
    if (!form_) return;
    FormParts& f = *form_;
    const int count = static_cast<int>(categoryItems_.size());
    const int chosen = category_ ? static_cast<int>(std::find(std::begin(SupportCategories::kAll), std::end(SupportCategories::kAll), *category_) -
                                                    std::begin(SupportCategories::kAll))
                                 : -1;
    const int stop = chosen >= 0 ? chosen : categoryFocus_.lastFocused().value_or(0);
    for (int i = 0; i < count; ++i) {
        const SupportCategory category = SupportCategories::kAll[i];
        ChoiceItemConfig config;
        config.node = categoryFocus_.node(i);
        config.tabStop = i == stop;
        config.checked = i == chosen;
        config.role = ChoiceRole::radio;
        config.label = SupportCategories::label(category);
        config.onSelect = [this, category] { chooseCategory(category); };
        config.onMove = [this, i, count](int step) {
            const int next = (i + step + count) % count;
            chooseCategory(SupportCategories::kAll[next]);
            categoryFocus_.focus(next);
        };
        config.onEdge = [this, count](bool end) {
            const int next = end ? count - 1 : 0;
            chooseCategory(SupportCategories::kAll[next]);
            categoryFocus_.focus(next);
        };
        const bool invalid = categoryMissing_;
        const QString text = config.label;
        config.builder = [invalid, text](const ChoiceItemState& state) -> QWidget* {
            return new OptionBox(state, new RadioMark(state.selected), text, false, invalid);
        };
        categoryItems_[static_cast<std::size_t>(i)]->configure(std::move(config));
    }
    f.categories->invalidate();
    f.group->setInvalid(categoryMissing_);
    f.categoryError->set(_fieldError(_errorOf(SupportField::category)));

    f.subjectCounter->setText(QStringLiteral("%1 / 120").arg(supportCodePoints(subjectText_.trimmed())));
    subject_->setError(_errorOf(SupportField::subject).has_value());
    f.subjectError->set(_fieldError(_errorOf(SupportField::subject)));
    f.descriptionCounter->setText(QStringLiteral("%1 / 4000").arg(supportCodePoints(SupportText::description(descriptionText_))));
    description_->setError(_errorOf(SupportField::description).has_value());
    f.descriptionError->set(_fieldError(_errorOf(SupportField::description)));

    if (f.files != nullptr) {
        updateFileRows(f.files, f.fileRows, data_.newRequestFiles, kSupportNewRequest);
        auto* words = new QWidget;
        auto* wordsLayout = column(words, 2);
        for (const QString& text : attachWords_) wordsLayout->addWidget(_fieldError(text));
        f.attachWords->set(attachWords_.isEmpty() ? nullptr : words);
        if (attachWords_.isEmpty()) delete words;
        const int files = static_cast<int>(data_.newRequestFiles.size());
        f.attach->setLabel(adding_ ? QStringLiteral("Adding…") : QStringLiteral("Attach files"));
        if (files < maxFiles() && !adding_) f.attach->setOnPressed([this] { _attach(kSupportNewRequest); });
        else f.attach->setOnPressed({});
        f.attachCaption->setText(filesCaption(files));
    }
    f.deviceNote->setText(SupportView::deviceNote(data_.hostName, data_.osText));

    QWidget* notice = nullptr;
    if (outcome_ && outcome_->state != SupportSubmitState::refused) {
        auto* link = new ItsmLinkButton(QStringLiteral("View my requests"));
        link->setOnPressed([this] {
            outcome_.reset();
            selectTab(SupportTab::myRequests);
        });
        if (outcome_->state == SupportSubmitState::sent) {
            notice = new _Notice(outcome_->ticket ? QStringLiteral("Submitted (%1).").arg(outcome_->ticket->ticketRef) : QStringLiteral("Submitted."),
                                 _NoticeTone::success, link);
        } else {
            notice = new _Notice(QStringLiteral("Saved. ") + (outcome_->problem ? outcome_->problem->words : QStringLiteral("Will send when you're back online.")),
                                 _NoticeTone::info, link);
        }
    } else if (outcome_ && outcome_->problem && outcome_->problem->fieldErrors.empty()) {
        notice = new _Notice(outcome_->problem->words, _NoticeTone::critical, nullptr);
    }
    f.notice->set(notice);
    f.submit->setLabel(sending_ ? QStringLiteral("Sending…") : QStringLiteral("Submit request"));
    if (callbacks_.submit && !sending_) f.submit->setOnPressed([this] { _send(); });
    else f.submit->setOnPressed({});
    const bool marked = !fieldErrors_.empty() || categoryMissing_;
    f.submitStatus->setText(marked ? QStringLiteral("Check the fields marked above.")
                            : data_.offline ? QStringLiteral("Offline · Will send when reconnected.")
                                            : QString());
    f.submitStatus->setColorOf(marked ? criticalInk() : ShellLabel::secondary());
}

void _SupportViewState::updateFileRows(QWidget* holder, std::map<QString, QPointer<SupportFileRow>>& rows, const SupportFileList& files,
                                       const QString& target) {
    auto* layout = static_cast<QVBoxLayout*>(holder->layout());
    std::map<QString, QPointer<SupportFileRow>> kept;
    int at = 0;
    for (const auto& file : files) {
        std::function<void()> remove, retry;
        if (callbacks_.removeFile) remove = [this, target, id = file->localId] { callbacks_.removeFile(target, id); };
        if (callbacks_.retryFile) retry = [this, target, id = file->localId] { callbacks_.retryFile(target, id); };
        QPointer<SupportFileRow> row;
        if (auto it = rows.find(file->localId); it != rows.end() && it->second) {
            row = it->second;
            row->setFile(*file);
            row->setActions(std::move(remove), std::move(retry));
        } else {
            row = new SupportFileRow(*file, std::move(remove), std::move(retry), false);
            row->setObjectName(QStringLiteral("file-") + file->localId);
        }
        layout->insertWidget(at++, row);
        kept.emplace(file->localId, row);
    }
    for (auto& [id, row] : rows)
        if (row && !kept.contains(id)) {
            row->hide();
            row->deleteLater();
        }
    rows = std::move(kept);
    holder->setVisible(!files.empty());
}

void _SupportViewState::_send() {
    if (!callbacks_.submit || sending_) return;
    std::vector<SupportFieldError> errors;
    if (!category_) errors.push_back({SupportField::category, QStringLiteral("Select a category.")});
    if (auto error = SupportText::checkSubject(subjectText_)) errors.push_back(*error);
    if (auto error = SupportText::checkDescription(descriptionText_)) errors.push_back(*error);
    if (!errors.empty()) {
        fieldErrors_ = errors;
        categoryMissing_ = !category_;
        outcome_.reset();
        updateForm();
        _announce(errors.front().text);
        return;
    }
    const SupportDraft draft = SupportDraft::compose(*category_, subjectText_, descriptionText_);
    sending_ = true;
    fieldErrors_.clear();
    categoryMissing_ = false;
    outcome_.reset();
    updateForm();
    const std::weak_ptr<bool> alive = alive_;
    QFuture<SupportSubmitOutcome> future;
    try {
        future = callbacks_.submit(draft);
    } catch (...) {
        reportFailure(QStringLiteral("Support: a request was not submitted"), std::current_exception(), StackTrace::here());
        sending_ = false;
        updateForm();
        return;
    }
    whenDone(&view_, future, [this, alive](QFuture<SupportSubmitOutcome> done) {
        if (!alive.lock() || disposed_) return;
        std::optional<SupportSubmitOutcome> outcome;
        try {
            outcome = outcomeOf(done);
        } catch (...) {
            reportFailure(QStringLiteral("Support: a request was not submitted"), std::current_exception(), StackTrace::here());
        }
        sending_ = false;
        if (!outcome) {
            updateForm();
            return;
        }
        outcome_ = outcome;
        if (outcome->state == SupportSubmitState::refused) {
            fieldErrors_ = outcome->problem ? outcome->problem->fieldErrors : std::vector<SupportFieldError>{};
        } else {
            category_.reset();
            subjectText_.clear();
            descriptionText_.clear();
            attachWords_.clear();
            if (subject_ != nullptr) subject_->setText({});
            if (description_ != nullptr) description_->setText({});
        }
        updateForm();
        if (outcome->state == SupportSubmitState::sent) _announce(QStringLiteral("Submitted."));
        else _announce(outcome->problem ? outcome->problem->words : QStringLiteral("Will send when you're back online."));
    });
}

void _SupportViewState::_attach(const QString& target) {
    if (!callbacks_.attach || adding_) return;
    adding_ = true;
    const bool form = target == kSupportNewRequest;
    if (form) {
        attachWords_.clear();
        outcome_.reset();
    } else {
        replyAttachWords_.clear();
        replyOutcome_.reset();
    }
    render();
    QFuture<QStringList> future;
    try {
        future = callbacks_.attach(target);
    } catch (...) {
        reportFailure(QStringLiteral("Support: files were not attached"), std::current_exception(), StackTrace::here());
        adding_ = false;
        render();
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    whenDone(&view_, future, [this, alive, form](QFuture<QStringList> done) {
        if (!alive.lock() || disposed_) return;
        QStringList words;
        try {
            words = outcomeOf(done).value_or(QStringList{});
        } catch (...) {
            reportFailure(QStringLiteral("Support: files were not attached"), std::current_exception(), StackTrace::here());
        }
        adding_ = false;
        (form ? attachWords_ : replyAttachWords_) = words;
        render();
        if (!words.isEmpty()) _announce(words.join(u' '));
    });
}

// ---- the thread -----------------------------------------------------------------------------------

namespace {

// One reply of the thread, spoken as one label; its strip follows with its own labels.
class _ReplyCard : public Box, public ShellAccessibleNode {
public:
    _ReplyCard(const SupportMessage& message, const QDateTime& now, const ItsmTimeFormat& format, QWidget* strip)
        : Box(coloursOf(message.isMine()), QMargins(12, 10, 12, 12)), message_(message) {
        const QString time = timeOf(now, format);
        label_ = supportMessageLabel(message, time);
        auto* header = new QHBoxLayout;
        auto* who = label(message.isMine() ? QStringLiteral("You") : ItsmBidi::isolated(message.authorLabel()) + QStringLiteral(" · IT team"),
                          &ItsmTypography::bodyStrong);
        who->setSilent(true);
        auto* when = label(time, &ItsmTypography::caption, true);
        when->setSilent(true);
        when->setWrap(false);
        when_ = when;
        header->addWidget(who, 1);
        header->addWidget(when, 0, Qt::AlignTop);
        inner()->addLayout(header);
        if (message.body && !message.body->isEmpty()) inner()->addWidget(bodyText(*message.body, true));
        if (strip != nullptr) inner()->addWidget(strip);
    }
    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override { return label_; }
    bool shellLeaf() const override { return false; }
    // The clock moved: the time and the spoken label follow.
    void setNow(const QDateTime& now, const ItsmTimeFormat& format) {
        const QString time = timeOf(now, format);
        if (time == when_->text()) return;
        when_->setText(time);
        label_ = supportMessageLabel(message_, time);
    }

private:
    QString timeOf(const QDateTime& now, const ItsmTimeFormat& format) const {
        return message_.createdAt ? RelativeTime::ago(toDateTime(*message_.createdAt), now, format) : QString();
    }
    static Colours coloursOf(bool mine) {
        return [mine](const ItsmTheme& theme, const ShellColors& shell) {
            const ItsmColors& c = *theme.colors;
            const bool plain = mine || theme.variant() == ItsmVariant::highContrast;
            return std::pair{plain ? c.surface : itsmCompositeOver(c.accentTint, c.surface), shell.cardBorder};
        };
    }
    SupportMessage message_;
    ShellLabel* when_ = nullptr;
    QString label_;
};

class _OutgoingCard : public Box, public ShellAccessibleNode {
public:
    _OutgoingCard(const SupportReplyItem& reply, std::function<void()> onRemove)
        : Box(coloursOf(refusedProblem(reply.problem)), QMargins(12, 10, 12, 12)) {
        const bool refused = refusedProblem(reply.problem);
        const QString words = reply.problem ? reply.problem->words
                              : anyUploading(reply.files) ? QStringLiteral("Sending after upload completes…")
                                                          : QStringLiteral("Sending…");
        spoken_ = QStringLiteral("Your reply, ") + (refused ? QStringLiteral("not sent") : QStringLiteral("waiting to send")) + QStringLiteral(". ") + words;
        const ItsmThemePtr theme = ItsmTheme::of(this);
        auto* header = new QHBoxLayout;
        header->setSpacing(8);
        header->addWidget(new ItsmIcon(refused ? ItsmGlyphs::warning() : ItsmGlyphs::uploadCloud(), 16,
                                       refused ? theme->colors->criticalForeground : theme->colors->textSecondary));
        auto* you = label(QStringLiteral("You"), &ItsmTypography::bodyStrong);
        you->setSilent(true);
        header->addWidget(you, 1);
        header->addWidget(new ShellChip(refused ? QStringLiteral("Not sent") : QStringLiteral("Waiting to send"), ShellChipTone::neutral));
        inner()->addLayout(header);
        if (const auto text = supportReplyText(reply.body)) {
            auto* body = label(*text, &ItsmTypography::body);
            body->setSilent(true);
            inner()->addWidget(body);
        }
        addFileRows(inner(), reply.files, nullptr);
        auto* wordsLabel = refused ? critical(words) : label(words, &ItsmTypography::caption, true);
        wordsLabel->setSilent(true);
        inner()->addWidget(wordsLabel);
        if (refused && onRemove) {
            auto* remove = new ItsmLinkButton(QStringLiteral("Remove"));
            remove->setSemanticLabel(QStringLiteral("Remove this reply"));
            remove->setOnPressed(std::move(onRemove));
            inner()->addWidget(remove, 0, Qt::AlignLeft);
        }
    }
    QAccessible::Role shellRole() const override { return QAccessible::Grouping; }
    QString shellName() const override { return spoken_; }
    bool shellLeaf() const override { return false; }

private:
    static Colours coloursOf(bool refused) {
        return [refused](const ItsmTheme& theme, const ShellColors& shell) {
            return std::pair{theme.colors->surface, refused ? theme.colors->criticalForeground : shell.cardBorder};
        };
    }
    QString spoken_;
};

QString statusLineText(const SupportMessage& message) {
    const SupportStatus to = message.statusTo.value_or(SupportStatus::open);
    if (message.isMine() && to == SupportStatus::open) return QStringLiteral("Reopened");
    const QString who = message.isMine() ? QStringLiteral("You") : ItsmBidi::isolated(message.authorName.value_or(QStringLiteral("IT team")));
    return QStringLiteral("Marked ") + SupportStatuses::label(to).toLower() + QStringLiteral(" by ") + who;
}

}  // namespace

void _SupportViewState::_view(const SupportMessage& message, const SupportAttachment& attachment) {
    std::vector<SupportAttachment> pictures;
    for (const SupportAttachment& a : message.attachments)
        if (a.isImage()) pictures.push_back(a);
    const int first = static_cast<int>(std::find(pictures.begin(), pictures.end(), attachment) - pictures.begin());
    const std::optional<QString> author = message.isMine() ? std::nullopt : std::optional(ItsmBidi::isolated(message.authorLabel()));
    closeViewer();
    viewer_ = new SupportImageViewer(std::move(pictures), first, [this](const SupportAttachment& a) { return _image(a); },
                                     [this] { QTimer::singleShot(0, &view_, [this] { closeViewer(); }); }, author, &view_);
    setOverlayShown(true);
    layoutOverlay();
    viewer_->show();
    viewer_->raise();
}

void _SupportViewState::closeViewer() {
    if (viewer_ == nullptr) return;
    viewer_->hide();
    viewer_->deleteLater();
    viewer_ = nullptr;
    setOverlayShown(false);
}

void _SupportViewState::setOverlayShown(bool shown) {
    // While the viewer is up the page under it takes no focus and is out of the accessibility tree.
    for (QWidget* child : view_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child == viewer_ || child == live_) continue;
        child->setEnabled(!shown);
    }
    page_ = shown ? switcher_ : nullptr;
}

void _SupportViewState::layoutOverlay() {
    if (viewer_ != nullptr) viewer_->setGeometry(view_.rect());
}

QWidget* _SupportViewState::threadMessages(const SupportTicket& ticket) {
    auto* holder = new QWidget;
    auto* layout = column(holder, 8);
    const SupportMessage* requestFiles = ticket.requestFiles();
    if (ticket.messagesTruncated) {
        auto* divider = new QWidget;
        auto* row = new QHBoxLayout(divider);
        row->setContentsMargins(0, 4, 0, 4);
        const auto line = [] { return new _Rule; };
        row->addWidget(line(), 1, Qt::AlignVCenter);
        row->addWidget(label(QStringLiteral("Earlier messages not shown"), &ItsmTypography::caption, true), 0);
        row->addWidget(line(), 1, Qt::AlignVCenter);
        layout->addWidget(divider);
    }
    int shown = 0;
    for (const SupportMessage& message : ticket.messages) {
        if (requestFiles != nullptr && &message == requestFiles) continue;
        ++shown;
        if (message.isReply) {
            QWidget* strip = nullptr;
            if (!message.attachments.empty()) {
                std::function<void(const SupportAttachment&)> openPicture;
                if (callbacks_.loadImage) openPicture = [this, message](const SupportAttachment& a) { _view(message, a); };
                strip = new SupportAttachmentStrip(message.attachments, [this](const SupportAttachment& a) { return _image(a); }, openPicture,
                                                   callbacks_.openVideo);
            }
            auto* card = new _ReplyCard(message, now_, timeFormat_, strip);
            thread_->clocks.push_back([this, card = QPointer<_ReplyCard>(card)] {
                if (card) card->setNow(now_, timeFormat_);
            });
            layout->addWidget(card);
        } else {
            auto* line = new QWidget;
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 2, 0, 2);
            row->setSpacing(6);
            row->addWidget(new ItsmIcon(ItsmGlyphs::circleAndDash(), 14, ItsmTheme::of(&view_)->colors->textSecondary), 0, Qt::AlignVCenter);
            const QString said = statusLineText(message);
            const std::optional<supportWire::Instant> at = message.createdAt;
            const auto text = [this, said, at] { return at ? said + QStringLiteral(" · ") + RelativeTime::ago(toDateTime(*at), now_, timeFormat_) : said; };
            auto* statusText = label(text(), &ItsmTypography::caption, true);
            thread_->clocks.push_back([statusText = QPointer<ShellLabel>(statusText), text] {
                if (statusText) statusText->setText(text());
            });
            row->addWidget(statusText, 1);
            layout->addWidget(line);
        }
    }
    if (shown == 0) layout->addWidget(label(QStringLiteral("No replies yet."), &ItsmTypography::body, true));
    if (auto it = data_.outgoing.find(ticket.id); it != data_.outgoing.end()) {
        for (const auto& reply : it->second) {
            std::function<void()> remove;
            if (callbacks_.removeReply) remove = [this, ref = reply->clientRef] { callbacks_.removeReply(ref); };
            layout->addWidget(new _OutgoingCard(*reply, std::move(remove)));
        }
    }
    return holder;
}

QWidget* _SupportViewState::_thread(const SupportTicket& ticket) {
    thread_ = std::make_unique<ThreadParts>();
    ThreadParts& t = *thread_;
    t.ticketId = ticket.id;
    t.closed = ticket.status == SupportStatus::closed;
    auto* content = new QWidget;
    auto* layout = column(content, 10);
    auto* back = new ItsmLinkButton(QStringLiteral("All requests"));
    back->setOnPressed([this] { closeTicket(); });
    layout->addWidget(back, 0, Qt::AlignLeft);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    t.subject = label(ticket.subject, &ItsmTypography::heading);
    t.subject->setHeading(true);
    titleRow->addWidget(t.subject, 1);
    t.pill = new Slot;
    const bool large = shellLargeText(&view_);
    if (!large) titleRow->addWidget(t.pill, 0, Qt::AlignTop);
    layout->addLayout(titleRow);
    if (large) layout->addWidget(t.pill, 0, Qt::AlignLeft);
    t.meta = label({}, &ItsmTypography::caption, true);
    layout->addWidget(t.meta);

    auto* wrote = new Box([](const ItsmTheme& theme, const ShellColors& shell) { return std::pair{theme.colors->layer, shell.cardBorder}; },
                          QMargins(12, 10, 12, 12));
    wrote->inner()->addWidget(label(QStringLiteral("You wrote"), &ItsmTypography::caption, true));
    wrote->inner()->addWidget(bodyText(ticket.description, false));
    if (const SupportMessage* files = ticket.requestFiles()) {
        const SupportMessage message = *files;
        std::function<void(const SupportAttachment&)> openPicture;
        if (callbacks_.loadImage) openPicture = [this, message](const SupportAttachment& a) { _view(message, a); };
        wrote->inner()->addWidget(new SupportAttachmentStrip(message.attachments, [this](const SupportAttachment& a) { return _image(a); },
                                                             openPicture, callbacks_.openVideo));
    }
    layout->addWidget(wrote);
    auto* updates = new ShellSectionLabel(QStringLiteral("Updates"));
    layout->addWidget(updates);
    t.messages = new Slot;
    layout->addWidget(t.messages);

    if (t.closed) {
        auto* getHelp = new ItsmLinkButton(QStringLiteral("Get help"));
        getHelp->setOnPressed([this] { selectTab(SupportTab::getHelp); });
        layout->addWidget(new _Notice(QStringLiteral("This request is closed."), _NoticeTone::info, getHelp));
    } else {
        t.notice = new Slot;
        layout->addWidget(t.notice);
        layout->addWidget(_label(QStringLiteral("Reply"), QStringLiteral("0 / 4000"), &t.counter));
        const QString id = ticket.id;
        reply_ = new ItsmTextArea(_textOf(id), ItsmTextAreaOptions{QStringLiteral("Reply to IT, at most 4000 characters"),
                                                                   QStringLiteral("Write a reply…"), kReplyMax, 3, 8});
        reply_->setOnChanged([this, id](const QString& text) {
            replyTexts_[id] = text;
            replyTextDue_ = id;
            replyTextTimer_->start();
            if (replyError_ || replyOutcome_) {
                replyError_.reset();
                replyOutcome_.reset();
                if (const SupportTicket* open = openedTicket()) updateReplyBox(*open);
                return;
            }
            // Typing changes the box and its counter, nothing else.
            thread_->counter->setText(QStringLiteral("%1 / 4000").arg(supportCodePoints(supportReplyText(text).value_or(QString()))));
        });
        reply_->setOnSubmit([this] {
            if (const SupportTicket* open = openedTicket()) _sendReply(*open);
        });
        layout->addWidget(reply_);
        t.error = new Slot;
        layout->addWidget(t.error);
        t.files = new QWidget;
        column(t.files, kRowGap);
        layout->addWidget(t.files);
        t.attachWords = new Slot;
        layout->addWidget(t.attachWords);
        t.resolved = label(QStringLiteral("Replying will reopen this request."), &ItsmTypography::caption, true);
        layout->addWidget(t.resolved);
        auto* buttons = new QWidget;
        auto* wrap = new ShellWrapLayout(buttons, 8, 8);
        wrap->setContentsMargins(0, 0, 0, 0);
        t.send = new ItsmButton(QStringLiteral("Send reply"), ItsmButtonKind::primary);
        wrap->addWidget(t.send);
        if (callbacks_.attach) {
            t.attach = new ItsmButton(QStringLiteral("Attach files"));
            t.attach->setLeading(&ItsmGlyphs::paperClip());
            t.attach->setHint(QStringLiteral("Up to %1 pictures or videos").arg(maxFiles()));
            wrap->addWidget(t.attach);
        }
        layout->addWidget(buttons);
        t.caption = label({}, &ItsmTypography::caption, true);
        layout->addWidget(t.caption);
        t.offline = label(QStringLiteral("Offline · Will send when reconnected."), &ItsmTypography::caption, true);
        layout->addWidget(t.offline);
    }
    layout->addStretch(1);
    return content;
}

void _SupportViewState::buildThread(const SupportTicket& ticket) {
    switcher_->setChild(_frame(_thread(ticket)), QStringLiteral("ticket-") + ticket.id);
    updateThread(ticket);
}

void _SupportViewState::updateThread(const SupportTicket& ticket) {
    if (!thread_ || thread_->ticketId != ticket.id || thread_->closed != (ticket.status == SupportStatus::closed)) {
        currentKey_.clear();
        render();
        return;
    }
    ThreadParts& t = *thread_;
    t.subject->setText(ItsmBidi::neutralised(ticket.subject));
    t.pill->set(statusPill(ticket.status));
    t.meta->setText(ItsmBidi::isolated(ticket.ticketRef) + QStringLiteral(" · ") + SupportCategories::label(ticket.category) + QStringLiteral(" · sent ") +
                    ItsmTimeFormatDays::dayPhrase(timeFormat_, toDateTime(ticket.createdAt), now_));
    // The messages are built again only when what they show changed; their times follow the clock
    // in place.
    QString signature = QString::number(ticket.rev) + u'/' + QString::number(ticket.messages.size());
    if (auto it = data_.outgoing.find(ticket.id); it != data_.outgoing.end())
        for (const auto& reply : it->second) {
            signature += u'/' + reply->clientRef + (reply->problem ? reply->problem->words : QString());
            for (const auto& file : reply->files) signature += u':' + QString::number(static_cast<int>(file->state())) + QString::number(std::floor(file->progress() * 20));
        }
    if (signature != t.signature) {
        t.signature = signature;
        t.clocks.clear();
        t.messages->set(threadMessages(ticket));
    } else {
        for (const auto& clock : t.clocks) clock();
    }
    updateReplyBox(ticket);
}

void _SupportViewState::updateReplyBox(const SupportTicket& ticket) {
    if (!thread_ || thread_->closed || reply_ == nullptr) return;
    ThreadParts& t = *thread_;
    QWidget* notice = nullptr;
    if (replyOutcome_ && replyOutcome_->state != SupportSubmitState::refused) {
        notice = replyOutcome_->state == SupportSubmitState::sent
                     ? new _Notice(QStringLiteral("Reply sent."), _NoticeTone::success, nullptr)
                     : new _Notice(QStringLiteral("Saved. ") + (replyOutcome_->problem ? replyOutcome_->problem->words
                                                                                        : QStringLiteral("Will send when you're back online.")),
                                   _NoticeTone::info, nullptr);
    }
    t.notice->set(notice);
    const QString text = _textOf(ticket.id);
    t.counter->setText(QStringLiteral("%1 / 4000").arg(supportCodePoints(supportReplyText(text).value_or(QString()))));
    if (reply_->text() != text) reply_->setText(text);
    reply_->setError(replyError_.has_value());
    t.error->set(_fieldError(replyError_));
    SupportFileList files;
    if (auto it = data_.composers.find(ticket.id); it != data_.composers.end() && it->second) files = it->second->files;
    updateFileRows(t.files, t.fileRows, files, ticket.id);
    if (replyAttachWords_.isEmpty()) {
        t.attachWords->set(nullptr);
    } else {
        auto* words = new QWidget;
        auto* wordsLayout = column(words, 2);
        for (const QString& line : replyAttachWords_) wordsLayout->addWidget(_fieldError(line));
        t.attachWords->set(words);
    }
    t.resolved->setVisible(ticket.status == SupportStatus::resolved);
    t.send->setLabel(replySending_ ? QStringLiteral("Sending…") : QStringLiteral("Send reply"));
    if (callbacks_.sendReply && !replySending_) t.send->setOnPressed([this, id = ticket.id] {
        if (const SupportTicket* open = openedTicket(); open != nullptr && open->id == id) _sendReply(*open);
    });
    else t.send->setOnPressed({});
    const int count = static_cast<int>(files.size());
    if (t.attach != nullptr) {
        t.attach->setLabel(adding_ ? QStringLiteral("Adding…") : QStringLiteral("Attach files"));
        if (count < maxFiles() && !adding_) t.attach->setOnPressed([this, id = ticket.id] { _attach(id); });
        else t.attach->setOnPressed({});
    }
    t.caption->setText(filesCaption(count));
    t.offline->setVisible(data_.offline);
}

QString _SupportViewState::_textOf(const QString& ticketId) const {
    if (auto it = replyTexts_.find(ticketId); it != replyTexts_.end()) return it->second;
    if (auto it = data_.composers.find(ticketId); it != data_.composers.end() && it->second) return it->second->body;
    return {};
}

void _SupportViewState::_sendReply(const SupportTicket& ticket) {
    if (!callbacks_.sendReply || replySending_) return;
    const QString text = _textOf(ticket.id);
    int files = 0;
    if (auto it = data_.composers.find(ticket.id); it != data_.composers.end() && it->second) files = static_cast<int>(it->second->files.size());
    if (const auto words = checkSupportReply(text, files)) {
        replyError_ = *words;
        replyOutcome_.reset();
        updateReplyBox(ticket);
        _announce(*words);
        return;
    }
    if (replyTextTimer_ != nullptr) replyTextTimer_->stop();
    replyTextDue_.reset();
    if (callbacks_.setReplyText) callbacks_.setReplyText(ticket.id, text);
    replySending_ = true;
    replyError_.reset();
    replyOutcome_.reset();
    updateReplyBox(ticket);
    const bool wasResolved = ticket.status == SupportStatus::resolved;
    const QString id = ticket.id;
    QFuture<SupportSubmitOutcome> future;
    try {
        future = callbacks_.sendReply(id);
    } catch (...) {
        reportFailure(QStringLiteral("Support: a reply was not sent"), std::current_exception(), StackTrace::here());
        replySending_ = false;
        updateReplyBox(ticket);
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    whenDone(&view_, future, [this, alive, id, wasResolved](QFuture<SupportSubmitOutcome> done) {
        if (!alive.lock() || disposed_) return;
        std::optional<SupportSubmitOutcome> outcome;
        try {
            outcome = outcomeOf(done);
        } catch (...) {
            reportFailure(QStringLiteral("Support: a reply was not sent"), std::current_exception(), StackTrace::here());
        }
        replySending_ = false;
        if (outcome) {
            if (outcome->state == SupportSubmitState::refused) {
                replyError_ = outcome->problem ? std::optional(outcome->problem->words) : std::nullopt;
            } else {
                replyTexts_.erase(id);
                replyOutcome_ = outcome;
                replyAttachWords_.clear();
            }
        }
        if (const SupportTicket* open = openedTicket(); open != nullptr && open->id == id) {
            if (outcome && outcome->state != SupportSubmitState::refused && reply_ != nullptr) reply_->setText(_textOf(id));
            updateReplyBox(*open);
        }
        if (!outcome) return;
        if (outcome->state == SupportSubmitState::sent)
            _announce(wasResolved ? QStringLiteral("Reply sent. Your request is open again.") : QStringLiteral("Reply sent."));
        else
            _announce(outcome->problem ? outcome->problem->words : QStringLiteral("Will send when you're back online."));
    });
}
