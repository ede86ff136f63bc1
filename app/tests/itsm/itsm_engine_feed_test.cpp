// The engine's poll against the backend stand-in's campaign routes over real TLS: pages applied,
// resynchronisations, stalls, refusals, hostile pages, and the verified logo cache in the locked
// folder. Clocks and timers are a manual tick source.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QRegularExpression>

#include <memory>
#include <string>

#include "CampaignBackend.h"
#include "app/config/itsm_config.h"
#include "app/itsm/agent/itsm_engine.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/campaign_samples.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

using namespace campaign_samples;
using namespace std::chrono_literals;
using nlohmann::json;
using zeph::testing::BackendStandIn;
using zeph::testing::brandingWithLogo;
using zeph::testing::CampaignBackend;
using zeph::testing::FeedPage;
using zeph::testing::kCampaignFeedPath;
using zeph::testing::kCampaignLogoPath;
using zeph::testing::noticeCampaign;
using zeph::testing::Reply;

const TickSource::Clock::time_point kStart{std::chrono::seconds(1738310709)};
const Instant kT0 = std::chrono::floor<std::chrono::microseconds>(kStart);

std::string pngBytes(std::size_t padding = 64) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    for (std::size_t i = 0; i < padding; ++i) bytes.push_back(static_cast<char>(i * 7));
    return bytes;
}

