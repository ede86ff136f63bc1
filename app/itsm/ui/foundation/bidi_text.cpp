#include "app/itsm/ui/foundation/bidi_text.h"

#include <algorithm>
#include <vector>

namespace {

constexpr QChar kFirstStrongIsolate(0x2068);
constexpr QChar kPopDirectionalIsolate(0x2069);

void appendTag(QString& out, QChar unit) {
    out += u'\u27EA';
    out += QStringLiteral("U+");
    out += QString::number(unit.unicode(), 16).toUpper().rightJustified(4, u'0');
    out += u'\u27EB';
}

// A word, marks left out, with a dot between two of its characters or a path separator.
bool looksLikeFileName(QStringView word) {
    qsizetype seen = 0;
    bool dotAfterFirst = false;
    for (const QChar unit : word) {
        if (ItsmBidi::isDirectionalMark(unit) || ItsmBidi::isExplicitFormatting(unit)) continue;
        if (unit == u'/' || unit == u'\\') return true;
        if (dotAfterFirst && unit != u'.' && !unit.isPunct()) return true;
        if (unit == u'.' && seen > 0) dotAfterFirst = true;
        ++seen;
    }
    return false;
}

template <typename Shown>
QString tagged(const QString& text, Shown shown) {
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (shown(i)) {
            appendTag(out, text.at(i));
        } else {
            out += text.at(i);
        }
    }
    return out;
}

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
    return tagged(text, [&text, &shown](qsizetype i) { return shown(text.at(i)); });
}

QString exposedInText(const QString& text, OwnIsolates isolates) {
    const auto own = [isolates](QChar unit) {
        return isolates == OwnIsolates::kept && (unit == kFirstStrongIsolate || unit == kPopDirectionalIsolate);
    };
    const auto concerned = [&own](QChar unit) { return (isExplicitFormatting(unit) && !own(unit)) || isDirectionalMark(unit); };
    if (std::none_of(text.cbegin(), text.cend(), concerned)) return text;
    // One look at each word, so a long word full of marks stays one pass.
    std::vector<bool> shown(static_cast<size_t>(text.size()), false);
    qsizetype wordStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text.at(i).isSpace()) continue;
        const QStringView word = QStringView(text).mid(wordStart, i - wordStart);
        const bool nameLike = looksLikeFileName(word);
        for (qsizetype j = wordStart; j < i; ++j) {
            const QChar unit = text.at(j);
            shown[static_cast<size_t>(j)] = (isExplicitFormatting(unit) && !own(unit)) || (nameLike && isDirectionalMark(unit));
        }
        wordStart = i + 1;
    }
    return tagged(text, [&shown](qsizetype i) { return shown[static_cast<size_t>(i)]; });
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

QString openIsolatesAt(const QString& text, qsizetype position) {
    std::vector<qsizetype> open;
    const qsizetype end = std::min(position, text.size());
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u >= 0x2066 && u <= 0x2068) open.push_back(i);
        else if (u == 0x2069 && !open.empty()) open.pop_back();
    }
    QString initiators;
    for (const qsizetype at : open) {
        if (text.at(at).unicode() != 0x2068) {
            initiators += text.at(at);
            continue;
        }
        // The first strong character of the content, nested isolates skipped, up to its pop.
        bool rightToLeft = false;
        int depth = 0;
        for (qsizetype i = at + 1; i < text.size(); ++i) {
            const QChar::Direction direction = text.at(i).direction();
            if (direction == QChar::DirLRI || direction == QChar::DirRLI || direction == QChar::DirFSI) {
                ++depth;
            } else if (direction == QChar::DirPDI) {
                if (depth == 0) break;
                --depth;
            } else if (depth == 0 && (direction == QChar::DirL || direction == QChar::DirR || direction == QChar::DirAL)) {
                rightToLeft = direction != QChar::DirL;
                break;
            }
        }
        initiators += QChar(rightToLeft ? 0x2067 : 0x2066);
    }
    return initiators;
}

}  // namespace ItsmBidi
