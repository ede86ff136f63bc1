#include "proto/SpoolPages.h"

#include <string>

#include "coreUtility/BoundedJson.h"
#include "proto/EventJsonReader.h"
#include "proto/JsonDepth.h"
#include "proto/PlainEventReader.h"

namespace Edr {

namespace {

// The row's document, or nothing when there is no text or it does not parse within the caps.
std::optional<nlohmann::json> parseRow(const StoredRow& row) {
    if (!row.details) return std::nullopt;
    boundedJson::Limits limits;
    limits.maxDepth = kSpoolRowMaxDepth;
    nlohmann::json document;
    boundedJson::Refusal ignored;
    if (!boundedJson::parse(*row.details, limits, document, ignored)) return std::nullopt;
    return document;
}

void applyRowIdRule(Event& event, std::int64_t rowId) {
    if (event.header.event_uid.empty()) event.header.event_uid = "rowid:" + std::to_string(rowId);
}

Event& eventOf(Event& event) { return event; }
Event& eventOf(EventResponse& directive) { return directive.event; }

// Reads each row with `fromText` when it takes the row's text, else with `fromJson` (document to
// optional record); a row that throws a kind error, or any other error of the JSON library,
// yields nothing.
template <typename Record, typename FromText, typename FromJson>
Page<Record> readPage(const std::vector<StoredRow>& rows, FromText fromText, FromJson fromJson) {
    Page<Record> page;
    page.records.reserve(rows.size());
    page.rowIds.reserve(rows.size());
    for (const StoredRow& row : rows) {
        std::optional<Record> record;
        if (row.details) record = fromText(*row.details);
        if (!record) {
            if (std::optional<nlohmann::json> document = parseRow(row)) {
                try {
                    record = fromJson(*document);
                } catch (const JsonKindError&) {
                } catch (const nlohmann::json::exception&) {
                }
            }
        }
        if (!record) {
            page.passedOver.push_back(row.id);
            continue;
        }
        applyRowIdRule(eventOf(*record), row.id);
        page.records.push_back(std::move(*record));
        page.rowIds.push_back(row.id);
    }
    return page;
}

}  // namespace

Page<Event> readEventPage(const std::vector<StoredRow>& rows) {
    return readPage<Event>(
        rows, [](const std::string& text) { return readPlainEvent(text); },
        [](const nlohmann::json& document) { return eventFromJson(document); });
}

Page<EventResponse> readDirectivePage(const std::vector<StoredRow>& rows) {
    return readPage<EventResponse>(
        rows, [](const std::string&) { return std::optional<EventResponse>(); },
        [](const nlohmann::json& document) { return directiveFromJson(document); });
}

}  // namespace Edr
