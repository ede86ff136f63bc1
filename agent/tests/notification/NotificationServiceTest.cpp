/*
 * Checks NotificationService from loading templates to the finished message, comparing texts,
 * flags and diagnostics exactly. getMessage tries the template of the requested type, then
 * GenericNotification, then a readable form of the type name, and turns an exception into a
 * minimal message. Title and body each look for a language along a chain built from the requested,
 * preferred and default languages. Most tests share a fixture that captures diagnostics; others
 * plug in their own store or renderer, call the static helpers, or fork a child process to
 * exercise the singleton during exit.
 */
#include "notification/NotificationService.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "DiagnosticsCapture.h"
#include "TemplateFiles.h"
#include "notification/JsonNotificationTemplateStore.h"
#include "notification/PlaceholderTemplateRenderer.h"

namespace notification {
namespace {

using testing::DiagnosticsCapture;
using testing::TemplateFolder;
using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so templates and language settings do not carry
// over. The capture is declared before the service, so it exists first and is destroyed last.
class TextService : public ::testing::Test {
protected:
    // Clears the capture after loading, so a test sees just the diagnostics of its own getMessage
    // calls. A failed ASSERT_TRUE returns from this helper alone; the calling test still runs on.
    void load(const std::string& json) {
        const TemplateLoadResult result = service.loadTemplatesFromString(json, "test");
        ASSERT_TRUE(result.ok) << result.toString();
        diagnostics.clear();
    }

    DiagnosticsCapture diagnostics;
    NotificationService service;
};

TEST_F(TextService, EmptyStoreGivesTheReadableTypeNameAndWarns) {
    // With no template there is no language to report, so the message carries the default "en",
    // and severity and icon stay at Info.
    const NotificationMessage message = service.getMessage(NotificationType::WebcamBlocked, nullptr, "");
    EXPECT_EQ(message.type, NotificationType::WebcamBlocked);
    EXPECT_EQ(message.title, "Webcam blocked");
    EXPECT_EQ(message.body, "");
    EXPECT_EQ(message.severity, NotificationSeverity::Info);
    EXPECT_EQ(message.icon, NotificationIcon::Info);
    EXPECT_TRUE(message.isFallback);
    EXPECT_EQ(message.language, "en");
    EXPECT_EQ(message.toSingleLine(), "Webcam blocked");
    EXPECT_EQ(diagnostics.messages(), (Strings{"[notification] no template for WebcamBlocked; using the generic fallback"}));
    EXPECT_EQ(diagnostics.entries()[0].level, DiagnosticLevel::Warning);
}

TEST_F(TextService, UnknownTypeUsesTheFallbackSilently) {
    // The store does hold a template named Unknown, but getMessage must not use it for this type,
    // nor warn about a missing one.
    load(R"({"notifications": {"Unknown": {"title": "never used"}}})");
    const NotificationMessage message = service.getMessage(NotificationType::Unknown, nullptr, "");
    EXPECT_EQ(message.title, "Unknown");
    EXPECT_TRUE(message.isFallback);
    EXPECT_TRUE(diagnostics.entries().empty());
}

TEST_F(TextService, OutOfRangeTypeIsAnUnnamedType) {
    // 40 has no enumerator name to make readable, so the title becomes plain "Notification". The
    // number itself is handed back unchanged in the message.
    const NotificationMessage message = service.getMessage(static_cast<NotificationType>(40), nullptr, "");
    EXPECT_EQ(message.title, "Notification");
    EXPECT_EQ(static_cast<int>(message.type), 40);
    EXPECT_EQ(diagnostics.messages(), (Strings{"[notification] no template for <unnamed type>; using the generic fallback"}));
}

TEST_F(TextService, RendersTheTypesOwnTemplate) {
    load(R"({"notifications": {"UsbStorageBlocked": {"severity": "Blocked", "icon": "Usb", "iconGlyph": "usb-glyph",
        "title": "USB storage blocked", "body": "The USB storage device {DeviceName|device} was blocked."}}})");
    NotificationContext context;
    context.setDeviceName("SanDisk Cruzer USB Device");
    // The device formatter shortens "SanDisk Cruzer USB Device" to "SanDisk Cruzer". When the name
    // is missing, as in the last check, one of the two spaces around the placeholder goes as well,
    // so no double blank remains.
    const NotificationMessage message = service.getMessage(NotificationType::UsbStorageBlocked, context, "");
    EXPECT_EQ(message.title, "USB storage blocked");
    EXPECT_EQ(message.body, "The USB storage device SanDisk Cruzer was blocked.");
    EXPECT_EQ(message.severity, NotificationSeverity::Blocked);
    EXPECT_EQ(message.icon, NotificationIcon::Usb);
    EXPECT_EQ(message.iconGlyph, "usb-glyph");
    EXPECT_EQ(message.language, "en");
    EXPECT_FALSE(message.isFallback);
    EXPECT_TRUE(diagnostics.entries().empty());

    // Without a device name the sentence still reads.
    EXPECT_EQ(service.getMessage(NotificationType::UsbStorageBlocked, nullptr, "").body,
              "The USB storage device was blocked.");
}

