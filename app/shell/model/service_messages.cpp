#include "app/shell/model/service_messages.h"

#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/shell/model/safe_text.h"

namespace ServiceMessageClassifier {
namespace {

constexpr qsizetype kMaxUnits = 1000;

// Built once; without the Unicode-properties option, so `\b` keeps its ASCII meaning.
const QRegularExpression& words() {
    static const QRegularExpression pattern(QStringLiteral("[a-z0-9]+"));
    return pattern;
}
const QRegularExpression& clauseBreaks() {
    static const QRegularExpression pattern(QStringLiteral("[.!?;:\\n]+"));
    return pattern;
}
// The control characters: U+0000–U+0008, U+000B–U+001F and U+007F–U+009F (tab and line feed
// stay). Removed in a plain pass over the code units: the regular-expression engine gives up at
// a lone surrogate, which would leave every control character after it in place.
bool isControl(QChar unit) {
    const char16_t u = unit.unicode();
    return u <= 0x08 || (u >= 0x0B && u <= 0x1F) || (u >= 0x7F && u <= 0x9F);
}
const QRegularExpression& offPhrase() {
    static const QRegularExpression pattern(QStringLiteral(
        "\\b(turned off|switched off|is off|protection off|disabled|stopped|suspended|is down|not running)\\b"));
    return pattern;
}
const QRegularExpression& unblocked() {
    static const QRegularExpression pattern(QStringLiteral("\\b(unblocked|no longer blocked|no longer denied|not blocked)\\b"));
    return pattern;
}
const QRegularExpression& notAllowed() {
    static const QRegularExpression pattern(QStringLiteral("\\bnot allowed\\b"));
    return pattern;
}
const QRegularExpression& wifi() {
    static const QRegularExpression pattern(QStringLiteral("\\bwi-?fi\\b"));
    return pattern;
}
const QRegularExpression& action() {
    static const QRegularExpression pattern(
        QStringLiteral("\\b(could not|couldn't|cannot|can't|unable to|failed|not removed|restart|reboot|disconnect|"
                       "do not open|don't open|action required|contact|sign in again|shut down)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

using WordSet = QSet<QString>;

const WordSet kThreatWords{"edr",    "ransomware", "trojan",    "virus",     "viruses",  "malware",
                           "malicious", "threat",  "threats",   "spyware",   "worm",     "rootkit",
                           "exploit", "infected",  "infection", "infections", "phishing", "suspicious"};
const WordSet kNegators{"no", "0", "zero", "without", "none"};
const WordSet kBenignFollowers{"protection", "monitoring", "definition", "definitions", "scan",     "scans",   "scanner",
                               "scanning",   "enabled",    "updated",    "update",      "updates",  "running", "signature",
                               "signatures", "database",   "engine",     "free",        "cleared",  "shield"};
const WordSet kRunningStates{"on", "running", "enabled", "active"};
const WordSet kProtectionWords{"protection", "edr",        "antivirus", "defender",  "firewall",
                               "bitlocker",  "encryption", "tamper",    "monitoring"};
const WordSet kOffConnectors{"on",       "in",       "at",         "by",      "for",       "and",          "or",
                             "because",  "due",      "after",      "while",   "since",     "during",       "unexpectedly",
                             "working",  "responding", "now",      "again",   "temporarily", "automatically", "completely",
                             "from",     "with"};
const WordSet kBlockWords{"block", "blocked", "blocking", "denied", "prevented"};
const WordSet kPeripheralWords{"bluetooth", "camera", "webcam", "printer", "printers", "serial",
                               "portable",  "ethernet", "wired", "mtp",    "phone",    "smartphone"};
const WordSet kDataWords{"dlp", "upload", "uploading", "uploads", "file", "files",
                         "copy", "copying", "clipboard", "sensitive", "print", "printing"};
const WordSet kAppWords{"application", "applications", "app",        "apps",     "exe",        "program",
                        "process",     "installation", "installing", "install",  "executable", "software"};
const WordSet kDeviceWords{"device", "devices", "port",  "ports",     "network",   "share",
                           "sharing", "storage", "drive", "removable", "peripheral"};
const WordSet kViolationWords{"sensitive",    "violation",    "violates",  "violated",
                              "unauthorized", "unauthorised", "intrusion", "compromised"};

bool isThreatWord(const QString& word) {
    return kThreatWords.contains(word) || word.startsWith(QLatin1String("quarantin"));
}

QStringList wordsIn(QStringView text) {
    QStringList found;
    QRegularExpressionMatchIterator it = words().globalMatch(text);
    while (it.hasNext()) found << it.next().captured(0);
    return found;
}

bool anyIn(const WordSet& present, const WordSet& wanted) {
    const WordSet& smaller = present.size() < wanted.size() ? present : wanted;
    const WordSet& larger = present.size() < wanted.size() ? wanted : present;
    for (const QString& word : smaller) {
        if (larger.contains(word)) return true;
    }
    return false;
}

}  // namespace

QString clean(const QString& text) {
    QString cleaned = text;
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    cleaned.removeIf(isControl);
    cleaned = SafeText::xmlChars(cleaned).trimmed();
    // The notice quotes names chosen by whoever made the file or device: their reordering
    // characters are shown, so a name cannot pass for another type. Cut before and after, so
    // the work stays bounded and the tags count.
    return SafeText::cut(ItsmBidi::exposedInText(SafeText::cut(cleaned, kMaxUnits)), kMaxUnits);
}

QSet<QString> _realThreats(const QList<QStringList>& clauseWords) {
    QSet<QString> real;
    for (const QStringList& clause : clauseWords) {
        const qsizetype size = clause.size();
        for (qsizetype i = 0; i < size; ++i) {
            const QString& word = clause.at(i);
            if (!isThreatWord(word)) continue;
            const QString before1 = i >= 1 ? clause.at(i - 1) : QString();
            const QString before2 = i >= 2 ? clause.at(i - 2) : QString();
            const QString after1 = i + 1 < size ? clause.at(i + 1) : QString();
            const QString after2 = i + 2 < size ? clause.at(i + 2) : QString();
            if (kNegators.contains(before1) || kNegators.contains(before2)) continue;
            if (before1 == QLatin1String("not")) continue;
            if (before2 == QLatin1String("not") && (before1 == QLatin1String("a") || before1 == QLatin1String("an"))) continue;
            if (before2 == QLatin1String("free") && before1 == QLatin1String("of")) continue;
            if (kBenignFollowers.contains(after1)) continue;
            if ((after1 == QLatin1String("is") || after1 == QLatin1String("are")) && kRunningStates.contains(after2)) continue;
            real.insert(word);
        }
    }
    return real;
}

int _off(const QStringList& clauses) {
    int result = 0;
    for (const QString& clause : clauses) {
        QRegularExpressionMatchIterator it = offPhrase().globalMatch(clause);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const QStringView rest = QStringView(clause).mid(match.capturedEnd(0));
            const QRegularExpressionMatch first = words().match(rest);
            if (!first.hasMatch()) return 1;
            result = 2;
            if (kOffConnectors.contains(first.captured(0))) return 1;
        }
    }
    return result;
}

std::optional<SecurityEventKind> classify(const QString& text) {
    const QString lower = text.toLower();
    const QStringList allWords = wordsIn(lower);
    const WordSet present(allWords.cbegin(), allWords.cend());

    QStringList clauses;
    QList<QStringList> clauseWords;
    for (const QString& piece : lower.split(clauseBreaks())) {
        if (piece.trimmed().isEmpty()) continue;
        clauses << piece;
        clauseWords << wordsIn(piece);
    }

    QSet<QString> real = _realThreats(clauseWords);
    const bool realEdr = real.remove(QStringLiteral("edr"));
    if (!real.isEmpty()) return SecurityEventKind::threatStopped;

    if (anyIn(present, kProtectionWords)) {
        const int off = _off(clauses);
        if (off == 1) return SecurityEventKind::protectionOff;
        if (off == 2) return SecurityEventKind::threatStopped;
    }
    if (realEdr) return SecurityEventKind::threatStopped;

    const bool blocked = anyIn(present, kBlockWords) || notAllowed().match(lower).hasMatch();
    if (blocked && !unblocked().match(lower).hasMatch()) {
        if (present.contains(QStringLiteral("usb"))) return SecurityEventKind::usbBlocked;
        if (anyIn(present, kPeripheralWords)) return SecurityEventKind::deviceBlocked;
        if (wifi().match(lower).hasMatch()) return SecurityEventKind::deviceBlocked;
        if (anyIn(present, kDataWords)) return SecurityEventKind::uploadBlocked;
        if (anyIn(present, kAppWords)) return SecurityEventKind::appBlocked;
        if (anyIn(present, kDeviceWords)) return SecurityEventKind::deviceBlocked;
        return SecurityEventKind::other;
    }
    if (anyIn(present, kViolationWords)) return SecurityEventKind::other;
    return std::nullopt;
}

bool asksForAction(const QString& text) { return action().match(text).hasMatch(); }

}  // namespace ServiceMessageClassifier

InboxItem InboxItem::fromServiceMessage(const QString& id, const QString& text, const QDateTime& time) {
    const QString cleaned = ServiceMessageClassifier::clean(text);
    const std::optional<SecurityEventKind> kind = ServiceMessageClassifier::classify(cleaned);
    InboxItem item;
    item.id = id;
    item.title = SafeText::cutAtWord(cleaned.section(u'\n', 0, 0));
    item.time = time;
    item.unread = true;
    item.repeatCount = 1;
    item.protectionNamed = true;
    if (!kind) {
        item.kind = InboxKind::system;
        item.summary = QStringLiteral("System");
        item.sender = QStringLiteral("Varn");
        item.body = cleaned;
        return item;
    }
    item.kind = InboxKind::security;
    item.summary = protectionNameOf(*kind);
    if (cleaned != item.title) item.body = cleaned;
    item.eventKind = kind;
    return item;
}

InboxItem ServiceInboxMapper::itemFor(const std::shared_ptr<const void>& source, const ServiceMessage& message) {
    if (const InboxItem* known = items_.find(source)) return *known;
    const QString id = QStringLiteral("svc-") + QString::number(counter_++);
    return items_.put(source, InboxItem::fromServiceMessage(id, message.text, message.time.toUTC()));
}
