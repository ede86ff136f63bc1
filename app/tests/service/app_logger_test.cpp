/*
 * Drives the application logger from a call to its three outputs: the log file, the `console` list
 * and the recorded `reports`. Most tests share LoggerFixture and follow one order: write the
 * settings, start recorded reporting if events are checked, then create and set up the logger,
 * because set-up reads the settings and writes a line of its own. Time comes from the fixture's
 * clock, so time stamps and the repeat window are moved by hand. The last test needs no logger and
 * calls the rotating append directly.
 */
#include "app/service/app_logger.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include "app/service/app_error.h"
#include "app/service/log_file.h"
#include "app/service/log_masking.h"
#include "app/tests/fakes/logger_fixture.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/service/masking_rows.h"

namespace {

using namespace std::chrono_literals;

// The search is unanchored, so a pattern that must cover the whole text has to bring its own ^ and
// $.
bool matches(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern).match(text).hasMatch();
}

// A time with the given fraction of a second.
TickSource::Clock::time_point at(std::chrono::microseconds fraction) {
    // The base is a whole second, so the fraction passed in is exactly the one printed. The
    // patterns accept any digits for date and time, which keeps the tests independent of the time
    // zone.
    return TickSource::Clock::time_point(std::chrono::seconds(1741079702)) + fraction;
}

