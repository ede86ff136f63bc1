// The ITSM switch: its off state from the backend, the agent, the policy and the last run, the
// routes it lets through, and the off state kept in a real state folder across a restart.
#include "app/itsm/data/itsm_switch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <stdexcept>
#include <vector>

#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/itsm_store.h"
#include "app/itsm/data/posix_libc.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"

namespace {

using Tri = ItsmSwitch::Tri;
using namespace std::chrono_literals;

const QString kFeed = QStringLiteral("/zephapp/campaigns");
const QString kRespond = QStringLiteral("/zephapp/campaigns/respond");
const QString kLogin = QStringLiteral("/zephapp/user-login");
const QString kTicket = QStringLiteral("/zephapp/support/tickets/42");
const QString kAttachment = QStringLiteral("/zephapp/support/attachments");

void refused(ItsmSwitch& s) { s.noteRefused(); }
std::function<void(ItsmSwitch&)> agent(const char* word) {
    return [word](ItsmSwitch& s) {
        QString problems;
        ASSERT_TRUE(s.noteServiceMessage(QString::fromUtf8(word), problems)) << word;
    };
}
std::function<void(ItsmSwitch&)> feed(bool enabled) {
    return [enabled](ItsmSwitch& s) { s.noteFeed(enabled); };
}
std::function<void(ItsmSwitch&)> policy(Tri campaigns, Tri support) {
    return [campaigns, support](ItsmSwitch& s) { s.noteAppFeatures(campaigns, support); };
}
std::function<void(ItsmSwitch&)> stored(bool off) {
    return [off](ItsmSwitch& s) { s.attachStore([](bool) {}, off); };
}
void accountChanged(ItsmSwitch& s) { s.noteAccountChanged(); }

TEST(ItsmSwitch, EffectiveStateAndGateOverAllInputs) {
    struct Row {
        const char* name;
        std::vector<std::function<void(ItsmSwitch&)>> steps;
        bool off;
        bool effectivelyOff;
        bool feed, respond, login, ticket, attachment;
    };
    const Row rows[] = {
        {"fresh", {}, false, false, true, true, true, true, true},
        {"refused, agent silent: only the feed", {refused}, true, true, true, false, true, true, true},
        {"refused, then the agent says 1", {refused, agent("1")}, false, false, true, true, true, true, true},
        {"refused, then the agent says 0", {refused, agent("0")}, true, true, false, false, true, true, true},
        {"the agent says 0 alone", {agent("0")}, true, true, false, false, true, true, true},
        {"the agent says \" OFF \"", {agent(" OFF ")}, true, true, false, false, true, true, true},
        {"after the agent, a feed cannot turn on", {agent("0"), feed(true)}, true, true, false, false, true, true, true},
        {"after the agent, a refusal cannot turn off", {agent("on"), refused}, false, false, true, true, true, true, true},
        {"after the agent, an account change cannot turn on", {agent("0"), accountChanged}, true, true, false, false, true, true,
         true},
        {"a disabled feed", {feed(false)}, true, true, true, false, true, true, true},
        {"a disabled then an enabled feed", {feed(false), feed(true)}, false, false, true, true, true, true, true},
        {"refused, then another account", {refused, accountChanged}, false, false, true, true, true, true, true},
        {"stored off", {stored(true)}, true, true, true, false, true, true, true},
        {"stored off after the agent said on", {agent("1"), stored(true)}, false, false, true, true, true, true, true},
        {"stored off, then an enabled feed", {stored(true), feed(true)}, false, false, true, true, true, true, true},
        {"campaigns off", {policy(Tri::Off, Tri::Unset)}, false, true, false, false, true, true, true},
        {"campaigns off, support on", {policy(Tri::Off, Tri::On)}, false, true, false, false, true, true, true},
        {"campaigns off, support off", {policy(Tri::Off, Tri::Off)}, false, true, false, false, true, false, false},
        {"support off alone", {policy(Tri::Unset, Tri::Off)}, false, false, true, true, true, false, false},
        {"campaigns on beat a refusal", {refused, policy(Tri::On, Tri::Unset)}, true, false, true, true, true, true, true},
        {"campaigns on beat the agent's 0", {agent("0"), policy(Tri::On, Tri::Unset)}, true, false, true, true, true, true, true},
        {"campaigns off hold the feed back after a refusal", {refused, policy(Tri::Off, Tri::Unset)}, true, true, false, false,
         true, true, true},
        {"the policy unset again", {refused, policy(Tri::On, Tri::On), policy(Tri::Unset, Tri::Unset)}, true, true, true, false,
         true, true, true},
        {"the agent's 0 and support on", {agent("0"), policy(Tri::Unset, Tri::On)}, true, true, false, false, true, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmSwitch s;
        for (const auto& step : row.steps) step(s);
        EXPECT_EQ(s.off(), row.off);
        EXPECT_EQ(s.effectivelyOff(), row.effectivelyOff);
        EXPECT_EQ(s.allows(kFeed), row.feed);
        EXPECT_EQ(s.allows(kRespond), row.respond);
        EXPECT_EQ(s.allows(kLogin), row.login);
        EXPECT_EQ(s.allows(kTicket), row.ticket);
        EXPECT_EQ(s.allows(kAttachment), row.attachment);
    }
}

TEST(ItsmSwitch, RoutesComeFromTheSettings) {
    ItsmConfig::setSettingsSource([] { return nlohmann::json{{"paths", {{"feed", "/zephapp/feed-v2"}, {"support_tickets", "/zephapp/help-tickets"}}}}; });
    ItsmSwitch s;
    s.noteRefused();
    EXPECT_TRUE(s.allows(QStringLiteral("/zephapp/feed-v2")));
    EXPECT_FALSE(s.allows(kFeed));
    EXPECT_TRUE(isSupportPath(QStringLiteral("/zephapp/help-tickets/1")));
    EXPECT_FALSE(isSupportPath(QStringLiteral("/zephapp/support/tickets")));
    ItsmConfig::setSettingsSource({});
}

TEST(ItsmSwitch, SupportPaths) {
    struct Row {
        const char* route;
        bool support;
    };
    const Row rows[] = {
        {"/zephapp/support/tickets", true},
        {"/zephapp/support/tickets/", true},
        {"/zephapp/support/tickets/42", true},
        {"/zephapp/support/tickets/42/replies", true},
        {"/zephapp/support/attachments", true},
        {"/zephapp/support/attachments/9/file", true},
        {"/zephapp/support/ticketsX", false},
        {"/zephapp/support/tickets-old/1", false},
        {"/zephapp/support/attachment", false},
        {"/zephapp/support", false},
        {"zephapp/support/tickets", false},
        {"/ZEPHAPP/support/tickets", false},
        {"/zephapp/campaigns", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.route);
        EXPECT_EQ(isSupportPath(QString::fromUtf8(row.route)), row.support);
        EXPECT_EQ(ItsmSwitch::isSupportPath(QString::fromUtf8(row.route)), row.support);
    }
}

TEST(ItsmSwitch, AgentWords) {
    struct Row {
        QString word;
        std::optional<bool> on;
        QString problems;  // appended
    };
    const QString forty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    const QString emojiAt16 = QStringLiteral("fifteen letters") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("tail");
    const Row rows[] = {
        {"1", true, ""},
        {"on", true, ""},
        {" On\n", true, ""},
        {"0", false, ""},
        {"off", false, ""},
        {" OFF ", false, ""},
        {"yes", std::nullopt, "unknown message \"yes\""},
        {"", std::nullopt, "unknown message \"\""},
        {"01", std::nullopt, "unknown message \"01\""},
        {forty, std::nullopt, "unknown message \"abcdefghijklmnop\""},
        {emojiAt16, std::nullopt, "unknown message \"fifteen letters\""},  // a pair is never cut in two
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word.toStdString());
        EXPECT_EQ(ItsmSwitch::serviceWordOn(row.word), row.on);
        ItsmSwitch s;
        QString problems = QStringLiteral("earlier; ");
        EXPECT_EQ(s.noteServiceMessage(row.word, problems), row.on.has_value());
        EXPECT_EQ(problems, QStringLiteral("earlier; ") + row.problems);
        EXPECT_EQ(s.serviceSaid(), row.on.has_value());
        EXPECT_EQ(s.serviceOn(), row.on);
        if (row.on) {
            EXPECT_EQ(s.off(), !*row.on);
        }
    }
}

TEST(ItsmSwitch, ListenersHearEveryChangeAndTheAgentsFirstWord) {
    ItsmSwitch s;
    int heard = 0;
    auto subscription = s.listen([&heard] { ++heard; });
    QString problems;

    s.noteFeed(true);  // already on
    s.noteAccountChanged();
    EXPECT_EQ(heard, 0);
    s.noteRefused();
    s.noteRefused();
    EXPECT_EQ(heard, 1);
    s.noteFeed(true);
    EXPECT_EQ(heard, 2);

    // The agent's first word changes what the feed is allowed, even when `off` stays.
    EXPECT_TRUE(s.noteServiceMessage("1", problems));
    EXPECT_EQ(heard, 3);
    EXPECT_TRUE(s.noteServiceMessage("on", problems));
    EXPECT_EQ(heard, 3);
    EXPECT_TRUE(s.noteServiceMessage("0", problems));
    EXPECT_EQ(heard, 4);
    EXPECT_FALSE(s.noteServiceMessage("maybe", problems));
    EXPECT_EQ(heard, 4);

    s.noteAppFeatures(Tri::On, Tri::Unset);
    s.noteAppFeatures(Tri::On, Tri::Unset);
    s.noteAppFeatures(Tri::On, Tri::Off);
    EXPECT_EQ(heard, 6);
    EXPECT_EQ(s.campaignsFlag(), std::optional<bool>(true));
    EXPECT_EQ(s.supportFlag(), std::optional<bool>(false));
    EXPECT_EQ(s.campaigns(), Tri::On);
    EXPECT_EQ(s.supportRequests(), Tri::Off);

    subscription.cancel();
    s.noteAppFeatures(Tri::Unset, Tri::Unset);
    EXPECT_EQ(heard, 6);
}

TEST(ItsmSwitch, TheSaverStoresEveryChangeButNotTheValueItWasGiven) {
    struct Row {
        const char* name;
        std::function<void(ItsmSwitch&)> before;
        bool storedOff;
        std::vector<bool> saved;  // by attachStore
        bool off;
        int notices;  // by attachStore
    };
    const Row rows[] = {
        {"stored off, fresh: off without a save", {}, true, {}, true, 1},
        {"stored on, fresh", {}, false, {}, false, 0},
        {"stored on, refused before: saved off", refused, false, {true}, true, 0},
        {"stored off, agent said on: saved on", agent("1"), true, {false}, false, 0},
        {"stored off, agent said off", agent("0"), true, {}, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ItsmSwitch s;
        if (row.before) row.before(s);
        int heard = 0;
        s.addListener([&heard] { ++heard; });
        std::vector<bool> saved;
        s.attachStore([&saved](bool off) { saved.push_back(off); }, row.storedOff);
        EXPECT_EQ(saved, row.saved);
        EXPECT_EQ(s.off(), row.off);
        EXPECT_EQ(heard, row.notices);
    }

    ItsmSwitch s;
    std::vector<bool> saved;
    s.attachStore([&saved](bool off) { saved.push_back(off); }, false);
    s.noteRefused();
    s.noteFeed(true);
    s.noteAppFeatures(Tri::Off, Tri::Unset);  // the policy is not stored
    EXPECT_EQ(saved, (std::vector<bool>{true, false}));
}

TEST(ItsmSwitch, AFailingSaverOrListenerLeavesTheSwitchWorking) {
    ItsmSwitch s;
    s.attachStore([](bool) { throw std::runtime_error("disk full"); }, false);
    s.addListener([] { throw std::logic_error("listener fault"); });
    int heard = 0;
    s.addListener([&heard] { ++heard; });
    s.noteRefused();
    EXPECT_TRUE(s.off());
    EXPECT_EQ(heard, 1);
}

TEST(ItsmSwitch, TheProcessHasOne) { EXPECT_EQ(&ItsmSwitch::instance(), &ItsmSwitch::instance()); }

// The engine's saver writes the value into the state document; the next run reads it back.
class SwitchStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<PosixSecureFolder> lockFolder() {
        const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
        return PosixFolderLocker(std::make_shared<LinuxPosixOps>())
            .lock(candidate, [](const QString& line) { ADD_FAILURE() << line.toStdString(); });
    }
    std::unique_ptr<ItsmStore> open(const std::shared_ptr<PosixItsmFolder>& files) {
        auto store = std::make_unique<ItsmStore>(files->directory(), files,
                                                 [](const std::exception_ptr&) { ADD_FAILURE() << "store failure"; });
        QFuture<ItsmLoadReport> loading = store->load();
        for (int step = 0; step < 100 && !loading.isFinished(); ++step) {
            clock.advance(100ms);
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(loading.isFinished());
        return store;
    }
    static ItsmSwitch::Saver saverOf(ItsmStore& store) {
        return [&store](bool off) {
            store.state().itsmOff = off;
            store.markDirty();
        };
    }
    void close(ItsmStore& store) {
        QFuture<void> closing = store.close();
        for (int step = 0; step < 100 && !closing.isFinished(); ++step) {
            clock.advance(100ms);
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(closing.isFinished());
    }

    AppTestRoot root;
    ManualTickSource clock;
};

TEST_F(SwitchStoreTest, ARunThatEndedOffStartsOffUntilTheFeedSaysOn) {
    {
        auto folder = lockFolder();
        ASSERT_TRUE(folder);
        auto store = open(folder->files());
        ItsmSwitch first;
        first.attachStore(saverOf(*store), store->state().itsmOff);
        EXPECT_FALSE(first.off());
        first.noteRefused();
        close(*store);
    }
    {
        auto folder = lockFolder();
        ASSERT_TRUE(folder);
        auto store = open(folder->files());
        EXPECT_TRUE(store->state().itsmOff);
        ItsmSwitch second;
        second.attachStore(saverOf(*store), store->state().itsmOff);
        EXPECT_TRUE(second.off());
        EXPECT_TRUE(second.allows(kFeed));
        EXPECT_FALSE(second.allows(kRespond));
        second.noteFeed(true);
        close(*store);
    }
    auto folder = lockFolder();
    ASSERT_TRUE(folder);
    auto store = open(folder->files());
    EXPECT_FALSE(store->state().itsmOff);
    close(*store);
}

}  // namespace
