// The template files that ship with the daemon.

#include <gtest/gtest.h>

#include <filesystem>

#include "DiagnosticsCapture.h"
#include "TemplateFiles.h"
#include "notification/BundledTemplates.h"
#include "notification/JsonNotificationTemplateStore.h"
#include "notification/NotificationService.h"
#include "notification/TextFormat.h"

#ifndef ZEPH_SHIPPED_NOTIFICATIONS_DIR
#error "ZEPH_SHIPPED_NOTIFICATIONS_DIR must name agent/resources/notifications"
#endif

namespace notification {
namespace {

using testing::DiagnosticsCapture;

const std::string kShipped = ZEPH_SHIPPED_NOTIFICATIONS_DIR;

TEST(ShippedTemplates, LoadWithoutAnyWarning) {
    DiagnosticsCapture diagnostics;
    NotificationService service;
    const TemplateLoadResult result = service.loadTemplates(kShipped);
    EXPECT_TRUE(result.ok);
    // 80 stands for 40 keys in each of the two files. Adding a template to both languages changes
    // this number, here and in the last test.
    EXPECT_EQ(result.toString(), "files=2 failed=0 templates=80");
    // Loading reports one entry at Info level. A warning would come on top of it and break the
    // count.
    ASSERT_EQ(diagnostics.entries().size(), 1u) << diagnostics.messages().back();
    EXPECT_EQ(diagnostics.entries()[0].level, DiagnosticLevel::Info);
    EXPECT_EQ(service.availableLanguages(), (std::vector<std::string>{"en", "hi"}));
}

TEST(ShippedTemplates, EveryKindHasATitleAndABodyInBothLanguages) {
    DiagnosticsCapture diagnostics;
    NotificationService service;
    ASSERT_TRUE(service.loadTemplates(kShipped).ok);
    // Drops the entry made by loading, so the check after the loops sees only what getMessage()
    // reports.
    diagnostics.clear();

    for (const char* language : {"en", "hi"}) {
        for (std::int32_t value = 0; value < kNotificationTypeCount; ++value) {
            const auto type = static_cast<NotificationType>(value);
            // Without a context the placeholders have no values. The texts must still come out
            // without stray braces or double spaces, so the wording around a placeholder has to
            // work when it is empty.
            for (const bool withContext : {false, true}) {
                NotificationContext context;
                if (withContext) {
                    context.setDeviceName("USB\\VID_0781&PID_5567\\123").setApplicationName("Foo").setFileName(
                        "Report <Q1>.pdf").setThreatName("EICAR").setPolicyName("Finance").setDestination("share");
                }
                const NotificationMessage message = service.getMessage(type, context, language);
                const std::string where = toString(type) + "/" + language + (withContext ? "/context" : "");
                EXPECT_FALSE(message.title.empty()) << where;
                EXPECT_FALSE(message.body.empty()) << where;
                EXPECT_EQ(message.language, language) << where;
                // Unknown has a title and a body like the others, but its message is still marked
                // as a fallback.
                EXPECT_EQ(message.isFallback, type == NotificationType::Unknown) << where;
                EXPECT_EQ(message.body.find('{'), std::string::npos) << where << ": " << message.body;
                EXPECT_EQ(message.body.find("  "), std::string::npos) << where << ": " << message.body;
                // toWide() returns an empty string for invalid UTF-8. An empty body would give the
                // same result, which the check on message.body above rules out.
                EXPECT_FALSE(format::toWide(message.body).empty()) << where;  // valid UTF-8
            }
        }
    }
    EXPECT_TRUE(diagnostics.entries().empty()) << diagnostics.messages().front();
}

// Each file goes into a store of its own, so the languages can be compared key by key. A
// translator may change the wording, but not the severity, the icon or the placeholders of one
// file alone.
TEST(ShippedTemplates, BothLanguagesAgreeOnSeverityIconAndPlaceholders) {
    JsonNotificationTemplateStore english;
    JsonNotificationTemplateStore hindi;
    ASSERT_TRUE(english.loadFromFile(kShipped + "/notifications.en.json").ok);
    ASSERT_TRUE(hindi.loadFromFile(kShipped + "/notifications.hi.json").ok);
    EXPECT_EQ(english.keys(), hindi.keys());
    for (const std::string& key : english.keys()) {
        NotificationTemplate en;
        NotificationTemplate hi;
        ASSERT_TRUE(english.find(key, en));
        // Differing key lists do not end the test above, so this assertion stops it at the first
        // key that the Hindi file lacks, before an unfilled template is compared.
        ASSERT_TRUE(hindi.find(key, hi)) << key;
        EXPECT_EQ(en.severity, hi.severity) << key;
        EXPECT_EQ(en.icon, hi.icon) << key;
        EXPECT_EQ(en.placeholders, hi.placeholders) << key;
        EXPECT_EQ(en.localized.count("en"), 1u) << key;
        EXPECT_EQ(hi.localized.count("hi"), 1u) << key;
    }
}

TEST(ShippedTemplates, FileNamesOfTheEventAreShownAsPlainText) {
    NotificationService service;
    ASSERT_TRUE(service.loadTemplates(kShipped).ok);
    NotificationContext context;
    context.setFileName("<img src=x onerror=alert(1)>.pdf");
    const NotificationMessage message = service.getMessage(NotificationType::FileAccessBlocked, context, "");
    // Holds for the whole body, so the template's own wording may not contain "<" either. The next
    // check shows that the file name was escaped and not simply dropped.
    EXPECT_EQ(message.body.find('<'), std::string::npos) << message.body;
    EXPECT_NE(message.body.find("&lt;img src=x onerror=alert(1)&gt;.pdf"), std::string::npos) << message.body;
}

TEST(ShippedTemplates, AreFoundBesideTheExecutable) {
    // The layout the installer produces: the daemon and its "notifications" folder side by side.
    testing::TemplateFolder install;
    // The target folder already exists, so the files are copied into it. Without the recursive
    // option subfolders are left out, which means the templates must lie directly in the shipped
    // folder.
    std::filesystem::copy(kShipped, install.path());
    // No file is created at the "zeph" path, so the search has to work from the folder in that
    // path.
    const BundleLocations where{install.rootPath() + "/zeph", ""};
    const std::string folder = locateBundledNotificationsDir(where);
    EXPECT_EQ(folder, install.path());
    NotificationService service;
    EXPECT_EQ(service.loadTemplates(folder).templates, 80u);
}

}  // namespace
}  // namespace notification
