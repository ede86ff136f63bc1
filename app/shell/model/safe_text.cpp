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

QString cutAtWord(const QString& text) {
    constexpr qsizetype kTitleMax = 80;
    if (text.size() <= kTitleMax) return text;
    const QString shortened = cut(text, kTitleMax);
    const qsizetype keep = shortened.size() - 1;  // without its "…"
    QString head = text.left(keep);
    if (!text.at(keep).isSpace()) {
        qsizetype space = -1;
        for (qsizetype i = head.size() - 1; i >= 0; --i) {
            if (head.at(i).isSpace()) {
                space = i;
                break;
            }
        }
        if (space > keep / 2) head.truncate(space);
    }
    const auto trailing = [](QChar c) { return c.isSpace() || c == u'.' || c == u',' || c == u';' || c == u':'; };
    while (!head.isEmpty() && trailing(head.back())) head.chop(1);
    return head.isEmpty() ? shortened : head + QChar(0x2026);
}

QString sentences(const QStringList& texts) {
    QString joined;
    for (const QString& piece : texts) {
        const QString trimmed = piece.trimmed();
        if (trimmed.isEmpty()) continue;
        if (!joined.isEmpty()) {
            const QChar last = joined.back();
            const bool ended = last == u'.' || last == u'!' || last == u'?' || last == QChar(0x2026);
            joined += ended ? QStringLiteral(" ") : QStringLiteral(". ");
        }
        joined += trimmed;
    }
    return joined;
}

}  // namespace SafeText
