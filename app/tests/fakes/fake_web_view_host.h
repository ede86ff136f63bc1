#pragma once
// A web-view host for tests: it records every window asked for, hands windows over (or fails
// them) when the test says so, and lets the test play the page (a requested URL) or the user
// (closing the window). Like a real host it delivers every event later on the main loop; call
// settle() to let them arrive. Installs itself as the process's host while it lives.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "app/native/web_view_host.h"

class FakeWebViewHost final : public WebViewHost {
public:
    struct Window {
        WebViewLayout layout;
        QString applicationName;
        std::vector<QUrl> loads;
        int closeCalls = 0;
        bool open = true;
        WebViewEvents events;
    };

    FakeWebViewHost();
    ~FakeWebViewHost() override;

    void create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) override;

    // Creations wait until the test hands them over, unless `handOverAtOnce` (the default).
    void setHandOverAtOnce(bool atOnce) { handOverAtOnce_ = atOnce; }
    std::size_t waitingCreations() const { return waiting_.size(); }
    void handOverWaiting();
    // The next creation fails with this error instead.
    void failNextCreation(AppError error) { nextFailure_ = std::move(error); }

    // Every window handed over so far, in order (closed ones stay listed).
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    std::vector<std::shared_ptr<Window>> openWindows() const;
    std::shared_ptr<Window> openWindowTitled(const QString& title) const;

    // The page asks for `url`; the user closes the window.
    void requestUrl(const std::shared_ptr<Window>& window, const QString& url);
    void userCloses(const std::shared_ptr<Window>& window);

    // Lets every event posted so far (and those they post) arrive.
    static void settle();

private:
    class Handle;
    struct Creation {
        WebViewLayout layout;
        WebViewEvents events;
        WebViewCreated done;
    };

    void handOver(Creation creation);
    void closeWindow(const std::shared_ptr<Window>& window);
    void post(std::function<void()> event);

    QObject context_;  // events in flight die with the host
    bool handOverAtOnce_ = true;
    std::optional<AppError> nextFailure_;
    std::deque<Creation> waiting_;
    std::vector<std::shared_ptr<Window>> windows_;
};
