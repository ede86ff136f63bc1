#pragma once
// The one immutable view record the shell coordinator publishes after each rebuild, which every
// shell screen draws from, and the facts of the device and secure access the coordinator reads
// from the app's services to build it.

#include <QDateTime>
#include <QString>

#include <optional>

#include "app/shell/data/protection_words.h"
#include "app/shell/model/inbox.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/tip_of_day.h"
#include "app/shell/model/ztna.h"

class ItsmEngine;

struct ShellData {
    ProtectionSummary summary;  // with the secure-access entry adjusted; never empty
    bool supportEnabled = false;
    qint64 supportUnread = 0;
    std::optional<Tip> tip;  // none when tips are off
    ProtectionSnapshot snapshot;
    ZtnaState ztna;
    DeviceInfo device;
    InboxModel inbox;
    QDateTime now;                        // the rebuild's time; screens measure relative times from it
    ItsmEngine* engine = nullptr;         // the running engine (not owned), none before ITSM runs
    std::optional<QString> openCampaignId;  // the campaign open inside the inbox

    // Equal when every field is; the engine by identity.
    bool operator==(const ShellData&) const = default;
};

struct ShellFacts {
    QString hostName;
    QString osWord = QStringLiteral("macos");
    QString osVersion;
    QString appVersion;  // empty unless the platform takes its version from the settings
    QString userName;
    QString hardwareId;
    std::optional<QString> tunnelAddress;
    std::optional<QString> secureAccessSwitch;  // "1" is on
    bool userStopped = false;
    bool operator==(const ShellFacts&) const = default;
};
