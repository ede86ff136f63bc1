// Pure rules of the extraction pipeline, as tables.

#include <gtest/gtest.h>

#include "dlp/extract/ContentTypeDetector.h"
#include "dlp/extract/HtmlNesting.h"
#include "dlp/extract/PackagePaths.h"
#include "dlp/extract/PlainDecimal.h"
#include "dlp/extract/PlainTextExporter.h"

namespace {

using namespace qorv::extract;

TEST(PlainDecimal, WritesNumbersWithoutExponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"4111111111111111", "4111111111111111"}, {"4.111111111111111E+15", "4111111111111111"},
        {"1E+16", "10000000000000000"}, {"2.5", "2.5"}, {"-0.125", "-0.125"}, {"1.5E-3", "0.0015"},
        {"0", "0"}, {"-0", "0"}, {"abc", "abc"}, {"", ""}, {"1e400", "1e400"},
    };
    for (const auto& [stored, written] : cases) EXPECT_EQ(plainDecimal(stored), written) << stored;
}

TEST(PackagePaths, ResolveInsideThePackageOnly) {
    const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
        {"word/document.xml", "header1.xml", "word/header1.xml"},
        {"ppt/slides/slide1.xml", "../notesSlides/n1.xml", "ppt/notesSlides/n1.xml"},
        {"word/document.xml", "/customXml/item.xml", "customXml/item.xml"},
        {"word/document.xml", "./media/../styles.xml", "word/styles.xml"},
        {"word/document.xml", "../../x", std::nullopt},
        {"word/document.xml", "/../x", std::nullopt},
        {"word/document.xml", "..", std::nullopt},
    };
    for (const auto& [source, target, part] : cases) EXPECT_EQ(resolvePartName(source, target), part) << target;
    EXPECT_EQ(relationshipsPartOf("word/document.xml"), "word/_rels/document.xml.rels");
}

TEST(PlainTextExporter, EndsLinesWithLineFeedAcrossChunks) {
    PlainTextExporter out(1000);
    out.text("a\r");
    out.text("\nb\r");
    out.text("c\r\r\n");
    out.lineBreak();
    EXPECT_EQ(out.take(), "a\nb\nc\n\n\n");
}

TEST(PlainTextExporter, CutsAtTheLimitOnACharacterBoundary) {
    PlainTextExporter out(4);
    EXPECT_THROW(out.text("ab\xC3\xA9\xC3\xA9"), std::runtime_error);
    EXPECT_EQ(out.take(), "ab\xC3\xA9");
}

TEST(XmlRootName, SkipsPrologCommentsAndDoctype) {
    EXPECT_EQ(xmlRootName("<?xml version=\"1.0\"?>\n<!-- c --><!DOCTYPE x [<!ENTITY a \"b>\">]><office:document a=\"1\">"),
              "office:document");
    EXPECT_EQ(xmlRootName("\xEF\xBB\xBF<root/>"), "root");
    EXPECT_EQ(xmlRootName("text"), "");
}

TEST(HtmlNesting, CutsWhereTheOpenElementsPassTheDepth) {
    std::string deep;
    for (int i = 0; i < 10; ++i) deep += "<div>";
    EXPECT_EQ(htmlDepthCutOffset(deep, 9), 9u * 5);
    EXPECT_EQ(htmlDepthCutOffset(deep, 10), std::string::npos);
    // Closed, void, self-closing-kind and out-of-scope end tags, as a parser treats them.
    std::string flat;
    for (int i = 0; i < 50; ++i) flat += "<div><p>x<br><li>y<img src=a></div>";
    EXPECT_EQ(htmlDepthCutOffset(flat, 2), std::string::npos);
    std::string unscoped;
    for (int i = 0; i < 5; ++i) unscoped += "<div><table></div>";
    EXPECT_NE(htmlDepthCutOffset(unscoped, 8), std::string::npos);
    EXPECT_EQ(htmlDepthCutOffset("<script><div><div><div></script><b>x</b>", 1), std::string::npos);
}

// End tags find their element (or not) the way a parser does, now without scanning the list.
TEST(HtmlNesting, EndTagsCloseWithinTheirScopeOnly) {
    struct Row {
        const char* html;
        std::size_t maxDepth;
        bool cut;
    };
    const Row rows[] = {
        {"<div><span><b></div><i>", 3, false},                // the div's end closes what is above it
        {"<div><span></i></b></em><i>", 2, true},             // unmatched end tags close nothing
        {"<div><table><span></div><i>", 3, true},             // the table hides the div from its end tag
        {"<div><table></table><span></div><i><u>", 2, false}, // a closed table hides nothing
        {"<table><div><table></table></table><i><u>", 3, false},
        {"<div><div><div></div></div><i><u>", 3, false},      // the nearest of a name closes first
    };
    for (const Row& row : rows) EXPECT_EQ(htmlDepthCutOffset(row.html, row.maxDepth) != std::string::npos, row.cut) << row.html;
}

// The look calls back every few thousand tags, so the time limit and a stop reach it.
TEST(HtmlNesting, TheCheckIsCalledAndMayEndTheLook) {
    std::string tags;
    for (int i = 0; i < 20'000; ++i) tags += "</span>";
    int checks = 0;
    EXPECT_EQ(htmlDepthCutOffset(tags, 10, [&] { ++checks; }), std::string::npos);
    EXPECT_EQ(checks, 20'000 / 4096);
    EXPECT_THROW(htmlDepthCutOffset(tags, 10, [] { throw std::runtime_error("stop"); }), std::runtime_error);
}

}  // namespace
