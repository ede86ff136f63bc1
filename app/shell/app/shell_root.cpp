#include "app/shell/app/shell_root.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/components/itsm_card_controller.h"
#include "app/itsm/ui/foundation/buttons.h"
#include "app/itsm/ui/foundation/entrance.h"
#include "app/itsm/ui/foundation/fade_through.h"
#include "app/itsm/ui/foundation/keyboard_shortcuts.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/itsm/window/hotkey_scope.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/window/itsm_hotkey.h"
#include "app/shell/app/shell_app.h"
#include "app/shell/app/shell_routes.h"
#include "app/shell/ui/components/focus_on_open.h"
#include "app/shell/ui/screens/about_view.h"
#include "app/shell/ui/screens/main_window.h"
#include "app/shell/ui/screens/message_center.h"
#include "app/shell/ui/screens/protection_home.h"
#include "app/shell/ui/screens/secure_access_view.h"
#include "app/shell/ui/screens/shell_window_frame.h"
#include "app/shell/ui/screens/tray_flyout.h"
#include "app/shell/ui/shell_glyphs.h"
#include "app/shell/ui/shell_theme.h"

namespace {

QVBoxLayout* bareLayout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A widget going away from inside one of its own event handlers waits for the next turn.
void retire(QWidget* widget) {
    if (widget == nullptr) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// The surface's ground: the card ground behind flyout content, the shell's backdrop behind the
// main window.
class _Ground : public QWidget {
public:
    _Ground(bool main, QWidget* child, QWidget* parent = nullptr) : QWidget(parent), main_(main) {
        bareLayout(this)->addWidget(child);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ItsmThemePtr theme = ItsmTheme::of(this);
        QPainter painter(this);
        const QColor base = theme->colors->background;
        painter.fillRect(rect(), main_ ? itsmCompositeOver(ShellColors::forVariant(theme->variant()).backdropBottom, base) : base);
    }

private:
    bool main_;
};

// Flyout content at its own height: at most `maxWidth` wide and `maxHeight` high, placed by the
// alignment; what does not fit is cut off rather than squeezed.
class _OverflowBox : public QWidget {
public:
    _OverflowBox(QWidget* child, double maxWidth, double maxHeight, Qt::Alignment alignment, QWidget* parent = nullptr)
        : QWidget(parent), child_(child), maxWidth_(maxWidth), maxHeight_(maxHeight), alignment_(alignment) {
        child_->setParent(this);
    }
    void setLimits(double maxHeight, Qt::Alignment alignment) {
        maxHeight_ = maxHeight;
        alignment_ = alignment;
        place();
    }
    QSize sizeHint() const override { return childSize(static_cast<int>(maxWidth_)); }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) place();
        return QWidget::event(event);
    }

private:
    QSize childSize(int width) const {
        const int w = std::max(1, std::min(width, static_cast<int>(maxWidth_)));
        const int natural = child_->hasHeightForWidth() ? child_->heightForWidth(w) : child_->sizeHint().height();
        return {w, std::max(1, std::min(natural, static_cast<int>(maxHeight_)))};
    }
    void place() {
        const QSize size = childSize(width());
        child_->setGeometry(QStyle::alignedRect(Qt::LeftToRight, alignment_, size, rect()));
    }

    QWidget* child_;
    double maxWidth_;
    double maxHeight_;
    Qt::Alignment alignment_;
};

// The secure-access page of the main window: the 380 px panel, centred, scrolling.
QWidget* centredPanel(QWidget* panel) {
    auto* column = new QWidget;
    auto* layout = new QHBoxLayout(column);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->addStretch(1);
    panel->setFixedWidth(SecureAccessView::kPageWidth);
    layout->addWidget(panel, 0, Qt::AlignTop);
    layout->addStretch(1);
    return new SmoothScrollView(column);
}

// The secure-access line of the home page: the phase word, none while secure access is off.
std::optional<QString> secureAccessLine(const ShellData& data) {
    if (data.ztna.phase == ZtnaPhase::off) return std::nullopt;
    return phaseWord(data.ztna.phase);
}

// What the about page shows from the shell's data besides the time (traffic figures are not).
bool aboutPageInputsDiffer(const ShellData& built, const ShellData& now) {
    return !(built.device == now.device) || !(built.snapshot == now.snapshot) || built.ztna.phase != now.ztna.phase;
}

