/*
 * Parses JSON template sources and merges them, one after another, into a single set of
 * notification templates whose keys ignore letter case. A load copies the current contents, merges
 * into the copy and publishes it as a new snapshot, so queries see either the old or the new
 * contents. Loads and clear hold mutex_ while they replace the snapshot; queries do not take it.
 * Load order matters: later texts and entry values override earlier ones, while file-wide defaults
 * fill gaps. A source that fails to parse is reported in the returned result.
 */
#include "notification/JsonNotificationTemplateStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "notification/Diagnostics.h"
#include "coreUtility/EnumNames.h"
#include "notification/LanguageTag.h"
#include "notification/TextFormat.h"

namespace notification {

namespace detail {
// One snapshot of the store. The two maps must change together: a lookup goes from the lower-case
// key to the canonical one and then to the template, so an entry missing from keyIndex could be
// listed but not found. The canonical key is the spelling that was merged first.
struct TemplateStoreContents {
    std::map<std::string, NotificationTemplate> templateMap;  // canonical key -> template
    std::map<std::string, std::string> keyIndex;              // lower-case key -> canonical key
    int schemaVersion = 0;
};
}  // namespace detail

namespace {

using Json = nlohmann::json;
using Contents = detail::TemplateStoreContents;
// language -> texts, and language -> (placeholder name -> default)
using LocalizedTexts = std::map<std::string, std::string>;
using LocalizedDefaults = std::map<std::string, PlaceholderDefaults>;

// The text goes into the result in either case; without a level it is not passed on to
// Diagnostics.
void addError(TemplateLoadResult& result, const std::string& text, std::optional<DiagnosticLevel> level) {
    result.errors.push_back(text);
    if (level) Diagnostics::emit(*level, "[notification] " + text);
}

// The pointer refers into the parsed document and is valid only while that document lives. A JSON
// null member gives a non-null pointer, so callers still have to check the type.
const Json* member(const Json& object, std::string_view key) {
    const auto entry = object.find(key);
    return entry == object.end() ? nullptr : &*entry;
}

// A string member; absent when missing or of another JSON type.
std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// "schemaVersion" read as an int: fractions cut toward zero, booleans as 0/1, out-of-range
// numbers clamped; any other JSON type fails the source.
int readSchemaVersion(const Json& value) {
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Tested before the signed case because is_number_integer is also true for unsigned values,
    // and a number above the int64 range would turn negative when read as signed. 4294967296
    // becomes 2147483647.
    if (value.is_number_unsigned()) {
        return static_cast<int>(std::min<std::uint64_t>(value.get<std::uint64_t>(), kMax));
    }
    if (value.is_number_integer()) {
        return static_cast<int>(std::clamp<std::int64_t>(value.get<std::int64_t>(), kMin, kMax));
    }
    if (value.is_number_float()) {
        // Clamping comes before the cast, since converting a double outside the int range is
        // undefined. 1.9 gives 1 and 1e300 gives 2147483647.
        return static_cast<int>(std::clamp<double>(std::trunc(value.get<double>()), kMin, kMax));
    }
    // Caught in loadJsonUnlocked, which marks the source as failed. An explicit null ends up here,
    // whereas an absent version does not.
    throw std::runtime_error("\"schemaVersion\" must be a number, not " + std::string(value.type_name()));
}

// The strings of a {language: text} object under their normalised tags; members with an empty
// tag or a value of another JSON type are skipped.
LocalizedTexts readLanguageObject(const Json& object) {
    LocalizedTexts texts;
    for (const auto& [tag, text] : object.items()) {
        const std::string language = normalizeLanguageTag(tag);
        if (language.empty() || !text.is_string()) continue;
        // When two tags normalise to the same language, the one visited later wins.
        texts[language] = text.get<std::string>();
    }
    return texts;
}

// A title or body: a string in the file's language, or an object of language -> string.
LocalizedTexts readLocalizedField(const Json* value, const std::string& plainLanguage) {
    if (value == nullptr) return {};
    if (value->is_string()) return {{plainLanguage, value->get<std::string>()}};
    if (value->is_object()) return readLanguageObject(*value);
    return {};
}

// Placeholder defaults: name -> string in the file's language, or name -> {language: string}.
LocalizedDefaults readPlaceholderDefaults(const Json* value, const std::string& plainLanguage) {
    // The nesting is turned round here: the JSON goes from name to language, the result from
    // language to name, because templates keep their defaults per language. Names are trimmed and
    // lower-cased, so " User " is stored as "user".
    LocalizedDefaults defaults;
    if (value == nullptr || !value->is_object()) return defaults;
    for (const auto& [rawName, entry] : value->items()) {
        const std::string name = format::toLower(format::trim(rawName));
        if (name.empty()) continue;
        if (entry.is_string()) {
            defaults[plainLanguage][name] = entry.get<std::string>();
        } else if (entry.is_object()) {
            for (const auto& [language, text] : readLanguageObject(entry)) defaults[language][name] = text;
        }
    }
    return defaults;
}

// Values that apply to a whole source. Severity and icon are optional so that merging can tell
// "not given" from an explicit Info.
struct FileDefaults {
    std::optional<NotificationSeverity> severity;
    std::optional<NotificationIcon> icon;
    std::string iconGlyph;
    LocalizedDefaults placeholders;
};

FileDefaults readFileDefaults(const Json& root, const std::string& plainLanguage) {
    FileDefaults file;
    const Json* defaults = member(root, JsonNotificationTemplateStore::kFieldDefaults);
    if (defaults == nullptr || !defaults->is_object()) return file;
    if (auto severity = stringMember(*defaults, "severity"); severity && !severity->empty()) {
        file.severity = severityFromString(*severity, NotificationSeverity::Info);
    }
    if (auto icon = stringMember(*defaults, "icon"); icon && !icon->empty()) {
        file.icon = iconFromString(*icon, NotificationIcon::Info);
    }
    file.iconGlyph = stringMember(*defaults, "iconGlyph").value_or(std::string());
    file.placeholders =
        readPlaceholderDefaults(member(*defaults, JsonNotificationTemplateStore::kFieldPlaceholders), plainLanguage);
    return file;
}

// Folds one entry into the template of the same key, creating it if needed. The order is file-wide
// values, then the entry's own values, then texts, then placeholder defaults; the entry's
// severity, icon and glyph override the file-wide ones because they are applied after them.
void mergeEntry(Contents& contents, const std::string& key, const Json& entry, const FileDefaults& file,
                const std::string& plainLanguage) {
    const std::string lower = format::toLower(key);
    const auto indexed = contents.keyIndex.find(lower);
    // The first spelling stays. If "DiskFull" was merged earlier, a later "diskfull" updates that
    // template and does not add a second one.
    const std::string canonical = indexed != contents.keyIndex.end() ? indexed->second : key;
    NotificationTemplate& target = contents.templateMap[canonical];

    // operator[] has just created a blank template if there was none, so an empty key marks a new
    // one. This relies on the caller never passing an empty key.
    if (!target.key.empty()) {
        // File-wide values of a later file only fill what is still unset.
        if (file.severity && target.severity == NotificationSeverity::Info) target.severity = *file.severity;
        if (file.icon && target.icon == NotificationIcon::Info) target.icon = *file.icon;
        if (target.iconGlyph.empty()) target.iconGlyph = file.iconGlyph;
    } else {
        target.key = canonical;
        target.severity = file.severity.value_or(NotificationSeverity::Info);
        target.icon = file.icon.value_or(NotificationIcon::Info);
        target.iconGlyph = file.iconGlyph;
        contents.keyIndex[lower] = canonical;
    }

    if (auto severity = stringMember(entry, "severity"); severity && !severity->empty()) {
        target.severity = severityFromString(*severity, target.severity);
    }
    if (auto icon = stringMember(entry, "icon"); icon && !icon->empty()) {
        target.icon = iconFromString(*icon, target.icon);
    }
    if (auto glyph = stringMember(entry, "iconGlyph"); glyph && !glyph->empty()) target.iconGlyph = *glyph;
    if (const Json* declared = member(entry, JsonNotificationTemplateStore::kFieldPlaceholders);
        declared != nullptr && declared->is_array()) {
        // The declared list replaces the earlier one as a whole; it is not merged. [" FileName ",
        // 3, ""] gives just FileName, and a list without a usable name leaves the earlier list in
        // place. Letter case is kept here, unlike in the names of defaults.
        std::vector<std::string> names;
        for (const Json& element : *declared) {
            if (!element.is_string()) continue;
            std::string name = format::trim(element.get<std::string>());
            if (!name.empty()) names.push_back(std::move(name));
        }
        if (!names.empty()) target.placeholders = std::move(names);
    }

    const LocalizedTexts titles = readLocalizedField(member(entry, "title"), plainLanguage);
    const LocalizedTexts bodies = readLocalizedField(member(entry, "body"), plainLanguage);
    const LocalizedDefaults entryDefaults =
        readPlaceholderDefaults(member(entry, JsonNotificationTemplateStore::kFieldDefaults), plainLanguage);

    // Title and body are set separately, so a later source can translate or replace one of them
    // and keep the other. Languages it does not mention are left alone.
    for (const auto& [language, text] : titles) target.localized[language].title = text;
    for (const auto& [language, text] : bodies) target.localized[language].body = text;

    // Only languages this entry mentions receive defaults below. A language found solely in the
    // file-wide placeholders therefore does not create a localisation without texts.
    std::set<std::string> languages;
    for (const auto& [language, text] : titles) languages.insert(language);
    for (const auto& [language, text] : bodies) languages.insert(language);
    for (const auto& [language, names] : entryDefaults) languages.insert(language);
    for (const std::string& language : languages) {
        // The entry's own defaults overwrite, while emplace adds a file-wide one only where the
        // name is still missing. With "user" already set to "someone" by an earlier source, a
        // file-wide "nobody" changes nothing, but an entry default of "nobody" replaces it.
        PlaceholderDefaults& defaults = target.localized[language].defaults;
        if (const auto own = entryDefaults.find(language); own != entryDefaults.end()) {
            for (const auto& [name, value] : own->second) defaults.insert_or_assign(name, value);
        }
        if (const auto fileWide = file.placeholders.find(language); fileWide != file.placeholders.end()) {
            for (const auto& [name, value] : fileWide->second) defaults.emplace(name, value);
        }
    }
}

void mergeSource(Contents& contents, const std::string& json, const std::string& source, TemplateLoadResult& result) {
    // With exceptions off, a syntax error yields a discarded value, which is not an object. The
    // next check thus covers broken text as well as a valid document whose top level is, say, an
    // array. Comments in the text are accepted.
    const Json root = Json::parse(json, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (!root.is_object()) {
        result.failed = 1;
        addError(result, "malformed JSON in " + source, DiagnosticLevel::Error);
        return;
    }

    int declaredVersion = 0;
    if (const Json* version = member(root, JsonNotificationTemplateStore::kFieldSchemaVersion)) {
        declaredVersion = readSchemaVersion(*version);
    }
    if (declaredVersion > JsonNotificationTemplateStore::kSupportedSchemaVersion) {
        addError(result,
                 source + " declares schemaVersion " + std::to_string(declaredVersion) +
                     " but this build understands " +
                     std::to_string(JsonNotificationTemplateStore::kSupportedSchemaVersion) +
                     "; unknown fields are ignored",
                 DiagnosticLevel::Warning);
    }
    // The highest version seen is kept: loading version 2 and then 1 leaves 2. It is recorded
    // before the notifications are checked, so a source rejected below can still raise it.
    contents.schemaVersion = std::max(contents.schemaVersion, declaredVersion);

    const std::string fileLanguage = normalizeLanguageTag(stringMember(root, "language").value_or(std::string()));
    // Plain strings need a language to be stored under; without a usable "language" member they
    // count as English.
    const std::string plainLanguage = fileLanguage.empty() ? "en" : fileLanguage;
    const FileDefaults file = readFileDefaults(root, plainLanguage);

    const Json* notifications = member(root, JsonNotificationTemplateStore::kFieldNotifications);
    if (notifications == nullptr || !notifications->is_object()) {
        result.failed = 1;
        addError(result, "missing or invalid \"notifications\" object in " + source, DiagnosticLevel::Error);
        return;
    }

    // A bad entry is reported and skipped, so the remaining entries of the source still load.
    for (const auto& [rawKey, entry] : notifications->items()) {
        const std::string key = format::trim(rawKey);
        if (key.empty()) {
            addError(result, "empty notification key in " + source, std::nullopt);
            continue;
        }
        if (!entry.is_object()) {
            addError(result, "notification \"" + key + "\" in " + source + " is not an object",
                     DiagnosticLevel::Warning);
            continue;
        }
        // This is only a warning; the template is merged and counted like the others.
        if (!isNotificationTypeName(key) && !zeph::equalsAsciiNoCase(key, kGenericTemplateKey)) {
            Diagnostics::warn("[notification] template \"" + key + "\" in " + source +
                              " has no matching NotificationType and will never be requested");
        }
        mergeEntry(contents, key, entry, file, plainLanguage);
        // Counts merged entries, not distinct templates: two spellings of one key in the same
        // source count twice.
        ++result.templates;
    }
    result.files = 1;
    // A source with an empty "notifications" object counts as a file that was read but is not ok.
    result.ok = result.templates > 0;
}

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// Starts with an empty snapshot, so queries made before the first load have contents to read.
JsonNotificationTemplateStore::JsonNotificationTemplateStore() : contents_(std::make_unique<const Contents>()) {}

JsonNotificationTemplateStore::~JsonNotificationTemplateStore() = default;

bool JsonNotificationTemplateStore::find(const std::string& key, NotificationTemplate& out) const {
    // Both lookups use this one snapshot, so a load finishing in between cannot make the index and
    // the templates disagree. The caller gets a copy, and out is left untouched when the key is
    // unknown.
    const auto contents = contents_.read();
    const auto indexed = contents->keyIndex.find(format::toLower(format::trim(key)));
    if (indexed == contents->keyIndex.end()) return false;
    const auto entry = contents->templateMap.find(indexed->second);
    if (entry == contents->templateMap.end()) return false;
    out = entry->second;
    return true;
}

// Returns canonical spellings, not the lower-case index keys, in byte order.
std::vector<std::string> JsonNotificationTemplateStore::keys() const {
    const auto contents = contents_.read();
    std::vector<std::string> out;
    out.reserve(contents->templateMap.size());
    for (const auto& entry : contents->templateMap) out.push_back(entry.first);
    return out;
}

std::vector<std::string> JsonNotificationTemplateStore::languages() const {
    const auto contents = contents_.read();
    // The set removes languages shared by several templates and returns them sorted.
    std::set<std::string> languages;
    for (const auto& [key, notificationTemplate] : contents->templateMap) {
        for (const auto& localized : notificationTemplate.localized) languages.insert(localized.first);
    }
    return {languages.begin(), languages.end()};
}

std::uint64_t JsonNotificationTemplateStore::size() const { return contents_.read()->templateMap.size(); }

int JsonNotificationTemplateStore::schemaVersion() const { return contents_.read()->schemaVersion; }

void JsonNotificationTemplateStore::clear() {
    // Without the lock, a load that had already copied the old contents could publish them again
    // after the clear.
    std::lock_guard lock(mutex_);
    contents_.publish(std::make_unique<const Contents>());
}

TemplateLoadResult JsonNotificationTemplateStore::loadFromString(const std::string& json,
                                                                 const std::string& sourceName) {
    std::lock_guard lock(mutex_);
    return loadJsonUnlocked(json, sourceName);
}

// The caller must hold mutex_. Copying, merging and publishing have to run as one step: two loads
// starting from the same snapshot would otherwise each publish a copy without the other's entries.
TemplateLoadResult JsonNotificationTemplateStore::loadJsonUnlocked(const std::string& json,
                                                                   const std::string& sourceName) {
    TemplateLoadResult result;
    std::unique_ptr<Contents> working;
    try {
        // Merging works on a private copy that readers cannot see until it is published. If the
        // copy itself fails, working stays null and the current snapshot remains.
        working = std::make_unique<Contents>(*contents_.read());
        mergeSource(*working, json, sourceName, result);
    } catch (const std::exception& error) {
        result.failed = 1;
        // The template count may already be above zero here, so ok is cleared explicitly.
        result.ok = false;
        const std::string reason = *error.what() != '\0' ? error.what() : "unknown error";
        addError(result, "failed to load " + sourceName + ": " + reason, DiagnosticLevel::Error);
    } catch (...) {
        result.failed = 1;
        result.ok = false;
        addError(result, "failed to load " + sourceName + ": unknown error", DiagnosticLevel::Error);
    }
    // Entries merged before a failure stay, like those of the sources before it.
    if (working) contents_.publish(std::move(working));
    return result;
}

TemplateLoadResult JsonNotificationTemplateStore::loadFromFile(const std::string& path) {
    TemplateLoadResult result;
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        result.failed = 1;
        addError(result, "cannot open " + path, DiagnosticLevel::Error);
        return result;
    }
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            // Zero bytes means end of file. A read interrupted by a signal (EINTR) matches no
            // branch and is simply tried again.
            break;
        } else if (errno != EINTR) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(descriptor);
            result.failed = 1;
            addError(result, "cannot read " + path + ": " + errnoText(error), DiagnosticLevel::Error);
            return result;
        }
    }
    ::close(descriptor);

    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // The mark is dropped so that parsing starts at the JSON text. A file holding only these three
    // bytes becomes empty and is then reported as malformed.
    if (text.size() > 2 && text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        text.erase(0, kByteOrderMark.size());
    }
    // Taken only after the file has been read, so a slow disk does not hold up other writers.
    std::lock_guard lock(mutex_);
    return loadJsonUnlocked(text, path);
}

