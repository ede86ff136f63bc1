#include "app/shell/model/itsm_inbox_adapter.h"

#include <QTimeZone>

#include <chrono>

#include "app/itsm/model/trust_context.h"

namespace {

QDateTime utcOf(jsonRead::Instant instant) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count(), QTimeZone::utc());
}

jsonRead::Instant instantOf(const QDateTime& time) {
    return jsonRead::Instant(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

QString questions(std::size_t count) {
    return count == 1 ? QStringLiteral("1 question") : QStringLiteral("%1 questions").arg(count);
}

QString doneWord(CampaignType type) {
    switch (type) {
        case CampaignType::notice: return QStringLiteral("Acknowledged");
        case CampaignType::poll: return QStringLiteral("Answered");
        case CampaignType::link: return QStringLiteral("Opened");
        case CampaignType::quiz: return QStringLiteral("Completed");
    }
    return {};
}

}  // namespace

QString ItsmInboxAdapter::summaryFor(const RenderSpec& spec) {
    switch (spec.type) {
        case CampaignType::notice: return {};
        case CampaignType::poll: return questions(spec.questions.size());
        case CampaignType::link: return spec.link ? spec.link->url.host() : QString();
        case CampaignType::quiz: {
            QString summary = questions(spec.questions.size());
            if (spec.quiz && spec.quiz->timeLimit.count() != 0) {
                summary += QStringLiteral(" · %1 min").arg(std::chrono::duration_cast<std::chrono::minutes>(spec.quiz->timeLimit).count());
            }
            return summary;
        }
    }
    return {};
}

InboxItem ItsmInboxAdapter::fromItsmMessage(const ItsmMessage& message, const std::optional<QString>& status,
                                            const QDateTime& now, CampaignProgress progress, bool unread) {
    const RenderSpec& spec = message.spec;
    const bool snoozed = message.isSnoozedAt(instantOf(now));
    InboxItem item;
    item.id = spec.id;
    item.kind = InboxKind::campaign;
    item.title = spec.title;
    item.summary = summaryFor(spec);
    item.time = utcOf(message.trust.sentAt);
    item.unread = unread;
    item.sender = message.trust.senderTeam ? *message.trust.senderTeam : spec.sender.team;
    item.body = spec.bodyMd;
    item.campaignRef = message.trust.campaignRef ? *message.trust.campaignRef : TrustContext::campaignRefFor(spec.id);
    item.campaignType = spec.type;
    item.severity = spec.severity;
    if (progress == CampaignProgress::needsAction && snoozed) {
        item.progress = CampaignProgress::snoozed;
    } else if (progress == CampaignProgress::snoozed && !snoozed) {
        item.progress = CampaignProgress::needsAction;
    } else {
        item.progress = progress;
    }
    item.status = status ? *status : doneWord(spec.type);
    if (snoozed && message.snoozedUntil) item.snoozedUntil = utcOf(*message.snoozedUntil);
    item.repeatCount = 1;
    item.protectionNamed = true;
    return item;
}
