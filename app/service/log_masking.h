#pragma once
// The masking of every text that reaches the app's log file or error reporting, and the
// lighter redaction used inside error descriptions. Patterns are compiled once per process.

#include <QString>

#include <functional>
#include <vector>

// Hides secrets: PEM blocks, secret fields and pairs, passwords in URLs, bearer values, JSON
// Web Tokens, enrolment keys and WireGuard keys. When any step fails, the whole text is
// replaced by kUncheckedLogText rather than risk a secret.
QString maskSecrets(const QString& text);

// Adds `value` (surrounding blanks dropped; nothing when shorter than kMinMaskedValueLength) to
// the exact values hidden wherever they appear in a masked text, for the life of the process: a
// secret this process read itself (the enrolment key) is hidden whatever its form.
inline constexpr qsizetype kMinMaskedValueLength = 3;
void addMaskedValue(const QString& value);

inline constexpr const char* kUncheckedLogText = "<log text hidden: it could not be checked for secrets>";

// Hides the values of secret fields ("token": "...", password=..., Authorization: Bearer ...)
// in `text`; `lowered` is `text` lower-cased.
QString _maskFields(const QString& text, const QString& lowered);

// Tokens, bearer values, secret pairs, query strings, user names in home folders, e-mail
// addresses and long keys become placeholders; line breaks become blanks; at most 300
// characters and "...".
QString redactForLog(const QString& text);

// The user name in home folders ("/Users/<name>", "/home/<name>", "C:\\Users\\<name>")
// becomes "<user>".
QString redactUserFolders(const QString& text);

namespace log_masking_detail {

// One masking step: the text so far in, the masked text out; may throw.
using MaskingStep = std::function<QString(const QString&)>;

// The steps of `maskSecrets`, in order.
const std::vector<MaskingStep>& maskingSteps();

// Runs `steps` in order; any failure hides the whole text.
QString runMaskingSteps(const QString& text, const std::vector<MaskingStep>& steps);

}  // namespace log_masking_detail
