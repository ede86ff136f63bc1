#include <gtest/gtest.h>

#include <unordered_set>

#include "app/itsm/model/answers.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using jsonRead::Json;

Json parse(const char* text) { return Json::parse(text); }

std::optional<Question> question(const char* text) {
    const Json value = parse(text);
    return Question::tryParse(&value);
}

const QString kEmoji = QString::fromUcs4(U"\U0001F600");

TEST(Question, ParsesOrRefusesByType) {
    struct Row {
        const char* json;
        bool accepted;
    };
    const Row rows[] = {
        // one usable option: an empty id and a bare text do not count
        {R"({"id":"q","qtype":"single","prompt":"P","options":[{"id":"a","label":"A"},{"id":" ","label":"B"},"c"]})", false},
        {R"({"id":"q","qtype":"single","prompt":"P","options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})", true},
        {R"({"id":"q","qtype":"likert","prompt":"P","options":{"id":"a"}})", false},
        {R"({"id":"q","qtype":"star","prompt":"P","max_stars":11})", false},
        {R"({"id":"q","qtype":"star","prompt":"P"})", false},
        {R"({"id":"q","qtype":"star","prompt":"P","max_stars":3.0})", true},
        {R"({"id":"q","qtype":"star","prompt":"P","max_stars":"5"})", false},
        {R"({"id":"q","qtype":"open_text","prompt":"P","max_length":2000})", true},
        {R"({"id":"q","qtype":"open_text","prompt":"P","max_length":2001})", false},
        {R"({"id":"q","qtype":"open_text","prompt":"P","max_length":0})", false},
        {R"({"id":"q","qtype":"yes_no","prompt":"P"})", true},
        {R"({"id":"q","qtype":"scale_0_10","prompt":"P"})", true},
        {R"({"id":"q","qtype":"Yes_No","prompt":"P"})", false},
        {R"({"id":"q","qtype":" yes_no","prompt":"P"})", false},
        {R"({"id":"q","qtype":"yes_no","prompt":"  "})", false},
        {R"({"id":7,"qtype":"yes_no","prompt":"P"})", false},
        {R"(["yes_no"])", false},
        {"null", false},
    };
    for (const Row& row : rows) EXPECT_EQ(question(row.json).has_value(), row.accepted) << row.json;
}

TEST(Question, KeepsOnlyTheMembersOfItsType) {
    const auto star = question(
        R"({"id":" q1 ","qtype":"star","prompt":"Rate","max_stars":4,"required":false,"help":"h","comment":{"max_length":0,"placeholder":"Why?"},
            "min_select":2,"labels":{"low":"L","yes":"Y"},"placeholder":"p","options":[{"id":"a","label":"A","exclusive":true}]})");
    ASSERT_TRUE(star);
    EXPECT_EQ(star->id, "q1");
    EXPECT_EQ(star->maxStars, 4);
    EXPECT_FALSE(star->required);
    EXPECT_EQ(star->help, QString("h"));
    EXPECT_EQ(star->commentMaxLength, std::nullopt);  // max_length 0: no comment box, question still valid
    EXPECT_EQ(star->commentPlaceholder, QString("Why?"));
    EXPECT_EQ(star->minSelect, std::nullopt);
    EXPECT_EQ(star->lowLabel, std::nullopt);
    EXPECT_EQ(star->yesLabel, std::nullopt);
    EXPECT_EQ(star->placeholder, std::nullopt);
    ASSERT_EQ(star->options.size(), 1u);  // options are read for every type
    EXPECT_EQ(star->options[0].exclusive, std::nullopt);

    const auto multi = question(
        R"({"id":"m","qtype":"multiple","prompt":"P","min_select":-4,"max_select":99,
            "options":[{"id":"a","label":"A","exclusive":true},{"id":"b","label":"B","exclusive":"yes"}]})");
    ASSERT_TRUE(multi);
    EXPECT_EQ(multi->minSelect, -4);  // as sent; the rules bound it
    EXPECT_EQ(multi->maxSelect, 99);
    EXPECT_EQ(multi->options[0].exclusive, true);
    EXPECT_EQ(multi->options[1].exclusive, std::nullopt);
    EXPECT_TRUE(multi->required);

    const auto scale = question(R"({"id":"s","qtype":"scale_0_10","prompt":"P","labels":{"low":"Never","high":"Always","yes":"Y"}})");
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->lowLabel, QString("Never"));
    EXPECT_EQ(scale->highLabel, QString("Always"));
    EXPECT_EQ(scale->yesLabel, std::nullopt);
}

struct WireRow {
    const char* question;
    const char* value;
    std::optional<QString> comment;
    std::optional<AnswerValue> expected;
};

