/*
 * Sorts the messages on construction and answers later questions by walking that fixed order with
 * a visibility test. `currentAt` therefore gives the first element `visibleAt` would. No clock is
 * read here: the caller passes the instant.
 */
#include "app/itsm/model/itsm_queue.h"

#include <algorithm>

bool isLiveAt(const Schedule& schedule, jsonRead::Instant at) {
    // A bound that is not set leaves its side of the schedule open.
    if (schedule.startAt && at < *schedule.startAt) return false;
    if (schedule.expireAt && !(at < *schedule.expireAt)) return false;
    return true;
}

namespace {

bool isCritical(const ItsmMessage& message) { return message.rendering.isCriticalNotice(); }

bool visible(const ItsmMessage& message, jsonRead::Instant at) {
    return !message.isSnoozedAt(at) && isLiveAt(message.rendering.schedule, at);
}

}  // namespace

ItsmQueue::ItsmQueue(std::vector<ItsmMessage> messages) : messages_(std::move(messages)) {
    // Stable, so messages that `compare` ranks equal keep the order they came in.
    std::stable_sort(messages_.begin(), messages_.end(), &ItsmQueue::compare);
}

const ItsmQueue& ItsmQueue::empty() {
    static const ItsmQueue none;
    return none;
}

bool ItsmQueue::compare(const ItsmMessage& a, const ItsmMessage& b) {
    const bool criticalA = isCritical(a);
    const bool criticalB = isCritical(b);
    if (criticalA != criticalB) return criticalA;
    // Both have the same criticality here. Of two critical ones, priority 1 sent at 09:00 precedes
    // priority 9 sent at 10:00.
    if (!criticalA && a.rendering.priority != b.rendering.priority) return a.rendering.priority > b.rendering.priority;
    if (a.trust.sentAt != b.trust.sentAt) return a.trust.sentAt < b.trust.sentAt;
    return a.rendering.id < b.rendering.id;
}

std::vector<ItsmMessage> ItsmQueue::visibleAt(jsonRead::Instant at) const {
    std::vector<ItsmMessage> shown;
    for (const ItsmMessage& message : messages_) {
        if (visible(message, at)) shown.push_back(message);
    }
    return shown;
}

std::optional<ItsmMessage> ItsmQueue::currentAt(jsonRead::Instant at) const {
    for (const ItsmMessage& message : messages_) {
        if (visible(message, at)) return message;
    }
    return std::nullopt;
}
