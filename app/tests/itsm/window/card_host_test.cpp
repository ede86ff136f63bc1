// The card host and the window switch on real widgets offscreen, over the real controller, the
// scripted card-window host and the real engine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>

#include "app/itsm/agent/itsm_engine.h"
#include "app/itsm/ui/components/itsm_card.h"
#include "app/itsm/ui/foundation/animation_clock.h"
#include "app/itsm/ui/foundation/presence.h"
#include "app/itsm/ui/foundation/smooth_scroll.h"
#include "app/itsm/ui/foundation/text_label.h"
#include "app/itsm/ui/foundation/tick_gate.h"
#include "app/itsm/window/card_host.h"
#include "app/itsm/window/itsm_campaign_view.h"
#include "app/itsm/window/window_switch.h"
#include "app/shell/ui/screens/shell_window_frame.h"
#include "app/start/rendering_probe.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/window/window_rig.h"

namespace {

using namespace std::chrono_literals;
using campaign_samples::rendering;

class CardHostTest : public ::testing::Test {
protected:
    CardHostTest() { ItsmAnimationClock::setManual(true); }
    ~CardHostTest() override {
        windowSwitch.reset();
        ItsmAnimationClock::setManual(false);
    }

    // The switch over a page, shown at the main window's size.
    ItsmWindowSwitch& shown(WindowModeController& controller) {
        page = new QWidget;
        windowSwitch = std::make_unique<ItsmWindowSwitch>(&controller, page);
        windowSwitch->resize(720, 560);
        windowSwitch->show();
        w.settle();
        return *windowSwitch;
    }
    // Lets the measurement report, the card enter and its first frame paint.
    void cardComesUp() {
        for (int turn = 0; turn < 5; ++turn) {
            w.settle();
            ItsmAnimationClock::advance(400ms);
            windowSwitch->repaint();
        }
        w.settle();
    }

    WindowRig w;
    QWidget* page = nullptr;
    std::unique_ptr<ItsmWindowSwitch> windowSwitch;
};

TEST_F(CardHostTest, WithoutAControllerTheSwitchIsThePagesAlone) {
    ItsmWindowSwitch alone(nullptr, new QWidget);
    alone.resize(600, 400);
    alone.show();
    w.settle();
    EXPECT_EQ(alone.cardHost(), nullptr);
    EXPECT_EQ(alone.child()->geometry(), QRect(0, 0, 600, 400));
}

TEST_F(CardHostTest, ADueCardIsMeasuredOffStageThenTakesTheWindow) {
    WindowModeController& controller = w.build();
    ItsmWindowSwitch& view = shown(controller);
    EXPECT_EQ(view.cardHost(), nullptr);  // mode main
    EXPECT_TRUE(view.onStage(page));

    w.due(rendering("n-1", "notice"));
    ASSERT_TRUE(controller.measuring());
    ASSERT_NE(view.cardHost(), nullptr);
    EXPECT_TRUE(view.onStage(page));  // the pages stay on screen while the card is measured
    EXPECT_FALSE(view.onStage(view.cardHost()->parentWidget()));

    cardComesUp();
    ASSERT_TRUE(controller.cardShown());
    const HostCall* entered = w.host->last("enterWidget");
    ASSERT_NE(entered, nullptr);
    const QRect box = view.cardHost()->cardBox();
    EXPECT_EQ(box.width(), 380);
    EXPECT_EQ(entered->args.value("height").toDouble(), box.height());
    EXPECT_GT(box.height(), 100);
    EXPECT_TRUE(view.cardUp());
    EXPECT_FALSE(view.onStage(page));
    EXPECT_TRUE(view.onStage(view.cardHost()->parentWidget()));

    // The card: the campaign view at the card width, floating, with the window's hotkey scope.
    ItsmCampaignView* card = view.cardHost()->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->key(), "desk-n-1-1");
    EXPECT_TRUE(card->inputs().floating);
    EXPECT_EQ(card->inputs().controller, &controller.cardController());
    EXPECT_TRUE(card->inputs().onOpenInbox != nullptr);
    EXPECT_EQ(card->inputs().maxHeight, std::optional<int>(470));
}

