#include "app/shell/surfaces/support/support_long_text.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "app/itsm/ui/foundation/bidi.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/shell/ui/shell_theme.h"

namespace {

// How far back from a block's end a space is looked for, so a word is rarely cut between blocks.
constexpr qsizetype kSpaceSearch = 256;

}  // namespace

SupportLongText::SupportLongText(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text_);
    direction_ = ItsmBidi::directionOf(text_).value_or(Qt::LeftToRight);
    for (qsizetype start = 0; start <= text_.size();) {
        qsizetype end = text_.indexOf(u'\n', start);
        if (end < 0) end = text_.size();
        // One paragraph, in blocks of at most kBlockChars.
        for (qsizetype at = start;;) {
            qsizetype cut = std::min(end, at + kBlockChars);
            if (cut < end) {
                const qsizetype space = text_.lastIndexOf(u' ', cut - 1);
                if (space > at && cut - space <= kSpaceSearch) cut = space + 1;
                else if (text_.at(cut).isLowSurrogate()) --cut;
            }
            blocks_.push_back(Block{at, cut - at, -1, 0, nullptr});
            at = cut;
            if (at >= end) break;
        }
        start = end + 1;
    }
    restyle();
}

SupportLongText::~SupportLongText() = default;

int SupportLongText::blocksLaidOut() const {
    return static_cast<int>(std::count_if(blocks_.begin(), blocks_.end(), [this](const Block& block) { return block.width == width(); }));
}

void SupportLongText::restyle() {
    const ItsmTextStyle style = shellScaled(ItsmTheme::of(this)->typography->body, this);
    const QFont font = style.font();
    if (font == font_ && style.lineHeight == lineHeight_) return;
    font_ = font;
    lineHeight_ = style.lineHeight;
    averageAdvance_ = QFontMetricsF(font_).averageCharWidth();
    for (Block& block : blocks_) {
        block.width = -1;
        block.layout.reset();
    }
    totalWidth_ = -1;
    updateGeometry();
    update();
}

bool SupportLongText::event(QEvent* event) {
    if (event->type() == ItsmTheme::changeEventType() || event->type() == QEvent::ParentChange) restyle();
    return QWidget::event(event);
}

int SupportLongText::estimate(const Block& block, int width) const {
    const double lines = std::max(1.0, std::ceil(static_cast<double>(block.length) * averageAdvance_ / std::max(1, width)));
    return static_cast<int>(std::ceil(lines * lineHeight_));
}

int SupportLongText::heightOf(const Block& block, int width) const { return block.width == width ? block.height : estimate(block, width); }

int SupportLongText::heightForWidth(int width) const {
    if (width != totalWidth_) {
        int total = 0;
        for (const Block& block : blocks_) total += heightOf(block, width);
        totalWidth_ = width;
        totalHeight_ = total;
    }
    return totalHeight_;
}

QSize SupportLongText::sizeHint() const { return {400, heightForWidth(400)}; }

QSize SupportLongText::minimumSizeHint() const { return {24, static_cast<int>(std::ceil(lineHeight_))}; }

void SupportLongText::layOut(Block& block, int width) {
    block.layout = std::make_unique<QTextLayout>(text_.mid(block.start, block.length), font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction_);
    option.setAlignment(Qt::AlignLeading);
    block.layout->setTextOption(option);
    block.layout->setCacheEnabled(true);
    block.layout->beginLayout();
    int lines = 0;
    for (;;) {
        QTextLine line = block.layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(1, width));
        // Even leading: the glyphs sit in the middle of each line box.
        line.setPosition(QPointF(0, lines * lineHeight_ + (lineHeight_ - line.height()) / 2));
        ++lines;
    }
    block.layout->endLayout();
    block.width = width;
    block.height = static_cast<int>(std::ceil(std::max(1, lines) * lineHeight_));
}

void SupportLongText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(ItsmTheme::of(this)->colors->textPrimary);
    const QRect exposed = event->rect();
    const int w = width();
    bool resized = false;
    int y = 0;
    for (Block& block : blocks_) {
        if (y > exposed.bottom()) break;
        int height = heightOf(block, w);
        if (y + height >= exposed.top()) {
            if (block.width != w) {
                layOut(block, w);
                resized = resized || block.height != height;
                height = block.height;
            }
            block.layout->draw(&painter, QPointF(0, y));
        }
        y += height;
    }
    if (resized) {
        // Estimates gave way to measured heights: the parent lays the text out again.
        totalWidth_ = -1;
        updateGeometry();
    }
}
