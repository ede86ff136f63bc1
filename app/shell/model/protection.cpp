/*
 * Turns raw facts about the sign-in, the last sync, reachability and the machine into the finished
 * texts the shell shows. ShellMapping::cloud settles on one link state, ShellMapping::protection
 * wraps it in a snapshot, and the snapshot, the cloud row and the offline banner then choose their
 * words by that state. ShellMapping::device gathers the device facts separately, and
 * supportSummary joins both into one text. No value holds a clock: methods that word an age take
 * `now` and a time format from the caller. Blank versions, user names, hardware ids and login
 * errors become an empty optional or a fallback word on the way in.
 */
#include "app/shell/model/protection.h"

#include <QRegularExpression>

#include "app/config/config_manager.h"
#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_reachability.h"
#include "app/itsm/model/trust_context.h"
#include "app/service/stack_trace.h"
#include "app/shell/model/relative_time.h"
#include "app/shell/model/safe_text.h"
#include "paths/SystemVersion.h"
#include "paths/ZephPaths.h"

namespace {

// Shared by subline() and announcement(), so the shown and the announced text agree once the
// device is removed.
const QString kRemovedSentence = QStringLiteral("This device has been unenrolled and Varn will be uninstalled.");

// Syncing counts as working, so a link still being set up is not worded as a failure. `removed`
// belongs to neither group, which is why subline() deals with it before asking.
bool linkWorks(CloudLinkState state) { return state == CloudLinkState::connected || state == CloudLinkState::syncing; }
bool linkDown(CloudLinkState state) { return state == CloudLinkState::offline || state == CloudLinkState::error; }

// Text of nothing but spaces counts as absent too, so a caller's value_or fallback also covers
// blank settings.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Zero-width characters, direction marks, embeddings, overrides and isolates, and the byte order
// mark. Left in, they could reorder or hide parts of a shown text. They all fit in one UTF-16
// unit, so testing unit by unit is enough.
bool invisibleFormatting(char16_t c) {
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) ||
           c == 0xFEFF;
}

// The C0 and C1 controls with DEL, and the Unicode line and paragraph separators. They are kept
// apart from the invisible set because they separate words and so become spaces instead of
// vanishing.
bool controlCharacter(char16_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

}  // namespace

// The switch has no default, so a compiler can warn when a new state lacks a case; the return
// after it serves values outside the enum.
QString enumText(CloudLinkState state) {
    switch (state) {
        case CloudLinkState::connected: return QStringLiteral("CloudLinkState.connected");
        case CloudLinkState::syncing: return QStringLiteral("CloudLinkState.syncing");
        case CloudLinkState::offline: return QStringLiteral("CloudLinkState.offline");
        case CloudLinkState::error: return QStringLiteral("CloudLinkState.error");
        case CloudLinkState::removed: return QStringLiteral("CloudLinkState.removed");
    }
    return {};
}

// Starts in lower case because subline() and supportSummary() put it after a lead, as in "Offline
// · synced 5 min ago".
QString CloudLink::syncedPhrase(const QDateTime& now, const ItsmTimeFormat& format) const {
    if (!lastSync) return QStringLiteral("not synced yet");
    return QStringLiteral("synced ") + RelativeTime::ago(*lastSync, now, format);
}

// Cleans in one pass over the XML-safe text: invisible characters go first, then controls turn
// into spaces, then space runs shrink. The loop makes "bad\n\n token" into "bad token".
std::optional<QString> CloudLink::safeErrorReason() const {
    if (!errorReason) return std::nullopt;
    const QString xmlSafe = SafeText::xmlChars(*errorReason);
    QString cleaned;
    cleaned.reserve(xmlSafe.size());
    for (const QChar c : xmlSafe) {
        if (invisibleFormatting(c.unicode())) continue;
        const QChar shown = controlCharacter(c.unicode()) ? QChar(u' ') : c;
        // Tests the character after its replacement, so a line break next to a space counts as one
        // run. Invisible characters were skipped earlier and therefore cannot split a run.
        if (shown == u' ' && cleaned.endsWith(u' ')) continue;
        cleaned.append(shown);
    }
    // Trimming comes before the cut so that outer spaces don't use up the 200 characters. A reason
    // that cleans down to nothing is reported as none, which lets the banner use its own sentence.
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty()) return std::nullopt;
    return SafeText::cut(cleaned, 200);
}

