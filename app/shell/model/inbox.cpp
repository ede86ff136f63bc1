#include "app/shell/model/inbox.h"

#include <QHash>

#include <algorithm>
#include <vector>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/shell/model/itsm_inbox_adapter.h"
#include "app/shell/model/relative_time.h"
#include "app/shell/model/service_messages.h"

namespace {

const QString kDot = QStringLiteral(" · ");

bool waitsForUser(const InboxItem& item) {
    return item.kind == InboxKind::campaign && item.progress &&
           (*item.progress == CampaignProgress::needsAction || *item.progress == CampaignProgress::snoozed);
}

bool newerFirst(const InboxItem& a, const InboxItem& b) { return a.time > b.time; }

// The items in a stable order by `before`; the sort moves pointers, not the items.
QList<InboxItem> sortedStably(const QList<InboxItem>& items, bool (*before)(const InboxItem&, const InboxItem&)) {
    std::vector<const InboxItem*> order;
    order.reserve(static_cast<std::size_t>(items.size()));
    for (const InboxItem& item : items) order.push_back(&item);
    std::stable_sort(order.begin(), order.end(), [before](const InboxItem* a, const InboxItem* b) { return before(*a, *b); });
    QList<InboxItem> sorted;
    sorted.reserve(items.size());
    for (const InboxItem* item : order) sorted.append(*item);
    return sorted;
}

QString joined(const QStringList& parts) {
    QStringList kept;
    for (const QString& part : parts) {
        if (!part.isEmpty()) kept << part;
    }
    return kept.join(kDot);
}

// A system notice's identity when merging repeats.
struct NoticeText {
    QString title;
    std::optional<QString> body;
    bool operator==(const NoticeText&) const = default;
};

size_t qHash(const NoticeText& notice, size_t seed = 0) {
    seed = ::qHash(notice.title, seed);
    return notice.body ? ::qHash(*notice.body, seed ^ 0x9e3779b9u) : seed;
}

QList<InboxEntry> singles(const QList<InboxItem>& items) {
    QList<InboxEntry> entries;
    entries.reserve(items.size());
    for (const InboxItem& item : items) entries.append(InboxSingle{item});
    return entries;
}

}  // namespace

QString eventWord(std::string_view ascii) { return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size())); }

// ---- the item

QString InboxItem::typeWord() const {
    if (campaignType) {
        switch (*campaignType) {
            case CampaignType::notice:
                return severity == NoticeSeverity::critical ? QStringLiteral("Critical notice") : QStringLiteral("Notice");
            case CampaignType::poll: return QStringLiteral("Poll");
            case CampaignType::link: return QStringLiteral("Link");
            case CampaignType::quiz: return QStringLiteral("Quiz");
        }
    }
    return kind == InboxKind::security ? QStringLiteral("Security event") : QStringLiteral("System");
}

bool InboxItem::mayReassure() const {
    if (kind != InboxKind::security || !eventKind) return false;
    switch (*eventKind) {
        case SecurityEventKind::usbBlocked:
        case SecurityEventKind::deviceBlocked:
        case SecurityEventKind::uploadBlocked:
        case SecurityEventKind::appBlocked: break;
        default: return false;
    }
    return !ServiceMessageClassifier::asksForAction(title + u'\n' + body.value_or(QString()));
}

InboxItem InboxItem::withUnread(bool read) const {
    if (unread == read) return *this;
    InboxItem copy = *this;
    copy.unread = read;
    return copy;
}

InboxItem InboxItem::withoutProtectionName() const {
    if (!protectionNamed) return *this;
    InboxItem copy = *this;
    copy.protectionNamed = false;
    if (eventKind && summary == protectionNameOf(*eventKind)) copy.summary = QStringLiteral("Varn");
    return copy;
}

// ---- filters and entries

QString label(InboxFilter filter) {
    switch (filter) {
        case InboxFilter::all: return QStringLiteral("All");
        case InboxFilter::campaigns: return QStringLiteral("Campaigns");
        case InboxFilter::security: return QStringLiteral("Security");
        case InboxFilter::system: return QStringLiteral("System");
    }
    return {};
}