TEST_F(TextService, LanguageChoiceForTitleAndBody) {
    load(R"({"notifications": {
        "FileAccessBlocked": {"title": {"hi": "hi-title"}, "body": {"hi": "hi-body"}},
        "FileCopyBlocked": {"title": {"en": "en-title", "hi": "hi-title"}, "body": {"hi": "hi-body", "zz": "zz-body"}},
        "FileUploadBlocked": {"title": {"en": "en-title", "hi": "hi-title"}, "body": {"en": "en-body", "hi": "hi-body"}}}})");
    // The chain for an empty request is just "en", which this template lacks, so the available
    // Hindi text is used. That does not count as a fallback, since the text is still the type's
    // own.
    const NotificationMessage onlyHindi = service.getMessage(NotificationType::FileAccessBlocked, nullptr, "");
    EXPECT_EQ(onlyHindi.title, "hi-title");
    EXPECT_EQ(onlyHindi.language, "hi");
    EXPECT_FALSE(onlyHindi.isFallback);

    // Title and body choose separately: the title has English, the body does not and takes "hi"
    // ahead of "zz". The message reports the body's language here, whereas the generic template
    // further down reports the title's.
    const NotificationMessage mixed = service.getMessage(NotificationType::FileCopyBlocked, nullptr, "");
    EXPECT_EQ(mixed.title, "en-title");
    EXPECT_EQ(mixed.body, "hi-body");
    EXPECT_EQ(mixed.language, "hi");

    // The request is normalised to "hi-in", has no text there and goes on to "hi". The unknown
    // "fr" below ends at English instead.
    const NotificationMessage asked = service.getMessage(NotificationType::FileUploadBlocked, nullptr, " HI_in ");
    EXPECT_EQ(asked.title, "hi-title");
    EXPECT_EQ(asked.body, "hi-body");
    EXPECT_EQ(asked.language, "hi");
    EXPECT_EQ(service.getMessage(NotificationType::FileUploadBlocked, nullptr, "fr").body, "en-body");
}

