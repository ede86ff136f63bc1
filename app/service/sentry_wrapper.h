#pragma once
// The app's only door to error reporting, on the process's error-report client. Everything it
// sends (message, tags, details, fingerprint, exception, stack) has passed `maskSecrets`.
// While it is not running every call does nothing and answers false.

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <optional>

#include "app/service/stack_trace.h"

class SentryWrapper {
public:
    // How long stopping waits for queued events to go out.
    static constexpr std::chrono::milliseconds kStopFlushLimit{2000};

    static SentryWrapper& instance();

    // Appends a text to `errors` for each failure. An empty DSN answers false with
    // "ERROR: DSN is empty"; a DSN that is not https, or a client that cannot start, with
    // "ERROR: sentry_init Failed: <reason>". A running wrapper answers true and changes nothing.
    bool startErrorTracking(QStringList& errors, const QString& dsn, const QString& environment,
                            const QString& hardwareId, const QString& product, const QString& release);

    bool createMsgEvent(const QString& message, const QString& level, const QString& logger = QStringLiteral("endpoint-logger"),
                        const QMap<QString, QString>& tags = {}, const QMap<QString, QString>& extra = {},
                        const std::optional<QStringList>& fingerprint = std::nullopt);
    bool captureException(const std::exception& exception, const StackTrace& stack,
                          const QString& logger = QStringLiteral("endpoint-exception"));

    // Sends what is queued (at most kStopFlushLimit), then closes the client.
    bool stopErrorTracking(QStringList& errors);
    void setPackageId(const QString& id);

    bool isRunning() const { return running_; }
    QString packageId() const { return packageId_; }

private:
    SentryWrapper();

    bool running_ = false;
    QString dsn_;
    QString product_;
    QString release_;
    QString environment_;
    QString hardwareId_;
    QString packageId_;
};

class AppLogger;
// Start-up of error reporting from the settings: starts the wrapper, then the package id
// (its answer is handed to `setPackageId`), then logs the failure or sends the start event.
void _initSentry(AppLogger& logger);
