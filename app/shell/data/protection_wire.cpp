#include "app/shell/data/protection_wire.h"

#include "dlp/DigestContext.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

using protectionWire::Json;
using protectionWire::kMaxEntries;
using jsonRead::member;
using jsonRead::readInt;
using jsonRead::readList;
using jsonRead::readMap;
using jsonRead::readNonEmptyString;

QString optionalFlagWord(OptionalFlag flag) {
    switch (flag) {
        case OptionalFlag::On: return QStringLiteral("on");
        case OptionalFlag::Off: return QStringLiteral("off");
        case OptionalFlag::Unset: break;
    }
    return QStringLiteral("not set");
}

QString enumText(DeviceAction action) {
    switch (action) {
        case DeviceAction::allow: return QStringLiteral("DeviceAction.allow");
        case DeviceAction::block: return QStringLiteral("DeviceAction.block");
        case DeviceAction::readOnly: return QStringLiteral("DeviceAction.readOnly");
    }
    return {};
}

QString sentenceWord(DeviceAction action) {
    switch (action) {
        case DeviceAction::allow: return QStringLiteral("allowed");
        case DeviceAction::block: return QStringLiteral("blocked");
        case DeviceAction::readOnly: return QStringLiteral("read only");
    }
    return {};
}

namespace {

struct KindRow {
    ProtectionKind kind;
    const char* value;
    const char* key;
    const char* title;
    bool hasPage;
};

constexpr KindRow kKindRows[] = {
    {ProtectionKind::appControl, "appControl", "app_control", "App control", true},
    {ProtectionKind::webControl, "webControl", "web_control", "Web control", false},
    {ProtectionKind::deviceControl, "deviceControl", "device_control", "Device control", true},
    {ProtectionKind::dataProtection, "dataProtection", "data_protection", "Data protection", true},
    {ProtectionKind::diskEncryption, "diskEncryption", "disk_encryption", "Disk encryption", true},
    {ProtectionKind::screenLock, "screenLock", "screen_lock", "Screen lock", true},
    {ProtectionKind::threatMonitoring, "threatMonitoring", "threat_monitoring", "Threat monitoring", false},
};

const KindRow& rowOf(ProtectionKind kind) { return kKindRows[static_cast<int>(kind)]; }

}  // namespace

QString enumText(ProtectionKind kind) { return QStringLiteral("ProtectionKind.") + valueName(kind); }
QString valueName(ProtectionKind kind) { return QString::fromLatin1(rowOf(kind).value); }
const char* switchKey(ProtectionKind kind) { return rowOf(kind).key; }
QString title(ProtectionKind kind) { return QString::fromLatin1(rowOf(kind).title); }
bool hasPage(ProtectionKind kind) { return rowOf(kind).hasPage; }

const std::array<DeviceKind, 12> kDeviceKinds = {{
    {"usb_storage_device", "USB storage", true},
    {"portable_device", "Portable devices", true},
    {"wifi", "Wi-Fi", true},
    {"webcam", "Webcam", true},
    {"local_printer", "Local printers", true},
    {"network_share", "Network sharing", true},
    {"bluetooth", "Bluetooth", true},
    {"cd_dvd", "CD/DVD", false},
    {"serial_port", "Serial ports", false},
    {"usb_port", "USB ports", false},
    {"card_reader", "Card readers", false},
    {"unknown_device", "Other devices", false},
}};

std::optional<QString> RuleWhen::phrase() const {
    if (!limited) return std::nullopt;
    if (name) return QStringLiteral("During ") + *name;
    return QStringLiteral("On a schedule");
}

bool isEnabled(const FeatureDetails& details) {
    return std::visit([](const auto& d) { return d.enabled; }, details);
}

