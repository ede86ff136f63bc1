// The host's web-view windows when their module cannot be loaded: every window fails with the
// reason, later and on the main loop, and the loading is not retried.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <optional>

#include "app/host/web_view_loader.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

namespace {

TEST(WebViewLoader, AMissingModuleFailsEachWindowWithTheReason) {
    QTemporaryDir dir;
    LoadedWebViewHost host(dir.path() + QStringLiteral("/Frameworks/libapp_webview.so"), [] { return false; });
    std::vector<std::optional<AppError>> errors;
    bool inside = false;
    for (int i = 0; i < 2; ++i) {
        inside = true;
        host.create({500, 600, QStringLiteral("t")}, {}, [&](std::unique_ptr<WebViewWindow> window, std::optional<AppError> error) {
            EXPECT_FALSE(inside);
            EXPECT_EQ(window, nullptr);
            errors.push_back(error);
        });
        inside = false;
    }
    ASSERT_TRUE(waitUntil([&] { return errors.size() == 2; }));
    for (const auto& error : errors) {
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->message().startsWith("web-view module not loaded: ")) << error->message();
    }
}

// As root the web engine's sandbox cannot start: no module is loaded and each window fails with
// the reason (not a loading error).
TEST(WebViewLoader, AsRootNoModuleIsLoadedAndEachWindowSaysWhy) {
    QTemporaryDir dir;
    LoadedWebViewHost host(dir.path() + QStringLiteral("/Frameworks/libapp_webview.so"), [] { return true; });
    std::optional<AppError> failure;
    bool answered = false;
    host.create({500, 600, QStringLiteral("t")}, {}, [&](std::unique_ptr<WebViewWindow> window, std::optional<AppError> error) {
        EXPECT_EQ(window, nullptr);
        failure = error;
        answered = true;
    });
    ASSERT_TRUE(waitUntil([&] { return answered; }));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->message(), "web-view module not loaded: sign-in pages are not shown while the app runs as root "
                                  "(the web engine's sandbox cannot start as root)");
}

}  // namespace
