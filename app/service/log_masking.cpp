#include "app/service/log_masking.h"

#include <QRegularExpression>

namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
const QString kHidden = QStringLiteral("<hidden>");

QRegularExpression compiled(const QString& pattern, QRegularExpression::PatternOptions options = {}) {
    QRegularExpression expression(pattern, options);
    expression.optimize();
    return expression;
}

// Replaces every match of `expression` in `text` by what `replacement` makes of it.
template <typename Replacement>
QString replaceEach(const QString& text, const QRegularExpression& expression, Replacement replacement) {
    QString out;
    qsizetype copied = 0;
    auto matches = expression.globalMatch(text);
    if (!matches.hasNext()) return text;
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(text).mid(copied, match.capturedStart() - copied);
        out += replacement(match);
        copied = match.capturedEnd();
    }
    out += QStringView(text).mid(copied);
    return out;
}

// --- PEM blocks -----------------------------------------------------------------------------
const QString kPemOpening = QStringLiteral("-----BEGIN ");

QString maskPem(const QString& text) {
    if (!text.contains(kPemOpening)) return text;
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
    if (!text.contains(QStringLiteral("://"))) return text;
    static const QRegularExpression userInfo =
        compiled(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#:@]*:)[^\s/?#@]+@)"));
    return replaceEach(text, userInfo, [](const QRegularExpressionMatch& m) {
        return m.captured(1) + kHidden + QStringLiteral("@");
    });
}

bool mentionsSecret(const QString& lowered) {
    static const QString words[] = {QStringLiteral("token"),  QStringLiteral("access"),  QStringLiteral("refresh"),
                                    QStringLiteral("key"),    QStringLiteral("cookie"),  QStringLiteral("session"),
                                    QStringLiteral("auth"),   QStringLiteral("secret"),  QStringLiteral("passw"),
                                    QStringLiteral("csrf"),   QStringLiteral("\"at\""),  QStringLiteral("'at'")};
    for (const QString& word : words) {
        if (lowered.contains(word)) return true;
    }
    return false;
}

QString maskPairs(const QString& text) {
    static const QRegularExpression pair =
        compiled(QStringLiteral(R"((?<![\w.-])([\w.-]{1,80}=)([^\s;,&"'}\])<]+))"));
    static const QRegularExpression secretName = compiled(kSecretWords, kCaseless);
    return replaceEach(text, pair, [](const QRegularExpressionMatch& m) {
        const QString name = m.captured(1);
        return secretName.match(name).hasMatch() ? name + kHidden : m.captured(0);
    });
}

QString maskFieldsAndPairs(const QString& text) {
    QString masked = maskUrlPasswords(text);
    const QString lowered = masked.toLower();
    if (!mentionsSecret(lowered)) return masked;
    masked = maskCookieLines(masked);
    masked = _maskFields(masked, masked.toLower());
    if (masked.contains(u'=')) masked = maskPairs(masked);
    return masked;
}

// --- tokens and keys standing alone ---------------------------------------------------------
QString maskBearer(const QString& text) {
    if (!text.contains(QStringLiteral("bearer"), Qt::CaseInsensitive)) return text;
    static const QRegularExpression bearer =
        compiled(QStringLiteral(R"(\bbearer\s+(?!<hidden>)[^\s,;"'}\])]+)"), kCaseless);
    return replaceEach(text, bearer, [](const QRegularExpressionMatch&) { return QStringLiteral("Bearer <hidden>"); });
}

QString maskJwt(const QString& text) {
    if (!text.contains(QStringLiteral("eyJ"))) return text;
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

QString maskWireGuardKeys(const QString& text) {
    if (!text.contains(u'=')) return text;
    static const QRegularExpression key =
        compiled(QStringLiteral(R"((?<![A-Za-z0-9+/])[A-Za-z0-9+/]{43}=(?![A-Za-z0-9+/=]))"));
    return replaceEach(text, key, [](const QRegularExpressionMatch&) { return kHidden; });
}

}  // namespace

QString _maskFields(const QString& text, const QString& lowered) {
    static const QRegularExpression onLowered = compiled(fieldPattern(QStringLiteral("[a-z0-9]")));
    static const QRegularExpression onText = compiled(fieldPattern(QStringLiteral("[A-Za-z0-9]")), kCaseless);
    if (lowered.size() == text.size()) {
        // Matched on the lower-cased copy, rebuilt from the text itself: names keep their case.
        QString out;
        qsizetype copied = 0;
        auto matches = onLowered.globalMatch(lowered);
        if (!matches.hasNext()) return text;
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            out += QStringView(text).mid(copied, match.capturedStart() - copied);
            out += hiddenValue(text, match);
            copied = match.capturedEnd();
        }
        out += QStringView(text).mid(copied);
        return out;
    }
    return replaceEach(text, onText, [&text](const QRegularExpressionMatch& m) { return hiddenValue(text, m); });
}

namespace log_masking_detail {

const std::vector<MaskingStep>& maskingSteps() {
    static const std::vector<MaskingStep> steps = {maskPem, maskFieldsAndPairs, maskBearer, maskJwt,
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