TemplateLoadResult JsonNotificationTemplateStore::loadFromDirectory(const std::string& directory) {
    namespace fs = std::filesystem;
    TemplateLoadResult total;
    std::vector<std::string> files;
    try {
        std::error_code error;
        const fs::file_status status = fs::status(directory, error);
        // A missing path can set error as well, so the file type is tested first; otherwise it
        // would be reported as an enumeration failure.
        if (status.type() == fs::file_type::not_found || (!error && !fs::is_directory(status))) {
            addError(total, "template directory not found: " + directory, DiagnosticLevel::Error);
            return total;
        }
        if (error) {
            addError(total, "cannot enumerate " + directory + ": " + error.message(), DiagnosticLevel::Error);
            return total;
        }
        fs::directory_iterator entries(directory, error);
        // The loop ends both at the last entry and on an error; the check after it tells them
        // apart, and an error discards the list collected so far.
        for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
            const fs::directory_entry& entry = *entries;
            std::error_code typeError;
            // A dangling link is simply not a template file.
            if (!entry.is_regular_file(typeError)) continue;
            // The extension is compared in lower case, so "A.JSON" is taken. A file named just
            // ".json" has no extension by the rules of std::filesystem and is skipped.
            if (format::toLower(entry.path().extension().string()) != ".json") continue;
            files.push_back(entry.path().string());
        }
        if (error) {
            addError(total, "cannot enumerate " + directory + ": " + error.message(), DiagnosticLevel::Error);
            return total;
        }
    } catch (const std::exception& error) {
        addError(total, "cannot enumerate " + directory + ": " + error.what(), DiagnosticLevel::Error);
        return total;
    }
    if (files.empty()) {
        addError(total, "no *.json template files in " + directory, DiagnosticLevel::Error);
        return total;
    }

    // Directory order is unspecified, and later files override earlier ones, so sorting makes the
    // outcome repeatable: 20-site.json is merged after 10-base.json. The order is by bytes, which
    // puts upper-case names before lower-case ones.
    std::sort(files.begin(), files.end());
    for (const std::string& file : files) {
        // Files are locked and published one at a time, so a query during the loop may see the
        // first files without the rest. A failing file does not stop the others.
        TemplateLoadResult one = loadFromFile(file);
        total.files += one.files;
        total.failed += one.failed;
        total.templates += one.templates;
        total.errors.insert(total.errors.end(), one.errors.begin(), one.errors.end());
    }
    // One merged template is enough for success; failures of single files show in the failed count
    // and the error list.
    total.ok = total.templates > 0;
    return total;
}

}  // namespace notification
