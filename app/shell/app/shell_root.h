#pragma once
// The shell window's content. `ShellRootHost` listens to the coordinator's data and to its
// window controller and shows one `ShellView` per surface: the live one and, while the window
// morphs, an inert copy of the surface being left. `ShellView` maps a surface and the shell's
// data to its screen (the tray flyout, the flyout's secure-access panel, or a page inside the
// main window with its rail) and wires every control to one coordinator action.

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/itsm/change_notifier.h"
#include "app/itsm/data/itsm_state.h"
#include "app/shell/app/shell_data.h"
#include "app/shell/app/shell_window_controller.h"
#include "app/shell/data/protection_words.h"

class FadeThroughSwitcher;
class ItsmCardController;
struct ItsmCampaignViewInputs;
class ItsmEngine;
class ItsmEntranceScope;
class ItsmKeyboardShortcuts;
class MessageCenter;
class ShellApp;
class ShellMainWindow;
class ShellMorphView;
class ShellWindowFrame;
class _FocusOnOpen;
struct FlyoutInputs;
struct ShellNavItem;

// The coordinator's actions as the screens call them; `of` binds them to a coordinator.
struct ShellActions {
    std::function<void(ShellSurface)> openPage;
    std::function<void()> openInbox;
    std::function<void()> openAbout;
    std::function<void()> openSecureAccess;
    std::function<void()> close;
    std::function<void()> back;
    std::function<void()> backToFlyout;
    std::function<void()> connect;
    std::function<void(const QStringList&)> markRead;
    std::function<void()> clearMessages;
    std::function<void(const InboxItem&)> openCampaign;
    std::function<void()> closeCampaign;
    std::function<void(const QString&)> copy;
    std::function<void(const QUrl&)> openLink;
    std::function<void()> openWebsite;
    std::function<void(ShellSurface, double)> measured;

    static ShellActions of(ShellApp& app);
};

// A page built for a route ("support", "protection/<feature>"): the shell data, the time format
// and, for feature pages, the way back. None when nothing is registered or it builds nothing.
using ShellFeaturePageBuilder = std::function<QWidget*(const ShellPageContext&, const FeaturePolicy&, std::function<void()>)>;
using ShellSupportPageBuilder = std::function<QWidget*(const ShellData&, const ItsmTimeFormat&)>;

// One surface's view: everything it is built from.
struct ShellViewInputs {
    ShellSurface surface = ShellSurface::flyout;
    ShellData data;
    ShellActions actions;
    ShellInboxArgs inboxArgs;
    double maxHeight = 600;
    qint64 openSerial = 0;
    bool visible = false;
    Observable<qint64>* entrances = nullptr;
    Qt::Alignment alignment = Qt::AlignBottom | Qt::AlignRight;
    std::function<bool()> isActive;  // true only for the live view while the shell owns the open window
    ShellFeaturePageBuilder featurePage;
    ShellSupportPageBuilder supportPage;
    // The campaign card of the inbox's open campaign (default: the campaign view).
    std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> campaignView;
};

// "Varn", "Varn · Home", …
QString shellViewTitle(ShellSurface surface);
// The main window's rail for the data: Home, Inbox, Support (when enabled), Secure access (when
// its phase is not off) and About, with their counts and nouns.
std::vector<ShellNavItem> shellRailItems(const ShellData& data);
// Where content sits in the window for the controller's work area.
Qt::Alignment shellAlignment(const ShellWindowController& controller);

class ShellView : public QWidget {
public:
    explicit ShellView(ShellViewInputs inputs, QWidget* parent = nullptr);
    ~ShellView() override;

    // A rebuild: the same surface family updates in place (the main window and its rail stay).
    void setInputs(ShellViewInputs inputs);
    const ShellViewInputs& inputs() const { return inputs_; }
    void _escape();

    // The parts as built now (tests and the screenshot program).
    _FocusOnOpen* focusKeeper() const { return focus_; }
    ShellMainWindow* mainWindow() const { return main_; }
    FadeThroughSwitcher* switcher() const { return switcher_; }
    QWidget* page() const;  // the flyout content, or the main window's page
    MessageCenter* messageCenter() const;
    ItsmTimeFormat timeFormat() const;
    bool isFlyoutFamily() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildFlyout();
    void buildMain();
    void updateFlyout(bool rebuildContent);
    void updateMain(bool rebuildPage);
    QWidget* makeFlyoutContent();
    FlyoutInputs flyoutInputs() const;
    QWidget* makeMainPage();
    QWidget* makeInboxPage(QWidget* existing);
    void clear();

