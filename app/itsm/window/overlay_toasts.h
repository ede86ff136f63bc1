#pragma once
// The app's end of the native toasts on "varn/overlay_toast": shows, removes and clears toasts,
// and hands a clicked toast's launch text to the listeners. No toast shows while this computer
// is removed from the console, and every removal clears them. A host without toasts is noted
// once and then stays silent.

#include <QFuture>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>

class DeviceRemoval;

class OverlayToasts {
public:
    using ClickListener = std::function<void(const QString& launch)>;
    // Where information lines go (the app logger unless replaced; tests).
    using InfoSink = std::function<void(const QString&)>;

    // The process's instance, made on first use over the process's removal record.
    static OverlayToasts& instance();

    explicit OverlayToasts(DeviceRemoval& removal);
    OverlayToasts(const OverlayToasts&) = delete;
    OverlayToasts& operator=(const OverlayToasts&) = delete;

    // True when the native side took the call. A channel failure other than a platform error or a
    // missing native side fails the future.
    QFuture<bool> show(const QString& tag, const QString& group, const QString& header, const QString& title,
                       const QString& body, const QString& launch, bool critical);
    QFuture<bool> removeGroup(const QString& group);
    QFuture<bool> clear();

    // The first listener installs the handler of the host's calls; answers the listener's id.
    int addClickListener(ClickListener listener);
    void removeClickListener(int id);
    // The host's call: "onClicked" with {"launch": text}.
    void _onHostCall(const QString& method, const QVariant& args);

    bool available() const { return available_; }
    bool quiet() const { return quiet_; }

    InfoSink info;

private:
    QFuture<bool> call(const QString& method, const QVariantMap& args);
    void noteFailure(const QString& method, const QString& error);

    DeviceRemoval& removal_;
    std::map<int, ClickListener> listeners_;
    int nextListener_ = 0;
    bool handlerSet_ = false;
    bool quiet_ = false;
    bool available_ = true;
};
