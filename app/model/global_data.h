#pragma once
// The identity of this computer and of its signed-in user, filled by the sign-in; the test of
// the enrolment key's form; and the start record of the app's tickers.

#include <QString>

#include <functional>
#include <optional>

class AppLogger;

class GlobalData {
public:
    static GlobalData& instance();
    // Setters log through `logger` (the app's logger for the process-wide instance).
    explicit GlobalData(AppLogger& logger);

    std::optional<QString> hardwareId() const { return hardwareId_; }
    std::optional<QString> mac() const { return mac_; }
    std::optional<long long> orgId() const { return orgId_; }
    std::optional<long long> userId() const { return userId_; }
    std::optional<QString> userName() const { return userName_; }

    // Each refuses an empty text or an id below 1 with an error line and keeps the old value.
    void setHardwareId(const QString& id);
    void setMac(const QString& mac);
    void setOrgId(long long id);
    void setUserId(long long id);
    void setUserName(const QString& name);

private:
    AppLogger& logger_;
    std::optional<QString> hardwareId_;
    std::optional<QString> mac_;
    std::optional<long long> orgId_;
    std::optional<long long> userId_;
    std::optional<QString> userName_;
};

// True when the trimmed key is digits, "_" and one or more non-blank characters.
bool isWellFormedUserKey(const QString& key);

// What a ticker sends or receives on a port: a text, or a port to answer on.
struct PortMessage {
    QString text;
    std::function<void(const PortMessage&)> port;
};
using SendPort = std::function<void(const PortMessage&)>;

// The start record of a ticker: where it reports, where it says it started, and its interval.
struct IsolateSetup {
    SendPort mainPort;
    SendPort controlPort;
    int intervalSeconds = 0;
};
