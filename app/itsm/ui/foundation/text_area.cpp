#include "app/itsm/ui/foundation/text_area.h"

#include <QAbstractTextDocumentLayout>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/model/answers.h"
#include "app/itsm/ui/foundation/pressable.h"
#include "app/itsm/ui/theme/itsm_theme.h"

namespace {

ItsmEditingValue valueOf(const QPlainTextEdit& editor, bool composing) {
    const QTextCursor cursor = editor.textCursor();
    ItsmEditingValue value;
    value.text = editor.toPlainText();
    value.selectionBase = cursor.anchor();
    value.selectionExtent = cursor.position();
    if (composing) {
        // The pre-edit text lives in the layout, not the document: the range marks where it stands.
        value.composingStart = cursor.position();
        value.composingEnd = cursor.position() + 1;
    }
    return value;
}

// The editor refuses what is over the limit before it takes it in: a paste or a committed
// input-method text is cut to the room left before the insertion point, so a pasted log is
// never laid out whole only to be cut afterwards. What the Part's rule keeps is the same: the
// first code points of the edited text; a tail beyond the limit after the insertion point is
// cut afterwards with the edit, as for typing.
class LimitedEditor : public QPlainTextEdit {
public:
    LimitedEditor(std::function<int()> maxRunes, QWidget* parent) : QPlainTextEdit(parent), maxRunes_(std::move(maxRunes)) {}

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (source == nullptr || !source->hasText()) return;  // plain text only, as the editor takes it
        QMimeData kept;
        kept.setText(truncateRunes(source->text(), room(textCursor().selectionStart())));
        QPlainTextEdit::insertFromMimeData(&kept);
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        // A commit that leaves a composition running is never cut (the text may pass the limit
        // until the composition ends); one that ends it is the edit the limit applies to.
        if (!event->preeditString().isEmpty() || event->commitString().isEmpty()) return QPlainTextEdit::inputMethodEvent(event);
        const QTextCursor cursor = textCursor();
        const int at = std::clamp(cursor.selectionStart() + event->replacementStart(), 0, document()->characterCount() - 1);
        QInputMethodEvent cut(event->preeditString(), event->attributes());
        cut.setCommitString(truncateRunes(event->commitString(), room(at)), event->replacementStart(), event->replacementLength());
        QPlainTextEdit::inputMethodEvent(&cut);
        event->setAccepted(cut.isAccepted());
    }

private:
    // Code points that still fit in front of `position`.
    qsizetype room(int position) const {
        const QString before = toPlainText().left(position);
        return std::max<qsizetype>(0, maxRunes_() - RuneLimitingTextInputFormatter::countRunes(before));
    }

    std::function<int()> maxRunes_;
};

}  // namespace

ItsmTextArea::ItsmTextArea(QString text, ItsmTextAreaOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), editor_(new LimitedEditor([this] { return options_.maxRunes; }, this)) {
    editor_->setFrameStyle(QFrame::NoFrame);
    editor_->setObjectName(QStringLiteral("text-area"));
    editor_->setTabChangesFocus(true);
    editor_->setCursorWidth(1);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Long words break too: no line is ever wider than the box, so nothing scrolls sideways.
    editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->viewport()->setAutoFillBackground(false);
    editor_->setAutoFillBackground(false);
    // One unit of document margin keeps the first glyph's left bearing inside the viewport; the
    // editor stands that much further out, so the text starts at the padding.
    editor_->document()->setDocumentMargin(kDocumentMargin);
    editor_->setPlainText(text);
    editor_->moveCursor(QTextCursor::End);
    editor_->installEventFilter(this);
    setFocusProxy(editor_);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    last_ = valueOf(*editor_, false);
    QObject::connect(editor_, &QPlainTextEdit::textChanged, editor_, [this] { committedChange(); });
    QObject::connect(editor_, &QPlainTextEdit::cursorPositionChanged, editor_, [this] { keepCaretPadded(); });
    QObject::connect(editor_->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, editor_,
                     [this] { linesChanged(); });
    applyTheme();
}

