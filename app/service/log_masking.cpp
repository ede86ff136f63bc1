#include "app/service/log_masking.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringMatcher>

#include <algorithm>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
const QString kHidden = QStringLiteral("<hidden>");

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    QRegularExpression expression(pattern, options);
    expression.optimize();
    return expression;
}

// The text lower-cased; ASCII text (nearly every log line) takes a quick path.
QString lowerCased(const QString& text) {
    const QChar* chars = text.constData();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (chars[i].unicode() >= 0x80) return text.toLower();
    }
    QString out(text.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = chars[i].unicode();
        to[i] = QChar(c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c);
    }
    return out;
}

// A lower-cased text as bytes for word searches: each unit becomes one byte and only ASCII
// units become ASCII bytes, so an ASCII word is found exactly where the text holds it.
struct LoweredBytes {
    explicit LoweredBytes(const QString& lowered) : bytes(lowered.toLatin1()) {}
    bool holdsAny(std::initializer_list<std::string_view> words) const {
        const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        for (std::string_view word : words) {
            if (view.find(word) != std::string_view::npos) return true;
        }
        return false;
    }
    QByteArray bytes;
};

// Whether `text` holds `word`; the matcher is built once per word (callers keep it static).
bool holds(const QStringMatcher& word, const QString& text) { return word.indexIn(text) >= 0; }

// Replaces every match of `expression` found in `matchedOn` (the text itself, or a copy of the
// same length) by what `replacement` makes of it, copying the rest from `text`.
template <typename Replacement>
QString replaceEachMatchedOn(const QString& text, const QString& matchedOn, const QRegularExpression& expression,
                             Replacement replacement) {
    auto matches = expression.globalMatch(matchedOn);
    if (!matches.hasNext()) return text;
    QString out;
    qsizetype copied = 0;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += replacement(match);
        copied = match.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

template <typename Replacement>
QString replaceEach(const QString& text, const QRegularExpression& expression, Replacement replacement) {
    return replaceEachMatchedOn(text, text, expression, replacement);
}

// --- PEM blocks -----------------------------------------------------------------------------
QString maskPem(const QString& text) {
    static const QStringMatcher opening(QStringLiteral("-----BEGIN "));
    if (!holds(opening, text)) return text;
    static const QRegularExpression block =
        compiled(QStringLiteral(R"((-----BEGIN ([A-Z0-9 ]{1,40})-----)[\s\S]*?(-----END \2-----))"));
    static const QRegularExpression armour = compiled(QStringLiteral(R"(-----BEGIN [A-Z0-9 ]{1,40}-----)"));
    const QString whole = replaceEach(text, block, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + QStringLiteral(" <hidden> ") + m.captured(3);
    });
    auto lines = armour.globalMatch(whole);
    while (lines.hasNext()) {
        const QRegularExpressionMatch line = lines.next();
        if (QStringView(whole).mid(line.capturedEnd()).startsWith(u" <hidden>")) continue;
        // A block without its END line: nothing after its BEGIN line can be trusted.
        return whole.left(line.capturedStart()) + line.captured(0) + QStringLiteral(" <hidden>");
    }
    return whole;
}

// --- secret fields and pairs ----------------------------------------------------------------
const QString kNames = QStringLiteral(
    R"((?:access|refresh|id|auth)[_-]?token|token|access|refresh|private[_ ]?key|preshared[_ ]?key|set-cookie|)"
    R"(cookies?|user[_-]?session[_-]?id|session[_-]?(?:id|key|token)|csrf[_-]?token|authorization|x-api-key|)"
    R"(api[_-]?key|user[_-]?key|key[_-]?value|client[_-]?secret|secret|passw(?:or)?d)");
// Names that make a pair or a quoted member secret wherever they stand inside the name.
const QString kSecretWords =
    QStringLiteral(R"(session|token|csrf|secret|passw|api[_-]?key|private[_-]?key|preshared)");