// "unknown" is the word ShellMapping::protection stores when there is no version, so it must not
// reach the title.
QString UpdateStatus::title() const {
    if (version.isEmpty() || version == u"unknown") return QStringLiteral("Varn");
    return QStringLiteral("Varn ") + version;
}

QString UpdateStatus::subtitle() const { return QStringLiteral("Installed on this device"); }

QString enumText(Capability capability) {
    switch (capability) {
        case Capability::deviceControl: return QStringLiteral("Capability.deviceControl");
        case Capability::dataProtection: return QStringLiteral("Capability.dataProtection");
        case Capability::threatMonitoring: return QStringLiteral("Capability.threatMonitoring");
        case Capability::diskEncryption: return QStringLiteral("Capability.diskEncryption");
    }
    return {};
}

QString label(Capability capability) {
    switch (capability) {
        case Capability::deviceControl: return QStringLiteral("Device control");
        case Capability::dataProtection: return QStringLiteral("Data protection");
        case Capability::threatMonitoring: return QStringLiteral("Threat monitoring");
        case Capability::diskEncryption: return QStringLiteral("Disk encryption");
    }
    return {};
}

// The enumerator `protected_` carries an underscore because `protected` is a keyword; its text
// leaves the underscore out.
QString enumText(OverallProtection overall) {
    switch (overall) {
        case OverallProtection::protected_: return QStringLiteral("OverallProtection.protected");
        case OverallProtection::protectedOffline: return QStringLiteral("OverallProtection.protectedOffline");
        case OverallProtection::needsAttention: return QStringLiteral("OverallProtection.needsAttention");
        case OverallProtection::checking: return QStringLiteral("OverallProtection.checking");
        case OverallProtection::running: return QStringLiteral("OverallProtection.running");
    }
    return {};
}

// --- the snapshot ------------------------------------------------------------------------------
// No capability is ever reported in this system, so `overall` is always `running`; the texts are
// those of that state.

OverallProtection ProtectionSnapshot::overall() const {
    // An empty list has nothing off either, so without this first test it would be answered as
    // protected.
    if (capabilities.empty()) return OverallProtection::running;
    // One capability that is off outranks the link state: the answer is needsAttention even while
    // the link is down.
    if (!off().empty()) return OverallProtection::needsAttention;
    return linkDown(cloud.state) ? OverallProtection::protectedOffline : OverallProtection::protected_;
}

// Keeps the order of `capabilities`, which is also the order in which offSummary() names them.
std::vector<Capability> ProtectionSnapshot::off() const {
    std::vector<Capability> out;
    for (const CapabilityStatus& status : capabilities) {
        if (!status.on) out.push_back(status.capability);
    }
    return out;
}

// With device control and disk encryption off, this gives "Device control, Disk encryption off".
std::optional<QString> ProtectionSnapshot::offSummary() const {
    const std::vector<Capability> offNow = off();
    if (offNow.empty()) return std::nullopt;
    QStringList labels;
    for (const Capability capability : offNow) labels << label(capability);
    return labels.join(QStringLiteral(", ")) + QStringLiteral(" off");
}

QString ProtectionSnapshot::statusWord() const {
    switch (cloud.state) {
        case CloudLinkState::removed: return QStringLiteral("Removed");
        case CloudLinkState::connected: return QStringLiteral("Connected");
        case CloudLinkState::syncing: return QStringLiteral("Connecting");
        case CloudLinkState::offline: return QStringLiteral("Offline");
        case CloudLinkState::error: return QStringLiteral("Not connected");
    }
    return {};
}