ProtectionKind kindOfDetails(const FeatureDetails& details) {
    struct Kind {
        ProtectionKind operator()(const PlainFeatureDetails& d) const { return d.kind; }
        ProtectionKind operator()(const DiskEncryptionDetails&) const { return ProtectionKind::diskEncryption; }
        ProtectionKind operator()(const ScreenLockDetails&) const { return ProtectionKind::screenLock; }
        ProtectionKind operator()(const DataProtectionDetails&) const { return ProtectionKind::dataProtection; }
        ProtectionKind operator()(const DeviceControlDetails&) const { return ProtectionKind::deviceControl; }
        ProtectionKind operator()(const AppControlDetails&) const { return ProtectionKind::appControl; }
    };
    return std::visit(Kind{}, details);
}

const FeatureDetails* ProtectionReport::details(ProtectionKind kind) const {
    const auto found = features.find(kind);
    return found == features.end() ? nullptr : &found->second;
}

// --- switches and names ------------------------------------------------------------------------

namespace {

QString lowerTrimmedText(const Json& value) {
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower();
}

}  // namespace

bool readFlag(const Json* value) {
    if (value == nullptr) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() == 1.0;
    if (value->is_string()) {
        const QString word = lowerTrimmedText(*value);
        return word == u"true" || word == u"1";
    }
    return false;
}

OptionalFlag readOptionalFlag(const Json* value) {
    if (value == nullptr) return OptionalFlag::Unset;
    if (value->is_boolean()) return value->get<bool>() ? OptionalFlag::On : OptionalFlag::Off;
    if (value->is_number()) {
        const double number = value->get<double>();
        if (number == 1.0) return OptionalFlag::On;
        if (number == 0.0) return OptionalFlag::Off;
        return OptionalFlag::Unset;
    }
    if (value->is_string()) {
        const QString word = lowerTrimmedText(*value);
        if (word == u"true" || word == u"1") return OptionalFlag::On;
        if (word == u"false" || word == u"0") return OptionalFlag::Off;
    }
    return OptionalFlag::Unset;
}

namespace {

bool isControl(QChar c) { return c.unicode() <= 0x1F || c.unicode() == 0x7F; }

// The first `count` code points of `text`.
QString firstCodePoints(const QString& text, qsizetype count) {
    qsizetype units = 0;
    for (qsizetype points = 0; points < count && units < text.size(); ++points) {
        units += text.at(units).isHighSurrogate() && units + 1 < text.size() && text.at(units + 1).isLowSurrogate() ? 2 : 1;
    }
    return text.left(units);
}

}  // namespace

std::optional<QString> displayName(const Json* value, bool internal) {
    std::optional<QString> text = readNonEmptyString(value);
    if (!text) return std::nullopt;
    QString name = *text;
    for (QChar& c : name) {
        if (isControl(c)) c = u' ';
    }
    name = name.simplified();
    if (internal) {
        const qsizetype underscore = name.indexOf(u'_');
        if (underscore >= 0) name.truncate(underscore);
        static const QRegularExpression osTag(QStringLiteral(R"(\s*\(\s*(linux|windows|mac|macos)\s*\)\s*$)"),
                                              QRegularExpression::CaseInsensitiveOption);
        name.remove(osTag);
        name = name.trimmed();
    }
    if (name.isEmpty()) return std::nullopt;
    if (name.size() > protectionWire::kMaxNameCodePoints) {
        name = firstCodePoints(name, protectionWire::kMaxNameCodePoints).trimmed();
    }
    return name;
}

// --- the document's lookup tables -----------------------------------------------------------------