// The card is measured off stage whether the window is on screen or not (a window the app keeps
// in the tray is hidden, and a hidden widget gets no resize event). The clock never moves here,
// so a height that did not arrive would leave the card measuring until the time limit.
TEST_F(CardHostTest, TheCardsHeightArrivesFromOffStageWithoutWaitingForTheTimeLimit) {
    WindowModeController& controller = w.build();
    w.warnings.clear();  // the scripted host registers no hotkey
    page = new QWidget;
    windowSwitch = std::make_unique<ItsmWindowSwitch>(&controller, page);
    windowSwitch->resize(404, 560);
    w.settle();
    // Due, measured with the clock standing still, then on screen as the host would put it.
    auto measuredAndShown = [&](const char* id) {
        const int sentBefore = w.host->count("enterWidget");
        w.due(rendering(id, "notice"));
        w.settle();
        ASSERT_FALSE(controller.measuring());
        ASSERT_TRUE(controller.cardShown());
        ASSERT_EQ(w.host->count("enterWidget"), sentBefore + 1);
        const double measured = w.host->last("enterWidget")->args.value("height").toDouble();
        EXPECT_NE(measured, WindowModeController::kMeasureFallbackHeight);
        windowSwitch->show();
        cardComesUp();
        ItsmCardHost* host = windowSwitch->cardHost();
        ASSERT_NE(host, nullptr);
        ASSERT_NE(host->card(), nullptr);
        EXPECT_EQ(host->card()->key(), QStringLiteral("desk-%1-1").arg(id));
        // The height measured off stage is the one the card has on screen: nothing to correct.
        EXPECT_EQ(measured, host->cardBox().height());
        EXPECT_GT(measured, 100);
        EXPECT_EQ(w.host->count("setWidgetHeight"), 0);
    };
    // The window goes back to the main window, where the user deals with the card's message.
    auto handedBack = [&](const char* id) {
        controller.showMain();
        w.settle();
        w.main->visible = true;
        w.main->focused = true;
        w.dismiss(id);
        w.settle();
    };

    {
        SCOPED_TRACE("the first card after the start, the window never shown");
        measuredAndShown("n-1");
    }
    {
        SCOPED_TRACE("handed back to the main window, which the user then hides");
        handedBack("n-1");
        windowSwitch->hide();
        w.main->visible = false;
        w.main->focused = false;
        controller.reconsider();
        w.settle();
        measuredAndShown("n-2");
    }
    {
        SCOPED_TRACE("handed back to the main window, which stays on screen without focus");
        handedBack("n-2");
        w.main->focused = false;
        measuredAndShown("n-3");
    }
    EXPECT_TRUE(w.warnings.isEmpty()) << w.warnings.join('\n').toStdString();
}

TEST_F(CardHostTest, TheCardStandsAtTheBottomCentreInsideTheReportedInsets) {
    const struct {
        const char* name;
        QVariant insets;
        QMargins margins;
    } rows[] = {{"none reported", QVariant(), QMargins(12, 12, 12, 12)},
                {"reported", QVariantList{20.0, 8.0, 4.0, 30.0}, QMargins(20, 8, 4, 30)}};
    for (const auto& row : rows) {
        WindowRig rig;
        if (row.insets.isValid()) rig.host->replies["configure"] = MethodReply::of(QVariantMap{{"cardInsets", row.insets}});
        WindowModeController& controller = rig.build();
        rig.due(rendering("n-1", "notice"));
        ItsmCardHost host(controller);
        host.resize(404, 600);
        const QRect inner = host.rect().marginsRemoved(row.margins);
        const QRect box = host.cardBox();
        EXPECT_EQ(box.width(), 380) << row.name;
        EXPECT_EQ(box.bottom(), inner.bottom()) << row.name;
        EXPECT_EQ(box.x(), inner.x() + (inner.width() - 380) / 2) << row.name;
        EXPECT_LE(box.height(), 470) << row.name;
    }
}

