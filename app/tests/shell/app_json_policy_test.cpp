/*
 * Drives an AppJsonPolicy through its two inputs, messages handed to receive() and a copy kept on
 * disk that attachStore() loads, and compares the report, log lines, listener count, failures and
 * file that result. receive() gives its verdict and updates the report at once, while loading and
 * saving finish later. Tests therefore call settle() before they look at the kept file, the
 * recorded failures or a loaded report. Policies made in one test share the fixture's switches,
 * failure list and counter.
 */
#include <gtest/gtest.h>

#include <QTimeZone>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/service/app_error.h"
#include "app/shell/data/app_json_policy.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"

using protectionWire::Json;

namespace {

// Mixes a number, a string, a boolean and a zero as switch values, because each form has to be
// understood. The tests expect two shown features, campaigns on and the tip off. SECRET_NOTE is
// there so a test can search the log for its value.
const QString kPolicy = QStringLiteral(
    R"({"AGENT_APP_FEATURES": {"screen_lock": 1, "web_control": "true", "campaigns": true, "tip_of_the_day": 0},)"
    R"( "GLOBAL_POLICIES": {"SCREEN_LOCK_POLICY": {"scr_idle_time_mins": 5}}, "SECRET_NOTE": "hunter2-token"})");
// Has one shown feature against two in kPolicy, so the feature count tells which document is in
// force. Z stands before A so that a save which sorted the keys would show up in the file.
const QString kOtherPolicy = QStringLiteral(R"({"AGENT_APP_FEATURES": {"disk_encryption": 1}, "Z": 1, "A": 2})");

class AppJsonPolicyTest : public LoggerFixture {
protected:
    // The folder is created up front because the policy does not create a missing one; it reports
    // a failed save instead, as FallbackWritesRunInOrder shows.
    void SetUp() override {
        writeSettings();
        readyLogger();
        folder = root.path() + "/itsm";
        QDir().mkpath(folder);
    }

    // The callbacks capture the fixture, so the policy must not outlive the test body. The clock
    // is fixed at 10:00 UTC, which lets a test tell a pushed document's time from a kept file's
    // own modification time.
    std::unique_ptr<AppJsonPolicy> newPolicy() {
        auto policy = std::make_unique<AppJsonPolicy>(
            switches, *logger,
            [this](const QString& context, const std::exception& error) {
                // Context and error text are joined with a colon, so expected failures read
                // "Protection: app.json not kept: " followed by the exception's message.
                failures << context + ": " + QString::fromUtf8(error.what());
            },
            [] { return QDateTime(QDate(2026, 2, 3), QTime(10, 0), QTimeZone::utc()); });
        policy->addListener([this] { ++notified; });
        return policy;
    }

    // Waits until no load or save is pending. A timeout marks the test as failed but returns only
    // from this helper, so the lines after the call still run.
    static void settle(AppJsonPolicy& policy) { ASSERT_TRUE(waitUntil([&] { return !policy.busy(); })); }

    QStringList linesWith(const QString& part) const {
        QStringList out;
        for (const QString& line : console) {
            if (line.contains(part)) out << line;
        }
        return out;
    }

    QString keptPath() const { return folder + "/app.json"; }