namespace {

enum class Action { block, allow, readOnly };

std::optional<Action> actionOf(const Json* value) {
    const std::optional<std::int64_t> code = readInt(value);
    if (!code) return std::nullopt;
    switch (*code) {
        case 1: return Action::block;
        case 2:
        case 4: return Action::allow;
        case 3: return Action::readOnly;
        default: return std::nullopt;
    }
}

// One table of the document, indexed once: the document keeps its members in a list, so a
// lookup by id would otherwise walk it.
class Table {
public:
    explicit Table(const Json* object) {
        if (readMap(object) == nullptr) return;
        index_.reserve(object->size());
        for (auto it = object->begin(); it != object->end(); ++it) index_.emplace(it.key(), &it.value());
    }
    const Json* find(const QString& id) const {
        const QByteArray key = id.toUtf8();
        const auto found = index_.find(std::string_view(key.constData(), static_cast<std::size_t>(key.size())));
        return found == index_.end() ? nullptr : found->second;
    }

private:
    // Views into the document's keys, which outlive the table.
    std::unordered_map<std::string_view, const Json*> index_;
};

// Keeps the first occurrence of each name, up to the limit; a further new name closes the list
// and marks the owner truncated.
class DistinctNames {
public:
    explicit DistinctNames(bool& truncated) : truncated_(truncated) {}
    void add(const QString& name) {
        if (seen_.contains(name)) return;
        if (names_.size() >= static_cast<qsizetype>(kMaxEntries)) {
            truncated_ = true;
            return;
        }
        seen_.insert(name);
        names_.append(name);
    }
    QStringList take() { return std::move(names_); }

private:
    bool& truncated_;
    QSet<QString> seen_;
    QStringList names_;
};

class AppJson {
public:
    explicit AppJson(const Json& document)
        : classifications_(readMap(member(&document, "CLASSIFICATIONS"))),
          groups_(readMap(member(&document, "CLASSIFICATION_GROUPS"))),
          schedules_(member(classifications_, "SCHEDULE_CLASSIFICATIONS")),
          apps_(member(classifications_, "APP_CLASSIFICATIONS")),
          files_(member(classifications_, "FILE_CLASSIFICATIONS")),
          appGroups_(member(groups_, "APP_CLASSIFICATION_GROUPS")),
          fileGroups_(member(groups_, "FILE_CLASSIFICATION_GROUPS")),
          scheduleGroups_(member(groups_, "SCHEDULE_CLASSIFICATION_GROUPS")) {}

    // A non-empty text is a list of that one id; a list gives its non-empty texts, in order.
    static QStringList ids(const Json* value) {
        QStringList out;
        if (std::optional<QString> one = readNonEmptyString(value)) {
            out.append(*one);
        } else if (const Json* list = readList(value)) {
            for (const Json& element : *list) {
                if (std::optional<QString> id = readNonEmptyString(element)) out.append(*id);
            }
        }
        return out;
    }

    std::optional<QString> appGroupName(const QString& id) const {
        const Json* group = readMap(appGroups_.find(id));
        if (group == nullptr) return std::nullopt;
        if (std::optional<QString> name = displayName(member(group, "name"))) return name;
        for (const QString& appId : ids(member(group, "app_classification_ids"))) {
            const Json* app = readMap(apps_.find(appId));
            if (std::optional<QString> name = displayName(member(app, "name"), true)) return name;
        }
        return std::nullopt;
    }

    QStringList fileNames(const QString& id) const {
        const Json* file = readMap(files_.find(id));
        if (std::optional<QString> name = displayName(member(file, "name"))) return {*name};
        QStringList out;
        for (const QString& fileId : ids(fileGroups_.find(id))) {
            if (std::optional<QString> name = displayName(member(readMap(files_.find(fileId)), "name"))) out.append(*name);
        }
        return out;
    }

