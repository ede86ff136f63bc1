/*
 * Turns the details of each protection feature into the words a user reads, and condenses a whole
 * report into a summary. `ProtectionWords::of` picks one builder by the type held in the details
 * variant; the builder fills a headline, an explanation, notes and sections of items. `summaryOf`
 * walks the features in their fixed order, calls `of` for those present in the report and flattens
 * each item into one line of text. The plugin methods at the end read the current report from the
 * policy object at each call and give nothing while there is none.
 */
#include "app/shell/data/protection_words.h"

#include "app/shell/data/app_json_policy.h"
#include "app/shell/model/relative_time.h"

namespace {

// Both texts are read back as Latin-1, so anything outside that range would come out garbled.
struct FeatureRow {
    ProtectionFeature feature;
    const char* value;
    const char* label;
};

// The rows are looked up by the numeric value of the feature, without comparing the feature
// column. Their order must therefore match the declaration order of `ProtectionFeature`; a row out
// of place would give a feature another one's name.
constexpr FeatureRow kFeatureRows[] = {
    {ProtectionFeature::appControl, "appControl", "App control"},
    {ProtectionFeature::webControl, "webControl", "Web control"},
    {ProtectionFeature::deviceControl, "deviceControl", "Device control"},
    {ProtectionFeature::secureAccess, "secureAccess", "Secure access"},
    {ProtectionFeature::dataProtection, "dataProtection", "Data protection"},
    {ProtectionFeature::threatMonitoring, "threatMonitoring", "Threat monitoring"},
    {ProtectionFeature::diskEncryption, "diskEncryption", "Disk encryption"},
    {ProtectionFeature::screenLock, "screenLock", "Screen lock"},
};

// Only the first character changes, so names further on keep their capitals: "During Office Hours"
// becomes "during Office Hours".
QString firstLetterLower(const QString& text) {
    if (text.isEmpty()) return text;
    return text.left(1).toLower() + text.mid(1);
}

// Capitalised because it stands alone beside a device's label; `sentenceWord` gives the form used
// inside a headline.
QString stateWord(DeviceAction action) {
    switch (action) {
        case DeviceAction::allow: return QStringLiteral("Allowed");
        case DeviceAction::block: return QStringLiteral("Blocked");
        case DeviceAction::readOnly: return QStringLiteral("Read only");
    }
    return {};
}

// Read only gets a tone of its own here, while the device headline counts it together with blocked
// as limited.
WordTone toneOf(DeviceAction action) {
    switch (action) {
        case DeviceAction::allow: return WordTone::allowed;
        case DeviceAction::block: return WordTone::blocked;
        case DeviceAction::readOnly: return WordTone::limited;
    }
    return WordTone::plain;
}

// Added to the notes when the details are marked truncated, which happens when a list was cut at
// `kMaxEntries`.
const QString kShowingFirst = QStringLiteral("Showing first entries only.");

// The switch is tested before the minutes, so a disabled screen lock reads "Not configured" even
// if a time is set. Enabled with 15 minutes gives "Locks after 15 min idle"; enabled without a
// time gives just "Enabled".
FeatureWords screenLockWords(const ScreenLockDetails& d) {
    FeatureWords words{ProtectionKind::screenLock, d.enabled, {}, QStringLiteral("Screen lock locks this computer when it is not used for a while."), {}, {}};
    if (!d.enabled) {
        words.headline = QStringLiteral("Not configured");
    } else if (d.idleMinutes) {
        words.headline = QStringLiteral("Locks after %1 min idle").arg(*d.idleMinutes);
    } else {
        words.headline = QStringLiteral("Enabled");
    }
    return words;
}

FeatureWords diskEncryptionWords(const DiskEncryptionDetails& d) {
    return {ProtectionKind::diskEncryption, d.enabled, d.enabled ? QStringLiteral("Required") : QStringLiteral("Not required"),
            QStringLiteral("Disk encryption keeps the files on this computer unreadable if it's lost or stolen."), {}, {}};
}

// The headline set at the start is the one for a disabled feature, which returns early without
// notes or sections. When enabled, it is replaced according to how many rules block.
FeatureWords dataProtectionWords(const DataProtectionDetails& d) {
    FeatureWords words{ProtectionKind::dataProtection, d.enabled, QStringLiteral("No file restrictions"),
                       QStringLiteral("Your IT team decides which apps can open which kinds of files, to keep company data safe."),
                       {}, {}};
    if (!d.enabled) return words;
    // Empty lists fall back to general words so that the sentence still reads well. A blocking
    // rule with no apps and the single file kind "Documents" gives "Apps can't open Documents".
    // Each list shows at most four names before the rest are counted.
    const auto lineOf = [](const FileAccessRule& rule) {
        const QString apps = rule.apps.isEmpty() ? QStringLiteral("Apps") : ProtectionWords::names(rule.apps, 4);
        const QString files = rule.files.isEmpty() ? QStringLiteral("these files") : ProtectionWords::names(rule.files, 4);
        return apps + (rule.blocks ? QStringLiteral(" can't open ") : QStringLiteral(" can open ")) + files;
    };
    // Points into `d.rules`, which stays unchanged for the whole call. The pointers serve only the
    // headline; the section lists every rule, allowing ones too.
    std::vector<const FileAccessRule*> blocking;
    WordSection section{QStringLiteral("File access rules"), {}};
    for (const FileAccessRule& rule : d.rules) {
        if (rule.blocks) blocking.push_back(&rule);
        section.items.push_back(WordItem{lineOf(rule), rule.blocks ? QStringLiteral("Blocked") : QStringLiteral("Allowed"),
                                         rule.blocks ? WordTone::blocked : WordTone::allowed, rule.when.phrase()});
    }
    // A single blocking rule is spelled out in full, while several are only counted: three give "3
    // file access rules block apps".
    if (blocking.empty()) {
        words.headline = QStringLiteral("No file access is blocked");
    } else if (blocking.size() == 1) {
        words.headline = lineOf(*blocking.front());
    } else {
        words.headline = QStringLiteral("%1 file access rules block apps").arg(blocking.size());
    }
    if (d.truncated) words.notes << kShowingFirst;
    words.sections.push_back(std::move(section));
    return words;
}

FeatureWords deviceControlWords(const DeviceControlDetails& d) {
    FeatureWords words{ProtectionKind::deviceControl, d.enabled, QStringLiteral("No device restrictions"),
                       QStringLiteral("Your IT team decides which devices, such as USB drives, can be used with this computer."),
                       {}, {}};
    if (!d.enabled) return words;
    // Holds blocked and read-only devices in rule order, so the first such rule is the one named
    // in the headline. With "USB drives" blocked and two others limited it reads "USB drives:
    // blocked, and 2 more limited".
    std::vector<const DeviceRule*> limited;
    bool anyReadOnly = false;
    for (const DeviceRule& rule : d.rules) {
        if (rule.action != DeviceAction::allow) limited.push_back(&rule);
        anyReadOnly = anyReadOnly || rule.action == DeviceAction::readOnly;
    }
    if (limited.empty()) {
        words.headline = QStringLiteral("All devices are allowed");
    } else {
        words.headline = limited.front()->label + QStringLiteral(": ") + sentenceWord(limited.front()->action);
        if (limited.size() > 1) words.headline += QStringLiteral(", and %1 more limited").arg(limited.size() - 1);
    }
    // The schedule belongs to the feature as a whole, not to single devices, so it becomes a note
    // and the items below carry no detail.
    if (std::optional<QString> phrase = d.when.phrase()) words.notes << *phrase;
    if (anyReadOnly) words.notes << QStringLiteral("Read only: files on it can be opened, but nothing can be copied to it");
    if (!d.rules.empty()) {
        WordSection section{QStringLiteral("Devices"), {}};
        for (const DeviceRule& rule : d.rules) {
            section.items.push_back(WordItem{rule.label, stateWord(rule.action), toneOf(rule.action), std::nullopt});
        }
        words.sections.push_back(std::move(section));
    }
    return words;
}

FeatureWords appControlWords(const AppControlDetails& d) {
    FeatureWords words{ProtectionKind::appControl, d.enabled, QStringLiteral("No app restrictions"),
                       QStringLiteral("Your IT team decides which kinds of apps can run on this device."), {}, {}};
    if (!d.enabled) return words;
    QStringList blockedNames;
    for (const NamedRule& rule : d.blocked) blockedNames << rule.name;
    // Only blocked categories reach the headline; allowed ones appear in their own section alone.
    words.headline = blockedNames.isEmpty() ? QStringLiteral("No blocked categories")
                                            : QStringLiteral("Blocked app categories: ") + ProtectionWords::names(blockedNames);
    if (d.truncated) words.notes << kShowingFirst;
    // A `NamedRule` does not say whether it blocks or allows; that follows from the list it came
    // from, so the caller passes it in.
    const auto sectionOf = [](const QString& title, const std::vector<NamedRule>& rules, bool blocked) {
        WordSection section{title, {}};
        for (const NamedRule& rule : rules) {
            section.items.push_back(WordItem{rule.name, blocked ? QStringLiteral("Blocked") : QStringLiteral("Allowed"),
                                             blocked ? WordTone::blocked : WordTone::allowed, rule.when.phrase()});
        }
        return section;
    };
    // Blocked categories come first, and an empty list gets no section, so no title stands without
    // items.
    if (!d.blocked.empty()) words.sections.push_back(sectionOf(QStringLiteral("Blocked app categories"), d.blocked, true));
    if (!d.allowed.empty()) words.sections.push_back(sectionOf(QStringLiteral("Allowed app categories"), d.allowed, false));
    return words;
}

// Any kind other than web control gets the threat monitoring text, so a further plain kind would
// need its own case here.
FeatureWords plainWords(const PlainFeatureDetails& d) {
    return {d.kind, true, QStringLiteral("Active"),
            d.kind == ProtectionKind::webControl
                ? QStringLiteral("Your IT team decides which kinds of websites can open.")
                : QStringLiteral("Threat monitoring watches this computer for signs of attack and alerts your IT team."),
            {}, {}};
}

}  // namespace