TEST(AnswerValue, FromWireByType) {
    const char* star5 = R"({"id":"s","qtype":"star","prompt":"P","max_stars":5,"comment":{"max_length":10}})";
    const char* multi = R"({"id":"m","qtype":"multiple","prompt":"P","options":[{"id":"x","label":"X"},{"id":"y","label":"Y"},{"id":"z","label":"Z"}]})";
    const char* single = R"({"id":"c","qtype":"single","prompt":"P","options":[{"id":"a","label":"Apple"},{"id":"b","label":"Banana"}]})";
    const char* text = R"({"id":"t","qtype":"open_text","prompt":"P","max_length":3})";
    const WireRow rows[] = {
        {star5, "4", std::nullopt, AnswerValue{RatingAnswer{4, std::nullopt}}},
        {star5, "4.0", QString("ok"), AnswerValue{RatingAnswer{4, QString("ok")}}},
        {star5, "6", QString("slow"), AnswerValue{RatingAnswer{std::nullopt, QString("slow")}}},
        {star5, "6", std::nullopt, std::nullopt},
        {star5, "0", QString(""), std::nullopt},
        {multi, R"(["z","x","x","q",7])", std::nullopt, AnswerValue{MultiChoiceAnswer{{"x", "z"}}}},
        {multi, R"(["q"])", std::nullopt, std::nullopt},
        {multi, R"("x")", std::nullopt, std::nullopt},
        {single, R"("Apple")", std::nullopt, std::nullopt},  // the label, not the id
        {single, R"("b")", std::nullopt, AnswerValue{ChoiceAnswer{"b"}}},
        {R"({"id":"y","qtype":"yes_no","prompt":"P"})", "false", std::nullopt, AnswerValue{BoolAnswer{false}}},
        {R"({"id":"y","qtype":"yes_no","prompt":"P"})", "0", std::nullopt, std::nullopt},
        {R"({"id":"n","qtype":"scale_0_10","prompt":"P"})", "0", std::nullopt, AnswerValue{ScaleAnswer{0}}},
        {R"({"id":"n","qtype":"scale_0_10","prompt":"P"})", "11", std::nullopt, std::nullopt},
        {R"({"id":"n","qtype":"scale_0_10","prompt":"P"})", "7.5", std::nullopt, std::nullopt},
        {text, R"(" ab cd")", std::nullopt, AnswerValue{TextAnswer{" ab"}}},  // not trimmed, cut to 3
        {text, R"("   ")", std::nullopt, std::nullopt},
    };
    for (const WireRow& row : rows) {
        const auto parsed = question(row.question);
        ASSERT_TRUE(parsed) << row.question;
        const Json value = parse(row.value);
        EXPECT_EQ(AnswerValue::fromWire(*parsed, &value, row.comment), row.expected) << row.question << " " << row.value;
    }
}

TEST(AnswerValue, AnsweredAndWireForm) {
    struct Row {
        AnswerValue value;
        bool answered;
        Json wire;
    };
    const Row rows[] = {
        {{RatingAnswer{3, std::nullopt}}, true, 3},
        {{RatingAnswer{std::nullopt, QString("c")}}, false, nullptr},
        {{BoolAnswer{false}}, true, false},
        {{ChoiceAnswer{"a"}}, true, "a"},
        {{MultiChoiceAnswer{{"a", "b"}}}, true, Json::array({"a", "b"})},
        {{MultiChoiceAnswer{}}, false, nullptr},
        {{ScaleAnswer{10}}, true, 10},
        {{TextAnswer{" hi "}}, true, " hi "},
        {{TextAnswer{"\t "}}, false, nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.value.isAnswered(), row.answered) << row.wire.dump();
        EXPECT_EQ(row.value.toWire(), row.wire);
    }
    const RatingAnswer rating{2, QString("x")};
    EXPECT_EQ(rating.withRating(5), (RatingAnswer{5, QString("x")}));
    EXPECT_EQ(rating.withComment(std::nullopt), (RatingAnswer{2, std::nullopt}));
}

TEST(TruncateRunes, CountsCodePointsAndNeverSplitsAPair) {
    struct Row {
        QString text;
        qsizetype count;
        QString expected;
    };
    const Row rows[] = {
        {kEmoji + kEmoji + kEmoji, 2, kEmoji + kEmoji},
        {kEmoji + kEmoji + kEmoji, 3, kEmoji + kEmoji + kEmoji},
        {"a" + kEmoji + "b", 2, "a" + kEmoji},
        {"abc", 0, ""},
        {"abc", -1, ""},
        {"abc", 3, "abc"},
        {QString(QChar(0xD800)) + "bc", 1, QString(QChar(0xD800))},  // a lone surrogate is one code point
    };
    for (const Row& row : rows) EXPECT_EQ(truncateRunes(row.text, row.count), row.expected) << row.text << " " << row.count;
}