// What the support page takes from the shell's data (the rest it reads from its centre, which
// belongs to the engine).
bool supportPageInputsDiffer(const ShellData& built, const ShellData& now) {
    const auto offline = [](const ShellData& data) { return data.snapshot.cloud.state == CloudLinkState::offline; };
    return built.engine != now.engine || built.device.name != now.device.name || built.device.osLabel != now.device.osLabel ||
           offline(built) != offline(now);
}

template <typename T>
T* findIn(QWidget* root) {
    if (root == nullptr) return nullptr;
    if (auto* found = dynamic_cast<T*>(root)) return found;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<T*>(child)) return found;
    }
    return nullptr;
}

}  // namespace

// --- actions and tables --------------------------------------------------------------------------

ShellActions ShellActions::of(ShellApp& app) {
    ShellActions actions;
    actions.openPage = [&app](ShellSurface surface) { app.openPage(surface); };
    actions.openInbox = [&app] { app.openInbox(); };
    actions.openAbout = [&app] { app.openAbout(); };
    actions.openSecureAccess = [&app] { app.openSecureAccess(); };
    actions.close = [&app] { app.close(); };
    actions.back = [&app] { app.back(); };
    actions.backToFlyout = [&app] { app.backToFlyout(); };
    actions.connect = [&app] { app.connect(); };
    actions.markRead = [&app](const QStringList& ids) { app.markRead(ids); };
    actions.clearMessages = [&app] { app.clearMessages(); };
    actions.openCampaign = [&app](const InboxItem& item) { app.openCampaign(item); };
    actions.closeCampaign = [&app] { app.closeCampaign(); };
    actions.copy = [&app](const QString& text) { app.copy(text); };
    actions.openLink = [&app](const QUrl& uri) { app.openLink(uri); };
    actions.openWebsite = [&app] { app.openWebsite(); };
    actions.measured = [&app](ShellSurface surface, double height) { app.measured(surface, height); };
    return actions;
}

QString shellViewTitle(ShellSurface surface) { return shellSurfaceTitle(surface); }

std::vector<ShellNavItem> shellRailItems(const ShellData& data) {
    auto item = [](ShellSurface id, const char* label, const ItsmGlyph& glyph, qint64 count = 0, const char* noun = "new",
                   std::optional<QString> singular = std::nullopt) {
        ShellNavItem made;
        made.id = id;
        made.label = QString::fromUtf8(label);
        made.glyph = &glyph;
        made.count = static_cast<int>(std::clamp<qint64>(count, 0, std::numeric_limits<int>::max()));
        made.noun = QString::fromUtf8(noun);
        made.singularNoun = std::move(singular);
        return made;
    };
    std::vector<ShellNavItem> items;
    items.push_back(item(ShellSurface::home, "Home", ShellGlyphs::fourSquares()));
    items.push_back(item(ShellSurface::inbox, "Inbox", ShellGlyphs::inTray(), data.inbox.attentionCountIn(InboxFilter::all), "waiting"));
    if (data.supportEnabled) {
        items.push_back(item(ShellSurface::support, "Support", ShellGlyphs::questionBubble(), data.supportUnread, "new replies",
                             QStringLiteral("new reply")));
    }
    if (data.ztna.phase != ZtnaPhase::off) items.push_back(item(ShellSurface::access, "Secure access", ShellGlyphs::globe()));
    items.push_back(item(ShellSurface::about, "About", ShellGlyphs::infoCircle()));
    return items;
}

Qt::Alignment shellAlignment(const ShellWindowController& controller) { return shellWindowSlide(shellTaskbarEdge(controller)).alignment; }

// --- shell view ------------------------------------------------------------------------------------

ShellView::ShellView(ShellViewInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    bareLayout(this);
    if (isFlyoutFamily()) {
        buildFlyout();
    } else {
        buildMain();
    }
}

ShellView::~ShellView() = default;

bool ShellView::isFlyoutFamily() const { return !isMain(inputs_.surface); }

ItsmTimeFormat ShellView::timeFormat() const { return ItsmClock::of(nullptr).format; }

void ShellView::_escape() {
    if (inputs_.actions.back) inputs_.actions.back();
}

QWidget* ShellView::page() const {
    if (main_ != nullptr) return mainPage_;
    return switcher_ != nullptr ? switcher_->current() : nullptr;
}

