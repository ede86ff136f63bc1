#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include "app/itsm/ui/components/campaign_parts.h"
#include "app/itsm/ui/components/question_field.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/text_area.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/theme/itsm_theme.h"
#include "app/platform/keyboard_state.h"
#include "app/platform/macos/appearance.h"

namespace {

Question question(QuestionType type, int options = 0) {
    Question q;
    q.id = QStringLiteral("q1");
    q.qtype = type;
    q.prompt = QStringLiteral("How was it?");
    for (int i = 0; i < options; ++i) q.options.push_back({QStringLiteral("o%1").arg(i), QStringLiteral("Option %1").arg(i), std::nullopt});
    return q;
}

// Types each character as a key press carrying its text (also letters with accents).
void typeText(QWidget* target, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(target, &release);
    }
}

// A card stand-in: keeps the answer, hands it back to the field as the card's draft would.
class FieldTest : public ::testing::Test {
protected:
    FieldTest() {
        KeyboardState::install(&keyboard);
        Appearance::install(&appearance);
        ItsmAnimationClock::setManual(true);
        window.resize(380, 700);
        layout = new QVBoxLayout(&window);
        layout->setContentsMargins(16, 12, 16, 16);
    }
    ~FieldTest() override {
        delete field;
        ItsmAnimationClock::setManual(false);
        KeyboardState::install(nullptr);
        Appearance::install(nullptr);
    }

    QuestionFieldArgs args(const Question& q) {
        QuestionFieldArgs a;
        a.question = q;
        a.value = value;
        a.invalid = invalid;
        a.answerFocus = focus;
        a.onChanged = [this](const AnswerValue& v) {
            sent.push_back(v);
            value = v;
            if (field != nullptr) field->setArgs(args(field->field()->args().question));
        };
        a.onSubmit = [this] { ++submitted; };
        return a;
    }
    template <typename F>
    F* show(const Question& q) {
        field = new QuestionField(args(q), &window);
        layout->addWidget(field, 0, Qt::AlignTop);
        layout->addStretch(1);
        window.show();
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        QApplication::processEvents();
        auto* typed = dynamic_cast<F*>(field->field());
        EXPECT_NE(typed, nullptr);
        return typed;
    }
    void refresh() { field->setArgs(args(field->field()->args().question)); }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(k), modifiers);
    }
    static std::vector<bool> checked(const _GroupState* group) {
        std::vector<bool> out;
        for (ItsmChoiceItem* item : group->items()) out.push_back(item->config().checked);
        return out;
    }
    static std::vector<bool> enabled(const _GroupState* group) {
        std::vector<bool> out;
        for (ItsmChoiceItem* item : group->items()) out.push_back(item->config().enabled);
        return out;
    }
    static int tabStop(const _GroupState* group) {
        for (std::size_t i = 0; i < group->items().size(); ++i)
            if (group->items()[i]->config().tabStop) return static_cast<int>(i);
        return -1;
    }
    int focusedIndex(const _GroupState* group) const {
        for (std::size_t i = 0; i < group->items().size(); ++i)
            if (group->items()[i]->hasFocus()) return static_cast<int>(i);
        return -1;
    }

    FakeKeyboardState keyboard;
    FakeAppearance appearance{AppearanceState{}};
    QWidget window;
    QVBoxLayout* layout = nullptr;
    QuestionField* field = nullptr;
    std::shared_ptr<AnswerFocus> focus = std::make_shared<AnswerFocus>();
    std::optional<AnswerValue> value;
    bool invalid = false;
    std::vector<AnswerValue> sent;
    int submitted = 0;
};

// --- star rating -------------------------------------------------------------------------------

