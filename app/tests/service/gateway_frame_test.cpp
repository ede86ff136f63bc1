// The rules for the gateway's frames and sign-in page URLs.
#include <gtest/gtest.h>

#include <QString>

#include "app/service/gateway_frame.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using gateway::Request;
using Level = AppLogger::Level;

// Five characters are replaced by five others, so the length stays 64. The rows rely on that when
// they change index 63 or cut the text to 63 characters.
const QString kSignature = QString(64, u'k').replace(10, 5, QStringLiteral("Zq9!x"));

// Wraps `data` in a correctly signed frame. It is inserted as raw JSON, so a caller can pass an
// object, null or a quoted text. Both markers are filled in one pass, so a percent sign inside
// `data` is left alone.
QString sealed(const QString& data) {
    return QStringLiteral(R"({"signature":"%1","data":%2})").arg(kSignature, data);
}

// The frame and its data object are two levels by themselves, so the remaining depth - 2 are
// arrays: nested(64) holds 62 of them. Needs a depth of at least 2.
QString nested(int depth) {
    return QStringLiteral(R"({"signature":"%1","data":{"Type":"OTP","x":%2%3}})")
        .arg(kSignature, QString(depth - 2, u'['), QString(depth - 2, u']'));
}

// One frame with all that reading it must give. `url` and `domain` are empty when the frame does
// not name them, and an empty `line` means that nothing at all may be logged as an explanation.
struct FrameRow {
    const char* name;
    QString text;
    Request request;
    std::optional<QString> url;
    std::optional<QString> domain;
    std::optional<gateway::LogLine> line;  // the only line, when one
};