// Offline and error share a headline; subline() and announcement() are what tell them apart.
QString ProtectionSnapshot::headline() const {
    switch (cloud.state) {
        case CloudLinkState::removed: return QStringLiteral("Removed from Varn");
        case CloudLinkState::offline:
        case CloudLinkState::error: return QStringLiteral("Not connected to Varn");
        case CloudLinkState::syncing: return QStringLiteral("Connecting to Varn");
        case CloudLinkState::connected: return QStringLiteral("Connected to Varn");
    }
    return {};
}

// A working link shows the secure access line, or "Active" without one. A link that is down leads
// with the cause, then adds the secure access line or, failing that, the sync age: "Offline · not
// synced yet" when there has been no sync.
QString ProtectionSnapshot::subline(const QDateTime& now, const ItsmTimeFormat& format) const {
    if (cloud.state == CloudLinkState::removed) return kRemovedSentence;
    if (linkWorks(cloud.state)) return secureAccessLine.value_or(QStringLiteral("Active"));
    // Only offline and error get this far, so a two-way choice covers the cases.
    const QString lead = cloud.state == CloudLinkState::offline ? QStringLiteral("Offline · ")
                                                                : QStringLiteral("Authentication failed · ");
    return lead + (secureAccessLine ? *secureAccessLine : cloud.syncedPhrase(now, format));
}

// Adds the cause for an error, since the headline alone would sound the same as offline.
QString ProtectionSnapshot::announcement() const {
    if (cloud.state == CloudLinkState::removed) return kRemovedSentence;
    if (cloud.state == CloudLinkState::error) return headline() + QStringLiteral(". Authentication failed");
    return headline();
}

CloudRowModel CloudRowModel::from(const CloudLink& link, const QDateTime& now, const ItsmTimeFormat& format) {
    // Used by the offline and error rows, which give the time of the last sync through sentTime,
    // where the connected row gives its age.
    const auto lastSyncLine = [&] {
        return link.lastSync ? QStringLiteral("Last sync ") + format.sentTime(*link.lastSync, now)
                             : QStringLiteral("Never synced");
    };
    switch (link.state) {
        case CloudLinkState::connected:
            return {QStringLiteral("Connected to Varn cloud"),
                    link.lastSync ? QStringLiteral("Policies synced ") + RelativeTime::ago(*link.lastSync, now, format)
                                  : QStringLiteral("Policies not synced yet"),
                    QStringLiteral("Sync now")};
        case CloudLinkState::syncing:
            // Without an action there is nothing to offer on the row; the removed state does the
            // same.
            return {QStringLiteral("Syncing with Varn cloud"), QStringLiteral("Getting the latest policies…"), std::nullopt};
        case CloudLinkState::offline: return {QStringLiteral("Varn cloud · offline"), lastSyncLine(), QStringLiteral("Try again")};
        case CloudLinkState::error:
            return {QStringLiteral("Varn cloud · not connected"), lastSyncLine(), QStringLiteral("Try again")};
        case CloudLinkState::removed: return {QStringLiteral("Removed from Varn"), QStringLiteral("Pending uninstall"), std::nullopt};
    }
    return {};
}

std::optional<OfflineBannerModel> OfflineBannerModel::from(const ProtectionSnapshot& snapshot, const QDateTime& now,
                                                           const ItsmTimeFormat& format) {
    const CloudLink& link = snapshot.cloud;
    if (link.state == CloudLinkState::error) {
        // The cleaned reason is used here, never the raw one; the fixed sentence steps in when
        // there is no reason or cleaning leaves nothing.
        const QString message = link.safeErrorReason().value_or(QStringLiteral("Unable to authenticate with Varn cloud."));
        return OfflineBannerModel{QStringLiteral("Connection error"), message, QStringLiteral("Connection error — ") + message, true};
    }
    if (link.state == CloudLinkState::offline) {
        const QString message = link.lastSync ? QStringLiteral("Last synced ") + RelativeTime::ago(*link.lastSync, now, format)
                                              : QStringLiteral("Policies haven't synced yet");
        // The announcement omits the message, so it stays the same while the age in the message
        // moves on, say from 5 to 6 minutes.
        return OfflineBannerModel{QStringLiteral("Offline"), message, QStringLiteral("Offline"), false};
    }
    return std::nullopt;
}

