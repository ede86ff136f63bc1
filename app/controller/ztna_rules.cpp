#include "app/controller/ztna_rules.h"

#include <QStringList>

namespace {

bool oneOf(const QString& status, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (status == QLatin1String(word)) return true;
    }
    return false;
}

}  // namespace

namespace ZtnaRules {

bool featureOn(const QString& word) { return word.trimmed() == u"1"; }

bool connectAllowed(const std::optional<QString>& word) { return featureOn(word.value_or(QString())); }

bool tickerReconnects(const QString& status) {
    return oneOf(status, {"Disconnected", "Disconnecting", "Failed to connect", "Connection Denied", "Connection refused"});
}

bool enableConnects(const QString& status, bool userStopped) {
    if (userStopped) return false;
    return oneOf(status, {"Disconnected", "Disconnecting", "Failed to connect", ""});
}

bool userConnectConnects(const QString& status) {
    return oneOf(status, {"Disconnected", "Disconnecting", "Failed to connect", "", "No Connection", "Connection Denied",
                          "Initialization failed", "Internet is down"});
}

bool stopAfter(bool userStopped, ZtnaStopEvent event, const std::optional<QString>& account,
               const std::optional<QString>& stoppedAccount) {
    switch (event) {
        case ZtnaStopEvent::userDisconnect: return true;
        case ZtnaStopEvent::userConnect: return false;
        case ZtnaStopEvent::signedIn:
            if (!userStopped) return false;
            if (account && stoppedAccount) return *account == *stoppedAccount;
            return true;
    }
    return userStopped;
}

bool stopAfterFeature(bool userStopped, const std::optional<QString>& previousWord, const QString& newWord) {
    if (featureOn(newWord) && !connectAllowed(previousWord)) return false;
    return userStopped;
}

}  // namespace ZtnaRules
