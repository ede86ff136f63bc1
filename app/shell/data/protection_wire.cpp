#include "app/shell/data/protection_wire.h"

#include "dlp/DigestContext.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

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
        static const QRegularExpression osTag(QStringLiteral(R"(\s*\(\s*(linux|windows|mac|macos)\s*\)\s*\z)"),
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
// lookup by id would otherwise walk it. Open addressing over views of the document's members,
// which outlive the table: one allocation however large the table.
class Table {
public:
    explicit Table(const Json* object) {
        if (readMap(object) == nullptr) return;
        const auto& members = object->get_ref<const Json::object_t&>();
        std::size_t capacity = 16;
        while (capacity < 2 * members.size()) capacity *= 2;  // always a free slot to end a probe
        slots_.assign(capacity, nullptr);
        for (const Member& member : members) {
            const Member*& slot = slots_[slotOf(member.first)];
            if (slot == nullptr) slot = &member;  // the first of equal keys
        }
    }
    const Json* find(std::string_view id) const {
        if (slots_.empty()) return nullptr;
        const Member* member = slots_[slotOf(id)];
        return member == nullptr ? nullptr : &member->second;
    }

private:
    using Member = std::pair<const std::string, Json>;
    // The slot holding `key`, or the free one where it would go.
    std::size_t slotOf(std::string_view key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = std::hash<std::string_view>{}(key) & mask;
        while (slots_[i] != nullptr && slots_[i]->first != key) i = (i + 1) & mask;
        return i;
    }
    std::vector<const Member*> slots_;
};

// An id as the tolerant reader gives it (a text, trimmed, not empty), as UTF-8: a view into the
// document when there is nothing to trim, as with almost every id, else the trimmed copy held
// in `spare`. Empty when there is no id.
std::string_view idOf(const Json* value, QByteArray& spare) {
    if (value == nullptr || !value->is_string()) return {};
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return {};
    // An ASCII character that is not white space; the first or last byte of any other
    // character is not below 0x80.
    const auto kept = [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && b != ' ' && (b < '\t' || b > '\r');
    };
    if (kept(text.front()) && kept(text.back())) return text;
    std::optional<QString> trimmed = readNonEmptyString(value);
    if (!trimmed) return {};
    spare = trimmed->toUtf8();
    return {spare.constData(), static_cast<std::size_t>(spare.size())};
}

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
    template <typename Each>
    static void forEachId(const Json* value, Each each) {
        QByteArray spare;
        if (const std::string_view one = idOf(value, spare); !one.empty()) {
            each(one);
        } else if (const Json* list = readList(value)) {
            for (const Json& element : *list) {
                if (const std::string_view id = idOf(&element, spare); !id.empty()) each(id);
            }
        }
    }

    std::optional<QString> appGroupName(std::string_view id) const {
        const Json* group = readMap(appGroups_.find(id));
        if (group == nullptr) return std::nullopt;
        if (std::optional<QString> name = displayName(member(group, "name"))) return name;
        std::optional<QString> found;
        forEachId(member(group, "app_classification_ids"), [&](std::string_view appId) {
            if (!found) found = displayName(member(readMap(apps_.find(appId)), "name"), true);
        });
        return found;
    }

    // Gives `each` the file-kind name of a file classification, or those of a group of them.
    template <typename Each>
    void forEachFileName(std::string_view id, Each each) const {
        if (std::optional<QString> name = displayName(member(readMap(files_.find(id)), "name"))) {
            each(*name);
            return;
        }
        forEachId(fileGroups_.find(id), [&](std::string_view fileId) {
            if (std::optional<QString> name = displayName(member(readMap(files_.find(fileId)), "name"))) each(*name);
        });
    }

    RuleWhen when(const Json* groupIdValue) const {
        QByteArray spare;
        const std::string_view groupId = idOf(groupIdValue, spare);
        if (groupId.empty()) return RuleWhen::unlimited();
        std::optional<RuleWhen> found;
        forEachId(scheduleGroups_.find(groupId), [&](std::string_view scheduleId) {
            if (found) return;
            const Json* schedule = readMap(schedules_.find(scheduleId));
            if (schedule == nullptr) return;
            const std::optional<std::int64_t> durationType = readInt(member(schedule, "duration_type"));
            if (!durationType || *durationType == 1) {
                found = RuleWhen::unlimited();
            } else {
                found = RuleWhen{true, displayName(member(schedule, "name"))};
            }
        });
        return found.value_or(RuleWhen::unlimited());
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
        AppJson::forEachId(member(entry, "app_classification_groups"), [&](std::string_view id) {
            if (std::optional<QString> name = tables.appGroupName(id)) apps.add(*name);
        });
        DistinctNames files(details.truncated);
        AppJson::forEachId(member(entry, "file_classifications"), [&](std::string_view id) {
            tables.forEachFileName(id, [&](const QString& name) { files.add(name); });
        });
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
        QByteArray spare;
        std::string_view groupId = idOf(member(entry, "app_classification_group_id"), spare);
        if (groupId.empty()) groupId = idOf(member(entry, "app_classification_groups"), spare);
        if (groupId.empty()) continue;
        const std::optional<QString> name = tables.appGroupName(groupId);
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

// UTF-8 byte order is code-point order; UTF-16 order differs from it only in that a supplementary
// code point (lead byte F0..F4, a surrogate pair in UTF-16) sorts before U+E000..U+FFFF (lead
// byte EE or EF). Two valid texts that agree up to a byte agree on where their characters start,
// so at their first difference both bytes are lead bytes or both continuation bytes; moving EE
// and EF after F0..F4 therefore turns byte order into UTF-16 order.
constexpr std::array<unsigned char, 256> kUtf16Rank = [] {
    std::array<unsigned char, 256> rank{};
    for (int b = 0; b < 256; ++b) rank[b] = static_cast<unsigned char>(b);
    for (int b = 0xF0; b <= 0xF4; ++b) rank[b] = static_cast<unsigned char>(b - 2);
    rank[0xEE] = 0xF3;
    rank[0xEF] = 0xF4;
    return rank;
}();

// Orders UTF-8 texts as their UTF-16 forms order.
bool utf16Less(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < common && a[i] == b[i]) ++i;
    if (i == common) return a.size() < b.size();
    return kUtf16Rank[static_cast<unsigned char>(a[i])] < kUtf16Rank[static_cast<unsigned char>(b[i])];
}

// The first eight bytes of a key, ranked and packed so that integer order is UTF-16 order
// wherever they differ; keys with equal prefixes are compared in full.
std::uint64_t utf16Prefix(std::string_view key) {
    std::uint64_t prefix = 0;
    const std::size_t n = std::min<std::size_t>(key.size(), 8);
    for (std::size_t i = 0; i < 8; ++i) {
        prefix <<= 8;
        if (i < n) prefix |= kUtf16Rank[static_cast<unsigned char>(key[i])];
    }
    return prefix;
}

// Collects the canonical text in one bounded buffer and hands it to `Sink` whenever it fills, so
// a large document is hashed without building its whole text.
template <typename Sink>
class CanonicalWriter {
public:
    explicit CanonicalWriter(Sink& sink) : sink_(sink), buffer_(new char[kChunk]), end_(buffer_.get() + kChunk) {}
    CanonicalWriter(const CanonicalWriter&) = delete;
    CanonicalWriter& operator=(const CanonicalWriter&) = delete;

    void put(char c) {
        if (at_ == end_) flush();
        *at_++ = c;
    }
    void put(std::string_view text) {
        while (!text.empty()) {
            if (at_ == end_) flush();
            const std::size_t n = std::min(text.size(), static_cast<std::size_t>(end_ - at_));
            std::memcpy(at_, text.data(), n);
            at_ += n;
            text.remove_prefix(n);
        }
    }
    // Room for `n` (at most a few dozen) bytes written straight into the buffer; `commit` them after.
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) flush();
        return at_;
    }
    void commit(char* to) { at_ = to; }
    void flush() {
        if (at_ != buffer_.get()) sink_(std::string_view(buffer_.get(), static_cast<std::size_t>(at_ - buffer_.get())));
        at_ = buffer_.get();
    }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    Sink& sink_;
    std::unique_ptr<char[]> buffer_;
    char* at_ = buffer_.get();
    char* const end_;
};

