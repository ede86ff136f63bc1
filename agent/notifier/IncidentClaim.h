#pragma once
// A hold on incident rows while one path uploads them (see IncidentStore).

#include <cstddef>
#include <vector>

#include "notifier/IncidentStore.h"
#include "notifier/ReportRecords.h"

namespace notifier_store {

// Incident rows marked in flight for one upload. Each row ends deleted (the backend accepted it),
// refused (one refusal counted) or, when the claim goes, released to be offered again. A claim
// acts only on rows it still holds: after a row is deleted by another path, or the store was made
// fresh, a row ID that SQLite hands out again is not touched. Also carries a record that could
// not be stored (held by no row), so that it can still be sent once.
class IncidentClaim {
public:
    IncidentClaim() = default;
    static IncidentClaim unstored(ReportingInfo record);
    ~IncidentClaim();
    IncidentClaim(IncidentClaim&& other) noexcept;
    IncidentClaim& operator=(IncidentClaim&& other) noexcept;
    IncidentClaim(const IncidentClaim&) = delete;
    IncidentClaim& operator=(const IncidentClaim&) = delete;

    const std::vector<ReportingInfo>& records() const { return records_; }
    bool empty() const { return records_.empty(); }

    // The backend accepted these records (indices into records()): their rows are deleted.
    bool accept(const std::vector<std::size_t>& indices);
    bool acceptAll();
    // The backend refused this record sent alone: one refusal counted, and the row is offered
    // again (or moved aside at the limit). True when moved aside.
    bool refuse(std::size_t index);

private:
    friend class IncidentStore;
    IncidentClaim(IncidentStore* store, ClaimToken token, std::vector<ReportingInfo> records);
    void release();

    IncidentStore* store_ = nullptr;
    ClaimToken token_ = 0;
    std::vector<ReportingInfo> records_;
};

}  // namespace notifier_store
