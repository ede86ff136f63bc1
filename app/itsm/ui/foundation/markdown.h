#pragma once
// Organisation text in the markdown dialect as a column of blocks. The toolkit never interprets
// the text: every block is laid out from plain strings and character formats. A link is
// clickable only with a link handler, a safe target and the consent of the surrounding
// `ItsmLinkScope`; each clickable link is its own focus stop, in reading order.

#include <QTextLayout>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/itsm/ui/foundation/link_scope.h"
#include "app/itsm/ui/foundation/markdown_parser.h"
#include "app/itsm/ui/foundation/pressable.h"
#include "app/itsm/ui/theme/itsm_theme.h"

class ItsmGlyph;

// A text style and colour named by their theme tokens, so a theme change restyles the text.
struct ItsmMarkdownStyle {
    ItsmTextStyle ItsmTypography::*style = &ItsmTypography::body;
    QColor ItsmColors::*color = &ItsmColors::textPrimary;
};

class ItsmMarkdown : public QWidget {
public:
    // Receives the parsed address of an activated link. Every caller passes the engine's body
    // link opener, which checks the address again before anything is launched.
    using LinkHandler = std::function<void(const QUrl&)>;

    explicit ItsmMarkdown(QString text = {}, LinkHandler onLink = {}, std::optional<ItsmMarkdownStyle> style = std::nullopt,
                          QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return text_; }
    void setLinkHandler(LinkHandler onLink);
    void setBaseStyle(std::optional<ItsmMarkdownStyle> style);

    // The rendered column (rebuilt on every change).
    QWidget* column() const { return column_; }
    // The column's own hint, never measured at a width of its own (see the column).
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();

    QString text_;
    LinkHandler onLink_;
    std::optional<ItsmMarkdownStyle> style_;
    std::optional<ItsmLinkScope> builtScope_;
    // The theme the blocks were shaped with: an announcement of the same theme keeps them.
    ItsmThemePtr builtTheme_;
    QWidget* column_ = nullptr;
};

// A quoted run of blocks: dashed outline on the layer fill, the envelope when it looks like a
// quoted e-mail. Spoken as one container, "Quoted".
class ItsmQuoteBox : public QWidget {
public:
    ItsmQuoteBox(QWidget* content, const ItsmGlyph* glyph, QWidget* parent = nullptr);
    const ItsmGlyph* glyph() const { return glyph_; }
    QWidget* content() const { return content_; }

    // Some line starts with From, To, Subject, Sent, Date or Attachment(s) and a colon, in any
    // letter case, optionally after "**".
    static bool looksLikeEmail(const QString& text);

    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 10;
    static constexpr int kGlyphSize = 16;
    static constexpr int kGlyphGap = 10;

    // Placed by hand: a box layout would ask the content's height at a second width, and every
    // width costs the quoted text a shaping pass.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int contentInset() const;
    void place();

    QWidget* content_;
    const ItsmGlyph* glyph_;
    QWidget* icon_ = nullptr;
};

// One clickable link inside a block's text: underlined in the link colour on the text's
// baseline, its focus ring in the 2 px band around it.
class _InlineLink : public ItsmPressable {
public:
    _InlineLink(QString label, QFont font, QUrl address, std::function<void()> onTap, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QUrl address() const { return address_; }
    const QFont& font() const { return font_; }
    // The baseline's distance from the widget's top.
    double baseline() const;
    QSize sizeHint() const override;

    // A label broken over lines: one piece per line, each a box of this link (ring band
    // included) and the part of the label in it. Only the pieces are drawn and take the pointer.
    struct Piece {
        QRect box;
        QString text;
    };
    void setPieces(std::vector<Piece> pieces);
    const std::vector<Piece>& pieces() const { return pieces_; }

    static constexpr int kRing = 2;

protected:
    void paintContent(QPainter& painter, const ItsmPressState& state) override;

private:
    QString label_;
    QFont font_;
    QUrl address_;
    std::vector<Piece> pieces_;  // empty: the label on one line
};

// The bullet or number in front of an item, on the item's first line: seen, never spoken. Not a
// text label, which names itself for assistive technology while it is built.
class _MdMarker : public QWidget {
public:
    _MdMarker(QString text, ItsmTextStyle style, QColor color, QWidget* parent = nullptr);
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ItsmTextStyle style_;
    QColor color_;
};

// A bullet or numbered item: the 18-wide marker box at the leading edge, the text filling the
// rest, both at the top. Placed by hand for the same reason as the quote box.
class _MdItemRow : public QWidget {
public:
    _MdItemRow(_MdMarker* marker, QWidget* text, QWidget* parent = nullptr);
    _MdMarker* marker() const { return marker_; }
    QWidget* text() const { return text_; }

    static constexpr int kMarkerWidth = 18;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void place();

    _MdMarker* marker_;
    QWidget* text_;
};

// One piece of a block's text as it is shown.
struct _MdSpan {
    QString text;
    QTextCharFormat format;
    bool link = false;  // shown by an `_InlineLink` laid over it
};

// The text of one block: the spans laid out as one paragraph with the ambient alignment; the
// clickable links are child widgets placed over their spans.
class _MdText : public QWidget {
public:
    _MdText(std::vector<_MdSpan> spans, QFont base, double lineHeight, QWidget* parent = nullptr);
    // The span texts joined, as shown.
    QString shownText() const { return shown_; }
    const std::vector<_MdSpan>& spans() const { return spans_; }
    void addLink(_InlineLink* link) { links_.push_back(link); }
    const std::vector<_InlineLink*>& links() const { return links_; }
    // The number of lines at the present width.
    int lineCount() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Laid {
        int width;
        double height;
        std::unique_ptr<QTextLayout> layout;
    };
    // The paragraph laid out at `width`. The last few widths stay laid out: while a layout
    // settles it asks a width or two besides the one painted, and each new width costs a
    // shaping pass of the whole text.
    const Laid& laidOut(int width) const;
    void forgetLayouts();
    void placeLinks();

    std::vector<_MdSpan> spans_;
    QString shown_;
    QString laidText_;  // link labels do not break: their spaces are no-break spaces here
    QList<QTextLayout::FormatRange> formats_;
    QFont base_;
    double lineHeight_;
    std::vector<std::pair<int, int>> linkRanges_;  // start and length of each link span
    std::vector<_InlineLink*> links_;
    mutable std::vector<Laid> laid_;  // the most recently used last
    mutable std::vector<std::pair<int, int>> heights_;  // width → height, the last few asked
    // The narrowest width known to keep every paragraph on one line, with its height: every
    // wider width breaks no line either and has the same height.
    mutable std::optional<std::pair<int, int>> unbroken_;
    mutable std::optional<QSize> sizeHint_;
};
