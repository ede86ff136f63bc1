#include "app/itsm/ui/foundation/rune_limit.h"

#include <algorithm>

#include "app/itsm/model/answers.h"

qsizetype RuneLimitingTextInputFormatter::countRunes(const QString& text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++count)
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    return count;
}

ItsmEditingValue RuneLimitingTextInputFormatter::formatEditUpdate(const ItsmEditingValue&, const ItsmEditingValue& newValue) const {
    if (countRunes(newValue.text) <= maxRunes_) return newValue;
    if (newValue.composing()) return newValue;
    ItsmEditingValue cut;
    cut.text = truncateRunes(newValue.text, std::max(0, maxRunes_));
    const int length = static_cast<int>(cut.text.size());
    const auto clamp = [length](int offset) { return offset < 0 ? offset : std::min(offset, length); };
    cut.selectionBase = clamp(newValue.selectionBase);
    cut.selectionExtent = clamp(newValue.selectionExtent);
    return cut;
}
