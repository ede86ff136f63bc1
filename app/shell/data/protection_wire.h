#pragma once
// The app's reading of the organisation's policy document: which protection features are switched
// on and, per feature, the rules a user may care about. Only the keys read here matter; every
// other key is ignored, and a value of the wrong type reads as absent.

#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/itsm/model/json_read.h"
#include "app/itsm/data/itsm_switch.h"
#include "app/shell/model/value_hash.h"

namespace protectionWire {

using Json = jsonRead::Json;

// Lists of rules and of names stop here; what is left out marks the details truncated.
inline constexpr std::size_t kMaxEntries = 200;
// Display names are cut to this many code points.
inline constexpr qsizetype kMaxNameCodePoints = 120;

}  // namespace protectionWire

// A three-state switch of the policy: on, off or not set.
using OptionalFlag = ItsmSwitch::Tri;
QString optionalFlagWord(OptionalFlag flag);  // "on", "off", "not set"

enum class DeviceAction { allow, block, readOnly };
QString enumText(DeviceAction action);  // "DeviceAction.<value>"
QString sentenceWord(DeviceAction action);  // "allowed", "blocked", "read only"

enum class ProtectionKind { appControl, webControl, deviceControl, dataProtection, diskEncryption, screenLock, threatMonitoring };
inline constexpr std::array<ProtectionKind, 7> kProtectionKinds = {
    ProtectionKind::appControl,     ProtectionKind::webControl, ProtectionKind::deviceControl,
    ProtectionKind::dataProtection, ProtectionKind::diskEncryption, ProtectionKind::screenLock,
    ProtectionKind::threatMonitoring};
QString enumText(ProtectionKind kind);    // "ProtectionKind.<value>"
QString valueName(ProtectionKind kind);   // "appControl"
const char* switchKey(ProtectionKind kind);  // its key in AGENT_APP_FEATURES
QString title(ProtectionKind kind);       // "App control"
bool hasPage(ProtectionKind kind);        // web control and threat monitoring have no detail page

// One row of the fixed device kind table.
struct DeviceKind {
    const char* key;
    const char* label;
    bool shownWhenAllowed;
};
extern const std::array<DeviceKind, 12> kDeviceKinds;

// When a rule applies: always, or only on a schedule (named or not).
struct RuleWhen {
    bool limited = false;
    std::optional<QString> name;

    static RuleWhen unlimited() { return {}; }
    // None when not limited; "During <name>", or "On a schedule" without a name.
    std::optional<QString> phrase() const;
    bool operator==(const RuleWhen&) const = default;
};

struct FileAccessRule {
    bool blocks = false;
    QStringList apps;   // distinct app-category names
    QStringList files;  // distinct file-kind names
    RuleWhen when;
    bool operator==(const FileAccessRule&) const = default;
};

struct DeviceRule {
    QString label;
    DeviceAction action = DeviceAction::allow;
    bool operator==(const DeviceRule&) const = default;
};

struct NamedRule {
    QString name;
    RuleWhen when;
    bool operator==(const NamedRule&) const = default;
};

// Web control and threat monitoring: shown, nothing more to say.
struct PlainFeatureDetails {
    ProtectionKind kind = ProtectionKind::webControl;
    bool enabled = true;
    bool operator==(const PlainFeatureDetails&) const = default;
};

struct DiskEncryptionDetails {
    bool enabled = false;
    bool operator==(const DiskEncryptionDetails&) const = default;
};

struct ScreenLockDetails {
    bool enabled = false;
    std::optional<int> idleMinutes;  // 1..1440
    bool operator==(const ScreenLockDetails&) const = default;
};

struct DataProtectionDetails {
    bool enabled = false;
    std::vector<FileAccessRule> rules;
    bool truncated = false;
    bool operator==(const DataProtectionDetails&) const = default;
};

struct DeviceControlDetails {
    bool enabled = false;
    RuleWhen when;
    std::vector<DeviceRule> rules;
    bool operator==(const DeviceControlDetails&) const = default;
};

struct AppControlDetails {
    bool enabled = false;
    std::vector<NamedRule> blocked;
    std::vector<NamedRule> allowed;
    bool truncated = false;
    bool operator==(const AppControlDetails&) const = default;
};

