// The certificate ticker on the manual clock: what each tick logs, one check at a time, and the
// uninstall step at shutdown, against a scripted installer and against the Mac installer over a
// scripted native side.
#include "app/cert/certificate_process.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <vector>

#include "app/native/channel_names.h"
#include "app/native/host_channel.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"

using namespace std::chrono_literals;

namespace {

const QString kChecking = "INFO: CertificateProcessIsolate: Checking certificate.......";
const QString kInstalled = "INFO: CertificateProcessIsolate: Certificate is already installed.";
const QString kNotInstalled =
    "INFO: CertificateProcessIsolate: Certificate not installed yet; the Setup window installs it on user action (no "
    "background install on macOS).";

// What the scripted installers answer; answers held back stay here until the test releases them.
struct InstallerScript {
    std::optional<bool> installed = true;  // none: hold the answer
    bool uninstallAnswer = true;
    bool checkThrows = false;
    int checks = 0;
    int uninstalls = 0;
    std::vector<CertificateInstaller::Done> heldChecks;
};

class ScriptedInstaller final : public CertificateInstaller {
public:
    explicit ScriptedInstaller(InstallerScript& script) : script_(script) {}
    void isInstalled(Done done) override {
        ++script_.checks;
        if (script_.checkThrows) throw std::runtime_error("keychain unavailable");
        if (script_.installed) {
            done(*script_.installed);
        } else {
            script_.heldChecks.push_back(std::move(done));
        }
    }
    void uninstall(Done done) override {
        ++script_.uninstalls;
        done(script_.uninstallAnswer);
    }

private:
    InstallerScript& script_;
};

class RootCaWord final : public MethodHandler {
public:
    void invoke(const QString& method, const QVariant& args, ReplyCallback reply) override {
        (void)method, (void)args;
        reply(MethodReply::of(word));
    }
    QString word = QStringLiteral("trusted");
};

class CertificateProcessTest : public LoggerFixture {
protected:
    CertificateProcessTest() {
        writeSettings();
        readyLogger();
        setHostChannels(&channels);
    }
    ~CertificateProcessTest() override {
        process.reset();
        setHostChannels(nullptr);
    }

    CertificateProcess& scripted() {
        process = std::make_unique<CertificateProcess>(
            *logger, [this] { return std::make_shared<ScriptedInstaller>(script); });
        return *process;
    }
    CertificateProcess& onTheMac() {
        process = std::make_unique<CertificateProcess>(*logger);
        return *process;
    }
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
    }
    int count(const QString& line) const { return static_cast<int>(console.count(line)); }
    // The console lines from the first one starting with `from`.
    QStringList linesFrom(const QString& from) const {
        for (qsizetype i = 0; i < console.size(); ++i) {
            if (console[i].startsWith(from)) return console.mid(i);
        }
        return {};
    }

    HostChannels channels;
    InstallerScript script;
    std::unique_ptr<CertificateProcess> process;
};

TEST_F(CertificateProcessTest, TheMacInstallerIsCheckedEveryFiveSecondsFromTheStart) {
    auto word = std::make_shared<RootCaWord>();
    channels.setMethodHandler(channel_names::kRootCa, word);
    onTheMac().setupCertificateProcessIsolate();
    advance(0ms);
    EXPECT_EQ(count("INFO: CertificateProcessIsolate: Isolate communication established"), 1);
    EXPECT_EQ(count("INFO: CertificateProcessIsolate: Control message: Isolate started"), 1);
    advance(4s);
    EXPECT_EQ(count(kChecking), 0);
    advance(1s);
    EXPECT_EQ(linesFrom(kChecking), (QStringList{kChecking, kInstalled}));

    word->word = QStringLiteral("absent");
    advance(5s);
    EXPECT_EQ(count(kChecking), 2);
    EXPECT_EQ(count(kNotInstalled), 1);
    word->word = QStringLiteral("TRUSTED");  // not one of the words: cannot tell, counts as installed
    advance(5s);
    EXPECT_EQ(count(kInstalled), 2);

    channels.clear();  // no native side: counts as installed
    advance(5s);
    EXPECT_EQ(count(kInstalled), 3);
    process->setupCertificateProcessIsolate();  // a running ticker is kept
    advance(5s);
    EXPECT_EQ(count(kChecking), 5);
}

