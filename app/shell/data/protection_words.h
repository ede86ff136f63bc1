#pragma once
// The words of the protection entries on the home page and their detail pages, made from the
// parsed policy: per feature a headline, a fixed sentence, notes and sections of rule lines, and
// a compact summary for the shell. Only the names of apps, files, devices and schedules come
// from the policy; the wording is the app's.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/data/protection_wire.h"
#include "app/shell/model/value_hash.h"
#include "app/shell/model/ztna.h"

class AppJsonPolicy;
struct ShellData;

enum class ProtectionFeature {
    appControl, webControl, deviceControl, secureAccess, dataProtection, threatMonitoring, diskEncryption, screenLock
};
inline constexpr std::array<ProtectionFeature, 8> kProtectionFeatures = {
    ProtectionFeature::appControl,     ProtectionFeature::webControl,       ProtectionFeature::deviceControl,
    ProtectionFeature::secureAccess,   ProtectionFeature::dataProtection,   ProtectionFeature::threatMonitoring,
    ProtectionFeature::diskEncryption, ProtectionFeature::screenLock};
QString enumText(ProtectionFeature feature);   // "ProtectionFeature.<value>"
QString valueName(ProtectionFeature feature);  // "deviceControl"
QString label(ProtectionFeature feature);      // "Device control"

enum class WordTone { plain, allowed, blocked, limited };
QString enumText(WordTone tone);

struct WordItem {
    QString label;
    QString stateWord;  // "Allowed", "Blocked" or "Read only"
    WordTone tone = WordTone::plain;
    std::optional<QString> detail;

    // "<label>, <state word in lower case>[, <detail with its first letter in lower case>]".
    QString plain() const;
    bool operator==(const WordItem&) const = default;
};

struct WordSection {
    QString title;
    std::vector<WordItem> items;
    bool operator==(const WordSection&) const = default;
};

struct FeatureWords {
    ProtectionKind kind = ProtectionKind::appControl;
    bool on = false;
    QString headline;
    QString blurb;
    QStringList notes;
    std::vector<WordSection> sections;
    bool operator==(const FeatureWords&) const = default;
};

struct PolicySection {
    QString title;
    QStringList lines;
    bool operator==(const PolicySection&) const = default;
};

struct FeaturePolicy {
    ProtectionFeature feature = ProtectionFeature::appControl;
    std::optional<QString> summary;
    std::vector<PolicySection> sections;
    bool hasPage = false;

    bool hasDetails() const { return !sections.empty(); }
    bool operator==(const FeaturePolicy&) const = default;
};

struct ProtectionSummary {
    std::vector<FeaturePolicy> features;
    bool fromPolicy = false;
    std::optional<QDateTime> appliedAt;
    bool secureAccess = false;

    // The entry of a feature, or none.
    const FeaturePolicy* of(ProtectionFeature feature) const;
    bool operator==(const ProtectionSummary&) const = default;
};

// Field-by-field hashes, so that the records can key unordered containers.
template <>
struct std::hash<WordItem> {
    std::size_t operator()(const WordItem& r) const noexcept {
        return valueHash::fields(r.label, r.stateWord, r.tone, r.detail);
    }
};
template <>
struct std::hash<WordSection> {
    std::size_t operator()(const WordSection& r) const noexcept { return valueHash::fields(r.title, r.items); }
};
template <>
struct std::hash<FeatureWords> {
    std::size_t operator()(const FeatureWords& r) const noexcept {
        return valueHash::fields(r.kind, r.on, r.headline, r.blurb, r.notes, r.sections);
    }
};
template <>
struct std::hash<PolicySection> {
    std::size_t operator()(const PolicySection& r) const noexcept { return valueHash::fields(r.title, r.lines); }
};
template <>
struct std::hash<FeaturePolicy> {
    std::size_t operator()(const FeaturePolicy& r) const noexcept {
        return valueHash::fields(r.feature, r.summary, r.sections, r.hasPage);
    }
};
template <>
struct std::hash<ProtectionSummary> {
    std::size_t operator()(const ProtectionSummary& r) const noexcept {
        return valueHash::fields(r.features, r.fromPolicy, r.appliedAt, r.secureAccess);
    }
};

namespace ProtectionWords {

FeatureWords of(const FeatureDetails& details);
// "Alpha", "Alpha and Beta", "Alpha, Beta and Gamma", "Alpha, Beta, Gamma and 2 more" (max 3).
QString names(const QStringList& list, int max = 3);
// "Policies synced <ago>", or none without a time.
std::optional<QString> synced(const std::optional<QDateTime>& appliedAt, const QDateTime& now,
                              const ItsmTimeFormat& format = ItsmTimeFormat::system());

}  // namespace ProtectionWords

ProtectionSummary summaryOf(const ProtectionReport& report, const std::optional<QDateTime>& appliedAt);
// The kind of the same name; none for secure access.
std::optional<ProtectionKind> kindOf(ProtectionFeature feature);
ProtectionFeature featureOf(ProtectionKind kind);

namespace ShellMapping {
// The summary shown while no policy is held: secure access alone, when it is not off.
ProtectionSummary protectionSummary(const std::optional<ZtnaState>& ztna);
}  // namespace ShellMapping

// What a page of the shell's routes is made with (the pages themselves belong to the screens):
// the time of the shell data, the way back from the page (empty where the page has none), the
// time format and the shell data the page is drawn for (none outside the shell window).
struct ShellPageContext {
    QDateTime now;
    std::function<void()> back;
    ItsmTimeFormat format = ItsmTimeFormat::system();
    const ShellData* data = nullptr;
};
struct ProtectionFeaturePageArgs {
    FeatureDetails details;
    QDateTime now;
    std::optional<QDateTime> appliedAt;
    std::function<void()> back;
    ItsmTimeFormat format = ItsmTimeFormat::system();
};

// The policy holder as the shell reads it: its fingerprint, its feature pages and its summary;
// the surfaces plug-in (app/shell/surfaces/surfaces_plugin.h) is built on these readers.
class ShellPolicyReaders {
public:
    explicit ShellPolicyReaders(const AppJsonPolicy& policy);

    // The held report's fingerprint; none without a report or with an empty one.
    std::optional<QString> policyFingerprint() const;
    // The detail page of a kind; none when the held report has no entry for it.
    std::optional<ProtectionFeaturePageArgs> _featurePage(const ShellPageContext& context, ProtectionKind kind) const;

    // The summary source: the held report's summary, or none when no report is held.
    class _Summary {
    public:
        explicit _Summary(const AppJsonPolicy& policy) : policy_(policy) {}
        std::optional<ProtectionSummary> current() const;

    private:
        const AppJsonPolicy& policy_;
    };
    _Summary summary() const { return _Summary(policy_); }

private:
    const AppJsonPolicy& policy_;
};