bool accepts(InboxFilter filter, const InboxItem& item) {
    switch (filter) {
        case InboxFilter::all: return true;
        case InboxFilter::campaigns: return item.kind == InboxKind::campaign;
        case InboxFilter::security: return item.kind == InboxKind::security;
        case InboxFilter::system: return item.kind == InboxKind::system;
    }
    return false;
}

QString InboxEventGroup::key() const {
    return QStringLiteral("group:") + eventWord(wordsOf(eventKind()).name) + u':' + items.back().id;
}

QString InboxEventGroup::title() const {
    const SecurityEventWords& words = wordsOf(eventKind());
    return QString::number(count()) + u' ' + eventWord(words.plural) + u' ' + eventWord(words.verb) + u' ' + when;
}

QString InboxEntry::key() const {
    return std::visit([](const auto& entry) { return entry.key(); }, value_);
}

const InboxItem& InboxEntry::lead() const {
    if (const InboxSingle* one = single()) return one->item;
    return group()->items.front();
}

QList<InboxItem> InboxEntry::items() const {
    if (const InboxSingle* one = single()) return one->items();
    return group()->items;
}

bool InboxEntry::unread() const {
    if (const InboxSingle* one = single()) return one->item.unread;
    const QList<InboxItem>& items = group()->items;
    return std::any_of(items.begin(), items.end(), [](const InboxItem& item) { return item.unread; });
}

// ---- the model

QList<InboxItem> InboxModel::_shown() const {
    if (campaignsEnabled_) return items_;
    QList<InboxItem> shown;
    shown.reserve(items_.size());
    for (const InboxItem& item : items_) {
        if (item.kind != InboxKind::campaign) shown.append(item);
    }
    return shown;
}

QList<InboxFilter> InboxModel::filters() const {
    QList<InboxFilter> offered{InboxFilter::all};
    if (campaignsEnabled_) offered.append(InboxFilter::campaigns);
    const bool anySecurity = std::any_of(items_.begin(), items_.end(), [](const InboxItem& item) {
        return item.kind == InboxKind::security;  // security items are shown whatever the switch
    });
    if (securityEnabled_ || anySecurity) offered.append(InboxFilter::security);
    offered.append(InboxFilter::system);
    return offered;
}

InboxFilter InboxModel::shown(InboxFilter filter) const { return filters().contains(filter) ? filter : InboxFilter::all; }

QList<InboxItem> InboxModel::filtered(InboxFilter filter) const {
    QList<InboxItem> list;
    for (const InboxItem& item : items_) {
        if ((campaignsEnabled_ || item.kind != InboxKind::campaign) && accepts(filter, item)) list.append(item);
    }
    return sortedStably(list, newerFirst);
}

QList<InboxSection> InboxModel::sections(InboxFilter filter, const QDateTime& now, const ItsmTimeFormat& format) const {
    const QList<InboxItem> list = filtered(filter);
    QList<InboxSection> sections;
    const auto add = [&sections](QString title, QList<InboxEntry> entries) {
        if (!entries.isEmpty()) sections.append(InboxSection{std::move(title), std::move(entries)});
    };
    if (filter == InboxFilter::all || filter == InboxFilter::campaigns) {
        QList<InboxItem> waiting, done, security, system;
        for (const InboxItem& item : list) {
            switch (item.kind) {
                case InboxKind::campaign: (waitsForUser(item) ? waiting : done).append(item); break;
                case InboxKind::security: security.append(item); break;
                case InboxKind::system: system.append(item); break;
            }
        }
        waiting = sortedStably(waiting, _actionOrder);
        add(QStringLiteral("Needs action · %1").arg(waiting.size()), singles(waiting));
        if (filter == InboxFilter::all) {
            add(QStringLiteral("Security events"), groupEvents(security, now, format));
            add(QStringLiteral("System"), singles(system));
        }
        add(QStringLiteral("Completed"), singles(done));
    } else if (filter == InboxFilter::security) {
        QList<InboxItem> today, earlier;
        for (const InboxItem& item : list) (format._sameDay(item.time, now) ? today : earlier).append(item);
        add(QStringLiteral("Today"), groupEvents(today, now, format));
        add(QStringLiteral("Earlier"), groupEvents(earlier, now, format));
    } else {
        add(QString(), singles(list));
    }
    return sections;
}

