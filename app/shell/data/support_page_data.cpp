#include "app/shell/data/support_page_data.h"

SupportPageData SupportPageData::of(const SupportCenter& center, QString hostName, bool offline, QString osText) {
    SupportPageData data;
    data.tickets = center.tickets();
    data.pending = center.pending();
    for (const SupportTicket& ticket : data.tickets) {
        if (center.isUnread(ticket)) data.unread.insert(ticket.id);
        if (auto composer = center.composer(ticket.id)) data.composers.emplace(ticket.id, std::move(composer));
        auto sent = center.outgoing(ticket.id);
        if (!sent.empty()) data.outgoing.emplace(ticket.id, std::move(sent));
    }
    if (!center.listRead() && center.lastListProblem()) data.listProblem = center.lastListProblem()->words;
    data.newRequestFiles = center.newRequestFiles();
    data.offline = offline;
    data.hostName = std::move(hostName);
    data.osText = std::move(osText);
    return data;
}

void _SupportRail::center(SupportCenter* center) {
    if (center == center_) return;
    center_ = center;
    forwarding_ = center ? center->listen([this] { notifier_.notify(); }) : ChangeNotifier::Subscription{};
    notifier_.notify();
}