std::string sha256Of(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

FeedPage pageOf(std::int64_t rev, std::vector<json> campaigns = {}) {
    FeedPage page;
    page.rev = rev;
    page.campaigns = std::move(campaigns);
    return page;
}

class ItsmFeedTest : public ::testing::Test {
public:
    ItsmFeedTest() { start(); }
    ~ItsmFeedTest() override {
        rig.reset();
        ItsmConfig::setSettingsSource({});
    }

    void start() {
        engine = &rig->start();
        rig->signIn(std::pair{7LL, 12LL});
    }

    // The state written, the engine gone, and a new one loaded over the same folder.
    void restart() {
        QFuture<void> stopping = engine->shutdown();
        ASSERT_TRUE(waitUntil([&] { return stopping.isFinished(); }));
        rig.reset();
        rig = std::make_unique<EngineRig>(&standIn);
        start();
    }

    PollReport poll() {
        QFuture<PollReport> polling = engine->poll();
        EXPECT_TRUE(waitUntil([&] { return polling.isFinished(); }));
        return polling.result();
    }

    void settings(const json& itsm) {
        ItsmConfig::setSettingsSource([itsm] { return std::optional<json>(itsm); });
    }

    ItsmState& state() { return rig->store.state(); }
    const CampaignRecord* held(const char* id) { return engine->_recordOf(QString::fromLatin1(id)); }
    void put(const char* id, bool completed = false, std::optional<ClosedReason> closed = std::nullopt) {
        CampaignRecord made = record(rendering(id, "notice"), kT0);
        if (completed) made.completedAt = kT0;
        made.closed = closed;
        state().campaigns.put(made);
    }
    std::vector<std::string> feedQueries() const {
        std::vector<std::string> queries;
        for (const auto& request : standIn.requestsTo("GET", kCampaignFeedPath)) queries.push_back(request.query);
        return queries;
    }
    ItsmFolder& folder() { return *rig->store.files(); }
    bool fileExists(const QString& name) { return folder().exists(name).result(); }

    AppTestRoot root;
    ManualTickSource clock{kStart};
    BackendStandIn standIn;
    CampaignBackend backend{standIn};
    std::unique_ptr<EngineRig> rig = std::make_unique<EngineRig>(&standIn);
    ItsmEngine* engine = nullptr;
};

TEST_F(ItsmFeedTest, PollAppliesThePageAndTakesItsValues) {
    FeedPage page = pageOf(5, {noticeCampaign("c-1", 1), noticeCampaign("c-2", 1)});
    page.nextPollS = 90;
    page.pollJitterS = 7;
    backend.setPages({page});
    state().supportRev = 4;

    EXPECT_EQ(poll(), (PollReport{PollOutcome::ok, false, 90s, 7s}));
    EXPECT_EQ(state().feedRev, 5);
    EXPECT_TRUE(state().enabled);
    ASSERT_NE(held("c-1"), nullptr);
    EXPECT_EQ(held("c-1")->receivedAt, kT0);
    EXPECT_FALSE(held("c-1")->closed);
    EXPECT_NE(held("c-2"), nullptr);
    // A page without support_rev clears the stored one.
    EXPECT_EQ(state().supportRev, std::nullopt);
    EXPECT_TRUE(rig->infos.contains("ITSM: feed rev 5 enabled=true +2 ~0 -0")) << rig->infos.join('\n').toStdString();

    // The next poll asks from the stored revision; a page that changes nothing logs nothing.
    rig->infos.clear();
    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_EQ(feedQueries(), (std::vector<std::string>{"since=0", "since=5"}));
    EXPECT_FALSE(rig->infos.join('\n').contains("ITSM: feed rev"));
}

TEST_F(ItsmFeedTest, PollContentOverItsBoundsIsStoredCutWithOneWarningAndStaysAnswerable) {
    json options = json::array();
    // 1.1 MB of options; the ones kept have labels over their bound.
    for (int i = 0; i < 30000; ++i) {
        options.push_back(json{{"id", "o" + std::to_string(i)}, {"label", i < 100 ? std::string(600, 'l') : "Office " + std::to_string(i)}});
    }
    // A prompt of 1.6 MB: two-byte characters, so a cut counts code points, not bytes.
    std::string prompt;
    for (int i = 0; i < 800000; ++i) prompt += "\u00e9";
    json rendering{{"schema_version", 2}, {"id", "big"}, {"rev", 1}, {"type", "poll"}, {"title", "Big"},
              {"questions", json::array({json{{"id", "q1"}, {"qtype", "single"}, {"prompt", prompt}, {"help", std::string(900, 'h')},
                                              {"options", options}}})}};
    json campaign = noticeCampaign("big", 1);
    campaign["render_spec"] = rendering;
    backend.setPages({pageOf(1, {campaign, noticeCampaign("small", 1)})});

    EXPECT_EQ(poll().outcome, PollOutcome::ok) << rig->warnings.join('\n').toStdString();
    ASSERT_NE(held("big"), nullptr);
    const auto& stored = held("big")->renderSpec.at("questions").at(0);
    EXPECT_EQ(stored.at("options").size(), 100u);
    EXPECT_EQ(QString::fromStdString(stored.at("prompt").get<std::string>()).size(), 4000);
    EXPECT_EQ(stored.at("help").get<std::string>().size(), 500u);
    EXPECT_EQ(stored.at("options").at(99).at("label").get<std::string>().size(), 500u);
    QStringList cutLines;
    for (const QString& line : rig->warnings) {
        if (line.contains(QStringLiteral("cut"))) cutLines << line;
    }
    ASSERT_EQ(cutLines.size(), 1) << rig->warnings.join('\n').toStdString();
    EXPECT_TRUE(cutLines.front().contains(QStringLiteral("campaign big "))) << cutLines.front().toStdString();

    // The campaign reads as a poll with the options kept; an answer names only those.
    const std::optional<ItsmMessage> message = engine->message(QStringLiteral("big"));
    ASSERT_TRUE(message);
    ASSERT_EQ(message->rendering.type, CampaignType::poll);
    const Question& question = message->rendering.questions.at(0);
    EXPECT_EQ(question.options.size(), 100u);
    EXPECT_EQ(question.prompt.size(), 4000);
    const Json kept = "o99";
    const Json dropped = "o100";
    EXPECT_TRUE(AnswerValue::fromWire(question, &kept, std::nullopt));
    EXPECT_FALSE(AnswerValue::fromWire(question, &dropped, std::nullopt));
    // Within its bounds a campaign is stored as sent, without a word.
    EXPECT_EQ(held("small")->renderSpec.dump(), noticeCampaign("small", 1).at("render_spec").dump());
}

TEST_F(ItsmFeedTest, ChangedCampaignTakesTheNewRevisionAndTheLargerSnoozeCount) {
    put("c-1");
    state().campaigns.find("c-1")->snoozeCount = 3;
    state().enabled = true;
    json changed = noticeCampaign("c-1", 2, "Changed");
    changed["delivery"]["snooze_count"] = 1;
    backend.setPages({pageOf(8, {changed})});

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_EQ(held("c-1")->rev, 2);
    EXPECT_EQ(held("c-1")->renderSpec.at("title"), "Changed");
    EXPECT_EQ(held("c-1")->snoozeCount, 3);
    EXPECT_EQ(held("c-1")->receivedAt, kT0);
    EXPECT_TRUE(rig->infos.contains("ITSM: feed rev 8 enabled=true +0 ~1 -0"));
}

TEST_F(ItsmFeedTest, ChangedQuizKeepsItsClockOnlyWhileActive) {
    state().enabled = true;
    state().campaigns.put(record(rendering("running", "quiz"), kT0));
    state().campaigns.put(record(rendering("intro", "quiz"), kT0));
    engine->quizStarted("running");
    const QuizTimerController* running = &engine->timerFor("running");
    engine->timerFor("intro");
    json changedRunning = noticeCampaign("running", 2);
    changedRunning["render_spec"] = rendering("running", "quiz");
    changedRunning["render_spec"]["rev"] = 2;
    json changedIntro = changedRunning;
    changedIntro["campaign_id"] = "intro";
    changedIntro["render_spec"]["id"] = "intro";
    backend.setPages({pageOf(2, {changedRunning, changedIntro})});

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_EQ(held("running")->rev, 2);
    EXPECT_EQ(held("intro")->rev, 2);
    ASSERT_TRUE(engine->_timers.contains("running"));
    EXPECT_EQ(engine->_timers.at("running").get(), running);
    EXPECT_TRUE(running->running());
    EXPECT_FALSE(engine->_timers.contains("intro"));
}

TEST_F(ItsmFeedTest, ClosedRecordIsNeverReopened) {
    put("gone", false, ClosedReason::dismissed);
    backend.setPages({pageOf(3, {noticeCampaign("gone", 9)})});

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_EQ(held("gone")->closed, ClosedReason::dismissed);
    EXPECT_EQ(held("gone")->rev, 1);
}

TEST_F(ItsmFeedTest, PageWithMoreButNoAdvancingRevisionIsAppliedThenFails) {
    struct Row {
        const char* name;
        std::optional<std::int64_t> pageRev;
        bool reset;
        bool stalled;
    };
    const Row rows[] = {
        {"same revision", 7, false, true},
        {"older revision", 6, false, true},
        {"no revision", std::nullopt, false, true},
        {"reset restarts the sequence", 1, true, false},
        {"advancing", 8, false, false},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string id = "s-" + std::to_string(index++);
        state().feedRev = 7;
        state().resetSeen.reset();
        rig->warnings.clear();
        FeedPage first;
        first.rev = row.pageRev;
        first.reset = row.reset;
        first.hasMore = true;
        first.campaigns = {noticeCampaign(id, 1)};
        backend.setPages({first, pageOf(100)});

        const PollReport report = poll();
        ASSERT_NE(held(id.c_str()), nullptr);  // applied either way
        if (row.stalled) {
            EXPECT_EQ(report, (PollReport{PollOutcome::failed}));
            EXPECT_EQ(state().feedRev, row.pageRev.value_or(7));
            ASSERT_EQ(rig->warnings.size(), 1);
            EXPECT_EQ(rig->warnings[0], QStringLiteral("ITSM: feed has_more without an advancing rev (%1 after 7); backing off")
                                            .arg(row.pageRev ? QString::number(*row.pageRev) : QStringLiteral("none")));
        } else {
            EXPECT_EQ(report.outcome, PollOutcome::ok);
            EXPECT_EQ(state().feedRev, 100);
            EXPECT_TRUE(rig->warnings.isEmpty());
        }
    }
}

TEST_F(ItsmFeedTest, ResynchronisationOverThreePagesClosesOnlyOnTheLast) {
    settings(json{{"engine", {{"max_pages_per_poll", 2}}}});
    put("old");
    put("kept");
    state().enabled = true;
    FeedPage first = pageOf(1, {noticeCampaign("x-1", 1)});
    first.reset = true;
    first.hasMore = true;
    FeedPage second = pageOf(2, {noticeCampaign("kept", 1)});
    second.hasMore = true;
    backend.setPages({first, second, pageOf(3, {noticeCampaign("x-3", 1)})});

    // Two pages: the poll stops at its limit with the page pause, nothing swept yet.
    EXPECT_EQ(poll(), (PollReport{PollOutcome::ok, false, 40s, std::nullopt}));
    EXPECT_FALSE(held("old")->closed);
    EXPECT_EQ(state().resetSeen, (std::set<QString>{"x-1", "kept"}));

    // The set survives a restart; the third page ends the resynchronisation.
    restart();
    EXPECT_EQ(state().resetSeen, (std::set<QString>{"x-1", "kept"}));
    put("done", true);
    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_EQ(held("old")->closed, ClosedReason::tombstone);
    EXPECT_EQ(held("old")->closedBy, std::nullopt);
    EXPECT_FALSE(held("done")->closed);  // completed here: the user closes it
    EXPECT_FALSE(held("kept")->closed);
    EXPECT_FALSE(held("x-1")->closed);
    EXPECT_FALSE(held("x-3")->closed);
    EXPECT_EQ(state().resetSeen, std::nullopt);
    EXPECT_EQ(feedQueries(), (std::vector<std::string>{"since=0", "since=1", "since=2"}));
}

TEST_F(ItsmFeedTest, TenPagesThenThePagePause) {
    std::vector<FeedPage> pages;
    for (int rev = 1; rev <= 12; ++rev) {
        FeedPage page = pageOf(rev, {noticeCampaign("p-" + std::to_string(rev), 1)});
        page.hasMore = true;
        pages.push_back(page);
    }
    backend.setPages(pages);

    EXPECT_EQ(poll(), (PollReport{PollOutcome::ok, false, 40s, std::nullopt}));
    EXPECT_EQ(standIn.countTo("GET", kCampaignFeedPath), 10u);
    EXPECT_EQ(state().feedRev, 10);
    EXPECT_NE(held("p-10"), nullptr);
    EXPECT_EQ(held("p-11"), nullptr);
}

TEST_F(ItsmFeedTest, CompletedTombstoneLeavesTheUsersOwnCompletionOpen) {
    put("done-here", true);
    put("open");
    put("withdrawn");
    FeedPage page = pageOf(4);
    page.tombstones = {{"done-here", "completed"}, {"open", "completed"}, {"withdrawn", "withdrawn"}, {"unknown", "closed"}};
    backend.setPages({page});

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_FALSE(held("done-here")->closed);
    EXPECT_EQ(held("open")->closed, ClosedReason::tombstone);
    EXPECT_EQ(held("open")->closedBy, "completed");
    EXPECT_EQ(held("withdrawn")->closedBy, "withdrawn");
    EXPECT_EQ(held("unknown"), nullptr);
    EXPECT_TRUE(rig->infos.contains("ITSM: feed rev 4 enabled=true +0 ~0 -2"));
}

TEST_F(ItsmFeedTest, RefusalsBecomeTheirOutcomes) {
    state().enabled = true;
    state().feedRev = 3;
    backend.queueFeedReplies({Reply::json(404, "{}"), zeph::testing::retryAfterReply("120"), Reply::json(500, "{}")});

    EXPECT_EQ(poll(), (PollReport{PollOutcome::notFound}));
    EXPECT_FALSE(state().enabled);
    EXPECT_EQ(poll(), (PollReport{PollOutcome::rateLimited, false, 120s, std::nullopt}));
    EXPECT_EQ(poll(), (PollReport{PollOutcome::failed}));
    EXPECT_EQ(state().feedRev, 3);
    ASSERT_EQ(rig->infos.filter("ITSM: feed ").size(), 3) << rig->infos.join('\n').toStdString();
    EXPECT_TRUE(rig->infos.filter("ITSM: feed ")[0].startsWith("ITSM: feed notFound ("));

    // No session: nothing is fetched.
    const std::size_t before = standIn.countTo("GET", kCampaignFeedPath);
    rig->sessions.invalidate(*rig->sessions.session());
    EXPECT_EQ(poll(), (PollReport{PollOutcome::noSession}));
    EXPECT_EQ(standIn.countTo("GET", kCampaignFeedPath), before);
}

TEST_F(ItsmFeedTest, CampaignsSwitchedOffByPolicyAnswerDisabledWithoutARequest) {
    rig->itsmSwitch.noteAppFeatures(ItsmSwitch::Tri::Off, ItsmSwitch::Tri::Unset);
    EXPECT_EQ(poll(), (PollReport{PollOutcome::disabled}));
    EXPECT_EQ(standIn.countTo("GET", kCampaignFeedPath), 0u);
}

TEST_F(ItsmFeedTest, HostilePagesApplyNothingAndBackOff) {
    std::string oversized = R"({"enabled": true, "rev": 9, "pad": ")";
    oversized.append(static_cast<std::size_t>(ItsmConfig::feedMaxPageBytes()), 'a');
    oversized += "\"}";
    const std::string deep = R"({"enabled": true, "rev": 9, "x": )" + std::string(70, '[') + std::string(70, ']') + "}";
    struct Row {
        const char* name;
        std::string body;
    };
    const Row rows[] = {
        {"cut", R"({"enabled": true, "rev": 9, "campaigns": [)"},
        {"not UTF-8", "{\"enabled\": true, \"rev\": 9, \"first_name\": \"\xff\xfe\"}"},
        {"nested deeper than 64", deep},
        {"enabled as text", R"({"enabled": "true", "rev": 9})"},
        {"no enabled", R"({"rev": 9, "campaigns": []})"},
        {"not an object", "[true]"},
        {"over the page cap", oversized},
    };
    put("c-1");
    state().enabled = true;
    state().feedRev = 3;
    const ItsmState before = state();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig->warnings.clear();
        rig->infos.clear();
        backend.queueFeedReplies({Reply::json(200, row.body)});
        EXPECT_EQ(poll().outcome, PollOutcome::failed);
        EXPECT_EQ(state(), before);
        const QStringList lines = rig->warnings + rig->infos;
        ASSERT_EQ(lines.filter("ITSM: feed ").size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(rig->warnings.filter("ITSM: feed badResponse (").size() == 1 ||
                    rig->infos.filter(QRegularExpression("^ITSM: feed \\w+ \\(")).size() == 1);
    }
}

