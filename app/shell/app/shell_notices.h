#pragma once
// What the shell has already told the user, so that a notice the agent repeats after a restart,
// or an unchanged policy, is not told again: the keys of notice texts shown, the last policy
// fingerprint seen, when a policy notice was last shown without a readable fingerprint, whether
// the user was welcomed, and which sign-in error was last listed. The marks live in the
// engine's state document (the "shell_notices" slot) and follow the signed-in user; without an
// engine they last for the process.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "app/itsm/model/json_read.h"

class ShellNoticeMemory {
public:
    using Json = jsonRead::Json;
    using Reader = std::function<std::optional<Json>()>;
    using Saver = std::function<void(Json)>;

    Reader reader;  // the engine's stored map
    Saver saver;    // stores the whole map in the engine
    Json local = Json::object();

    bool told(const QString& key) const;
    // Moves `key` to the newest end of what was told, keeping the newest `shell.max_words`.
    void noteTold(const QString& key);
    std::optional<QString> policySeen() const;
    void notePolicy(const QString& fingerprint);
    std::optional<QDateTime> policyBlindAt() const;
    void setPolicyBlindAt(const std::optional<QDateTime>& when);
    bool welcomed() const;
    void noteWelcomed();
    std::optional<QString> loginErrorToasted() const;
    void setLoginErrorToasted(const std::optional<QString>& key);

    // The told keys as stored: texts only, the newest `shell.max_words` of them.
    QStringList _told() const;
    // Sets `key` (or removes it for none) and saves, when that changes the map.
    void _put(const std::string& key, const std::optional<Json>& value);
    Json _current() const;
};

namespace NoticeRules {

// The first 16 hexadecimal digits of the SHA-256 of the trimmed text's UTF-8.
QString keyOf(const QString& text);
// "Your administrator has updated the security policy[ on this device][.]", in any case and
// spacing.
bool isPolicyUpdate(const QString& text);
// With a fingerprint seen before: news when it differs; else news when the text was not told.
bool policyIsNews(const std::optional<QString>& fingerprint, const std::optional<QString>& seen, bool told);
// News unless a blind policy notice was shown less than `shell.blind_gap_min` ago (a clock set
// back before that time makes it news again).
bool blindIsNews(const std::optional<QDateTime>& blindAt, const QDateTime& now);

}  // namespace NoticeRules
