#pragma once
// The support page: "Get help", a form for a new request, and "My requests", the list of the
// user's requests and, when one is opened, its thread with a reply box. The page owns no data:
// it shows one `SupportPageData` snapshot of the support centre and sends everything the user
// does through `SupportCallbacks`. A fresh snapshot updates the page in place: the form's and the
// reply's text areas, and file rows keyed by local file id, stay the same widgets, so focus,
// caret, selection and an input-method composition survive every centre change.

#include <QDateTime>
#include <QFuture>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/itsm/ui/foundation/choice.h"
#include "app/itsm/ui/foundation/time_format.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_page_data.h"
#include "app/shell/surfaces/support/support_attachments.h"

class FadeThroughSwitcher;
class QTimer;
class ItsmTextArea;
class SelectorBar;
class ShellLabel;
class SupportImageViewer;

enum class SupportTab { getHelp, myRequests };
enum class _NoticeTone { info, success, critical };

struct SupportFormDraftFields {
    std::optional<SupportCategory> category;
    QString description;
    QString subject;
};

struct SupportCallbacks {
    std::function<void(const SupportFormDraftFields&)> formLeft;
    std::function<void(const QString& ticketId, const QString& text)> setReplyText;
    std::function<QFuture<QStringList>(const QString& target)> attach;
    std::function<void(const QString& target, const QString& localId)> removeFile;
    std::function<void(const QString& target, const QString& localId)> retryFile;
    std::function<QFuture<SupportSubmitOutcome>(const QString& ticketId)> sendReply;
    std::function<void(const QString& clientRef)> removeReply;
    std::function<SupportPictureLoad(const SupportAttachment&)> loadImage;
    SupportVideoOpener openVideo;
    std::function<QFuture<SupportSubmitOutcome>(const SupportDraft&)> submit;
    std::function<void(const QString& ticketId)> markSeen;
    std::function<void(const void* page, std::optional<QString> ticketId)> reportViewing;
    std::function<void(const QString& clientRef)> removePending;
    std::function<void()> refresh;
};

struct SupportViewInputs {
    SupportPageData data;
    QDateTime now;
    SupportCallbacks callbacks;
    std::optional<SupportTab> initialTab;
    std::optional<QString> openTicket;
    ItsmTimeFormat timeFormat;
    std::optional<SupportFormDraftFields> draft;
};

// The spoken label of a reply: "<who> replied[ <time>][: <body>][. n file(s) attached]".
QString supportMessageLabel(const SupportMessage& message, const QString& time);

class _SupportViewState;

class SupportView : public QWidget {
public:
    explicit SupportView(SupportViewInputs inputs, QWidget* parent = nullptr);
    ~SupportView() override;

    // A fresh snapshot of the centre: the page updates in place.
    void setData(SupportPageData data, QDateTime now);
    // The clock moved: relative times are written again in place.
    void setNow(QDateTime now);

    static QString deviceNote(const QString& deviceName, const QString& os);

    _SupportViewState& state() { return *state_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<_SupportViewState> state_;
};

// What the page holds between snapshots, and the parts of the page it builds.
class _SupportViewState {
public:
    _SupportViewState(SupportView& view, SupportViewInputs inputs);
    ~_SupportViewState();

    // ---- read by tests
    SupportTab tab() const { return tab_; }
    std::optional<QString> openTicketId() const { return open_; }
    QString bodyKey() const;
    std::optional<SupportCategory> category() const { return category_; }
    const std::vector<SupportFieldError>& fieldErrors() const { return fieldErrors_; }
    bool categoryMissing() const { return categoryMissing_; }
    const std::optional<SupportSubmitOutcome>& outcome() const { return outcome_; }
    const QStringList& announcements() const { return announcements_; }
    const std::optional<QString>& replyError() const { return replyError_; }
    SupportImageViewer* viewer() const { return viewer_; }
    SelectorBar* selector() const { return selector_; }
    ItsmTextArea* subjectArea() const { return subject_; }
    ItsmTextArea* descriptionArea() const { return description_; }
    ItsmTextArea* replyArea() const { return reply_; }
    const std::vector<ItsmChoiceItem*>& categoryItems() const { return categoryItems_; }

