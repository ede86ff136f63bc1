#include "EndpointSecurity/DroppedEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogLines.h"
#include "log.h"

namespace {

struct Seen {
    std::uint32_t version;
    es_event_type_t type;
    std::uint64_t seq;
    std::uint64_t global;
};

constexpr es_event_type_t kOpen = ES_EVENT_TYPE_AUTH_OPEN;
constexpr es_event_type_t kExec = ES_EVENT_TYPE_AUTH_EXEC;

TEST(DroppedEvents, GapRows) {
    const struct {
        const char* name;
        std::vector<Seen> stream;
        std::vector<std::string> lines;
    } rows[] = {
        {"first of each type only stores", {{2, kOpen, 7, 0}, {2, kExec, 100, 0}}, {}},
        {"per-type 7 then 10", {{2, kOpen, 7, 0}, {2, kOpen, 10, 0}}, {"EVENTS DROPPED! seq_num is ahead by: 2"}},
        {"per-type numbers kept apart", {{2, kOpen, 7, 0}, {2, kExec, 1, 0}, {2, kOpen, 8, 0}, {2, kExec, 2, 0}}, {}},
        {"per-type going back logs nothing", {{2, kOpen, 7, 0}, {2, kOpen, 3, 0}, {2, kOpen, 4, 0}}, {}},
        {"global 5, 6, 9 then 10",
         {{4, kOpen, 1, 5}, {4, kOpen, 2, 6}, {4, kOpen, 3, 9}, {4, kOpen, 4, 10}},
         {"EVENTS DROPPED! global_seq_num is ahead by: 2"}},
        {"global stream from 0 without gaps", {{4, kOpen, 0, 0}, {4, kOpen, 1, 1}, {4, kExec, 0, 2}}, {}},
        {"global stream from 0 missing 2",
         {{4, kOpen, 0, 0}, {4, kOpen, 1, 1}, {4, kOpen, 2, 3}},
         {"EVENTS DROPPED! global_seq_num is ahead by: 1"}},
        {"version 1 is never checked", {{1, kOpen, 7, 0}, {1, kOpen, 10, 0}}, {}},
        {"version 3 checks the type only",
         {{3, kOpen, 7, 50}, {3, kOpen, 8, 90}, {3, kOpen, 11, 91}},
         {"EVENTS DROPPED! seq_num is ahead by: 2"}},
    };
    for (const auto& row : rows) {
        resetSeenSequenceNumbers();
        zeph::testing::LogLines general{LOGGER, zeph::testing::kMessageOnly};
        for (const Seen& seen : row.stream) {
            es_message_t message;
            message.version = seen.version;
            message.event_type = seen.type;
            message.seq_num = seen.seq;
            message.global_seq_num = seen.global;
            detect_and_log_dropped_events(&message);
        }
        EXPECT_EQ(general.lines(), row.lines) << row.name;
    }
}

}  // namespace