TEST_F(FieldTest, StarsOfSevenWithoutRatingStopOnTheFirstAndCarryTwoWords) {
    Question q = question(QuestionType::star);
    q.maxStars = 7;
    q.commentMaxLength = 500;
    auto* stars = show<StarRatingField>(q);
    ASSERT_EQ(stars->items().size(), 7u);
    EXPECT_EQ(tabStop(stars), 0);
    for (int i = 0; i < 7; ++i) EXPECT_FALSE(stars->filled(i));
    EXPECT_EQ(stars->startCaption()->text(), QStringLiteral("Poor"));
    EXPECT_EQ(stars->centreLabel()->text(), QString());
    EXPECT_EQ(stars->endCaption()->text(), QStringLiteral("Excellent"));
    EXPECT_EQ(stars->promptLabel()->text(), QStringLiteral("What went well?"));
    EXPECT_EQ(stars->items()[0]->config().label, QStringLiteral("1 star, Poor"));
    EXPECT_EQ(stars->items()[2]->config().label, QStringLiteral("3 stars"));
    EXPECT_EQ(stars->items()[6]->config().label, QStringLiteral("7 stars, Excellent"));
    EXPECT_EQ(stars->group()->label(), QStringLiteral("How was it?, rating 1 to 7"));
}

TEST_F(FieldTest, StarCentreTextAndCommentPromptFollowTheRating) {
    const struct {
        int rating;
        QString centre;
        QString prompt;
    } cases[] = {
        {1, QStringLiteral("1 of 5 · Poor"), QStringLiteral("What could we do better?")},
        {3, QStringLiteral("3 of 5 · Okay"), QStringLiteral("What could we do better?")},
        {4, QStringLiteral("4 of 5 · Good"), QStringLiteral("What went well?")},
        {5, QStringLiteral("5 of 5 · Excellent"), QStringLiteral("What went well?")},
    };
    Question q = question(QuestionType::star);
    q.commentMaxLength = 300;
    value = AnswerValue{RatingAnswer{1, std::nullopt}};
    auto* stars = show<StarRatingField>(q);
    for (const auto& c : cases) {
        value = AnswerValue{RatingAnswer{c.rating, std::nullopt}};
        refresh();
        EXPECT_EQ(stars->centreLabel()->text(), c.centre);
        EXPECT_EQ(stars->promptLabel()->text(), c.prompt);
        EXPECT_EQ(stars->commentArea()->accessibleName(), c.prompt + QStringLiteral(" Optional"));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(stars->filled(i), i < c.rating) << c.rating << " " << i;
        EXPECT_EQ(checked(stars), std::vector<bool>({c.rating == 1, c.rating == 2, c.rating == 3, c.rating == 4, c.rating == 5}));
    }
}

TEST_F(FieldTest, ACommentBeforeARatingIsSentAndKeptByTheLaterRating) {
    Question q = question(QuestionType::star);
    q.commentMaxLength = 300;
    auto* stars = show<StarRatingField>(q);
    stars->commentArea()->editor()->setFocus();
    typeText(stars->commentArea()->editor(), QStringLiteral("ok"));
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), (AnswerValue{RatingAnswer{std::nullopt, QStringLiteral("ok")}}));
    stars->items()[3]->_select();
    EXPECT_EQ(sent.back(), (AnswerValue{RatingAnswer{4, QStringLiteral("ok")}}));
    EXPECT_EQ(stars->commentArea()->text(), QStringLiteral("ok"));
}

TEST_F(FieldTest, StarArrowsClampAndEndGoesToTheLastStar) {
    value = AnswerValue{RatingAnswer{1, std::nullopt}};
    auto* stars = show<StarRatingField>(question(QuestionType::star));
    focus->focus();
    key(Qt::Key_Left);
    EXPECT_EQ(sent.back(), (AnswerValue{RatingAnswer{1, std::nullopt}}));
    key(Qt::Key_End);
    EXPECT_EQ(sent.back(), (AnswerValue{RatingAnswer{5, std::nullopt}}));
    EXPECT_EQ(focusedIndex(stars), 4);
    key(Qt::Key_Right);
    EXPECT_EQ(sent.back(), (AnswerValue{RatingAnswer{5, std::nullopt}}));
    key(Qt::Key_Return);
    EXPECT_EQ(submitted, 1);
}

