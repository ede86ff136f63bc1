#include "app/itsm/ui/foundation/markdown.h"

#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/itsm/model/link_policy.h"
#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/card_painters.h"
#include "app/itsm/ui/foundation/glyphs.h"
#include "app/itsm/ui/foundation/hint_column.h"
#include "app/itsm/ui/foundation/silent_accessible.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/platform/inspectable.h"

namespace {

constexpr int kGapDefault = 8;
constexpr int kGapQuote = 8;
constexpr int kGapListItems = 2;
constexpr int kBoldWeight = 600;

class QuoteAccessible : public QAccessibleWidget {
public:
    explicit QuoteAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Grouping) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? QStringLiteral("Quoted") : QAccessibleWidget::text(t);
    }
};

class TextAccessible : public QAccessibleWidget {
public:
    explicit TextAccessible(_MdText* text) : QAccessibleWidget(text, QAccessible::StaticText), text_(text) {}
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name ? text_->shownText() : QAccessibleWidget::text(t);
    }

private:
    _MdText* text_;
};

QAccessibleInterface* markdownAccessible(const QString&, QObject* object) {
    if (!itsmInspectable(object)) return nullptr;
    if (auto* marker = dynamic_cast<_MdMarker*>(object)) return new SilentAccessible(marker);
    if (auto* quote = dynamic_cast<ItsmQuoteBox*>(object)) return new QuoteAccessible(quote);
    if (auto* text = dynamic_cast<_MdText*>(object)) return new TextAccessible(text);
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&markdownAccessible);
        return true;
    }();
    (void)installed;
}

struct LevelStyle {
    ItsmTextStyle style;
    QColor color;
};

// One build of the column: what every block of it needs.
class ColumnBuilder {
public:
    ColumnBuilder(const ItsmMarkdown* owner, const ItsmTheme& theme, const MdDefinitions& definitions,
                  const ItsmMarkdown::LinkHandler& onLink, const ItsmLinkScope* scope)
        : owner_(owner), theme_(theme), definitions_(definitions), onLink_(onLink), scope_(scope) {}

    // The blocks [from, to) at `level`: a column whose children stretch across the width.
    QWidget* column(const std::vector<MdBlock>& blocks, size_t from, size_t to, int level, const LevelStyle& style) const {
        auto* column = new ItsmHintColumn;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        const MdBlock* previous = nullptr;  // the last block rendered at this level
        bool first = true;
        for (size_t i = from; i < to;) {
            if (blocks[i].depth > level) {
                size_t end = i;
                while (end < to && blocks[end].depth > level) ++end;
                if (!first) layout->addSpacing(kGapQuote);
                layout->addWidget(quote(blocks, i, end, level, style));
                previous = nullptr;
                first = false;
                i = end;
                continue;
            }
            const MdBlock& block = blocks[i];
            if (!first) {
                const bool listPair = isListItem(block) && previous != nullptr && isListItem(*previous) &&
                                      previous->depth == block.depth;
                layout->addSpacing(listPair ? kGapListItems : kGapDefault);
            }
            layout->addWidget(ItsmBidi::wrap(owner_, block.text, blockView(block, style)));
            previous = &block;
            first = false;
            ++i;
        }
        layout->addStretch();  // spare height stays below the blocks
        return column;
    }

private:
    static bool isListItem(const MdBlock& block) { return block.kind != MdBlockKind::paragraph; }

    QWidget* quote(const std::vector<MdBlock>& blocks, size_t from, size_t to, int level, const LevelStyle& style) const {
        const LevelStyle inner = level == 0 ? LevelStyle{theme_.typography->bodySmall, style.color} : style;
        const ItsmGlyph* glyph = nullptr;
        if (level == 0) {
            for (size_t i = from; i < to && glyph == nullptr; ++i)
                if (ItsmQuoteBox::looksLikeEmail(blocks[i].text)) glyph = &ItsmGlyphs::envelope();
        }
        return new ItsmQuoteBox(column(blocks, from, to, level + 1, inner), glyph);
    }

    QWidget* blockView(const MdBlock& block, const LevelStyle& style) const {
        _MdText* text = inlineText(block, style);
        if (!isListItem(block)) return text;
        const QString marker = block.kind == MdBlockKind::bullet ? QStringLiteral("•") : QString::number(block.number) + u'.';
        return new _MdItemRow(new _MdMarker(marker, style.style, style.color), text);
    }

