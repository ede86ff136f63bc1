#pragma once
// Entries of the app's subsystems that are not built yet (ITSM messaging, the tray shell, the
// shell screens, the campaign UI and the support centre), each as its owning subsystem names it.
//
// Every entry does the least that keeps the app truthful and is removed when its subsystem
// lands: the real one then takes the name in its own file. Nothing else goes in this file.

#include <QDateTime>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// --- ITSM logging -----------------------------------------------------------------------------
// An ITSM line on the app's logger, at information level unless `warning`.
void itsmLog(const QString& text, bool warning = false);

// --- the other subsystems' entries, behind one interface tests replace -----------------------

// What ITSM's start is given of the main window.
struct ItsmMainWindowPort {
    std::function<void()> showMainWindow;
    std::function<QRect()> mainBounds;
    std::function<QString()> mainTitle;
    std::function<bool()> shellShowsSurface;
    std::function<void()> openInbox;
};

// The menu bar's tone, which the tray icon follows.
enum class TaskbarTheme { light, dark };

// The shell's current popup of a daemon push (its command and fields as pushed).
struct ShellPopup {
    QString command;
    QString text;
};

class PendingSubsystems {
public:
    virtual ~PendingSubsystems() = default;

    // ITSM runtime: not built, so its start and stop complete at once and it never runs.
    virtual void startItsm(const ItsmMainWindowPort& port) { (void)port; }
    virtual void stopItsm() {}
    virtual bool itsmRunning() const { return false; }
    virtual bool itsmHasWindow() const { return false; }  // no window-mode controller
    // Hands the session to ITSM; never raises to the sign-in.
    virtual void captureLogin(const QString& accessToken, long long orgId, const QString& cookies, long long userId) {
        (void)accessToken, (void)orgId, (void)cookies, (void)userId;
    }

    // Tray shell: the coordinator's calls.
    virtual void shellAttach() {}
    virtual void shellShowMain() {}
    virtual QRect shellMainBounds() const { return {}; }
    virtual QString shellMainTitle() const { return {}; }
    virtual void shellOpenInboxFrom() {}
    virtual void shellShowSecondLaunch() {}
    virtual void shellTrayClick() {}
    virtual void shellHandlePopup(const ShellPopup& popup) { (void)popup; }
    virtual void shellTakeLoginError(const QString& text) { (void)text; }
    // The shell window: whether it shows a surface, closing it, losing focus; the tray.
    virtual bool shellShowsSurface() const { return false; }
    virtual void shellCloseSurface() {}
    virtual void shellWindowBlurred() {}
    virtual void startSystemTray() {}
    virtual QString trayIconPngPath(const QString& trayState, TaskbarTheme theme) const {
        (void)trayState, (void)theme;
        return {};
    }
    // The status item's rectangle (none without a tray) and the Dock presence switch.
    virtual std::optional<QRect> macTrayAnchor() const { return std::nullopt; }
    virtual void macTaskbarPresence(bool on) { (void)on; }

    // Shell screens: the root view's start and the permission gate's duties.
    virtual void startRootView() {}
    virtual void gateSetupRequiredChanged(bool setupRequired) { (void)setupRequired; }

    // Campaign UI and support centre.
    virtual void itsmWindowEnterMain(bool activate, const std::optional<QString>& title, const std::optional<QRect>& bounds) {
        (void)activate, (void)title, (void)bounds;
    }
    virtual void windowModeReconsider() {}
    // Whether ITSM's window mode shows its messages in the card window.
    virtual bool itsmWindowShowsCards() const { return false; }
    virtual QString brandImageFor(int size) const { (void)size; return {}; }  // "" is the default image
    virtual void attachShellSurfaces() {}
};

// The process's entries: the defaults above, unless a test installed others (not owned).
PendingSubsystems& pendingSubsystems();
void setPendingSubsystems(PendingSubsystems* replacement);

// The software-rendering flag read by the card and campaign views (set by the rendering probe).
bool softwareRendering();
void setSoftwareRendering(bool on);

// The Option-key guard's diagnostics sink (main sets it to itsmLog).
using ItsmAltGuardSink = std::function<void(const QString&, bool)>;
void setItsmAltGuardSink(ItsmAltGuardSink sink);
ItsmAltGuardSink itsmAltGuardSink();

// The process-wide ITSM switch: the daemon's "itsm_feature" word and the policy's switches.
class ItsmSwitch {
public:
    enum class Tri { Unset, On, Off };

    static ItsmSwitch& instance();

    // "1"/"on" on, "0"/"off" off (trimmed, any case); false with the reason in `why` otherwise.
    bool noteServiceMessage(const QString& word, QString& why);
    // Stores both and tells the listeners when either differs from what is held.
    void noteAppFeatures(Tri campaigns, Tri supportRequests);
    void addListener(std::function<void()> listener);

    std::optional<bool> serviceOn() const { return serviceOn_; }
    Tri campaigns() const { return campaigns_; }
    Tri supportRequests() const { return supportRequests_; }

private:
    std::optional<bool> serviceOn_;
    Tri campaigns_ = Tri::Unset;
    Tri supportRequests_ = Tri::Unset;
    std::vector<std::function<void()>> listeners_;
};

// Whether this computer was removed from the console, and the uninstall flag that follows.
class DeviceRemoval {
public:
    using LogSink = std::function<void(const QString&)>;
    using FlagSender = std::function<void()>;

    static DeviceRemoval& instance();

    void connect(LogSink log, FlagSender sendFlag);
    // Records the removal (now, "login error 143"); when already recorded, the flag re-sends
    // start once per process.
    void markRemoved();
    void clear();
    void confirmedByLogin();

    bool removed() const { return removedAt_.has_value(); }
    QString reason() const { return reason_; }
    bool confirmed() const { return confirmed_; }

private:
    LogSink log_;
    FlagSender sendFlag_;
    std::optional<QDateTime> removedAt_;
    QString reason_;
    bool confirmed_ = false;
};
