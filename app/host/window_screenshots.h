#pragma once
// Pictures of the running app for people checking a run: each time the app's window was shown or
// its title or size changed, once it has settled, and each toast once it is on screen, as
// "<nn>-<window title or toast tag>.png" in the folder named by VARN_SCREENSHOT_DIR. Only an
// existing folder of the process's own user is used (not a link); files are made new with mode
// 0600 and appear whole, never over an existing one.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class WindowScreenshots final : public QObject {
public:
    // Opens `folder`; `log` gets one line per refusal and per picture.
    WindowScreenshots(const QString& folder, std::function<void(const QString&)> log);
    ~WindowScreenshots() override;
    WindowScreenshots(const WindowScreenshots&) = delete;
    WindowScreenshots& operator=(const WindowScreenshots&) = delete;

    // From VARN_SCREENSHOT_DIR; none when it is unset or empty.
    static std::unique_ptr<WindowScreenshots> fromEnvironment(std::function<void(const QString&)> log);
    // The process's, when the host made one.
    static WindowScreenshots* installed();
    static void install(WindowScreenshots* screenshots);

    bool usable() const { return folder_ >= 0; }
    int written() const { return next_ - 1; }

    // Watches the app's window: shown, title and size changes are pictured once they settle.
    void watch(QWidget* window);
    // The app showed the window (also when it already was on screen): pictured once settled.
    void noteShown();
    // Pictures a toast once it has painted.
    void toastShown(QWidget* toast, const QString& tag);

    // "Varn · Home" → "Varn-Home": letters, digits, '.', '_' and '-' only, at most 80 characters.
    static QString fileLabel(const QString& text);
    // The settle wait after the last change.
    static constexpr int kSettleMs = 600;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void settled();
    bool write(const QImage& image, const QString& label);

    int folder_ = -1;
    std::function<void(const QString&)> log_;
    QPointer<QWidget> window_;
    QTimer settle_;
    int next_ = 1;
    int cloakedRetries_ = 0;
};