    QFont fontOf(const MdInline& piece, const LevelStyle& style) const {
        if (piece.code) return theme_.typography->mono.font();
        QFont font = style.style.font();
        if (piece.bold) font.setWeight(QFont::Weight(kBoldWeight));
        font.setItalic(piece.italic);
        return font;
    }

    _MdText* inlineText(const MdBlock& block, const LevelStyle& style) const {
        const std::vector<MdInline> pieces = block.verbatim ? std::vector<MdInline>{MdInline{block.text, false, false, std::nullopt, false}}
                                                            : ItsmMarkdownParser::inlines(block.text, definitions_);
        std::vector<_MdSpan> spans;
        struct Link {
            QString label;
            QFont font;
            QUrl address;
        };
        std::vector<Link> links;
        for (const MdInline& piece : pieces) {
            const std::optional<QUrl> safe = piece.target ? ItsmMarkdownParser::safeTarget(piece.target) : std::nullopt;
            const bool allowed = safe && (scope_ == nullptr || scope_->allows(*safe));
            const QFont font = fontOf(piece, style);
            QTextCharFormat format;
            // Plain text keeps the block's own font: a format without a font costs no font lookup.
            if (piece.bold || piece.italic || piece.code) format.setFont(font, QTextCharFormat::FontPropertiesAll);
            if (safe && allowed && onLink_) {
                format.setForeground(Qt::transparent);  // the link widget draws it
                spans.push_back(_MdSpan{piece.text, format, true});
                links.push_back(Link{piece.text, font, *safe});
                continue;
            }
            QString shown = piece.text;
            if (safe && !allowed) {
                const bool mail = LinkPolicy::asciiLower(safe->scheme()) == u"mailto";
                shown = ItsmBidi::withNote(piece.text, mail ? QStringLiteral("email") : safe->host());
            }
            format.setForeground(style.color);
            spans.push_back(_MdSpan{shown, format, false});
        }
        auto* text = new _MdText(std::move(spans), style.style.font(), style.style.lineHeight);
        for (const Link& link : links) {
            const ItsmMarkdown::LinkHandler handler = onLink_;
            const QUrl address = link.address;
            auto* view = new _InlineLink(link.label, link.font, address, [handler, address] { handler(address); }, text);
            text->addLink(view);
        }
        return text;
    }

    const ItsmMarkdown* owner_;
    const ItsmTheme& theme_;
    const MdDefinitions& definitions_;
    const ItsmMarkdown::LinkHandler& onLink_;
    const ItsmLinkScope* scope_;
};

}  // namespace

// --- ItsmMarkdown -------------------------------------------------------------------------------

ItsmMarkdown::ItsmMarkdown(QString text, LinkHandler onLink, std::optional<ItsmMarkdownStyle> style, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), onLink_(std::move(onLink)), style_(style) {
    installAccessibleFactory();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

void ItsmMarkdown::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    rebuild();
}

void ItsmMarkdown::setLinkHandler(LinkHandler onLink) {
    onLink_ = std::move(onLink);
    rebuild();
}

void ItsmMarkdown::setBaseStyle(std::optional<ItsmMarkdownStyle> style) {
    style_ = style;
    rebuild();
}

void ItsmMarkdown::rebuild() {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    builtTheme_ = theme;
    const ItsmLinkScope* scope = ItsmLinkScope::maybeOf(this);
    builtScope_ = scope != nullptr ? std::optional<ItsmLinkScope>(*scope) : std::nullopt;
    const ItsmMarkdownStyle named = style_.value_or(ItsmMarkdownStyle{});
    const LevelStyle base{(*theme->typography).*named.style, (*theme->colors).*named.color};

    const std::vector<MdBlock> blocks = ItsmMarkdownParser::blocks(text_);
    const MdDefinitions definitions = ItsmMarkdownParser::definitions(text_);
    QWidget* column = ColumnBuilder(this, *theme, definitions, onLink_, scope).column(blocks, 0, blocks.size(), 0, base);

    if (column_ != nullptr) {
        // A link's own handler may lead here: the old column goes once its events are done.
        column_->hide();
        column_->setParent(nullptr);
        column_->deleteLater();
    }
    column_ = column;
    layout()->addWidget(column_);
    updateGeometry();
}

QSize ItsmMarkdown::sizeHint() const { return layout()->sizeHint(); }

