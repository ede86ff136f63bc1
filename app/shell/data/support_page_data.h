#pragma once
// What the support page shows, taken from the centre at one moment, and the main window's rail
// entry for the page: whether it is offered and how many tickets are unread.

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/itsm/change_notifier.h"
#include "app/shell/data/support_center.h"

struct SupportPageData {
    std::vector<SupportTicket> tickets;
    std::vector<std::shared_ptr<const PendingSupport>> pending;
    std::set<QString> unread;
    std::optional<QString> listProblem;  // only while no listing has succeeded
    std::map<QString, std::shared_ptr<const SupportReplyItem>> composers;
    std::map<QString, std::vector<std::shared_ptr<const SupportReplyItem>>> outgoing;
    SupportFileList newRequestFiles;
    bool offline = false;
    QString hostName;
    QString osText;

    static SupportPageData of(const SupportCenter& center, QString hostName, bool offline, QString osText);
};

class _SupportRail {
public:
    [[nodiscard]] ChangeNotifier::Subscription listen(std::function<void()> listener) { return notifier_.listen(std::move(listener)); }

    // Follows `center` (none: no centre); notifies once when it changed.
    void center(SupportCenter* center);
    int unread() const { return center_ ? center_->unread() : 0; }
    bool enabled() const { return center_ && center_->allowed(); }

private:
    SupportCenter* center_ = nullptr;
    ChangeNotifier::Subscription forwarding_;
    ChangeNotifier notifier_{QStringLiteral("SupportRail")};
};
