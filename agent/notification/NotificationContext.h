#pragma once
// The placeholder values of one notice: ten named facts plus free key/value pairs.
// A plain value: no shared state, no locking; the text service renders from its own copy.

#include <map>
#include <string>
#include <vector>

namespace notification {

class NotificationContext {
public:
    // Stored unchanged: no trimming, no case change.
    std::string deviceName;
    std::string deviceCategory;
    std::string applicationName;
    std::string filePath;
    std::string fileName;
    std::string processPath;
    std::string threatName;
    std::string userName;
    std::string policyName;
    std::string destination;
    // Free values; keys are trimmed, lower case and never empty, values may be empty.
    std::map<std::string, std::string> extras;

    NotificationContext& setDeviceName(std::string value);
    NotificationContext& setDeviceCategory(std::string value);
    NotificationContext& setApplicationName(std::string value);
    NotificationContext& setFilePath(std::string value);
    NotificationContext& setFileName(std::string value);
    NotificationContext& setProcessPath(std::string value);
    NotificationContext& setThreatName(std::string value);
    NotificationContext& setUserName(std::string value);
    NotificationContext& setPolicyName(std::string value);
    NotificationContext& setDestination(std::string value);

    // A free value under the trimmed, lower-cased key; an empty key changes nothing.
    NotificationContext& set(const std::string& key, const std::string& value);
    NotificationContext& set(const std::string& key, const char* value);  // null stores ""
    NotificationContext& set(const std::string& key, double value);       // "%g", "C" locale
    NotificationContext& set(const std::string& key, bool value);         // "true" / "false"

    // The named member for one of the ten lookup keys when it is not empty, else a non-empty
    // free value under the key. `out` is untouched on failure.
    bool tryGet(const std::string& key, std::string& out) const;
    std::string get(const std::string& key, const std::string& fallback) const;

    // No named text and no free entry at all (an entry with an empty value counts).
    bool empty() const;

    // Canonical names that find a value, then free keys with non-empty values not yet listed.
    std::vector<std::string> availableKeys() const;

    // Fills the file name from the file path, the application name from the process path and
    // the process path from an application name that is a path. Free values are not touched.
    void deriveMissingValues();
};

}  // namespace notification