bool ItsmMarkdown::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType()) {
        // A card announces the theme it places to every part, the body too, even when it is the
        // one the body was built with: shaping a long body again costs a frame.
        if (ItsmTheme::of(this) != builtTheme_) rebuild();
    } else if (event->type() == ItsmLinkScope::changeEventType()) {
        const ItsmLinkScope* scope = ItsmLinkScope::maybeOf(this);
        const bool same = (scope == nullptr && !builtScope_) || (scope != nullptr && builtScope_ && *scope == *builtScope_);
        if (!same) rebuild();
    }
    return QWidget::event(event);
}

void ItsmMarkdown::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) {
        QEvent scopeCheck(ItsmLinkScope::changeEventType());
        ItsmMarkdown::event(&scopeCheck);
    }
}

// --- ItsmQuoteBox -------------------------------------------------------------------------------

ItsmQuoteBox::ItsmQuoteBox(QWidget* content, const ItsmGlyph* glyph, QWidget* parent)
    : QWidget(parent), content_(content), glyph_(glyph) {
    installAccessibleFactory();
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (glyph_ != nullptr) {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        icon_ = new ItsmIcon(*glyph_, kGlyphSize, theme->colors->textSecondary, this);
        icon_->setFixedSize(kGlyphSize, kGlyphSize);
    }
    content_->setParent(this);
}

int ItsmQuoteBox::contentInset() const { return glyph_ != nullptr ? kGlyphSize + kGlyphGap : 0; }

QSize ItsmQuoteBox::sizeHint() const {
    const QSize content = content_->sizeHint();
    return QSize(content.width() + 2 * kPaddingH + contentInset(), content.height() + 2 * kPaddingV);
}

QSize ItsmQuoteBox::minimumSizeHint() const {
    const QSize content = content_->minimumSizeHint();
    return QSize(std::max(0, content.width()) + 2 * kPaddingH + contentInset(), std::max(0, content.height()) + 2 * kPaddingV);
}

int ItsmQuoteBox::heightForWidth(int width) const {
    const int inner = std::max(1, width - 2 * kPaddingH - contentInset());
    const int content = content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
    return std::max(content, glyph_ != nullptr ? kGlyphSize + 1 : 0) + 2 * kPaddingV;
}

void ItsmQuoteBox::place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int inner = std::max(1, width() - 2 * kPaddingH - contentInset());
    const int contentX = rtl ? kPaddingH : kPaddingH + contentInset();
    const int contentHeight = content_->hasHeightForWidth() ? content_->heightForWidth(inner) : content_->sizeHint().height();
    content_->setGeometry(contentX, kPaddingV, inner, contentHeight);
    if (icon_ != nullptr) icon_->move(rtl ? width() - kPaddingH - kGlyphSize : kPaddingH, kPaddingV + 1);
}

void ItsmQuoteBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void ItsmQuoteBox::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) place();
}

bool ItsmQuoteBox::looksLikeEmail(const QString& text) {
    static const QRegularExpression header(QStringLiteral("^(?:\\*\\*)?(?:From|To|Subject|Sent|Date|Attachments?):"),
                                           QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    return header.match(text).hasMatch();
}

void ItsmQuoteBox::paintEvent(QPaintEvent*) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const ItsmColors& colors = *theme->colors;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), theme->radii->control, theme->radii->control);
    painter.fillPath(box, colors.layer);
    const QColor border = colors.variant == ItsmVariant::highContrast ? colors.textPrimary : colors.controlStroke;
    _DashedBorderPainter(border, theme->radii->control).paint(painter, QSizeF(size()));
}

// --- _InlineLink --------------------------------------------------------------------------------

_InlineLink::_InlineLink(QString label, QFont font, QUrl address, std::function<void()> onTap, QWidget* parent)
    : ItsmPressable(parent), label_(std::move(label)), font_(std::move(font)), address_(std::move(address)) {
    setLink(true);
    setScaleOnPress(false);
    setSemanticLabel(label_);
    setOnActivate(std::move(onTap));
    resize(sizeHint());
}

double _InlineLink::baseline() const { return kRing + QFontMetricsF(font_).ascent(); }

QSize _InlineLink::sizeHint() const {
    const QFontMetricsF metrics(font_);
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(label_))) + 2 * kRing,
                 static_cast<int>(std::ceil(metrics.ascent() + std::max(metrics.descent(), 4.0))) + 2 * kRing);
}