TEST_F(CertificateProcessTest, TicksArrivingWhileACheckWaitsAreDropped) {
    script.installed = std::nullopt;
    scripted().setupCertificateProcessIsolate();
    advance(5s);
    ASSERT_EQ(script.checks, 1);
    EXPECT_TRUE(process->busy());
    advance(15s);
    EXPECT_EQ(script.checks, 1);
    EXPECT_EQ(count(kChecking), 1);

    script.heldChecks.front()(false);
    EXPECT_FALSE(process->busy());
    EXPECT_EQ(count(kNotInstalled), 1);
    advance(5s);
    EXPECT_EQ(script.checks, 2);
    EXPECT_EQ(count(kChecking), 2);
}

TEST_F(CertificateProcessTest, AFailingCheckIsLoggedAndTheNextTickChecksAgain) {
    script.checkThrows = true;
    scripted();
    EXPECT_THROW(process->handleInstallCertificate(), std::runtime_error);
    EXPECT_FALSE(process->busy());

    process->setupCertificateProcessIsolate();
    advance(10s);
    EXPECT_EQ(script.checks, 3);
    const QStringList failures = console.filter(QRegularExpression("^ERROR: CertificateProcessIsolate: Certificate check failed: .*keychain unavailable$"));
    EXPECT_EQ(failures.size(), 2) << console.join('\n').toStdString();
    script.checkThrows = false;
    advance(5s);
    EXPECT_EQ(count(kInstalled), 1);
}

struct DisposeRow {
    const char* name;
    bool installed;
    bool uninstallAnswer;
    QStringList lines;
    int uninstalls;
};

class CertificateDisposeTest : public CertificateProcessTest, public ::testing::WithParamInterface<DisposeRow> {};

TEST_P(CertificateDisposeTest, StopsTheTicksAndRunsTheUninstallStep) {
    const DisposeRow& row = GetParam();
    script.installed = row.installed;
    script.uninstallAnswer = row.uninstallAnswer;
    scripted().setupCertificateProcessIsolate();
    advance(5s);
    ASSERT_EQ(script.checks, 1);

    process->dispose();
    EXPECT_FALSE(process->ticking());
    EXPECT_EQ(linesFrom("INFO: CertificateProcessIsolate: Uninstalling"), row.lines);
    EXPECT_EQ(script.uninstalls, row.uninstalls);
    advance(20s);
    EXPECT_EQ(script.checks, 2);  // the uninstall step's check only
    EXPECT_EQ(count(kChecking), 1);
    EXPECT_EQ(clock.activeTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CertificateDisposeTest,
    ::testing::Values(DisposeRow{"installedAndRemoved", true, true,
                                 {"INFO: CertificateProcessIsolate: Uninstalling certificate.......",
                                  "INFO: CertificateProcessIsolate: Certificate is installed. Uninstalling...",
                                  "INFO: CertificateProcessIsolate: Uninstallation successful"},
                                 1},
                      DisposeRow{"installedAndRefused", true, false,
                                 {"INFO: CertificateProcessIsolate: Uninstalling certificate.......",
                                  "INFO: CertificateProcessIsolate: Certificate is installed. Uninstalling...",
                                  "ERROR: CertificateProcessIsolate: Uninstallation failed: "},
                                 1},
                      DisposeRow{"notInstalled", false, true,
                                 {"INFO: CertificateProcessIsolate: Uninstalling certificate.......",
                                  "INFO: CertificateProcessIsolate: Certificate is alrady uninstalled."},
                                 0}),
    [](const ::testing::TestParamInfo<DisposeRow>& info) { return std::string(info.param.name); });

TEST_F(CertificateProcessTest, OnTheMacATrustedCertificateIsReportedRemovedAndStaysInPlace) {
    auto word = std::make_shared<RootCaWord>();
    channels.setMethodHandler(channel_names::kRootCa, word);
    onTheMac().dispose();  // also without a ticker
    EXPECT_EQ(linesFrom("INFO: CertificateProcessIsolate: Uninstalling"),
              (QStringList{"INFO: CertificateProcessIsolate: Uninstalling certificate.......",
                           "INFO: CertificateProcessIsolate: Certificate is installed. Uninstalling...",
                           "INFO: CertificateProcessIsolate: Uninstallation successful"}));
}

TEST_F(CertificateProcessTest, AnAnswerAfterTheProcessIsGoneIsDropped) {
    script.installed = std::nullopt;
    scripted().setupCertificateProcessIsolate();
    advance(5s);
    ASSERT_EQ(script.heldChecks.size(), 1u);
    process.reset();
    const qsizetype lines = console.size();
    script.heldChecks.front()(true);
    EXPECT_EQ(console.size(), lines);
}

}  // namespace
