#include "app/shell/model/itsm_inbox_adapter.h"

#include <QTimeZone>

#include <chrono>

#include "app/itsm/model/trust_context.h"
#include "app/itsm/ui/foundation/bidi_text.h"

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

QString ItsmInboxAdapter::summaryFor(const RenderSpec& rendering) {
    switch (rendering.type) {
        case CampaignType::notice: return {};
        case CampaignType::poll: return questions(rendering.questions.size());
        case CampaignType::link: return rendering.link ? ItsmBidi::isolated(rendering.link->url.host()) : QString();
        case CampaignType::quiz: {
            QString summary = questions(rendering.questions.size());
            if (rendering.quiz && rendering.quiz->timeLimit.count() != 0) {
                summary += QStringLiteral(" · %1 min").arg(std::chrono::duration_cast<std::chrono::minutes>(rendering.quiz->timeLimit).count());
            }
            return summary;
        }
    }
    return {};
}

InboxItem ItsmInboxAdapter::fromItsmMessage(const ItsmMessage& message, const std::optional<QString>& status,
                                            const QDateTime& now, CampaignProgress progress, bool unread) {
    const RenderSpec& rendering = message.rendering;
    const bool snoozed = message.isSnoozedAt(instantOf(now));
    InboxItem item;
    item.id = rendering.id;
    item.kind = InboxKind::campaign;
    // The organisation's texts lose the characters that would reorder them or their neighbours.
    item.title = ItsmBidi::neutralised(rendering.title);
    item.summary = summaryFor(rendering);
    item.time = utcOf(message.trust.sentAt);
    item.unread = unread;
    item.sender = ItsmBidi::neutralised(message.trust.senderTeam ? *message.trust.senderTeam : rendering.sender.team);
    if (rendering.bodyMd) item.body = ItsmBidi::neutralised(*rendering.bodyMd);
    item.campaignRef = message.trust.campaignRef ? *message.trust.campaignRef : TrustContext::campaignRefFor(rendering.id);
    item.campaignType = rendering.type;
    item.severity = rendering.severity;
    if (progress == CampaignProgress::needsAction && snoozed) {
        item.progress = CampaignProgress::snoozed;
    } else if (progress == CampaignProgress::snoozed && !snoozed) {
        item.progress = CampaignProgress::needsAction;
    } else {
        item.progress = progress;
    }
    item.status = status ? *status : doneWord(rendering.type);
    if (snoozed && message.snoozedUntil) item.snoozedUntil = utcOf(*message.snoozedUntil);
    item.repeatCount = 1;
    item.protectionNamed = true;
    return item;
}
