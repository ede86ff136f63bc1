/*
 * Runs the text functions on sample inputs: whitespace, truncation, escaping, paths, process and
 * device names, sizes, dates and wide conversion. Tables for functions that take and return one
 * string go through expectEach(), and functions with other signatures are called directly. The
 * tests are independent of each other. The one that changes the process locale does so through a
 * helper object that sets it back when the test ends.
 */
#include "notification/TextFormat.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ChildProcess.h"
#include "TempRoot.h"
#include "notification/NotificationContext.h"

namespace notification::format {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

// Takes a plain function pointer, so only functions with exactly this signature fit. A failing row
// does not stop the rest, and the message names the function and the input.
void expectEach(std::string (*function)(const std::string&), const std::vector<TextCase>& cases, const char* name) {
    for (const TextCase& c : cases) EXPECT_EQ(function(c.input), c.expected) << name << "('" << c.input << "')";
}

TEST(TextFormat, TrimCollapseAndCase) {
    // The last row starts with a no-break space, which stays: only ASCII whitespace is trimmed.
    expectEach(trim, {{" \t\r\n\v\f ", ""}, {"  a b  ", "a b"}, {"", ""}, {"\xC2\xA0x", "\xC2\xA0x"}}, "trim");
    expectEach(collapseWhitespace, {{"  a\t b  ", "a b"}, {"\n\n", ""}, {"a\r\nb", "a b"}, {"ab", "ab"}},
               "collapseWhitespace");
    expectEach(toLower, {{"AbC-\xC3\x89", "abc-\xC3\x89"}}, "toLower");
    expectEach(toUpper, {{"abc-\xC3\xA9", "ABC-\xC3\xA9"}}, "toUpper");
}

// Blank lines at the start and end vanish, and a run of them in the middle shrinks to one. A line
// holding only whitespace counts as blank, so "\n \t\n" leaves nothing.
TEST(TextFormat, TidyTextKeepsOneBlankLineBetweenParagraphs) {
    expectEach(tidyText,
               {
                   {"\n\n\nHello  \r\n\n\nWorld\n", "Hello\n\nWorld"},
                   {"a  \r\nb\r\n", "a\nb"},
                   {"one\n\n\n\ntwo\n\n\n", "one\n\ntwo"},
                   {"\n \t\n", ""},
                   {"x\r\r\ny", "x\ny"},  // only one final CR is removed; the other is whitespace
               },
               "tidyText");
}

// The limit counts code points and includes the ellipsis: a limit of 5 leaves two letters and
// three dots. When the limit is no larger than the ellipsis, the text is cut without one, as 3
// gives "abc". Zero or less means no limit.
TEST(TextFormat, TruncateCutsOnCodePointBoundaries) {
    EXPECT_EQ(truncate("abcdefghij", 5, "..."), "ab...");
    EXPECT_EQ(truncate("abcdefghij", 3, "..."), "abc");
    EXPECT_EQ(truncate("abcdefghij", 0, "..."), "abcdefghij");
    EXPECT_EQ(truncate("abcdefghij", -2, "..."), "abcdefghij");
    EXPECT_EQ(truncate("abcdefghij", 10, "..."), "abcdefghij");
    std::string twoByteLetters;
    for (int i = 0; i < 10; ++i) twoByteLetters += "\xC3\xA9";  // é
    // Ten letters of two bytes each, limit 4: one letter and three dots make four code points,
    // although they take five bytes.
    EXPECT_EQ(truncate(twoByteLetters, 4, "..."), "\xC3\xA9...");
    // A four-byte letter is kept whole or dropped whole.
    EXPECT_EQ(truncate("\xF0\x9F\x94\x92\xF0\x9F\x94\x92\xF0\x9F\x94\x92", 2, "..."), "\xF0\x9F\x94\x92\xF0\x9F\x94\x92");
}

TEST(TextFormat, TruncateMiddleKeepsHeadAndTail) {
    // Ten minus three dots leaves seven code points, and the head gets the odd one: four in front,
    // three behind. With a limit of 4 only one is left, so the tail is empty.
    EXPECT_EQ(truncateMiddle("abcdefghijklmnop", 10, "..."), "abcd...nop");
    EXPECT_EQ(truncateMiddle("abcdefghijklmnop", 4, "..."), "a...");
    EXPECT_EQ(truncateMiddle("abcdefghijklmnop", 0, "..."), "abcdefghijklmnop");
    EXPECT_EQ(truncateMiddle("abc", 10, "..."), "abc");
    std::string devanagari;  // 12 three-byte letters
    for (int i = 0; i < 12; ++i) devanagari += "\xE0\xA4\x95";
    const std::string three = "\xE0\xA4\x95\xE0\xA4\x95\xE0\xA4\x95";
    EXPECT_EQ(truncateMiddle(devanagari, 9, "..."), three + "..." + three);
}

// A tab or line break becomes a space, other control characters disappear, and whitespace at the
// end is dropped. The "&" of an entity just written is not escaped again within one call, but a
// second call would do so.
TEST(TextFormat, SanitizeEscapesMarkupAndDropsControls) {
    expectEach(sanitize,
               {
                   {"Tom & Jerry <x>", "Tom &amp; Jerry &lt;x&gt;"},
                   {"say \"hi\"", "say &quot;hi&quot;"},
                   {"a\tb", "a b"},
                   {"bell\x07!", "bell!"},
                   {"del\x7F!", "del!"},
                   {"line1\nline2\r\n", "line1 line2"},
                   {"it's \xE0\xA4\x95", "it's \xE0\xA4\x95"},
                   {"<a href=\"https://x.test\">go</a>", "&lt;a href=&quot;https://x.test&quot;&gt;go&lt;/a&gt;"},
               },
               "sanitize");
}

// Slashes become backslashes and repeated ones merge, except for the leading pair that marks a
// network share. A separator at the end is dropped unless it is the root, so "D:\" and "\" keep
// theirs. Device and long-path prefixes are removed, and a volume prefix leaves no drive letter
// behind.
TEST(TextFormat, NormalizePath) {
    expectEach(normalizePath,
               {
                   {"/Users//ana/", "\\Users\\ana"},
                   {"D:/", "D:\\"},
                   {"D:\\Windows\\", "D:\\Windows"},
                   {"\\\\?\\UNC\\srv\\share\\f", "\\\\srv\\share\\f"},
                   {"\\\\?\\C:\\x", "C:\\x"},
                   {"\\??\\C:\\x", "C:\\x"},
                   {"\\Device\\HarddiskVolume3\\Windows\\x.exe", "\\Windows\\x.exe"},
                   {"\\DEVICE\\harddiskvolume3\\a", "\\a"},
                   {"\\Device\\HarddiskVolume3", ""},
                   {"\\Device\\Mup\\srv\\s", "\\\\srv\\s"},
                   {"//srv//share", "\\\\srv\\share"},
                   {"  ", ""},
                   {"/", "\\"},
                   {"relative/dir", "relative\\dir"},
               },
               "normalizePath");
}

TEST(TextFormat, FileNameStemExtensionDirectory) {
    // A colon ends the directory part just as a separator does, which is why "Report: Q1.pdf"
    // yields " Q1.pdf" with its leading space. If nothing follows the colon, the text comes back
    // whole.
    expectEach(fileNameFromPath,
               {
                   {"/Users/ana/Report.pdf", "Report.pdf"},
                   {"D:file.txt", "file.txt"},
                   {"file:", "file:"},
                   {"/Users/ana/Report: Q1.pdf", " Q1.pdf"},
                   {"", ""},
                   {"/Users/ana/", "ana"},
               },
               "fileNameFromPath");
    expectEach(fileStemFromPath, {{"archive.tar.gz", "archive.tar"}, {".bashrc", ".bashrc"}, {"noext", "noext"}},
               "fileStemFromPath");
    // A dot counts only inside the last path component and not as its first character, so
    // ".bashrc" and "/a.b/c" have no extension. The result is in lower case.
    expectEach(fileExtensionFromPath,
               {{"Photo.JPG", "jpg"}, {".bashrc", ""}, {"file.", ""}, {"/a.b/c", ""}, {"x.tar.GZ", "gz"}},
               "fileExtensionFromPath");
    // The result uses backslashes even for "/etc/hosts". A file in a drive root keeps the root
    // "D:\", while "\x", which has no drive, gives an empty string.
    expectEach(directoryFromPath,
               {
                   {"D:\\Windows\\notepad.exe", "D:\\Windows"},
                   {"D:\\boot.ini", "D:\\"},
                   {"/etc/hosts", "\\etc"},
                   {"\\x", ""},
                   {"notes.txt", ""},
               },
               "directoryFromPath");
}

TEST(TextFormat, ExecutableNames) {
    // With a leading quote the path runs to the closing quote, or to the end if there is none. In
    // the unquoted rows the arguments start at a space followed by a dash, so the space inside "My
    // App" does not cut the path short.
    expectEach(executableNameFromProcessPath,
               {
                   {"\"D:\\Program Files\\App\\app.exe\" --flag", "app.exe"},
                   {"\"D:\\Program Files\\App\\app.exe", "app.exe"},
                   {"D:\\Windows\\System32\\svchost.exe -k netsvcs", "svchost.exe"},
                   {"/usr/bin/python3 -m venv env", "python3"},
                   {"/Applications/Foo.app/Contents/MacOS/Foo", "Foo"},
                   {"/Applications/My App.app/Contents/MacOS/My App -psn_0_1234", "My App"},
                   {"  ", ""},
                   {"\"\"", "\"\""},  // nothing between the quotes: the trimmed input comes back
               },
               "executableNameFromProcessPath");
    // Unlike fileExtensionFromPath(), this keeps the case of the input.
    expectEach(executableStemFromProcessPath, {{"D:\\x\\SETUP.EXE", "SETUP"}, {"/usr/bin/curl", "curl"}},
               "executableStemFromProcessPath");
}

TEST(TextFormat, FriendlyDeviceNames) {
    // In a path with a VID_ part, the text before the backslash decides the name, in any case, and
    // an unfamiliar one is escaped and kept. Other names lose generic endings, but not when
    // nothing would remain: "Device" stays as it is.
    expectEach(friendlyDeviceName,
               {
                   {"USB\\VID_0781&PID_5567\\123", "USB device"},
                   {"usbstor\\VID_1&x", "USB device"},
                   {"BTHENUM\\VID_1", "Bluetooth device"},
                   {"HID\\VID_046D&PID_C52B", "HID device"},
                   {"A<B\\VID_1", "A&lt;B device"},
                   {"SanDisk Cruzer USB Device", "SanDisk Cruzer"},
                   {"Kingston SCSI Disk Device", "Kingston"},
                   {"USB Device", "USB"},
                   {"Device", "Device"},
                   {"Hub (Generic)", "Hub"},
                   {"  My <Phone>  ", "My &lt;Phone&gt;"},
                   {"", ""},
                   {"USB\\no-vendor", "USB\\no-vendor"},
               },
               "friendlyDeviceName");
}

// The unit is picked before rounding, so 1048575 is still below one MB and prints as "1024.0 KB".
// TB is the largest unit, so larger counts keep growing in it.
TEST(TextFormat, FileSizes) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741824, "1.0 GB"},
        {1099511627776ULL, "1.0 TB"},
        {1125899906842624ULL, "1024.0 TB"},
    };
    for (const auto& [count, expected] : cases) EXPECT_EQ(fileSize(count), expected) << count;
}

