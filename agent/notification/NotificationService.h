#pragma once
// The one place where the agent turns an event into the words the user reads.
//
// Any thread may call `getMessage` at any time, also while templates load: it takes no lock
// (templates and language settings are read from immutable snapshots) and never throws.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notification/FormatterRegistry.h"
#include "notification/NotificationContext.h"
#include "notification/NotificationMessage.h"
#include "notification/NotificationTemplate.h"
#include "notification/NotificationTemplateStore.h"
#include "notification/NotificationTypes.h"
#include "notification/SnapshotSlot.h"
#include "notification/TemplateRenderer.h"

namespace notification {

class NotificationService {
public:
    // Built on first use; lives until the process has ended.
    static NotificationService& getInstance();

    // A new JSON store and placeholder renderer; both languages "en".
    NotificationService();
    // Null arguments are replaced by the defaults.
    NotificationService(std::shared_ptr<INotificationTemplateStore> store, std::shared_ptr<ITemplateRenderer> renderer);
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // <current directory>/notifications, or "notifications" when the current directory is unknown.
    static std::string defaultTemplateDirectory();

    // A folder (every "*.json" in it) or a single file, merged into what is loaded; the outcome
    // is reported through Diagnostics.
    TemplateLoadResult loadTemplates(const std::string& path);
    TemplateLoadResult loadDefaultTemplates();
    TemplateLoadResult loadTemplatesFromString(const std::string& json, const std::string& sourceName);

    bool isLoaded() const;
    std::uint64_t templateCount() const;
    std::vector<std::string> availableLanguages() const;

    // An empty tag (after normalising) means the current default language.
    void setPreferredLanguage(const std::string& tag);
    // An empty tag (after normalising) means "en".
    void setDefaultLanguage(const std::string& tag);
    std::string preferredLanguage() const;
    std::string defaultLanguage() const;

    // Normalised tags, best first, no repeats: requested, its base, preferred, its base,
    // default, its base, "en".
    std::vector<std::string> languageChain(const std::string& requestedLanguage) const;

    // The entry whose title (or body) is not empty in the first language of the chain that has
    // one, else in the first language in byte order that has one; null when none has.
    static const LocalizedTemplate* selectLocalized(const NotificationTemplate& notificationTemplate,
                                                    const std::vector<std::string>& chain, bool wantTitle,
                                                    std::string& chosenLanguage);

    // "UsbStorageReadOnly" -> "Usb storage read only".
    static std::string humanizeTypeName(const std::string& typeName);

    // Never throws; `context` may be null.
    NotificationMessage getMessage(NotificationType type, const NotificationContext* context,
                                   const std::string& language) const;
    NotificationMessage getMessage(NotificationType type, const NotificationContext& context,
                                   const std::string& language) const;

    // Adds a formatter to the placeholder renderer's registry; false for another renderer.
    // Not while messages are being built.
    bool registerFormatter(const std::string& name, Formatter formatter);

private:
    struct Languages {
        std::string preferred;
        std::string fallback;  // the default language
    };

    NotificationMessage buildMessage(NotificationType type, const NotificationContext* context,
                                     const std::string& language) const;
    // The "GenericNotification" text, or the readable type name as title.
    NotificationMessage buildFallback(NotificationType type, const NotificationContext& context,
                                      const std::vector<std::string>& chain) const;

    std::shared_ptr<INotificationTemplateStore> store_;
    std::shared_ptr<ITemplateRenderer> renderer_;
    std::mutex mutex_;  // serialises the language setters
    SnapshotSlot<Languages> languages_;
};

}  // namespace notification
