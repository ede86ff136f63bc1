#include "app/itsm/ui/foundation/bidi_text.h"

#include <algorithm>

namespace {

constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopDirectionalIsolate(0x2069);

}  // namespace

namespace ItsmBidi {

bool isExplicitFormatting(QChar unit) {
    const char16_t u = unit.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

bool isDirectionalMark(QChar unit) {
    const char16_t u = unit.unicode();
    return u == 0x200E || u == 0x200F || u == 0x061C;
}

QString neutralised(const QString& text) {
    // A plain pass over the code units: every character concerned is in the basic plane, so a
    // surrogate, paired or lone, is never one of them and passes unchanged.
    if (std::none_of(text.cbegin(), text.cend(), isExplicitFormatting)) return text;
    QString kept = text;
    kept.removeIf(isExplicitFormatting);
    return kept;
}

QString exposed(const QString& text) {
    const auto shown = [](QChar unit) { return isExplicitFormatting(unit) || isDirectionalMark(unit); };
    if (std::none_of(text.cbegin(), text.cend(), shown)) return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar unit : text) {
        if (!shown(unit)) {
            out += unit;
            continue;
        }
        out += u'\u27EA';
        out += QStringLiteral("U+");
        out += QString::number(unit.unicode(), 16).toUpper().rightJustified(4, u'0');
        out += u'\u27EB';
    }
    return out;
}

QString isolated(const QString& text) {
    if (text.isEmpty()) return text;
    return kFirstStrongIsolate + neutralised(text) + kPopDirectionalIsolate;
}

QString isolatedName(const QString& name) { return isolated(exposed(name)); }

QString joined(const QStringList& parts, const QString& separator) {
    QString out;
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!out.isEmpty()) out += separator;
        out += isolated(part);
    }
    return out;
}

}  // namespace ItsmBidi
