#include "app/itsm/agent/snooze_options.h"

std::vector<SnoozeOption> SnoozeOption::optionsFor(const SnoozePolicy& policy, const QDateTime& now, const ItsmTimeFormat& format) {
    const QDateTime start = now.toUTC();
    std::vector<SnoozeOption> options;
    const auto add = [&options](SnoozeOption option) {
        if (!options.empty() && option.until <= options.back().until) return;
        options.push_back(std::move(option));
    };
    const QDateTime afterInterval = start.addSecs(policy.interval.count());
    add({firstLabel(policy), kClockGlyph, afterInterval, format.laterTime(afterInterval, start)});
    const QDateTime afterFourHours = start.addSecs(4 * 3600);
    add({QStringLiteral("In 4 hours"), kClockGlyph, afterFourHours, format.laterTime(afterFourHours, start)});
    const QDateTime morning = format.tomorrowMorning(start).toUTC();
    add({QStringLiteral("Tomorrow morning"), kSunriseGlyph, morning, format.clock(morning)});
    return options;
}

QString SnoozeOption::_humanize(std::chrono::seconds duration) {
    const auto m = std::chrono::duration_cast<std::chrono::minutes>(duration).count();
    if (m < 60) return m == 1 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(m);
    const auto h = m / 60;
    const auto r = m - 60 * h;
    if (h > 23 && r == 0) return QStringLiteral("1 day");
    if (r != 0) return QStringLiteral("%1 h %2 min").arg(h).arg(r);
    return h == 1 ? QStringLiteral("1 hour") : QStringLiteral("%1 hours").arg(h);
}

QString SnoozeOption::firstLabel(const SnoozePolicy& policy) { return QStringLiteral("In ") + _humanize(policy.interval); }
