#include "app/pending_subsystems.h"

#include <atomic>

#include "app/process/tick_source.h"

#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/log_dedupe.h"

namespace ItsmConfig {
std::chrono::seconds shellFirstFrameTimeout() { return std::chrono::seconds(2); }
std::chrono::seconds shellStartupTimeout() { return std::chrono::seconds(4); }
long long appJsonMaxBytes() { return 2097152; }
std::chrono::minutes logDedupeWindow() { return std::chrono::minutes(360); }
int shellFailuresToOffline() { return 2; }
std::chrono::seconds shellMinStreak() { return std::chrono::seconds(15); }
std::chrono::minutes httpStreakGap() { return std::chrono::minutes(11); }
std::chrono::milliseconds shellZtnaMinInterval() { return std::chrono::milliseconds(500); }
int safeBackendPort(int port) { return port >= 1 && port <= 65535 ? port : 444; }
}  // namespace ItsmConfig

void itsmLog(const QString& text, bool warning) {
    if (warning) {
        AppLogger::instance().logWarning(text);
    } else {
        AppLogger::instance().logInfo(text);
    }
}

void itsmWarn(const QString& text) {
    static LogDeDupe warnings([] { return std::chrono::duration_cast<std::chrono::milliseconds>(ItsmConfig::logDedupeWindow()); });
    itsmLog(text, warnings.first(text));
}

void reportFailure(const QString& context, const std::exception& error, const StackTrace& stack, WarningSink warn) {
    try {
        const auto* app = dynamic_cast<const AppError*>(&error);
        const bool expected = app != nullptr && app->kind() != AppErrorKind::Format && app->kind() != AppErrorKind::Type;
        if (expected) {
            (warn != nullptr ? warn : itsmWarn)(context + QStringLiteral(": ") + describeError(error));
        } else {
            AppLogger::instance().logException(context, error, stack);
        }
    } catch (...) {
    }
}

namespace {

PendingSubsystems& defaults() {
    static PendingSubsystems entries;
    return entries;
}

std::atomic<PendingSubsystems*> installed{nullptr};
std::atomic<bool> softwareRenderingFlag{false};

ItsmAltGuardSink& altGuardSink() {
    static ItsmAltGuardSink sink;
    return sink;
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

}  // namespace

ZtnaState PendingSubsystems::ztnaFromServiceStatus(const QString& status, const std::optional<QDateTime>& connectedAt,
                                                  bool featureOn, const std::optional<QDateTime>& disconnectedAt,
                                                  const std::optional<QString>& userName, const ZtnaTraffic& traffic,
                                                  const std::optional<QString>& tunnelAddress, bool userStopped) const {
    (void)userStopped;
    ZtnaState state;
    state.user = userName;
    if (!featureOn) return state;
    if (status == u"Connected") {
        state.phase = ZtnaPhase::connected;
        state.traffic = traffic;
        state.connectedSince = connectedAt;
        state.address = tunnelAddress;
    } else {
        state.phase = ZtnaPhase::disconnected;
        state.lastConnected = disconnectedAt;
    }
    return state;
}

PendingSubsystems& pendingSubsystems() {
    PendingSubsystems* replacement = installed.load();
    return replacement != nullptr ? *replacement : defaults();
}

void setPendingSubsystems(PendingSubsystems* replacement) { installed.store(replacement); }

bool softwareRendering() { return softwareRenderingFlag.load(); }
void setSoftwareRendering(bool on) { softwareRenderingFlag.store(on); }

void setItsmAltGuardSink(ItsmAltGuardSink sink) { altGuardSink() = std::move(sink); }
ItsmAltGuardSink itsmAltGuardSink() { return altGuardSink(); }

ItsmSwitch& ItsmSwitch::instance() {
    static ItsmSwitch itsmSwitch;
    return itsmSwitch;
}

bool ItsmSwitch::noteServiceMessage(const QString& word, QString& why) {
    const QString normal = word.trimmed().toLower();
    if (normal == u"1" || normal == u"on") {
        serviceOn_ = true;
    } else if (normal == u"0" || normal == u"off") {
        serviceOn_ = false;
    } else {
        why = QStringLiteral("itsm_feature word not understood: \"%1\"").arg(word.trimmed().left(40));
        return false;
    }
    return true;
}

void ItsmSwitch::noteAppFeatures(Tri campaigns, Tri supportRequests) {
    if (campaigns == campaigns_ && supportRequests == supportRequests_) return;
    campaigns_ = campaigns;
    supportRequests_ = supportRequests;
    const auto listeners = listeners_;  // a listener may add another
    for (const auto& listener : listeners) listener();
}

void ItsmSwitch::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

DeviceRemoval& DeviceRemoval::instance() {
    static DeviceRemoval removal;
    return removal;
}

void DeviceRemoval::connect(LogSink log, FlagSender sendFlag) {
    log_ = std::move(log);
    sendFlag_ = std::move(sendFlag);
}

void DeviceRemoval::markRemoved() {
    if (removedAt_) {
        // The uninstall-flag re-sends belong to the ITSM core; until it lands the flag goes once.
        if (!confirmed_ && sendFlag_) sendFlag_();
        confirmed_ = true;
        return;
    }
    removedAt_ = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(tickSource().now().time_since_epoch()).count());
    reason_ = QStringLiteral("login error 143");
}

