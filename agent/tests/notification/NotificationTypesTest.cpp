/*
 * Checks the notification enums against their text forms and the narrow and wide strings of a
 * message. The enum tests go from value to name and back, and also feed in numbers and texts that
 * match nothing: the name is then empty, and the parsed value is Unknown or the fallback the
 * caller passed. The message tests set title and body directly and compare what the string methods
 * return. The tests share no state, so their order does not matter.
 */
#include "coreUtility/EnumNames.h"
#include "notification/NotificationMessage.h"
#include "notification/NotificationTypes.h"

#include <gtest/gtest.h>

#include <cctype>

namespace notification {
namespace {

// Counts up from 0, so the kinds must be numbered without gaps below kNotificationTypeCount. A
// kind without a name stops the test at the assertion, which prints the number because there is no
// name to show.
TEST(NotificationType, EveryKindRoundTripsThroughItsTextFormInAnyCase) {
    for (std::int32_t value = 0; value < kNotificationTypeCount; ++value) {
        const auto type = static_cast<NotificationType>(value);
        const std::string name = toString(type);
        ASSERT_FALSE(name.empty()) << value;
        EXPECT_EQ(notificationTypeFromString(name), type) << name;
        std::string lower = name;
        std::string upper = name;
        // std::tolower and std::toupper are undefined for negative values other than EOF, which a
        // plain char can hold, hence the cast to unsigned char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(notificationTypeFromString(lower), type) << lower;
        EXPECT_EQ(notificationTypeFromString(upper), type) << upper;
    }
}

// A round trip alone would still pass if two names were swapped in both directions, so a sample of
// names is spelled out here. The two numbers at the end catch a kind inserted earlier that shifts
// the ones after it.
TEST(NotificationType, TextFormsFollowTheNumbering) {
    const std::pair<NotificationType, const char*> cases[] = {
        {NotificationType::Unknown, "Unknown"},
        {NotificationType::ApplicationBlocked, "ApplicationBlocked"},
        {NotificationType::NetworkShareFromAccessBlocked, "NetworkShareFromAccessBlocked"},
        {NotificationType::UsbStorageReadOnly, "UsbStorageReadOnly"},
        {NotificationType::InitialScanCompleted, "InitialScanCompleted"},
        {NotificationType::PolicyUpdated, "PolicyUpdated"},
        {NotificationType::ServiceStopped, "ServiceStopped"},
    };
    for (const auto& [type, name] : cases) EXPECT_EQ(toString(type), name);
    EXPECT_EQ(static_cast<int>(NotificationType::UsbStorageBlocked), 14);
    EXPECT_EQ(static_cast<int>(NotificationType::PolicyUpdated), 31);
}

// Unknown is both a kind with its own name and the answer for text that matches nothing, so the
// result alone does not tell a caller which of the two happened.
TEST(NotificationType, ParserNeitherTrimsNorSplitsNorAcceptsNumbers) {
    const std::pair<const char*, NotificationType> cases[] = {
        {"applicationblocked", NotificationType::ApplicationBlocked},
        {"APPLICATIONBLOCKED", NotificationType::ApplicationBlocked},
        {" ApplicationBlocked", NotificationType::Unknown},
        {"ApplicationBlocked ", NotificationType::Unknown},
        {"Application Blocked", NotificationType::Unknown},
        {"Unknown", NotificationType::Unknown},
        {"", NotificationType::Unknown},
        {"1", NotificationType::Unknown},
        {"ApplicationBlockedX", NotificationType::Unknown},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(notificationTypeFromString(text), expected) << "'" << text << "'";
}

TEST(NotificationEnums, OutOfRangeValuesHaveNoTextForm) {
    // These numbers lie outside their enums. 18, for example, is the first one after the icons 0
    // to 17 that the next test walks through, so a new icon with that number has to move it.
    EXPECT_EQ(toString(static_cast<NotificationType>(40)), "");
    EXPECT_EQ(toString(static_cast<NotificationType>(-1)), "");
    EXPECT_EQ(toString(static_cast<NotificationSeverity>(5)), "");
    EXPECT_EQ(toString(static_cast<NotificationIcon>(18)), "");
    EXPECT_EQ(toString(NotificationSeverity::Critical), "Critical");
    EXPECT_EQ(toString(NotificationIcon::Scan), "Scan");
}

// The second argument comes back when the text is not a name of that enum. "Critical" names a
// severity but no icon, so the icon parser returns Shield, and "3" is not read as a number.
TEST(NotificationEnums, SeverityAndIconParsersFallBack) {
    EXPECT_EQ(severityFromString("CRITICAL", NotificationSeverity::Info), NotificationSeverity::Critical);
    EXPECT_EQ(severityFromString("fatal", NotificationSeverity::Warning), NotificationSeverity::Warning);
    EXPECT_EQ(severityFromString("", NotificationSeverity::Blocked), NotificationSeverity::Blocked);
    EXPECT_EQ(severityFromString("3", NotificationSeverity::Info), NotificationSeverity::Info);
    EXPECT_EQ(iconFromString("usb", NotificationIcon::Info), NotificationIcon::Usb);
    EXPECT_EQ(iconFromString("Critical", NotificationIcon::Shield), NotificationIcon::Shield);
    EXPECT_EQ(iconFromString("", NotificationIcon::Lock), NotificationIcon::Lock);
    for (int value = 0; value < 18; ++value) {
        const auto icon = static_cast<NotificationIcon>(value);
        EXPECT_EQ(iconFromString(toString(icon), NotificationIcon::Info), icon);
    }
}

TEST(EnumNames, CaseFoldingTouchesOnlyAsciiLetters) {
    EXPECT_TRUE(zeph::equalsAsciiNoCase("AbC", "aBc"));
    EXPECT_FALSE(zeph::equalsAsciiNoCase("ab", "abc"));
    // "É" and "é" differ in their UTF-8 bytes: no folding beyond ASCII.
    EXPECT_FALSE(zeph::equalsAsciiNoCase("\xC3\x89", "\xC3\xA9"));
    // The two characters differ only in bit 0x20, the same bit that separates 'A' from 'a'. A
    // comparison that just masked that bit would take them for equal.
    EXPECT_FALSE(zeph::equalsAsciiNoCase("[", "{"));  // 0x5B vs 0x7B: not letters
}

TEST(NotificationMessage, SingleLineIsTheBodyElseTheTitle) {
    struct Case {
        const char* title;
        const char* body;
        const char* expected;
    };
    const Case cases[] = {{"A", "B", "B"}, {"A", "", "A"}, {"", "B", "B"}, {"", "", ""}};
    for (const Case& c : cases) {
        NotificationMessage message;
        message.title = c.title;
        message.body = c.body;
        EXPECT_EQ(message.toSingleLine(), c.expected);
        // Widening byte by byte gives the right text only because the expected strings are ASCII.
        EXPECT_EQ(message.toSingleLineW(), std::wstring(c.expected, c.expected + std::char_traits<char>::length(c.expected)));
    }
}

TEST(NotificationMessage, WideFormsHoldOneCharacterPerCodePoint) {
    NotificationMessage message;
    message.title = "\xE0\xA4\xB8\xE0\xA5\x82";  // two Devanagari code points
    message.body = "ok \xF0\x9F\x94\x92";           // a four-byte code point
    EXPECT_EQ(message.titleW(), std::wstring({L'\u0938', L'\u0942'}));
    // Needs a wchar_t of 32 bits: 0x1F512 does not fit into 16, and the string would then hold
    // something other than one element per code point.
    EXPECT_EQ(message.bodyW(), std::wstring({L'o', L'k', L' ', static_cast<wchar_t>(0x1F512)}));
    message.body = std::string(1, static_cast<char>(0xFF));  // not UTF-8
    // One bad byte empties the whole wide form, while the narrow form below still returns the
    // bytes as they were set.
    EXPECT_EQ(message.bodyW(), L"");
    EXPECT_EQ(message.toSingleLine(), message.body);
}

}  // namespace
}  // namespace notification
