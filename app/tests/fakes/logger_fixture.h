#pragma once
// A test with its own root, a manual clock and an app logger whose set-up has run: the log
// file, the console copy and (when started) the recorded error reports can be read back.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/service/app_logger.h"
#include "app/service/sentry_wrapper.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "varn/RecordingTransport.h"
#include "varn/ReportingClient.h"

class LoggerFixture : public ::testing::Test {
protected:
    ~LoggerFixture() override {
        QStringList ignored;
        SentryWrapper::instance().stopErrorTracking(ignored);
        varn::setTransportFactory({});
    }

    QString logPath() const { return root.path() + "/logs/app.log"; }

    // Writes the settings asset: logging on into logPath() unless told otherwise.
    void writeSettings(bool enabled = true, std::optional<QString> path = std::nullopt) {
        const QString file = path.value_or(logPath());
        root.writeConfig(QStringLiteral(R"({"logger": {"enabled": %1, "path": {"macos_logger_path": "%2"}}})")
                             .arg(enabled ? "true" : "false", file)
                             .toUtf8());
    }

    // A logger whose console copy is kept in `console`; its set-up has not run yet.
    AppLogger& newLogger() {
        logger = std::make_unique<AppLogger>([this](AppLogger::Level level, const QString& text) {
            console << AppLogger::levelWord(level) + ": " + text;
        });
        return *logger;
    }

    // Lets the main loop run the logger's set-up.
    void finishSetUp() {
        QDeadlineTimer deadline(10000);
        while (!logger->isReady() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(logger->isReady());
    }

    AppLogger& readyLogger() {
        newLogger();
        finishSetUp();
        return *logger;
    }

    // Error reporting on, with every event kept in `reports`.
    void startRecordedReporting() {
        varn::setTransportFactory(varn::recordingTransportFactory(reports));
        QStringList errors;
        ASSERT_TRUE(SentryWrapper::instance().startErrorTracking(errors, "https://key@reports.test/1", "test", "",
                                                                 "VarnApp-Mac", "VarnApp-Mac@1.0"))
            << errors.join("; ").toStdString();
    }

    QStringList fileLines() const {
        QString text = QString::fromUtf8(AppTestRoot::readFile(logPath()));
        if (text.endsWith('\n')) text.chop(1);
        return text.isEmpty() ? QStringList() : text.split('\n');
    }

    AppTestRoot root;
    ManualTickSource clock;
    std::unique_ptr<AppLogger> logger;
    QStringList console;
    std::shared_ptr<varn::RecordedEvents> reports = std::make_shared<varn::RecordedEvents>();
};