TEST_F(TextService, ATemplateThatRendersEmptyFallsBackToTheGenericText) {
    // The context holds no file name, so title and body both render to nothing, which sends
    // getMessage on to the generic template. Severity, icon, glyph and language then come from
    // that template, while the type stays the requested one.
    load(R"({"notifications": {
        "FileEncrypted": {"title": "{FileName}", "body": "{FileName|upper}"},
        "GenericNotification": {"severity": "Warning", "icon": "Shield", "iconGlyph": "g",
                                "body": {"hi": "generic {DeviceName}"}}}})");
    NotificationContext context;
    context.setDeviceName("Disk");
    const NotificationMessage message = service.getMessage(NotificationType::FileEncrypted, context, "");
    EXPECT_TRUE(message.isFallback);
    EXPECT_EQ(message.type, NotificationType::FileEncrypted);
    // The generic template has no title, and because its body has text, the readable type name is
    // not put in its place.
    EXPECT_EQ(message.title, "");
    EXPECT_EQ(message.body, "generic Disk");
    EXPECT_EQ(message.severity, NotificationSeverity::Warning);
    EXPECT_EQ(message.icon, NotificationIcon::Shield);
    EXPECT_EQ(message.iconGlyph, "g");
    EXPECT_EQ(message.language, "hi");
    EXPECT_EQ(message.toSingleLine(), "generic Disk");
    EXPECT_EQ(diagnostics.messages(), (Strings{"[notification] template FileEncrypted rendered to an empty message"}));
}

TEST_F(TextService, ATemplateWithoutTextWarnsAndFallsBack) {
    // Defaults for placeholders do not count as text. No generic template is loaded either, so the
    // title comes from the type name.
    load(R"({"notifications": {"ScreenLocked": {"defaults": {"x": {"hi": "y"}}}}})");
    const NotificationMessage message = service.getMessage(NotificationType::ScreenLocked, nullptr, "");
    EXPECT_EQ(message.title, "Screen locked");
    EXPECT_TRUE(message.isFallback);
    EXPECT_EQ(diagnostics.messages(), (Strings{"[notification] template ScreenLocked has no text in any language"}));
}

TEST_F(TextService, UnknownFormattersAreReportedOnceForTitleAndBody) {
    // An unknown formatter passes the value through, so the title is still "HP". "nosuch" stands
    // in both title and body but is named once, because the unknown names of both are merged into
    // one warning.
    load(R"({"notifications": {"PrinterBlocked": {"title": "{DeviceName|nosuch}", "body": "b {DeviceName|nosuch|other}"}}})");
    NotificationContext context;
    context.setDeviceName("HP");
    const NotificationMessage message = service.getMessage(NotificationType::PrinterBlocked, context, "");
    EXPECT_EQ(message.title, "HP");
    EXPECT_FALSE(message.isFallback);
    EXPECT_EQ(diagnostics.messages(),
              (Strings{"[notification] template PrinterBlocked uses unknown formatter(s): nosuch, other"}));
}

TEST_F(TextService, TheCallersContextIsCopiedAndDerived) {
    load(R"({"notifications": {"FileCopyBlocked": {"body": "{FileName} by {ApplicationName}"}}})");
    NotificationContext context;
    context.setFilePath("/Users/ana/Report.pdf").setProcessPath("/Applications/Foo.app/Contents/MacOS/Foo");
    EXPECT_EQ(service.getMessage(NotificationType::FileCopyBlocked, context, "").body, "Report.pdf by Foo");
    // The file and application names were derived for rendering, but the caller's object must stay
    // as it was, so it can be reused for another call.
    EXPECT_EQ(context.fileName, "");
    EXPECT_EQ(context.applicationName, "");
}

TEST_F(TextService, GenericTemplateServesMissingKindsInTheChosenLanguage) {
    load(R"({"notifications": {"GenericNotification": {"title": {"en": "Notice", "hi": "suchana"}, "body": "Something happened to {DeviceName}."}}})");
    NotificationContext context;
    context.setDeviceName("Camera");
    // EthernetBlocked has no template. The generic title exists in Hindi, while the plain body
    // string belongs to the file's language, English here, and is reached through the end of the
    // chain.
    const NotificationMessage message = service.getMessage(NotificationType::EthernetBlocked, context, "hi");
    EXPECT_EQ(message.title, "suchana");
    EXPECT_EQ(message.body, "Something happened to Camera.");
    EXPECT_EQ(message.language, "hi");  // the title's language
    EXPECT_TRUE(message.isFallback);
}

