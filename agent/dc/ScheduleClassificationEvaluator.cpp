/*
 * Turns the policy's schedules into rows of minute bits per weekday and answers whether the
 * present moment falls in one. parseAllScheduleIdsFirst fills a new table through buildTable,
 * readSchedule, fillDays and fillScheduleIdMap, then swaps it in. The policy and group queries
 * walk the JSON document down to schedule ids, and each id is then looked up in that table. Group
 * membership thus comes from the document passed in, but dates and minutes come from the last
 * parse, so the document must be parsed before its groups are evaluated.
 */
#include "dc/ScheduleClassificationEvaluator.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "TrustedClock.h"
#include "coreUtility/BaseUtility.h"
#include "coreUtility/ExceptionText.h"
#include "dc/PolicyJsonPath.h"

namespace qorv::scd {

namespace {

using nlohmann::json;
using qorv::dc::memberOf;
using qorv::dc::objectMember;

// The helpers use this name in their texts too, so a message points to the parse entry point
// whichever helper wrote it.
constexpr const char* kParse = "parseAllScheduleIdsFirst";
constexpr const char* kGroupNotArray =
    "json doesn't contain valid schedule classification_group id section in classification_group part! it must be "
    "array format []";
constexpr const char* kGroupLookupError =
    "json doesn't contain valid schedule classification_group id section in classification_group part! ERROR: ";

// Days since 1970-01-01 of a proleptic Gregorian date; a day past the month's end counts on into
// the next months, as the date conversion of the policy's dates does.
std::int64_t dayCount(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, which puts the leap day at the very end: February 2024 is the
    // last month of year 2023.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives (-1 - 399) / 400 = -1, not 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Days before the month, counted from 1 March: March gives 2 / 5 = 0, April 155 / 5 = 31, May
    // 308 / 5 = 61.
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;  // of the 1st
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year is 1969, era 4, year of era 369 and day of year 306, so 584388 +
    // 135080 - 719468 + 0 = 0. The day is simply added, so 2024-02-31 equals 2024-03-02.
    return era * 146097 + dayOfEra - 719468 + (static_cast<std::int64_t>(day) - 1);
}

// A policy date: the local-midnight time the date conversion gives, and its day count.
bool readDate(const std::string& text, std::time_t& time, std::int64_t& days) {
    // The numbers are scanned only from a text the conversion has accepted. Both results are
    // needed, but the check against today uses the day count alone.
    if (!BaseUtility::dateToStdTimeT(text, &time)) return false;
    unsigned year = 0, month = 0, day = 0;
    if (std::sscanf(text.c_str(), "%u-%u-%u", &year, &month, &day) != 3) return false;
    days = dayCount(year, month, day);
    return true;
}

std::string what(const std::exception& e) { return e.what(); }

// The minutes of `day_time`: day key → array of ranges. A bad key or range drops only itself.
void fillDays(const json& dayTime, MinuteMap& minutes, std::string& error) {
    for (const auto& [key, ranges] : dayTime.items()) {
        try {
            int day = 0;
            try {
                // A number too large for int throws out_of_range, which the inner handler does not
                // catch; the outer one records it and the loop goes on with the next key.
                day = std::stoi(key);
            } catch (const std::invalid_argument&) {
                error = "Warning: Invalid day key '" + key + "' (not a number)";
                continue;
            }
            if (!ranges.is_array() || ranges.empty()) continue;
            // This has to precede the cast to the 8-bit day type, where 256 would wrap to 0 and
            // mark Sunday.
            if (day < 0 || day > 6) continue;
            // Ranges only add minutes, so overlapping ones merge, as do keys that name the same
            // day, such as "1" and "01".
            for (const json& range : ranges) {
                if (!range.is_string()) continue;
                ScheduleClassificationEvaluator::fillScheduleIdMap(range.get_ref<const std::string&>(),
                                                                   static_cast<SCHEDULE_DAY_TYPE>(day), minutes);
            }
        } catch (const std::exception& e) {
            // Each text replaces the one before, so only the last warning survives, and it may be
            // set although the parse succeeds.
            error = "Warning in day_time processing [" + std::string(kParse) + ":" + std::to_string(__LINE__) +
                    "]: " + what(e);
        }
    }
}

// One schedule classification; false when it is to be dropped.
bool readSchedule(const json& value, ScheduleMap& schedule, std::string& error) {
    if (!value.is_object()) return false;
    const json* type = objectMember(value, "duration_type");
    if (type == nullptr || !type->is_number_integer()) return false;
    // Compared at full 64-bit width in the number's own signedness: narrowed to int, 4294967297
    // could pass for 1.
    const bool typeOne = type->is_number_unsigned() ? type->get<std::uint64_t>() == 1 : type->get<std::int64_t>() == 1;
    const bool typeTwo = type->is_number_unsigned() ? type->get<std::uint64_t>() == 2 : type->get<std::int64_t>() == 2;
    if (typeOne) {
        // durationType keeps its default of 1, on which the lookup answers true without reading
        // dates or minutes; the full rows agree with that.
        for (auto& row : schedule.minuteMap) row.set();
        return true;
    }
    if (!typeTwo) return false;

    const json* start = objectMember(value, "start_date");
    const json* end = objectMember(value, "end_date");
    const json* dayTime = objectMember(value, "day_time");
    // All three members are required for type 2. An empty day_time object passes and is stored as
    // a schedule that covers no minute.
    if (start == nullptr || !start->is_string() || end == nullptr || !end->is_string() || dayTime == nullptr ||
        !dayTime->is_object()) {
        return false;
    }
    // Fields written before a failure do no harm, because buildTable discards the schedule on
    // false. An end date before the start date is accepted here and matches no day later.
    if (!readDate(start->get_ref<const std::string&>(), schedule.startTime, schedule.startDay)) return false;
    if (!readDate(end->get_ref<const std::string&>(), schedule.endTime, schedule.endDay)) return false;
    schedule.durationType = 2;
    fillDays(*dayTime, schedule.minuteMap, error);
    return true;
}

}  // namespace

ScheduleClassificationEvaluator& ScheduleClassificationEvaluator::getInstance() {
    static ScheduleClassificationEvaluator evaluator(varn::TrustedClock::getInstance());
    return evaluator;
}

ScheduleClassificationEvaluator::ScheduleClassificationEvaluator(varn::TrustedClock& clock) : clock_(clock) {}

bool ScheduleClassificationEvaluator::parseAllScheduleIdsFirst(const json& document, std::string& error) {
    Table fresh;
    fresh.max_load_factor(1.0f);
    bool stored = false;
    try {
        stored = buildTable(document, fresh, error);
    } catch (const json::exception& e) {
        // json::exception derives from std::exception, so its handler must stand first to be
        // reached.
        error = "JSON exception in parseAllScheduleIdsFirst [" + std::string(kParse) + ":" + std::to_string(__LINE__) +
                "]: " + what(e);
        stored = false;
    } catch (const std::exception& e) {
        error = "Exception in parseAllScheduleIdsFirst: " + what(e);
        stored = false;
    }
    {
        // The swap happens after a failed build too: a document without usable schedules empties
        // the table, and ids from the previous policy are no longer found.
        std::unique_lock lock(tableMutex_);
        scheduleIdHash_.swap(fresh);
    }
    return stored;  // the old table goes with `fresh`, outside the lock
}

// Checks each level of the path in turn, so the text names the first one that is missing or has
// the wrong type. Nothing enters the table until the whole path is sound.
bool ScheduleClassificationEvaluator::buildTable(const json& document, Table& table, std::string& error) {
    if (document.is_null()) {
        error = "ERROR: jsAll is null";
        return false;
    }
    if (!document.is_object()) {
        error = std::string("ERROR: jsAll is not a JSON object, type: ") + document.type_name();
        return false;
    }
    const json* classifications = objectMember(document, "CLASSIFICATIONS");
    if (classifications == nullptr) {
        error = "ERROR: JSON missing 'CLASSIFICATIONS' key";
        return false;
    }
    if (!classifications->is_object()) {
        error = std::string("ERROR: 'CLASSIFICATIONS' is not an object, type: ") + classifications->type_name();
        return false;
    }
    const json* schedules = objectMember(*classifications, "SCHEDULE_CLASSIFICATIONS");
    if (schedules == nullptr) {
        error = "ERROR: Classifications missing 'SCHEDULE_CLASSIFICATIONS' key";
        return false;
    }
    if (!schedules->is_object()) {
        error = std::string("ERROR: Schedule classifications is not an object, type: ") + schedules->type_name();
        return false;
    }

    // Each schedule has its own try, so one that throws loses only itself. The result can be true
    // while error still holds the text of a dropped one.
    for (const auto& [id, value] : schedules->items()) {
        try {
            ScheduleMap schedule;
            if (readSchedule(value, schedule, error)) table.emplace(id, std::move(schedule));
        } catch (const json::exception& e) {
            error = "JSON exception processing schedule '" + id + "' [" + kParse + ":" + std::to_string(__LINE__) +
                    "]: " + what(e);
        } catch (const std::exception& e) {
            error = "Exception processing schedule '" + id + "' [" + kParse + ":" + std::to_string(__LINE__) +
                    "]: " + what(e);
        }
    }
    return !table.empty();
}

bool ScheduleClassificationEvaluator::evaluateScheduleClassificnIdFromHash(const std::string& scheduleId,
                                                                            std::string& error) {
    try {
        // The entry is copied out because a rebuild may swap and free it once the lock is
        // released; no reference into the table may outlive the block below.
        std::int64_t startDay = 0;
        std::int64_t endDay = 0;
        MinuteMap minutes;
        {
            std::shared_lock lock(tableMutex_);
            const auto found = scheduleIdHash_.find(scheduleId);
            if (found == scheduleIdHash_.end()) {
                error = scheduleId + " is not found in parsed scheduleIdHash! Probably because of invalid format";
                return false;
            }
            // Always in range, so neither the copy nor the clock is needed.
            if (found->second.durationType == 1) return true;
            startDay = found->second.startDay;
            endDay = found->second.endDay;
            minutes = found->second.minuteMap;  // the clock is read outside the lock
        }
        std::tm now{};
        clock_.nowLocalTm(now);
        // std::tm counts years from 1900 and months from 0: 5 March 2024 arrives as 124, 2, 5.
        const std::int64_t today = dayCount(static_cast<std::int64_t>(now.tm_year) + 1900,
                                            static_cast<unsigned>(now.tm_mon + 1), static_cast<unsigned>(now.tm_mday));
        // Both ends are inclusive, so equal dates cover that one day. Being out of range returns
        // false without touching error, unlike an unknown id.
        if (today < startDay || today > endDay) return false;
        // Keeps the two indexes below within bounds: the row is 0 to 6 and the bit at most 23 * 60
        // + 59 = 1439.
        if (now.tm_wday < 0 || now.tm_wday > 6 || now.tm_hour < 0 || now.tm_hour > 23 || now.tm_min < 0 ||
            now.tm_min > 59) {
            return false;
        }
        // Monday 09:30 tests row 1, bit 570; seconds are ignored.
        return minutes[static_cast<std::size_t>(now.tm_wday)].test(static_cast<std::size_t>(now.tm_hour * 60 + now.tm_min));
    } catch (const std::exception& e) {
        error = coreUtility::exceptionInFunc("evaluateScheduleClassificnIdFromHash", __LINE__, "ERROR: " + what(e));
        return false;
    }
}

bool ScheduleClassificationEvaluator::evaluate_schedule_classificn_id(const std::string& scheduleId, std::string& error) {
    return evaluateScheduleClassificnIdFromHash(scheduleId, error);
}

bool ScheduleClassificationEvaluator::evaluate_schedule_classificn_group_id(const std::string& groupId,
                                                                             const json& document, std::string& error) {
    try {
        const json* group = nullptr;
        try {
            // A missing level passes null on and ends in the array check below; a level that is
            // not an object throws and is reported with the library's text.
            const json* groups = memberOf(document, "CLASSIFICATION_GROUPS");
            const json* scheduleGroups = groups ? memberOf(*groups, "SCHEDULE_CLASSIFICATION_GROUPS") : nullptr;
            group = scheduleGroups ? memberOf(*scheduleGroups, groupId) : nullptr;
        } catch (const json::exception& e) {
            error = kGroupLookupError + what(e);
            return false;
        }
        if (group == nullptr || !group->is_array()) {
            error = kGroupNotArray;
            return false;
        }
        // The first schedule in range decides. An unknown id only sets error and the loop goes on,
        // so error may be filled even when the result is true; an empty group is false.
        for (const json& element : *group) {
            // An element that is not a text ends the loop, later schedules unasked.
            if (evaluateScheduleClassificnIdFromHash(element.get<std::string>(), error)) return true;
        }
        return false;
    } catch (const std::exception& e) {
        error = coreUtility::exceptionInFunc("evaluate_schedule_classificn_group_id", __LINE__, "ERROR: " + what(e));
        return false;
    }
}

bool ScheduleClassificationEvaluator::evaluateDcSchedule(const json& document, const std::string& policyId,
                                                         std::string& error) {
    try {
        // The non-throwing lookup is used here, so a missing section, one that is not an object
        // and an unknown policy id all share one text.
        const json* section = objectMember(document, "DEVICE_CONTROL_POLICY");
        const json* policy = section ? objectMember(*section, policyId) : nullptr;
        if (policy == nullptr) {
            error = "device_control_policy or specified policy ID not found in JSON.";
            return false;
        }
        const json* group = objectMember(*policy, "schedule_classification_group_id");
        // A policy without a usable group id is a plain false; error stays as it was.
        if (group == nullptr || !group->is_string() || group->get_ref<const std::string&>().empty()) return false;
        return evaluate_schedule_classificn_group_id(group->get_ref<const std::string&>(), document, error);
    } catch (const std::exception& e) {
        error = coreUtility::exceptionInFunc("evaluateDcSchedule", __LINE__, "ERROR: " + what(e));
        return false;
    }
}

void ScheduleClassificationEvaluator::fillScheduleIdMap(const std::string& range, SCHEDULE_DAY_TYPE day,
                                                        MinuteMap& minutes) {
    // Callable from outside fillDays, so it guards the row index itself.
    if (day > 6) return;
    unsigned h1 = 0, m1 = 0, h2 = 0, m2 = 0;
    if (!extractHHMM(range, h1, m1, h2, m2)) return;
    const unsigned start = h1 * 60 + m1;
    const unsigned end = h2 * 60 + m2;
    if (end < start) return;  // never across midnight: two ranges on two days
    auto& row = minutes[day];
    // Taken literally, this range would mark only minute 0.
    if (start == 0 && end == 0) {
        row.set();
        return;
    }
    // The end minute is included: 09:00-09:30 sets bits 540 to 570, 31 in all, and an end of 23:59
    // reaches the last bit, 1439.
    for (unsigned minute = start; minute <= end; ++minute) row.set(minute);
}

bool ScheduleClassificationEvaluator::extractHHMM(const std::string& range, unsigned& h1, unsigned& m1, unsigned& h2,
                                                  unsigned& m2) {
    // Single digits are accepted, as in "9:00-17:30". A minus sign wraps to a huge unsigned value
    // that the limits reject. On false some outputs may already be written, so callers must not
    // use them.
    if (std::sscanf(range.c_str(), "%u:%u-%u:%u", &h1, &m1, &h2, &m2) != 4) return false;
    return h1 <= 23 && h2 <= 23 && m1 <= 59 && m2 <= 59;
}

}  // namespace qorv::scd
