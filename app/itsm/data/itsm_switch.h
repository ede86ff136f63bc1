#pragma once
// Whether ITSM is on, from four voices: the backend (a refusal with code 336 and the feed's
// `enabled` flag), the agent's "itsm_feature" word, the policy's campaigns and support-requests
// flags, and the value stored by the last run. It gates the routes of the HTTP client and tells
// its listeners when the answer changes.
//
// Once the agent has spoken in this process only the agent moves the off state. The policy's
// campaigns flag, when set, overrides it for the campaign routes; its support-requests flag
// decides the support routes. All on the app's event loop; listeners are called synchronously.

#include <QString>

#include <functional>
#include <optional>

#include "app/itsm/change_notifier.h"

// The route is the support-tickets or the support-attachments route, or lies below one of them.
bool isSupportPath(const QString& route);

class ItsmSwitch {
public:
    // A flag of the policy: set on, set off, or not set.
    enum class Tri { Unset, On, Off };
    // Stores the new off state with the ITSM state document.
    using Saver = std::function<void(bool off)>;

    static ItsmSwitch& instance();

    ItsmSwitch();
    ItsmSwitch(const ItsmSwitch&) = delete;
    ItsmSwitch& operator=(const ItsmSwitch&) = delete;

    // Whether a request to `route` may go out now.
    bool allows(const QString& route) const;
    static bool isSupportPath(const QString& route) { return ::isSupportPath(route); }

    // The backend refused a campaign route with code 336.
    void noteRefused();
    // The `enabled` flag of a parsed feed page.
    void noteFeed(bool enabled);
    // A different account signed in.
    void noteAccountChanged();
    // The agent's "itsm_feature" word; false with the reason appended to `problems` when the word
    // is not one of "1", "on", "0", "off" (trimmed, any case).
    bool noteServiceMessage(const QString& word, QString& problems);
    static std::optional<bool> serviceWordOn(const QString& word);
    // The policy's two flags; listeners hear when either changed.
    void noteAppFeatures(Tri campaigns, Tri support);
    // The state document is loaded: `saver` stores later changes, `storedOff` is the last run's
    // value (applied once, unless the agent already spoke).
    void attachStore(Saver saver, bool storedOff);

    bool off() const { return off_; }
    bool serviceSaid() const { return serviceSaid_; }
    std::optional<bool> campaignsFlag() const { return flag(campaigns_); }
    std::optional<bool> supportFlag() const { return flag(support_); }
    // Off as the campaign routes see it: the opposite of the campaigns flag when set, else `off`.
    bool effectivelyOff() const;

    Tri campaigns() const { return campaigns_; }
    Tri supportRequests() const { return support_; }
    // What the agent said in this process: on, off, or none before its first word.
    std::optional<bool> serviceOn() const;

    [[nodiscard]] ChangeNotifier::Subscription listen(std::function<void()> listener) {
        return notifier_.listen(std::move(listener));
    }
    void addListener(std::function<void()> listener) { notifier_.addListener(std::move(listener)); }

private:
    static std::optional<bool> flag(Tri value);
    bool setOff(bool value);
    void save();

    bool off_ = false;
    bool serviceSaid_ = false;
    Tri campaigns_ = Tri::Unset;
    Tri support_ = Tri::Unset;
    Saver saver_;
    ChangeNotifier notifier_;
};
