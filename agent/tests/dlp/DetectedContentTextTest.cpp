#include "dlp/DetectedContentText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using qorv::dlp::parseDetectedContentText;
using qorv::dlp::toDetectedContentText;
using Items = std::vector<std::string>;

TEST(DetectedContentText, WritesQuotedItemsSeparatedByBareCommasWithoutEscaping) {
    EXPECT_EQ(toDetectedContentText({"12", "ab"}), R"(["12","ab"])");
    EXPECT_EQ(toDetectedContentText({"one"}), R"(["one"])");
    EXPECT_EQ(toDetectedContentText({"a\\b", ""}), R"(["a\b",""])");
}

TEST(DetectedContentText, ReadsTheTextBetweenEachPairOfQuotesWhateverSurroundsIt) {
    struct Case {
        std::string text;
        Items items;
    };
    const Case cases[] = {
        {R"(["12","ab"])", {"12", "ab"}},
        {R"([""])", {""}},
        {"[]", {}},
        {"", {}},
        {"no quotes at all", {}},
        {R"("x" junk , "y")", {"x", "y"}},          // brackets and commas outside quotes are ignored
        {R"(["a","b)", {"a"}},                      // an unpaired opening quote ends the list
        {R"(["a",")", {"a"}},                       // ... also as the very last character
        {"\"", {}},
        {R"(["a"b"])", {"a"}},                      // a quote inside an item does not come back whole
        {std::string("[\"a\0b\"]", 7), {std::string("a\0b", 3)}},
    };
    for (const Case& c : cases) {
        // A buffer of exactly the text's bytes, no terminator: any read past the end is caught.
        const std::vector<char> exact(c.text.begin(), c.text.end());
        EXPECT_EQ(parseDetectedContentText(std::string_view(exact.data(), exact.size())), c.items) << c.text;
    }
}

TEST(DetectedContentText, ItemsWithoutQuotesRoundTrip) {
    const Items items{"Card: 4111********1111", "j***@example.com", "+1 (555) ***-**12", ""};
    EXPECT_EQ(parseDetectedContentText(toDetectedContentText(items)), items);
}

}  // namespace

TEST(DetectedContentText, ListsOverTheCapAreStoredCutWithACountOfTheRest) {
    std::vector<std::string> items;
    for (std::size_t i = 0; i < qorv::dlp::kMaxStoredFindings + 615; ++i) items.push_back("Phone: *****" + std::to_string(i));
    const auto stored = qorv::dlp::parseDetectedContentText(qorv::dlp::toDetectedContentText(items));
    ASSERT_EQ(stored.size(), qorv::dlp::kMaxStoredFindings + 1);
    EXPECT_EQ(stored[qorv::dlp::kMaxStoredFindings - 1], items[qorv::dlp::kMaxStoredFindings - 1]);
    EXPECT_EQ(stored.back(), "(615 more findings)");

    items.resize(qorv::dlp::kMaxStoredFindings);  // exactly at the cap: no count line
    EXPECT_EQ(qorv::dlp::parseDetectedContentText(qorv::dlp::toDetectedContentText(items)), items);

    // Findings the detectors only counted join the count line.
    EXPECT_EQ(qorv::dlp::parseDetectedContentText(qorv::dlp::toDetectedContentText(items, 52)).back(), "(52 more findings)");
    items.resize(2);
    EXPECT_EQ(qorv::dlp::parseDetectedContentText(qorv::dlp::toDetectedContentText(items, 3)),
              (std::vector<std::string>{items[0], items[1], "(3 more findings)"}));
}
