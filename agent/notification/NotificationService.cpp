/*
 * Turns a notification type and its context into finished text. `getMessage` wraps `buildMessage`,
 * which derives context values, builds the language chain, finds the template and renders title
 * and body; where that yields no text, `buildFallback` uses the generic template or the readable
 * type name. Loads go to the JSON store, and the two language settings are replaced together as
 * one snapshot, so building a message does not take `mutex_`. Formatters have to be registered
 * while no message is being built.
 */
#include "notification/NotificationService.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "notification/Diagnostics.h"
#include "notification/JsonNotificationTemplateStore.h"
#include "notification/LanguageTag.h"
#include "notification/PlaceholderTemplateRenderer.h"
#include "notification/TextFormat.h"

namespace notification {
namespace {

constexpr const char* kNotJsonStore = "the configured template store does not load from JSON";

std::string readableTitle(NotificationType type) {
    const std::string name = toString(type);
    return name.empty() ? std::string("Notification") : NotificationService::humanizeTypeName(name);
}

// The first place of a tag is kept, so a repeat further down cannot lower its rank. Empty tags
// arrive here when `languageBase` finds no base to cut out.
void appendUnique(std::vector<std::string>& chain, const std::string& tag) {
    if (tag.empty() || std::find(chain.begin(), chain.end(), tag) != chain.end()) return;
    chain.push_back(tag);
}

// What a load answers when the store in place does not read JSON.
TemplateLoadResult notJsonStoreResult() {
    TemplateLoadResult result;
    result.errors.emplace_back(kNotJsonStore);
    Diagnostics::error(std::string("[notification] ") + kNotJsonStore);
    return result;
}

}  // namespace

NotificationService& NotificationService::getInstance() {
    // Never destroyed: detached worker threads may still render notices while the process
    // exits, and must not meet a destroyed service.
    static NotificationService* const instance = new NotificationService();
    return *instance;
}

NotificationService::NotificationService() : NotificationService(nullptr, nullptr) {}

// Each argument is replaced on its own, so a caller may bring a store and keep the default
// renderer. `languages_` is filled here, which lets readers use its content without a null check.
NotificationService::NotificationService(std::shared_ptr<INotificationTemplateStore> store,
                                         std::shared_ptr<ITemplateRenderer> renderer)
    : store_(store ? std::move(store) : std::make_shared<JsonNotificationTemplateStore>()),
      renderer_(renderer ? std::move(renderer) : std::make_shared<PlaceholderTemplateRenderer>()),
      languages_(std::make_unique<const Languages>(Languages{"en", "en"})) {}

std::string NotificationService::defaultTemplateDirectory() {
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (error) return "notifications";
    return (current / "notifications").string();
}

TemplateLoadResult NotificationService::loadTemplates(const std::string& path) {
    const auto jsonStore = std::dynamic_pointer_cast<JsonNotificationTemplateStore>(store_);
    if (!jsonStore) return notJsonStoreResult();
    std::error_code error;
    // A path that is missing or cannot be examined counts as no folder and goes to `loadFromFile`,
    // whose result then carries the outcome.
    const bool isFolder = std::filesystem::is_directory(path, error);
    TemplateLoadResult result = isFolder ? jsonStore->loadFromDirectory(path) : jsonStore->loadFromFile(path);
    if (result.ok) {
        Diagnostics::info("[notification] loaded templates from " + path + ": " + result.toString());
    } else {
        Diagnostics::error("[notification] failed to load templates from " + path + ": " + result.toString());
    }
    return result;
}

TemplateLoadResult NotificationService::loadDefaultTemplates() { return loadTemplates(defaultTemplateDirectory()); }

// Unlike `loadTemplates`, this method itself reports only a store of the wrong kind through
// Diagnostics; for anything else the caller has to look at the result.
TemplateLoadResult NotificationService::loadTemplatesFromString(const std::string& json,
                                                                const std::string& sourceName) {
    const auto jsonStore = std::dynamic_pointer_cast<JsonNotificationTemplateStore>(store_);
    if (!jsonStore) return notJsonStoreResult();
    return jsonStore->loadFromString(json, sourceName);
}

bool NotificationService::isLoaded() const { return store_->size() > 0; }

std::uint64_t NotificationService::templateCount() const { return store_->size(); }

std::vector<std::string> NotificationService::availableLanguages() const { return store_->languages(); }

void NotificationService::setPreferredLanguage(const std::string& tag) {
    // The lock covers the read, the change and the publish. Otherwise two setters could start from
    // the same pair, and the later publish would undo the other's change.
    std::lock_guard lock(mutex_);
    std::string fallback = languages_.read()->fallback;
    std::string preferred = normalizeLanguageTag(tag);
    // The default is copied now, not followed later: with default "de" an empty tag sets "de", and
    // a later `setDefaultLanguage("fr")` leaves that in place.
    if (preferred.empty()) preferred = fallback;
    languages_.publish(std::make_unique<const Languages>(Languages{std::move(preferred), std::move(fallback)}));
}

void NotificationService::setDefaultLanguage(const std::string& tag) {
    std::lock_guard lock(mutex_);
    std::string preferred = languages_.read()->preferred;
    std::string fallback = normalizeLanguageTag(tag);
    if (fallback.empty()) fallback = "en";
    languages_.publish(std::make_unique<const Languages>(Languages{std::move(preferred), std::move(fallback)}));
}

std::string NotificationService::preferredLanguage() const { return languages_.read()->preferred; }

std::string NotificationService::defaultLanguage() const { return languages_.read()->fallback; }

// Both settings come from one snapshot, so a setter running meanwhile cannot mix old and new
// values. With request "pt_BR", preferred "de-at" and default "en" the chain is "pt-br", "pt",
// "de-at", "de", "en". It is never empty, since "en" closes it.
std::vector<std::string> NotificationService::languageChain(const std::string& requestedLanguage) const {
    const auto languages = languages_.read();
    std::vector<std::string> chain;
    const std::string requested = normalizeLanguageTag(requestedLanguage);
    appendUnique(chain, requested);
    appendUnique(chain, languageBase(requested));
    appendUnique(chain, languages->preferred);
    appendUnique(chain, languageBase(languages->preferred));
    appendUnique(chain, languages->fallback);
    appendUnique(chain, languageBase(languages->fallback));
    appendUnique(chain, "en");
    return chain;
}

// Tags are compared exactly, so `localized` must be keyed by normalised tags. Title and body are
// chosen by separate calls and may differ in language: if "de-at" has only a body, the title can
// come from "de". The result points into `notificationTemplate`, which must outlive it;
// `chosenLanguage` is unchanged when the result is null.
const LocalizedTemplate* NotificationService::selectLocalized(const NotificationTemplate& notificationTemplate,
                                                              const std::vector<std::string>& chain, bool wantTitle,
                                                              std::string& chosenLanguage) {
    const auto hasText = [wantTitle](const LocalizedTemplate& entry) {
        return wantTitle ? !entry.title.empty() : !entry.body.empty();
    };
    for (const std::string& language : chain) {
        const auto entry = notificationTemplate.localized.find(language);
        if (entry != notificationTemplate.localized.end() && hasText(entry->second)) {
            chosenLanguage = language;
            return &entry->second;
        }
    }
    // Text in a language outside the chain is preferred to no text at all.
    for (const auto& [language, entry] : notificationTemplate.localized) {
        if (hasText(entry)) {
            chosenLanguage = language;
            return &entry;
        }
    }
    return nullptr;
}

// Every ASCII capital after the first character starts a new word, so "USBDevice" becomes "U s b
// device". The range test does not depend on the locale, and other bytes pass unchanged.
std::string NotificationService::humanizeTypeName(const std::string& typeName) {
    if (typeName.empty()) return {};
    std::string readable(1, typeName.front());
    for (std::size_t i = 1; i < typeName.size(); ++i) {
        const char c = typeName[i];
        if (c >= 'A' && c <= 'Z') {
            readable.push_back(' ');
            readable.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            readable.push_back(c);
        }
    }
    return readable;
}

// The generic template goes through the same choice of languages as a specific one, but its
// renders pass no statistics, so unknown formatters in it are not reported from here.
NotificationMessage NotificationService::buildFallback(NotificationType type, const NotificationContext& context,
                                                       const std::vector<std::string>& chain) const {
    NotificationMessage message;
    message.type = type;
    message.language = chain.empty() ? std::string("en") : chain.front();
    message.isFallback = true;

    NotificationTemplate generic;
    if (store_->find(std::string(kGenericTemplateKey), generic)) {
        std::string titleLanguage;
        std::string bodyLanguage;
        const LocalizedTemplate* titleEntry = selectLocalized(generic, chain, true, titleLanguage);
        const LocalizedTemplate* bodyEntry = selectLocalized(generic, chain, false, bodyLanguage);
        if (titleEntry != nullptr || bodyEntry != nullptr) {
            message.severity = generic.severity;
            message.icon = generic.icon;
            message.iconGlyph = generic.iconGlyph;
            message.language = titleEntry != nullptr ? titleLanguage : bodyLanguage;
            if (titleEntry != nullptr) {
                message.title = renderer_->render(titleEntry->title, context, titleEntry->defaults, nullptr);
            }
            if (bodyEntry != nullptr) {
                message.body = renderer_->render(bodyEntry->body, context, bodyEntry->defaults, nullptr);
            }
        }
    }
    // Also reached when the generic texts rendered to nothing; severity, icon and language taken
    // from that template then stay. `readableTitle` is never empty, so the notice always has some
    // text.
    if (message.title.empty() && message.body.empty()) message.title = readableTitle(type);
    return message;
}

NotificationMessage NotificationService::getMessage(NotificationType type, const NotificationContext& context,
                                                    const std::string& language) const {
    return getMessage(type, &context, language);
}

NotificationMessage NotificationService::getMessage(NotificationType type, const NotificationContext* context,
                                                    const std::string& language) const {
    // An exception from the store or the renderer must not cost the user the notice. The reply
    // after the handlers is made from the type name and does not call either of them again.
    try {
        return buildMessage(type, context, language);
    } catch (const std::exception& error) {
        Diagnostics::error(std::string("[notification] getMessage failed: ") + error.what());
    } catch (...) {
        Diagnostics::error("[notification] getMessage failed with an unknown exception");
    }
    NotificationMessage minimal;
    minimal.type = type;
    minimal.title = readableTitle(type);
    minimal.language = "en";
    minimal.isFallback = true;
    return minimal;
}

NotificationMessage NotificationService::buildMessage(NotificationType type, const NotificationContext* context,
                                                      const std::string& language) const {
    // A copy, because deriving values must not change the caller's object; null stands for a
    // context with no values.
    NotificationContext local = context != nullptr ? *context : NotificationContext();
    local.deriveMissingValues();

    const std::vector<std::string> chain = languageChain(language);
    const std::string name = toString(type);

    if (type == NotificationType::Unknown) return buildFallback(type, local, chain);

    NotificationTemplate found;
    if (name.empty() || !store_->find(name, found)) {
        Diagnostics::warn("[notification] no template for " + (name.empty() ? std::string("<unnamed type>") : name) +
                          "; using the generic fallback");
        return buildFallback(type, local, chain);
    }

    std::string titleLanguage;
    std::string bodyLanguage;
    const LocalizedTemplate* titleEntry = selectLocalized(found, chain, true, titleLanguage);
    const LocalizedTemplate* bodyEntry = selectLocalized(found, chain, false, bodyLanguage);
    if (titleEntry == nullptr && bodyEntry == nullptr) {
        Diagnostics::warn("[notification] template " + name + " has no text in any language");
        return buildFallback(type, local, chain);
    }

    NotificationMessage message;
    message.type = type;
    message.severity = found.severity;
    message.icon = found.icon;
    message.iconGlyph = found.iconGlyph;
    // `toSingleLine` shows the body first, so the body's language is the one reported when there
    // is a body.
    message.language = bodyEntry != nullptr ? bodyLanguage : titleLanguage;
    message.isFallback = false;

    // Shared by both renders, so that one warning names the unknown formatters of title and body.
    RenderStats stats;
    if (titleEntry != nullptr) message.title = renderer_->render(titleEntry->title, local, titleEntry->defaults, &stats);
    if (bodyEntry != nullptr) message.body = renderer_->render(bodyEntry->body, local, bodyEntry->defaults, &stats);

    if (!stats.unknownFormatters.empty()) {
        Diagnostics::warn("[notification] template " + name + " uses unknown formatter(s): " +
                          format::join(stats.unknownFormatters, ", "));
    }
    // Template text that is not empty can still render to nothing. `buildFallback` never calls
    // back into this method, so this cannot loop.
    if (message.title.empty() && message.body.empty()) {
        Diagnostics::warn("[notification] template " + name + " rendered to an empty message");
        return buildFallback(type, local, chain);
    }
    return message;
}

// The formatter is added to the renderer object itself, so any other service sharing that pointer
// gets it as well.
bool NotificationService::registerFormatter(const std::string& name, Formatter formatter) {
    const auto placeholderRenderer = std::dynamic_pointer_cast<PlaceholderTemplateRenderer>(renderer_);
    if (!placeholderRenderer) return false;
    placeholderRenderer->registry().registerFormatter(name, std::move(formatter));
    return true;
}

}  // namespace notification