int InboxModel::attentionCountIn(InboxFilter filter) const {
    int count = 0;
    for (const InboxItem& item : items_) {
        if ((campaignsEnabled_ || item.kind != InboxKind::campaign) && accepts(filter, item) &&
            (item.unread || waitsForUser(item))) {
            ++count;
        }
    }
    return count;
}

int InboxModel::unreadCount(InboxFilter filter) const {
    int count = 0;
    for (const InboxItem& item : items_) {
        if ((campaignsEnabled_ || item.kind != InboxKind::campaign) && accepts(filter, item) && item.unread) ++count;
    }
    return count;
}

InboxEmptyState InboxModel::emptyState(InboxFilter filter) const {
    switch (filter) {
        case InboxFilter::all: return {QStringLiteral("No messages"), QString(), false};
        case InboxFilter::campaigns: return {QStringLiteral("No IT messages"), QString(), !items_.isEmpty()};
        case InboxFilter::security: return {QStringLiteral("No security events"), QString(), !items_.isEmpty()};
        case InboxFilter::system: return {QStringLiteral("No system messages"), QString(), !items_.isEmpty()};
    }
    return {};
}

std::optional<InboxItem> InboxModel::byId(const QString& id) const {
    for (const InboxItem& item : items_) {
        if (item.id == id) return item;
    }
    return std::nullopt;
}

std::optional<InboxItem> InboxModel::latestSecurityEvent() const {
    const QList<InboxItem> events = filtered(InboxFilter::security);
    if (events.isEmpty()) return std::nullopt;
    return events.front();
}

QString InboxModel::metaLine(const InboxItem& item, const QDateTime& now, const ItsmTimeFormat& format) {
    const QString time = format.sentTime(item.time, now);
    switch (item.kind) {
        case InboxKind::campaign:
            // The sender is the organisation's: isolated, so a right-to-left team keeps the time in order.
            return joined({item.typeWord(), ItsmBidi::isolated(item.sender.value_or(QString())), item.summary, time});
        case InboxKind::security: return joined({item.summary, time});
        case InboxKind::system:
            return joined({item.summary, item.repeatCount >= 2 ? QStringLiteral("%1 times").arg(item.repeatCount) : QString(), time});
    }
    return {};
}

QString InboxModel::groupMetaLine(const InboxEventGroup& group, const QDateTime& now, const ItsmTimeFormat& format) {
    const InboxItem& lead = group.items.front();
    const QString name = lead.protectionNamed ? protectionNameOf(lead.eventKind.value_or(SecurityEventKind::other))
                                              : QStringLiteral("Varn");
    return joined({QStringLiteral("Latest"), name, format.sentTime(lead.time, now)});
}

QList<InboxEntry> InboxModel::groupEvents(const QList<InboxItem>& items, const QDateTime& now, const ItsmTimeFormat& format) {
    QHash<QString, qsizetype> slotOf;
    QList<QList<InboxItem>> buckets;
    for (const InboxItem& item : items) {
        const QDate day = format.local(item.time).date();
        const QString key = (item.eventKind ? eventWord(wordsOf(*item.eventKind).name) : QStringLiteral("null")) + u'|' +
                            QString::number(day.year()) + u'-' + QString::number(day.month()) + u'-' +
                            QString::number(day.day());
        const auto found = slotOf.constFind(key);
        if (found == slotOf.cend()) {
            slotOf.insert(key, buckets.size());
            buckets.append(QList<InboxItem>{item});
        } else {
            buckets[*found].append(item);
        }
    }
    QList<InboxEntry> entries;
    for (const QList<InboxItem>& slot : buckets) {
        if (slot.size() < 2 || !slot.front().eventKind) {
            for (const InboxItem& item : slot) entries.append(InboxSingle{item});
        } else {
            entries.append(InboxEventGroup{slot, ItsmTimeFormatDays::dayPhrase(format, slot.front().time, now)});
        }
    }
    return entries;
}

