#pragma once
// The schedules of the policy document as a table of minutes: each schedule id maps to the dates
// it is valid and, per weekday, the minutes it covers. Device control, application control and
// the minute job ask whether a schedule group covers the present moment on the trusted clock.
//
// A rebuild is built aside and swapped in whole under the exclusive lock, so a lookup (shared
// lock) sees the old table or the new one, never a half-built one.

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <ctime>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace varn {
class TrustedClock;
}

namespace qorv::scd {

// A weekday: 0 Sunday … 6 Saturday.
using SCHEDULE_DAY_TYPE = std::uint8_t;

constexpr int kMinutesPerDay = 1440;
// One bit per minute (hour * 60 + minute) of each weekday.
using MinuteMap = std::array<std::bitset<kMinutesPerDay>, 7>;

struct ScheduleMap {
    int durationType = 1;  // 1 always in range; 2 limited to the dates and the minutes
    std::time_t startTime = 0;  // local midnight of start_date (type 2)
    std::time_t endTime = 0;    // local midnight of end_date (type 2)
    // The dates as day counts since 1970-01-01 (after a day past a month's end rolled over), so
    // the date check depends on no process time-zone setting.
    std::int64_t startDay = 0;
    std::int64_t endDay = 0;
    MinuteMap minuteMap{};
};

class ScheduleClassificationEvaluator {
public:
    // The daemon's evaluator, on the process-wide trusted clock.
    static ScheduleClassificationEvaluator& getInstance();

    explicit ScheduleClassificationEvaluator(varn::TrustedClock& clock);
    ScheduleClassificationEvaluator(const ScheduleClassificationEvaluator&) = delete;
    ScheduleClassificationEvaluator& operator=(const ScheduleClassificationEvaluator&) = delete;

    // Replaces the table with the schedules of `document`; true when at least one was stored.
    // Broken schedules are dropped without a text; `error` gets path errors and warnings.
    bool parseAllScheduleIdsFirst(const nlohmann::json& document, std::string& error);

    // Whether the schedule covers the present moment; an id not in the table is false with a text.
    bool evaluateScheduleClassificnIdFromHash(const std::string& scheduleId, std::string& error);
    bool evaluate_schedule_classificn_id(const std::string& scheduleId, std::string& error);

    // Whether any schedule of the group covers the present moment.
    bool evaluate_schedule_classificn_group_id(const std::string& groupId, const nlohmann::json& document,
                                               std::string& error);

    // Whether the schedule group of the device-control policy covers the present moment; a
    // policy without a group never does.
    bool evaluateDcSchedule(const nlohmann::json& document, const std::string& policyId, std::string& error);

    // The remembered device-control state of the minute job: -1 unknown, 0 out, 1 in.
    int getPrevScheduleFlag() const { return prevScheduleFlag_.load(); }
    void setPrevScheduleFlag(int state) { prevScheduleFlag_.store(state); }
    void resetPrevScheduleFlag() { prevScheduleFlag_.store(-1); }

    // Marks one "HH:MM-HH:MM" range in the row of `day`; a range that is malformed or ends before
    // it starts marks nothing, and 00:00-00:00 marks the whole day.
    static void fillScheduleIdMap(const std::string& range, SCHEDULE_DAY_TYPE day, MinuteMap& minutes);

    // The four numbers of "HH:MM-HH:MM" when all are read and hours <= 23, minutes <= 59.
    static bool extractHHMM(const std::string& range, unsigned& h1, unsigned& m1, unsigned& h2, unsigned& m2);

private:
    using Table = std::unordered_map<std::string, ScheduleMap>;

    varn::TrustedClock& clock_;
    mutable std::shared_mutex tableMutex_;
    Table scheduleIdHash_;
    std::atomic<int> prevScheduleFlag_{-1};

    // Fills `table` from the document; what parseAllScheduleIdsFirst does before the swap.
    static bool buildTable(const nlohmann::json& document, Table& table, std::string& error);
};

}  // namespace qorv::scd
