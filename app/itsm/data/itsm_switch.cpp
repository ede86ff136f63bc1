#include "app/itsm/data/itsm_switch.h"

#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/stack_trace.h"

namespace {

bool atOrBelow(const QString& route, const QString& root) {
    return route == root || (route.size() > root.size() && route.startsWith(root) && route[root.size()] == u'/');
}

// The first `units` UTF-16 units of `text`, one fewer when the cut would split a surrogate pair.
QString excerpt(const QString& text, qsizetype units) {
    if (text.size() <= units) return text;
    qsizetype end = units;
    if (text[end - 1].isHighSurrogate() && text[end].isLowSurrogate()) --end;
    return text.left(end);
}

}  // namespace

bool isSupportPath(const QString& route) {
    return atOrBelow(route, ItsmConfig::routeSupportTickets()) || atOrBelow(route, ItsmConfig::routeSupportAttachments());
}

ItsmSwitch& ItsmSwitch::instance() {
    static ItsmSwitch itsmSwitch;
    return itsmSwitch;
}

ItsmSwitch::ItsmSwitch() : notifier_(QStringLiteral("ItsmSwitch")) {}

bool ItsmSwitch::allows(const QString& route) const {
    if (route == ItsmConfig::routeLogin()) return true;
    if (::isSupportPath(route)) return support_ != Tri::Off;
    if (!effectivelyOff()) return true;
    // Off by the backend or the last run while the agent is silent: the feed still goes out, so
    // the backend can turn ITSM back on.
    return route == ItsmConfig::routeFeed() && campaigns_ == Tri::Unset && off_ && !serviceSaid_;
}

void ItsmSwitch::noteRefused() {
    if (!serviceSaid_) setOff(true);
}

void ItsmSwitch::noteFeed(bool enabled) {
    if (!serviceSaid_) setOff(!enabled);
}

void ItsmSwitch::noteAccountChanged() {
    if (!serviceSaid_) setOff(false);
}

bool ItsmSwitch::noteServiceMessage(const QString& word, QString& problems) {
    const std::optional<bool> on = serviceWordOn(word);
    if (!on) {
        problems += QStringLiteral("unknown message \"") + excerpt(word, 16) + u'"';
        return false;
    }
    const bool spokeBefore = serviceSaid_;
    serviceSaid_ = true;
    // The agent's first word changes what the feed is allowed even when `off` stays.
    if (!setOff(!*on) && !spokeBefore) notifier_.notify();
    return true;
}

std::optional<bool> ItsmSwitch::serviceWordOn(const QString& word) {
    const QString normal = word.trimmed().toLower();
    if (normal == u"1" || normal == u"on") return true;
    if (normal == u"0" || normal == u"off") return false;
    return std::nullopt;
}

void ItsmSwitch::noteAppFeatures(Tri campaigns, Tri support) {
    if (campaigns == campaigns_ && support == support_) return;
    campaigns_ = campaigns;
    support_ = support;
    notifier_.notify();
}

void ItsmSwitch::attachStore(Saver saver, bool storedOff) {
    saver_ = std::move(saver);
    if (!serviceSaid_ && storedOff && !off_) {
        off_ = true;  // what the store already holds: nothing to save
        notifier_.notify();
    } else if (storedOff != off_) {
        save();
    }
}

bool ItsmSwitch::effectivelyOff() const {
    if (campaigns_ != Tri::Unset) return campaigns_ == Tri::Off;
    return off_;
}

std::optional<bool> ItsmSwitch::serviceOn() const {
    if (!serviceSaid_) return std::nullopt;
    return !off_;
}

std::optional<bool> ItsmSwitch::flag(Tri value) {
    if (value == Tri::Unset) return std::nullopt;
    return value == Tri::On;
}

bool ItsmSwitch::setOff(bool value) {
    if (value == off_) return false;
    off_ = value;
    save();
    notifier_.notify();
    return true;
}

void ItsmSwitch::save() {
    if (!saver_) return;
    try {
        saver_(off_);
    } catch (...) {
        reportFailure(QStringLiteral("ItsmSwitch: the off state was not saved"), std::current_exception(), StackTrace::here());
    }
}