// A process locale whose decimal point is a comma, built with localedef into a temporary folder.
class CommaLocale {
public:
    CommaLocale() {
        // Without the tool active_ stays false, and the test is skipped instead of failing.
        if (::access(kLocaledef, X_OK) != 0) return;
        const std::string source = root_.path() + "/comma.src";
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before localedef reads it.
        std::ofstream(source) << "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U002E>\"\n"
                                 "grouping 3;3\nEND LC_NUMERIC\n";
        // The source defines LC_NUMERIC alone, and -c makes localedef write its output even if it
        // warns about the rest.
        zeph::testing::ChildProcess localedef(
            {{kLocaledef, "-c", "-i", source, "-f", "ANSI_X3.4-1968", root_.path() + "/comma"}, {}, {}, {}, {}});
        localedef.wait(std::chrono::seconds(30));
        ::setenv("LOCPATH", root_.path().c_str(), 1);
        // LOCPATH has to be set before this call, because the C library looks there for the name.
        // Success is judged here and not by the exit of localedef.
        active_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    // The body runs before the members are destroyed, so the C locale is back before the folder
    // with the locale files is removed.
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    static constexpr const char* kLocaledef = "/usr/bin/localedef";
    zeph::testing::TempRoot root_;
    bool active_ = false;
};

TEST(TextFormat, NumbersIgnoreTheProcessLocale) {
    CommaLocale comma;
    if (!comma.active()) GTEST_SKIP() << "localedef could not build a test locale";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    // Without this check the lines below could pass simply because the locale still used a point.
    ASSERT_STREQ(printed, "1,5");  // the locale is really in force
    EXPECT_EQ(fileSize(1536), "1.5 KB");
    NotificationContext context;
    context.set("ratio", 0.5);
    EXPECT_EQ(context.get("ratio", ""), "0.5");
}

TEST(TextFormat, DateTime) {
    EXPECT_EQ(dateTime(0, "%Y"), "");
    EXPECT_EQ(dateTime(-5, "%Y"), "");
    EXPECT_EQ(dateTime(86400 * 365, ""), "");
    // Day 400 falls in early February 1971, so no time zone can move it into another year. Times
    // of zero or less count as not set and give an empty text.
    EXPECT_EQ(dateTime(86400 * 400, "%Y"), "1971");
    // 127 characters is the longest result. One more gives an empty string and not a shortened
    // one.
    EXPECT_EQ(dateTime(86400 * 400, std::string(127, 'x')), std::string(127, 'x'));
    EXPECT_EQ(dateTime(86400 * 400, std::string(128, 'x')), "");
    EXPECT_EQ(nowDateTime("%Y").size(), 4u);
}

TEST(TextFormat, WideConversionIsStrict) {
    EXPECT_EQ(toWide(""), L"");
    EXPECT_EQ(toWide("a\xC3\xA9"), std::wstring({L'a', static_cast<wchar_t>(0xE9)}));
    // Each input must be refused as a whole, even the last one with its valid start. An overlong
    // form spends more bytes than the code point needs: C0 AF carries 0x2F, the slash, which fits
    // in one byte.
    const char* invalid[] = {
        "\x80",                  // lone continuation byte
        "\xC3",                  // cut sequence
        "\xC0\xAF",              // overlong two-byte form
        "\xE0\x80\xAF",          // overlong three-byte form
        "\xF0\x80\x80\xAF",      // overlong four-byte form
        "\xED\xA0\x80",          // surrogate
        "\xF4\x90\x80\x80",      // above U+10FFFF
        "ok\xFF",
    };
    for (const char* text : invalid) EXPECT_EQ(toWide(text), L"") << "input of " << std::string(text).size() << " bytes";
    // Holds one character of each UTF-8 length, from one to four bytes.
    const std::string mixed = "a\xC3\xA9\xE0\xA4\x95\xF0\x9F\x94\x92";
    EXPECT_EQ(toUtf8(toWide(mixed)), mixed);
    EXPECT_EQ(toUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "");
    // 0x110000 is the first value after the last code point, and like the surrogate above it turns
    // into an empty string.
    EXPECT_EQ(toUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "");
}

}  // namespace
}  // namespace notification::format