// Throws either a std::exception or an int, so that both failure paths of getMessage can be driven
// with one class.
class ThrowingRenderer : public ITemplateRenderer {
public:
    explicit ThrowingRenderer(bool standard) : standard_(standard) {}
    std::string render(const std::string&, const NotificationContext&, const PlaceholderDefaults&,
                       RenderStats*) const override {
        if (standard_) throw std::runtime_error("boom");
        throw 7;
    }

private:
    bool standard_;
};

TEST(TextServiceFailures, ExceptionsBecomeAMinimalMessage) {
    DiagnosticsCapture diagnostics;
    for (const bool standard : {true, false}) {
        diagnostics.clear();
        auto store = std::make_shared<JsonNotificationTemplateStore>();
        store->loadFromString(R"({"notifications": {"WifiBlocked": {"title": "t", "body": "b"}}})", "s");
        // The store is filled directly rather than through the service; anything reported on the
        // way must not mix with the messages compared below.
        diagnostics.clear();
        NotificationService service(store, std::make_shared<ThrowingRenderer>(standard));
        const NotificationMessage message = service.getMessage(NotificationType::WifiBlocked, nullptr, "hi");
        EXPECT_EQ(message.title, "Wifi blocked");
        EXPECT_EQ(message.body, "");
        // Hindi was requested, but the minimal message is built without templates and reports the
        // default language.
        EXPECT_EQ(message.language, "en");
        EXPECT_TRUE(message.isFallback);
        EXPECT_EQ(diagnostics.messages(),
                  (Strings{standard ? "[notification] getMessage failed: boom"
                                    : "[notification] getMessage failed with an unknown exception"}));
        EXPECT_EQ(diagnostics.entries()[0].level, DiagnosticLevel::Error);
    }
}

// A store that holds nothing and is not a JsonNotificationTemplateStore. Its odd language "xx"
// shows that availableLanguages asks the store it was given.
class FixedStore : public INotificationTemplateStore {
public:
    bool find(const std::string&, NotificationTemplate&) const override { return false; }
    std::vector<std::string> keys() const override { return {}; }
    std::vector<std::string> languages() const override { return {"xx"}; }
    std::uint64_t size() const override { return 0; }
};

TEST(TextServiceFailures, OnlyAJsonStoreLoads) {
    DiagnosticsCapture diagnostics;
    // A null renderer is replaced by one that accepts formatters, as the registerFormatter check
    // below shows.
    NotificationService service(std::make_shared<FixedStore>(), nullptr);
    const Strings expected = {"the configured template store does not load from JSON"};
    EXPECT_EQ(service.loadTemplates("/anywhere").errors, expected);
    EXPECT_EQ(service.loadTemplatesFromString("{}", "s").errors, expected);
    // Both load calls failed, and each reported the error once, hence two.
    EXPECT_EQ(diagnostics.count("[notification] the configured template store does not load from JSON"), 2u);
    EXPECT_EQ(service.availableLanguages(), (Strings{"xx"}));
    EXPECT_TRUE(service.registerFormatter("x", [](const std::string& v, const std::string&) { return v; }));

    // The formatter is refused here because the custom renderer offers no way to register one.
    NotificationService custom(nullptr, std::make_shared<ThrowingRenderer>(true));
    EXPECT_FALSE(custom.registerFormatter("x", [](const std::string& v, const std::string&) { return v; }));
}