ItsmTextArea::~ItsmTextArea() { editor_->removeEventFilter(this); }

QString ItsmTextArea::text() const { return editor_->toPlainText(); }

void ItsmTextArea::setText(const QString& text) {
    if (text == editor_->toPlainText()) return;  // selection and composition stay
    applying_ = true;
    editor_->setPlainText(text);
    editor_->moveCursor(QTextCursor::End);
    applying_ = false;
    last_ = valueOf(*editor_, composing_);
}

void ItsmTextArea::setError(bool error) {
    if (error == options_.error) return;
    options_.error = error;
    update();
}

void ItsmTextArea::setHintText(const QString& hint) {
    options_.hintText = hint;
    editor_->setPlaceholderText(hint);
}

void ItsmTextArea::setMaxRunes(int maxRunes) { options_.maxRunes = maxRunes; }

void ItsmTextArea::setLines(int minLines, int maxLines) {
    options_.minLines = std::max(1, minLines);
    options_.maxLines = std::max(options_.minLines, maxLines);
    updateGeometry();
}

void ItsmTextArea::committedChange() {
    if (applying_) return;
    const ItsmEditingValue now = valueOf(*editor_, composing_);
    const ItsmEditingValue kept = RuneLimitingTextInputFormatter(options_.maxRunes).formatEditUpdate(last_, now);
    if (kept.text != now.text) {
        // The kept text is a prefix of the edited one: the tail goes, joined to the edit's undo step.
        applying_ = true;
        QTextCursor cut(editor_->document());
        cut.joinPreviousEditBlock();
        cut.setPosition(static_cast<int>(kept.text.size()));
        cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        cut.endEditBlock();
        if (kept.selectionBase >= 0 && kept.selectionExtent >= 0) {
            QTextCursor selection = editor_->textCursor();
            selection.setPosition(kept.selectionBase);
            selection.setPosition(kept.selectionExtent, QTextCursor::KeepAnchor);
            editor_->setTextCursor(selection);
        }
        applying_ = false;
    }
    const bool changed = editor_->toPlainText() != last_.text;
    last_ = valueOf(*editor_, composing_);
    if (changed && onChanged_) onChanged_(last_.text);
}

bool ItsmTextArea::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::InputMethod: {
            // Known before the editor applies the event, so a commit inside it is judged right.
            auto* input = static_cast<QInputMethodEvent*>(event);
            composing_ = !input->preeditString().isEmpty();
            break;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
            if (onSubmit_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::ControlModifier) {
                const auto submit = onSubmit_;
                submit();
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            keyboardFocus_ = static_cast<QFocusEvent*>(event)->reason() == Qt::TabFocusReason ||
                             static_cast<QFocusEvent*>(event)->reason() == Qt::BacktabFocusReason;
            update();
            break;
        case QEvent::FocusOut:
            keyboardFocus_ = false;
            update();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

bool ItsmTextArea::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) applyTheme();
    return QWidget::event(event);
}

void ItsmTextArea::applyTheme() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& colors = *theme->colors;
    editor_->setFont(theme->typography->body.font());
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, colors.textPrimary);
    palette.setColor(QPalette::PlaceholderText, colors.textSecondary);
    palette.setColor(QPalette::Highlight, colors.accent);
    palette.setColor(QPalette::HighlightedText, colors.onAccent);
    editor_->setPalette(palette);
    editor_->setPlaceholderText(options_.hintText);
    editor_->setAccessibleName(options_.semanticLabel);
    setAccessibleName(options_.semanticLabel);
    updateGeometry();
    update();
}