MessageCenter* ShellView::messageCenter() const {
    if (main_ == nullptr || builtPage_ != ShellSurface::inbox || switcher_ == nullptr) return nullptr;
    return dynamic_cast<MessageCenter*>(switcher_->current());
}

void ShellView::clear() {
    while (QLayoutItem* item = layout()->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    focus_ = nullptr;
    scope_ = nullptr;
    switcher_ = nullptr;
    main_ = nullptr;
    mainPage_ = nullptr;
    builtPage_.reset();
    builtData_.reset();
}

void ShellView::setInputs(ShellViewInputs inputs) {
    const bool familyChanged = isMain(inputs.surface) != isMain(inputs_.surface);
    const bool dataChanged = !(inputs.data == inputs_.data);
    const bool surfaceChanged = inputs.surface != inputs_.surface;
    const bool limitsChanged = inputs.maxHeight != inputs_.maxHeight || inputs.alignment != inputs_.alignment;
    inputs_ = std::move(inputs);
    if (familyChanged) {
        clear();
        if (isFlyoutFamily()) {
            buildFlyout();
        } else {
            buildMain();
        }
        return;
    }
    if (isFlyoutFamily()) {
        updateFlyout(dataChanged || surfaceChanged || limitsChanged);
    } else {
        updateMain(surfaceChanged);
    }
}

// Flyout surfaces: the content keyed by its surface in a fade-through, the entrance scope of the
// opening, the measured size, the 380 px box, the ground and the focus keeper.
void ShellView::buildFlyout() {
    switcher_ = new FadeThroughSwitcher(nullptr, QPointF(0, 1));
    scope_ = new ItsmEntranceScope(switcher_, QVariant(inputs_.openSerial));
    const ShellSurface surface = inputs_.surface;
    auto* measure = new MeasureSize(scope_, [this](QSize size) {
        if (inputs_.actions.measured && isFlyoutFamily()) inputs_.actions.measured(inputs_.surface, size.height());
    });
    auto* box = new _OverflowBox(measure, ShellGeometry::widthOf(surface), inputs_.maxHeight, inputs_.alignment);
    auto* ground = new _Ground(false, box);
    focus_ = new _FocusOnOpen(static_cast<int>(inputs_.openSerial), surface, ground, [this] { _escape(); }, inputs_.isActive);
    layout()->addWidget(new ItsmEntrancesOn(focus_));
    updateFlyout(true);
}

FlyoutInputs ShellView::flyoutInputs() const {
    const ShellData& data = inputs_.data;
    const ShellActions& actions = inputs_.actions;
    FlyoutInputs in;
    in.tip = data.tip;
    in.snapshot = data.snapshot;
    in.ztna = data.ztna;
    in.device = data.device;
    in.inbox = data.inbox;
    in.now = data.now;
    in.callbacks.openInbox = actions.openInbox;
    in.callbacks.openAbout = actions.openAbout;
    in.callbacks.openMain = [actions] {
        if (actions.openPage) actions.openPage(ShellSurface::home);
    };
    in.callbacks.openSecureAccess = actions.openSecureAccess;
    in.callbacks.close = actions.close;
    in.timeFormat = timeFormat();
    in.maxHeight = inputs_.maxHeight;
    return in;
}

QWidget* ShellView::makeFlyoutContent() {
    const ShellData& data = inputs_.data;
    const ShellActions& actions = inputs_.actions;
    if (inputs_.surface == ShellSurface::secureAccess) {
        SecureAccessCallbacks callbacks;
        callbacks.back = actions.backToFlyout;
        callbacks.dismiss = [this] { _escape(); };
        callbacks.connect = actions.connect;
        return new SecureAccessView(static_cast<int>(inputs_.maxHeight), data.ztna, data.now, callbacks, timeFormat(), data.device.organisation);
    }
    return new ShellMainFlyout(flyoutInputs());
}

void ShellView::updateFlyout(bool rebuildContent) {
    const ShellSurface surface = inputs_.surface;
    if (rebuildContent) {
        // The same surface takes the new data in place (focus, an open tip, a running ring
        // stay); another surface or another height limit makes new content. Hidden windows
        // swap at once; visible ones fade through when the surface changes.
        QWidget* current = switcher_->current();
        auto* flyout = dynamic_cast<ShellMainFlyout*>(current);
        auto* panel = dynamic_cast<SecureAccessView*>(current);
        const bool sameLimits = builtMaxHeight_ == inputs_.maxHeight;
        if (surface == ShellSurface::flyout && flyout != nullptr && sameLimits) {
            flyout->setInputs(flyoutInputs());
        } else if (surface == ShellSurface::secureAccess && panel != nullptr && sameLimits) {
            panel->setState(inputs_.data.ztna, inputs_.data.now);
        } else {
            const QString key = inputs_.visible ? valueName(surface) : switcher_->currentKey().isEmpty() ? valueName(surface) : switcher_->currentKey();
            switcher_->setChild(makeFlyoutContent(), key);
            builtMaxHeight_ = inputs_.maxHeight;
        }
    }
    scope_->setSerial(QVariant(inputs_.openSerial));
    if (auto* box = dynamic_cast<_OverflowBox*>(scope_->parentWidget() != nullptr ? scope_->parentWidget()->parentWidget() : nullptr)) {
        box->setLimits(inputs_.maxHeight, inputs_.alignment);
    }
    focus_->setInputs(static_cast<int>(inputs_.openSerial), surface, [this] { _escape(); }, inputs_.isActive);
}

// Main surfaces: the page inside the main window with its rail.
void ShellView::buildMain() {
    ShellMainWindowInputs in;
    in.title = shellViewTitle(inputs_.surface);
    in.items = shellRailItems(inputs_.data);
    in.selected = inputs_.surface;
    in.onSelect = [this](ShellSurface surface) {
        if (inputs_.actions.openPage) inputs_.actions.openPage(surface);
    };
    in.onClose = [this] {
        if (inputs_.actions.close) inputs_.actions.close();
    };
    in.onBack = [this] { _escape(); };
    in.visible = inputs_.visible;
    main_ = new ShellMainWindow(in);
    main_->installEventFilter(this);
    auto* ground = new _Ground(true, main_);
    focus_ = new _FocusOnOpen(static_cast<int>(inputs_.openSerial), inputs_.surface, ground, [this] { _escape(); }, inputs_.isActive);
    layout()->addWidget(new ItsmEntrancesOn(focus_));
    updateMain(true);
}

void ShellView::updateMain(bool surfaceChanged) {
    const ShellData& data = inputs_.data;
    const ShellSurface surface = inputs_.surface;
    QWidget* page = nullptr;
    if (surfaceChanged || builtPage_ != surface) {
        switcher_ = nullptr;
        page = makeMainPage();
    } else if (surface == ShellSurface::inbox) {
        makeInboxPage(mainPage_);
    } else if (surface == ShellSurface::home) {
        if (auto* home = dynamic_cast<ProtectionHome*>(mainPage_)) {
            home->setInputs(data.snapshot, data.summary, data.now, secureAccessLine(data), timeFormat());
        } else {
            page = makeMainPage();
        }
    } else if (surface == ShellSurface::about) {
        auto* about = dynamic_cast<AboutView*>(mainPage_);
        if (about == nullptr || !builtData_ || aboutPageInputsDiffer(*builtData_, data)) {
            page = makeMainPage();
        } else {
            about->setNow(data.now);
        }
    } else if (surface == ShellSurface::access) {
        if (auto* panel = findIn<SecureAccessView>(mainPage_)) panel->setState(data.ztna, data.now);
    } else if (surface == ShellSurface::support) {
        // The support page follows its centre by itself, keeping the open request, the typed
        // text and the focus; only what it takes from the shell's data builds it again (a new
        // page would lose the request a launch opened).
        if (!supportPageBuilt_ || !builtData_ || supportPageInputsDiffer(*builtData_, data)) page = makeMainPage();
    }
    builtPage_ = surface;
    builtData_ = data;
    if (page != nullptr) mainPage_ = page;

    ShellMainWindowInputs in;
    in.title = shellViewTitle(surface);
    in.items = shellRailItems(data);
    in.selected = surface;
    in.onSelect = [this](ShellSurface target) {
        if (inputs_.actions.openPage) inputs_.actions.openPage(target);
    };
    in.onClose = [this] {
        if (inputs_.actions.close) inputs_.actions.close();
    };
    in.onBack = [this] { _escape(); };
    in.visible = inputs_.visible;
    in.page = page;
    main_->setInputs(std::move(in));
    focus_->setInputs(static_cast<int>(inputs_.openSerial), surface, [this] { _escape(); }, inputs_.isActive);
}

bool ShellView::eventFilter(QObject* watched, QEvent* event) {
    // The inbox page is given the room it has: a new window size reaches it at once.
    if (watched == main_ && event->type() == QEvent::Resize && builtPage_ == ShellSurface::inbox && mainPage_ != nullptr) {
        makeInboxPage(mainPage_);
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* ShellView::makeMainPage() {
    const ShellData& data = inputs_.data;
    const ShellActions& actions = inputs_.actions;
    switch (inputs_.surface) {
        case ShellSurface::home: {
            const std::optional<QString> accessLine = secureAccessLine(data);
            ProtectionHome::FeaturePageBuilder pages;
            if (inputs_.featurePage) {
                pages = [this](const ShellPageContext& context, const FeaturePolicy& policy, std::function<void()> back) -> QWidget* {
                    ShellPageContext withData = context;
                    withData.data = &inputs_.data;
                    return inputs_.featurePage ? inputs_.featurePage(withData, policy, std::move(back)) : nullptr;
                };
            }
            return new ProtectionHome(pages, data.snapshot, data.summary, data.now, accessLine,
                                      [actions] {
                                          if (actions.openPage) actions.openPage(ShellSurface::access);
                                      },
                                      timeFormat());
        }
        case ShellSurface::inbox:
            return makeInboxPage(nullptr);
        case ShellSurface::access: {
            SecureAccessCallbacks callbacks;
            callbacks.back = actions.back;
            callbacks.dismiss = [this] { _escape(); };
            callbacks.connect = actions.connect;
            return centredPanel(new SecureAccessView(std::nullopt, data.ztna, data.now, callbacks, timeFormat(), data.device.organisation));
        }
        case ShellSurface::about: {
            AboutCallbacks callbacks;
            callbacks.copy = actions.copy;
            callbacks.openWebsite = actions.openWebsite;
            std::optional<ZtnaState> access;
            if (data.ztna.phase != ZtnaPhase::off) access = data.ztna;
            return new AboutView(data.device, data.snapshot, access, data.now, callbacks, timeFormat());
        }
        case ShellSurface::support: {
            QWidget* page = inputs_.supportPage ? inputs_.supportPage(data, timeFormat()) : nullptr;
            supportPageBuilt_ = page != nullptr;
            return page != nullptr ? page : new QWidget;
        }
        case ShellSurface::flyout:
        case ShellSurface::secureAccess:
            break;
    }
    return new QWidget;
}

// The inbox page: the open campaign, or the message centre keyed by the inbox arguments' serial;
// either replaces the other with a fade-through.
QWidget* ShellView::makeInboxPage(QWidget* existing) {
    const ShellData& data = inputs_.data;
    auto* switcher = dynamic_cast<FadeThroughSwitcher*>(existing);
    if (switcher == nullptr) switcher = new FadeThroughSwitcher(nullptr, QPointF(0, 1));
    switcher_ = switcher;

    std::optional<ItsmMessage> campaign;
    if (data.openCampaignId && data.engine != nullptr) {
        const std::optional<CampaignRecord> record = data.engine->record(*data.openCampaignId);
        if (record && !record->closed) campaign = data.engine->message(*data.openCampaignId);
    }
    if (campaign) {
        const QString key = QStringLiteral("campaign:") + campaign->rendering.id;
        if (auto* page = dynamic_cast<_CampaignPage*>(switcher->current()); page != nullptr && switcher->currentKey() == key) {
            page->setInputs(data.engine, *campaign, inputs_.openSerial, inputs_.entrances);
        } else {
            switcher->setChild(new _CampaignPage(data.engine, *campaign, inputs_.actions, inputs_.openSerial, inputs_.entrances, inputs_.campaignView),
                               key);
        }
        return switcher;
    }

    MessageCenterInputs in;
    in.model = data.inbox;
    in.now = data.now;
    in.callbacks.markRead = inputs_.actions.markRead;
    in.callbacks.clearMessages = inputs_.actions.clearMessages;
    in.callbacks.openCampaign = inputs_.actions.openCampaign;
    in.callbacks.copy = inputs_.actions.copy;
    in.callbacks.openLink = inputs_.actions.openLink;
    in.format = timeFormat();
    in.organisation = data.device.organisation;
    in.initialFilter = inputs_.inboxArgs.filter;
    in.openId = inputs_.inboxArgs.openId;
    // The room below the title bar and its divider, right of the rail.
    const QSize room = main_ != nullptr ? main_->pageSize() : QSize();
    in.width = room.width() > 0 ? room.width() : 720;
    if (room.height() > 0) in.height = room.height();
    const QString key = QStringLiteral("list:") + QString::number(inputs_.inboxArgs.serial);
    if (auto* center = dynamic_cast<MessageCenter*>(switcher->current()); center != nullptr && switcher->currentKey() == key) {
        center->setInputs(in);
    } else {
        switcher->setChild(new MessageCenter(in), key);
    }
    return switcher;
}

// --- campaign page ------------------------------------------------------------------------------------

_CampaignPage::_CampaignPage(ItsmEngine* engine, ItsmMessage message, ShellActions actions, qint64 openSerial,
                             Observable<qint64>* entrances,
                             std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> cardView, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      message_(std::move(message)),
      id_(message_.rendering.id),
      actions_(std::move(actions)),
      openSerial_(openSerial),
      controller_(std::make_unique<ItsmCardController>()) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(0);
    auto* back = new ItsmLinkButton(QStringLiteral("Back to Inbox"));
    back->setTrailing(nullptr);
    back->setOnPressed([this] {
        if (actions_.closeCampaign) actions_.closeCampaign();
    });
    back_ = back;
    layout->addWidget(back, 0, Qt::AlignLeft);
    layout->addSpacing(12);
    if (engine_ != nullptr) {
        if (cardView) {
            card_ = cardView(*engine_, message_, *controller_);
        } else {
            card_ = new ItsmCampaignView(*engine_, cardInputs());
        }
        if (card_ != nullptr) {
            ItsmHotkeyScope::place(card_, ItsmHotkeyHint{});
            layout->addWidget(card_, 0, Qt::AlignHCenter);
        }
    }
    layout->addStretch(1);
    bareLayout(this)->addWidget(new SmoothScrollView(column));
    // The campaign is on screen once its card (or, without one, the page's link) was painted.
    painted_ = card_ != nullptr ? card_.data() : back_;
    painted_->installEventFilter(this);
    listenTo(entrances);
    frameQueued_ = true;
}

_CampaignPage::~_CampaignPage() = default;

void _CampaignPage::listenTo(Observable<qint64>* entrances) {
    if (entrances == entrances_) return;
    entrances_ = entrances;
    entrancesSubscription_ = {};
    if (entrances_ != nullptr) {
        entrancesSubscription_ = entrances_->changes().listen([this](const qint64&) { controller_->shown(); });
    }
}

ItsmCampaignViewInputs _CampaignPage::cardInputs() const {
    ItsmCampaignViewInputs in;
    in.message = message_;
    in.controller = controller_.get();
    in.floating = false;  // inside the main window: no inbox buttons, no shadow
    return in;
}

void _CampaignPage::setInputs(ItsmEngine* engine, ItsmMessage message, qint64 openSerial, Observable<qint64>* entrances) {
    engine_ = engine;
    message_ = std::move(message);
    if (auto* view = dynamic_cast<ItsmCampaignView*>(card_.data())) view->setInputs(cardInputs());
    listenTo(entrances);
    if (openSerial != openSerial_) {
        openSerial_ = openSerial;
        controller_->shown();
    }
    frameQueued_ = true;
    if (painted_) painted_->update();
}

bool _CampaignPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Paint && frameQueued_ && watched == painted_.data()) {
        frameQueued_ = false;
        // After the frame that drew the campaign, never from a build.
        QMetaObject::invokeMethod(this, [this] { afterFrame(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void _CampaignPage::afterFrame() {
    if (engine_ == nullptr || !isVisible()) return;
    const std::optional<ItsmMessage> current = engine_->current();
    if (!current || current->rendering.id != id_) return;
    ++firstPaints_;
    engine_->firstPaint(id_);
}

// --- root -------------------------------------------------------------------------------------------------

ShellRootHost::ShellRootHost(QWidget* parent) : ShellRootHost(ShellApp::instance(), parent) {}

ShellRootHost::ShellRootHost(ShellApp& app, QWidget* parent) : ShellRootHost(app.data(), app.window(), ShellActions::of(app), parent) {}

ShellRootHost::ShellRootHost(Observable<std::optional<ShellData>>& data, ShellWindowController& controller, ShellActions actions,
                             QWidget* parent)
    : QWidget(parent), data_(data), controller_(controller), actions_(std::move(actions)) {
    // Pages other parts of the app registered: a feature's page of the home page, the support page.
    featurePages_ = [](const ShellPageContext& context, const FeaturePolicy& policy, std::function<void()> back) {
        ShellPageContext withBack = context;
        withBack.back = std::move(back);
        return ShellRoutes::build(ShellRoutes::protection(policy.feature), nullptr, withBack);
    };
    supportPage_ = [](const ShellData& data, const ItsmTimeFormat& format) {
        return ShellRoutes::build(QStringLiteral("support"), nullptr, ShellPageContext{data.now, {}, format, &data});
    };
    bareLayout(this);
    dataSubscription_ = data_.changes().listen([this](const std::optional<ShellData>&) { schedule(); });
    windowSubscription_ = controller_.listen([this] { schedule(); });
    rebuild();
}

ShellRootHost::~ShellRootHost() = default;

void ShellRootHost::setFeaturePages(ShellFeaturePageBuilder builder) {
    featurePages_ = std::move(builder);
    schedule();
}

void ShellRootHost::setSupportPage(ShellSupportPageBuilder builder) {
    supportPage_ = std::move(builder);
    schedule();
}

void ShellRootHost::setCampaignView(std::function<QWidget*(ItsmEngine&, const ItsmMessage&, ItsmCardController&)> builder) {
    campaignView_ = std::move(builder);
    schedule();
}

ShellView* ShellRootHost::liveView() const { return morph_ != nullptr ? dynamic_cast<ShellView*>(morph_->liveView()) : nullptr; }

ShellView* ShellRootHost::previousView() const {
    if (morph_ == nullptr || morph_->leaving() == nullptr) return nullptr;
    return dynamic_cast<ShellView*>(morph_->leaving()->view());
}

void ShellRootHost::schedule() {
    if (pending_) return;
    pending_ = true;
    // One build per turn: a control that caused the change is never deleted under its own handler.
    QMetaObject::invokeMethod(this, [this] {
        if (pending_) rebuild();
    }, Qt::QueuedConnection);
}

ShellViewInputs ShellRootHost::inputsFor(ShellSurface surface, bool live, qint64 openSerial) const {
    ShellViewInputs in;
    in.surface = surface;
    in.data = *data_.value();
    in.actions = actions_;
    in.inboxArgs = controller_.inboxArgs();
    if (controller_.area()) {
        in.maxHeight = ShellGeometry::maxContentHeight(*controller_.area());
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        in.maxHeight = screen->size().height();
    }
    in.openSerial = openSerial;
    in.visible = controller_.isOpen();
    in.entrances = &controller_.entrances();
    in.alignment = alignment_;
    if (live) {
        const ShellWindowController* controller = &controller_;
        in.isActive = [controller] { return controller->isOpen() && (!controller->ownsWindow || controller->ownsWindow()); };
    } else {
        in.isActive = [] { return false; };
    }
    in.featurePage = featurePages_;
    in.supportPage = supportPage_;
    in.campaignView = campaignView_;
    return in;
}

void ShellRootHost::rebuild() {
    pending_ = false;
    if (!data_.value()) return;  // empty until the first shell data
    ++builds_;
    alignment_ = shellAlignment(controller_);
    const ShellSurface surface = controller_.viewSurface();
    const std::optional<ShellMorph>& morph = controller_.morph();
    if (frame_ == nullptr) {
        morph_ = new ShellMorphView;
        frame_ = new ShellWindowFrame(controller_, surface, morph_);
        keys_ = new ItsmKeyboardShortcuts(frame_);
        layout()->addWidget(keys_);
    }
    frame_->setSurface(surface);
    const ShellViewInputs live = inputsFor(surface, true, controller_.openSerial());
    auto source = [](const ShellViewInputs& inputs) {
        return [inputs](QWidget* existing) -> QWidget* {
            if (auto* view = dynamic_cast<ShellView*>(existing)) {
                view->setInputs(inputs);
                return view;
            }
            return new ShellView(inputs);
        };
    };
    ShellMorphSource previous;
    if (morph) previous = source(inputsFor(morph->from, false, morph->openSerial));
    morph_->setInputs(morph, surface, source(live), previous, alignment_);
}
