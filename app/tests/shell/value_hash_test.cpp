/*
 * Checks that equality and std::hash agree for the shell's policy and protection records. For the
 * larger records a table lists one change for each row; every change is made to a fresh copy of a
 * filled base record and must alter both the equality result and the hash. A further test covers
 * the other direction, where values that are equal but built differently must hash alike. A typed
 * test at the end runs over the whole list of record types and uses each as the key of an
 * unordered set.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>
#include <unordered_set>
#include <vector>

#include "app/shell/data/protection_words.h"
#include "app/shell/model/protection.h"
#include "app/shell/model/tip_of_day.h"
#include "app/shell/model/ztna.h"

namespace {

// Goes through std::hash, the same function an unordered set uses, so a record without a
// specialisation does not compile here.
template <typename T>
std::size_t hashOf(const T& value) {
    return std::hash<T>{}(value);
}

// One row per field: the change made to a copy of the base record.
template <typename T>
struct FieldRow {
    // Printed when a check fails, so the message names the field that was left out of the
    // comparison or the hash.
    const char* field;
    std::function<void(T&)> change;
};

// First proves that an untouched copy is equal and hashes alike, then applies the rows one at a
// time. Each row starts again from the base, so changes never add up and a failure points at one
// field. Hashes of unequal values may in general collide; with these fixed values a match is taken
// as a sign that the field does not take part in the hash.
template <typename T>
void expectEveryFieldCounts(const T& base, const std::vector<FieldRow<T>>& rows) {
    const T copy = base;
    EXPECT_TRUE(copy == base);
    EXPECT_EQ(hashOf(copy), hashOf(base));
    for (const FieldRow<T>& row : rows) {
        T changed = base;
        row.change(changed);
        EXPECT_FALSE(changed == base) << row.field;
        EXPECT_NE(hashOf(changed), hashOf(base)) << row.field;
    }
}

// A fixed instant in UTC, so results do not depend on the machine's time zone or the current time.
const QDateTime kNoon(QDate(2026, 3, 12), QTime(12, 0), QTimeZone::utc());
const RuleWhen kOfficeHours{true, QString("Office hours")};

TEST(ValueHash, FileAccessRuleEveryField) {
    // Both lists hold values of the same type, and the base gives the rule a limited time with a
    // name, so that every optional part has something to lose.
    const FileAccessRule base{true, {"Editors", "Browsers"}, {"Card numbers"}, kOfficeHours};
    // The reordered apps must count as a change. Moving an app across gives apps {"Editors"} and
    // files {"Browsers", "Card numbers"}: the same strings in the same sequence, so a hash that
    // ran the lists together without marking where one ends would not notice. An absent name and
    // an empty one are both tried against the base.
    expectEveryFieldCounts<FileAccessRule>(
        base, {
                  {"blocks", [](auto& r) { r.blocks = false; }},
                  {"apps", [](auto& r) { r.apps.append("Mail"); }},
                  {"apps order", [](auto& r) { r.apps = {"Browsers", "Editors"}; }},
                  {"files", [](auto& r) { r.files = {"Passports"}; }},
                  {"an app moved to files", [](auto& r) { r.files.prepend(r.apps.takeLast()); }},
                  {"when.limited", [](auto& r) { r.when.limited = false; }},
                  {"when.name", [](auto& r) { r.when.name = QString("Weekends"); }},
                  {"when.name absent", [](auto& r) { r.when.name.reset(); }},
                  {"when.name empty", [](auto& r) { r.when.name = QString(); }},
              });
}

TEST(ValueHash, AppControlDetailsEveryField) {
    // Two blocked entries and one allowed entry, of the same type. The difference in content is
    // what makes the swap row a real change, and it catches a hash that mixes both lists in a way
    // that ignores which is which.
    const AppControlDetails base{true, {{"Games", {}}, {"Torrent clients", kOfficeHours}}, {{"Editors", {}}}, true};
    expectEveryFieldCounts<AppControlDetails>(
        base, {
                  {"enabled", [](auto& r) { r.enabled = false; }},
                  {"blocked", [](auto& r) { r.blocked.pop_back(); }},
                  {"blocked[0].name", [](auto& r) { r.blocked[0].name = "Chat"; }},
                  {"blocked[1].when", [](auto& r) { r.blocked[1].when = RuleWhen::unlimited(); }},
                  {"allowed", [](auto& r) { r.allowed.clear(); }},
                  {"allowed[0].when.name", [](auto& r) { r.allowed[0].when.name = QString("Nights"); }},
                  {"blocked and allowed swapped", [](auto& r) { std::swap(r.blocked, r.allowed); }},
                  {"truncated", [](auto& r) { r.truncated = false; }},
              });
}

TEST(ValueHash, ProtectionReportEveryField) {
    ProtectionReport base;
    // Each feature is stored under its kind as a variant. The rows below change the map, the
    // variant's type and the values inside it, so the base needs entries of more than one kind.
    base.features[ProtectionKind::screenLock] = ScreenLockDetails{true, 5};
    base.features[ProtectionKind::deviceControl] =
        DeviceControlDetails{true, kOfficeHours, {{"USB storage", DeviceAction::readOnly}}};
    base.secureAccess = true;
    base.campaigns = OptionalFlag::On;
    base.supportRequests = OptionalFlag::Off;
    base.tipOfTheDay = OptionalFlag::On;
    base.fingerprint = "ps-0123";
    // "Another alternative" keeps the screen lock key but stores disk encryption details under it,
    // so the type held must count and not only the key. The rows that use std::get rely on the
    // base holding that type, as it would throw otherwise. Flags have three values, so going from
    // On to Unset is tested apart from On to Off.
    expectEveryFieldCounts<ProtectionReport>(
        base,
        {
            {"features: a kind added",
             [](auto& r) { r.features[ProtectionKind::webControl] = PlainFeatureDetails{ProtectionKind::webControl}; }},
            {"features: a kind removed", [](auto& r) { r.features.erase(ProtectionKind::screenLock); }},
            {"features: idle minutes",
             [](auto& r) { std::get<ScreenLockDetails>(r.features[ProtectionKind::screenLock]).idleMinutes = 6; }},
            {"features: idle minutes absent",
             [](auto& r) { std::get<ScreenLockDetails>(r.features[ProtectionKind::screenLock]).idleMinutes.reset(); }},
            {"features: another alternative",
             [](auto& r) { r.features[ProtectionKind::screenLock] = DiskEncryptionDetails{true}; }},
            {"features: device action",
             [](auto& r) {
                 // The deepest change in the table: one enum inside a rule, inside a list, inside
                 // a variant, inside the map, from read-only to block.
                 std::get<DeviceControlDetails>(r.features[ProtectionKind::deviceControl]).rules[0].action =
                     DeviceAction::block;
             }},
            {"secureAccess", [](auto& r) { r.secureAccess = false; }},
            {"campaigns", [](auto& r) { r.campaigns = OptionalFlag::Unset; }},
            {"supportRequests", [](auto& r) { r.supportRequests = OptionalFlag::On; }},
            {"tipOfTheDay", [](auto& r) { r.tipOfTheDay = OptionalFlag::Off; }},
            {"fingerprint", [](auto& r) { r.fingerprint = "ps-0124"; }},
        });
}

TEST(ValueHash, ProtectionSummaryEveryField) {
    // One feature with a summary, one section and two lines, so that each nested level can be
    // changed by itself.
    const FeaturePolicy device{ProtectionFeature::deviceControl, QString("2 rules"),
                               {{"Blocked", {"USB storage", "Cameras"}}}, true};
    const ProtectionSummary base{{device}, true, kNoon, true};
    // Appending a default feature changes only the length of the list. The time is moved by a
    // single second and then dropped, so both its value and its presence have to count.
    expectEveryFieldCounts<ProtectionSummary>(
        base, {
                  {"features", [](auto& r) { r.features.push_back(FeaturePolicy{}); }},
                  {"features[0].feature", [](auto& r) { r.features[0].feature = ProtectionFeature::screenLock; }},
                  {"features[0].summary", [](auto& r) { r.features[0].summary.reset(); }},
                  {"features[0].sections[0].title", [](auto& r) { r.features[0].sections[0].title = "Allowed"; }},
                  {"features[0].sections[0].lines", [](auto& r) { r.features[0].sections[0].lines.removeLast(); }},
                  {"features[0].hasPage", [](auto& r) { r.features[0].hasPage = false; }},
                  {"fromPolicy", [](auto& r) { r.fromPolicy = false; }},
                  {"appliedAt", [](auto& r) { r.appliedAt = kNoon.addSecs(1); }},
                  {"appliedAt absent", [](auto& r) { r.appliedAt.reset(); }},
                  {"secureAccess", [](auto& r) { r.secureAccess = false; }},
              });
}

TEST(ValueHash, ZtnaStateEveryField) {
    // Every optional field is filled, even the step and the failure reason on a connected state,
    // because a row can only show that a field counts if it has a value to change or remove.
    const ZtnaState base{ZtnaPhase::connected, ZtnaStep::openTunnel, ZtnaTraffic{10, 20, 1.5, 2.5}, kNoon,
                         kNoon.addDays(-1), QString("10.0.0.2"), QString("ana"), QString("timeout")};
    // Swapping the byte counts turns 10 and 20 into 20 and 10: a hash that merely added or XORed
    // them would stay the same. The start time moves by one millisecond, so it must not be cut to
    // whole seconds, and "ana" against "Ana" shows that letter case counts.
    expectEveryFieldCounts<ZtnaState>(
        base, {
                  {"phase", [](auto& r) { r.phase = ZtnaPhase::failed; }},
                  {"step", [](auto& r) { r.step = ZtnaStep::signIn; }},
                  {"step absent", [](auto& r) { r.step.reset(); }},
                  {"traffic.downloadBytes", [](auto& r) { r.traffic.downloadBytes = 11; }},
                  {"traffic.uploadBytes", [](auto& r) { r.traffic.uploadBytes = 21; }},
                  {"traffic bytes swapped", [](auto& r) { std::swap(r.traffic.downloadBytes, r.traffic.uploadBytes); }},
                  {"traffic.downloadRate", [](auto& r) { r.traffic.downloadRate = 1.25; }},
                  {"traffic.uploadRate absent", [](auto& r) { r.traffic.uploadRate.reset(); }},
                  {"connectedSince", [](auto& r) { r.connectedSince = kNoon.addMSecs(1); }},
                  {"lastConnected", [](auto& r) { r.lastConnected.reset(); }},
                  {"address", [](auto& r) { r.address = QString("10.0.0.3"); }},
                  {"user", [](auto& r) { r.user = QString("Ana"); }},
                  {"reason", [](auto& r) { r.reason.reset(); }},
              });
}

TEST(ValueHash, DeviceInfoEveryField) {
    // Six texts, the last three optional. Some changes are small on purpose: "macOS 15.1" becomes
    // its own beginning "macOS", and the version differs in its last digit only.
    const DeviceInfo base{"Ana's laptop", "macOS 15.1", "3.2.0", QString("ana"), QString("HW-1"), QString("Acme")};
    expectEveryFieldCounts<DeviceInfo>(
        base, {
                  {"name", [](auto& r) { r.name = "Ana's desktop"; }},
                  {"osLabel", [](auto& r) { r.osLabel = "macOS"; }},
                  {"version", [](auto& r) { r.version = "3.2.1"; }},
                  {"userName", [](auto& r) { r.userName.reset(); }},
                  {"hardwareId", [](auto& r) { r.hardwareId = QString("HW-2"); }},
                  {"organisation", [](auto& r) { r.organisation = QString("Acme Ltd"); }},
              });
}

TEST(ValueHash, EqualRecordsHashEqualAndKeyOneEntry) {
    // Equal by `==` but not built alike: the same instant in another zone, a rate of -0.0.
    ZtnaState utc;
    // The step, the user and the other optional fields stay unset, so this also compares absent
    // values with absent values.
    utc.phase = ZtnaPhase::connected;
    utc.traffic = ZtnaTraffic{1, 2, 0.0, std::nullopt};
    utc.connectedSince = kNoon;
    ZtnaState other = utc;
    // An offset of -3600 s shows the same instant as 11:00 in place of 12:00. QDateTime compares
    // instants, so the hash must not use the local clock reading or the zone.
    other.connectedSince = kNoon.toTimeZone(QTimeZone(-3600));
    // -0.0 equals 0.0 but has a different sign bit, so hashing the raw bytes of the number would
    // give two hashes for equal records.
    other.traffic.downloadRate = -0.0;
    ASSERT_TRUE(other == utc);
    EXPECT_EQ(hashOf(other), hashOf(utc));

    const WordItem item{QString("USB storage"), QString("Blocked"), WordTone::blocked, QString("During office hours")};
    const FeatureWords words{ProtectionKind::deviceControl, true, "Devices", "Some devices are limited.", {"Note"},
                             {{"Blocked", {item}}}};
    FeatureWords rebuilt = words;
    // Puts "Devices" together from two pieces, so the text is equal but lives in a buffer of its
    // own. The hash has to come from the characters and not from shared storage.
    rebuilt.headline = QString::fromUtf8("Dev") + QString::fromLatin1("ices");
    EXPECT_EQ(hashOf(rebuilt), hashOf(words));

    // Two equal keys leave one entry. An unordered set finds a duplicate only if the hashes agree
    // as well as the values, which is the practical reason for the rule tested here.
    std::unordered_set<FeatureWords> keys{words, rebuilt};
    EXPECT_EQ(keys.size(), 1u);
    // The set holds its own copies, so changing this one leaves the stored key alone. The new tone
    // sits two lists deep and is enough to make a second entry.
    rebuilt.sections[0].items[0].tone = WordTone::limited;
    keys.insert(rebuilt);
    EXPECT_EQ(keys.size(), 2u);
}

// Every value record of the shell's policy and protection models: copies hash alike and it keys a set.
template <typename T>
class EveryRecord : public testing::Test {};
using Records =
    testing::Types<RuleWhen, FileAccessRule, DeviceRule, NamedRule, PlainFeatureDetails, DiskEncryptionDetails,
                   ScreenLockDetails, DataProtectionDetails, DeviceControlDetails, AppControlDetails, ProtectionReport,
                   WordItem, WordSection, FeatureWords, PolicySection, FeaturePolicy, ProtectionSummary, CloudLink,
                   UpdateStatus, CapabilityStatus, ProtectionSnapshot, CloudRowModel, OfflineBannerModel, DeviceInfo,
                   HostPlatform, ZtnaTraffic, ZtnaState, Tip>;
// Makes one run of the test below for every type in the list, so a new record is covered by adding
// it there.
TYPED_TEST_SUITE(EveryRecord, Records);

// Needs a type that can be default-made, copied, compared and hashed. The value is empty, so this
// also reaches what the tables above start without: absent optionals, empty lists and null dates
// must hash the same each time.
TYPED_TEST(EveryRecord, KeysAnUnorderedSet) {
    const TypeParam value{};
    const TypeParam copy = value;
    EXPECT_EQ(hashOf(copy), hashOf(value));
    const std::unordered_set<TypeParam> keys{value, copy};
    EXPECT_EQ(keys.size(), 1u);
}

}  // namespace