void ItsmTextArea::keepCaretPadded() {
    // The editor scrolls by lines: it moves as many lines as the padding needs, first to free the
    // space above the caret, else the space below it.
    QScrollBar* scroll = editor_->verticalScrollBar();
    if (scroll->maximum() <= 0) return;
    // Every line fits: none is scrolled away. The editor's own step would otherwise hide the only
    // line of a one-line area whose line is a pixel taller than its viewport.
    if (wrappedLines(width() > 0 ? width() : 240) <= std::max(options_.minLines, options_.maxLines)) {
        scroll->setValue(0);
        return;
    }
    editor_->ensureCursorVisible();  // the editor's own step, done first so it finds nothing left to do
    const QRect caret = editor_->cursorRect();
    const int viewport = editor_->viewport()->height();
    const int line = std::max(1, editor_->fontMetrics().lineSpacing());
    if (caret.top() < kScrollPadding && scroll->value() > scroll->minimum()) {
        scroll->setValue(scroll->value() - (kScrollPadding - caret.top() + line - 1) / line);
    } else if (caret.bottom() > viewport - kScrollPadding && scroll->value() < scroll->maximum()) {
        scroll->setValue(scroll->value() + (caret.bottom() - (viewport - kScrollPadding) + line - 1) / line);
    }
}

void ItsmTextArea::linesChanged() {
    // The scroll bar shows only once the text outgrows the largest height.
    const bool overflow = wrappedLines(width() > 0 ? width() : 240) > std::max(options_.minLines, options_.maxLines);
    editor_->setVerticalScrollBarPolicy(overflow ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (!overflow) editor_->verticalScrollBar()->setValue(0);  // every line fits: none is scrolled away
    updateGeometry();
}

int ItsmTextArea::visibleLines(int width) const {
    return std::clamp(wrappedLines(width), options_.minLines, std::max(options_.minLines, options_.maxLines));
}

int ItsmTextArea::wrappedLines(int width) const {
    // The text's lines when wrapped at the editor's width, as the editor wraps them.
    const int textWidth = std::max(1, width - 2 * kPaddingH);
    int lines = 0;
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), editor_->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(textWidth);
        layout.endLayout();
        lines += std::max(1, layout.lineCount());
    }
    return lines;
}

int ItsmTextArea::heightForWidth(int width) const {
    return visibleLines(width) * editor_->fontMetrics().lineSpacing() + 2 * kPaddingV;
}

QSize ItsmTextArea::sizeHint() const {
    const int width = this->width() > 0 && testAttribute(Qt::WA_Resized) ? this->width() : 240;
    return QSize(240, heightForWidth(width));
}

QSize ItsmTextArea::minimumSizeHint() const { return QSize(2 * kPaddingH + 24, sizeHint().height()); }

int ItsmTextArea::barHeight() const { return editor_->hasFocus() ? 2 : 1; }

QColor ItsmTextArea::barColor() const {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    if (options_.error) return colors.criticalForeground;
    return editor_->hasFocus() ? colors.accent : colors.textSecondary;
}

QColor ItsmTextArea::outlineColor() const {
    const ItsmColors& colors = *ItsmTheme::of(this)->colors;
    return options_.error ? colors.criticalForeground : colors.controlStroke;
}

void ItsmTextArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The editor lies inside the padding; the box, its bar and outline are drawn around it.
    const int inset = kDocumentMargin;
    editor_->setGeometry(rect().adjusted(kPaddingH - inset, kPaddingV - inset, -kPaddingH + inset, -kPaddingV + inset));
    linesChanged();
}

void ItsmTextArea::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const double radius = theme->radii->control;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(box, theme->colors->controlFill);
    painter.setPen(QPen(outlineColor(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    // The keyboard focus ring takes the outer band; the bar then lies just inside it.
    const bool ring = keyboardFocus_ && editor_->hasFocus();
    if (ring) FluentFocusRing::paint(painter, QRectF(rect()), radius, *theme->colors);
    const double inset = ring ? FluentFocusRing::kWidth + 1 : 0;
    QPainterPath inner;
    inner.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius - inset, radius - inset);
    painter.save();
    painter.setClipPath(inner);
    const int bar = barHeight();
    painter.fillRect(QRectF(inset, height() - inset - bar, width() - 2 * inset, bar), barColor());
    painter.restore();
}
