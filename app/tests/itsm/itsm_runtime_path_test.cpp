// The whole path in two processes over one fresh root: the runtime polls the stand-in over TLS,
// applies two campaigns into the locked folder, sends one acknowledgement and stops; a second
// process resumes from the stored state without sending it again.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <chrono>
#include <string>

#include "BackendStandIn.h"
#include "CampaignBackend.h"
#include "app/itsm/data/itsm_store.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/qstring_printer.h"
#include "testing/ChildProcess.h"

namespace {

using namespace std::chrono_literals;
using zeph::testing::BackendStandIn;
using zeph::testing::CampaignBackend;
using zeph::testing::ChildProcess;
using zeph::testing::FeedPage;
using zeph::testing::kCampaignFeedPath;
using zeph::testing::noticeCampaign;

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so a
// comparison with 0700 also fails on a stray special bit. When `stat` fails, the test is marked
// failed and the zeroed struct gives 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.toUtf8().constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

TEST(ItsmRuntimePath, TwoProcessesPollApplyAcknowledgeOnceAndResume) {
    AppTestRoot root;
    BackendStandIn standIn;
    CampaignBackend backend{standIn};
    FeedPage page;
    // This revision comes back at the end of the test: the second process must ask for changes
    // since 5, which it can only know from the stored state.
    page.rev = 5;
    page.campaigns = {noticeCampaign("c-1", 1), noticeCampaign("c-2", 1)};
    // Asks for the next poll after 600 s, far beyond the 90 s a child is given, so the timer
    // should not add polls to a run.
    page.nextPollS = 600;
    backend.setPages({page});
    const QString caFile = AppTestRoot::writeFile(root.path() + QStringLiteral("/ca.pem"), QByteArray::fromStdString(standIn.rootCaPem()));
    // Runs the child to its end and returns its output as lines. The child exits with 0 only if it
    // reached the state its mode waits for and then stopped; 3 means not started, 4 not stopped
    // and 5 state not reached, and the code is printed on a failure.
    const auto run = [&](const char* mode) {
        ChildProcess child({.args = {ITSM_RUNTIME_CHILD, mode, std::to_string(standIn.port()), caFile.toStdString()},
                            .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
        const auto status = child.wait(90s);
        EXPECT_TRUE(status.exited && status.code == 0) << mode << " exit " << status.code << "\n"
                                                       << child.stdoutText() << child.stderrText();
        return QString::fromStdString(child.stdoutText()).split(QLatin1Char('\n'));
    };

    const QStringList first = run("first");
    EXPECT_TRUE(first.contains("log: ITSM: feed rev 5 enabled=true +2 ~0 -0")) << first.join("\n").toStdString();
    EXPECT_TRUE(first.contains("c-1 closed=1 outbox=0"));
    EXPECT_EQ(first.count("log: ITSM: stopped"), 1);
    // The acknowledgement goes once, with its event id (the display report before it is its own).
    const auto items = backend.recordedItems();
    std::string seen;
    std::vector<nlohmann::json> acknowledged;
    // Gathers all items as text, so that a wrong number of acknowledgements shows what was sent
    // instead.
    for (const auto& item : items) {
        seen += item.dump() + "\n";
        if (item.value("outcome", "") == "acknowledged") acknowledged.push_back(item);
    }
    ASSERT_EQ(acknowledged.size(), 1u) << seen;
    EXPECT_EQ(acknowledged[0].value("campaign_id", ""), "c-1");
    // Must end the test on failure, because the next line reads the value as a string.
    ASSERT_TRUE(acknowledged[0].contains("event_id") && acknowledged[0]["event_id"].is_string());
    EXPECT_FALSE(acknowledged[0]["event_id"].get<std::string>().empty());
    // Both totals are taken after the first process has ended, so they are the fixed base the
    // second run is compared with.
    const std::size_t sent = items.size();
    const std::size_t bodies = backend.respondBodies().size();

    const QString folder = root.home() + QStringLiteral("/Library/Application Support/VarnSecure/itsm");
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/state.json")), 0600u);
    // Hidden files are listed too, so a temporary file with a leading dot would also be found.
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    EXPECT_TRUE(entries.filter(".tmp").isEmpty()) << entries.join(", ").toStdString();
    QFile state(folder + QStringLiteral("/state.json"));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    const QByteArray stored = state.readAll();
    EXPECT_TRUE(stored.contains("\"c-1\"") && stored.contains("\"c-2\""));

    const QStringList again = run("again");
    EXPECT_TRUE(again.contains("c-1 closed=1 outbox=0")) << again.join("\n").toStdString();
    EXPECT_EQ(again.filter("moved to").size(), 0);  // the stored state was trusted as it was
    const QStringList after = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& entry : after) EXPECT_FALSE(ItsmStore::_quarantined().match(entry).hasMatch()) << entry.toStdString();
    const auto feeds = standIn.requestsTo("GET", kCampaignFeedPath);
    // At least one request from each process; it also guards `back()` below, which is the latest
    // request and so the second process's.
    ASSERT_GE(feeds.size(), 2u);
    EXPECT_NE(feeds.back().query.find("since=5"), std::string::npos) << feeds.back().query;
    EXPECT_EQ(backend.recordedItems().size(), sent);  // nothing sent again
    EXPECT_EQ(backend.respondBodies().size(), bodies);
}

}  // namespace
