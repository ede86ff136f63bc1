#pragma once
// A tolerant reader of SVG path data into a QPainterPath: implicit repeats, relative forms,
// smooth-curve reflection and elliptical arcs. It never fails: at the first bad token it stops
// and keeps what was drawn. Only the app's own constant glyph data is read with it.

#include <QPainterPath>
#include <QString>

// The tokenizer over one path text.
class _PathTokens {
public:
    explicit _PathTokens(const QString& text) : text_(text) {}

    // One ASCII command letter, or 0 (nothing consumed).
    char16_t command();
    // [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)? as a prefix; on no match (or a value that is not
    // finite) sets `error` and answers 0.
    double number();
    // "0" or "1"; anything else sets `error` and answers false.
    bool flag();
    void _skip();

    bool error() const { return error_; }
    bool atEnd() const { return position_ >= text_.size(); }
    // Whether the next character may begin a number.
    bool atNumber() const;

private:
    const QString& text_;
    qsizetype position_ = 0;
    bool error_ = false;
};

QPainterPath parseSvgPath(const QString& data);
