// getMessage from many threads while templates load, and while the diagnostics sink changes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "TemplateFiles.h"
#include "notification/Diagnostics.h"
#include "notification/NotificationService.h"

namespace notification {
namespace {

// Eight reader threads render messages from one NotificationService while the main thread rewrites
// and reloads the English templates, flips the preferred language and swaps the diagnostics sink.
// Readers record trouble in atomic counters, and the main thread checks those after joining them.
// The Hindi file is written once, so the closing assertions can tell the last English load from
// the untouched Hindi one by the number in the title.
constexpr int kThreads = 8;

// The tag ties a text to the load it came from: "en" and 3 give the title "USB en3". ScreenLocked
// has no entry, so it has to go through GenericNotification and warn.
std::string templateFile(const std::string& language, int generation) {
    const std::string tag = language + std::to_string(generation);
    return R"({"language": ")" + language + R"(", "notifications": {
        "UsbStorageBlocked": {"severity": "Blocked", "title": "USB )" + tag + R"(",
                              "body": "Device {DeviceName|device|truncate:20} blocked )" + tag + R"("},
        "FileCopyBlocked": {"title": "Copy )" + tag + R"(", "body": "{FileName|truncateMiddle:12} )" + tag + R"("},
        "GenericNotification": {"title": "Notice )" + tag + R"("}}})";
}

TEST(NotificationConcurrency, EightReadersWhileTheStoreLoads) {
    testing::TemplateFolder folder;
    folder.write("notifications.en.json", templateFile("en", 0));
    folder.write("notifications.hi.json", templateFile("hi", 0));

    std::atomic<int> diagnosticCount{0};
    Diagnostics::setSink([&diagnosticCount](DiagnosticLevel, const std::string&) { diagnosticCount.fetch_add(1); });

    NotificationService service;
    std::atomic<bool> loading{true};
    std::atomic<int> started{0};
    std::vector<std::thread> readers;
    std::atomic<int> badMessages{0};
    std::atomic<long> rendered{0};
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([&, t] {
            NotificationContext context;
            context.setDeviceName("SanDisk Cruzer USB Device").setFilePath("/Users/ana/quarterly-report.pdf");
            // Even threads pass no language and so follow the preferred one as it changes; odd
            // threads ask for Hindi.
            const char* language = (t % 2 == 0) ? "" : "hi";
            started.fetch_add(1);
            const auto renderRound = [&] {
                for (const auto type : {NotificationType::UsbStorageBlocked, NotificationType::FileCopyBlocked,
                                        NotificationType::ScreenLocked, NotificationType::Unknown}) {
                    const NotificationMessage message = service.getMessage(type, context, language);
                    // Even a fallback message must carry the requested type. Before the first load
                    // the store is empty, and the readable type name supplies the text.
                    if (message.toSingleLine().empty() || message.type != type) badMessages.fetch_add(1);
                    rendered.fetch_add(1);
                }
            };
            while (loading.load()) renderRound();
            for (int round = 0; round < 50; ++round) renderRound();  // and a few on the final state
        });
    }

    // Bounded wait for the readers to start, then load repeatedly under them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < kThreads && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    for (int generation = 1; generation <= 20; ++generation) {
        folder.write("notifications.en.json", templateFile("en", generation));
        EXPECT_TRUE(service.loadTemplates(folder.path()).ok);
        // The swap happens while readers may be emitting warnings through the old sink.
        if (generation == 10) Diagnostics::setSink([](DiagnosticLevel, const std::string&) {});
        service.setPreferredLanguage(generation % 2 == 0 ? "hi" : "en");
    }
    // Generation 20 is even and left "hi" preferred; without this line the first title check below
    // would see "USB hi0".
    service.setPreferredLanguage("en");
    loading.store(false);
    for (std::thread& reader : readers) reader.join();
    Diagnostics::setSink(nullptr);

    EXPECT_EQ(badMessages.load(), 0);
    EXPECT_GT(rendered.load(), 0);
    EXPECT_GT(diagnosticCount.load(), 0);  // ScreenLocked has no template: warnings were emitted

    NotificationContext context;
    context.setDeviceName("X");
    EXPECT_EQ(service.getMessage(NotificationType::UsbStorageBlocked, context, "").title, "USB en20");
    EXPECT_EQ(service.getMessage(NotificationType::UsbStorageBlocked, context, "hi").title, "USB hi0");
}

}  // namespace
}  // namespace notification