void _InlineLink::setPieces(std::vector<Piece> pieces) {
    pieces_ = pieces.size() > 1 ? std::move(pieces) : std::vector<Piece>{};
    if (pieces_.empty()) {
        clearMask();
    } else {
        QRegion region;
        for (const Piece& piece : pieces_) region += piece.box;
        setMask(region);
    }
    update();
}

void _InlineLink::paintContent(QPainter& painter, const ItsmPressState& state) {
    const ItsmThemePtr theme = ItsmTheme::of(this);
    const QColor color = theme->colors->link;
    const std::vector<Piece> whole{Piece{rect(), label_}};
    for (const Piece& piece : pieces_.empty() ? whole : pieces_) {
        ItsmUnderline::paint(painter, QRectF(piece.box).adjusted(kRing, kRing, -kRing, -kRing), piece.text, font_, color, color,
                             devicePixelRatioF());
        if (state.focused) FluentFocusRing::paint(painter, QRectF(piece.box), theme->radii->control / 2, *theme->colors);
    }
}

// --- _MdMarker ----------------------------------------------------------------------------------

_MdMarker::_MdMarker(QString text, ItsmTextStyle style, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(std::move(style)), color_(color) {
    setFixedSize(_MdItemRow::kMarkerWidth, static_cast<int>(std::ceil(style_.lineHeight)));
}

void _MdMarker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = style_.font();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color_);
    const double leading = style_.lineHeight - (metrics.ascent() + metrics.descent());
    const double x = layoutDirection() == Qt::RightToLeft ? width() - metrics.horizontalAdvance(text_) : 0;
    painter.drawText(QPointF(x, leading / 2 + metrics.ascent()), text_);
}

// --- _MdItemRow ---------------------------------------------------------------------------------

_MdItemRow::_MdItemRow(_MdMarker* marker, QWidget* text, QWidget* parent) : QWidget(parent), marker_(marker), text_(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    marker_->setParent(this);
    text_->setParent(this);
}

QSize _MdItemRow::sizeHint() const {
    const QSize text = text_->sizeHint();
    return QSize(kMarkerWidth + text.width(), std::max(marker_->height(), text.height()));
}

QSize _MdItemRow::minimumSizeHint() const {
    return QSize(kMarkerWidth + text_->minimumSizeHint().width(), marker_->height());
}

int _MdItemRow::heightForWidth(int width) const {
    return std::max(marker_->height(), text_->heightForWidth(std::max(1, width - kMarkerWidth)));
}

void _MdItemRow::place() {
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int textWidth = std::max(1, width() - kMarkerWidth);
    marker_->move(rtl ? width() - kMarkerWidth : 0, 0);
    text_->setGeometry(rtl ? 0 : kMarkerWidth, 0, textWidth, text_->heightForWidth(textWidth));
}

void _MdItemRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void _MdItemRow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) place();
}

// --- _MdText ------------------------------------------------------------------------------------

_MdText::_MdText(std::vector<_MdSpan> spans, QFont base, double lineHeight, QWidget* parent)
    : QWidget(parent), spans_(std::move(spans)), base_(std::move(base)), lineHeight_(lineHeight) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const _MdSpan& span : spans_) {
        const int start = static_cast<int>(laidText_.size());
        QString laid = span.text;
        // Lines of a paragraph or fence break where they were written.
        laid.replace(u'\n', QChar::LineSeparator);
        if (span.link) {
            // A link is one unbreakable piece of the line, like the widget standing for it.
            laid.replace(u' ', QChar::Nbsp);
            linkRanges_.emplace_back(start, static_cast<int>(laid.size()));
        }
        shown_ += span.text;
        laidText_ += laid;
        formats_.append(QTextLayout::FormatRange{start, static_cast<int>(laid.size()), span.format});
    }
    // Its accessibility node reads the shown text; naming the widget as well would build that
    // node for every block while the column is built.
}

