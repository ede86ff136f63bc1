/*
 * Checks what the shell remembers about the notices it has shown, and the rules that decide
 * whether a notice is news. The memory holds no copy of its own when it has a reader: each
 * question reads the whole stored map, and a note hands a changed map to the saver. Most tests put
 * a plain map with a save counter behind it, which lets them plant damaged content and prove that
 * nothing is written without need. The last test puts a real engine there and restarts it.
 */
#include "app/shell/app/shell_notices.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimeZone>

#include "app/config/itsm_config.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/engine_rig.h"

namespace {

using namespace std::chrono_literals;
using Json = jsonRead::Json;

// A whole second in UTC, so that storing it as milliseconds and reading it back gives an equal
// time.
const QDateTime kNoon(QDate(2025, 3, 5), QTime(12, 0), QTimeZone::utc());

// A memory over a stored map, counting the saves.
struct Stored {
    Json map = Json::object();
    int saves = 0;

    // The two functions point back at this object, so it must outlive the memory. The reader
    // copies the map at each call, which makes a test's direct edit of the map visible to the next
    // question.
    ShellNoticeMemory memory() {
        ShellNoticeMemory made;
        made.reader = [this] { return std::optional<Json>(map); };
        made.saver = [this](Json saved) {
            map = std::move(saved);
            ++saves;
        };
        return made;
    }
};

// Clears the settings source after each test, so that a lowered limit does not reach the tests
// that run later.
class NoticeSettings : public ::testing::Test {
public:
    ~NoticeSettings() override { ItsmConfig::setSettingsSource({}); }
    void settings(Json itsm) {
        // The value goes through its text form to become a plain nlohmann::json, and it is
        // captured by copy because the source is called later.
        ItsmConfig::setSettingsSource([itsm] { return std::optional<nlohmann::json>(nlohmann::json::parse(itsm.dump())); });
    }
};

TEST(NoticeRulesTest, KeysAndPolicySentences) {
    // The key ignores blanks at both ends and is the first 16 hexadecimal digits of the hash, so
    // the notice text itself does not appear in it.
    EXPECT_EQ(NoticeRules::keyOf(" Hello "), NoticeRules::keyOf("Hello"));
    EXPECT_EQ(NoticeRules::keyOf("Hello").size(), 16);
    EXPECT_EQ(NoticeRules::keyOf("Hello"), "185f8db32271fe25");  // SHA-256 of "Hello"

    struct Row {
        const char* text;
        bool policy;
    };
    // The whole sentence must match, not a part of it. Case, runs of white space, the closing full
    // stop and the words "on this device" may vary; an added word at the end or a missing one at
    // the start makes it an ordinary notice.
    const std::vector<Row> rows{
        {"Your administrator has updated the security policy.", true},
        {"YOUR ADMINISTRATOR HAS UPDATED THE SECURITY POLICY ON THIS DEVICE", true},
        {"  Your administrator\nhas updated\r\n the security\tpolicy on this device. ", true},
        {"Your administrator has updated the security policy today", false},
        {"Your administrator has updated the security policy on this device. Restart", false},
        {"administrator has updated the security policy", false},
    };
    for (const Row& row : rows) EXPECT_EQ(NoticeRules::isPolicyUpdate(QString::fromUtf8(row.text)), row.policy) << row.text;

    // Two fingerprints settle the question alone: equal is no news and different is news, whatever
    // was told before. With none on either side, the told flag decides.
    EXPECT_FALSE(NoticeRules::policyIsNews(std::nullopt, std::nullopt, true));   // no fingerprint before, told
    EXPECT_TRUE(NoticeRules::policyIsNews(std::nullopt, std::nullopt, false));
    EXPECT_FALSE(NoticeRules::policyIsNews(QStringLiteral("f1"), QStringLiteral("f1"), false));  // same, never told
    EXPECT_TRUE(NoticeRules::policyIsNews(QStringLiteral("f2"), QStringLiteral("f1"), true));
}

TEST_F(NoticeSettings, BlindGaps) {
    const QDateTime blind = kNoon;
    EXPECT_TRUE(NoticeRules::blindIsNews(std::nullopt, kNoon));
    // The default gap is 30 minutes with its end included: 29 minutes is a repeat, 30 is news. A
    // stored time that lies in the future does not hold notices back.
    EXPECT_FALSE(NoticeRules::blindIsNews(blind, kNoon.addSecs(29 * 60)));
    EXPECT_TRUE(NoticeRules::blindIsNews(blind, kNoon.addSecs(30 * 60)));
    EXPECT_TRUE(NoticeRules::blindIsNews(blind, kNoon.addSecs(-3600)));  // the clock was set back
    settings(Json{{"shell", {{"blind_gap_min", 5}}}});
    EXPECT_TRUE(NoticeRules::blindIsNews(blind, kNoon.addSecs(5 * 60)));  // read at each use
}

TEST_F(NoticeSettings, ToldKeepsTheNewestAndMovesARenotedKey) {
    Stored stored;
    ShellNoticeMemory memory = stored.memory();
    // The list holds 64 keys, so 70 notes push out k0 to k5 and leave k6 as the oldest.
    for (int n = 0; n < 70; ++n) memory.noteTold(QStringLiteral("k%1").arg(n));
    ASSERT_EQ(stored.map["told"].size(), 64u);
    EXPECT_FALSE(memory.told("k5"));
    EXPECT_TRUE(memory.told("k6"));
    // Noting k6 again moves it from the front to the back without adding an entry, which leaves k7
    // as the next to be dropped.
    memory.noteTold("k6");
    EXPECT_EQ(memory._told().size(), 64);
    EXPECT_EQ(memory._told().back(), "k6");
    EXPECT_EQ(memory._told().front(), "k7");
    const int saves = stored.saves;
    memory.noteTold("k6");  // already the newest: nothing changes, nothing is written
    EXPECT_EQ(stored.saves, saves);

    // A hand-edited file: not a list, non-text entries, or far too long.
    stored.map["told"] = "k1";
    EXPECT_FALSE(memory.told("k1"));
    // Entries that are not text are skipped one by one; the good one among them is kept.
    stored.map["told"] = Json::array({1, "k1", nullptr, Json::object()});
    EXPECT_EQ(memory._told(), QStringList{"k1"});
    // The limit holds on reading too: of h0 to h4999 only the last 64, from h4936 on, count.
    Json many = Json::array();
    for (int n = 0; n < 5000; ++n) many.push_back("h" + std::to_string(n));
    stored.map["told"] = many;
    EXPECT_EQ(memory._told().size(), 64);
    EXPECT_TRUE(memory.told("h4999"));
    EXPECT_FALSE(memory.told("h0"));
    // The limit is read from the settings at each use, so it takes effect without a new memory.
    settings(Json{{"shell", {{"max_words", 8}}}});
    EXPECT_EQ(memory._told().size(), 8);
}

TEST_F(NoticeSettings, MarksReadAsAbsentUnlessWellFormedAndWriteOnlyOnChange) {
    Stored stored;
    ShellNoticeMemory memory = stored.memory();

    memory.notePolicy("fp-1");
    memory.notePolicy("fp-1");
    // An empty fingerprint is ignored and does not overwrite the stored one.
    memory.notePolicy("");
    EXPECT_EQ(memory.policySeen(), QStringLiteral("fp-1"));
    memory.setPolicyBlindAt(kNoon);
    memory.setPolicyBlindAt(kNoon);
    EXPECT_EQ(memory.policyBlindAt(), kNoon);
    EXPECT_EQ(stored.map["policy_blind"], kNoon.toMSecsSinceEpoch());
    memory.noteWelcomed();
    memory.noteWelcomed();
    EXPECT_TRUE(memory.welcomed());
    memory.setLoginErrorToasted(QStringLiteral("e1"));
    memory.setLoginErrorToasted(QStringLiteral("e1"));
    // One save each for the policy, the blind time, the welcome and the login error; the repeats
    // and the empty fingerprint add none.
    EXPECT_EQ(stored.saves, 4);
    // Setting nothing removes the key, which is the fifth save. The second removal finds no key
    // and writes nothing.
    memory.setLoginErrorToasted(std::nullopt);
    EXPECT_FALSE(stored.map.contains("login_error"));
    memory.setLoginErrorToasted(std::nullopt);
    EXPECT_EQ(stored.saves, 5);

    // Reading never writes.
    for (int read = 0; read < 3; ++read) {
        memory.told("x");
        memory.policySeen();
        memory.policyBlindAt();
        memory.welcomed();
        memory.loginErrorToasted();
    }
    EXPECT_EQ(stored.saves, 5);

    struct Row {
        const char* name;
        Json map;
    };
    // Values are not converted: the text "1741176000000" is the number stored for kNoon above, yet
    // as text it reads as absent. The same goes for "true" and 1 as the welcome mark.
    const std::vector<Row> rows{
        {"wrong types", Json{{"policy", 7}, {"policy_blind", "1741176000000"}, {"welcomed", "true"}, {"login_error", false}}},
        {"empty texts and a fraction", Json{{"policy", ""}, {"policy_blind", 1.5}, {"welcomed", 1}, {"login_error", ""}}},
        {"a time out of range", Json{{"policy_blind", 9'000'000'000'000'000}}},
        {"not a map", Json::array({1, 2})},
    };
    for (const Row& row : rows) {
        stored.map = row.map;
        EXPECT_EQ(memory.policySeen(), std::nullopt) << row.name;
        EXPECT_EQ(memory.policyBlindAt(), std::nullopt) << row.name;
        EXPECT_FALSE(memory.welcomed()) << row.name;
        EXPECT_EQ(memory.loginErrorToasted(), std::nullopt) << row.name;
    }
    // The lower end of the time range is itself valid, while the 9,000,000,000,000,000 of the row
    // above lies past the upper end.
    stored.map = Json{{"policy_blind", -8'640'000'000'000'000}};
    EXPECT_TRUE(memory.policyBlindAt());

    // Without a reader the marks live in the memory itself.
    ShellNoticeMemory alone;
    alone.noteTold("k");
    alone.noteWelcomed();
    EXPECT_TRUE(alone.told("k"));
    EXPECT_TRUE(alone.welcomed());
    // The marks are kept under the same keys as in a stored map.
    EXPECT_EQ(alone.local["told"], Json::array({"k"}));
}

// The slot written through a real engine reaches state.json and reads back after a restart.
TEST(ShellNoticeMemoryEngineTest, MarksSurviveARestartOfTheEngine) {
    // Declared outside the inner block, so the root and the clock span both engines while the
    // first rig is gone before the second starts.
    AppTestRoot root;
    ManualTickSource clock;
    // One step of virtual time, then the events it has caused. The engine makes progress only
    // through such steps.
    const auto turn = [&clock] {
        clock.advance(100ms);
        QCoreApplication::processEvents();
    };
    // The functions hold the engine by reference, so a memory made here must not be used after its
    // engine is gone.
    const auto attach = [](ItsmEngine& engine) {
        ShellNoticeMemory memory;
        memory.reader = [&engine] { return engine.shellNotices(); };
        memory.saver = [&engine](Json map) { engine.saveShellNotices(std::move(map)); };
        return memory;
    };
    {
        EngineRig rig;
        ItsmEngine& engine = rig.start(turn);
        ShellNoticeMemory memory = attach(engine);
        memory.noteTold(NoticeRules::keyOf("USB blocked"));
        memory.notePolicy("fp-9");
        memory.setPolicyBlindAt(kNoon);
        memory.noteWelcomed();
        memory.setLoginErrorToasted(QStringLiteral("e-143"));
        const QFuture<void> stopped = engine.shutdown();
        // Turns the loop by hand instead of waiting on the future, since waiting would stop the
        // very events the shutdown needs. It gives up after 100 steps, 10 s of virtual time.
        for (int step = 0; step < 100 && !stopped.isFinished(); ++step) turn();
        ASSERT_TRUE(stopped.isFinished());
        // Looks into the written file itself, so the marks are known to have left the engine's
        // memory.
        EXPECT_TRUE(rig.folder()->files()->readBytes(ItsmStore::kStateName).result().contains("\"shell_notices\""));
    }
    EngineRig rig;
    ItsmEngine& engine = rig.start(turn);
    ShellNoticeMemory memory = attach(engine);
    // The blanks around the text do not matter, because the key is made from the trimmed text.
    EXPECT_TRUE(memory.told(NoticeRules::keyOf(" USB blocked ")));
    EXPECT_EQ(memory.policySeen(), QStringLiteral("fp-9"));
    EXPECT_EQ(memory.policyBlindAt(), kNoon);
    EXPECT_TRUE(memory.welcomed());
    EXPECT_EQ(memory.loginErrorToasted(), QStringLiteral("e-143"));
}

}  // namespace