TEST_F(TextService, LoadTemplatesFromAFolderOrAFileAndReports) {
    TemplateFolder folder;
    const std::string en = folder.write("notifications.en.json", R"({"notifications": {"WifiBlocked": {"title": "w"}}})");
    folder.write("notifications.hi.json", R"({"language": "hi", "notifications": {"WifiBlocked": {"title": "v"}}})");

    const TemplateLoadResult result = service.loadTemplates(folder.path());
    EXPECT_TRUE(result.ok);
    // The report counts the templates read from each file, so WifiBlocked in two languages makes
    // two. templateCount counts distinct keys after merging, which gives one.
    EXPECT_EQ(diagnostics.messages(),
              (Strings{"[notification] loaded templates from " + folder.path() + ": files=2 failed=0 templates=2"}));
    EXPECT_EQ(diagnostics.entries()[0].level, DiagnosticLevel::Info);
    EXPECT_TRUE(service.isLoaded());
    EXPECT_EQ(service.templateCount(), 1u);
    EXPECT_EQ(service.availableLanguages(), (Strings{"en", "hi"}));

    diagnostics.clear();
    EXPECT_TRUE(service.loadTemplates(en).ok);  // a single file merges too
    EXPECT_EQ(service.templateCount(), 1u);

    diagnostics.clear();
    const std::string missing = folder.path() + "/missing.json";
    EXPECT_FALSE(service.loadTemplates(missing).ok);
    // The order matters: the store's own complaint comes first, then the summary that repeats it
    // in its error list.
    const auto messages = diagnostics.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "[notification] cannot open " + missing);
    EXPECT_EQ(messages[1], "[notification] failed to load templates from " + missing +
                               ": files=0 failed=1 templates=0 errors=[cannot open " + missing + "]");
    EXPECT_EQ(diagnostics.entries()[1].level, DiagnosticLevel::Error);
}

TEST_F(TextService, DefaultTemplatesComeFromTheCurrentDirectory) {
    TemplateFolder folder;
    folder.write("n.json", R"({"notifications": {"ScreenLocked": {"title": "s"}}})");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.rootPath());
    // The expected path is built from current_path() and not from the folder's own path, because
    // the system may return a resolved form, for instance where the temporary directory is a
    // symbolic link.
    EXPECT_EQ(NotificationService::defaultTemplateDirectory(),
              (std::filesystem::current_path() / "notifications").string());
    EXPECT_TRUE(service.loadDefaultTemplates().ok);
    // The working directory belongs to the whole process, so it must be restored for later tests.
    // The checks above use EXPECT, which lets a failing test still get here.
    std::filesystem::current_path(previous);
}

TEST_F(TextService, LanguageChain) {
    // Tags are trimmed, lower-cased and given hyphens, and each is followed by its part before the
    // hyphen: "pt_BR" gives "pt-br", then "pt". "-x" has nothing before its hyphen, so it adds no
    // shorter form.
    const std::pair<const char*, Strings> cases[] = {
        {"", {"en"}},
        {" EN_GB ", {"en-gb", "en"}},
        {"-x", {"-x", "en"}},
        {"hi", {"hi", "en"}},
        {"pt_BR", {"pt-br", "pt", "en"}},
    };
    for (const auto& [requested, expected] : cases) EXPECT_EQ(service.languageChain(requested), expected) << requested;

    service.setPreferredLanguage("hi_IN");
    service.setDefaultLanguage("FR");
    // The requested language comes first, then the preferred, then the default, and "en" closes
    // the chain. A tag already listed is skipped: asking for "hi" gives "hi", then "hi-in" from
    // the preferred language, and "hi" is not added again.
    EXPECT_EQ(service.languageChain("de_AT"), (Strings{"de-at", "de", "hi-in", "hi", "fr", "en"}));
    EXPECT_EQ(service.languageChain("hi"), (Strings{"hi", "hi-in", "fr", "en"}));
}

TEST_F(TextService, LanguageSetters) {
    EXPECT_EQ(service.preferredLanguage(), "en");
    EXPECT_EQ(service.defaultLanguage(), "en");
    service.setDefaultLanguage("fr");
    // A blank preferred language gives way to the default, "fr" at this point.
    service.setPreferredLanguage(" \t");
    EXPECT_EQ(service.preferredLanguage(), "fr");
    service.setPreferredLanguage(" HI_in ");
    EXPECT_EQ(service.preferredLanguage(), "hi-in");
    // A blank default goes back to "en" and leaves the preferred language alone.
    service.setDefaultLanguage("  ");
    EXPECT_EQ(service.defaultLanguage(), "en");
    EXPECT_EQ(service.preferredLanguage(), "hi-in");
}

