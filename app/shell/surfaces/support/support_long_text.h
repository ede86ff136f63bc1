#pragma once
// A long text of the support thread (a ticket's description or a reply, up to whatever the server
// sends) that lays itself out lazily, block by block: the height of a block that was never on
// screen is estimated from its length, a block is broken into lines only when it is painted, and
// a block's lines are kept for the width they were broken at. Opening a thread of a megabyte of
// text thus shapes only what is visible; a resize lays out again only what is then painted.
//
// The text takes its direction from its first strong character; style and colour are the body
// text of the theme (scaled with the shell's text size).

#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <vector>

class SupportLongText : public QWidget {
public:
    explicit SupportLongText(const QString& text, QWidget* parent = nullptr);
    ~SupportLongText() override;

    // Texts at least this long are better shown by this widget than by a plain label.
    static constexpr qsizetype kLongText = 8192;
    // Paragraphs are cut into blocks of at most this many characters (at a space when one is near).
    static constexpr qsizetype kBlockChars = 2048;

    const QString& text() const { return text_; }
    int blockCount() const { return static_cast<int>(blocks_.size()); }
    // Blocks broken into lines at the current width (tests: the lazy part).
    int blocksLaidOut() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Block {
        qsizetype start = 0;
        qsizetype length = 0;
        int width = -1;  // the width `layout` was broken at; -1 when it never was
        int height = 0;
        std::unique_ptr<QTextLayout> layout;
    };

    int estimate(const Block& block, int width) const;
    int heightOf(const Block& block, int width) const;
    void layOut(Block& block, int width);
    void restyle();

    QString text_;
    std::vector<Block> blocks_;
    QFont font_;
    double lineHeight_ = 0;
    double averageAdvance_ = 0;
    Qt::LayoutDirection direction_ = Qt::LeftToRight;
    mutable int totalWidth_ = -1;
    mutable int totalHeight_ = 0;
};
