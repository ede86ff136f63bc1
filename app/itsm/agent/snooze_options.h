#pragma once
// The snooze choices a card offers: after the message's own interval, in four hours, and
// tomorrow morning, each kept only when it ends later than every choice before it.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <vector>

#include "app/itsm/model/render_spec.h"
#include "app/itsm/ui/foundation/time_format.h"

struct SnoozeOption {
    // Named glyphs of the ITSM glyph set.
    static inline const QString kClockGlyph = QStringLiteral("clock");
    static inline const QString kSunriseGlyph = QStringLiteral("sunrise");

    QString label;
    QString glyph;
    QDateTime until;  // UTC
    QString detail;   // shown beside the label

    // `now` is any instant; the options' times are in UTC.
    static std::vector<SnoozeOption> optionsFor(const SnoozePolicy& policy, const QDateTime& now, const ItsmTimeFormat& format);
    // "1 minute", "30 minutes", "1 hour", "1 h 30 min", "2 hours", "1 day".
    static QString _humanize(std::chrono::seconds duration);
    // The label of the first choice ("In 1 hour"): it depends on the policy alone, not on the time.
    static QString firstLabel(const SnoozePolicy& policy);

    bool operator==(const SnoozeOption&) const = default;
};