QString enumText(ProtectionFeature feature) { return QStringLiteral("ProtectionFeature.") + valueName(feature); }
// The index is not range-checked: the value must be a declared feature with a row in the table.
QString valueName(ProtectionFeature feature) { return QString::fromLatin1(kFeatureRows[static_cast<int>(feature)].value); }
QString label(ProtectionFeature feature) { return QString::fromLatin1(kFeatureRows[static_cast<int>(feature)].label); }

QString enumText(WordTone tone) {
    switch (tone) {
        case WordTone::plain: return QStringLiteral("WordTone.plain");
        case WordTone::allowed: return QStringLiteral("WordTone.allowed");
        case WordTone::blocked: return QStringLiteral("WordTone.blocked");
        case WordTone::limited: return QStringLiteral("WordTone.limited");
    }
    return {};
}

// The state is lowered as a whole, the detail only in its first letter, to keep schedule names
// intact: "Games", "Blocked" and "During Office Hours" give "Games, blocked, during Office Hours".
QString WordItem::plain() const {
    QString text = label + QStringLiteral(", ") + stateWord.toLower();
    if (detail) text += QStringLiteral(", ") + firstLetterLower(*detail);
    return text;
}

// The pointer leads into `features`, so it holds only while the summary lives and that list is not
// changed. Null means the feature is not in the summary.
const FeaturePolicy* ProtectionSummary::of(ProtectionFeature feature) const {
    for (const FeaturePolicy& policy : features) {
        if (policy.feature == feature) return &policy;
    }
    return nullptr;
}

