#pragma once
// Two small keepers the surfaces plug-in holds beside the support centre:
// - `SupportGate` keeps the new-request form's draft when support requests are switched off
//   while the page is on screen, and hands it back once when they are switched on again;
// - `SupportViewing` knows which ticket thread the support page shows, so that no notice is
//   raised for it and it is marked seen when the window shows it again.

#include <QString>

#include <functional>
#include <optional>

#include "app/shell/data/support_wire.h"

// The new-request form as it was left.
struct SupportFormDraft {
    std::optional<SupportCategory> category;
    QString description;
    QString subject;

    bool holdsAnything() const { return category || !subject.isEmpty() || !description.isEmpty(); }
    friend bool operator==(const SupportFormDraft&, const SupportFormDraft&) = default;
};

class SupportGate {
public:
    // `supportOnScreen`: the shell window is visible and shows the support surface. `retire`:
    // the support surface leaves the window's history (home replaces it when shown).
    SupportGate(std::function<bool()> supportOnScreen, std::function<void()> retire);

    void note(bool allowed);
    void formLeft(SupportFormDraft draft);
    std::optional<SupportFormDraft> takeDraft();

private:
    std::function<bool()> supportOnScreen_;
    std::function<void()> retire_;
    bool allowed_ = true;
    bool keep_ = false;
    std::optional<SupportFormDraft> left_;
};

class SupportViewing {
public:
    // `markSeen` reaches the plug-in's current centre, when there is one.
    SupportViewing(std::function<bool()> supportOnScreen, std::function<void(const QString&)> markSeen);

    // `owner` is the identity of the page state that reports; compared, never dereferenced.
    void report(const void* owner, const std::optional<QString>& ticketId);
    bool isOnScreen(const QString& ticketId) const;
    void panelChanged();

private:
    std::function<bool()> supportOnScreen_;
    std::function<void(const QString&)> markSeen_;
    const void* owner_ = nullptr;
    std::optional<QString> ticketId_;
};