TEST(StarLayout, CellSizeIsClampedBetween24And44) {
    EXPECT_EQ(StarRatingField::cellSize(348, 5), 44);
    EXPECT_EQ(StarRatingField::cellSize(300, 7), 40);  // (300 + 6 - 24) / 7 = 40.3
    EXPECT_EQ(StarRatingField::cellSize(100, 10), 24);
}

// --- yes/no, single, scale ---------------------------------------------------------------------

TEST_F(FieldTest, YesNoWrapsWithArrowsAndEndAlwaysSelectsNo) {
    value = AnswerValue{BoolAnswer{false}};
    auto* yesNo = show<YesNoField>(question(QuestionType::yesNo));
    EXPECT_EQ(tabStop(yesNo), 1);
    EXPECT_EQ(yesNo->items()[0]->config().label, QStringLiteral("Yes"));
    focus->focus();
    key(Qt::Key_Right);  // on "No": wraps to "Yes"
    EXPECT_EQ(sent.back(), AnswerValue{BoolAnswer{true}});
    EXPECT_EQ(focusedIndex(yesNo), 0);
    key(Qt::Key_End);
    EXPECT_EQ(sent.back(), AnswerValue{BoolAnswer{false}});
    key(Qt::Key_End);
    EXPECT_EQ(sent.back(), AnswerValue{BoolAnswer{false}});
    EXPECT_EQ(checked(yesNo), std::vector<bool>({false, true}));
}

TEST_F(FieldTest, YesNoTilesShareOneWidthAndHeight) {
    Question q = question(QuestionType::yesNo);
    q.yesLabel = QStringLiteral("Yes, every single day of the working week");
    auto* yesNo = show<YesNoField>(q);
    const QRect a = yesNo->items()[0]->geometry();
    const QRect b = yesNo->items()[1]->geometry();
    EXPECT_NEAR(a.width(), b.width(), 1);
    EXPECT_EQ(a.height(), b.height());
    EXPECT_GE(a.height(), 48);
    EXPECT_EQ(b.left() - a.right() - 1, 8);
}

TEST_F(FieldTest, SingleChoiceUpOnTheFirstSelectsTheLast) {
    value = AnswerValue{ChoiceAnswer{QStringLiteral("o0")}};
    auto* single = show<SingleChoiceField>(question(QuestionType::single, 4));
    focus->focus();
    EXPECT_EQ(focusedIndex(single), 0);
    key(Qt::Key_Up);
    EXPECT_EQ(sent.back(), AnswerValue{ChoiceAnswer{QStringLiteral("o3")}});
    EXPECT_EQ(focusedIndex(single), 3);
    EXPECT_EQ(checked(single), std::vector<bool>({false, false, false, true}));
}

TEST_F(FieldTest, AnUnknownChoiceOrAWrongKindSelectsNothing) {
    value = AnswerValue{ChoiceAnswer{QStringLiteral("gone")}};
    auto* single = show<SingleChoiceField>(question(QuestionType::single, 3));
    EXPECT_EQ(single->selectedIndex(), std::nullopt);
    value = AnswerValue{BoolAnswer{true}};
    refresh();
    EXPECT_EQ(checked(single), std::vector<bool>(3, false));
    EXPECT_EQ(tabStop(single), 0);
}