TEST_F(CardHostTest, TheFirstPaintOfEachNewCampaignIsReportedOnce) {
    WindowModeController& controller = w.build();
    ItsmWindowSwitch& view = shown(controller);
    w.due(rendering("n-1", "notice"));
    cardComesUp();
    ASSERT_TRUE(controller.cardShown());
    ItsmCardHost* host = view.cardHost();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->lastPaintedId(), std::optional<QString>("n-1"));
    EXPECT_TRUE(w.engine->record("n-1")->displayed);
    host->rebuild();
    cardComesUp();
    EXPECT_EQ(host->lastPaintedId(), std::optional<QString>("n-1"));

    w.due(rendering("n-2", "notice", 100));
    cardComesUp();
    EXPECT_EQ(host->lastPaintedId(), std::optional<QString>("n-2"));
    EXPECT_TRUE(w.engine->record("n-2")->displayed);
}

TEST_F(CardHostTest, ALeavingCardKeepsItsContentUntilTheExitEndsThenTheHostEmpties) {
    WindowModeController& controller = w.build();
    ItsmWindowSwitch& view = shown(controller);
    w.due(rendering("n-1", "notice"));
    cardComesUp();
    ItsmCardHost* host = view.cardHost();
    ASSERT_NE(host, nullptr);
    ItsmCampaignView* card = host->card();
    ASSERT_NE(card, nullptr);

    w.dismiss("n-1");
    w.settle();
    ASSERT_TRUE(controller.leaving());
    EXPECT_EQ(host->card(), card);
    EXPECT_EQ(card->key(), "desk-n-1-1");

    ItsmAnimationClock::advance(400ms);
    w.settle();
    EXPECT_FALSE(controller.leaving());
    EXPECT_FALSE(controller.cardShown());
    // The main window had been hidden: the window stays in card mode, hidden, and the host empty.
    ASSERT_NE(view.cardHost(), nullptr);
    EXPECT_EQ(view.cardHost()->card(), nullptr);
}

TEST_F(CardHostTest, GivingTheWindowBackRemovesTheCardHostAndPutsThePagesBack) {
    WindowModeController& controller = w.build();
    ItsmWindowSwitch& view = shown(controller);
    w.due(rendering("n-1", "notice"));
    cardComesUp();
    controller.showMain();
    w.settle();
    EXPECT_EQ(view.cardHost(), nullptr);
    EXPECT_EQ(page->geometry(), view.rect());
}

TEST_F(CardHostTest, ThePagesAnimationsStandStillWhileTheCardIsUpAndGoOnWhenThePagesAreBack) {
    WindowModeController& controller = w.build();
    // The pages: a cross-fade of a minute, which outlasts the card's coming and going.
    auto* morph = new ShellMorphView;
    page = morph;
    windowSwitch = std::make_unique<ItsmWindowSwitch>(&controller, morph);
    windowSwitch->resize(720, 560);
    windowSwitch->show();
    const ShellMorphSource plain = [](QWidget* existing) { return existing != nullptr ? existing : new QWidget; };
    morph->setInputs(ShellMorph{.from = ShellSurface::flyout, .to = ShellSurface::home, .fromSize = QSizeF(380, 300),
                                .toSize = QSizeF(720, 560), .duration = 60s, .id = 1},
                     ShellSurface::home, plain, plain, Qt::AlignBottom | Qt::AlignRight);
    w.settle();
    ItsmAnimationClock::advance(6s);
    w.settle();
    EXPECT_NEAR(morph->value(), 0.1, 1e-3);

    w.due(rendering("n-1", "notice"));
    cardComesUp();
    ASSERT_TRUE(windowSwitch->cardUp());
    EXPECT_FALSE(itsmTickingAt(morph));
    EXPECT_TRUE(itsmTickingAt(windowSwitch->cardHost()));
    const double paused = morph->value();
    ItsmAnimationClock::advance(6s);
    w.settle();
    EXPECT_NEAR(morph->value(), paused, 1e-3);  // six seconds more would be 0.1
    EXPECT_TRUE(morph->running());

    controller.showMain();
    w.settle();
    ASSERT_FALSE(windowSwitch->cardUp());
    EXPECT_TRUE(itsmTickingAt(morph));
    ItsmAnimationClock::advance(6s);
    w.settle();
    EXPECT_NEAR(morph->value(), paused + 0.1, 1e-3);
}

