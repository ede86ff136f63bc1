#include "app/service/log_dedupe.h"

#include <QRegularExpression>

LogDeDupe::LogDeDupe(Window window) : window_(std::move(window)) {}

bool LogDeDupe::first(const QString& text) {
    static const QRegularExpression digitRuns(QStringLiteral("\\d{4,}"));
    QString key = text;
    key.replace(digitRuns, QStringLiteral("#"));
    const auto now = tickSource().now();

    if (const auto found = byKey_.find(key); found != byKey_.end()) {
        if (now - found.value()->acceptedAt <= window_()) return false;
        order_.erase(found.value());
        byKey_.erase(found);
    }
    while (static_cast<std::size_t>(byKey_.size()) >= kMaxKeys) {
        byKey_.remove(order_.front().key);
        order_.pop_front();
    }
    order_.push_back({key, now});
    byKey_.insert(key, std::prev(order_.end()));
    return true;
}
