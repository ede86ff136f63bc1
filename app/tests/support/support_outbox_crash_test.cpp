// kill -9 and the support outbox: a child program with the real engine, store, client and centre
// queues a request or reply with pictures and is killed; a new child over the same folder sends
// it, and the backend sees one create or reply naming the uploads, none repeated without need.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDirIterator>
#include <QFile>

#include <map>

#include "ChildProcess.h"
#include "SupportBackend.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using zeph::testing::ChildProcess;
using zeph::testing::SupportBackend;
using zeph::testing::SupportRoute;

QByteArray pngOf(int size, char fill) {
    QByteArray bytes("\x89PNG\r\n\x1a\n", 8);
    bytes += QByteArray::fromHex("0000000d49484452") + QByteArray::fromHex("0000000a0000000a");
    bytes += QByteArray(size - bytes.size(), fill);
    return bytes;
}

class SupportOutboxCrashTest : public ::testing::Test {
protected:
    SupportOutboxCrashTest() {
        const QString pem = root.path() + "/stand-in-root.pem";
        AppTestRoot::writeFile(pem, QByteArray::fromStdString(standIn.rootCaPem()));
        pemPath = pem.toStdString();
        for (int n = 0; n < 2; ++n) {
            pictures.push_back(root.path().toStdString() + "/shot-" + std::to_string(n) + ".png");
            AppTestRoot::writeFile(QString::fromStdString(pictures.back()), pngOf(400 + n, static_cast<char>('a' + n)));
        }
    }

    // `port` 9: a backend that is down.
    std::unique_ptr<ChildProcess> run(std::vector<std::string> args, int port = 0) {
        std::vector<std::string> all{SUPPORT_OUTBOX_CHILD, args[0], std::to_string(port ? port : standIn.port()), pemPath};
        all.insert(all.end(), args.begin() + 1, args.end());
        return std::make_unique<ChildProcess>(ChildProcess::Options{
            .args = all, .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + root.home().toStdString()}});
    }

    static bool said(const ChildProcess& child, const std::string& line) {
        return ChildProcess::waitFor([&] { return child.stdoutText().find(line + "\n") != std::string::npos; }, 120s);
    }

    static void killHard(ChildProcess& child) {
        child.signal(SIGKILL);
        EXPECT_EQ(child.wait(20s).signal, SIGKILL);
    }

    // A new process over the same folder sends everything and is stopped.
    std::string restartAndDrain() {
        standIn.releaseStalled();
        auto child = run({"run"});
        EXPECT_TRUE(said(*child, "drained")) << child->stdoutText() << child->stderrText();
        const std::string out = child->stdoutText();
        killHard(*child);
        return out;
    }

    QString statePath() const {
        QDirIterator found(root.path(), {"state.json"}, QDir::Files, QDirIterator::Subdirectories);
        return found.hasNext() ? found.next() : QString();
    }
    Json supportState() const {
        const Json state = Json::parse(AppTestRoot::readFile(statePath()).toStdString(), nullptr, false);
        return state.is_object() && state.contains("support") ? state["support"] : Json();
    }
    QStringList outbox() const {
        const QString path = statePath();
        return QDir(path.left(path.lastIndexOf('/')) + "/support/outbox").entryList(QDir::Files);
    }

    std::vector<zeph::testing::SupportLogEntry> calls(const char* method, const std::string& pathPrefix) const {
        std::vector<zeph::testing::SupportLogEntry> found;
        for (const auto& entry : support.log()) {
            if (entry.method == method && entry.path.rfind(pathPrefix, 0) == 0) found.push_back(entry);
        }
        return found;
    }
    std::size_t creates() const { return calls("POST", zeph::testing::kSupportTicketsPath).size() - replies(); }
    std::size_t replies() const {
        std::size_t count = 0;
        for (const auto& entry : calls("POST", zeph::testing::kSupportTicketsPath)) count += entry.path.find("/replies") != std::string::npos;
        return count;
    }
    std::size_t uploads() const { return calls("POST", zeph::testing::kSupportAttachmentsPath).size(); }

    // The attachments the only created ticket's first message names, in order.
    std::vector<std::string> createdAttachmentDigests() const {
        std::vector<std::string> digests;
        const auto tickets = support.tickets();
        if (tickets.size() != 1) return digests;
        for (const Json& file : tickets[0]["messages"][0]["attachments"]) digests.push_back(file["sha256"].get<std::string>());
        return digests;
    }
    std::vector<std::string> pictureDigests() const {
        std::vector<std::string> digests;
        for (const auto& path : pictures) digests.push_back(zeph::testing::supportSha256(AppTestRoot::readFile(QString::fromStdString(path)).toStdString()));
        return digests;
    }

    void killedDuringTheSecondUpload(bool holdEnded) {
        support.holdRequest(SupportRoute::upload, 2);
        auto child = run({"request", pictures[0], pictures[1]});
        ASSERT_TRUE(said(*child, "upload written")) << child->stdoutText() << child->stderrText();
        ASSERT_TRUE(standIn.waitForStalled(1, 120s)) << child->stdoutText() << child->stderrText();
        ASSERT_TRUE(said(*child, "queued")) << child->stdoutText();
        killHard(*child);
        if (holdEnded) support.expireUploads();

        const std::string out = restartAndDrain();
        // Held: the second file again, then one create. Ended: the create is refused for the
        // first file, which is uploaded again, then the create goes once more.
        EXPECT_EQ(uploads(), holdEnded ? 4u : 3u) << out;
        EXPECT_EQ(creates(), holdEnded ? 2u : 1u) << out;
        EXPECT_EQ(support.tickets().size(), 1u);
        EXPECT_EQ(createdAttachmentDigests(), pictureDigests());
        EXPECT_EQ(supportState()["pending"].size(), 0u);
        EXPECT_TRUE(outbox().isEmpty());
    }

    AppTestRoot root;
    zeph::testing::BackendStandIn standIn;
    SupportBackend support{standIn};
    std::string pemPath;
    std::vector<std::string> pictures;
};