TEST_F(ItsmFeedTest, UnusableEntriesAreCountedAndTheGoodOnesApplied) {
    json wrongTypes = noticeCampaign("g-2", 1);
    wrongTypes["delivery"]["snooze_count"] = "three";
    backend.setPages({pageOf(6, {noticeCampaign("g-1", 1), json{{"campaign_id", "no-rendering"}},
                                 json{{"campaign_id", "a"}, {"render_spec", {{"id", "b"}, {"rev", 1}, {"type", "notice"}}}},
                                 wrongTypes, json("not an entry")})});

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    EXPECT_TRUE(rig->infos.contains("ITSM: feed had 3 unusable entries")) << rig->infos.join('\n').toStdString();
    EXPECT_TRUE(rig->infos.contains("ITSM: feed rev 6 enabled=true +2 ~0 -0"));
    ASSERT_NE(held("g-2"), nullptr);
    EXPECT_EQ(held("g-2")->snoozeCount, 0);
    EXPECT_EQ(state().campaigns.size(), 2u);
}

// ---- the logo

TEST_F(ItsmFeedTest, LogoOfBrandingTakesOnlyAUsableUrlAndDigest) {
    const std::string digest(64, 'a');
    struct Row {
        const char* name;
        json branding;
        std::optional<LogoRef> logo;
    };
    const Row rows[] = {
        {"usable", brandingWithLogo("Org", " https://h/l.png ", " " + std::string(64, 'A') + " "),
         LogoRef{"https://h/l.png", QString::fromStdString(digest)}},
        {"no logo", json{{"company_name", "Org"}}, std::nullopt},
        {"logo not an object", json{{"logo", "x"}}, std::nullopt},
        {"empty url", brandingWithLogo("Org", "  ", digest), std::nullopt},
        {"short digest", brandingWithLogo("Org", "/l.png", std::string(63, 'a')), std::nullopt},
        {"not hexadecimal", brandingWithLogo("Org", "/l.png", std::string(63, 'a') + "g"), std::nullopt},
        {"digest a number", json{{"logo", {{"url", "/l.png"}, {"sha256", 12}}}}, std::nullopt},
        {"branding not an object", json::array(), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FeedSnapshot::logoOf(row.branding), row.logo);
    }
}