// --- the device ---------------------------------------------------------------------------------

QString DeviceInfo::osLabelOf(const QString& osVersionText) {
    // Static, so the pattern is compiled once. It may match anywhere in the text and captures
    // digits and dots only: "Version 14.5 (Build X)" gives "macOS 14.5".
    static const QRegularExpression version(QStringLiteral(R"(Version ([0-9][0-9.]*))"));
    const QRegularExpressionMatch match = version.match(osVersionText.trimmed());
    if (!match.hasMatch()) return QStringLiteral("macOS");
    return QStringLiteral("macOS ") + match.captured(1);
}

// The organisation wins over the user name. While syncing or in error the user name is not shown
// at all, and a removed device has no line.
std::optional<QString> DeviceInfo::statusLine(CloudLinkState state) const {
    switch (state) {
        case CloudLinkState::connected:
        case CloudLinkState::offline:
            if (organisation) return QStringLiteral("Managed by ") + *organisation;
            if (userName) return QStringLiteral("Signed in as ") + *userName;
            return std::nullopt;
        case CloudLinkState::syncing:
        case CloudLinkState::error:
            if (organisation) return QStringLiteral("Managed by ") + *organisation;
            return std::nullopt;
        case CloudLinkState::removed: return std::nullopt;
    }
    return std::nullopt;
}

// Leaves the version out when it is the "unknown" fallback; otherwise a device named mac-01 reads
// "mac-01 · v2.3".
QString DeviceInfo::footerLine() const {
    if (version == u"unknown") return name;
    return name + QStringLiteral(" · v") + version;
}

// Facts held in an empty optional drop their whole line, so the number of lines varies; the
// version is written even when it is "unknown".
QString DeviceInfo::supportSummary(const ItsmTimeFormat& format, const QDateTime& now,
                                   const ProtectionSnapshot& snapshot, const std::optional<ZtnaState>& ztna) const {
    QStringList lines;
    lines << QStringLiteral("Varn Endpoint Protection ") + version;
    lines << QStringLiteral("Device name: ") + name;
    lines << QStringLiteral("Operating system: ") + osLabel;
    if (userName) lines << QStringLiteral("Signed in as: ") + *userName;
    if (organisation) lines << QStringLiteral("Managed by: ") + *organisation;
    lines << QStringLiteral("Status: ") + snapshot.statusWord();
    QString link;
    // Syncing is written as connected here, while the Status line above says "Connecting" for it.
    switch (snapshot.cloud.state) {
        case CloudLinkState::connected:
        case CloudLinkState::syncing: link = QStringLiteral("connected"); break;
        case CloudLinkState::offline: link = QStringLiteral("offline"); break;
        case CloudLinkState::removed: link = QStringLiteral("removed (Varn will be uninstalled)"); break;
        case CloudLinkState::error: {
            link = QStringLiteral("error");
            // The cleaned reason has its line breaks turned into spaces, which keeps this fact on
            // a single line.
            if (const std::optional<QString> reason = snapshot.cloud.safeErrorReason()) link += QStringLiteral(" (") + *reason + u')';
            break;
        }
    }
    lines << QStringLiteral("Varn cloud: ") + link + QStringLiteral(", ") + snapshot.cloud.syncedPhrase(now, format);
    if (ztna) lines << QStringLiteral("Secure access: ") + phaseWord(ztna->phase);
    // An absolute date and time, so that a reader who gets the text later can place the relative
    // sync age given above.
    lines << QStringLiteral("Copied on ") + format.dayMonth(now) + QStringLiteral(" at ") +
                 format.clock(now);
    return lines.join(u'\n');
}

