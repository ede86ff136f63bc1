#include "dlp/LabelIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A row is found by the file it was read from, under the latest of its names that still holds it;
// a name that moved to another file, lost its row or its file's identity is not found by the old
// file.
TEST(LabelIndex, RowsAreFoundByTheirFileUntilTheNameMovesOn) {
    const dlp::FileIdentity statement{3, 100, 4096, 1};
    const dlp::FileIdentity other{3, 200, 10, 1};
    const auto rowOf = [](DataLabel label, const dlp::FileIdentity& file) {
        LabelIndex::Row row = LabelIndex::makeRow(label, file.sizeBytes, std::string(64, 'a'));
        row.identity = file;
        return row;
    };
    LabelIndex index;
    EXPECT_FALSE(index.findByFile(statement));
    index.put("/Users/a/s.txt", rowOf(DataLabel::FINANCIAL, statement));
    auto found = index.findByFile(dlp::FileIdentity{3, 100, 0, 0});  // any version of the file
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/Users/a/s.txt");
    EXPECT_EQ(found->row.label, DataLabel::FINANCIAL);
    EXPECT_FALSE(index.findByFile(dlp::FileIdentity{4, 100, 0, 0}));  // another device
    EXPECT_FALSE(index.findByFile(dlp::FileIdentity{}));              // no identity

    index.put("/Users/a/link.txt", rowOf(DataLabel::FINANCIAL, statement));
    EXPECT_EQ(index.findByFile(statement)->path, "/Users/a/link.txt");
    index.put("/Users/a/link.txt", rowOf(DataLabel::NONE, other));  // that name now holds another file
    EXPECT_EQ(index.findByFile(statement)->path, "/Users/a/s.txt");  // its other name still holds it
    EXPECT_EQ(index.findByFile(other)->path, "/Users/a/link.txt");

    index.setIdentity("/Users/a/s.txt", statement);
    EXPECT_EQ(index.findByFile(statement)->path, "/Users/a/s.txt");
    EXPECT_TRUE(index.setIdentity("/Users/a/s.txt", other, true));  // only a row without one takes it
    EXPECT_TRUE(index.find("/Users/a/s.txt")->identity.sameVersion(statement));
    index.setDigest("/Users/a/s.txt", std::string(64, 'b'));  // new content, version unknown
    EXPECT_FALSE(index.findByFile(statement));
    EXPECT_FALSE(index.setIdentity("/Users/a/none.txt", statement));

    index.erase("/Users/a/link.txt");
    EXPECT_FALSE(index.findByFile(other));
    index.put("/Users/a/s.txt", rowOf(DataLabel::PII, statement));
    index.clear();
    EXPECT_FALSE(index.findByFile(statement));
}

// Two folders swapped back and forth while a reader asks, as an open does, for the row of the name
// and else for a row of the file: the card file is found at every moment, under one name or the
// other, and never as a file with no row.
TEST(LabelIndex, FoldersReKeyedAreNeverSeenWithoutTheirRows) {
    const dlp::FileIdentity card{3, 100, 4096, 1};
    const dlp::FileIdentity letter{3, 200, 10, 1};
    const auto rowOf = [](DataLabel label, const dlp::FileIdentity& file) {
        LabelIndex::Row row = LabelIndex::makeRow(label, file.sizeBytes, "");
        row.identity = file;
        return row;
    };
    const std::string a = "/Users/a/Letters/", b = "/Users/a/Statements/";
    LabelIndex index;
    for (int i = 0; i < 200; ++i) index.put("/Users/a/other/" + std::to_string(i), rowOf(DataLabel::NONE, {3, 1000u + i, 1, 1}));
    index.put(a + "r.txt", rowOf(DataLabel::NONE, letter));
    index.put(b + "r.txt", rowOf(DataLabel::FINANCIAL, card));

    std::atomic<bool> done{false};
    std::atomic<int> missed{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (const std::string& name : {a + "r.txt", b + "r.txt"}) {
                const auto row = index.find(name);
                if (row && row->identity.sameFile(card)) continue;
                const auto same = index.findByFile(card);
                if (!same || same->row.label != DataLabel::FINANCIAL) ++missed;
            }
        }
    });
    for (int round = 0; round < 2000; ++round) {
        const bool cardInA = round % 2 == 0;
        index.replaceUnder({a, b}, {{a + "r.txt", rowOf(cardInA ? DataLabel::FINANCIAL : DataLabel::NONE, cardInA ? card : letter)},
                                    {b + "r.txt", rowOf(cardInA ? DataLabel::NONE : DataLabel::FINANCIAL, cardInA ? letter : card)}});
    }
    done = true;
    reader.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(index.size(), 202u);
    EXPECT_EQ(index.findByFile(card)->path, b + "r.txt");
    EXPECT_EQ(index.findByFile(letter)->path, a + "r.txt");
}

}  // namespace