using FeatureDetails = std::variant<PlainFeatureDetails, DiskEncryptionDetails, ScreenLockDetails, DataProtectionDetails,
                                    DeviceControlDetails, AppControlDetails>;
bool isEnabled(const FeatureDetails& details);
ProtectionKind kindOfDetails(const FeatureDetails& details);

struct ProtectionReport {
    // Only the kinds whose switch is on, in kind order.
    std::map<ProtectionKind, FeatureDetails> features;
    bool secureAccess = false;
    OptionalFlag campaigns = OptionalFlag::Unset;
    OptionalFlag supportRequests = OptionalFlag::Unset;
    OptionalFlag tipOfTheDay = OptionalFlag::Unset;
    QString fingerprint;

    const FeatureDetails* details(ProtectionKind kind) const;
    bool operator==(const ProtectionReport&) const = default;
};

// Field-by-field hashes, so that the records can key unordered containers.
template <>
struct std::hash<RuleWhen> {
    std::size_t operator()(const RuleWhen& r) const noexcept { return valueHash::fields(r.limited, r.name); }
};
template <>
struct std::hash<FileAccessRule> {
    std::size_t operator()(const FileAccessRule& r) const noexcept {
        return valueHash::fields(r.blocks, r.apps, r.files, r.when);
    }
};
template <>
struct std::hash<DeviceRule> {
    std::size_t operator()(const DeviceRule& r) const noexcept { return valueHash::fields(r.label, r.action); }
};
template <>
struct std::hash<NamedRule> {
    std::size_t operator()(const NamedRule& r) const noexcept { return valueHash::fields(r.name, r.when); }
};
template <>
struct std::hash<PlainFeatureDetails> {
    std::size_t operator()(const PlainFeatureDetails& r) const noexcept { return valueHash::fields(r.kind, r.enabled); }
};
template <>
struct std::hash<DiskEncryptionDetails> {
    std::size_t operator()(const DiskEncryptionDetails& r) const noexcept { return valueHash::fields(r.enabled); }
};
template <>
struct std::hash<ScreenLockDetails> {
    std::size_t operator()(const ScreenLockDetails& r) const noexcept {
        return valueHash::fields(r.enabled, r.idleMinutes);
    }
};
template <>
struct std::hash<DataProtectionDetails> {
    std::size_t operator()(const DataProtectionDetails& r) const noexcept {
        return valueHash::fields(r.enabled, r.rules, r.truncated);
    }
};
template <>
struct std::hash<DeviceControlDetails> {
    std::size_t operator()(const DeviceControlDetails& r) const noexcept {
        return valueHash::fields(r.enabled, r.when, r.rules);
    }
};
template <>
struct std::hash<AppControlDetails> {
    std::size_t operator()(const AppControlDetails& r) const noexcept {
        return valueHash::fields(r.enabled, r.blocked, r.allowed, r.truncated);
    }
};
template <>
struct std::hash<ProtectionReport> {
    std::size_t operator()(const ProtectionReport& r) const noexcept {
        return valueHash::fields(r.features, r.secureAccess, r.campaigns, r.supportRequests, r.tipOfTheDay,
                                 r.fingerprint);
    }
};

// The report of a document; none when the value is not an object.
std::optional<ProtectionReport> parseAppJson(const protectionWire::Json& document);

// "ps-" and the SHA-256 of the document's canonical text. The campaign, support-request and
// tip switches never change it.
QString policyFingerprintOf(const protectionWire::Json& document);
// The canonical text the fingerprint is taken of: those three switches left out, object keys
// sorted by UTF-16 code units, compact, only the quotation mark, the backslash and control
// characters escaped.
std::string canonicalPolicyText(const protectionWire::Json& document);

// The "on" rule: true, 1, 1.0, or a text "true"/"1" (trimmed, any case).
bool readFlag(const protectionWire::Json* value);
// true/false, 1/0, or a text "true", "1", "false", "0" (trimmed, any case); anything else not set.
OptionalFlag readOptionalFlag(const protectionWire::Json* value);
// A name fit to show: control characters and white space runs made one space, trimmed, at most
// 120 code points; `internal` names (app classifications) keep only what precedes the first "_"
// and lose a trailing operating-system tag such as "(macOS)". None when nothing is left.
std::optional<QString> displayName(const protectionWire::Json* value, bool internal = false);
