/*
 * Builds support page data with fixed clock times and predictable ids, so that the same arguments
 * give the same tickets, messages and attachments on each run. Times are counted in minutes back
 * from one fixed instant, which also serves as the current time. The number given to a ticket
 * forms the end of its id, and the recorder logs just that end, which keeps expected call strings
 * short. The recorder's callbacks answer with futures that are already finished, so a test needs
 * no real support centre behind the page.
 */
#pragma once
// Tickets, messages, queued items and a recording set of callbacks for the support page's tests
// and pictures.

#include <QPromise>
#include <QTimeZone>

#include <chrono>

#include "app/shell/surfaces/support/support_view.h"

namespace SupportPageFixture {

using namespace std::chrono_literals;

// Counts back from 10:00 UTC on a fixed day: at(30) is 09:30 and at(0) is 10:00. A larger argument
// means an older instant.
inline supportWire::Instant at(int minutesAgo) {
    return supportWire::Instant(std::chrono::sys_days(std::chrono::year{2026} / 12 / 17).time_since_epoch() + 10h - std::chrono::minutes(minutesAgo));
}
// Must stay equal to at(0), so that ages shown relative to it do not depend on the machine's
// clock.
inline QDateTime now() { return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(at(0).time_since_epoch()).count(), QTimeZone::utc()); }

inline SupportAttachment picture(int n, SupportMime mime = SupportMime::png) {
    SupportAttachment a;
    // Pads n with zeros to twelve digits, so picture 7 ends in 000000000007.
    a.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
    a.mime = mime;
    a.size = 180'000 + 93'000 * n;
    // n % 6 picks a letter from a to f, so for n of zero or more the 64 characters are valid hex
    // digits. The hash repeats every six pictures: 1 and 7 both get all b, though their ids
    // differ.
    a.sha256 = QString(64, QLatin1Char('a' + n % 6));
    if (mime.isVideo()) a.durationMs = 83'000;
    else {
        a.width = 1600;
        a.height = 1000;
    }
    return a;
}

// mine decides only the author type; the author's name is passed separately and may be absent, as
// longThread does for the user's own replies.
inline SupportMessage reply(std::int64_t id, std::optional<QString> author, std::optional<QString> body, int minutesAgo,
                            std::vector<SupportAttachment> files = {}, bool mine = false) {
    SupportMessage m;
    m.id = id;
    m.isReply = true;
    m.authorType = mine ? QStringLiteral("user") : QStringLiteral("admin");
    m.authorName = std::move(author);
    m.body = std::move(body);
    m.createdAt = at(minutesAgo);
    m.attachments = std::move(files);
    return m;
}

// A status change carries its target in statusTo and leaves the body unset.
inline SupportMessage status(std::int64_t id, SupportStatus to, std::optional<QString> author, bool mine, int minutesAgo) {
    SupportMessage m;
    m.id = id;
    m.isReply = false;
    m.authorType = mine ? QStringLiteral("user") : QStringLiteral("admin");
    m.authorName = std::move(author);
    m.statusTo = to;
    m.createdAt = at(minutesAgo);
    return m;
}

inline SupportTicket ticket(int n, QString subject, SupportStatus state = SupportStatus::open, std::vector<SupportMessage> messages = {}) {
    SupportTicket t;
    // Four padded digits complete the id, so ticket 1 ends in 0001, which is what the recorder
    // logs. An n above 9999 would make the id too long.
    t.id = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f9%1").arg(n, 4, 10, QLatin1Char('0'));
    t.ticketRef = SupportTicket::defaultRef(t.id);
    t.category = SupportCategory::network;
    t.subject = std::move(subject);
    t.description = QStringLiteral("The VPN drops every few minutes since this morning.\nRestarting did not help.");
    t.status = state;
    t.createdAt = at(60 * 26);
    t.updatedAt = at(30);
    t.messages = std::move(messages);
    // Counted from t.messages, since the parameter has already been moved from.
    t.messageCount = static_cast<std::int64_t>(t.messages.size());
    t.rev = 1;
    return t;
}

// A thread of 100 messages: replies of both sides, every tenth a status change.
inline SupportTicket longThread() {
    SupportTicket t = ticket(9999, QStringLiteral("Screen flickers after the update"), SupportStatus::inProgress);
    // Indices 9, 19 up to 99 become status changes, giving 10 of them and 90 replies. Even indices
    // are the user's own replies without a name, odd ones come from the admin side. Ages run from
    // 500 minutes down to 401, so the messages are in order from oldest to newest.
    for (int m = 0; m < 100; ++m)
        t.messages.push_back(m % 10 == 9 ? status(m + 1, SupportStatus::inProgress, QStringLiteral("Sam"), false, 500 - m)
                                         : reply(m + 1, m % 2 ? std::optional<QString>(QStringLiteral("Sam Rivera")) : std::nullopt,
                                                 QStringLiteral("Message %1 of the thread, long enough to wrap onto a second line in the card.").arg(m),
                                                 500 - m, {}, m % 2 == 0));
    // ticket() counted an empty list, so the count has to be set again after the messages are
    // added.
    t.messageCount = 100;
    return t;
}

