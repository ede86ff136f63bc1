#include "notification/PlaceholderTemplateRenderer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace notification {
namespace {

using Names = std::vector<std::string>;

struct RenderCase {
    std::string templateText;
    std::string expected;
};

class PlaceholderRendering : public ::testing::Test {
protected:
    std::string render(const std::string& text, const PlaceholderDefaults& defaults = {}) {
        return renderer.render(text, context, defaults, &stats);
    }

    PlaceholderTemplateRenderer renderer;
    NotificationContext context;
    // Adds up over the render() calls of a test instead of starting anew, so a check on it covers
    // the earlier calls too.
    RenderStats stats;
};

TEST_F(PlaceholderRendering, EscapesUnterminatedBracesAndEmptyNames) {
    context.setUserName("ana").setFilePath("/tmp/a.txt");
    // In "{{{UserName}}}" the outer pairs are escapes and the inner braces a placeholder, which
    // gives "{", "ana" and "}". A brace that is never closed stays as text. Empty names yield
    // nothing, and tidying then removes the spaces left around them, so "{} and { } and {|upper}"
    // ends as "and and".
    const RenderCase cases[] = {
        {"Hello {UserName}!", "Hello ana!"},
        {"{{Name}}", "{Name}"},
        {"a}b", "a}b"},
        {"a}}b", "a}b"},
        {"{{{UserName}}}", "{ana}"},
        {"Path: {FilePath", "Path: {FilePath"},
        {"x {UserName} {", "x ana {"},
        {"{", "{"},
        {"{} and { } and {|upper}", "and and"},
        {"{}{ }{|upper}", ""},
        {"{UserName|}", "ana"},
        {"{UserName|:arg}", "ana"},  // a call without a name is ignored
        {"\xE0\xA4\xA8\xE0\xA4\xAE {UserName}", "\xE0\xA4\xA8\xE0\xA4\xAE ana"},
    };
    for (const RenderCase& c : cases) EXPECT_EQ(render(c.templateText), c.expected) << c.templateText;
}

TEST_F(PlaceholderRendering, RecordsResolvedNamesAsWritten) {
    context.setUserName("ana").setFileName("Report.pdf");
    EXPECT_EQ(render("Hello {UserName}!"), "Hello ana!");
    EXPECT_EQ(render("{FILENAME} {FileName} {FILENAME}"), "Report.pdf Report.pdf Report.pdf");
    // UserName comes from the first call. Lookup ignores case, yet the two spellings of the file
    // name count as separate entries, and the repeated FILENAME is listed once.
    EXPECT_EQ(stats.resolvedPlaceholders, (Names{"UserName", "FILENAME", "FileName"}));
    EXPECT_TRUE(stats.missingPlaceholders.empty());
}

TEST_F(PlaceholderRendering, MissingValuesUseDefaultsThenTheMissingText) {
    EXPECT_EQ(render("to {Destination|default:n/a}"), "to n/a");
    // The key of the default is in lower case and still matches {Destination}.
    EXPECT_EQ(render("to {Destination}", {{"destination", "USB"}}), "to USB");
    EXPECT_EQ(render("to {Destination}."), "to .");
    EXPECT_EQ(stats.missingPlaceholders, (Names{"Destination"}));
    // Text taken from a default does not count as a resolved value.
    EXPECT_TRUE(stats.resolvedPlaceholders.empty());

    // The options are, in order, the text for missing values, whether to sanitise and whether to
    // tidy, as the later tests with false in the second or third place show.
    PlaceholderTemplateRenderer dashes({"-", true, true});
    EXPECT_EQ(dashes.render("to {Destination}", context), "to -");
}

TEST_F(PlaceholderRendering, UnknownFormattersLeaveTheValueAndAreRecordedOnce) {
    context.setFileName("Report.pdf");
    EXPECT_EQ(render("{FileName|nosuch} {FileName|nosuch|upper}"), "Report.pdf REPORT.PDF");
    EXPECT_EQ(stats.unknownFormatters, (Names{"nosuch"}));
}

TEST_F(PlaceholderRendering, FormatterChainsRunInOrderWithTrimmedNamesAndRawArguments) {
    context.setFileName("quarterly-report.pdf");
    // The limit of 8 includes the three dots, so five letters remain. Swapping the two formatters
    // gives the same text because dots have no upper case.
    EXPECT_EQ(render("{FileName | upper | truncate: 8 }"), "QUART...");
    EXPECT_EQ(render("{FileName|truncate:8|upper}"), "QUART...");
    renderer.registry().registerFormatter("echoArg", [](const std::string&, const std::string& argument) {
        return "[" + argument + "]";
    });
    // The argument begins after the first colon, so a second colon belongs to it. The space after
    // that first colon is kept, the one before the closing brace is not.
    EXPECT_EQ(render("{FileName|echoArg: a:b }"), "[ a:b]");
    EXPECT_EQ(render("{FileName|echoArg}"), "[]");
}

TEST_F(PlaceholderRendering, ContextValuesAreSanitisedOnceAndNeverReExpanded) {
    context.setUserName("<b>x</b>").setFileName("{UserName}").setDeviceName("Tom & Jerry");
    const RenderCase cases[] = {
        {"{UserName}", "&lt;b&gt;x&lt;/b&gt;"},
        {"{FileName}", "{UserName}"},
        {"{DeviceName|sanitize}", "Tom &amp;amp; Jerry"},
        {"{FileName|upper}", "{USERNAME}"},
    };
    for (const RenderCase& c : cases) EXPECT_EQ(render(c.templateText), c.expected) << c.templateText;
    // A template default is the template's own text and is not escaped.
    EXPECT_EQ(render("{Missing}", {{"missing", "<b>x</b>"}}), "<b>x</b>");
}

TEST_F(PlaceholderRendering, ValuesCannotAddLinesOrMarkupToTheNotice) {
    context.setFileName("a\n\nb<script>\r\n[link](https://evil.test)\"");
    // Line breaks inside the value become single spaces before it is inserted, while the line
    // break of the template itself survives.
    EXPECT_EQ(render("File: {FileName}\nDone"), "File: a b&lt;script&gt; [link](https://evil.test)&quot;\nDone");
}

TEST_F(PlaceholderRendering, DeviceFormatterSeesTheSanitisedInstancePath) {
    context.setDeviceName("USB\\VID_0781&PID_5567\\123");
    // Sanitising has already turned the ampersand of the path into "&amp;" here, and the formatter
    // must still recognise the device.
    EXPECT_EQ(render("{DeviceName|device}"), "USB device");
}

TEST_F(PlaceholderRendering, TidyingCleansLinesAndCanBeTurnedOff) {
    const std::string body = "First  line  \r\nsecond\r\n\r\n\r\n\r\nThird\r\n";
    // Runs of spaces shrink to one, CRLF becomes LF, the three empty lines become one, and the
    // final line break goes.
    EXPECT_EQ(render(body), "First line\nsecond\n\nThird");
    PlaceholderTemplateRenderer raw({"", true, false});
    EXPECT_EQ(raw.render(body, context), body);
}

TEST_F(PlaceholderRendering, AnEmptyTemplateTouchesNothing) {
    EXPECT_EQ(render(""), "");
    EXPECT_TRUE(stats.resolvedPlaceholders.empty());
    EXPECT_TRUE(stats.missingPlaceholders.empty());
    EXPECT_TRUE(stats.unknownFormatters.empty());
}

TEST_F(PlaceholderRendering, WithoutStatsNothingIsRecordedAndSanitisingCanBeTurnedOff) {
    context.setUserName("<i>");
    // A null stats pointer is allowed even when there is something to record, here an unknown
    // formatter.
    EXPECT_EQ(renderer.render("{UserName|nosuch}", context, {}, nullptr), "&lt;i&gt;");
    PlaceholderTemplateRenderer plain({"", false, true});
    EXPECT_EQ(plain.render("{UserName}", context), "<i>");
}

TEST_F(PlaceholderRendering, AThrowingFormatterLeavesTheValue) {
    context.setUserName("ana");
    renderer.registry().registerFormatter("boom", [](const std::string&, const std::string&) -> std::string {
        throw std::runtime_error("boom");
    });
    // The exception does not leave render(): "ana" goes on unchanged to upper. The name is
    // registered, so it is not listed as unknown either.
    EXPECT_EQ(render("Hi {UserName|boom|upper}"), "Hi ANA");
    EXPECT_TRUE(stats.unknownFormatters.empty());
}

}  // namespace
}  // namespace notification