    // ---- actions
    void selectTab(SupportTab tab);
    void _openTicket(const QString& id);
    void closeTicket();
    void chooseCategory(SupportCategory category);
    void _send();
    void _attach(const QString& target);
    void _sendReply(const SupportTicket& ticket);
    void _view(const SupportMessage& message, const SupportAttachment& attachment);
    void closeViewer();
    QString _textOf(const QString& ticketId) const;
    void _announce(const QString& text);
    // Picture loads by attachment id, kept for as long as the page lives.
    std::optional<SupportPictureLoad> _image(const SupportAttachment& attachment);

    void setData(SupportPageData data, QDateTime now);
    void setNow(QDateTime now);
    void render();
    void dispose();
    void layoutOverlay();

private:
    struct FormParts;
    struct ThreadParts;
    struct ListParts;

    const SupportTicket* openedTicket() const;
    QWidget* buildHeading();
    QWidget* _frame(QWidget* content);
    void buildList();
    void updateList();
    void refreshListTimes();
    void flushReplyText();
    void buildForm();
    void updateForm();
    void buildThread(const SupportTicket& ticket);
    void updateThread(const SupportTicket& ticket);
    QWidget* _thread(const SupportTicket& ticket);
    QWidget* threadMessages(const SupportTicket& ticket);
    void updateReplyBox(const SupportTicket& ticket);
    QWidget* _label(const QString& text, const std::optional<QString>& hint, ShellLabel** hintOut = nullptr);
    QWidget* _fieldError(const std::optional<QString>& text);
    std::optional<QString> _errorOf(SupportField field) const;
    void _dropError(SupportField field);
    void updateFileRows(QWidget* holder, std::map<QString, QPointer<SupportFileRow>>& rows, const SupportFileList& files,
                        const QString& target);
    void reportViewingIfChanged();
    void setOverlayShown(bool shown);

    SupportView& view_;
    SupportPageData data_;
    QDateTime now_;
    SupportCallbacks callbacks_;
    ItsmTimeFormat timeFormat_;

    SupportTab tab_ = SupportTab::getHelp;
    std::optional<QString> open_;
    std::optional<SupportCategory> category_;
    QString subjectText_;
    QString descriptionText_;
    bool viewingReported_ = false;
    std::optional<QString> lastViewing_;
    bool sending_ = false;
    std::vector<SupportFieldError> fieldErrors_;
    bool categoryMissing_ = false;
    std::optional<SupportSubmitOutcome> outcome_;
    QStringList attachWords_;
    RovingFocus categoryFocus_;
    std::map<QString, QString> replyTexts_;
    bool replySending_ = false;
    std::optional<QString> replyError_;
    std::optional<SupportSubmitOutcome> replyOutcome_;
    QStringList replyAttachWords_;
    bool adding_ = false;
    std::map<QString, SupportPictureLoad> images_;
    std::set<QString> failedImages_;
    QStringList announcements_;
    bool disposed_ = false;

    // Widgets.
    ShellLabel* live_ = nullptr;
    SelectorBar* selector_ = nullptr;
    FadeThroughSwitcher* switcher_ = nullptr;
    QWidget* page_ = nullptr;
    SupportImageViewer* viewer_ = nullptr;
    QString currentKey_;
    // The list of requests, kept while it is shown.
    std::unique_ptr<ListParts> list_;
    // The reply text reaches the centre once typing pauses (and before a send or when the page
    // goes): a keystroke touches only the reply box.
    QTimer* replyTextTimer_ = nullptr;
    std::optional<QString> replyTextDue_;  // the ticket whose text is not yet handed over
    // The form, kept while the page lives.
    QPointer<QWidget> formBody_;
    std::unique_ptr<FormParts> form_;
    ItsmTextArea* subject_ = nullptr;
    ItsmTextArea* description_ = nullptr;
    std::vector<ItsmChoiceItem*> categoryItems_;
    // The open ticket's thread.
    QPointer<QWidget> threadBody_;
    std::unique_ptr<ThreadParts> thread_;
    ItsmTextArea* reply_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