// 417000us is exactly 417 ms and prints three digits; 417123us leaves 123us over and prints six.
// Zero still prints .000, so the fraction is there in each case.
TEST(AppLoggerLine, MicrosecondsOnlyWhenNotZero) {
    EXPECT_TRUE(matches(AppLogger::formatLine(at(417000us), AppLogger::Level::Info, "Application started."),
                        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.417 - INFO: Application started\.\n$)"));
    EXPECT_TRUE(matches(AppLogger::formatLine(at(417123us), AppLogger::Level::Warning, "w"),
                        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.417123 - WARNING: w\n$)"));
    EXPECT_TRUE(matches(AppLogger::formatLine(at(0us), AppLogger::Level::Error, "e"),
                        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.000 - ERROR: e\n$)"));
}

using AppLoggerTest = LoggerFixture;

// Set-up writes the first line itself, so the test's own line is the second of two.
TEST_F(AppLoggerTest, WritesMaskedLinesToTheFileAndTheConsole) {
    writeSettings();
    AppLogger& log = readyLogger();
    // Set after set-up, so only the second line has a known fraction: 5000us prints as .005.
    clock.setNow(at(5000us));
    log.logInfo("token=abc123");
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("INFO: AppLogger: Logger initialized. Log file: " + logPath())) << lines[0];
    EXPECT_TRUE(matches(lines[1], R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.005 - INFO: token=<hidden>$)")) << lines[1];
    // The console copy has the level and the masked text but no time stamp.
    EXPECT_EQ(console.last(), "INFO: token=<hidden>");
}

TEST_F(AppLoggerTest, The201stEarlyLineIsLostAndTheFirst200KeepTheirOrder) {
    writeSettings();
    // Created but not set up: lines logged from here on are held back until finishSetUp().
    AppLogger& log = newLogger();
    // The indexes run from 0 to 200, so "early 200" is the 201st line and finds no room.
    for (int i = 0; i < 201; ++i) log.logInfo(QString("early %1").arg(i));
    finishSetUp();
    const QStringList lines = fileLines();
    ASSERT_EQ(lines.size(), 200);  // the set-up's own line came 202nd: lost as well
    // The level is part of the compared ending, so "early 11" cannot pass for "early 1".
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(lines[i].endsWith(QString("INFO: early %1").arg(i))) << lines[i];
    // Early lines have no console copy (logging was not yet known to be on); the set-up's has.
    ASSERT_EQ(console.size(), 1);
    EXPECT_TRUE(console[0].startsWith("INFO: AppLogger: Logger initialized.")) << console[0];
}

// The first line is logged before the settings are known and must be dropped, not written, once
// set-up finds logging off. The other two check that nothing gets through afterwards either.
TEST_F(AppLoggerTest, DisabledLoggingWritesNothingAnywhere) {
    writeSettings(false);
    AppLogger& log = newLogger();
    log.logInfo("before set-up");
    finishSetUp();
    log.logWarning("after set-up");
    log.logError("after set-up");
    EXPECT_FALSE(QFile::exists(logPath()));
    EXPECT_TRUE(console.isEmpty()) << console.join(" | ").toStdString();
}

TEST_F(AppLoggerTest, SettingsWithoutAUsableSwitchLeaveNoFileLogging) {
    // The switch is absent, then a text in place of a boolean, then the whole section is a number.
    // Each counts as off; "yes" is not read as true.
    for (const char* settings : {R"({"logger": {}})", R"({"logger": {"enabled": "yes"}})", R"({"logger": 5})"}) {
        SCOPED_TRACE(settings);
        root.writeConfig(settings);
        // Cleared before set-up, so a line that set-up itself prints would fail the row too.
        console.clear();
        AppLogger& log = readyLogger();
        log.logInfo("dropped");
        EXPECT_FALSE(QFile::exists(logPath()));
        EXPECT_TRUE(console.isEmpty()) << console.join(" | ").toStdString();
    }
}

// A run of failures ends with the first line that is written. Here "fails 1" is reported, "fails
// 2" is silent, "written" ends the run and "fails 3" is reported again, which makes two.
TEST_F(AppLoggerTest, OneReportPerRunOfWriteFailures) {
    writeSettings();
    AppLogger& log = readyLogger();
    ASSERT_TRUE(QFile::remove(logPath()));
    ASSERT_TRUE(QDir().mkpath(logPath()));  // a folder where the file goes: writes fail
    log.logInfo("fails 1");
    log.logInfo("fails 2");
    // With the folder gone the next append can create the file again.
    ASSERT_TRUE(QDir(logPath()).removeRecursively());
    log.logInfo("written");
    // "written" left a real file at the path, which must go before a folder can take its place.
    ASSERT_TRUE(QFile::remove(logPath()));
    ASSERT_TRUE(QDir().mkpath(logPath()));
    log.logInfo("fails 3");

    QStringList reports;
    for (const QString& line : console) {
        // Counts only reports of failed writes; the console also holds the copies of the logged
        // lines.
        if (line.startsWith("ERROR: AppLogger: log line not written: FileSystemError")) reports << line;
    }
    EXPECT_EQ(reports.size(), 2) << console.join(" | ").toStdString();
}

// With no path no write can succeed, so nothing ends the run of failures and both lines together
// give a single report.
TEST_F(AppLoggerTest, AnEmptyPathReportsItsFirstFailedWrite) {
    writeSettings(true, QString());
    AppLogger& log = readyLogger();
    log.logInfo("one");
    log.logInfo("two");
    int reports = 0;
    for (const QString& line : console) reports += line.startsWith("ERROR: AppLogger: log line not written") ? 1 : 0;
    EXPECT_EQ(reports, 1) << console.join(" | ").toStdString();
}

TEST_F(AppLoggerTest, WarningsAndErrorsAreReportedButInformationIsNot) {
    writeSettings();
    // Recording starts before the logger is set up; what set-up may have recorded is cleared
    // below, so the event count covers the three calls only.
    startRecordedReporting();
    AppLogger& log = readyLogger();
    reports->clear();
    log.logInfo("info only");
    log.logWarning("disk nearly full");
    log.logError("sign-in failed");
    const auto events = reports->all();
    ASSERT_EQ(events.size(), 2u);
    // Reports spell the level as "Warning: " and "Error: ", unlike the capitals used in the file.
    EXPECT_EQ(events[0].message, "Warning: disk nearly full");
    EXPECT_EQ(events[0].level, varn::Level::Warning);
    EXPECT_EQ(events[0].tags.at("logger"), "endpoint-logger");
    EXPECT_EQ(events[1].message, "Error: sign-in failed");
    EXPECT_EQ(events[1].level, varn::Level::Error);
}

// Two exceptions whose texts differ only in digits count as the same one. Within the window the
// second is neither reported nor given its stack again, but its message line is still written to
// the file.
TEST_F(AppLoggerTest, ExceptionsAreReportedAndTheirStackWrittenOncePerWindow) {
    writeSettings();
    startRecordedReporting();
    AppLogger& log = readyLogger();
    reports->clear();
    const StackTrace stack = StackTrace::fromText("#0 frame in /Users/alice/app\n#1 main   \n");
    // 8000ms is a whole number of seconds and so reads "8s" in the report and in the file.
    const AppError error = AppError::timeout(8000ms);
    log.logException("Sign-in request 12345", error, stack);
    log.logException("Sign-in request 67890", error, stack);  // same text but for the digits

    const auto events = reports->all();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].exception.has_value());
    EXPECT_EQ(events[0].exception->type, "ReportedFailure");
    EXPECT_EQ(events[0].exception->value, "Sign-in request 12345: TimeoutError: timed out after 8s");
    EXPECT_EQ(events[0].tags.at("logger"), "endpoint-exception");
    // The report splits the stack at its line breaks: the spaces after "main" stay, and the
    // closing line break gives an empty last entry. The user's folder name is replaced.
    EXPECT_EQ(events[0].exception->stack, (std::vector<std::string>{"#0 frame in /Users/<user>/app", "#1 main   ", ""}));

    const QString text = QString::fromUtf8(AppTestRoot::readFile(logPath()));
    // In the file the end of the stack is trimmed, so "#1 main" is followed directly by the line
    // break.
    EXPECT_TRUE(text.contains("ERROR: Sign-in request 12345: TimeoutError: timed out after 8s\n#0 frame in /Users/<user>/app\n#1 main\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("ERROR: Sign-in request 67890: TimeoutError: timed out after 8s\n")) << text.toStdString();
    // One stack for two messages: the second call wrote its line without frames.
    EXPECT_EQ(text.count("#0 frame"), 1);

    // 361 minutes carry the clock past the window, so the same failure is reported once more and
    // the total goes from one to two.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(361min));
    log.logException("Sign-in request 11111", error, stack);
    EXPECT_EQ(reports->all().size(), 2u);
}

// Of 40 frames the first 30 stay, numbers 0 to 29. The blank end of the input is trimmed away, but
// the spaces after frame 29 remain, because the cut result is not trimmed again.
TEST_F(AppLoggerTest, StackTextKeeps30LinesWithoutUserFolders) {
    QStringList frames;
    for (int i = 0; i < 40; ++i) frames << QString("#%1 /home/bob/lib.so   ").arg(i);
    const QString text = AppLogger::_stackText(StackTrace::fromText(frames.join('\n') + "\n\n  "));
    const QStringList lines = text.split('\n');
    ASSERT_EQ(lines.size(), 30);
    EXPECT_EQ(lines[0], "#0 /home/<user>/lib.so   ");
    EXPECT_EQ(lines[29], "#29 /home/<user>/lib.so   ");
    EXPECT_FALSE(AppLogger::_stackText(StackTrace::here()).isEmpty());
}

// Each masking row is logged as information and as a warning. The file gets both, while the
// reports get the warning only, so each output is searched with the prefix it uses.
TEST_F(AppLoggerTest, NoSecretReachesTheFileOrErrorReporting) {
    writeSettings();
    startRecordedReporting();
    AppLogger& log = readyLogger();
    for (const MaskingRow& row : maskingRows()) {
        log.logInfo(row.input);
        log.logWarning(row.input);
    }
    const QString file = QString::fromUtf8(AppTestRoot::readFile(logPath()));
    QString sent;
    for (const auto& event : reports->all()) {
        sent += QString::fromStdString(event.message);
        // The fingerprint is sent along with the message, so it is searched for secrets as well.
        for (const auto& part : event.fingerprint) sent += QString::fromStdString(part);
    }
    // Without this check the searches for secrets would pass on an empty text.
    ASSERT_FALSE(sent.isEmpty());
    for (const MaskingRow& row : maskingRows()) {
        EXPECT_TRUE(file.contains("INFO: " + row.masked)) << row.name;
        EXPECT_TRUE(sent.contains("Warning: " + row.masked)) << row.name;
        for (const QString& secret : row.secrets) {
            EXPECT_FALSE(file.contains(secret)) << row.name << ": " << secret.toStdString();
            EXPECT_FALSE(sent.contains(secret)) << row.name << ": " << secret.toStdString();
        }
    }
}

// The file holds the device's ids and the user's address: it is the user's alone, also when it
// was there before with another mode.
TEST_F(AppLoggerTest, TheLogFileIsTheUsersAlone) {
    writeSettings();
    AppTestRoot::writeFile(logPath(), "old\n");
    // Gives the existing file mode 0604, so the test fails if the logger only sets the mode on
    // files it creates.
    ASSERT_TRUE(QFile::setPermissions(logPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    AppLogger& log = readyLogger();
    log.logInfo("line");
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &status), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// The key this process read is hidden wherever it comes back, whatever its length.
TEST_F(AppLoggerTest, AKeyThisProcessReadIsHiddenInTheFileTheConsoleAndReports) {
    writeSettings();
    startRecordedReporting();
    AppLogger& log = readyLogger();
    // Registered with spaces and a line break around it, yet the bare value is what gets hidden in
    // the text.
    addMaskedValue(QStringLiteral("  7_shortKeyQ\n"));
    // Logged as a warning because information is not reported, and the reports are checked too.
    log.logWarning(R"(AuthService: Response body: {"detail":"invalid key 7_shortKeyQ"})");
    const QString file = QString::fromUtf8(AppTestRoot::readFile(logPath()));
    EXPECT_TRUE(file.contains(R"({"detail":"invalid key <hidden>"})")) << file.toStdString();
    EXPECT_FALSE(file.contains("7_shortKeyQ"));
    for (const QString& line : console) EXPECT_FALSE(line.contains("7_shortKeyQ")) << line.toStdString();
    ASSERT_FALSE(reports->all().empty());
    for (const auto& event : reports->all()) EXPECT_EQ(event.message.find("7_shortKeyQ"), std::string::npos) << event.message;
}

// Two 40-byte lines make 80 bytes; a third would make 120, over the limit of 100, so the file is
// rotated first. Twelve lines fill six files, and the limit of 3 counts the current file together
// with .1 and .2, so a to f are gone.
TEST(LogFile, RotatesBeforeALineWouldPassTheSizeKeepingTheNewestFiles) {
    AppTestRoot root;
    const QString path = root.path() + "/app.log";
    const LogRotation rotation{100, 3};
    QString error;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(appendToLogFile(path, QByteArray(39, char('a' + i)) + '\n', rotation, error)) << error.toStdString();
    }
    // 40-byte lines, two to a file: the last six lines in three files, the oldest dropped.
    EXPECT_EQ(AppTestRoot::readFile(path), QByteArray(39, 'k') + '\n' + QByteArray(39, 'l') + '\n');
    EXPECT_EQ(AppTestRoot::readFile(path + ".1"), QByteArray(39, 'i') + '\n' + QByteArray(39, 'j') + '\n');
    EXPECT_EQ(AppTestRoot::readFile(path + ".2"), QByteArray(39, 'g') + '\n' + QByteArray(39, 'h') + '\n');
    EXPECT_FALSE(QFile::exists(path + ".3"));
    for (const QString& file : {path, path + ".1", path + ".2"}) {
        struct stat status{};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &status), 0);
        // Renamed files must keep the owner-only mode, not just the current one.
        EXPECT_EQ(status.st_mode & 07777, 0600u) << file.toStdString();
    }
    // A line larger than the limit still goes into a file of its own.
    ASSERT_TRUE(appendToLogFile(path, QByteArray(300, 'z'), rotation, error));
    // Exactly 300 bytes: the earlier lines were rotated out first, and the append adds no line
    // break of its own.
    EXPECT_EQ(AppTestRoot::readFile(path).size(), 300);
}

}  // namespace
