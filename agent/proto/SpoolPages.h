#pragma once
// A page of spool rows, in row order, back into records. Rows that cannot be read (no text,
// text that is not JSON or holds invalid UTF-8, nesting too deep, a value of the wrong kind, a
// category that selects no payload) are passed over and reading goes on; their ids are
// reported so the spool can clear them rather than meet them at the head of every drain.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/EdrChannel.h"

namespace Edr {

struct StoredRow {
    std::int64_t id = 0;
    std::optional<std::string> details;  // absent when the row holds no text
};

template <typename Record>
struct Page {
    std::vector<Record> records;
    std::vector<std::int64_t> rowIds;      // the row of each record, same order
    std::vector<std::int64_t> passedOver;  // rows that gave no record, in row order
};

// An event or directive whose event has no id gets "rowid:" and its row id.
Page<Event> readEventPage(const std::vector<StoredRow>& rows);
Page<EventResponse> readDirectivePage(const std::vector<StoredRow>& rows);

}  // namespace Edr