std::vector<Question> questions(std::initializer_list<const char*> texts) {
    std::vector<Question> list;
    for (const char* text : texts) list.push_back(*question(text));
    return list;
}

const char* kStar = R"({"id":"s","qtype":"star","prompt":"P","max_stars":5,"comment":{"max_length":4}})";
const char* kStarNoBox = R"({"id":"r","qtype":"star","prompt":"P","max_stars":5})";
const char* kYesNo = R"({"id":"y","qtype":"yes_no","prompt":"P"})";

TEST(AnswerDraft, IndexIsClampedToTheQuestions) {
    const auto three = questions({kStar, kStarNoBox, kYesNo});
    const auto one = questions({kYesNo});
    struct Row {
        const char* json;
        const std::vector<Question>* questions;
        int index;
    };
    const Row rows[] = {
        {R"({"question_index":9})", &three, 2},  {R"({"question_index":-1})", &three, 0},
        {R"({"question_index":1.0})", &three, 1}, {R"({"question_index":"1"})", &three, 0},
        {R"({"question_index":5})", &one, 0},    {R"([1,2])", &three, 0},
    };
    for (const Row& row : rows) {
        const Json value = parse(row.json);
        EXPECT_EQ(AnswerDraft::fromJson(&value, *row.questions).questionIndex(), row.index) << row.json;
    }
}

TEST(AnswerDraft, RatingLessCommentIsStoredAndSentButNotAnswered) {
    const auto list = questions({kStar, kStarNoBox, kYesNo});
    const Json stored = parse(
        R"({"question_index":1,"answers":{"s":6,"r":2,"y":"yes","gone":true},"comments":{"s":"slow down","r":"  ","y":"x"}})");
    const AnswerDraft draft = AnswerDraft::fromJson(&stored, list);
    EXPECT_EQ(draft["s"], (AnswerValue{RatingAnswer{std::nullopt, QString("slow down")}}));
    EXPECT_EQ(draft["r"], (AnswerValue{RatingAnswer{2, QString("  ")}}));
    EXPECT_EQ(draft["y"], std::nullopt);  // not a boolean
    EXPECT_EQ(draft.answeredCount(list), 1);
    EXPECT_EQ(draft.answersToWire(list), parse(R"({"r":2})"));
    // only the star question with a comment box, cut to its 4 code points
    EXPECT_EQ(draft.commentsToWire(list), parse(R"({"s":"slow"})"));
    EXPECT_EQ(draft.toJson().dump(), R"({"question_index":1,"answers":{"r":2},"comments":{"s":"slow down","r":"  "}})");
    // the stored form reads back as the same draft
    const Json again = draft.toJson();
    EXPECT_EQ(AnswerDraft::fromJson(&again, list), draft);
}

TEST(AnswerDraft, ToJsonLeavesOutEmptyComments) {
    const AnswerDraft draft = AnswerDraft::empty().withAnswer("y", AnswerValue{BoolAnswer{true}});
    EXPECT_EQ(draft.toJson().dump(), R"({"question_index":0,"answers":{"y":true}})");
}

TEST(AnswerDraft, WithAnswerDropsWhatHoldsNothing) {
    const AnswerDraft base = AnswerDraft::empty().withAnswer("a", AnswerValue{ScaleAnswer{3}});
    struct Row {
        std::optional<AnswerValue> value;
        bool kept;
    };
    const Row rows[] = {
        {std::nullopt, false},
        {AnswerValue{TextAnswer{""}}, false},
        {AnswerValue{TextAnswer{" "}}, true},  // kept, though not answered
        {AnswerValue{MultiChoiceAnswer{}}, false},
        {AnswerValue{RatingAnswer{std::nullopt, QString("")}}, false},
        {AnswerValue{RatingAnswer{std::nullopt, QString("c")}}, true},
        {AnswerValue{BoolAnswer{false}}, true},
    };
    for (const Row& row : rows) {
        const AnswerDraft next = base.withAnswer("a", row.value);
        EXPECT_EQ(next["a"].has_value(), row.kept);
        if (row.kept) {
            EXPECT_EQ(next["a"], row.value);
        }
    }
}