    RuleWhen when(const Json* groupIdValue) const {
        const std::optional<QString> groupId = readNonEmptyString(groupIdValue);
        if (!groupId) return RuleWhen::unlimited();
        for (const QString& scheduleId : ids(scheduleGroups_.find(*groupId))) {
            const Json* schedule = readMap(schedules_.find(scheduleId));
            if (schedule == nullptr) continue;
            const std::optional<std::int64_t> durationType = readInt(member(schedule, "duration_type"));
            if (!durationType || *durationType == 1) return RuleWhen::unlimited();
            return RuleWhen{true, displayName(member(schedule, "name"))};
        }
        return RuleWhen::unlimited();
    }

private:
    const Json* classifications_;
    const Json* groups_;
    Table schedules_, apps_, files_, appGroups_, fileGroups_, scheduleGroups_;
};

DataProtectionDetails dataProtection(const Json& document, const AppJson& tables) {
    DataProtectionDetails details;
    const Json* entries = readList(member(readMap(member(&document, "DLP_CONTROL_POLICY")), "APP_FILE_ACCESS_POLICIES"));
    if (entries == nullptr) return details;
    for (const Json& element : *entries) {
        const Json* entry = readMap(element);
        if (entry == nullptr) continue;
        const std::optional<Action> action = actionOf(member(entry, "action"));
        if (!action || *action == Action::readOnly) continue;
        if (details.rules.size() >= kMaxEntries) {
            details.truncated = true;
            break;
        }
        DistinctNames apps(details.truncated);
        for (const QString& id : AppJson::ids(member(entry, "app_classification_groups"))) {
            if (std::optional<QString> name = tables.appGroupName(id)) apps.add(*name);
        }
        DistinctNames files(details.truncated);
        for (const QString& id : AppJson::ids(member(entry, "file_classifications"))) {
            for (const QString& name : tables.fileNames(id)) files.add(name);
        }
        details.rules.push_back(FileAccessRule{*action == Action::block, apps.take(), files.take(),
                                               tables.when(member(entry, "schedule_classification_group_id"))});
    }
    details.enabled = !details.rules.empty();
    return details;
}

DeviceControlDetails deviceControl(const Json& document, const AppJson& tables) {
    const Json* data =
        readMap(member(readMap(member(&document, "DEVICE_CONTROL_POLICY")), "DEVICE_CONTROL_POLICY_DATA"));
    if (data == nullptr) return {};
    DeviceControlDetails details;
    for (const DeviceKind& kind : kDeviceKinds) {
        const Json* entry = member(data, kind.key);
        if (entry == nullptr) continue;
        const Json* actionValue = member(readMap(entry), "action");
        std::optional<Action> action = actionOf(actionValue != nullptr && !actionValue->is_null() ? actionValue : entry);
        if (action == Action::readOnly && std::string_view(kind.key) != "usb_storage_device") action.reset();
        if (!action) continue;
        if (!kind.shownWhenAllowed && *action == Action::allow) continue;
        const DeviceAction deviceAction = *action == Action::block   ? DeviceAction::block
                                          : *action == Action::allow ? DeviceAction::allow
                                                                     : DeviceAction::readOnly;
        details.rules.push_back(DeviceRule{QString::fromLatin1(kind.label), deviceAction});
    }
    if (details.rules.empty()) return {};
    details.enabled = true;
    details.when = tables.when(member(data, "schedule_classification_group_id"));
    return details;
}

AppControlDetails appControl(const Json& document, const AppJson& tables) {
    AppControlDetails details;
    const Json* entries = readList(member(readMap(member(&document, "APP_CONTROL_POLICY")), "APP_CONTROL_POLICY_DATA"));
    if (entries == nullptr) return details;
    QSet<QString> used;
    for (const Json& element : *entries) {
        const Json* entry = readMap(element);
        if (entry == nullptr) continue;
        const std::optional<Action> action = actionOf(member(entry, "action"));
        if (!action || *action == Action::readOnly) continue;
        std::optional<QString> groupId = readNonEmptyString(member(entry, "app_classification_group_id"));
        if (!groupId) groupId = readNonEmptyString(member(entry, "app_classification_groups"));
        if (!groupId) continue;
        const std::optional<QString> name = tables.appGroupName(*groupId);
        if (!name || used.contains(*name)) continue;
        std::vector<NamedRule>& list = *action == Action::block ? details.blocked : details.allowed;
        if (list.size() >= kMaxEntries) {
            details.truncated = true;
            continue;
        }
        used.insert(*name);
        list.push_back(NamedRule{*name, tables.when(member(entry, "schedule_classification_group_id"))});
    }
    details.enabled = !details.blocked.empty() || !details.allowed.empty();
    return details;
}

ScreenLockDetails screenLock(const Json* globalPolicies) {
    const Json* policy = readMap(member(globalPolicies, "SCREEN_LOCK_POLICY"));
    if (policy == nullptr) return {};
    const Json* minutesValue = member(policy, "scr_idle_time_mins");
    std::optional<std::int64_t> minutes = readInt(minutesValue);
    if (!minutes && minutesValue != nullptr && minutesValue->is_string()) {
        bool ok = false;
        const qlonglong parsed = QString::fromStdString(minutesValue->get<std::string>()).trimmed().toLongLong(&ok, 10);
        if (ok) minutes = parsed;
    }
    ScreenLockDetails details;
    details.enabled = true;
    if (minutes && *minutes >= 1 && *minutes <= 1440) details.idleMinutes = static_cast<int>(*minutes);
    return details;
}

}  // namespace

