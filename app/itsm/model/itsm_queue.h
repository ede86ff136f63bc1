#pragma once
// The order in which campaigns are offered: critical notices first, then by priority (not
// compared between two critical notices), then the earlier sent, then by id. Stickiness, the
// schedule and snoozing play no part in the order; they decide only what is visible at a time.

#include <optional>
#include <vector>

#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/json_read.h"
#include "app/itsm/model/render_spec.h"

// False before `startAt` and from `expireAt` on.
bool isLiveAt(const Schedule& schedule, jsonRead::Instant at);

class ItsmQueue {
public:
    ItsmQueue() = default;
    // Sorted by `compare`.
    explicit ItsmQueue(std::vector<ItsmMessage> messages);

    // The queue of no messages.
    static const ItsmQueue& empty();
    // Whether `a` comes before `b`.
    static bool compare(const ItsmMessage& a, const ItsmMessage& b);

    // In queue order, the messages neither snoozed at `at` nor outside their schedule.
    std::vector<ItsmMessage> visibleAt(jsonRead::Instant at) const;
    std::optional<ItsmMessage> currentAt(jsonRead::Instant at) const;

    const std::vector<ItsmMessage>& messages() const { return messages_; }
    bool isEmpty() const { return messages_.empty(); }
    std::size_t size() const { return messages_.size(); }

private:
    std::vector<ItsmMessage> messages_;
};
