/*
 * Decodes in two stages: literal runs and escapes are first gathered as one string of bytes, which
 * is then read as UTF-8. A character may thus be spread over several escapes, as in "%C3%A9".
 */
#include "app/itsm/model/percent_decode.h"

#include <QByteArray>
#include <QStringDecoder>

namespace {

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

}  // namespace

std::optional<QString> percentDecodeStrict(QStringView text) {
    if (!text.isValidUtf16()) return std::nullopt;
    // The shortcut for text without escapes keeps the NUL rule too.
    if (!text.contains(u'%')) return text.contains(QChar(0)) ? std::nullopt : std::optional<QString>(text.toString());
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != u'%') {
            qsizetype end = i;
            while (end < text.size() && text[end] != u'%') ++end;
            bytes += text.mid(i, end - i).toUtf8();
            i = end;
            continue;
        }
        // Both digits must lie inside the text, so a trailing "%4" is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
    }
    if (bytes.contains('\0')) return std::nullopt;
    // Stateless makes a sequence cut off at the end, such as a lone "%C3", an error instead of
    // input still awaited.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The conversion to `QString` is what runs the decoder, so `hasError` has to come after it.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}