const _MdText::Laid& _MdText::laidOut(int width) const {
    constexpr std::size_t kKept = 3;
    width = std::max(1, width);
    for (auto it = laid_.begin(); it != laid_.end(); ++it) {
        if (it->width != width) continue;
        std::rotate(it, it + 1, laid_.end());
        return laid_.back();
    }
    std::unique_ptr<QTextLayout> layout;
    if (laid_.size() >= kKept) {
        layout = std::move(laid_.front().layout);
        laid_.erase(laid_.begin());
    } else {
        layout = std::make_unique<QTextLayout>(laidText_, base_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(layoutDirection());
        // The layout aligns absolutely: the leading edge is the right one under right to left.
        option.setAlignment(layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        layout->setTextOption(option);
        layout->setFormats(formats_);
        layout->setCacheEnabled(true);
    }
    layout->beginLayout();
    double y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(width);
        const double height = std::max(lineHeight_, line.height());
        // Even leading: the glyphs sit in the middle of each line box.
        line.setPosition(QPointF(0, y + (height - line.height()) / 2));
        y += height;
    }
    layout->endLayout();
    const double height = laidText_.isEmpty() ? lineHeight_ : y;
    const int paragraphs = static_cast<int>(laidText_.count(QChar::LineSeparator)) + 1;
    if (layout->lineCount() <= paragraphs && (!unbroken_ || width < unbroken_->first))
        unbroken_ = std::pair(width, static_cast<int>(std::ceil(height)));
    laid_.push_back(Laid{width, height, std::move(layout)});
    return laid_.back();
}

void _MdText::forgetLayouts() {
    laid_.clear();
    heights_.clear();
    unbroken_.reset();
    sizeHint_.reset();
}

int _MdText::lineCount() const { return laidOut(width()).layout->lineCount(); }

QSize _MdText::sizeHint() const {
    // An estimate that needs no shaping: the column gives every block its full width, and each
    // width a block is laid out at costs a shaping pass of its whole text.
    if (sizeHint_) return *sizeHint_;
    const QFontMetricsF metrics(base_);
    qsizetype longest = 0;
    for (const QStringView line : QStringView(laidText_).split(QChar::LineSeparator)) longest = std::max(longest, line.size());
    const int lines = static_cast<int>(laidText_.count(QChar::LineSeparator)) + 1;
    sizeHint_ = QSize(static_cast<int>(std::ceil(metrics.averageCharWidth() * static_cast<double>(longest))) + 1,
                      static_cast<int>(std::ceil(lineHeight_ * lines)));
    return *sizeHint_;
}

QSize _MdText::minimumSizeHint() const { return QSize(24, static_cast<int>(std::ceil(lineHeight_))); }

int _MdText::heightForWidth(int width) const {
    // Layouts ask again and again for a few widths: each is broken into lines once.
    for (const auto& [known, height] : heights_)
        if (known == width) return height;
    // Hints are measured at the width of the whole text on one line, and wider.
    if (unbroken_ && width >= unbroken_->first) return unbroken_->second;
    const int height = static_cast<int>(std::ceil(laidOut(width).height));
    if (heights_.size() >= 8) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
}

void _MdText::placeLinks() {
    const QTextLayout& layout = *laidOut(width()).layout;
    for (size_t i = 0; i < links_.size() && i < linkRanges_.size(); ++i) {
        const auto [start, length] = linkRanges_[i];
        _InlineLink* link = links_[i];
        const int height = link->sizeHint().height();
        // One box per line the label reaches, on that line's baseline.
        std::vector<_InlineLink::Piece> pieces;
        QRect bounds;
        const QTextLine first = layout.lineForTextPosition(start);
        if (!first.isValid()) continue;
        for (int number = first.lineNumber(); number < layout.lineCount(); ++number) {
            const QTextLine line = layout.lineAt(number);
            if (line.textStart() >= start + length) break;
            const int from = std::max(start, line.textStart());
            int to = std::min(start + length, line.textStart() + line.textLength());
            if (to > from && laidText_[to - 1] == QChar::LineSeparator) --to;  // a break written in the label
            if (to <= from) continue;
            const double a = line.cursorToX(from);
            const double b = line.cursorToX(to);
            const double left = std::min(a, b) - _InlineLink::kRing;
            const int span = std::max(static_cast<int>(std::ceil(std::abs(b - a))) + 2 * _InlineLink::kRing, 2 * _InlineLink::kRing + 1);
            const QRect box(static_cast<int>(std::floor(left)), static_cast<int>(std::round(line.y() + line.ascent() - link->baseline())), span,
                            height);
            pieces.push_back(_InlineLink::Piece{box, link->label().mid(from - start, to - from)});
            bounds |= box;
        }
        if (pieces.empty()) continue;
        link->setGeometry(bounds);
        for (_InlineLink::Piece& piece : pieces) piece.box.translate(-bounds.topLeft());
        link->setPieces(std::move(pieces));
    }
}

void _MdText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLinks();
}

void _MdText::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) {
        forgetLayouts();
        placeLinks();
        update();
    }
}

void _MdText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    laidOut(width()).layout->draw(&painter, QPointF(0, 0));
}