// The first PRETTY_NAME line decides: if its value is empty after cleaning the answer is none, and
// later lines are not tried. Trimming each line first also removes the carriage return of CRLF
// text.
std::optional<QString> DeviceInfo::prettyNameFromOsRelease(const QString& text) {
    const QStringList lines = text.split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QStringLiteral("PRETTY_NAME="))) continue;
        // 12 is the length of "PRETTY_NAME=".
        QString value = line.mid(12).trimmed();
        // Strips one pair of matching quotes, single or double. The size test keeps front() and
        // back() off an empty value and stops a lone quote from counting as its own pair.
        if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        QString cleaned;
        for (const QChar c : value) {
            if (c == u'#' || c.category() == QChar::Other_Control) continue;
            cleaned.append(c);
        }
        cleaned = cleaned.trimmed();
        if (cleaned.isEmpty()) return std::nullopt;
        return cleaned;
    }
    return std::nullopt;
}

// --- the host -------------------------------------------------------------------------------------

QString enumText(HostOs os) {
    switch (os) {
        case HostOs::windows: return QStringLiteral("HostOs.windows");
        case HostOs::linux: return QStringLiteral("HostOs.linux");
        case HostOs::macos: return QStringLiteral("HostOs.macos");
    }
    return {};
}

QString enumText(AppVersionSource source) {
    return source == AppVersionSource::nativeResource ? QStringLiteral("AppVersionSource.nativeResource")
                                                      : QStringLiteral("AppVersionSource.config");
}

QString enumText(OsNameSource source) {
    return source == OsNameSource::platformVersion ? QStringLiteral("OsNameSource.platformVersion")
                                                   : QStringLiteral("OsNameSource.osRelease");
}

// A fixed value, not probed at run time; it makes appVersionSource() answer config and
// osNameSource() answer platformVersion.
const HostPlatform HostPlatform::detected{HostOs::macos};

AppVersionSource HostPlatform::appVersionSource() const {
    return os == HostOs::windows ? AppVersionSource::nativeResource : AppVersionSource::config;
}

OsNameSource HostPlatform::osNameSource() const {
    return os == HostOs::linux ? OsNameSource::osRelease : OsNameSource::platformVersion;
}

QString HostPlatform::toString() const {
    const QString value = enumText(os);
    // Cuts the enum's prefix: in "HostOs.macos" the dot is at index 6, so the text from 7 on,
    // "macos", is kept. Without a dot, indexOf gives -1 and the whole text stays.
    return QStringLiteral("HostPlatform(") + value.mid(value.indexOf(u'.') + 1) + u')';
}

// A failed read is reported and then treated like a missing setting, so the caller ends up with
// "unknown" instead of an exception.
std::optional<QString> configAppVersion() {
    try {
        return trimmedOrNone(ConfigManager::getAppVersion());
    } catch (const std::exception& error) {
        reportFailure(QStringLiteral("Shell: the app version was not read from the config"), error, StackTrace::here());
        return std::nullopt;
    }
}

// The leading word "Version " is what DeviceInfo::osLabelOf looks for, so the two must change
// together. A missing build only drops the bracketed part, while a missing version empties the
// whole text.
QString deviceOsVersion() {
    const std::string plist = zeph::systemVersion::readPlist(app_paths::resolve(zeph::paths::kSystemVersionPlist).toStdString());
    const std::string version = zeph::systemVersion::value(plist, "ProductVersion");
    const std::string build = zeph::systemVersion::value(plist, "ProductBuildVersion");
    if (version.empty()) return {};
    QString text = QStringLiteral("Version ") + QString::fromStdString(version);
    if (!build.empty()) text += QStringLiteral(" (Build ") + QString::fromStdString(build) + u')';
    return text;
}

