#pragma once
// Templates merged from JSON template files.
//
// Readers never lock: the templates are published as an immutable snapshot that every load
// replaces whole, so a lookup sees the files merged so far and never waits on a load. Loads
// are serialised by the store's mutex; each merges into a copy of the current snapshot.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "notification/NotificationTemplateStore.h"
#include "notification/SnapshotSlot.h"

namespace notification {

namespace detail {
struct TemplateStoreContents;
}

class JsonNotificationTemplateStore : public INotificationTemplateStore {
public:
    static constexpr std::string_view kFieldSchemaVersion = "schemaVersion";
    static constexpr std::string_view kFieldDefaults = "defaults";
    static constexpr std::string_view kFieldNotifications = "notifications";
    static constexpr std::string_view kFieldPlaceholders = "placeholders";
    // The newest file format this build understands.
    static constexpr int kSupportedSchemaVersion = 1;

    JsonNotificationTemplateStore();
    ~JsonNotificationTemplateStore() override;
    JsonNotificationTemplateStore(const JsonNotificationTemplateStore&) = delete;
    JsonNotificationTemplateStore& operator=(const JsonNotificationTemplateStore&) = delete;

    bool find(const std::string& key, NotificationTemplate& out) const override;
    std::vector<std::string> keys() const override;
    std::vector<std::string> languages() const override;
    std::uint64_t size() const override;

    // Every "*.json" file of the folder (any case of the extension, not recursive), merged in
    // byte order of the paths; a failing file does not stop the others.
    TemplateLoadResult loadFromDirectory(const std::string& directory);
    // One file; a leading UTF-8 byte-order mark is skipped.
    TemplateLoadResult loadFromFile(const std::string& path);
    // One JSON text; `sourceName` stands for the path in messages.
    TemplateLoadResult loadFromString(const std::string& json, const std::string& sourceName);

    void clear();
    // The highest "schemaVersion" any loaded source declared; 0 when none.
    int schemaVersion() const;

private:
    using Contents = detail::TemplateStoreContents;

    // The merge of one source; the caller holds `mutex_`.
    TemplateLoadResult loadJsonUnlocked(const std::string& json, const std::string& sourceName);

    std::mutex mutex_;  // serialises loads and `clear`
    SnapshotSlot<Contents> contents_;
};

}  // namespace notification
