/*
 * Pins down how a NotificationContext stores, finds and derives values, and how Diagnostics passes
 * messages to its single shared sink. A lookup trims the key and ignores its case, asks the named
 * member first and the extras map second, and treats an empty value as missing. The sink is global
 * state, so the tests that install one by hand reset it to null before they end.
 */
#include "notification/Diagnostics.h"
#include "notification/NotificationContext.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "DiagnosticsCapture.h"

namespace notification {
namespace {

TEST(NotificationContext, NewContextIsEmpty) {
    const NotificationContext context;
    EXPECT_TRUE(context.empty());
    EXPECT_TRUE(context.availableKeys().empty());
    std::string out = "untouched";
    // A failed lookup must leave the output string as it was, so callers can preset a default.
    EXPECT_FALSE(context.tryGet("DeviceName", out));
    EXPECT_EQ(out, "untouched");
}

TEST(NotificationContext, NamedValuesAnswerTheirKeyInAnyCaseAndWithBlanks) {
    NotificationContext context;
    context.setDeviceName("d").setDeviceCategory("c").setApplicationName("a").setFilePath("/p").setFileName("f")
        .setProcessPath("/pp").setThreatName("t").setUserName(" ana ").setPolicyName("pol").setDestination("dst");
    // Keys are trimmed, values are not: " applicationname\t" finds its member, while the user name
    // " ana " comes back with its blanks.
    const std::pair<const char*, const char*> cases[] = {
        {"DeviceName", "d"},  {"DEVICECATEGORY", "c"}, {" applicationname\t", "a"}, {"FilePath", "/p"},
        {"filename", "f"},    {"ProcessPath", "/pp"},  {"ThreatName", "t"},         {"username", " ana "},
        {"PolicyName", "pol"}, {"Destination", "dst"},
    };
    for (const auto& [key, expected] : cases) {
        std::string out;
        EXPECT_TRUE(context.tryGet(key, out)) << key;
        EXPECT_EQ(out, expected) << key;
    }
    EXPECT_EQ(context.get("category", "fallback"), "fallback");  // no alias reaches a named member
}

TEST(NotificationContext, FreeValueUnderANamedKeyServesOnlyWhileTheMemberIsEmpty) {
    NotificationContext context;
    // set puts the value in extras under the trimmed, lower-case key and leaves the deviceName
    // member empty, which is why the later setDeviceName wins without erasing it.
    context.set("  DeviceName ", "x");
    EXPECT_EQ(context.extras.at("devicename"), "x");
    EXPECT_EQ(context.get("DEVICENAME", ""), "x");
    context.setDeviceName("named");
    EXPECT_EQ(context.get("DEVICENAME", ""), "named");
}

TEST(NotificationContext, EmptyKeysChangeNothingAndEmptyValuesCount) {
    NotificationContext context;
    context.set("", "v").set(" \t ", "v");
    EXPECT_TRUE(context.empty());
    std::string out;
    EXPECT_FALSE(context.tryGet("", out));
    EXPECT_FALSE(context.tryGet("  ", out));

    // An empty value is stored, so the context no longer counts as empty, yet tryGet and
    // availableKeys both pass over it.
    context.set("count", "");
    EXPECT_FALSE(context.tryGet("count", out));
    EXPECT_FALSE(context.empty());
    EXPECT_TRUE(context.availableKeys().empty());
}

TEST(NotificationContext, TypedSettersUseTheCForms) {
    NotificationContext context;
    // Numbers follow printf's %g with six significant digits: 1234567 is rounded to 1.23457e+06,
    // 3.0 loses its decimals, and the exponent form starts below 0.0001.
    const std::pair<double, const char*> numbers[] = {
        {0.5, "0.5"}, {3.0, "3"}, {1e20, "1e+20"}, {1234567.0, "1.23457e+06"}, {-0.25, "-0.25"}, {0.0001, "0.0001"},
        {0.00001, "1e-05"},
    };
    for (const auto& [number, expected] : numbers) {
        context.set("n", number);
        EXPECT_EQ(context.get("n", ""), expected) << number;
    }
    context.set("flag", false);
    EXPECT_EQ(context.get("flag", ""), "false");
    context.set("flag", true);
    EXPECT_EQ(context.get("flag", ""), "true");
    // A null C string becomes an empty value. The check reads extras directly because a lookup
    // would report an empty value as missing.
    context.set("text", static_cast<const char*>(nullptr));
    EXPECT_EQ(context.extras.at("text"), "");
    // A string literal converts to bool more readily than to std::string, so without a const char*
    // overload this would be stored as "true".
    context.set("text", "literal");
    EXPECT_EQ(context.get("text", ""), "literal");
}

TEST(NotificationContext, AvailableKeysListCanonicalNamesThenFreeKeys) {
    NotificationContext context;
    context.set("devicename", "x").set("zeta", "z").set("alpha", "a").set("empty", "");
    context.setFileName("f");
    // The free value under devicename makes DeviceName answerable, so the key is listed twice:
    // once under its canonical name and once among the sorted free keys. The key with the empty
    // value is left out.
    const std::vector<std::string> expected = {"DeviceName", "FileName", "alpha", "devicename", "zeta"};
    EXPECT_EQ(context.availableKeys(), expected);
}

TEST(NotificationContext, DeriveMissingValues) {
    struct Case {
        NotificationContext input;
        std::string fileName;
        std::string applicationName;
        std::string processPath;
    };
    std::vector<Case> cases;
    cases.push_back({NotificationContext().setFilePath("/Users/ana/Report.pdf"), "Report.pdf", "", ""});
    cases.push_back({NotificationContext().setProcessPath("/Applications/Foo.app/Contents/MacOS/Foo"), "", "Foo",
                     "/Applications/Foo.app/Contents/MacOS/Foo"});
    // An application name that is itself a path also fills the process path and stays unchanged;
    // the plain name "Safari" in the next case does not.
    cases.push_back({NotificationContext().setApplicationName("/usr/bin/curl"), "", "/usr/bin/curl", "/usr/bin/curl"});
    cases.push_back({NotificationContext().setApplicationName("Safari"), "", "Safari", ""});
    cases.push_back({NotificationContext().setFilePath("/a/b.txt").setFileName("kept"), "kept", "", ""});
    for (Case& c : cases) {
        // A free value under filename neither stops the derivation nor is overwritten by it: the
        // first case still gets Report.pdf in the member while extras keeps "extra".
        c.input.set("filename", "extra");
        c.input.deriveMissingValues();
        EXPECT_EQ(c.input.fileName, c.fileName);
        EXPECT_EQ(c.input.applicationName, c.applicationName);
        EXPECT_EQ(c.input.processPath, c.processPath);
        EXPECT_EQ(c.input.extras.at("filename"), "extra");
    }
}

TEST(Diagnostics, ReachesTheInstalledSinkWithItsLevel) {
    testing::DiagnosticsCapture capture;
    Diagnostics::info("i");
    Diagnostics::warn("w");
    Diagnostics::error("disk full");
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, DiagnosticLevel::Info);
    EXPECT_EQ(entries[1].level, DiagnosticLevel::Warning);
    EXPECT_EQ(entries[2].level, DiagnosticLevel::Error);
    EXPECT_EQ(entries[2].message, "disk full");
}

TEST(Diagnostics, WithoutSinkMessagesAreDroppedAndAThrowingSinkIsContained) {
    Diagnostics::setSink(nullptr);
    Diagnostics::error("nobody listens");
    Diagnostics::setSink([](DiagnosticLevel, const std::string&) { throw std::runtime_error("sink failed"); });
    EXPECT_NO_THROW(Diagnostics::error("x"));
    // An int is not a std::exception, so containing it takes a catch-all handler.
    Diagnostics::setSink([](DiagnosticLevel, const std::string&) { throw 42; });
    EXPECT_NO_THROW(Diagnostics::warn("x"));
    Diagnostics::setSink(nullptr);
}

TEST(Diagnostics, ASinkMayReplaceTheSinkWhileRunning) {
    std::vector<std::string> seen;
    // The running sink calls back into setSink and info, so Diagnostics must not hold a plain
    // mutex while it calls a sink. "nested" already reaches the second sink, because the
    // replacement takes effect at once.
    Diagnostics::setSink([&seen](DiagnosticLevel, const std::string& message) {
        seen.push_back("first:" + message);
        Diagnostics::setSink([&seen](DiagnosticLevel, const std::string& m) { seen.push_back("second:" + m); });
        Diagnostics::info("nested");
    });
    Diagnostics::info("a");
    Diagnostics::info("b");
    // Both sinks refer to the local vector, so the installed one has to go before the vector does.
    Diagnostics::setSink(nullptr);
    const std::vector<std::string> expected = {"first:a", "second:nested", "second:b"};
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace notification