inline std::shared_ptr<SupportReplyFile> file(QString name, std::int64_t size, std::int64_t sent, bool uploading, QString id) {
    auto f = std::make_shared<SupportReplyFile>();
    f->localId = std::move(id);
    f->name = std::move(name);
    f->size = size;
    f->sentBytes = sent;
    f->uploading = uploading;
    return f;
}

inline SupportProblem problem(SupportProblemKind kind, QString words) { return SupportProblem{kind, std::move(words), std::nullopt, {}}; }

// Returns a future that already holds its value, so a caller need not wait. finish() has to come
// before the promise is destroyed, because an unfinished QPromise cancels its future.
template <typename T>
QFuture<T> ready(T value) {
    QPromise<T> promise;
    promise.start();
    promise.addResult(std::move(value));
    promise.finish();
    return promise.future();
}

// Records every call; answers with what the test sets.
struct Recorder {
    QStringList calls;
    std::optional<SupportFormDraftFields> left;
    std::vector<SupportDraft> drafts;
    // The answers are read when a callback runs, so a test can change them between two calls.
    SupportSubmitOutcome submitAnswer{SupportSubmitState::queued, std::nullopt, std::nullopt};
    SupportSubmitOutcome replyAnswer{SupportSubmitState::sent, std::nullopt, std::nullopt};
    QStringList attachAnswer;
    std::vector<std::optional<QString>> viewing;

    // The callbacks capture this recorder by pointer, so it has to outlive them and stay at the
    // same address.
    SupportCallbacks callbacks() {
        SupportCallbacks c;
        c.formLeft = [this](const SupportFormDraftFields& fields) {
            left = fields;
            calls << QStringLiteral("formLeft");
        };
        c.setReplyText = [this](const QString& id, const QString& text) { calls << QStringLiteral("setReplyText %1 %2").arg(id.right(4), text); };
        c.attach = [this](const QString& target) {
            calls << QStringLiteral("attach ") + target.right(4);
            return ready(attachAnswer);
        };
        c.removeFile = [this](const QString& target, const QString& id) { calls << QStringLiteral("removeFile %1 %2").arg(target.right(4), id); };
        c.retryFile = [this](const QString& target, const QString& id) { calls << QStringLiteral("retryFile %1 %2").arg(target.right(4), id); };
        c.sendReply = [this](const QString& id) {
            calls << QStringLiteral("sendReply ") + id.right(4);
            return ready(replyAnswer);
        };
        c.removeReply = [this](const QString& ref) { calls << QStringLiteral("removeReply ") + ref; };
        // The future ends with an exception, so asking for its result throws; this drives the
        // page's path for an image that could not be loaded.
        c.loadImage = [this](const SupportAttachment& a) {
            calls << QStringLiteral("loadImage ") + a.id.right(2);
            QPromise<QString> promise;
            promise.start();
            promise.setException(std::make_exception_ptr(std::runtime_error("not downloaded")));
            promise.finish();
            return promise.future();
        };
        // Answers true and leaves no entry in calls.
        c.openVideo = [](const SupportAttachment&) { return ready(true); };
        c.submit = [this](const SupportDraft& draft) {
            // The whole draft is kept here because the log entry holds only the word submit.
            drafts.push_back(draft);
            calls << QStringLiteral("submit");
            return ready(submitAnswer);
        };
        c.markSeen = [this](const QString& id) { calls << QStringLiteral("markSeen ") + id.right(4); };
        // An empty id is stored as nullopt and logged as "none"; the pointer argument is ignored.
        c.reportViewing = [this](const void*, std::optional<QString> id) {
            viewing.push_back(id);
            calls << QStringLiteral("reportViewing ") + (id ? id->right(4) : QStringLiteral("none"));
        };
        c.removePending = [this](const QString& ref) { calls << QStringLiteral("removePending ") + ref; };
        c.refresh = [this] { calls << QStringLiteral("refresh"); };
        return c;
    }
};

inline SupportPageData data(std::vector<SupportTicket> tickets = {}) {
    SupportPageData d;
    d.tickets = std::move(tickets);
    d.hostName = QStringLiteral("mbp-alex");
    d.osText = QStringLiteral("macOS 14.5");
    return d;
}

}  // namespace SupportPageFixture