QList<InboxItem> InboxModel::mergeRepeatedSystem(const QList<InboxItem>& items) {
    QList<InboxItem> out;
    out.reserve(items.size());
    QHash<NoticeText, qsizetype> positionOf;
    QList<int> counts(items.size(), 0);  // per output position, for system items
    for (const InboxItem& item : items) {
        if (item.kind != InboxKind::system) {
            out.append(item);
            continue;
        }
        const NoticeText key{item.title, item.body};
        const auto found = positionOf.constFind(key);
        if (found == positionOf.cend()) {
            positionOf.insert(key, out.size());
            counts[out.size()] = item.repeatCount;
            out.append(item);
            continue;
        }
        counts[*found] += item.repeatCount;
        if (item.time >= out[*found].time) out[*found] = item;
    }
    for (qsizetype at = 0; at < out.size(); ++at) {
        if (out[at].kind == InboxKind::system && counts[at] != out[at].repeatCount) out[at].repeatCount = counts[at];
    }
    return out;
}

bool InboxModel::_actionOrder(const InboxItem& a, const InboxItem& b) {
    const bool aCritical = a.severity == NoticeSeverity::critical;
    const bool bCritical = b.severity == NoticeSeverity::critical;
    if (aCritical != bCritical) return aCritical;
    if (a.unread != b.unread) return a.unread;
    return a.time > b.time;
}

// ---- mapping

namespace ShellMapping {

InboxModel inbox(const QList<InboxItem>& campaignItems, bool campaignsEnabled, const QSet<QString>& readIds,
                 bool securityEnabled, const QList<InboxItem>& serviceItems) {
    QList<InboxItem> service;
    service.reserve(serviceItems.size());
    for (const InboxItem& item : serviceItems) service.append(readIds.contains(item.id) ? item.withUnread(false) : item);
    QList<InboxItem> items = InboxModel::mergeRepeatedSystem(service);
    if (campaignsEnabled) items.append(campaignItems);
    return InboxModel(std::move(items), campaignsEnabled, securityEnabled);
}

QList<InboxItem> campaignItems(ItsmEngine& engine, const QDateTime& now, const QSet<QString>& readIds) {
    QList<InboxItem> items;
    if (!engine.enabled()) return items;
    // Building a message view touches only the engine's memo, never the records.
    const std::vector<CampaignRecord>& records = engine.store().state().campaigns.records();
    items.reserve(static_cast<qsizetype>(records.size()));
    for (const CampaignRecord& record : records) {
        const ItsmMessage message = engine._messageOf(record);
        const bool elsewhere = doneElsewhere(record);
        CampaignProgress progress = CampaignProgress::needsAction;
        if (record.closed) {
            progress = *record.closed == ClosedReason::completed || elsewhere ? CampaignProgress::completed
                                                                               : CampaignProgress::expired;
        }
        const std::optional<QString> status =
            elsewhere ? std::optional<QString>(QStringLiteral("Done on another device")) : std::nullopt;
        const bool unread = !record.displayedAt && !readIds.contains(record.id);
        items.append(ItsmInboxAdapter::fromItsmMessage(message, status, now, progress, unread));
    }
    return items;
}

bool doneElsewhere(const CampaignRecord& record) {
    return record.closed == ClosedReason::tombstone && record.closedBy == QStringLiteral("completed") &&
           !record.completedAt;
}

InboxItem itemForPlan(const InboxItem& item, const ProtectionSummary* summary) {
    if (!item.eventKind) return item;
    const std::optional<ProtectionFeature> feature = featureOfEvent(*item.eventKind);
    if (!feature) return item;
    if (summary == nullptr || summary->of(*feature) == nullptr) return item.withoutProtectionName();
    return item;
}

std::optional<ProtectionFeature> featureOfEvent(SecurityEventKind kind) {
    switch (kind) {
        case SecurityEventKind::usbBlocked:
        case SecurityEventKind::deviceBlocked: return ProtectionFeature::deviceControl;
        case SecurityEventKind::uploadBlocked: return ProtectionFeature::dataProtection;
        case SecurityEventKind::appBlocked: return ProtectionFeature::appControl;
        case SecurityEventKind::threatStopped: return ProtectionFeature::threatMonitoring;
        case SecurityEventKind::protectionOff:
        case SecurityEventKind::other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ShellMapping
