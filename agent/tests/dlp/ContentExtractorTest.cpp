// The extractor's contract: the edge cases of its interface as one table.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <tuple>

#include "ExtractionFiles.h"
#include "ZipBuilder.h"

namespace {

using zeph::testing::ExtractionFiles;
using zeph::testing::ZipBuilder;

// The search resumes one character past each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The "a" element is still open when "notes" closes, so the XML is not well formed; the rows that
// pack it into a zip expect a warning for that entry and the text of the others.
const std::string kBrokenXml = "<?xml version=\"1.0\"?>\n<notes><a>unclosed</notes>\n";

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters and digits. The path comes from a function because the table is built before any test
// runs, while the files belong to the ExtractionFiles object of the running test.
struct EdgeCase {
    std::string name;
    std::function<std::string(const ExtractionFiles&)> makePath;
    // Error text handed to the extraction at its start; a row that sets it expects the warnings
    // behind it, after " | ".
    std::string errorBefore;
    bool ok;
    std::string text;           // the exact text when ok
    // An empty start matches every error text, so in such a row only the warning count says
    // something about the error. The marker "<path>" stands for the path that makePath returned.
    std::string errorStart;     // the error text starts with this
    std::size_t warnings = 0;   // "[WARNING] " count
};

class ContentExtractorEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ContentExtractorEdgeCases, GivesTheResultTextAndErrorOfTheCase) {
    const EdgeCase& edge = GetParam();
    ExtractionFiles files;
    // The path is made once and kept, since makePath also writes the files and the expected error
    // needs the same path again.
    const std::string place = edge.makePath(files);
    const auto result = ExtractionFiles::extract(place, edge.errorBefore);
    EXPECT_EQ(result.ok, edge.ok) << result.error;
    if (edge.ok) {
        EXPECT_EQ(result.text, edge.text);
    }
    std::string start = edge.errorStart;
    const std::string pathMarker = "<path>";
    // The marker has to be replaced before the comparison, because the length of the finished
    // start decides how much of the error is compared.
    if (const auto at = start.find(pathMarker); at != std::string::npos) start.replace(at, pathMarker.size(), place);
    // substr shortens its count at the end of the string, so an error shorter than the expected
    // start fails the comparison instead of throwing.
    EXPECT_EQ(result.error.substr(0, start.size()), start) << result.error;
    EXPECT_EQ(countOf(result.error, "[WARNING] "), edge.warnings) << result.error;
    // Warnings are joined by one separator fewer than their number, so two need exactly one. A
    // single warning is left out because an earlier error brings a separator of its own, and zero
    // must stay out because the unsigned subtraction would wrap around.
    if (edge.warnings > 1) {
        EXPECT_EQ(countOf(result.error, " | "), edge.warnings - 1) << result.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ContentExtractorEdgeCases,
    ::testing::Values(
        EdgeCase{"EmptyPath", [](const ExtractionFiles&) { return std::string(); }, "", false, "",
                 "Empty file path provided"},
        EdgeCase{"Missing", [](const ExtractionFiles& f) { return f.path("absent.txt"); }, "", false, "",
                 "File does not exist: <path>"},
        EdgeCase{"Directory",
                 [](const ExtractionFiles& f) {
                     std::filesystem::create_directory(f.path("folder"));
                     return f.path("folder");
                 },
                 "", false, "", "Not a regular file: <path>"},
        EdgeCase{"SymlinkIsFollowed",
                 [](const ExtractionFiles& f) {
                     const auto target = f.write("target.txt", "linked words\n");
                     // The link gets the full path of a target that already exists, and the
                     // expected text is the target's.
                     std::filesystem::create_symlink(target, f.path("link.txt"));
                     return f.path("link.txt");
                 },
                 "", true, "linked words\n", ""},
        EdgeCase{"ZipOfTwoTextFiles",
                 [](const ExtractionFiles& f) {
                     return f.write("two.zip", ZipBuilder().add("a.txt", "first file\n").add("b.txt", "second file\n").bytes());
                 },
                 "", true, "first file\nsecond file\n", ""},
        EdgeCase{"OneBrokenPartWarnsOnce",
                 [](const ExtractionFiles& f) {
                     return f.write("one.zip", ZipBuilder().add("a.txt", "good words\n").add("broken.xml", kBrokenXml).bytes());
                 },
                 "", true, "good words\n", "[WARNING] broken.xml: ", 1},
        EdgeCase{"TwoBrokenPartsJoined",
                 [](const ExtractionFiles& f) {
                     // The broken entries stand on both sides of the good one, so the row passes
                     // only if extraction goes on after a failure and the second warning is added
                     // to the first.
                     return f.write("two-broken.zip", ZipBuilder()
                                                          .add("bad1.xml", kBrokenXml)
                                                          .add("a.txt", "good words\n")
                                                          .add("bad2.xml", kBrokenXml)
                                                          .bytes());
                 },
                 "", true, "good words\n", "[WARNING] bad1.xml: ", 2},
        EdgeCase{"WarningsAppendToAnEarlierError",
                 [](const ExtractionFiles& f) {
                     return f.write("one.zip", ZipBuilder().add("a.txt", "good words\n").add("broken.xml", kBrokenXml).bytes());
                 },
                 "earlier", true, "good words\n", "earlier | [WARNING] broken.xml: ", 1},
        EdgeCase{"NoText",
                 [](const ExtractionFiles& f) { return f.write("empty.xml", "<?xml version=\"1.0\"?>\n<a><b/><c/></a>\n"); },
                 "", false, "", "No text content could be extracted from: <path>"},
        EdgeCase{"NoMimeType",
                 [](const ExtractionFiles& f) { return f.write("noise.bin", std::string("\x01\x9c\xfe\x00\x13\x37\xba\xbe\x00\xff", 10)); },
                 "", false, "", "Unsupported or unrecognizable file type: <path>"},
        EdgeCase{"EmptyFileHasNoMimeType", [](const ExtractionFiles& f) { return f.write("empty.txt", ""); }, "", false,
                 "", "Unsupported or unrecognizable file type: <path>"},
        EdgeCase{"LineFeedIsTheOnlyLineEnd",
                 [](const ExtractionFiles& f) { return f.write("ends.txt", "one\r\ntwo\rthree\nfour\r\n"); }, "", true,
                 "one\ntwo\nthree\nfour\n", ""}),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// One error string serves all three calls. Each text is compared whole, so a failed call must
// replace what the previous one left there, not append to it.
TEST(ContentExtractorSupport, KnowsARegularFileOfAKnownTypeAndSaysWhyNot) {
    ExtractionFiles files;
    qorv::ContentExtractor extractor;
    std::string error;
    EXPECT_TRUE(extractor.isSupportedFileType(files.write("a.txt", "words\n"), error));
    EXPECT_EQ(error, "");
    // The explicit length keeps the zero byte and the one after it; built from the literal alone,
    // the string would end after three bytes.
    EXPECT_FALSE(extractor.isSupportedFileType(files.write("b.bin", std::string("\x01\x9c\xfe\x00\x13", 5)), error));
    EXPECT_EQ(error, "Unsupported or unrecognizable file type: " + files.path("b.bin"));
    EXPECT_FALSE(extractor.isSupportedFileType("", error));
    EXPECT_EQ(error, "Empty file path provided");
}

TEST(ContentExtractorLimits, RefusesAFileOverTheInputSizeOutright) {
    ExtractionFiles files;
    qorv::extract::ExtractionLimits limits;
    // The file written below has 33 bytes, about twice this limit.
    limits.inputFileBytes = 16;
    const auto result = ExtractionFiles::extract(files.write("big.txt", "more than sixteen bytes of words\n"), "", limits);
    EXPECT_FALSE(result.ok);
    // rfind with position 0 can match only at the start, which makes this a prefix check; the
    // limit's own message follows somewhere behind it.
    EXPECT_EQ(result.error.rfind("Exception in [extractContent:", 0), 0u) << result.error;
    EXPECT_NE(result.error.find("limit reached: input file size (16)"), std::string::npos) << result.error;
}

TEST(ContentExtractorLimits, KeepsTheTextUpToTheOutputLimitWithAWarning) {
    ExtractionFiles files;
    qorv::extract::ExtractionLimits limits;
    // Of the 17 bytes in the file the first ten are kept. Unlike the input size limit, this one
    // leaves the result ok and reports itself as a warning.
    limits.outputBytes = 10;
    const auto result = ExtractionFiles::extract(files.write("long.txt", "0123456789abcdef\n"), "", limits);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.text, "0123456789");
    EXPECT_EQ(result.error, "[WARNING] limit reached: output text (10)");
}

// A time check ends the file when it is late or when its owner is stopping (the scanner's stop).
TEST(ContentExtractorLimits, EndsTheFileAtATimeCheckWhenLateOrStopping) {
    // Both flags are declared ahead of the limits that point to them and must outlive every
    // extraction in the loop.
    const std::atomic<bool> stopping{false};
    const std::atomic<bool> goingOn{true};
    qorv::extract::ExtractionLimits late;
    // A negative allowance is used up before the work begins, so the outcome does not hang on the
    // speed of the machine.
    late.timePerFile = std::chrono::milliseconds(-1);
    qorv::extract::ExtractionLimits stopped;
    stopped.keepGoing = &stopping;
    qorv::extract::ExtractionLimits running;
    running.keepGoing = &goingOn;
    // The tuples copy the limits, but the copied keepGoing pointers still lead to the two flags
    // above. The "running" row shows that a set flag alone does not end a file.
    const std::tuple<const char*, qorv::extract::ExtractionLimits, bool> cases[] = {
        {"late", late, false},
        {"stopped", stopped, false},
        {"running", running, true},
    };
    for (const auto& [name, limits, ok] : cases) {
        ExtractionFiles files;
        const auto result = ExtractionFiles::extract(
            files.write("late.zip", ZipBuilder().add("a.txt", "first\n").add("b.txt", "second\n").bytes()), "", limits);
        EXPECT_EQ(result.ok, ok) << name;
        // An ended file gives the same error as one without text, so the message does not tell the
        // two apart.
        EXPECT_EQ(result.error, ok ? "" : "No text content could be extracted from: " + files.path("late.zip")) << name;
    }
}

}  // namespace