    ShellViewInputs inputs_;
    _FocusOnOpen* focus_ = nullptr;
    ItsmEntranceScope* scope_ = nullptr;
    FadeThroughSwitcher* switcher_ = nullptr;  // flyout: the content; main: the inbox page's list/campaign
    ShellMainWindow* main_ = nullptr;
    QWidget* mainPage_ = nullptr;
    std::optional<ShellSurface> builtPage_;
    std::optional<ShellData> builtData_;
    std::optional<double> builtMaxHeight_;  // the height limit the flyout content was made for
    bool supportPageBuilt_ = false;  // false while the support surface shows a stand-in (no centre)
};

// One campaign inside the inbox page: "Back to Inbox" and the campaign's card.
class _CampaignPage : public QWidget {
public:
    _CampaignPage(ItsmEngine* engine, ItsmMessage message, ShellActions actions, qint64 openSerial,
                  Observable<qint64>* entrances, std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> cardView,
                  QWidget* parent = nullptr);
    ~_CampaignPage() override;

    void setInputs(ItsmEngine* engine, ItsmMessage message, qint64 openSerial, Observable<qint64>* entrances);
    const QString& campaignId() const { return id_; }
    ItsmCardController& cardController() { return *controller_; }
    QWidget* backButton() const { return back_; }
    QWidget* card() const { return card_; }
    int firstPaints() const { return firstPaints_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void listenTo(Observable<qint64>* entrances);
    void afterFrame();
    ItsmCampaignViewInputs cardInputs() const;

    ItsmEngine* engine_;
    ItsmMessage message_;
    QString id_;
    ShellActions actions_;
    qint64 openSerial_;
    Observable<qint64>* entrances_ = nullptr;
    Broadcast<qint64>::Subscription entrancesSubscription_;
    std::unique_ptr<ItsmCardController> controller_;
    QWidget* back_ = nullptr;
    QPointer<QWidget> card_;
    QPointer<QWidget> painted_;
    bool frameQueued_ = false;
    int firstPaints_ = 0;
};

// The window's content while no setup holds it.
class ShellRootHost : public QWidget {
public:
    // The process's coordinator.
    explicit ShellRootHost(QWidget* parent = nullptr);
    explicit ShellRootHost(ShellApp& app, QWidget* parent = nullptr);
    // A coordinator's data and window, with actions of its own (tests record them).
    ShellRootHost(Observable<std::optional<ShellData>>& data, ShellWindowController& controller, ShellActions actions,
                  QWidget* parent = nullptr);
    ~ShellRootHost() override;

    // Builds now; changes otherwise rebuild once on the next turn of the event loop.
    void rebuild();
    bool rebuildPending() const { return pending_; }

    // Routes: feature pages of the home page, the support page, the inbox's campaign card.
    void setFeaturePages(ShellFeaturePageBuilder builder);
    void setSupportPage(ShellSupportPageBuilder builder);
    void setCampaignView(std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> builder);

    ShellWindowFrame* frame() const { return frame_; }
    ShellMorphView* morphView() const { return morph_; }
    ShellView* liveView() const;
    ShellView* previousView() const;
    Qt::Alignment alignment() const { return alignment_; }
    int builds() const { return builds_; }

private:
    void schedule();
    ShellViewInputs inputsFor(ShellSurface surface, bool live, qint64 openSerial) const;

    Observable<std::optional<ShellData>>& data_;
    ShellWindowController& controller_;
    ShellActions actions_;
    ShellFeaturePageBuilder featurePages_;
    ShellSupportPageBuilder supportPage_;
    std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> campaignView_;
    ItsmKeyboardShortcuts* keys_ = nullptr;
    ShellWindowFrame* frame_ = nullptr;
    ShellMorphView* morph_ = nullptr;
    Qt::Alignment alignment_ = Qt::AlignBottom | Qt::AlignRight;
    bool pending_ = false;
    int builds_ = 0;
    Broadcast<std::optional<ShellData>>::Subscription dataSubscription_;
    ChangeNotifier::Subscription windowSubscription_;
};
