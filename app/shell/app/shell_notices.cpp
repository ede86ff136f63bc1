#include "app/shell/app/shell_notices.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdint>

#include "app/config/itsm_config.h"

namespace {

const std::string kTold = "told";
const std::string kPolicy = "policy";
const std::string kPolicyBlind = "policy_blind";
const std::string kWelcomed = "welcomed";
const std::string kLoginError = "login_error";

// Stored times beyond this (about 270,000 years) are not times.
constexpr std::int64_t kMaxStoredMs = 8'640'000'000'000'000;

std::optional<QString> textAt(const jsonRead::Json& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end() || !found->is_string()) return std::nullopt;
    QString value = QString::fromStdString(found->get<std::string>());
    if (value.isEmpty()) return std::nullopt;
    return value;
}

jsonRead::Json toldJson(const QStringList& keys) {
    jsonRead::Json list = jsonRead::Json::array();
    for (const QString& key : keys) list.push_back(key.toStdString());
    return list;
}

}  // namespace

ShellNoticeMemory::Json ShellNoticeMemory::_current() const {
    if (!reader) return local.is_object() ? local : Json::object();
    std::optional<Json> stored = reader();
    if (!stored || !stored->is_object()) return Json::object();
    return std::move(*stored);
}

QStringList ShellNoticeMemory::_told() const {
    const Json map = _current();
    const auto found = map.find(kTold);
    QStringList keys;
    if (found == map.end() || !found->is_array()) return keys;
    for (const Json& entry : *found) {
        if (entry.is_string()) keys << QString::fromStdString(entry.get<std::string>());
    }
    // A hand-edited list cannot make every check scan thousands of keys.
    const qsizetype max = ItsmConfig::shellMaxWords();
    if (keys.size() > max) keys = keys.mid(keys.size() - max);
    return keys;
}

bool ShellNoticeMemory::told(const QString& key) const { return _told().contains(key); }

void ShellNoticeMemory::noteTold(const QString& key) {
    QStringList keys = _told();
    keys.removeAll(key);
    keys << key;
    const qsizetype max = ItsmConfig::shellMaxWords();
    if (keys.size() > max) keys = keys.mid(keys.size() - max);
    _put(kTold, toldJson(keys));
}

std::optional<QString> ShellNoticeMemory::policySeen() const { return textAt(_current(), kPolicy); }

void ShellNoticeMemory::notePolicy(const QString& fingerprint) {
    if (fingerprint.isEmpty()) return;
    _put(kPolicy, Json(fingerprint.toStdString()));
}

std::optional<QDateTime> ShellNoticeMemory::policyBlindAt() const {
    const Json map = _current();
    const auto found = map.find(kPolicyBlind);
    if (found == map.end()) return std::nullopt;
    const std::optional<std::int64_t> ms = jsonRead::readInt(*found);
    if (!ms || *ms > kMaxStoredMs || *ms < -kMaxStoredMs) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc());
}

void ShellNoticeMemory::setPolicyBlindAt(const std::optional<QDateTime>& when) {
    if (!when) {
        _put(kPolicyBlind, std::nullopt);
        return;
    }
    _put(kPolicyBlind, Json(static_cast<std::int64_t>(when->toMSecsSinceEpoch())));
}

bool ShellNoticeMemory::welcomed() const {
    const Json map = _current();
    const auto found = map.find(kWelcomed);
    return found != map.end() && found->is_boolean() && found->get<bool>();
}

void ShellNoticeMemory::noteWelcomed() { _put(kWelcomed, Json(true)); }

std::optional<QString> ShellNoticeMemory::loginErrorToasted() const { return textAt(_current(), kLoginError); }

void ShellNoticeMemory::setLoginErrorToasted(const std::optional<QString>& key) {
    if (!key) {
        _put(kLoginError, std::nullopt);
        return;
    }
    _put(kLoginError, Json(key->toStdString()));
}

void ShellNoticeMemory::_put(const std::string& key, const std::optional<Json>& value) {
    Json map = _current();
    const auto found = map.find(key);
    if (!value) {
        if (found == map.end()) return;
        map.erase(found);
    } else {
        if (found != map.end() && *found == *value) return;
        map[key] = *value;
    }
    local = map;
    if (saver) saver(std::move(map));
}

namespace NoticeRules {

QString keyOf(const QString& text) {
    const QByteArray digest = QCryptographicHash::hash(text.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

bool isPolicyUpdate(const QString& text) {
    static const QRegularExpression sentence(
        QStringLiteral("^your administrator has updated the security policy( on this device)?\\.?\\z"),
        QRegularExpression::CaseInsensitiveOption);
    return sentence.match(text.simplified()).hasMatch();
}

bool policyIsNews(const std::optional<QString>& fingerprint, const std::optional<QString>& seen, bool told) {
    if (!seen) return !told;
    return fingerprint != seen;
}

bool blindIsNews(const std::optional<QDateTime>& blindAt, const QDateTime& now) {
    if (!blindAt) return true;
    const qint64 gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::shellBlindGap()).count();
    if (blindAt->msecsTo(now) < gapMs) return now < *blindAt;
    return true;
}

}  // namespace NoticeRules
