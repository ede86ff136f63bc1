#pragma once
// The pure rules of secure access: when the organisation's word allows it, which tunnel
// statuses let the ticker, an enabling or the user's Connect start a connect, and how the
// user's stop survives sign-ins and the organisation's switch.

#include <QString>

#include <optional>

// What can change the user's stop, in this order.
enum class ZtnaStopEvent { userDisconnect, userConnect, signedIn };

namespace ZtnaRules {
// The trimmed word is "1".
bool featureOn(const QString& word);
// featureOn, an absent word counting as empty.
bool connectAllowed(const std::optional<QString>& word);
// The ticker reconnects from these statuses.
bool tickerReconnects(const QString& status);
// False once the user stopped; else whether the status lets an enabling connect.
bool enableConnects(const QString& status, bool userStopped);
bool userConnectConnects(const QString& status);
// Whether the user's stop holds after `event`: a stop survives a new sign-in of the same
// account and is cleared by another account's.
bool stopAfter(bool userStopped, ZtnaStopEvent event, const std::optional<QString>& account,
               const std::optional<QString>& stoppedAccount);
// The organisation switching secure access on ("1" after anything else) clears the stop.
bool stopAfterFeature(bool userStopped, const std::optional<QString>& previousWord, const QString& newWord);
}  // namespace ZtnaRules