TEST_F(FieldTest, ScaleLeftOnZeroStaysAndSendsZeroAgain) {
    value = AnswerValue{ScaleAnswer{0}};
    auto* scale = show<ScaleField>(question(QuestionType::scale0to10));
    ASSERT_EQ(scale->items().size(), 11u);
    focus->focus();
    key(Qt::Key_Left);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back(), AnswerValue{ScaleAnswer{0}});
    EXPECT_EQ(focusedIndex(scale), 0);
    key(Qt::Key_End);
    EXPECT_EQ(sent.back(), AnswerValue{ScaleAnswer{10}});
    EXPECT_EQ(scale->items()[0]->config().label, QStringLiteral("0, Not likely"));
    EXPECT_EQ(scale->items()[5]->config().label, QStringLiteral("5"));
    EXPECT_EQ(scale->items()[10]->config().label, QStringLiteral("10, Very likely"));
    EXPECT_EQ(scale->group()->label(), QStringLiteral("How was it?, 0 to 10"));
    // Eleven cells of one width.
    const int width = scale->items()[0]->width();
    for (ItsmChoiceItem* item : scale->items()) EXPECT_NEAR(item->width(), width, 1);
    EXPECT_GE(scale->items()[0]->height(), 40);
}

// --- multiple choice ---------------------------------------------------------------------------

TEST_F(FieldTest, MultipleChoiceLimitAndExclusiveOption) {
    Question q = question(QuestionType::multiple, 5);
    q.options[4].exclusive = true;
    q.options[4].label = QStringLiteral("None of these");
    q.maxSelect = 2;
    auto* multiple = show<MultipleChoiceField>(q);
    EXPECT_FALSE(multiple->counterRow()->isVisible());
    multiple->items()[0]->_select();
    multiple->items()[2]->_select();
    EXPECT_EQ(sent.back(), (AnswerValue{MultiChoiceAnswer{{QStringLiteral("o0"), QStringLiteral("o2")}}}));
    EXPECT_TRUE(multiple->atLimit());
    EXPECT_EQ(enabled(multiple), std::vector<bool>({true, false, true, false, true}));
    EXPECT_EQ(multiple->counterRow()->label()->text(), QStringLiteral("2 / 2 selected"));
    EXPECT_TRUE(multiple->counterRow()->isVisible());
    EXPECT_EQ(multiple->items()[4]->config().hint, QStringLiteral("Clears the other choices"));
    EXPECT_EQ(multiple->items()[1]->config().hint, std::nullopt);

    multiple->items()[4]->_select();  // the exclusive option clears the rest
    EXPECT_EQ(sent.back(), (AnswerValue{MultiChoiceAnswer{{QStringLiteral("o4")}}}));
    EXPECT_FALSE(multiple->counterRow()->isVisible());
    EXPECT_EQ(multiple->items()[4]->config().hint, std::nullopt);
    EXPECT_EQ(enabled(multiple), std::vector<bool>(5, true));

    multiple->items()[1]->_select();  // a regular choice removes it
    EXPECT_EQ(sent.back(), (AnswerValue{MultiChoiceAnswer{{QStringLiteral("o1")}}}));
    EXPECT_EQ(multiple->counterRow()->label()->text(), QStringLiteral("1 / 2 selected"));
}

TEST_F(FieldTest, MultipleChoiceSendsOnEveryToggleAndArrowsOnlyMoveFocus) {
    Question q = question(QuestionType::multiple, 3);
    q.maxSelect = 1;
    value = AnswerValue{MultiChoiceAnswer{{QStringLiteral("o0")}}};
    auto* multiple = show<MultipleChoiceField>(q);
    focus->focus();
    key(Qt::Key_Up);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(focusedIndex(multiple), 2);
    multiple->_toggle(2);  // at the maximum: nothing added, still sent
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back(), (AnswerValue{MultiChoiceAnswer{{QStringLiteral("o0")}}}));
    key(Qt::Key_Space);  // disabled: not toggled
    EXPECT_EQ(sent.size(), 1u);
}

TEST(MultipleChoiceHelper, TextsFollowMinimumAndMaximum) {
    const struct {
        std::optional<std::int64_t> min, max;
        QString text;
    } cases[] = {
        {2, 3, QStringLiteral("Select 2 to 3")},
        {2, std::nullopt, QStringLiteral("Select at least 2")},
        {std::nullopt, 2, QStringLiteral("Select up to 2")},
        {std::nullopt, std::nullopt, QStringLiteral("Select all that apply")},
    };
    for (const auto& c : cases) {
        Question q = question(QuestionType::multiple, 5);
        q.minSelect = c.min;
        q.maxSelect = c.max;
        EXPECT_EQ(MultipleChoiceField::helperFor(q), c.text);
    }
}

