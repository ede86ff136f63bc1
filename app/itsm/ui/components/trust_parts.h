#pragma once
// Who sent a campaign and why the user can trust it: the header with the organisation's logo,
// name, team and sent time; the footer with the verified line, "Protected by Varn" and the
// toggle of the why panel; the panel itself with the campaign reference to copy.

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/model/itsm_message.h"

class ItsmIconButton;
class SnoozeMenuAnchor;
struct ItsmClock;
class ItsmLinkButton;
class ItsmButton;
class ItsmTextLabel;

// A delivery instant as a UTC date-time.
QDateTime itsmDateTime(jsonRead::Instant instant);

// The first code point of the trimmed name, upper-cased; "?" for an empty name.
QString logoMonogram(const QString& name);

// The header's second line: team, " · " and the sent time with every space made a no-break space.
QString trustSubtitle(const QString& team, const QString& sentText);

class VarnSeal : public QWidget {
public:
    static constexpr int kSize = 16;
    explicit VarnSeal(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class CustomerLogo : public QWidget {
public:
    static constexpr int kSize = 32;
    static constexpr int kRadius = 7;
    static constexpr int kSealOverhang = 4;

    CustomerLogo(const QString& name, std::optional<QByteArray> logoBytes, QWidget* parent = nullptr);
    // A new image replaces the old one in place (no blank frame between them).
    void setLogo(std::optional<QByteArray> logoBytes);
    bool hasImage() const { return !image_.isNull(); }
    QString monogram() const { return monogram_; }
    VarnSeal* seal() const { return seal_; }
    QString label() const;

    QSize sizeHint() const override { return QSize(kSize, kSize); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void placeSeal();
    // The image's side in device pixels.
    int imageSide() const;

    QString name_;
    QString monogram_;
    QByteArray bytes_;
    QImage image_;  // the centre square at the drawn size, shared with the other cards
    VarnSeal* seal_ = nullptr;
};

struct TrustHeaderParts {
    QString companyName;
    QString team;
    QString sentText;
    std::optional<QByteArray> logoBytes;
    std::vector<QWidget*> actions;  // taken over
    std::optional<QString> title;
    std::optional<QString> subtitle;
};

class TrustHeader : public QWidget {
public:
    explicit TrustHeader(TrustHeaderParts parts, QWidget* parent = nullptr);
    // The sent time moved on (the clock published).
    void setSentText(const QString& sentText);
    CustomerLogo* logo() const { return logo_; }
    ItsmTextLabel* titleLabel() const { return title_; }
    ItsmTextLabel* subtitleLabel() const { return subtitle_; }

private:
    TrustHeaderParts parts_;
    CustomerLogo* logo_ = nullptr;
    ItsmTextLabel* title_ = nullptr;
    ItsmTextLabel* subtitle_ = nullptr;
};

struct WhyPanelParts {
    QString team;
    std::optional<QString> authorName;
    std::optional<QString> audienceReason;
    QString campaignRef;
    QString deliveryText;
    std::function<void()> onOpenInbox;  // none inside the main window
};

class WhyPanel : public QWidget {
public:
    static constexpr std::chrono::milliseconds kCopiedFor{2000};

    explicit WhyPanel(WhyPanelParts parts, QWidget* parent = nullptr);
    ~WhyPanel() override;

    bool copied() const { return copied_; }
    // What the last copy announced to assistive technology.
    QString announcement() const { return announcement_; }
    ItsmIconButton* copyButton() const { return copy_; }
    ItsmButton* inboxButton() const { return inbox_; }
    // Row labels with their values, in order ("Sent by", "Why you", "Campaign ID", "Delivery").
    std::vector<std::pair<QString, QString>> rows() const { return rows_; }
    void _copy();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setCopied(bool copied);

    WhyPanelParts parts_;
    std::vector<std::pair<QString, QString>> rows_;
    ItsmIconButton* copy_ = nullptr;
    ItsmButton* inbox_ = nullptr;
    bool copied_ = false;
    QString announcement_;
    std::shared_ptr<int> copyGeneration_ = std::make_shared<int>(0);
};

class TrustFooter : public QWidget {
public:
    static constexpr std::chrono::milliseconds kResize{200};
    static constexpr std::chrono::milliseconds kResizeReduced{150};

    // `panel` is taken over; it shows while open.
    TrustFooter(const QString& team, bool verified, bool open, std::function<void()> onToggle, WhyPanel* panel,
                QWidget* parent = nullptr);

    bool isOpen() const { return open_; }
    // Opens or closes the panel, animating the height from the top.
    void setOpen(bool open);
    ItsmTextLabel* statusLabel() const { return status_; }
    ItsmLinkButton* toggle() const { return toggle_; }
    WhyPanel* panel() const { return panel_; }
    // Replaces the panel (taken over).
    void setPanel(WhyPanel* panel);
    // 0 to 1: how much of the panel's height shows.
    double reveal() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Clip;
    void rebuildToggle();
    int headHeight(int width) const;
    int panelHeight(int width) const;
    void arrange();
    void tick();

    bool open_;
    std::function<void()> onToggle_;
    QWidget* head_ = nullptr;
    ItsmTextLabel* status_ = nullptr;
    ItsmLinkButton* toggle_ = nullptr;
    QWidget* toggleHolder_ = nullptr;
    Clip* clip_ = nullptr;
    WhyPanel* panel_ = nullptr;
    double from_ = 0, to_ = 0;
    std::chrono::milliseconds start_{0};
    std::chrono::milliseconds duration_{0};
    bool ticking_ = false;
};

// The panel content of a message as every card builds it.
WhyPanelParts whyPanelPartsOf(const ItsmMessage& message, const QDateTime& sentAt, const class ItsmTimeFormat& format,
                              std::function<void()> onOpenInbox);

// The footer of the link, poll and quiz cards: keeps its own open state.
class CampaignTrustFooter : public TrustFooter {
public:
    CampaignTrustFooter(const ItsmMessage& message, std::function<void()> onOpenInbox, QWidget* parent = nullptr);
};

// The actions of a campaign card's header, in order: the snooze menu (when there are options),
// then Close (when there is an action for it).
struct CampaignHeaderActions {
    std::optional<SnoozePolicy> snooze;
    int remainingAfter = 0;
    std::function<void(const SnoozeOption&)> onSnooze;
    std::function<void()> onClose;
};

struct CampaignHeader {
    TrustHeader* header = nullptr;
    SnoozeMenuAnchor* snooze = nullptr;
    ItsmIconButton* close = nullptr;
};

// The trust header of a notice, link, poll or quiz card: the organisation, the sender team and
// the sent time on `clock`, with the given actions.
CampaignHeader campaignTrustHeader(const ItsmMessage& message, const ItsmClock& clock, CampaignHeaderActions actions);