    ItsmSwitch switches;
    QString folder;
    QStringList failures;
    int notified = 0;
};

TEST_F(AppJsonPolicyTest, AppliesAPushedTextAndTellsSwitchesAndListeners) {
    auto policy = newPolicy();
    // The second argument is the size of the message as received, and the size limit is applied to
    // it.
    ASSERT_TRUE(policy->receive(kPolicy, kPolicy.size()));
    ASSERT_TRUE(policy->report().has_value());
    EXPECT_EQ(policy->report()->features.size(), 2u);
    EXPECT_TRUE(policy->live());
    EXPECT_EQ(policy->appliedAt(), QDateTime(QDate(2026, 2, 3), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(switches.campaigns(), ItsmSwitch::Tri::On);
    // kPolicy has no entry for support requests, and an absent switch stays Unset rather than
    // turning Off.
    EXPECT_EQ(switches.supportRequests(), ItsmSwitch::Tri::Unset);
    EXPECT_EQ(notified, 1);
    // The log shows just the first 15 characters of the fingerprint, so the expected line is built
    // from the report.
    const QString prefix = policy->report()->fingerprint.left(15);
    EXPECT_EQ(linesWith("Protection: app.json applied"),
              QStringList{"INFO: Protection: app.json applied (2 feature(s) shown, campaigns on, support requests not set, "
                          "tip off, changed, " + prefix + ")"});

    // An identical document is still accepted and listeners are told again; the log's "unchanged"
    // is what sets it apart.
    ASSERT_TRUE(policy->receive(kPolicy, kPolicy.size()));
    EXPECT_TRUE(linesWith("Protection: app.json applied").last().endsWith(", unchanged, " + prefix + ")"));
    EXPECT_EQ(notified, 2);
    // The document itself never reaches the log.
    EXPECT_TRUE(linesWith("hunter2").isEmpty());
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ");
}

TEST_F(AppJsonPolicyTest, RefusedMessagesKeepTheCurrentReport) {
    auto policy = newPolicy();
    ASSERT_TRUE(policy->receive(kPolicy, kPolicy.size()));
    // A copy, not a reference, since the report is replaced several times before the final
    // comparison.
    const ProtectionReport held = *policy->report();

    const qsizetype limit = ItsmConfig::appJsonMaxBytes();
    // The opening is 8 characters, the filler limit - 9 and the ending 2, which makes limit + 1.
    // Removing the character at index 8, the first x, later brings the text to exactly the limit.
    QString oversized = QStringLiteral(R"({"pad":")");
    oversized += QString(limit - oversized.size() - 1, u'x');
    oversized += QStringLiteral(R"("})");
    ASSERT_EQ(oversized.size(), limit + 1);
    EXPECT_FALSE(policy->receive(oversized, oversized.size()));
    EXPECT_EQ(linesWith("ignored: too large"), QStringList{QStringLiteral("INFO: Protection: app.json ignored: too large (%1 chars)").arg(limit + 1)});
    // At the limit it is read.
    oversized.remove(8, 1);
    EXPECT_TRUE(policy->receive(oversized, oversized.size()));
    // The text at the limit was accepted and replaced the report, so kPolicy is applied again
    // before the remaining refusals.
    ASSERT_TRUE(policy->receive(kPolicy, kPolicy.size()));

    const QString notJson = QStringLiteral("{\"a\": ");
    EXPECT_FALSE(policy->receive(notJson, notJson.size()));
    EXPECT_EQ(linesWith("not valid JSON"),
              QStringList{"INFO: Protection: app.json ignored: not valid JSON (" + AppJsonPolicy::describe(notJson) + ")"});
    // Well-formed JSON, but 65 arrays inside an object nest too deeply, and that is logged as
    // invalid JSON too. The 6 added to the size counts the five characters before the arrays and
    // the closing brace.
    const QString deep = QString(65, u'[') + QString(65, u']');
    EXPECT_FALSE(policy->receive("{\"a\":" + deep + "}", deep.size() + 6));
    EXPECT_EQ(linesWith("not valid JSON").size(), 2);
    for (const QString& text : {QStringLiteral("[1, 2]"), QStringLiteral("\"text\""), QStringLiteral("null")}) {
        EXPECT_FALSE(policy->receive(text, text.size()));
    }
    EXPECT_FALSE(policy->receive(QVariant(42), 2));
    EXPECT_FALSE(policy->receive(QVariantList{1, 2}, 5));
    // Three texts that parse to something other than an object, plus the number and the list, give
    // five lines.
    EXPECT_EQ(linesWith("ignored: not a JSON object").size(), 5);
    // The map itself is tiny; it is refused for the stated size alone.
    EXPECT_FALSE(policy->receive(QVariantMap{{"a", 1}}, limit + 1));
    EXPECT_EQ(*policy->report(), held);
}

TEST_F(AppJsonPolicyTest, AcceptsAByteOrderMarkAndADecodedObject) {
    auto policy = newPolicy();
    const QString withMark = QChar(0xFEFF) + kPolicy;
    ASSERT_TRUE(policy->receive(withMark, withMark.size()));
    const QString fingerprint = policy->report()->fingerprint;
    // The expected value comes from the text without the mark, so a leading mark must not
    // influence the fingerprint.
    EXPECT_EQ(fingerprint, policyFingerprintOf(Json::parse(kPolicy.toStdString())));

    // An already decoded map takes the same route as text. The 40 is merely a stated size under
    // the limit.
    const QVariantMap decoded{{"AGENT_APP_FEATURES", QVariantMap{{"device_control", true}}}, {"n", 3}};
    ASSERT_TRUE(policy->receive(decoded, 40));
    EXPECT_EQ(policy->report()->features.size(), 1u);
    EXPECT_NE(policy->report()->fingerprint, fingerprint);
}

TEST_F(AppJsonPolicyTest, DescribeGivesSizeAndHashPrefix) {
    EXPECT_EQ(AppJsonPolicy::describe(QStringLiteral("abc")), "3 bytes, sha256 ba7816bf8f01");
    // One character but two bytes in UTF-8: the size and the hash are both taken over the encoded
    // bytes, not over characters.
    EXPECT_EQ(AppJsonPolicy::describe(QString::fromUtf8("é")), "2 bytes, sha256 4a99557e4033");
}

TEST_F(AppJsonPolicyTest, DecodeFileIsStrict) {
    EXPECT_TRUE(AppJsonPolicy::decodeFile("\xEF\xBB\xBF{\"a\":1}").has_value());
    EXPECT_FALSE(AppJsonPolicy::decodeFile("\xEF\xBB\xBF\xEF\xBB\xBF{}").has_value());  // one mark only
    // The byte FF can't occur in UTF-8, so the text is refused rather than repaired with a
    // replacement character.
    EXPECT_FALSE(AppJsonPolicy::decodeFile("{\"a\":\"\xFF\"}").has_value());
    EXPECT_FALSE(AppJsonPolicy::decodeFile("{\"a\":").has_value());
    // Decoding accepts any JSON value. Turning away non-objects happens later, which is why a kept
    // "[1, 2]" is still deleted as corrupt in BadKeptCopiesAreDeletedWithTheirReason.
    EXPECT_EQ(AppJsonPolicy::decodeFile("[1]"), Json::parse("[1]"));
}

TEST_F(AppJsonPolicyTest, LoadsTheKeptCopyWithItsTime) {
    AppTestRoot::writeFile(keptPath(), kPolicy.toUtf8());
    // Read before the policy exists, because a later save would change the file's time.
    const QDateTime modified = QFileInfo(keptPath()).lastModified().toUTC();
    auto policy = newPolicy();
    // An empty writer makes the policy save the file itself instead of going through a writer
    // supplied by the folder.
    policy->attachStore(folder, {});
    settle(*policy);
    ASSERT_TRUE(policy->report().has_value());
    EXPECT_FALSE(policy->live());
    EXPECT_EQ(policy->appliedAt(), modified);
    EXPECT_EQ(switches.campaigns(), ItsmSwitch::Tri::On);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(linesWith("kept app.json loaded"),
              QStringList{"INFO: Protection: kept app.json loaded (2 feature(s) shown, campaigns on, support requests not set)"});

    // The same folder again does nothing; a push afterwards wins and is kept.
    policy->attachStore(folder, {});
    EXPECT_FALSE(policy->busy());
    ASSERT_TRUE(policy->receive(kOtherPolicy, kOtherPolicy.size()));
    settle(*policy);
    EXPECT_EQ(policy->report()->features.size(), 1u);
    // The saved text is compact, without the pushed text's spaces, yet its keys keep the order in
    // which they arrived.
    EXPECT_EQ(AppTestRoot::readFile(keptPath()), R"({"AGENT_APP_FEATURES":{"disk_encryption":1},"Z":1,"A":2})");
}

TEST_F(AppJsonPolicyTest, ALoadFinishingAfterAPushIsDropped) {
    AppTestRoot::writeFile(keptPath(), kPolicy.toUtf8());
    auto policy = newPolicy();
    policy->attachStore(folder, {});
    ASSERT_TRUE(policy->receive(kOtherPolicy, kOtherPolicy.size()));  // before the read comes back
    settle(*policy);
    EXPECT_EQ(policy->report()->fingerprint, policyFingerprintOf(Json::parse(kOtherPolicy.toStdString())));
    EXPECT_TRUE(linesWith("kept app.json loaded").isEmpty());
    // The single notification belongs to the push; a dropped load must not tell listeners
    // anything.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(Json::parse(AppTestRoot::readFile(keptPath()).toStdString()), Json::parse(kOtherPolicy.toStdString()));
}

TEST_F(AppJsonPolicyTest, AttachingAfterAPushSavesThePush) {
    auto policy = newPolicy();
    ASSERT_TRUE(policy->receive(kOtherPolicy, kOtherPolicy.size()));
    AppTestRoot::writeFile(keptPath(), kPolicy.toUtf8());  // an older copy
    // With a pushed document already in force, attaching writes it over the older file instead of
    // loading that file.
    policy->attachStore(folder, {});
    settle(*policy);
    EXPECT_EQ(policy->report()->features.size(), 1u);
    EXPECT_EQ(Json::parse(AppTestRoot::readFile(keptPath()).toStdString()), Json::parse(kOtherPolicy.toStdString()));
    struct stat info {};
    ASSERT_EQ(::stat(keptPath().toLocal8Bit().constData(), &info), 0);
    // The saved file must be readable and writable by its owner alone, even though a file was
    // already there.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Hidden files are listed as well, so a leftover temporary with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"app.json"});  // no temporary left
}

TEST_F(AppJsonPolicyTest, BadKeptCopiesAreDeletedWithTheirReason) {
    const qsizetype limit = ItsmConfig::appJsonMaxBytes();
    // The wrapping adds 10 bytes, so the file is limit + 10 bytes long. It is otherwise valid
    // JSON, leaving size as the only reason to refuse it.
    QByteArray tooLarge = "{\"pad\":\"" + QByteArray(limit, 'x') + "\"}";
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    const Row rows[] = {
        {"not JSON", "{\"a\":", "corrupt"},
        {"not an object", "[1, 2]", "corrupt"},
        {"not UTF-8", "{\"a\": \"\xC3\x28\"}", "corrupt"},
        {"too deep", "{\"a\":" + QByteArray(70, '[') + QByteArray(70, ']') + "}", "corrupt"},
        {"over the limit", tooLarge, "too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row expects exactly one matching log line, so the lines of the row before must go.
        console.clear();
        AppTestRoot::writeFile(keptPath(), row.bytes);
        // A fresh policy per row is needed because attaching the same folder a second time does
        // nothing.
        auto policy = newPolicy();
        policy->attachStore(folder, {});
        settle(*policy);
        EXPECT_FALSE(policy->report().has_value());
        EXPECT_FALSE(QFileInfo::exists(keptPath()));
        EXPECT_EQ(linesWith("kept app.json was not used"),
                  QStringList{QStringLiteral("INFO: Protection: the kept app.json was not used (%1); deleted").arg(row.reason)});
    }
    // Discarding a bad copy is logged as information and does not go through the failure callback.
    EXPECT_TRUE(failures.isEmpty()) << failures.join("; ");
}

TEST_F(AppJsonPolicyTest, ARestartWithTheKeptCopyGivesTheSameFingerprint) {
    QString fingerprint;
    {
        auto first = newPolicy();
        first->attachStore(folder, {});
        settle(*first);
        // Gathers things a save and reload could alter: unsorted keys, 2.0 beside 1, escaped
        // characters including a surrogate pair, and a large exponent. The fingerprint must come
        // out the same from the file as from the push.
        const QString reordered = QStringLiteral(R"({"b": [2.0, 1, "\u00e9\ud83d\ude00"], "AGENT_APP_FEATURES": {"screen_lock": "1"}, "a": {"z": 1, "y": 1e21}})");
        ASSERT_TRUE(first->receive(reordered, reordered.size()));
        settle(*first);
        fingerprint = first->report()->fingerprint;
    }
    auto second = newPolicy();
    second->attachStore(folder, {});
    settle(*second);
    ASSERT_TRUE(second->report().has_value());
    EXPECT_EQ(second->report()->fingerprint, fingerprint);
    EXPECT_EQ(second->report()->features.size(), 1u);
}

TEST_F(AppJsonPolicyTest, SavesRunInOrderThroughTheFolderWriter) {
    struct Written {
        QString name;
        QByteArray bytes;
    };
    // The writer shares ownership of the list and the counter, so they last as long as the policy
    // holds it. The list has no lock and is read only after settle().
    auto written = std::make_shared<std::vector<Written>>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto policy = newPolicy();
    policy->attachStore(folder, [written, calls](const QString& name, const QByteArray& bytes) {
        // The first write, for n = 0, fails. The four after it must still run, one per push and in
        // order, so entry i - 1 holds n = i.
        if (calls->fetch_add(1) == 0) throw AppError(AppErrorKind::FileSystem, "write of app.json failed (errno 28)");
        written->push_back({name, bytes});
    });
    settle(*policy);
    for (int i = 0; i < 5; ++i) {
        const QString text = QStringLiteral(R"({"n": %1})").arg(i);
        ASSERT_TRUE(policy->receive(text, text.size()));
    }
    settle(*policy);
    ASSERT_EQ(written->size(), 4u);
    for (int i = 1; i < 5; ++i) {
        EXPECT_EQ((*written)[i - 1].name, "app.json");
        EXPECT_EQ((*written)[i - 1].bytes, QStringLiteral(R"({"n":%1})").arg(i).toUtf8());
    }
    EXPECT_EQ(failures, QStringList{"Protection: app.json not kept: FileSystemError: write of app.json failed (errno 28)"});
    EXPECT_FALSE(QFileInfo::exists(keptPath()));  // the folder's writer, not the fallback
    // The report follows the last push, whatever happened to the saves.
    EXPECT_EQ(policy->report()->fingerprint, policyFingerprintOf(Json::parse(R"({"n":4})")));
}

TEST_F(AppJsonPolicyTest, FallbackWritesRunInOrder) {
    auto policy = newPolicy();
    policy->attachStore(folder, {});
    // Twenty pushes without waiting in between, the first possibly while the load is still
    // pending. The file must end with the last one, n = 19.
    for (int i = 0; i < 20; ++i) {
        const QString text = QStringLiteral(R"({"n": %1})").arg(i);
        ASSERT_TRUE(policy->receive(text, text.size()));
    }
    settle(*policy);
    EXPECT_EQ(AppTestRoot::readFile(keptPath()), R"({"n":19})");

    // A folder that is gone: reported, the report stays.
    const QString gone = root.path() + "/gone";
    // Moving to another folder saves the current document there, and that save fails because the
    // folder doesn't exist.
    policy->attachStore(gone, {});
    settle(*policy);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith("Protection: app.json not kept: ")) << failures[0];
    EXPECT_TRUE(policy->report().has_value());
}

TEST_F(AppJsonPolicyTest, TheLockedFolderKeepsTheCopyFromThePolicysWorker) {
    const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
    const auto locked = PosixFolderLocker(FfiPosixOps::open()).lock(candidate, {});
    ASSERT_TRUE(locked);
    const std::shared_ptr<PosixItsmFolder> files = locked->files();
    auto policy = newPolicy();
    // The writer holds its own shared pointer to the folder's files, so they stay alive for saves
    // made after this call returns.
    policy->attachStore(locked->directory(),
                        [files](const QString& name, const QByteArray& bytes) { files->writeAtomicNow(name, bytes); });
    ASSERT_TRUE(policy->receive(kOtherPolicy, kOtherPolicy.size()));
    settle(*policy);
    EXPECT_EQ(Json::parse(files->readBytesNow("app.json").toStdString()), Json::parse(kOtherPolicy.toStdString()));
    EXPECT_TRUE(files->trusts("app.json"));
    EXPECT_EQ(files->listFiles(), QStringList{"app.json"});

    // A released folder refuses the next copy; the policy reports it and keeps working.
    locked->release();
    ASSERT_TRUE(policy->receive(kPolicy, kPolicy.size()));
    settle(*policy);
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].contains("the ITSM folder was released")) << failures[0];
    // The new document took effect although its save failed: two features now, where kOtherPolicy
    // had one.
    EXPECT_EQ(policy->report()->features.size(), 2u);
}

}  // namespace
