#pragma once
// The code-point limit of text input. A surrogate pair is one code point; the text is never cut
// during an input-method composition, so it may pass the limit until the composition ends.

#include <QString>

// Text with its selection and composing range, in UTF-16 units; -1 means none.
struct ItsmEditingValue {
    QString text;
    int selectionBase = -1;
    int selectionExtent = -1;
    int composingStart = -1;
    int composingEnd = -1;

    bool composing() const { return composingStart >= 0 && composingEnd > composingStart; }
    bool operator==(const ItsmEditingValue&) const = default;
};

class RuneLimitingTextInputFormatter {
public:
    explicit RuneLimitingTextInputFormatter(int maxRunes) : maxRunes_(maxRunes) {}

    // `newValue` when within the limit or composing; else its first `maxRunes` code points with
    // the selection clamped to the new length and no composing range.
    ItsmEditingValue formatEditUpdate(const ItsmEditingValue& oldValue, const ItsmEditingValue& newValue) const;

    static qsizetype countRunes(const QString& text);
    int maxRunes() const { return maxRunes_; }

private:
    int maxRunes_;
};
