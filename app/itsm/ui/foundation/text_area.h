#pragma once
// The one multi-line text input: a frameless plain-text editor inside the painted box of the
// theme, with the focus bar along its bottom, an error look, a hint while empty, a limit in code
// points enforced on every committed change, and Ctrl+Enter as submit when the owner wants it.
// The owner holds the text: `setText` with another text replaces the editor's and puts the
// caret at the end; the same text leaves selection and composition alone.

#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/ui/foundation/rune_limit.h"

class QPlainTextEdit;

struct ItsmTextAreaOptions {
    QString semanticLabel;
    QString hintText;
    int maxRunes = 2000;
    int minLines = 1;
    int maxLines = 1;
    bool error = false;
};

class ItsmTextArea : public QWidget {
public:
    explicit ItsmTextArea(QString text = {}, ItsmTextAreaOptions options = {}, QWidget* parent = nullptr);
    ~ItsmTextArea() override;

    void setText(const QString& text);
    QString text() const;
    void setOnChanged(std::function<void(const QString&)> onChanged) { onChanged_ = std::move(onChanged); }
    // Absent: Ctrl+Enter is an ordinary key.
    void setOnSubmit(std::function<void()> onSubmit) { onSubmit_ = std::move(onSubmit); }
    void setError(bool error);
    bool error() const { return options_.error; }
    void setHintText(const QString& hint);
    void setMaxRunes(int maxRunes);
    void setLines(int minLines, int maxLines);
    const ItsmTextAreaOptions& options() const { return options_; }

    // The editor that takes the focus (the area's focus proxy).
    QPlainTextEdit* editor() const { return editor_; }
    // Whether an input-method composition is in progress.
    bool composing() const { return composing_; }
    // The bottom bar as drawn now: its height and colour.
    int barHeight() const;
    QColor barColor() const;
    QColor outlineColor() const;

    static constexpr int kPaddingH = 11;
    static constexpr int kPaddingV = 10;
    static constexpr int kDocumentMargin = 1;
    static constexpr int kScrollPadding = 20;  // kept around the caret when it is brought into view

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyTheme();
    void committedChange();
    int visibleLines(int width) const;
    int wrappedLines(int width) const;
    void linesChanged();
    void keepCaretPadded();

    ItsmTextAreaOptions options_;
    QPlainTextEdit* editor_;
    std::function<void(const QString&)> onChanged_;
    std::function<void()> onSubmit_;
    ItsmEditingValue last_;
    bool composing_ = false;
    bool applying_ = false;
    bool keyboardFocus_ = false;
};