TEST_F(ItsmFeedTest, NewLogoIsVerifiedCachedAndOlderCopiesRemoved) {
    const std::string png = pngBytes();
    const QString sha = QString::fromStdString(sha256Of(png));
    const QString name = ItsmEngine::_logoName(sha);
    EXPECT_EQ(name, "logo-" + sha + ".img");
    for (const QString& other : {QString("logo-" + QString(64, 'b') + ".img"), QString("logo-" + QString(64, 'c') + ".img.tmp"),
                                 QString("logo-notes.txt"), QString("mylogo-1.img"), QString("notes.txt")}) {
        folder().writeAtomic(other, "x").waitForFinished();
    }
    backend.setLogo(png);
    FeedPage page = pageOf(2);
    page.brandingVersion = 3;
    page.branding = brandingWithLogo("Org", "https://backend.test:" + std::to_string(standIn.port()) + kCampaignLogoPath,
                                     sha.toStdString());
    backend.setPages({page});
    int notified = 0;
    engine->addListener([&] { ++notified; });

    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    ASSERT_TRUE(waitUntil([&] { return engine->_logo.has_value(); }));
    EXPECT_EQ(*engine->_logo, QByteArray::fromStdString(png));
    EXPECT_EQ(engine->_logoSha, sha);
    EXPECT_EQ(folder().readBytes(name).result(), QByteArray::fromStdString(png));
    EXPECT_FALSE(fileExists("logo-" + QString(64, 'b') + ".img"));
    EXPECT_FALSE(fileExists("logo-" + QString(64, 'c') + ".img.tmp"));
    EXPECT_TRUE(fileExists("logo-notes.txt"));
    EXPECT_TRUE(fileExists("mylogo-1.img"));
    EXPECT_TRUE(fileExists("notes.txt"));
    EXPECT_GE(notified, 2);  // the page, then the logo
    EXPECT_EQ(state().brandingVersion, 3);

    // The same branding again: nothing fetched again; the version goes with the next poll.
    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    turnLoopFor(50ms);
    EXPECT_EQ(standIn.countTo("GET", kCampaignLogoPath), 1u);
    EXPECT_EQ(feedQueries().back(), "since=2&branding_since=3");
}