void DeviceRemoval::clear() {
    removedAt_.reset();
    reason_.clear();
}

void DeviceRemoval::confirmedByLogin() {
    if (sendFlag_) sendFlag_();
    if (log_) log_(QStringLiteral("DeviceRemoval: removal confirmed by sign-in; uninstall flag sent"));
    if (!removedAt_) markRemoved();
    confirmed_ = true;
}

QString TrustContext::companyName(const std::optional<QString>& brandingCompanyName) {
    const QString fallback = QStringLiteral("Your organization");
    if (!brandingCompanyName) return fallback;
    const QString name = brandingCompanyName->trimmed();
    if (name.isEmpty() || name.size() > 120) return fallback;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control || c == u'<' || c == u'>') return fallback;
    }
    return name;
}

QDateTime ItsmTimeFormat::local(const QDateTime& time, const Format& format) { return time.toTimeZone(format.zone); }

QString ItsmTimeFormat::dayMonth(const QDateTime& time, const Format& format) {
    const QDate date = local(time, format).date();
    return QStringLiteral("%1 %2").arg(date.day()).arg(QLatin1String(kMonths[date.month() - 1]));
}

QString ItsmTimeFormat::clock(const QDateTime& time, const Format& format) {
    const QTime shown = local(time, format).time();
    if (format.twentyFourHour) {
        return QStringLiteral("%1:%2").arg(shown.hour(), 2, 10, QLatin1Char('0')).arg(shown.minute(), 2, 10, QLatin1Char('0'));
    }
    const int hour = shown.hour() % 12 == 0 ? 12 : shown.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour)
        .arg(shown.minute(), 2, 10, QLatin1Char('0'))
        .arg(shown.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString ItsmTimeFormat::sentTime(const QDateTime& time, const QDateTime& now, const Format& format) {
    const QDate day = local(time, format).date();
    const QDate today = local(now, format).date();
    if (day >= today) return clock(time, format);
    const qint64 daysBack = day.daysTo(today);
    if (daysBack >= 1 && daysBack <= 6) {
        return QLatin1String(kWeekdays[day.dayOfWeek() - 1]) + u' ' + clock(time, format);
    }
    return dayMonth(time, format);
}

QString ItsmTimeFormat::dayMonth(const QDateTime& time) { return dayMonth(time, Format{}); }

QString ItsmTimeFormat::clock(const QDateTime& time, bool twentyFourHour) {
    return clock(time, Format{QTimeZone::systemTimeZone(), twentyFourHour});
}

QString ItsmTimeFormat::sentTime(const QDateTime& time, const QDateTime& now, bool twentyFourHour) {
    return sentTime(time, now, Format{QTimeZone::systemTimeZone(), twentyFourHour});
}