TEST(TextServiceHelpers, HumanizeTypeName) {
    // Each capital after the first character starts a new lower-case word, and digits do not:
    // "aB1C" becomes "a b1 c". The first character keeps its case.
    const std::pair<const char*, const char*> cases[] = {
        {"ApplicationBlocked", "Application blocked"},
        {"UsbStorageReadOnly", "Usb storage read only"},
        {"Unknown", "Unknown"},
        {"", ""},
        {"aB1C", "a b1 c"},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(NotificationService::humanizeTypeName(name), expected);
}

TEST(TextServiceHelpers, SelectLocalizedLeavesTheLanguageAloneWhenNothingFits) {
    NotificationTemplate t;
    t.localized["de"].title = "de";
    t.localized["fr"].body = "fr";
    std::string language = "unchanged";
    // The flag picks the field that must have text: true for the title, false for the body. No
    // "en" entry exists, so the search takes "de", the one language with a title.
    EXPECT_EQ(NotificationService::selectLocalized(t, {"en"}, true, language), &t.localized["de"]);
    EXPECT_EQ(language, "de");
    EXPECT_EQ(NotificationService::selectLocalized(t, {"fr", "de"}, false, language), &t.localized["fr"]);
    EXPECT_EQ(language, "fr");
    NotificationTemplate none;
    // Indexing the map creates an "en" entry with empty texts. The language is present but has
    // nothing to show, so the result is null and the output stays untouched.
    none.localized["en"];
    language = "unchanged";
    EXPECT_EQ(NotificationService::selectLocalized(none, {"en"}, true, language), nullptr);
    EXPECT_EQ(language, "unchanged");
}

TEST(TextServiceSingleton, IsOneObject) {
    EXPECT_EQ(&NotificationService::getInstance(), &NotificationService::getInstance());
}

// Runs in a forked child, so a crash or hang during exit shows up in the child's status and does
// not take the test program down.
TEST(TextServiceSingleton, SurvivesWorkersThatRenderWhileTheProcessExits) {
    // The daemon's workers are detached and still render while `exit` runs the destructors.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        NotificationService& service = NotificationService::getInstance();
        service.loadTemplatesFromString(R"({"notifications": {"WifiBlocked": {"title": "t", "body": "{DeviceName}"}}})",
                                        "exit-test");
        // The detached threads refer to this local. That holds because std::exit does not unwind
        // the stack, so the counter stays alive until the process ends.
        std::atomic<int> rendered{0};
        for (int i = 0; i < 4; ++i) {
            std::thread([&service, &rendered] {
                NotificationContext context;
                context.setDeviceName("d");
                while (true) {
                    // The two calls cover a rendered template and the fallback with its warning,
                    // so Diagnostics is in use during exit as well.
                    service.getMessage(NotificationType::WifiBlocked, context, "");
                    service.getMessage(NotificationType::ScreenLocked, context, "");
                    rendered.fetch_add(1);
                }
            }).detach();
        }
        while (rendered.load() < 100) std::this_thread::yield();
        // Static destructors run here while four threads keep rendering, so a singleton destroyed
        // at this point would be used after its end. Leaving through exit also keeps the child
        // from returning into GoogleTest and running the remaining tests a second time.
        std::exit(0);
    }
    int status = 0;
    pid_t done = 0;
    // Polls without blocking for about 30 seconds, 3000 rounds of 10 ms, since a plain waitpid
    // would hang along with a child that deadlocks on its way out.
    for (int waited = 0; waited < 3000 && done == 0; ++waited) {
        done = ::waitpid(child, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child that is still running is killed and then waited for, so neither a busy process nor a
    // zombie is left behind.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child did not exit";
    }
    // A crash ends the child by a signal and makes WIFEXITED false. WTERMSIG has a meaning only
    // after WIFSIGNALED, hence the inner test.
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace notification