TEST_F(ItsmFeedTest, LogoThatFailsItsChecksIsNeverShown) {
    const std::string png = pngBytes();
    const std::string big = pngBytes(70000);
    const std::string gif = "GIF89a" + std::string(64, '\x01');
    const std::string here = "https://backend.test:" + std::to_string(standIn.port()) + kCampaignLogoPath;
    struct Row {
        const char* name;
        std::string served;
        std::string sha;
        std::string url;
        bool requested;
        QString line;  // the line that says why
    };
    const QString failedCheck = QStringLiteral("warning: ITSM: logo failed its sha256 check; showing initials");
    const Row rows[] = {
        {"not PNG or JPEG", gif, sha256Of(gif), here, true, failedCheck},
        {"digest does not match", png, sha256Of(png + "x"), here, true, failedCheck},
        {"over 64 KiB", big, sha256Of(big), here, true, "info: ITSM: logo not fetched (badResponse: "},
        {"another host", png, sha256Of(png), "https://elsewhere.test/logo.png", false, failedCheck},
        {"plain http", png, sha256Of(png), "http://backend.test:" + std::to_string(standIn.port()) + kCampaignLogoPath, false,
         failedCheck},
    };
    std::int64_t rev = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rig->warnings.clear();
        rig->infos.clear();
        backend.setLogo(row.served);
        const std::size_t fetches = standIn.countTo("GET", kCampaignLogoPath);
        FeedPage page = pageOf(rev++);
        page.branding = brandingWithLogo("Org", row.url, row.sha);
        backend.setPages({page});

        EXPECT_EQ(poll().outcome, PollOutcome::ok);
        const auto logoLines = [&] {
            QStringList lines;
            for (const QString& line : rig->warnings.filter("logo")) lines << "warning: " + line;
            for (const QString& line : rig->infos.filter("logo")) lines << "info: " + line;
            return lines;
        };
        ASSERT_TRUE(waitUntil([&] { return !logoLines().isEmpty(); }));
        ASSERT_EQ(logoLines().size(), 1) << logoLines().join('\n').toStdString();
        EXPECT_TRUE(logoLines()[0].startsWith(row.line)) << logoLines()[0].toStdString();
        EXPECT_FALSE(engine->_logo.has_value());
        EXPECT_FALSE(fileExists(ItsmEngine::_logoName(QString::fromStdString(row.sha))));
        EXPECT_EQ(standIn.countTo("GET", kCampaignLogoPath), fetches + (row.requested ? 1 : 0));
    }
}