// Bytes that a canonical string escapes: the quotation mark, the backslash and the controls.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    escaped['"'] = escaped['\\'] = true;
    return escaped;
}();

template <typename Sink>
void appendString(CanonicalWriter<Sink>& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.put('"');
    std::size_t run = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!kEscaped[c]) continue;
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

template <typename Sink, typename Integer>
void appendInteger(CanonicalWriter<Sink>& out, Integer value) {
    constexpr std::size_t kDigits = 24;  // 20 digits and a sign at most
    char* at = out.room(kDigits);
    out.commit(std::to_chars(at, at + kDigits, value).ptr);
}

// The decoded tree is spread over the heap and the walk is bound by its cache misses, so the
// storage of the children a few places ahead is asked for early, one level further each step
// as the earlier level arrives: a child's own header (a string's or a container's), then what
// the header points to (its characters, members or elements), then the first few members'
// headers and long keys.
void prefetchHeader(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: __builtin_prefetch(value.get_ptr<const Json::object_t*>()); return;
        case Json::value_t::array: __builtin_prefetch(value.get_ptr<const Json::array_t*>()); return;
        case Json::value_t::string: __builtin_prefetch(value.get_ptr<const Json::string_t*>()); return;
        default: return;
    }
}

void prefetchContent(const Json& value) {
    switch (value.type()) {
        case Json::value_t::object: __builtin_prefetch(value.get_ptr<const Json::object_t*>()->data()); return;
        case Json::value_t::array: __builtin_prefetch(value.get_ptr<const Json::array_t*>()->data()); return;
        case Json::value_t::string: __builtin_prefetch(value.get_ptr<const Json::string_t*>()->data()); return;
        default: return;
    }
}

