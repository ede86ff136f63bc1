/*
 * Keeps the time this computer was found removed and drives a store, a flag sender and two kinds
 * of observers from it. Login results enter through markRemoved, markQuiet, confirmedByLogin and
 * clear; a new removal passes through becomeRemoved, which records it, stores it and arms the
 * timer before telling the observers. The timer leads through arm, fire and sendFlag and back
 * until the count is used up or clear() ends it. connect and attachStore may come in either order,
 * even after a removal, since both catch up with the state they find.
 */
#include "app/itsm/data/device_removal.h"

#include <algorithm>
#include <exception>

#include "app/itsm/itsm_warn.h"
#include "app/process/tick_source.h"
#include "app/service/stack_trace.h"

namespace {

DeviceRemoval::Instant nowUtc() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(tickSource().now());
}

QString yesNo(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

DeviceRemoval& DeviceRemoval::instance() {
    static DeviceRemoval removal;
    return removal;
}

void DeviceRemoval::connect(LogSink log, FlagSender flagSender) {
    log_ = std::move(log);
    flagSender_ = std::move(flagSender);
    arm();
}

void DeviceRemoval::attachStore(StoreWriter writer, std::optional<Instant> storedValue) {
    writer_ = std::move(writer);
    stored_ = storedValue;
    // A removal seen before the store was attached wins over the loaded value, and is written only
    // when the two differ.
    if (removedAt_) {
        if (stored_ != removedAt_) write(removedAt_);
        return;
    }
    if (!stored_) return;
    // The login came before the store was ready, so the old value is erased instead of revived.
    if (loginSucceeded_) {
        write(std::nullopt);
        log(QStringLiteral("Varn: a stored \"removed\" state was dropped: a login already succeeded"));
        return;
    }
    becomeRemoved(*stored_, false, false, QStringLiteral("stored before a restart; quiet only, no flag re-sends"));
}

void DeviceRemoval::markRemoved() {
    if (!removedAt_) {
        becomeRemoved(nowUtc(), true, true, QStringLiteral("login error 143"));
        return;
    }
    // Only a quiet removal gets past this line: it keeps its original time and gains the re-sends.
    // Repeated errors leave a running ladder alone.
    if (resend_) return;
    resend_ = true;
    log(QStringLiteral("Varn: login error 143 seen in this process: the uninstall flag is sent again on a back-off"));
    arm();
}

void DeviceRemoval::markQuiet(const QString& reason) {
    if (removedAt_) return;
    becomeRemoved(nowUtc(), false, true, reason);
}

void DeviceRemoval::confirmedByLogin() {
    // Once re-sends are on, the ladder does the sending and another confirmation adds no flag.
    // Otherwise one flag goes out now, and markRemoved() arms the delayed ones.
    if (resend_) return;
    sendFlag([this](bool took) {
        log(QStringLiteral("Varn: the Varn login confirmed error 143: uninstall flag sent (service took it: %1)").arg(yesNo(took)));
    });
    markRemoved();
}

void DeviceRemoval::clear() {
    loginSucceeded_ = true;
    if (removedAt_) {
        removedAt_.reset();
        resend_ = false;
        timer_.cancel();
        resendCount_ = 0;
        write(std::nullopt);
        log(QStringLiteral("Varn: a login succeeded; this computer is no longer treated as removed"));
        notify();
        return;
    }
    if (stored_) write(std::nullopt);
}

void DeviceRemoval::addOnRemoved(std::function<void()> callback) { onRemoved_.push_back(std::move(callback)); }

int DeviceRemoval::addListener(std::function<void()> listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void DeviceRemoval::removeListener(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void DeviceRemoval::becomeRemoved(Instant when, bool resend, bool writeIt, const QString& reason) {
    removedAt_ = when;
    resend_ = resend;
    if (writeIt) write(removedAt_);
    QString line = QStringLiteral("Varn: this computer was removed from Varn (") + reason + QStringLiteral("): no notifications");
    if (resend_) line += QStringLiteral(", the uninstall flag is sent again on a back-off");
    log(line);
    arm();
    notify();
    const auto callbacks = onRemoved_;  // a callback may add another
    for (const auto& callback : callbacks) {
        try {
            callback();
        } catch (...) {
        }
    }
}

void DeviceRemoval::arm() {
    timer_.cancel();
    if (!removedAt_ || !resend_ || !flagSender_) return;
    if (resendCount_ < kMaxResends) {
        // The count picks the wait and stays on the last rung: counts 0 to 5 give 60, 300, 900,
        // 1800, 1800 and 1800 s, and a count of 6 ends the ladder.
        const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(resendCount_), kResendLadder.size() - 1);
        timer_.start(kResendLadder[step], [this] { fire(); });
        return;
    }
    log(QStringLiteral("Varn: uninstall flag re-sent %1 times; no more re-sends in this process").arg(resendCount_));
}

void DeviceRemoval::fire() {
    if (!removedAt_ || !resend_) return;
    ++resendCount_;
    // This send's number is kept, so its answer can tell whether the count has been reset or moved
    // on since.
    const int number = resendCount_;
    sendFlag([this, number](bool took) {
        log(QStringLiteral("Varn: uninstall flag sent again (#%1, service took it: %2)").arg(number).arg(yesNo(took)));
        // A clear while the answer was on its way ended the ladder (and zeroed the count).
        if (resendCount_ != number || !removedAt_ || !resend_) return;
        arm();
    });
}

void DeviceRemoval::sendFlag(std::function<void(bool)> done) {
    QFuture<bool> answer;
    try {
        if (!flagSender_) return done(false);
        answer = flagSender_();
    } catch (...) {
        return done(false);
    }
    // A future without a result has nothing to read, so the count is checked first; a failed one
    // throws and counts as not taken.
    const auto settle = [done](const QFuture<bool>& future) {
        bool took = false;
        try {
            took = future.isValid() && future.resultCount() > 0 && future.result();
        } catch (...) {
            took = false;
        }
        done(took);
    };
    if (!answer.isValid() || answer.isFinished()) return settle(answer);
    answer.then(&context_, [settle](QFuture<bool> future) { settle(future); }).onCanceled(&context_, [done] { done(false); });
}

void DeviceRemoval::write(const std::optional<Instant>& value) {
    // Before a store is attached there is nothing to write to; attachStore() makes up for it from
    // removedAt_.
    if (!writer_) return;
    stored_ = value;
    try {
        writer_(value);
    } catch (...) {
        reportFailure(QStringLiteral("Varn: the removal state was not stored"), std::current_exception(), StackTrace::here());
    }
}

void DeviceRemoval::log(const QString& line) const {
    if (log_) log_(line);
}

void DeviceRemoval::notify() {
    // Walks a copy, so a listener may add or remove listeners; one removed during the round is
    // still called in it.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) {
        try {
            listener();
        } catch (...) {
            reportFailure(QStringLiteral("Varn: a removal listener failed"), std::current_exception(), StackTrace::here());
        }
    }
}