std::optional<ProtectionReport> parseAppJson(const Json& document) {
    if (!document.is_object()) return std::nullopt;
    const Json* features = readMap(member(&document, "AGENT_APP_FEATURES"));
    const AppJson tables(document);
    const Json* globalPolicies = readMap(member(&document, "GLOBAL_POLICIES"));

    ProtectionReport report;
    for (const ProtectionKind kind : kProtectionKinds) {
        if (!readFlag(member(features, switchKey(kind)))) continue;
        FeatureDetails details;
        switch (kind) {
            case ProtectionKind::appControl: details = appControl(document, tables); break;
            case ProtectionKind::deviceControl: details = deviceControl(document, tables); break;
            case ProtectionKind::dataProtection: details = dataProtection(document, tables); break;
            case ProtectionKind::diskEncryption:
                details = DiskEncryptionDetails{
                    readFlag(member(readMap(member(globalPolicies, "DISK_ENCRYPTION_POLICY")), "enabled"))};
                break;
            case ProtectionKind::screenLock: details = screenLock(globalPolicies); break;
            case ProtectionKind::webControl:
            case ProtectionKind::threatMonitoring: details = PlainFeatureDetails{kind, true}; break;
        }
        report.features.emplace(kind, std::move(details));
    }
    report.secureAccess = readFlag(member(features, "secure_access"));
    report.campaigns = readOptionalFlag(member(features, "campaigns"));
    report.supportRequests = readOptionalFlag(member(features, "support_requests"));
    report.tipOfTheDay = readOptionalFlag(member(features, "tip_of_the_day"));
    report.fingerprint = policyFingerprintOf(document);
    return report;
}

// --- fingerprint ---------------------------------------------------------------------------------

namespace {

// The code point of valid UTF-8 that starts at `i` (the parser only ever gives valid UTF-8).
char32_t codePointAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x80u; };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return lead;
    if (lead < 0xE0) return ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    if (lead < 0xF0) return ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    return ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) | (byte(i + 3) & 0x3F);
}

// The UTF-16 code units of a code point (the second is 0 when there is none).
std::pair<char16_t, char16_t> utf16Units(char32_t c) {
    if (c < 0x10000) return {static_cast<char16_t>(c), 0};
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

// Orders UTF-8 texts as their UTF-16 forms order. Byte order is code-point order, which differs
// only where a supplementary code point (a surrogate pair in UTF-16) meets one of
// U+E000..U+FFFF, so the code points at the first differing byte decide.
bool utf16Less(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    const std::size_t i0 = static_cast<std::size_t>(std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin());
    if (i0 == common) return a.size() < b.size();
    std::size_t i = i0;
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xC0) == 0x80) --i;  // back to the code point's start
    return utf16Units(codePointAt(a, i)) < utf16Units(codePointAt(b, i));
}

// Collects the canonical text in a bounded buffer and hands it on in pieces, so a large document
// is hashed without building its whole text.
class CanonicalWriter {
public:
    using Flush = std::function<void(std::string_view)>;
    explicit CanonicalWriter(Flush flush) : flush_(std::move(flush)) { buffer_.reserve(kChunk + 1024); }
    ~CanonicalWriter() { finish(); }