TEST(AnswerDraft, EqualityAndHashIgnoreAnswerOrder) {
    const AnswerValue one{ScaleAnswer{1}};
    const AnswerValue two{ChoiceAnswer{"b"}};
    const AnswerDraft ab = AnswerDraft::empty().withAnswer("a", one).withAnswer("b", two);
    const AnswerDraft ba = AnswerDraft::empty().withAnswer("b", two).withAnswer("a", one);
    EXPECT_EQ(ab.answers().front().first, "a");
    EXPECT_EQ(ba.answers().front().first, "b");
    EXPECT_EQ(ab, ba);
    EXPECT_EQ(std::hash<AnswerDraft>{}(ab), std::hash<AnswerDraft>{}(ba));
    // replacing an answer keeps its place
    EXPECT_EQ(ab.withAnswer("a", AnswerValue{ScaleAnswer{2}}).answers().front().first, "a");

    const AnswerDraft differs[] = {ab.atQuestion(1), ab.withAnswer("a", AnswerValue{ScaleAnswer{2}}),
                                   ab.withAnswer("a", std::nullopt), ab.withAnswer("c", one)};
    std::unordered_set<AnswerDraft> set{ab, ba};
    EXPECT_EQ(set.size(), 1u);
    for (const AnswerDraft& other : differs) {
        EXPECT_NE(ab, other);
        set.insert(other);
    }
    EXPECT_EQ(set.size(), 5u);
}

TEST(AnswerRules, SelectionBounds) {
    struct Row {
        const char* extra;
        std::int64_t min, max;
    };
    const Row rows[] = {
        {"", 1, 3}, {R"("min_select":0,)", 1, 3}, {R"("min_select":5,)", 3, 3},
        {R"("min_select":2,"max_select":1,)", 2, 2}, {R"("max_select":9,)", 1, 3},
    };
    for (const Row& row : rows) {
        const std::string text = std::string(R"({"id":"m","qtype":"multiple","prompt":"P",)") + row.extra +
                                 R"("options":[{"id":"x","label":"X"},{"id":"y","label":"Y"},{"id":"z","label":"Z"}]})";
        const auto parsed = question(text.c_str());
        ASSERT_TRUE(parsed) << text;
        EXPECT_EQ(AnswerRules::minSelect(*parsed), row.min) << row.extra;
        EXPECT_EQ(AnswerRules::maxSelect(*parsed), row.max) << row.extra;
    }
}

TEST(AnswerRules, CheckAndPrompts) {
    const char* pickTwo = R"({"id":"m","qtype":"multiple","prompt":"P","min_select":2,
        "options":[{"id":"x","label":"X"},{"id":"none","label":"None","exclusive":true},{"id":"z","label":"Z"}]})";
    const char* pickOne = R"({"id":"m","qtype":"multiple","prompt":"P","options":[{"id":"x","label":"X"},{"id":"z","label":"Z"}]})";
    struct Row {
        const char* question;
        std::optional<AnswerValue> value;
        std::optional<AnswerProblem> problem;
        const char* message;
    };
    const Row rows[] = {
        {pickTwo, AnswerValue{MultiChoiceAnswer{{"x"}}}, AnswerProblem::tooFew, "Choose at least 2 to continue"},
        {pickTwo, AnswerValue{MultiChoiceAnswer{{"none"}}}, std::nullopt, nullptr},
        {pickTwo, AnswerValue{MultiChoiceAnswer{{"x", "z"}}}, std::nullopt, nullptr},
        {pickTwo, std::nullopt, AnswerProblem::missing, "Choose at least 2 to continue"},
        {pickOne, std::nullopt, AnswerProblem::missing, "Choose an answer to continue"},
        {R"({"id":"t","qtype":"open_text","prompt":"P","max_length":9,"required":false})", std::nullopt, std::nullopt, nullptr},
        {R"({"id":"t","qtype":"open_text","prompt":"P","max_length":9})", AnswerValue{TextAnswer{"   "}}, AnswerProblem::missing,
         "Type an answer to continue"},
        {kStar, AnswerValue{RatingAnswer{std::nullopt, QString("c")}}, AnswerProblem::missing, "Choose a rating to continue"},
        {kYesNo, std::nullopt, AnswerProblem::missing, "Choose an answer to continue"},
        {R"({"id":"n","qtype":"scale_0_10","prompt":"P"})", std::nullopt, AnswerProblem::missing, "Choose a number to continue"},
        {R"({"id":"c","qtype":"likert","prompt":"P","options":[{"id":"a","label":"A"},{"id":"b","label":"B"}]})", std::nullopt,
         AnswerProblem::missing, "Choose an answer to continue"},
    };
    for (const Row& row : rows) {
        const auto parsed = question(row.question);
        ASSERT_TRUE(parsed) << row.question;
        const auto problem = AnswerRules::check(*parsed, row.value);
        EXPECT_EQ(problem, row.problem) << row.question;
        if (problem && row.message != nullptr) {
            EXPECT_EQ(AnswerRules::message(*parsed, *problem), row.message) << row.question;
        }
    }
}

}  // namespace
