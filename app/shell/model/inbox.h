#pragma once
// The shell's inbox: one immutable model mixing the IT team's campaigns, the security events the
// agent reported and the agent's other notices, with its filters, sections, event groups, merged
// repeats, counts, empty states and the lines under each row. `ShellMapping` builds it from the
// engine's records and the agent's items. Nothing here does input or output.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <string_view>
#include <variant>

#include "app/itsm/data/itsm_state.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/render_spec.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/data/protection_words.h"

class ItsmEngine;

enum class InboxKind { campaign, security, system };

enum class SecurityEventKind { usbBlocked, deviceBlocked, uploadBlocked, appBlocked, threatStopped, protectionOff, other };

// The words of one kind of security event: the protection that produced it (row summaries and
// toast headers), the nouns for one and several, the verb of group titles, and whether it is
// critical (a critical toast and row tile).
struct SecurityEventWords {
    std::string_view name;  // the enumerator's name, part of group keys
    std::string_view protectionName;
    std::string_view singular;
    std::string_view plural;
    std::string_view verb;
    bool critical = false;
};

inline constexpr std::array<SecurityEventWords, 7> kSecurityEventWords{{
    {"usbBlocked", "Device control", "USB device", "USB devices", "blocked", false},
    {"deviceBlocked", "Device control", "device", "devices", "blocked", false},
    {"uploadBlocked", "Data protection", "upload", "uploads", "blocked", false},
    {"appBlocked", "Application control", "app", "apps", "blocked", false},
    {"threatStopped", "Threat monitoring", "threat", "threats", "detected", true},
    {"protectionOff", "Varn", "protection alert", "protection alerts", "reported", true},
    {"other", "Varn", "event", "events", "reported", false},
}};

constexpr const SecurityEventWords& wordsOf(SecurityEventKind kind) {
    return kSecurityEventWords[static_cast<std::size_t>(kind)];
}
// A word of the table as a text.
QString eventWord(std::string_view ascii);
inline QString protectionNameOf(SecurityEventKind kind) { return eventWord(wordsOf(kind).protectionName); }

struct InboxItem {
    QString id;
    InboxKind kind = InboxKind::system;
    QString title;
    QString summary;
    QDateTime time;  // UTC
    bool unread = false;
    std::optional<QString> sender;
    std::optional<QString> body;
    std::optional<QString> campaignRef;
    std::optional<CampaignType> campaignType;
    std::optional<NoticeSeverity> severity;
    std::optional<CampaignProgress> progress;
    std::optional<QString> status;
    std::optional<QDateTime> snoozedUntil;
    std::optional<SecurityEventKind> eventKind;
    int repeatCount = 1;
    bool protectionNamed = true;

    // "Critical notice", "Notice", "Poll", "Link", "Quiz", "Security event" or "System".
    QString typeWord() const;
    // A blocked device, upload or app whose text does not ask the user to act.
    bool mayReassure() const;
    // The item itself when it already reads so, else a read copy.
    InboxItem withUnread(bool unread) const;
    // A copy that no longer names the protection of its event ("Varn" in place of the name).
    InboxItem withoutProtectionName() const;

    // The item of one agent text (in service_messages.cpp, beside the classifier).
    static InboxItem fromServiceMessage(const QString& id, const QString& text, const QDateTime& time);

    bool operator==(const InboxItem&) const = default;
};

enum class InboxFilter { all, campaigns, security, system };
inline constexpr std::array<InboxFilter, 4> kInboxFilters{InboxFilter::all, InboxFilter::campaigns,
                                                          InboxFilter::security, InboxFilter::system};
QString label(InboxFilter filter);  // "All", "Campaigns", "Security", "System"
bool accepts(InboxFilter filter, const InboxItem& item);

struct InboxSingle {
    InboxItem item;

    QString key() const { return item.id; }
    QList<InboxItem> items() const { return {item}; }
    bool operator==(const InboxSingle&) const = default;
};

// Several like security events of one day; `items` newest first, the lead has a kind.
struct InboxEventGroup {
    QList<InboxItem> items;
    QString when;  // "today", "yesterday" or "on <day month>"

    qsizetype count() const { return items.size(); }
    SecurityEventKind eventKind() const { return *items.front().eventKind; }
    // "group:<kind>:<id of the oldest item>".
    QString key() const;
    // "3 threats detected yesterday".
    QString title() const;
    bool operator==(const InboxEventGroup&) const = default;
};