    void put(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= kChunk) finish();
    }
    void put(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kChunk) finish();
    }
    void finish() {
        if (!buffer_.empty()) flush_(buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    Flush flush_;
    std::string buffer_;
};

void appendString(CanonicalWriter& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.put(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"': out.put("\\\""); break;
            case '\\': out.put("\\\\"); break;
            case '\b': out.put("\\b"); break;
            case '\t': out.put("\\t"); break;
            case '\n': out.put("\\n"); break;
            case '\f': out.put("\\f"); break;
            case '\r': out.put("\\r"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.put(std::string_view(escaped, sizeof escaped));
            }
        }
    }
    out.put(text.substr(run));
    out.put('"');
}

constexpr std::array<std::string_view, 3> kUnfingerprintedSwitches = {"campaigns", "support_requests", "tip_of_the_day"};

bool unfingerprinted(std::string_view key) {
    return std::find(kUnfingerprintedSwitches.begin(), kUnfingerprintedSwitches.end(), key) != kUnfingerprintedSwitches.end();
}

// `skipSwitches`: the object is the top level's AGENT_APP_FEATURES, whose three ITSM switches
// never change the fingerprint.
void appendCanonical(CanonicalWriter& out, const Json& value, bool topLevel, bool skipSwitches = false) {
    switch (value.type()) {
        case Json::value_t::object: {
            using Member = const std::pair<const std::string, Json>*;
            const auto& object = value.get_ref<const Json::object_t&>();
            // Most objects are small: their member list stays on the stack.
            std::array<Member, 16> few;
            std::vector<Member> many;
            Member* members = few.data();
            if (object.size() > few.size()) {
                many.resize(object.size());
                members = many.data();
            }
            std::size_t count = 0;
            for (const auto& item : object) {
                if (!skipSwitches || !unfingerprinted(item.first)) members[count++] = &item;
            }
            const auto less = [](Member x, Member y) { return utf16Less(x->first, y->first); };
            if (!std::is_sorted(members, members + count, less)) std::sort(members, members + count, less);
            out.put('{');
            for (std::size_t i = 0; i < count; ++i) {
                if (i > 0) out.put(',');
                appendString(out, members[i]->first);
                out.put(':');
                appendCanonical(out, members[i]->second, false, topLevel && members[i]->first == "AGENT_APP_FEATURES");
            }
            out.put('}');
            return;
        }
        case Json::value_t::array: {
            const auto& array = value.get_ref<const Json::array_t&>();
            out.put('[');
            for (std::size_t i = 0; i < array.size(); ++i) {
                if (i > 0) out.put(',');
                appendCanonical(out, array[i], false);
            }
            out.put(']');
            return;
        }
        case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::number_integer: out.put(std::to_string(value.get<std::int64_t>())); return;
        case Json::value_t::number_unsigned: out.put(std::to_string(value.get<std::uint64_t>())); return;
        case Json::value_t::boolean: out.put(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::null: out.put("null"); return;
        default: out.put(value.dump()); return;  // floats: shortest round-trip form, "1.0", "1e+21"
    }
}

}  // namespace

std::string canonicalPolicyText(const Json& document) {
    std::string text;
    {
        CanonicalWriter out([&](std::string_view piece) { text.append(piece); });
        appendCanonical(out, document, true);
    }
    return text;
}

QString policyFingerprintOf(const Json& document) {
    const qorv::DigestContext digest = qorv::startDigest(EVP_sha256());
    if (!digest) throw std::runtime_error("SHA-256 is not available");
    {
        CanonicalWriter out([&](std::string_view piece) { EVP_DigestUpdate(digest.get(), piece.data(), piece.size()); });
        appendCanonical(out, document, true);
    }
    const std::string hex = qorv::finishDigest(digest.get());
    if (hex.empty()) throw std::runtime_error("SHA-256 did not finish");
    return QStringLiteral("ps-") + QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}
