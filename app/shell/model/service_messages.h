#pragma once
// The agent's notices carry no type: the tray reads each text and decides whether it reports a
// security event, and of which kind, or is a plain system notice. The classifier's word lists
// and phrase patterns avoid the common false readings ("no threats found", "malware protection
// is running", "device unblocked"). The mapper gives each message object one stable inbox item
// for as long as the object lives.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/shell/model/inbox.h"
#include "app/shell/model/object_map.h"

struct ServiceMessage {
    QString text;     // as received
    QDateTime time;   // when it arrived
};

namespace ServiceMessageClassifier {

// Windows line ends made "\n", control characters and what XML cannot hold removed, trimmed,
// bidi formatting characters shown as visible tags, and cut to at most 1000 code units (never
// inside a surrogate pair).
QString clean(const QString& text);
// The kind of security event a cleaned text reports, or none for a system notice.
std::optional<SecurityEventKind> classify(const QString& text);
// Whether the text asks the user to do something ("restart", "contact", "could not", …).
bool asksForAction(const QString& text);

// The threat words of the clauses that are not negated or benign ("no malware", "not a virus",
// "malware protection", "edr is running").
QSet<QString> _realThreats(const QList<QStringList>& clauseWords);
// 1 when a clause says a protection went off, 2 when an off phrase is followed by what it
// stopped, else 0.
int _off(const QStringList& clauses);

}  // namespace ServiceMessageClassifier

// One item per agent message object ("svc-<n>", numbered in this run only); the item goes when
// its source object does.
class ServiceInboxMapper {
public:
    InboxItem itemFor(const std::shared_ptr<const void>& source, const ServiceMessage& message);

    int counter() const { return counter_; }
    qsizetype size() const { return items_.size(); }

private:
    int counter_ = 0;
    ObjectMap<InboxItem> items_;  // "shell-inbox-item"
};
