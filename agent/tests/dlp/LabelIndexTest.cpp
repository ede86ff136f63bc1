#include "dlp/LabelIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dlp::LabelIndex;

TEST(LabelIndex, DigestsAreKeptAsBytesAndGivenBackInTheStoresForm) {
    struct Case {
        const char* what;
        std::string text;
        bool kept;
        std::string back;
    };
    const std::string lower(64, 'a');
    const std::string mixed = "0123456789ABCDEFabcdef" + std::string(42, '0');
    const Case cases[] = {
        {"lower-case hex", lower, true, lower},
        {"upper case comes back lower", mixed, true, "0123456789abcdefabcdef" + std::string(42, '0')},
        {"too short", std::string(63, 'a'), false, ""},
        {"not hex", std::string(63, 'a') + "g", false, ""},
        {"empty", "", false, ""},
    };
    for (const Case& c : cases) {
        const LabelIndex::Row row = LabelIndex::makeRow(DataLabel::PII, 12, c.text);
        EXPECT_EQ(row.hasDigest, c.kept) << c.what;
        EXPECT_EQ(row.sha256Text(), c.back) << c.what;
        EXPECT_EQ(row.label, DataLabel::PII) << c.what;
        EXPECT_EQ(row.sizeBytes, 12) << c.what;
    }
}

TEST(LabelIndex, PutFindEraseAndDigestChanges) {
    LabelIndex index;
    for (int i = 0; i < 1000; ++i) index.put("/Users/a/" + std::to_string(i), LabelIndex::makeRow(DataLabel::NONE, i, ""));
    EXPECT_EQ(index.size(), 1000u);
    index.put("/Users/a/7", LabelIndex::makeRow(DataLabel::FINANCIAL, 70, ""));
    EXPECT_EQ(index.find("/Users/a/7")->label, DataLabel::FINANCIAL);
    EXPECT_EQ(index.size(), 1000u);

    index.setDigest("/Users/a/7", std::string(64, 'b'));  // keeps label and size
    EXPECT_EQ(index.find("/Users/a/7")->label, DataLabel::FINANCIAL);
    EXPECT_EQ(index.find("/Users/a/7")->sizeBytes, 70);
    EXPECT_EQ(index.find("/Users/a/7")->sha256Text(), std::string(64, 'b'));
    index.setDigest("/Users/a/new", std::string(64, 'c'));  // a bare row
    EXPECT_EQ(index.find("/Users/a/new")->label, DataLabel::NONE);

    index.erase("/Users/a/7");
    EXPECT_FALSE(index.find("/Users/a/7"));
    EXPECT_FALSE(index.contains("/Users/a/7"));
    EXPECT_TRUE(index.contains("/Users/a/8"));
    index.clear();
    EXPECT_EQ(index.size(), 0u);
}

}  // namespace