// Both limits must be reached. With limits of, say, 3 failures and 30 s, four quick failures
// within 10 s are not offline yet, nor are two failures a minute apart.
bool CloudReachabilityRule::offline(int failures, std::chrono::milliseconds streak) {
    return failures >= ItsmConfig::shellFailuresToOffline() && streak >= ItsmConfig::shellMinStreak();
}

bool CloudReachabilityRule::offline(const ItsmReachability& reachability) {
    return offline(reachability.failures(),
                   std::chrono::duration_cast<std::chrono::milliseconds>(reachability.failureStreak()));
}

// --- the mapping ----------------------------------------------------------------------------------

namespace ShellMapping {

ProtectionSnapshot protection(const std::optional<QString>& appVersion, const CloudLink& cloud,
                              const std::optional<ZtnaState>& ztna) {
    ProtectionSnapshot snapshot;
    snapshot.capabilities = reportedCapabilities();
    snapshot.update = UpdateStatus{trimmedOrNone(appVersion).value_or(QStringLiteral("unknown"))};
    snapshot.cloud = cloud;
    // With secure access off or unknown the line stays empty, and subline() falls back to "Active"
    // or the sync age.
    if (ztna && ztna->phase != ZtnaPhase::off) {
        snapshot.secureAccessLine = QStringLiteral("Secure access ") + phaseWord(ztna->phase).toLower();
    }
    return snapshot;
}

// The order of the tests is the priority: removed, offline, login error, then signed in or not. An
// offline device with a login error is therefore reported offline and the error is dropped, which
// keeps `errorReason` set in state `error` only. The last sync is passed on in every case.
CloudLink cloud(const std::optional<QString>& loginError, const std::optional<QDateTime>& lastSync, bool signedIn,
                bool offline, bool removed) {
    if (removed) return {CloudLinkState::removed, lastSync, std::nullopt};
    if (offline) return {CloudLinkState::offline, lastSync, std::nullopt};
    if (std::optional<QString> reason = trimmedOrNone(loginError)) return {CloudLinkState::error, lastSync, reason};
    // Neither signed in nor failed means the sign-in is still pending, which is shown as syncing.
    return {signedIn ? CloudLinkState::connected : CloudLinkState::syncing, lastSync, std::nullopt};
}

// Uses the same trimming and "unknown" fallback for the version as protection(), so given the same
// version the footer and the update title agree.
DeviceInfo device(const std::optional<QString>& appVersion, const jsonRead::Json* branding,
                  const std::optional<QString>& hardwareId, const QString& hostName, const QString& osVersionText,
                  const std::optional<QString>& userName) {
    DeviceInfo info;
    const QString host = hostName.trimmed();
    info.name = host.isEmpty() ? QStringLiteral("This device") : host;
    info.osLabel = DeviceInfo::osLabelOf(osVersionText);
    info.version = trimmedOrNone(appVersion).value_or(QStringLiteral("unknown"));
    info.userName = trimmedOrNone(userName);
    info.hardwareId = trimmedOrNone(hardwareId);
    info.organisation = organisationOf(branding);
    return info;
}

// Needs branding that is a JSON map. The name "Your organization" counts as no name, so no line
// reads "Managed by Your organization"; the comparison is exact and must follow the wording
// TrustContext uses.
std::optional<QString> organisationOf(const jsonRead::Json* branding) {
    if (jsonRead::readMap(branding) == nullptr) return std::nullopt;
    const QString company = TrustContext::fromJson(nullptr, branding, jsonRead::Instant{}).companyName;
    if (company == u"Your organization") return std::nullopt;
    return company;
}

// While this list is empty, overall() answers `running` and offSummary() has nothing to name.
std::vector<CapabilityStatus> reportedCapabilities() { return {}; }

}  // namespace ShellMapping
