#include "app/tests/fakes/fake_web_view_host.h"

#include <QCoreApplication>
#include <QMetaObject>

class FakeWebViewHost::Handle final : public WebViewWindow {
public:
    Handle(FakeWebViewHost& host, std::shared_ptr<Window> window) : host_(host), window_(std::move(window)) {}
    ~Handle() override { host_.closeWindow(window_); }

    void setApplicationName(const QString& name) override { window_->applicationName = name; }
    void load(const QUrl& url) override { window_->loads.push_back(url); }
    void close() override {
        ++window_->closeCalls;
        host_.closeWindow(window_);
    }

private:
    FakeWebViewHost& host_;
    std::shared_ptr<Window> window_;
};

FakeWebViewHost::FakeWebViewHost() { setWebViewHost(this); }

FakeWebViewHost::~FakeWebViewHost() { setWebViewHost(nullptr); }

void FakeWebViewHost::create(const WebViewLayout& layout, WebViewEvents events, WebViewCreated done) {
    Creation creation{layout, std::move(events), std::move(done)};
    if (nextFailure_) {
        AppError error = *nextFailure_;
        nextFailure_.reset();
        post([done = std::move(creation.done), error] { done(nullptr, error); });
        return;
    }
    if (handOverAtOnce_) {
        handOver(std::move(creation));
    } else {
        waiting_.push_back(std::move(creation));
    }
}

void FakeWebViewHost::handOverWaiting() {
    while (!waiting_.empty()) {
        Creation creation = std::move(waiting_.front());
        waiting_.pop_front();
        handOver(std::move(creation));
    }
}

void FakeWebViewHost::handOver(Creation creation) {
    auto window = std::make_shared<Window>();
    window->layout = creation.layout;
    window->events = std::move(creation.events);
    windows_.push_back(window);
    post([this, window, done = std::move(creation.done)] { done(std::make_unique<Handle>(*this, window), std::nullopt); });
}

std::vector<std::shared_ptr<FakeWebViewHost::Window>> FakeWebViewHost::openWindows() const {
    std::vector<std::shared_ptr<Window>> open;
    for (const auto& window : windows_) {
        if (window->open) open.push_back(window);
    }
    return open;
}

std::shared_ptr<FakeWebViewHost::Window> FakeWebViewHost::openWindowTitled(const QString& title) const {
    for (const auto& window : windows_) {
        if (window->open && window->layout.title == title) return window;
    }
    return nullptr;
}

void FakeWebViewHost::requestUrl(const std::shared_ptr<Window>& window, const QString& url) {
    if (!window->open) return;
    post([window, url] {
        if (window->open && window->events.urlRequested) window->events.urlRequested(url);
    });
}

void FakeWebViewHost::userCloses(const std::shared_ptr<Window>& window) { closeWindow(window); }

void FakeWebViewHost::closeWindow(const std::shared_ptr<Window>& window) {
    if (!window->open) return;
    window->open = false;
    post([window] {
        if (window->events.closed) window->events.closed();
    });
}

void FakeWebViewHost::post(std::function<void()> event) {
    QMetaObject::invokeMethod(&context_, std::move(event), Qt::QueuedConnection);
}

void FakeWebViewHost::settle() {
    for (int round = 0; round < 10; ++round) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