// --- Likert ------------------------------------------------------------------------------------

TEST(LikertLayout, RowOnlyWhenFewOptionsSmallTextAndShortWords) {
    const ItsmTextStyle caption = ItsmTheme::macos(ItsmBrightness::light, false)->typography->caption;
    Question five = question(QuestionType::likert, 5);
    for (int i = 0; i < 5; ++i) five.options[i].label = QStringLiteral("Agree");
    Question eight = question(QuestionType::likert, 8);
    for (auto& option : eight.options) option.label = QStringLiteral("A");
    Question wide = five;
    wide.options[2].label = QStringLiteral("Neither Incomprehensibilities");
    const QFontMetricsF metrics(caption.font());
    const double cell = (348.0 - 4 * 4) / 5 - 10;
    ASSERT_GT(metrics.horizontalAdvance(QStringLiteral("Incomprehensibilities")), cell);
    ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("Agree")), cell);
    EXPECT_TRUE(LikertField::fitsInRow(five, 1.0, caption, 348));
    EXPECT_FALSE(LikertField::fitsInRow(eight, 1.0, caption, 348));
    EXPECT_FALSE(LikertField::fitsInRow(five, 1.3, caption, 348));
    EXPECT_TRUE(LikertField::fitsInRow(five, 1.29, caption, 348));
    EXPECT_FALSE(LikertField::fitsInRow(wide, 1.0, caption, 348));
}

TEST_F(FieldTest, LikertStandsInARowOfEqualTilesOrInAColumn) {
    Question q = question(QuestionType::likert, 5);
    const QStringList labels = {QStringLiteral("Strongly disagree"), QStringLiteral("Disagree"), QStringLiteral("Neutral"),
                                QStringLiteral("Agree"), QStringLiteral("Strongly agree")};
    for (int i = 0; i < 5; ++i) q.options[i].label = labels[i];
    auto* likert = show<LikertField>(q);
    EXPECT_TRUE(likert->rowLayout());
    const QRect first = likert->items()[0]->geometry();
    for (ItsmChoiceItem* item : likert->items()) {
        EXPECT_EQ(item->geometry().top(), first.top());
        EXPECT_NEAR(item->width(), first.width(), 1);
        EXPECT_EQ(item->height(), first.height());
    }
    EXPECT_GE(first.height(), 72);

    delete field;
    field = nullptr;
    appearance.set(AppearanceState{.textScale = 1.3});
    ItsmMedia::place(&window, AppearanceState{.textScale = 1.3});
    auto* column = show<LikertField>(q);
    EXPECT_FALSE(column->rowLayout());
    EXPECT_GT(column->items()[1]->geometry().top(), column->items()[0]->geometry().bottom());
}

// --- open text ---------------------------------------------------------------------------------

TEST_F(FieldTest, OpenTextCountsCodePointsAndSpeaksTheCounter) {
    Question q = question(QuestionType::openText);
    q.required = false;
    auto* text = show<OpenTextField>(q);
    EXPECT_EQ(text->maxLength(), 2000);
    EXPECT_EQ(text->requiredRow()->label()->text(), QStringLiteral("Optional"));
    EXPECT_EQ(text->textArea()->accessibleName(), QStringLiteral("How was it? Optional"));
    focus->focus();
    EXPECT_TRUE(text->textArea()->editor()->hasFocus());
    typeText(text->textArea()->editor(), QStringLiteral("caf\u00E9s"));
    EXPECT_EQ(sent.back(), AnswerValue{TextAnswer{QStringLiteral("caf\u00E9s")}});
    EXPECT_EQ(text->counterRow()->label()->text(), QStringLiteral("5 / 2000"));
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(text->counterNode());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("5 of 2000 characters"));
    EXPECT_EQ(node->childCount(), 0);
    QTest::keyClick(text->textArea()->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(submitted, 1);
}

