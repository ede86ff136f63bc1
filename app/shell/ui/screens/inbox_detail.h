#pragma once
// The page the message centre shows in place of its list for one opened entry: a single item or
// a group of like security events. It repeats the entry's look, shows the body, the facts, a
// callout (reassurance, what to do, or that a campaign message is genuine) and, for a campaign
// that still waits for the user, "Open message". Every action leaves through a callback.

#include <QDateTime>
#include <QList>
#include <QUrl>
#include <QWidget>

#include <functional>

#include "app/itsm/ui/foundation/glyph.h"
#include "app/itsm/ui/theme/itsm_colors.h"
#include "app/shell/model/inbox.h"

class ItsmButton;
class ItsmIconButton;
class SettingsGroup;
class ShellLabel;
class ShellChip;

struct InboxDetailCallbacks {
    std::function<void()> back;
    std::function<void(const InboxItem&)> openCampaign;  // optional
    std::function<void(const QString&)> copy;           // optional
    std::function<void(const QUrl&)> openLink;           // optional
};

class InboxDetail : public QWidget {
public:
    // `items` is not empty; the first is the lead.
    InboxDetail(QList<InboxItem> items, const QDateTime& now, const ItsmTimeFormat& format, InboxDetailCallbacks callbacks,
                bool compact, QWidget* parent = nullptr);

    bool groupMode() const { return items_.size() >= 2; }
    ItsmIconButton* backButton() const { return back_; }
    QString title() const { return title_; }
    QString metaLine() const { return meta_; }
    ShellChip* chip() const { return chip_; }
    // The facts, and in group mode the "History" group (none otherwise).
    SettingsGroup* facts() const { return facts_; }
    SettingsGroup* history() const { return history_; }
    QString calloutText() const { return calloutText_; }
    // The body shown (none when it is not shown).
    QWidget* body() const { return body_; }
    ItsmButton* openMessage() const { return openMessage_; }

    // The texts of the three callouts.
    static QString reassurance(SecurityEventKind kind, bool group);
    static QString followSteps();
    static QString authenticity(const std::optional<QString>& campaignRef);
    // "Mon 3 Mar, 9:05 AM".
    static QString whenOf(const InboxItem& item, const ItsmTimeFormat& format);

    static constexpr int kCompactSide = 16;
    static constexpr int kSide = 24;

private:
    void addSystem(const InboxItem& lead);
    void addSecurity(const InboxItem& lead);
    void addCampaign(const InboxItem& lead);
    void addCallout(const ItsmGlyph& glyph, QColor ItsmColors::*ink, const QString& text);
    void addBlock(QWidget* widget, Qt::Alignment alignment = {});
    QString protectionName() const;

    QList<InboxItem> items_;
    QDateTime now_;
    ItsmTimeFormat format_;
    InboxDetailCallbacks callbacks_;
    QString title_;
    QString meta_;
    QString calloutText_;
    ItsmIconButton* back_ = nullptr;
    ShellChip* chip_ = nullptr;
    SettingsGroup* facts_ = nullptr;
    SettingsGroup* history_ = nullptr;
    QWidget* body_ = nullptr;
    ItsmButton* openMessage_ = nullptr;
};
