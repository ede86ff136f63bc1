// The bounded reader against a table of hostile and ordinary texts, and every file of the replay
// corpus beside this test (each must end in a value or a clean error, never a crash).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "FileText.h"
#include "coreUtility/BoundedJson.h"

namespace {

using nlohmann::json;

std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"id\":";
    text += "1";
    text += std::string(depth, '}');
    return text;
}

TEST(BoundedJsonTest, NestingDepthTable) {
    struct Case {
        std::string text;
        bool comments;
        std::size_t depth;
    };
    const Case cases[] = {
        {"1", false, 0},
        {"[]", false, 1},
        {"{\"a\":[{}]}", false, 3},
        {"\"[[[[\"", false, 0},                      // brackets inside a string
        {"[\"\\\"[[\"]", false, 1},                  // an escaped quote does not end the string
        {"[\"unterminated [[[", false, 1},           // the open string runs to the end
        {"]]]][", false, 1},                         // stray closers never go below zero
        {"// [[[\n[]", true, 1},                     // comments skipped when allowed
        {"/* [[[ */ []", true, 1},
        {"// [[[\n[]", false, 4},                    // and counted when not (the parser refuses them)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(boundedJson::nestingDepth(c.text, c.comments, 1000), c.depth);
    }
}

TEST(BoundedJsonTest, ParseTable) {
    struct Case {
        std::string name;
        std::string text;
        boundedJson::Limits limits;
        bool accepted;
        std::string errorPart;
    };
    const Case cases[] = {
        {"at the cap", nested(64), {}, true, ""},
        {"one past the cap", nested(65), {}, false, "nested deeper than 64 levels"},
        {"deep arrays", nested(1'000'000), {}, false, "nested deeper than 64 levels"},
        {"deep objects", nestedObjects(100'000), {}, false, "nested deeper than 64 levels"},
        {"deep and unbalanced", std::string(500'000, '{'), {}, false, "nested deeper"},
        {"a custom cap", nested(3), {.maxDepth = 2}, false, "nested deeper than 2 levels"},
        {"too large", "[1,2,3]", {.maxBytes = 6}, false, "too large: 7 bytes, at most 6"},
        {"empty", "", {}, false, "is not valid JSON"},
        {"trailing text", "{} x", {}, false, "is not valid JSON"},
        {"comments refused", "// c\n{}", {}, false, "is not valid JSON"},
        {"comments allowed", "// c\n{\"a\":1} /* d */", {.allowComments = true}, true, ""},
        {"ordinary", R"({"a":[1,2.5,"x",null,true]})", {}, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json out = "kept";
        std::string error;
        EXPECT_EQ(boundedJson::parse(c.text, c.limits, "test input", out, error), c.accepted) << error;
        if (c.accepted) continue;
        EXPECT_EQ(out, json("kept"));
        EXPECT_EQ(error.rfind("test input ", 0), 0u) << error;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
}

TEST(BoundedJsonTest, ErrorsNeverQuoteTheInput) {
    for (const char* text : {R"({"token":"hunter2-secret)", R"({"token":hunter2-secret})", "{\"token\":\"hunter2\x01\"}",
                             R"(["hunter2-secret" "x"])"}) {
        SCOPED_TRACE(text);
        json out;
        std::string error;
        EXPECT_FALSE(boundedJson::parse(text, {}, "token.json", out, error));
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        EXPECT_EQ(error.find("last read"), std::string::npos) << error;
    }
    // A number too large for a double is quoted by the parser in another form.
    json out;
    std::string error;
    EXPECT_FALSE(boundedJson::parse(R"({"pin":73519e999})", {}, "token.json", out, error));
    EXPECT_EQ(error.find("73519"), std::string::npos) << error;
    EXPECT_NE(error.find("number overflow"), std::string::npos) << error;
}

// Every corpus file, and random cuts and byte flips of them: a value or a clean error.
TEST(BoundedJsonTest, CorpusReplay) {
    std::vector<std::string> texts = zeph::testing::readEveryFileIn(ZEPH_JSON_CORPUS_DIR);
    ASSERT_FALSE(texts.empty());
    std::mt19937 random(20261216);
    const std::size_t seeds = texts.size();
    for (std::size_t i = 0; i < seeds; ++i) {
        for (int round = 0; round < 200; ++round) {
            std::string mutated = texts[i];
            if (mutated.empty()) break;
            const std::size_t at = random() % mutated.size();
            if (round % 3 == 0) {
                mutated.resize(at);
            } else if (round % 3 == 1) {
                mutated[at] = static_cast<char>(random() % 256);
            } else {
                mutated.insert(at, std::string(random() % 200, "[{"[random() % 2]));
            }
            texts.push_back(std::move(mutated));
        }
    }
    for (const std::string& text : texts) {
        json out;
        std::string error;
        if (boundedJson::parse(text, {}, "corpus", out, error)) {
            EXPECT_LE(boundedJson::nestingDepth(out.dump(), false, 1000), boundedJson::kDefaultMaxDepth);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

// The order-keeping read against the library's own order-keeping reader: the same tree (key
// order included) or the same refusal, for the corpus, its cuts and flips, and repeated keys in
// small and large objects.
TEST(BoundedJsonTest, OrderedReadMatchesTheLibrary) {
    using Ordered = nlohmann::ordered_json;
    std::vector<std::string> texts = zeph::testing::readEveryFileIn(ZEPH_JSON_CORPUS_DIR);
    ASSERT_FALSE(texts.empty());
    std::mt19937 random(20261217);
    const std::size_t seeds = texts.size();
    for (std::size_t i = 0; i < seeds; ++i) {
        for (int round = 0; round < 50; ++round) {
            std::string mutated = texts[i];
            if (mutated.empty()) break;
            const std::size_t at = random() % mutated.size();
            if (round % 2 == 0) {
                mutated.resize(at);
            } else {
                mutated[at] = static_cast<char>(random() % 256);
            }
            texts.push_back(std::move(mutated));
        }
    }
    // Objects around the size where the reader starts indexing members, each key repeated once
    // (its value replaced, its place kept), and nested ones.
    for (const int members : {3, 15, 16, 17, 40, 1000}) {
        std::string object = "{";
        for (int k = 0; k < members; ++k) object += "\"k" + std::to_string(k * 7919 % members) + "\":" + std::to_string(k) + ",";
        for (int k = members - 1; k >= 0; k -= 3) object += "\"k" + std::to_string(k) + "\":[\"again\"," + std::to_string(k) + "],";
        object += "\"nested\":{\"z\":1,\"a\":2,\"z\":3}}";
        texts.push_back(object);
        texts.push_back("[" + object + "," + object + "]");
    }
    texts.push_back(R"({"b":1,"a":2,"b":{"c":[1,{"d":2,"d":null}]}})");

    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        Ordered bounded;
        boundedJson::Refusal refusal;
        const bool accepted = boundedJson::parse(text, {}, bounded, refusal);
        if (!accepted && refusal.kind != boundedJson::Refusal::Kind::Invalid) continue;  // the caps, not the reader
        try {
            const Ordered library = Ordered::parse(text);
            ASSERT_TRUE(accepted) << refusal.detail;
            EXPECT_EQ(bounded, library);
            EXPECT_EQ(bounded.dump(), library.dump());
        } catch (const nlohmann::json::parse_error& e) {
            ASSERT_FALSE(accepted);
            EXPECT_EQ(refusal.detail, boundedJson::withoutQuotedInput(e.what()));
            EXPECT_EQ(refusal.byte, e.byte);
        } catch (const nlohmann::json::exception& e) {  // a number too large
            ASSERT_FALSE(accepted);
            EXPECT_EQ(refusal.detail, boundedJson::withoutQuotedInput(e.what()));
        }
    }
    // Written out once by hand: the first place, the last value.
    Ordered read;
    boundedJson::Refusal refusal;
    ASSERT_TRUE(boundedJson::parse(R"({"b":1,"a":2,"b":3})", {}, read, refusal));
    EXPECT_EQ(read.dump(), R"({"b":3,"a":2})");
}

}  // namespace