class InboxEntry {
public:
    InboxEntry(InboxSingle single) : value_(std::move(single)) {}
    InboxEntry(InboxEventGroup group) : value_(std::move(group)) {}

    const InboxSingle* single() const { return std::get_if<InboxSingle>(&value_); }
    const InboxEventGroup* group() const { return std::get_if<InboxEventGroup>(&value_); }
    QString key() const;
    const InboxItem& lead() const;
    QList<InboxItem> items() const;
    bool unread() const;
    bool operator==(const InboxEntry&) const = default;

private:
    std::variant<InboxSingle, InboxEventGroup> value_;
};

struct InboxSection {
    QString title;
    QList<InboxEntry> entries;
    bool operator==(const InboxSection&) const = default;
};

struct InboxEmptyState {
    QString title;
    QString text;
    bool showAll = false;  // another filter would show something
    bool operator==(const InboxEmptyState&) const = default;
};

class InboxModel {
public:
    InboxModel() = default;
    InboxModel(QList<InboxItem> items, bool campaignsEnabled, bool securityEnabled)
        : items_(std::move(items)), campaignsEnabled_(campaignsEnabled), securityEnabled_(securityEnabled) {}

    const QList<InboxItem>& items() const { return items_; }
    bool campaignsEnabled() const { return campaignsEnabled_; }
    bool securityEnabled() const { return securityEnabled_; }

    // Every item, or all but the campaigns while campaigns are off; in order.
    QList<InboxItem> _shown() const;
    // The filters offered, in the filter bar's order.
    QList<InboxFilter> filters() const;
    // `filter` when it is offered, else `all`.
    InboxFilter shown(InboxFilter filter) const;
    // The shown items the filter accepts, newest first.
    QList<InboxItem> filtered(InboxFilter filter) const;
    QList<InboxSection> sections(InboxFilter filter, const QDateTime& now, const ItsmTimeFormat& format) const;
    // Unread items and campaigns that wait for the user.
    int attentionCountIn(InboxFilter filter) const;
    int attentionCount() const { return attentionCountIn(InboxFilter::all); }
    int unreadCount(InboxFilter filter) const;
    InboxEmptyState emptyState(InboxFilter filter) const;
    std::optional<InboxItem> byId(const QString& id) const;
    std::optional<InboxItem> latestSecurityEvent() const;

    // The line under a row: "<type> · <sender> · <summary> · <time>", "<summary> · <time>" or
    // "System · 3 times · <time>".
    static QString metaLine(const InboxItem& item, const QDateTime& now, const ItsmTimeFormat& format);
    // "Latest · <protection name or Varn> · <time of the lead>".
    static QString groupMetaLine(const InboxEventGroup& group, const QDateTime& now, const ItsmTimeFormat& format);
    // Like events of one local day as groups; a lone or kindless event as a single. `items`
    // newest first.
    static QList<InboxEntry> groupEvents(const QList<InboxItem>& items, const QDateTime& now, const ItsmTimeFormat& format);
    // Identical system notices as one row at the first one's place, with the newest one's text
    // and time and the sum of their repeat counts.
    static QList<InboxItem> mergeRepeatedSystem(const QList<InboxItem>& items);
    // The "Needs action" order: critical first, then unread, then newer.
    static bool _actionOrder(const InboxItem& a, const InboxItem& b);

    // Equal when the item lists are.
    bool operator==(const InboxModel& other) const { return items_ == other.items_; }

private:
    QList<InboxItem> items_;
    bool campaignsEnabled_ = false;
    bool securityEnabled_ = false;
};

namespace ShellMapping {

// The inbox of one rebuild: the agent's items (read marks applied, repeats merged), then the
// campaigns when they are on.
InboxModel inbox(const QList<InboxItem>& campaignItems, bool campaignsEnabled, const QSet<QString>& readIds,
                 bool securityEnabled, const QList<InboxItem>& serviceItems);
// The engine's campaign records as rows, in store order; none while ITSM is off.
QList<InboxItem> campaignItems(ItsmEngine& engine, const QDateTime& now, const QSet<QString>& readIds);
// Closed by a "completed" tombstone without a completion of its own.
bool doneElsewhere(const CampaignRecord& record);
// The item, or a copy that does not name a protection the device's plan does not hold.
InboxItem itemForPlan(const InboxItem& item, const ProtectionSummary* summary);
std::optional<ProtectionFeature> featureOfEvent(SecurityEventKind kind);

}  // namespace ShellMapping
