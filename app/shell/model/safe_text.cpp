#include "app/shell/model/safe_text.h"

namespace SafeText {
namespace {

bool allowedInXml(char32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

QString xmlChars(const QString& text) {
    QString kept;
    bool dropped = false;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        const QChar unit = text.at(i);
        qsizetype width = 1;
        char32_t codePoint = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1));
            width = 2;
        }
        if (allowedInXml(codePoint)) {
            if (dropped) kept.append(text.constData() + i, width);
        } else if (!dropped) {
            dropped = true;
            kept.reserve(size);
            kept.append(text.constData(), i);
        }
        i += width;
    }
    return dropped ? kept : text;
}

QString cut(const QString& text, qsizetype max) {
    if (max < 1) max = 1;
    if (text.size() <= max) return text;
    qsizetype keep = max - 1;
    if (keep >= 1 && text.at(keep - 1).isHighSurrogate()) keep -= 1;
    return text.left(keep) + QChar(0x2026);
}

}  // namespace SafeText