QString fieldPattern(const QString& letterOrDigit) {
    const QString quotedName = QStringLiteral(R"((?:%1|at|[\w.-]{0,80}?(?:%2)[\w.-]{0,80}?))").arg(kNames, kSecretWords);
    const QString name = QStringLiteral(R"((?:"%1"|'%1'|(?<!%2)(?:%3)))").arg(quotedName, letterOrDigit, kNames);
    const QString value = QStringLiteral(
        R"(("(?:[^"\\\r\n]|\\.)*"|'(?:[^'\\\r\n]|\\.)*'|\{[^{}]*\}|\[[^\[\]]*\]|)"
        R"((?:bearer|basic|digest|token)\s+[^\s,;"'}\])]+|["'][^\r\n]*|[^\s,;&"'}\])]+))");
    return QStringLiteral(R"((%1\s*[:=]\s*))").arg(name) + value;
}

QString hiddenValue(const QString& original, const QRegularExpressionMatch& match) {
    const QChar first = original.at(match.capturedStart(2));
    const QString quote = (first == u'"' || first == u'\'') ? QString(first) : QString();
    return original.mid(match.capturedStart(1), match.capturedLength(1)) + quote + kHidden + quote;
}

// A Cookie or Set-Cookie field holds several cookies separated by ";": hide to the line's end.
// The blanks are taken whole, so a value already hidden is recognised and left alone.
QString maskCookieLines(const QString& text) {
    static const QRegularExpression cookie = compiled(
        QStringLiteral(R"((?<![A-Za-z0-9"'])((?:set-cookie|cookies?)\s*+[:=]\s*+)(?!["'{\[<])([^\r\n]+))"), kCaseless);
    return replaceEach(text, cookie, [](const QRegularExpressionMatch& m) { return m.captured(1) + kHidden; });
}

// "https://user:password@host": the password goes.
QString maskUrlPasswords(const QString& text) {
    static const QStringMatcher scheme(QStringLiteral("://"));
    if (!holds(scheme, text)) return text;
    static const QRegularExpression userInfo =
        compiled(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#:@]*:)[^\s/?#@]+@)"));
    return replaceEach(text, userInfo, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + kHidden + QStringLiteral("@");
    });
}

// The words that make a text worth checking for secret fields and pairs.
bool mentionsSecret(const LoweredBytes& lowered) {
    return lowered.holdsAny({"token", "access", "refresh", "key", "cookie", "session", "auth", "secret", "passw",
                             "csrf", "\"at\"", "'at'"});
}

// Every field name holds one of these: without them no field can match. ("auth" alone names
// no field: the names with it also hold "token" or are "authorization".)
bool mayHoldField(const LoweredBytes& lowered) {
    return lowered.holdsAny({"token", "access", "refresh", "key", "cookie", "session", "authorization", "secret",
                             "passw", "csrf", "preshared", "\"at\"", "'at'"});
}

// Every secret pair's name holds one of these.
bool mayHoldSecretPair(const LoweredBytes& lowered) {
    return lowered.holdsAny({"session", "token", "csrf", "secret", "passw", "key", "preshared"});
}

// A pair's name is secret when it holds a secret word (any case).
bool isSecretPairName(const QString& name) {
    const QString lowered = lowerCased(name);
    if (!mayHoldSecretPair(LoweredBytes(lowered))) return false;
    static const QRegularExpression secretName = compiled(kSecretWords);
    return secretName.match(lowered).hasMatch();
}

QString maskPairs(const QString& text) {
    static const QRegularExpression pair =
        compiled(QStringLiteral(R"((?<![\w.-])([\w.-]{1,80}+=)([^\s;,&"'}\])<]+))"));
    return replaceEach(text, pair, [](const QRegularExpressionMatch& m) {
        const QString name = m.captured(1);
        return isSecretPairName(name) ? name + kHidden : m.captured(0);
    });
}

QString maskFieldsAndPairs(const QString& text) {
    QString masked = maskUrlPasswords(text);
    QString lowered = lowerCased(masked);
    LoweredBytes bytes(lowered);
    if (!mentionsSecret(bytes)) return masked;
    if (bytes.holdsAny({"cookie"})) {
        masked = maskCookieLines(masked);
        lowered = lowerCased(masked);
        bytes = LoweredBytes(lowered);
    }
    if (mayHoldField(bytes)) {
        masked = _maskFields(masked, lowered);
        bytes = LoweredBytes(lowerCased(masked));
    }
    if (masked.contains(u'=') && mayHoldSecretPair(bytes)) masked = maskPairs(masked);
    return masked;
}

// --- tokens and keys standing alone ---------------------------------------------------------
QString maskBearer(const QString& text) {
    if (!LoweredBytes(lowerCased(text)).holdsAny({"bearer"})) return text;
    static const QRegularExpression bearer =
        compiled(QStringLiteral(R"(\bbearer\s+(?!<hidden>)[^\s,;"'}\])]+)"), kCaseless);
    return replaceEach(text, bearer, [](const QRegularExpressionMatch&) { return QStringLiteral("Bearer <hidden>"); });
}

QString maskJwt(const QString& text) {
    static const QStringMatcher opening(QStringLiteral("eyJ"));
    if (!holds(opening, text)) return text;
    static const QRegularExpression jwt = compiled(QStringLiteral(R"((?<![\w-])eyJ[\w-]{4,}\.[\w-]{4,}(?:\.[\w-]*)?)"));
    return replaceEach(text, jwt, [](const QRegularExpressionMatch&) { return kHidden; });
}

bool hasDigitUnderscore(const QString& text) {
    for (qsizetype i = text.indexOf(u'_'); i > 0; i = text.indexOf(u'_', i + 1)) {
        if (text.at(i - 1).isDigit()) return true;
    }
    return false;
}

QString maskEnrolmentKeys(const QString& text) {
    if (!hasDigitUnderscore(text)) return text;
    static const QRegularExpression key =
        compiled(QStringLiteral(R"((?<![A-Za-z0-9])\d{1,10}_[0-9A-Za-z][0-9A-Za-z-]{19,})"));
    return replaceEach(text, key, [](const QRegularExpressionMatch&) { return kHidden; });
}

bool isKeyCharacter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// Whether some "=" follows 43 key characters: only then can a WireGuard key stand there.
bool mayHoldWireGuardKey(const QString& text) {
    for (qsizetype at = text.indexOf(u'=', 43); at >= 0; at = text.indexOf(u'=', at + 1)) {
        qsizetype run = 0;
        while (run < 43 && isKeyCharacter(text.at(at - 1 - run))) ++run;
        if (run == 43) return true;
    }
    return false;
}

QString maskWireGuardKeys(const QString& text) {
    if (!mayHoldWireGuardKey(text)) return text;
    static const QRegularExpression key =
        compiled(QStringLiteral(R"((?<![A-Za-z0-9+/])[A-Za-z0-9+/]{43}=(?![A-Za-z0-9+/=]))"));
    return replaceEach(text, key, [](const QRegularExpressionMatch&) { return kHidden; });
}

// --- values this process knows to be secret -------------------------------------------------
struct ExactValues {
    std::mutex mutex;
    std::shared_ptr<const QStringList> values = std::make_shared<const QStringList>();
};

ExactValues& exactValues() {
    static ExactValues held;
    return held;
}

QString maskExactValues(const QString& text) {
    std::shared_ptr<const QStringList> values;
    {
        std::lock_guard lock(exactValues().mutex);
        values = exactValues().values;
    }
    QString masked = text;
    for (const QString& value : *values) masked.replace(value, kHidden);
    return masked;
}

}  // namespace

void addMaskedValue(const QString& given) {
    const QString value = given.trimmed();
    // One or two characters are no secret, and hiding them would blank letters of every line.
    if (value.size() < kMinMaskedValueLength) return;
    std::lock_guard lock(exactValues().mutex);
    if (exactValues().values->contains(value)) return;
    auto grown = std::make_shared<QStringList>(*exactValues().values);
    grown->append(value);
    // The longest first, so a value holding another is hidden whole.
    std::sort(grown->begin(), grown->end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    exactValues().values = std::move(grown);
}

QString _maskFields(const QString& text, const QString& lowered) {
    static const QRegularExpression onLowered = compiled(fieldPattern(QStringLiteral("[a-z0-9]")));
    static const QRegularExpression onText = compiled(fieldPattern(QStringLiteral("[A-Za-z0-9]")), kCaseless);
    const auto hide = [&text](const QRegularExpressionMatch& m) { return hiddenValue(text, m); };
    // Matched on the lower-cased copy, rebuilt from the text itself: names keep their case.
    if (lowered.size() == text.size()) return replaceEachMatchedOn(text, lowered, onLowered, hide);
    return replaceEach(text, onText, hide);
}

namespace log_masking_detail {

const std::vector<MaskingStep>& maskingSteps() {
    static const std::vector<MaskingStep> steps = {maskExactValues, maskPem, maskFieldsAndPairs, maskBearer, maskJwt,
                                                   maskEnrolmentKeys, maskWireGuardKeys};
    return steps;
}

QString runMaskingSteps(const QString& text, const std::vector<MaskingStep>& steps) {
    try {
        QString masked = text;
        for (const MaskingStep& step : steps) masked = step(masked);
        return masked;
    } catch (...) {
        return QString::fromLatin1(kUncheckedLogText);
    }
}

}  // namespace log_masking_detail

QString maskSecrets(const QString& text) {
    return log_masking_detail::runMaskingSteps(text, log_masking_detail::maskingSteps());
}

QString redactUserFolders(const QString& text) {
    static const QRegularExpression userFolder = compiled(
        QStringLiteral(R"(((?:[A-Za-z]:[\\/]+Users[\\/]+)|(?:(?<![\w.-])/(?:home|Users)/))[^\\/\s]+)"), kCaseless);
    QString out = text;
    out.replace(userFolder, QStringLiteral("\\1<user>"));
    return out;
}

QString redactForLog(const QString& text) {
    static const QRegularExpression jwt = compiled(QStringLiteral(R"(eyJ[\w-]{4,}\.[\w-]+(\.[\w-]+)?)"));
    static const QRegularExpression bearer = compiled(QStringLiteral(R"(bearer\s+\S+)"), kCaseless);
    static const QRegularExpression pair = compiled(
        QStringLiteral(R"(\b(access[_-]?token|refresh[_-]?token|token|set-cookie|cookie|usersessionid|session[_-]?id|)"
                       R"(authorization|password|secret|api[_-]?key|user[_-]?key|answers?)(["']?\s*[=:]\s*)[^\s,;&]+)"),
        kCaseless);
    static const QRegularExpression query = compiled(QStringLiteral(R"((https?://[^\s?#]+)[?#]\S*)"), kCaseless);
    static const QRegularExpression email = compiled(QStringLiteral(R"([\w.+-]+@[\w-]+(\.[\w-]+)+)"));
    static const QRegularExpression longKey = compiled(QStringLiteral(R"([A-Za-z0-9+/_-]{40,}={0,2})"));
    static const QRegularExpression lineBreaks = compiled(QStringLiteral(R"([\r\n]+)"));

    QString out = text;
    out.replace(jwt, QStringLiteral("<redacted>"));
    out.replace(bearer, QStringLiteral("Bearer <redacted>"));
    out.replace(pair, QStringLiteral("\\1\\2<redacted>"));
    out.replace(query, QStringLiteral("\\1?<redacted>"));
    out = redactUserFolders(out);
    out.replace(email, QStringLiteral("<email>"));
    out.replace(longKey, QStringLiteral("<redacted>"));
    out.replace(lineBreaks, QStringLiteral(" "));
    out = out.trimmed();
    if (out.size() > 300) out = out.left(300) + QStringLiteral("...");
    return out;
}