TEST_F(FieldTest, InvalidFlagReachesTheGroupAndTheTextArea) {
    invalid = true;
    auto* single = show<SingleChoiceField>(question(QuestionType::single, 2));
    EXPECT_TRUE(single->group()->invalid());
    EXPECT_TRUE(single->group()->required());
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(single->group());
    EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("Required, Invalid"));
    invalid = false;
    refresh();
    EXPECT_FALSE(single->group()->invalid());

    delete field;
    field = nullptr;
    invalid = true;
    auto* text = show<OpenTextField>(question(QuestionType::openText));
    EXPECT_TRUE(text->textArea()->error());
}

// --- answer focus, question change, progress ---------------------------------------------------

TEST_F(FieldTest, AnswerFocusRunsOnlyWhileAFieldIsAttached) {
    EXPECT_FALSE(focus->focus());
    auto* single = show<SingleChoiceField>(question(QuestionType::single, 3));
    EXPECT_TRUE(focus->focus());
    EXPECT_EQ(focusedIndex(single), 0);
    delete field;
    field = nullptr;
    EXPECT_FALSE(focus->focus());
}

TEST_F(FieldTest, AnOlderFieldGoingAwayLeavesTheNewerAttached) {
    auto* older = new QuestionField(args(question(QuestionType::single, 2)), &window);
    show<YesNoField>(question(QuestionType::yesNo));  // attaches after the older one
    delete older;
    EXPECT_TRUE(focus->focus());
    EXPECT_TRUE(dynamic_cast<ItsmChoiceItem*>(QApplication::focusWidget()) != nullptr);
}

TEST_F(FieldTest, AnotherQuestionBuildsAFreshFieldTheSameQuestionUpdatesInPlace) {
    show<SingleChoiceField>(question(QuestionType::single, 3));
    _QuestionFieldState* before = field->field();
    value = AnswerValue{ChoiceAnswer{QStringLiteral("o1")}};
    refresh();
    EXPECT_EQ(field->field(), before);
    Question next = question(QuestionType::openText);
    next.id = QStringLiteral("q2");
    field->setArgs(args(next));
    EXPECT_NE(dynamic_cast<OpenTextField*>(field->field()), nullptr);
}

TEST_F(FieldTest, ProgressIsContinuousAboveTenQuestionsAndSegmentedOtherwise) {
    auto* twelve = new QuestionProgress(0, 12, &window);
    layout->addWidget(twelve);
    auto* four = new QuestionProgress(2, 4, &window);
    layout->addWidget(four);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(twelve->continuous());
    EXPECT_EQ(twelve->label()->text(), QStringLiteral("Question 1 of 12"));
    const auto bar = twelve->segments();
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_FALSE(bar[0].second);
    EXPECT_TRUE(bar[1].second);
    EXPECT_NEAR(bar[1].first.width(), bar[0].first.width() / 12, 0.01);
    EXPECT_EQ(bar[1].first.left(), bar[0].first.left());

    EXPECT_FALSE(four->continuous());
    EXPECT_EQ(four->label()->text(), QStringLiteral("Question 3 of 4"));
    const auto segments = four->segments();
    ASSERT_EQ(segments.size(), 4u);
    EXPECT_EQ(std::count_if(segments.begin(), segments.end(), [](const auto& s) { return s.second; }), 3);
    EXPECT_FALSE(segments[3].second);
    EXPECT_NEAR(segments[1].first.left() - segments[0].first.right(), 4, 0.01);
    EXPECT_NEAR(segments[0].first.width(), segments[3].first.width(), 0.01);
    EXPECT_EQ(segments[0].first.height(), 4);
    delete twelve;
    delete four;
}

}  // namespace