namespace ProtectionWords {

FeatureWords of(const FeatureDetails& details) {
    // There is one overload per alternative and no catch-all, so adding a type to `FeatureDetails`
    // fails to compile until it has a builder here.
    struct Words {
        FeatureWords operator()(const PlainFeatureDetails& d) const { return plainWords(d); }
        FeatureWords operator()(const DiskEncryptionDetails& d) const { return diskEncryptionWords(d); }
        FeatureWords operator()(const ScreenLockDetails& d) const { return screenLockWords(d); }
        FeatureWords operator()(const DataProtectionDetails& d) const { return dataProtectionWords(d); }
        FeatureWords operator()(const DeviceControlDetails& d) const { return deviceControlWords(d); }
        FeatureWords operator()(const AppControlDetails& d) const { return appControlWords(d); }
    };
    return std::visit(Words{}, details);
}

// With a `max` of 4, four names give "A, B, C and D" and six give "A, B, C, D and 2 more". `max`
// must be at least 1, or nothing would stand before the "and".
QString names(const QStringList& list, int max) {
    if (list.isEmpty()) return {};
    if (list.size() == 1) return list.front();
    if (list.size() > max) {
        return QStringList(list.mid(0, max)).join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(list.size() - max);
    }
    return QStringList(list.mid(0, list.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ") + list.back();
}

std::optional<QString> synced(const std::optional<QDateTime>& appliedAt, const QDateTime& now,
                              const ItsmTimeFormat& format) {
    // Without a time of application there is no sentence at all, rather than one with a made-up
    // time.
    if (!appliedAt) return std::nullopt;
    return QStringLiteral("Policies synced ") + RelativeTime::ago(*appliedAt, now, format);
}

}  // namespace ProtectionWords

// Secure access has no kind because the report carries it as a plain flag instead of details.
// Callers must expect none for it.
std::optional<ProtectionKind> kindOf(ProtectionFeature feature) {
    switch (feature) {
        case ProtectionFeature::appControl: return ProtectionKind::appControl;
        case ProtectionFeature::webControl: return ProtectionKind::webControl;
        case ProtectionFeature::deviceControl: return ProtectionKind::deviceControl;
        case ProtectionFeature::dataProtection: return ProtectionKind::dataProtection;
        case ProtectionFeature::threatMonitoring: return ProtectionKind::threatMonitoring;
        case ProtectionFeature::diskEncryption: return ProtectionKind::diskEncryption;
        case ProtectionFeature::screenLock: return ProtectionKind::screenLock;
        case ProtectionFeature::secureAccess: return std::nullopt;
    }
    return std::nullopt;
}

// Searches through `kindOf` so that the pairing is written down in one place. Secure access yields
// none there, which never equals a kind, so it cannot be returned by the search.
ProtectionFeature featureOf(ProtectionKind kind) {
    for (const ProtectionFeature feature : kProtectionFeatures) {
        if (kindOf(feature) == kind) return feature;
    }
    return ProtectionFeature::appControl;  // every kind has a feature
}

ProtectionSummary summaryOf(const ProtectionReport& report, const std::optional<QDateTime>& appliedAt) {
    ProtectionSummary summary{{}, true, appliedAt, report.secureAccess};
    // This order decides the order of the summary, not the order of the report's map.
    for (const ProtectionFeature feature : kProtectionFeatures) {
        const std::optional<ProtectionKind> kind = kindOf(feature);
        if (!kind) continue;
        const FeatureDetails* details = report.details(*kind);
        // A missing entry means the feature's switch is off, and it is left out. An entry whose
        // own details say disabled is still listed, with a headline such as "Not configured".
        if (details == nullptr) continue;
        const FeatureWords words = ProtectionWords::of(*details);
        FeaturePolicy policy{feature, words.headline, {}, hasPage(*kind)};
        for (const WordSection& section : words.sections) {
            // State, tone and detail merge into a single text per item here; the explanation and
            // the notes are not carried over.
            PolicySection lines{section.title, {}};
            for (const WordItem& item : section.items) lines.lines << item.plain();
            policy.sections.push_back(std::move(lines));
        }
        summary.features.push_back(std::move(policy));
    }
    return summary;
}

// Built from the connection state alone, without a policy report. A missing state and the off
// phase both leave the feature list empty; any other phase lists secure access without a headline.
ProtectionSummary ShellMapping::protectionSummary(const std::optional<ZtnaState>& ztna) {
    ProtectionSummary summary;
    if (ztna && ztna->phase != ZtnaPhase::off) {
        summary.features.push_back(FeaturePolicy{ProtectionFeature::secureAccess, std::nullopt, {}, true});
    }
    return summary;
}

ShellSurfacesPlugin::ShellSurfacesPlugin(const AppJsonPolicy& policy) : policy_(policy) {}

std::optional<QString> ShellSurfacesPlugin::policyFingerprint() const {
    const std::optional<ProtectionReport>& report = policy_.report();
    // An empty fingerprint is treated like a missing report, so callers never receive an empty
    // text to compare.
    if (!report || report->fingerprint.isEmpty()) return std::nullopt;
    return report->fingerprint;
}

std::optional<ProtectionFeaturePageArgs> ShellSurfacesPlugin::_featurePage(const ShellPageContext& context,
                                                                           ProtectionKind kind) const {
    const std::optional<ProtectionReport>& report = policy_.report();
    // Null both when there is no report and when this kind's switch is off; either way there is no
    // page to open.
    const FeatureDetails* details = report ? report->details(kind) : nullptr;
    if (details == nullptr) return std::nullopt;
    return ProtectionFeaturePageArgs{*details, context.now, policy_.appliedAt(), context.back, context.format};
}

std::optional<ProtectionSummary> ShellSurfacesPlugin::_Summary::current() const {
    const std::optional<ProtectionReport>& report = policy_.report();
    // None means no report yet; a report with everything switched off still gives a summary, just
    // with no features in it.
    if (!report) return std::nullopt;
    return summaryOf(*report, policy_.appliedAt());
}