constexpr std::size_t kGrandchildrenAhead = 4;

void prefetchGrandchildren(const Json& value) {
    if (const auto* object = value.get_ptr<const Json::object_t*>()) {
        const std::size_t n = std::min(object->size(), kGrandchildrenAhead);
        for (std::size_t i = 0; i < n; ++i) {
            const auto& [key, member] = object->data()[i];
            __builtin_prefetch(key.data());
            prefetchHeader(member);
        }
    } else if (const auto* array = value.get_ptr<const Json::array_t*>()) {
        const std::size_t n = std::min(array->size(), kGrandchildrenAhead);
        for (std::size_t i = 0; i < n; ++i) prefetchHeader(array->data()[i]);
    }
}

// How many children apart the levels are asked for.
constexpr std::size_t kStep = 3;

// Calls `each(i)` for every child 0..count-1, its storage fetched ahead through `child(i)`.
template <typename Child, typename Each>
void forEachFetchedAhead(std::size_t count, Child child, Each each) {
    for (std::size_t i = 0; i < std::min(count, 3 * kStep); ++i) prefetchHeader(child(i));
    for (std::size_t i = 0; i < count; ++i) {
        if (i + 3 * kStep < count) prefetchHeader(child(i + 3 * kStep));
        if (i + 2 * kStep < count) prefetchContent(child(i + 2 * kStep));
        if (i + kStep < count) prefetchGrandchildren(child(i + kStep));
        each(i);
    }
}

constexpr std::array<std::string_view, 3> kUnfingerprintedSwitches = {"campaigns", "support_requests", "tip_of_the_day"};

bool unfingerprinted(std::string_view key) {
    return std::find(kUnfingerprintedSwitches.begin(), kUnfingerprintedSwitches.end(), key) != kUnfingerprintedSwitches.end();
}

// `skipSwitches`: the object is the top level's AGENT_APP_FEATURES, whose three ITSM switches
// never change the fingerprint.
template <typename Sink>
void appendCanonical(CanonicalWriter<Sink>& out, const Json& value, bool topLevel, bool skipSwitches = false) {
    switch (value.type()) {
        case Json::value_t::object: {
            struct Member {
                std::uint64_t prefix;
                const std::pair<const std::string, Json>* item;
                bool operator<(const Member& other) const {
                    if (prefix != other.prefix) return prefix < other.prefix;
                    return utf16Less(item->first, other.item->first);
                }
            };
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
                if (!skipSwitches || !unfingerprinted(item.first)) members[count++] = Member{utf16Prefix(item.first), &item};
            }
            if (!std::is_sorted(members, members + count)) std::sort(members, members + count);
            out.put('{');
            forEachFetchedAhead(
                count, [&](std::size_t i) -> const Json& { return members[i].item->second; },
                [&](std::size_t i) {
                    const auto& [key, member] = *members[i].item;
                    if (i > 0) out.put(',');
                    appendString(out, key);
                    out.put(':');
                    appendCanonical(out, member, false, topLevel && key == "AGENT_APP_FEATURES");
                });
            out.put('}');
            return;
        }
        case Json::value_t::array: {
            const auto& array = value.get_ref<const Json::array_t&>();
            out.put('[');
            forEachFetchedAhead(
                array.size(), [&](std::size_t i) -> const Json& { return array[i]; },
                [&](std::size_t i) {
                    if (i > 0) out.put(',');
                    appendCanonical(out, array[i], false);
                });
            out.put(']');
            return;
        }
        case Json::value_t::string: appendString(out, value.get_ref<const std::string&>()); return;
        case Json::value_t::number_integer: appendInteger(out, value.get<std::int64_t>()); return;
        case Json::value_t::number_unsigned: appendInteger(out, value.get<std::uint64_t>()); return;
        case Json::value_t::boolean: out.put(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::null: out.put("null"); return;
        default: out.put(value.dump()); return;  // floats: shortest round-trip form, "1.0", "1e+21"
    }
}

}  // namespace

std::string canonicalPolicyText(const Json& document) {
    std::string text;
    auto sink = [&](std::string_view piece) { text.append(piece); };
    CanonicalWriter out(sink);
    appendCanonical(out, document, true);
    out.flush();
    return text;
}

QString policyFingerprintOf(const Json& document) {
    const qorv::DigestContext digest = qorv::startDigest(EVP_sha256());
    if (!digest) throw std::runtime_error("SHA-256 is not available");
    auto sink = [&](std::string_view piece) {
        if (EVP_DigestUpdate(digest.get(), piece.data(), piece.size()) != 1) throw std::runtime_error("SHA-256 failed");
    };
    CanonicalWriter out(sink);
    appendCanonical(out, document, true);
    out.flush();
    const std::string hex = qorv::finishDigest(digest.get());
    if (hex.empty()) throw std::runtime_error("SHA-256 did not finish");
    return QStringLiteral("ps-") + QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}
