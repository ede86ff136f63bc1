#pragma once
// A link campaign: one document or installer to open from an address the organisation
// published. The card shows what will open (kind, file name, the exact address with its host in
// bold, the size) and refuses, with the reason, any address the link policy refuses. The open
// button hands the policy's open intent back; after a failed open the address is offered for
// copying.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/agent/snooze_options.h"
#include "app/itsm/model/itsm_message.h"
#include "app/itsm/model/link_policy.h"
#include "app/itsm/ui/foundation/markdown.h"

class EqualButtonBar;
class ItsmButton;
class ItsmCard;
class ItsmCardController;
class ItsmIconButton;
class ItsmLinkButton;
class ItsmMetaRow;
class ItsmPill;
class ItsmTextLabel;
class SnoozeMenuAnchor;
class TrustHeader;

struct LinkCardInputs {
    ItsmMessage message;
    LinkPolicy linkPolicy;
    std::function<void(const LinkOpenIntent&)> onOpen;
    std::function<void(const SnoozeOption&)> onSnooze;
    std::function<void()> onDismiss;
    std::function<void()> onOpenInbox;
    ItsmMarkdown::LinkHandler onLink;
    int queueCount = 1;
    std::optional<int> maxHeight;
    ItsmCardController* controller = nullptr;
    bool floating = true;
    bool openFailed = false;
};

namespace LinkText {
// Bidirectional controls and invisible format characters as their percent-encoded UTF-8 bytes,
// so the text shows what will open.
QString visible(const QString& text);
// The URL's host, then ":" and the port when it names one.
QString host(const QUrl& url);
// Path, "?" + query, "#" + fragment as they stand in the URL.
QString rest(const QUrl& url);
}  // namespace LinkText

class _FileBox : public QWidget {
public:
    _FileBox(const LinkTarget& target, bool installer, bool pdf, QWidget* parent = nullptr);
    QString fileName() const { return fileName_; }
    QString hostText() const { return host_; }
    QString restText() const { return rest_; }
    ItsmTextLabel* sizeLabel() const { return size_; }

private:
    class Address;
    QString fileName_;
    QString host_;
    QString rest_;
    ItsmTextLabel* size_ = nullptr;
};

class _CautionBox : public QWidget {
public:
    explicit _CautionBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
};

class _BlockedBox : public _CautionBox {
public:
    _BlockedBox(const LinkVerdict& verdict, const QString& companyName, QWidget* parent = nullptr);
    static QString reasonFor(LinkVerdictKind kind, const QString& companyName);
    QString reason() const { return reason_; }

private:
    QString reason_;
};

class _OpenFailedBox : public _CautionBox {
public:
    explicit _OpenFailedBox(const QString& urlText, QWidget* parent = nullptr);
    ItsmLinkButton* copyButton() const { return copy_; }
    bool copied() const { return copied_; }
    void _copy();
    // "Copied" without touching the clipboard (a rebuilt card keeps what its state held).
    void _showCopied();

private:
    QString urlText_;
    ItsmLinkButton* copy_ = nullptr;
    bool copied_ = false;
};

class LinkCard : public QWidget {
public:
    explicit LinkCard(LinkCardInputs inputs, QWidget* parent = nullptr);

    static bool isPdf(const LinkTarget& target);
    static QString fileNameOf(const LinkTarget& target);
    static QString formatSize(std::int64_t bytes);
    // The open button's label before the cap.
    static QString openLabel(const RenderSpec& render, const LinkTarget& target, bool installer, bool pdf);

    // New inputs for the same campaign: the card is built again only when what it shows changed.
    void setInputs(LinkCardInputs inputs);
    const LinkCardInputs& inputs() const { return inputs_; }
    const LinkVerdict& verdict() const { return verdict_; }
    bool blocked() const { return verdict_.kind != LinkVerdictKind::allowed; }
    bool installer() const;
    bool pdf() const;
    bool showClose() const;
    bool canSnooze() const;

    ItsmCard* card() const { return card_; }
    TrustHeader* header() const { return header_; }
    ItsmPill* pill() const { return pill_; }
    SnoozeMenuAnchor* snoozeAnchor() const { return snooze_; }
    ItsmIconButton* closeButton() const { return close_; }
    ItsmButton* openButton() const { return open_; }
    ItsmButton* laterButton() const { return later_; }
    ItsmButton* blockedCloseButton() const { return blockedClose_; }
    _FileBox* fileBox() const { return fileBox_; }
    _BlockedBox* blockedBox() const { return blockedBox_; }
    _OpenFailedBox* openFailedBox() const { return openFailedBox_; }
    ItsmMetaRow* deadlineRow() const { return deadline_; }

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    void rebuild();
    EqualButtonBar* _buttons(bool withSnooze);
    // The sent time and the deadline line on the clock now.
    void refreshTimes();

    LinkCardInputs inputs_;
    LinkVerdict verdict_;
    bool rebuildQueued_ = false;
    ItsmCard* card_ = nullptr;
    TrustHeader* header_ = nullptr;
    ItsmPill* pill_ = nullptr;
    SnoozeMenuAnchor* snooze_ = nullptr;
    ItsmIconButton* close_ = nullptr;
    ItsmButton* open_ = nullptr;
    ItsmButton* later_ = nullptr;
    ItsmButton* blockedClose_ = nullptr;
    _FileBox* fileBox_ = nullptr;
    _BlockedBox* blockedBox_ = nullptr;
    _OpenFailedBox* openFailedBox_ = nullptr;
    ItsmMetaRow* deadline_ = nullptr;
};