TEST_F(ItsmFeedTest, CorruptCachedLogoIsNotShownAtLoadAndTheNextRefreshFetchesIt) {
    const std::string png = pngBytes();
    const QString sha = QString::fromStdString(sha256Of(png));
    const json branding = brandingWithLogo("Org", kCampaignLogoPath, sha.toStdString());
    for (const QByteArray& corrupt : {QByteArray("not the logo"), QByteArray::fromStdString(pngBytes(70000))}) {
        SCOPED_TRACE(corrupt.size());
        state().branding = branding;
        engine->_logo.reset();
        engine->_logoSha.reset();
        folder().writeAtomic(ItsmEngine::_logoName(sha), corrupt).waitForFinished();
        const std::size_t fetches = standIn.countTo("GET", kCampaignLogoPath);
        restart();
        turnLoopFor(50ms);
        EXPECT_FALSE(engine->_logo.has_value());
        EXPECT_EQ(standIn.countTo("GET", kCampaignLogoPath), fetches);
        EXPECT_TRUE(rig->warnings.isEmpty()) << rig->warnings.join('\n').toStdString();

        // A page with branding: fetched, verified and shown; the trusted file is left as it is.
        backend.setLogo(png);
        FeedPage page = pageOf(1);
        page.branding = branding;
        backend.setPages({page});
        EXPECT_EQ(poll().outcome, PollOutcome::ok);
        ASSERT_TRUE(waitUntil([&] { return engine->_logo.has_value(); }));
        EXPECT_EQ(*engine->_logo, QByteArray::fromStdString(png));
        EXPECT_EQ(folder().readBytes(ItsmEngine::_logoName(sha), 1 << 20).result(), corrupt);
    }
}