TEST_F(CardHostTest, TheBuilderFollowsTheRuntimesController) {
    WindowModeController& controller = w.build();
    std::unique_ptr<QWidget> built(itsmWindowBuilder(new QWidget));
    auto* follower = dynamic_cast<ItsmWindowSwitch*>(built.get());
    ASSERT_NE(follower, nullptr);
    EXPECT_EQ(follower->controller(), nullptr);
    ItsmRuntime::window().set(&controller);
    EXPECT_EQ(follower->controller(), &controller);
    ItsmRuntime::window().set(nullptr);
    EXPECT_EQ(follower->controller(), nullptr);
}

// The card's scrolling part never lays its content out wider than it shows it, whether the
// scrollbar takes part of the width or not (a box cut at the right edge otherwise).
TEST_F(CardHostTest, TheCardsScrollingContentIsNeverWiderThanItsVisibleWidth) {
    std::string longBody;
    for (int paragraph = 0; paragraph < 30; ++paragraph) longBody += "A paragraph of the notice that runs over more than one line.\n\n";
    campaign_samples::Json longNotice = rendering("n-long", "notice");
    campaign_samples::Json document = rendering("l-1", "link");
    document["sub_kind"] = "document";
    document["title"] = "Read the travel security guide";
    document["link"] = campaign_samples::Json{{"url", "https://docs.example.com/travel.pdf"}};
    longNotice["body_md"] = longBody;
    const struct {
        const char* name;
        campaign_samples::Json rendering;
        bool scrolls;
    } rows[] = {
        {"link to a document with its caution box", document, false},
        {"quiz with its three info boxes", rendering("q-1", "quiz"), false},
        {"notice taller than the card window", longNotice, true},
    };
    WindowModeController& controller = w.build();
    ItsmWindowSwitch& view = shown(controller);
    for (const bool software : {false, true}) {
        softwareRenderingFlags().setAll(software);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (software ? ", software rendering" : ""));
            campaign_samples::Json due = row.rendering;
            const std::string id = due.at("id").get<std::string>() + (software ? "-s" : "");
            due["id"] = id;
            w.due(due);
            cardComesUp();
            ASSERT_TRUE(controller.cardShown());
            const QList<SmoothScrollView*> scrolls = view.cardHost()->findChildren<SmoothScrollView*>();
            ASSERT_EQ(scrolls.size(), 1);
            const SmoothScrollView* scroll = scrolls.front();
            EXPECT_EQ(scroll->verticalScrollBar()->isVisible(), row.scrolls);
            EXPECT_EQ(scroll->widget()->width(), scroll->viewport()->width());
            for (const QWidget* part : scroll->widget()->findChildren<QWidget*>()) {
                if (!part->isVisible()) continue;
                const QRect shown(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
                EXPECT_LE(shown.right(), scroll->viewport()->rect().right()) << typeid(*part).name();
                // Every text gets the height its wrapped lines need at the width it got.
                if (const auto* label = dynamic_cast<const ItsmTextLabel*>(part)) {
                    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                }
            }
            w.dismiss(QString::fromStdString(id));
            cardComesUp();
        }
    }
    softwareRenderingFlags().setAll(false);
}

}  // namespace