TEST_F(SupportOutboxCrashTest, ARequestQueuedWhileTheBackendWasDownIsCreatedOnceAfterARestart) {
    auto child = run({"request", pictures[0], pictures[1]}, 9);
    ASSERT_TRUE(said(*child, "queued")) << child->stdoutText() << child->stderrText();
    killHard(*child);
    EXPECT_EQ(supportState()["pending"].size(), 1u);

    restartAndDrain();
    EXPECT_EQ(creates(), 1u);
    EXPECT_EQ(uploads(), 2u);
    EXPECT_EQ(createdAttachmentDigests(), pictureDigests());
    EXPECT_EQ(supportState()["pending"].size(), 0u);
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(SupportOutboxCrashTest, KilledDuringTheSecondUploadReusesTheFirstAfterARestart) { killedDuringTheSecondUpload(false); }

TEST_F(SupportOutboxCrashTest, KilledDuringTheSecondUploadUploadsTheFirstAgainOnceItsHoldEnded) { killedDuringTheSecondUpload(true); }

TEST_F(SupportOutboxCrashTest, ACleanStopMidQueueLosesAndRepeatsNothing) {
    auto child = run({"request-stop", pictures[0], pictures[1]});
    ASSERT_TRUE(said(*child, "stopped")) << child->stdoutText() << child->stderrText();
    const zeph::testing::ExitStatus status = child->wait(60s);
    EXPECT_TRUE(status.exited && status.code == 0) << child->stderrText();
    EXPECT_EQ(supportState()["pending"].size(), 1u);

    const std::string out = restartAndDrain();
    // Each picture was taken once by the backend: the first upload was kept across the stop.
    std::map<std::string, int> taken;
    for (const std::string& id : support.heldUploads()) ++taken[zeph::testing::supportSha256(*support.uploadBytes(id))];
    EXPECT_EQ(taken, (std::map<std::string, int>{{pictureDigests()[0], 1}, {pictureDigests()[1], 1}})) << out;
    EXPECT_EQ(creates(), 1u);
    EXPECT_EQ(createdAttachmentDigests(), pictureDigests());
    EXPECT_EQ(supportState()["pending"].size(), 0u);
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(SupportOutboxCrashTest, ACreateWhoseAnswerWasLostIsSentAgainUnchangedAndTakenOnce) {
    support.stallAfterHandling(SupportRoute::create);
    auto child = run({"request", pictures[0], pictures[1]});
    ASSERT_TRUE(standIn.waitForStalled(1, 120s)) << child->stdoutText() << child->stderrText();
    killHard(*child);
    EXPECT_EQ(supportState()["pending"][0].value("posted", false), true);

    const std::string out = restartAndDrain();
    const auto posts = calls("POST", zeph::testing::kSupportTicketsPath);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].bodySha256, posts[1].bodySha256);  // same client_ref and attachment ids
    EXPECT_EQ(uploads(), 2u);
    EXPECT_EQ(support.tickets().size(), 1u);
    EXPECT_EQ(createdAttachmentDigests(), pictureDigests());
    EXPECT_NE(out.find(" sent (already there)\n"), std::string::npos) << out;
    EXPECT_EQ(supportState()["pending"].size(), 0u);
    EXPECT_TRUE(outbox().isEmpty());
}

TEST_F(SupportOutboxCrashTest, AReplyWhoseAnswerWasLostIsSentAgainUnchangedAndTakenOnce) {
    const std::string ticket = support.addTicket("Printer");
    support.stallAfterHandling(SupportRoute::reply);
    auto child = run({"reply", ticket, pictures[0]});
    ASSERT_TRUE(standIn.waitForStalled(1, 120s)) << child->stdoutText() << child->stderrText();
    killHard(*child);

    const std::string out = restartAndDrain();
    ASSERT_EQ(replies(), 2u);
    EXPECT_EQ(uploads(), 1u);
    const auto stored = support.ticket(ticket);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("messages").size(), 1u);
    EXPECT_NE(out.find("(already there)"), std::string::npos) << out;
    EXPECT_TRUE(supportState().value("replies", Json::array()).empty());
    EXPECT_TRUE(outbox().isEmpty());
}

}  // namespace
