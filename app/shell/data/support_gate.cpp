#include "app/shell/data/support_gate.h"

SupportGate::SupportGate(std::function<bool()> supportOnScreen, std::function<void()> retire)
    : supportOnScreen_(std::move(supportOnScreen)), retire_(std::move(retire)) {}

void SupportGate::note(bool allowed) {
    if (allowed == allowed_) return;
    allowed_ = allowed;
    if (!allowed) {
        if (supportOnScreen_ && supportOnScreen_()) keep_ = true;
        if (retire_) retire_();
    }
}

void SupportGate::formLeft(SupportFormDraft draft) { left_ = std::move(draft); }

std::optional<SupportFormDraft> SupportGate::takeDraft() {
    if (!allowed_ || !keep_) return std::nullopt;
    keep_ = false;
    std::optional<SupportFormDraft> draft = std::move(left_);
    left_.reset();
    if (draft && draft->holdsAnything()) return draft;
    return std::nullopt;
}

SupportViewing::SupportViewing(std::function<bool()> supportOnScreen, std::function<void(const QString&)> markSeen)
    : supportOnScreen_(std::move(supportOnScreen)), markSeen_(std::move(markSeen)) {}

void SupportViewing::report(const void* owner, const std::optional<QString>& ticketId) {
    if (ticketId) {
        owner_ = owner;
        ticketId_ = ticketId;
    } else if (owner == owner_) {
        owner_ = nullptr;
        ticketId_.reset();
    }
}

bool SupportViewing::isOnScreen(const QString& ticketId) const {
    return ticketId_ == ticketId && supportOnScreen_ && supportOnScreen_();
}

void SupportViewing::panelChanged() {
    if (ticketId_ && isOnScreen(*ticketId_) && markSeen_) markSeen_(*ticketId_);
}