// The signature is judged before the content: a wrong or missing one gives the same line whatever
// the data says. Missing or null data is ignored silently, a structure that cannot be used gives
// an information line, and a member of the wrong type gives a warning naming it. An ignored frame
// hands on neither URL nor domain.
TEST(GatewayFrame, EachFrameGivesItsRequestOrTheLineThatExplainsIgnoringIt) {
    QString offByOne = kSignature;
    // Only the last character differs, so a comparison that stops early would accept it.
    offByOne[63] = u'j';
    // The limits are tested on both sides or just beyond: 64 levels pass and 65 do not, and the
    // padding alone is 65 * 1024 = 66560 characters, over the cap of 65536 bytes. Type names are
    // matched by exact case, so "otp" is unknown.
    const std::vector<FrameRow> rows = {
        {"otp with domain", sealed(R"({"Type":"OTP","URL":"https://g.test/otp","domain":"corp"})"), Request::Otp,
         "https://g.test/otp", "corp", std::nullopt},
        {"register", sealed(R"({"Type":"REGISTER","URL":"https://g.test/r"})"), Request::Register, "https://g.test/r",
         std::nullopt, std::nullopt},
        {"reconfigure", sealed(R"({"Type":"RECONFIGURE_TUNNEL"})"), Request::ReconfigureTunnel, std::nullopt,
         std::nullopt, std::nullopt},
        {"null members count as absent", sealed(R"({"Type":"OTP","URL":null,"domain":null})"), Request::Otp,
         std::nullopt, std::nullopt, std::nullopt},
        {"signature one character off",
         QStringLiteral(R"({"signature":"%1","data":{"Type":"OTP","URL":"https://g.test"}})").arg(offByOne), Request::None,
         std::nullopt, std::nullopt, gateway::LogLine{Level::Info, "WebSocket signature not matched."}},
        {"signature missing", R"({"data":{"Type":"OTP","URL":"https://g.test"}})", Request::None, std::nullopt,
         std::nullopt, gateway::LogLine{Level::Info, "WebSocket signature not matched."}},
        {"signature a prefix", QStringLiteral(R"({"signature":"%1","data":{}})").arg(kSignature.left(63)), Request::None,
         std::nullopt, std::nullopt, gateway::LogLine{Level::Info, "WebSocket signature not matched."}},
        {"the literal null", "null", Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Error, "WebSocket: Recieved JSON not valid."}},
        {"not an object", "[1,2]", Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Error parsing JSON message: the frame is not an object"}},
        {"no data", QStringLiteral(R"({"signature":"%1"})").arg(kSignature), Request::None, std::nullopt, std::nullopt,
         std::nullopt},
        {"data null", sealed("null"), Request::None, std::nullopt, std::nullopt, std::nullopt},
        {"data not an object", sealed(R"("OTP")"), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Error parsing JSON message: data is not an object"}},
        {"unknown type", sealed(R"({"Type":"otp"})"), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Unknown message type: otp"}},
        {"no type", sealed(R"({"URL":"https://g.test"})"), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Unknown message type: null"}},
        {"signature a number", R"({"signature":7,"data":{"Type":"OTP"}})", Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Warning, "WebSocket: frame ignored: signature is not text"}},
        {"type a number", sealed(R"({"Type":1})"), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Warning, "WebSocket: frame ignored: data.Type is not text"}},
        {"url an array", sealed(R"({"Type":"OTP","URL":["https://g.test"]})"), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Warning, "WebSocket: frame ignored: data.URL is not text"}},
        {"domain an object", sealed(R"({"Type":"OTP","URL":"https://g.test","domain":{}})"), Request::None,
         std::nullopt, std::nullopt, gateway::LogLine{Level::Warning, "WebSocket: frame ignored: data.domain is not text"}},
        {"nested 64 deep", nested(64), Request::Otp, std::nullopt, std::nullopt, std::nullopt},
        {"nested 65 deep", nested(65), Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Error parsing JSON message: nested deeper than 64 levels"}},
        {"larger than the cap", sealed(QStringLiteral(R"({"Type":"OTP","pad":"%1"})").arg(QString(65 * 1024, u'a'))),
         Request::None, std::nullopt, std::nullopt,
         gateway::LogLine{Level::Info, "Error parsing JSON message: frame larger than 65536 bytes"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const gateway::Frame frame = gateway::readFrame(row.text, kSignature);
        EXPECT_EQ(frame.request, row.request);
        EXPECT_EQ(frame.url, row.url);
        EXPECT_EQ(frame.domain, row.domain);
        if (row.line) {
            // Stops the test if the count is wrong, because the next checks read the first line.
            ASSERT_EQ(frame.lines.size(), 1u);
            EXPECT_EQ(frame.lines[0].level, row.line->level);
            EXPECT_EQ(frame.lines[0].text, row.line->text);
        } else {
            // The message after << is built only when the check fails, and then there is a first
            // line to print.
            EXPECT_TRUE(frame.lines.empty()) << frame.lines[0].text;
        }
        // Holds for accepted and ignored frames alike: the signature must not get into the log
        // through the copy of the frame.
        EXPECT_FALSE(frame.loggedText.contains(kSignature)) << frame.loggedText;
    }
}

TEST(GatewayFrame, MalformedTextGivesTheParseErrorLine) {
    const gateway::Frame frame = gateway::readFrame(QStringLiteral(R"({"signature":"x", "data": )"), kSignature);
    EXPECT_EQ(frame.request, Request::None);
    ASSERT_EQ(frame.lines.size(), 1u);
    // Only the prefix is compared; what follows comes from the parser and may be worded
    // differently.
    EXPECT_TRUE(frame.lines[0].text.startsWith("Error parsing JSON message: ")) << frame.lines[0].text;
}

// Only a sealed frame is logged, without its signature and at most 512 characters of it.
TEST(GatewayFrame, OnlyASealedFrameIsLoggedWithoutTheSignatureAndCut) {
    struct Row {
        const char* name;
        QString text;
        QString logged;
    };
    // Differs from the real signature in the first character only, so the frame is not sealed and
    // nothing of it may be logged, not even this near copy.
    QString nearCopy = kSignature;
    nearCopy[0] = u'Q';
    const QString pad(600, u'p');
    // The whole text as it would be logged without the cut: 16 characters before the padding, 600
    // of it and 3 after make 619. The expected result is therefore its first 512 characters
    // followed by "... (619 characters)".
    const QString long512 = QStringLiteral(R"({"data":{"pad":"%1"}})").arg(pad);
    // A sealed frame loses its signature member, and a copy of the signature inside another value
    // becomes <hidden>. The other rows contain no valid seal and give an empty text.
    const std::vector<Row> rows = {
        {"sealed: the member goes", sealed(R"({"Type":"OTP"})"), R"({"data":{"Type":"OTP"}})"},
        {"sealed: a copy inside a value is hidden", sealed(QStringLiteral(R"({"URL":"https://g.test/?s=%1"})").arg(kSignature)),
         R"({"data":{"URL":"https://g.test/?s=<hidden>"}})"},
        {"sealed and long: its first 512 characters", sealed(QStringLiteral(R"({"pad":"%1"})").arg(pad)),
         long512.left(512) + QStringLiteral("... (%1 characters)").arg(long512.size())},
        {"another signature: nothing", QStringLiteral(R"({"signature":"%1","n":1})").arg(nearCopy), ""},
        {"no signature: nothing", QStringLiteral(R"({"data":{"Type":"OTP"}})"), ""},
        {"malformed: nothing", QStringLiteral(R"({"signature":"%1", "data": )").arg(kSignature), ""},
        {"not an object: nothing", QStringLiteral(R"([ "%1" ])").arg(kSignature), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(gateway::readFrame(row.text, kSignature).loggedText, row.logged);
    }
}

// Texts of different length are unequal even when one begins with the other, and an empty text
// does not equal a filled one.
TEST(GatewayFrame, SecretsCompareEqualOnlyWhenEveryByteIs) {
    EXPECT_TRUE(gateway::sameSecret("abc", "abc"));
    EXPECT_FALSE(gateway::sameSecret("abc", "abd"));
    EXPECT_FALSE(gateway::sameSecret("abc", "abcd"));
    EXPECT_FALSE(gateway::sameSecret("", "a"));
}

// No value means that the page may be opened; otherwise the value is the line to log. It names
// only the scheme, not the URL, so a user name or password in the address does not get into the
// log.
TEST(GatewayFrame, OnlyHttpsPagesWithAHostAndNoUserInfoAreOpened) {
    // The scheme is accepted in any letter case, and an IP address with a port is a valid host. An
    // https URL can still be refused, for its user info or for a missing host, and then reads
    // "(https)". Text without a scheme counts as no URL.
    const std::vector<std::pair<QString, std::optional<QString>>> rows = {
        {"https://gateway.test/otp?x=1", std::nullopt},
        {"HTTPS://gateway.test/otp", std::nullopt},
        {"https://10.8.0.1:8443/otp", std::nullopt},
        {"http://gateway.test/otp", "WebSocket: page URL refused (http)"},
        {"file:///etc/passwd", "WebSocket: page URL refused (file)"},
        {"javascript:alert(1)", "WebSocket: page URL refused (javascript)"},
        {"data:text/html,hi", "WebSocket: page URL refused (data)"},
        {"https://g.test/<b>", "WebSocket: page URL refused (not a URL)"},
        {"https://user:pw@gateway.test/", "WebSocket: page URL refused (https)"},
        {"https:///no-host", "WebSocket: page URL refused (https)"},
        {"gateway.test/otp", "WebSocket: page URL refused (not a URL)"},
        {"", "WebSocket: page URL refused (not a URL)"},
    };
    for (const auto& [url, refusal] : rows) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(gateway::pageUrlRefusal(url), refusal);
    }
}

// The sources are tried in order and an empty value counts as missing: an empty domain in the
// frame gives way to the query, and "?domain=" gives way to the host. The query value is decoded,
// so a%20b becomes "a b". If the URL is absent, invalid or without a host, the result is
// "unknown".
TEST(GatewayFrame, TheOtpDomainComesFromTheFrameThenTheQueryThenTheHost) {
    struct Row {
        std::optional<QString> domain;
        std::optional<QString> url;
        QString expected;
    };
    const std::vector<Row> rows = {
        {"corp", "https://g.test/?domain=other", "corp"},
        {"", "https://g.test/?domain=other", "other"},
        {std::nullopt, "https://g.test/?domain=a%20b", "a b"},
        {std::nullopt, "https://g.test/?domain=", "g.test"},
        {std::nullopt, "https://g.test/otp", "g.test"},
        {std::nullopt, "/relative/only", "unknown"},
        {std::nullopt, "https://g .test", "unknown"},
        {std::nullopt, std::nullopt, "unknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.value_or("(no url)").toStdString());
        EXPECT_EQ(gateway::otpDomain(row.domain, row.url), row.expected);
    }
}

// Existing org_id and user_id parameters are removed, repeated ones included, and the new pair is
// added after the parameters that stay. In the second row a=1 and b=2 keep their order while three
// old values go.
TEST(GatewayFrame, TheIdentityReplacesItsParametersAndKeepsTheOthers) {
    const std::vector<std::pair<QString, QString>> rows = {
        {"https://g.test/otp", "https://g.test/otp?org_id=12&user_id=34"},
        {"https://g.test/otp?a=1&org_id=9&b=2&user_id=8&user_id=7", "https://g.test/otp?a=1&b=2&org_id=12&user_id=34"},
        {"https://g.test/otp?next=%2Fdone%3Fx%3D1#top", "https://g.test/otp?next=%2Fdone%3Fx%3D1&org_id=12&user_id=34#top"},
    };
    for (const auto& [given, expected] : rows) {
        // Compared fully encoded, so that a change to the escapes in "next" would show; the new
        // parameters must also come before the #top fragment.
        EXPECT_EQ(gateway::withIdentity(QUrl(given), 12, 34).toString(QUrl::FullyEncoded), expected) << given.toStdString();
    }
}

// The value must be the whole word, so "truely" does not count although it begins with "true".
// `verified` keeps the text as it was given, TRUE included, and only succeeded() ignores the
// letter case.
TEST(GatewayFrame, VerificationIsTrueInAnyLetterCase) {
    struct Row {
        QString url;
        std::optional<QString> verified;
        bool succeeded;
        bool error;
    };
    // In the last row the port 99999 is out of range, so the URL is invalid: the error is set and
    // the "verified=true" in its query is not read. A valid URL without the parameter is no error,
    // just not verified.
    const std::vector<Row> rows = {
        {"https://g.test/done?verified=true", "true", true, false},
        {"https://g.test/done?verified=TRUE&x=1", "TRUE", true, false},
        {"https://g.test/done?verified=false", "false", false, false},
        {"https://g.test/done?verified=truely", "truely", false, false},
        {"https://g.test/done", std::nullopt, false, false},
        {"https://g.test:99999/done?verified=true", std::nullopt, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url.toStdString());
        const gateway::Verification verification = gateway::readVerification(row.url);
        EXPECT_EQ(verification.error.has_value(), row.error);
        EXPECT_EQ(verification.verified, row.verified);
        EXPECT_EQ(verification.succeeded(), row.succeeded);
    }
}

}  // namespace