TEST_F(ItsmFeedTest, VerifiedCachedLogoIsShownAtLoadWithoutAFetch) {
    const std::string png = pngBytes();
    const QString sha = QString::fromStdString(sha256Of(png));
    state().branding = brandingWithLogo("Org", kCampaignLogoPath, sha.toStdString());
    folder().writeAtomic(ItsmEngine::_logoName(sha), QByteArray::fromStdString(png)).waitForFinished();
    restart();
    EXPECT_EQ(engine->_logo, QByteArray::fromStdString(png));
    EXPECT_EQ(engine->_logoSha, sha);
    turnLoopFor(50ms);
    EXPECT_EQ(standIn.countTo("GET", kCampaignLogoPath), 0u);
}

TEST_F(ItsmFeedTest, BrandingWithoutALogoDropsTheOneHeld) {
    engine->_logo = QByteArray::fromStdString(pngBytes());
    engine->_logoSha = QString(64, 'a');
    FeedPage page = pageOf(1);
    page.branding = json{{"company_name", "Org"}};
    backend.setPages({page});
    EXPECT_EQ(poll().outcome, PollOutcome::ok);
    ASSERT_TRUE(waitUntil([&] { return !engine->_logo.has_value(); }));
    EXPECT_EQ(engine->_logoSha, std::nullopt);
}

}  // namespace
