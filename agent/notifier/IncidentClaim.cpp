/*
 * Settles a set of incident rows through the store, handing over its token so that only rows still
 * marked with it are touched. A null store_ (default, unstored or moved-from claim) means there is
 * nothing to settle. The store pointer is not owned, so the store must outlive its claims.
 */
#include "notifier/IncidentClaim.h"

#include <utility>

namespace notifier_store {

IncidentClaim::IncidentClaim(IncidentStore* store, ClaimToken token, std::vector<ReportingInfo> records)
    : store_(store), token_(token), records_(std::move(records)) {}

IncidentClaim IncidentClaim::unstored(ReportingInfo record) { return IncidentClaim(nullptr, 0, {std::move(record)}); }

IncidentClaim::~IncidentClaim() { release(); }

// Emptying the source's store_ keeps its destructor from releasing rows that now belong here.
IncidentClaim::IncidentClaim(IncidentClaim&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), token_(other.token_), records_(std::move(other.records_)) {}

IncidentClaim& IncidentClaim::operator=(IncidentClaim&& other) noexcept {
    if (this != &other) {
        // Rows held until now must go back first, or they would stay marked in flight.
        release();
        store_ = std::exchange(other.store_, nullptr);
        token_ = other.token_;
        records_ = std::move(other.records_);
    }
    return *this;
}

void IncidentClaim::release() {
    if (store_ != nullptr) store_->releaseClaimed(records_, token_);
    store_ = nullptr;
}

bool IncidentClaim::accept(const std::vector<std::size_t>& indices) {
    if (store_ == nullptr) return true;
    std::vector<ReportingInfo> accepted;
    accepted.reserve(indices.size());
    for (std::size_t index : indices) {
        if (index < records_.size()) accepted.push_back(records_[index]);
    }
    return store_->removeClaimed(accepted, token_);
}

bool IncidentClaim::acceptAll() { return store_ == nullptr || store_->removeClaimed(records_, token_); }

bool IncidentClaim::refuse(std::size_t index) {
    if (store_ == nullptr || index >= records_.size()) return false;
    return store_->refuseClaimed(records_[index], token_);
}

}  // namespace notifier_store
