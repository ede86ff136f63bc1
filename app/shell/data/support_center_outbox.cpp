// The support centre's outbox: when requests and replies are due, and the drain timer.
#include <QTimer>

#include "app/itsm/data/itsm_http.h"
#include "app/shell/data/support_center.h"

bool SupportCenter::_due(const PendingSupport& request) const {
    if (request.refused()) return false;
    if (request.account && account_ && request.account != account_) return false;
    return !request.notBefore || _now() >= *request.notBefore;
}

bool SupportCenter::_replyDue(const SupportReplyItem& reply) const {
    if (!reply.submitted || reply.refused()) return false;
    if (reply.account && account_ && reply.account != account_) return false;
    return !reply.notBefore || _now() >= *reply.notBefore;
}

void SupportCenter::_kick(std::chrono::milliseconds delay) {
    if (disposed_ || !allowed_) return;
    cancelTimer(drainTimer_);
    drainTimer_ = arm(delay, [this] {
        drainTimer_.reset();
        _serial([this] { return _drain(); });
    });
}

void SupportCenter::_schedulePump() {
    QTimer::singleShot(0, &context_, [this] {
        if (!disposed_) _pumpUploads();
    });
}

void SupportCenter::_cancelUpload() {
    if (uploadCancel_) uploadCancel_->cancel();
}

// The sending itself comes with the outbox.
QFuture<void> SupportCenter::_drain() { return completedFuture([] {}); }
void SupportCenter::_pumpUploads() {}
bool SupportCenter::_uploadWaiting() const { return false; }
