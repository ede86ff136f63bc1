#pragma once
// Small building blocks the cards share so every card spaces, colours and announces the same
// things the same way: a metadata line, a content-kind pill, a tinted layer box, an inline
// error, the body column and the phrase-to-sentence rule.

#include <QMargins>
#include <QString>
#include <QWidget>

#include <vector>

#include "app/itsm/ui/foundation/glyph.h"

class ItsmTextLabel;

// A trailing full stop unless the phrase already ends in one of ".?!…。？！".
QString asSentence(const QString& text);

class ItsmMetaRow : public QWidget {
public:
    ItsmMetaRow(const ItsmGlyph* glyph, const QString& text, bool alignEnd = false, QWidget* parent = nullptr);
    ItsmTextLabel* label() const { return label_; }
    ItsmIcon* icon() const { return icon_; }

protected:
    bool event(QEvent* event) override;

private:
    ItsmIcon* icon_ = nullptr;
    ItsmTextLabel* label_ = nullptr;
};

class ItsmPill : public QWidget {
public:
    ItsmPill(const ItsmGlyph& glyph, QString text, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const ItsmGlyph* glyph_;
    QString text_;
};

class ItsmLayerBox : public QWidget {
public:
    ItsmLayerBox(QWidget* child, QMargins padding, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Announced as it appears.
class InlineError : public QWidget {
public:
    explicit InlineError(const QString& message, QWidget* parent = nullptr);
    ItsmTextLabel* label() const { return label_; }

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    ItsmIcon* icon_ = nullptr;
    ItsmTextLabel* label_ = nullptr;
};

// Children stretched across the width, absent entries skipped, 12 pixels between the rest; as
// tall as their wrapped text needs at the width they get.
class BodyColumn : public QWidget {
public:
    explicit BodyColumn(const std::vector<QWidget*>& children, QWidget* parent = nullptr);
    static constexpr int kGap = 12;
};
