// How outside text is cut for a log line.

#include <gtest/gtest.h>

#include <string>

#include "coreUtility/LogExcerpt.h"

namespace {

// The limit counts bytes of the original text; the ellipsis and the note are added on top of it.
TEST(LogExcerptTest, CutsLongTextAndSaysHowLongItWas) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    struct Case {
        const char* name;
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    // With a limit of 4, "ab" plus the three-byte sign fills bytes 3 to 5, so the cut moves back
    // to 2 bytes. "a" plus the sign ends exactly at 4 and stays whole.
    const Case cases[] = {
        {"empty", "", 4, ""},
        {"exactly the limit", "abcd", 4, "abcd"},
        {"one byte over", "abcde", 4, "abcd\xE2\x80\xA6 [cut, 5 bytes in all]"},
        {"a sequence across the limit is left out whole", "ab" + euro + "z", 4, "ab\xE2\x80\xA6 [cut, 6 bytes in all]"},
        {"a sequence ending at the limit is kept", "a" + euro + "yz", 4, "a" + euro + "\xE2\x80\xA6 [cut, 6 bytes in all]"},
        {"the default is 2 KiB", std::string(9 * 1024 * 1024, 'x'), coreUtility::kLogExcerptBytes,
         std::string(2048, 'x') + "\xE2\x80\xA6 [cut, 9437184 bytes in all]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coreUtility::logExcerpt(c.text, c.maxBytes), c.expected) << c.name;
    }
}

}  // namespace
