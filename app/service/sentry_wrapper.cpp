/*
 * Turns app messages and caught exceptions into masked events for the process-wide error-report
 * client, and starts and stops that client. `running_` is the gate: it turns true at the very end
 * of a full start, goes back to false after a completed stop, and both event calls give up while
 * it is false. The helpers at the top mask text and choose an event's level, type name and
 * wording. `_initSentry` ties this to the settings: it starts the wrapper, queues the package id
 * for later, then logs the failure or sends a first event.
 */
#include "app/service/sentry_wrapper.h"

#include <QSysInfo>
#include <QTimer>

#include "app/config/config_manager.h"
#include "app/model/global_data.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/log_masking.h"
#include "varn/Dsn.h"
#include "varn/ReportingClient.h"

namespace {

std::string masked(const QString& text) { return maskSecrets(text).toStdString(); }

// Masks the values only; keys go out as they are, so they have to be fixed names and not user
// data.
std::map<std::string, std::string> maskedMap(const QMap<QString, QString>& values) {
    std::map<std::string, std::string> out;
    for (auto it = values.cbegin(); it != values.cend(); ++it) out[it.key().toStdString()] = masked(it.value());
    return out;
}

// Matches whole words in lower case; others, such as "info" or "Error", become Info.
varn::Level levelOf(const QString& level) {
    if (level == u"error") return varn::Level::Error;
    if (level == u"warning") return varn::Level::Warning;
    if (level == u"debug") return varn::Level::Debug;
    if (level == u"fatal") return varn::Level::Fatal;
    return varn::Level::Info;
}

// Works by dynamic_cast because catch blocks hand over a plain std::exception reference. An
// AppError is reported under its kind.
QString exceptionType(const std::exception& exception) {
    if (dynamic_cast<const ReportedFailure*>(&exception) != nullptr) return QStringLiteral("ReportedFailure");
    if (const auto* app = dynamic_cast<const AppError*>(&exception)) return appErrorKindName(app->kind());
    return QStringLiteral("Exception");
}

QString exceptionText(const std::exception& exception) {
    if (const auto* failure = dynamic_cast<const ReportedFailure*>(&exception)) return failure->text();
    return QString::fromUtf8(exception.what());
}

}  // namespace

SentryWrapper& SentryWrapper::instance() {
    static SentryWrapper wrapper;
    return wrapper;
}

// The logger reaches the wrapper from every warning: a broken setting must not make that fail.
SentryWrapper::SentryWrapper() {
    try {
        environment_ = ConfigManager::getEnv();
    } catch (const std::exception&) {
        environment_ = QStringLiteral("prod");
    }
}

bool SentryWrapper::startErrorTracking(QStringList& errors, const QString& dsn, const QString& environment,
                                       const QString& hardwareId, const QString& product, const QString& release) {
    if (running_) return true;
    dsn_ = dsn;
    product_ = product;
    release_ = release;
    environment_ = environment;
    hardwareId_ = hardwareId;
    if (dsn.isEmpty()) {
        errors << QStringLiteral("ERROR: DSN is empty");
        return false;
    }
    try {
        const auto parsed = varn::parseDsn(dsn.toStdString());
        if (!parsed) throw AppError(AppErrorKind::Format, QStringLiteral("the DSN is not an address"));
        // Reports leave only over a verified TLS connection.
        if (parsed->scheme != "https") throw AppError(AppErrorKind::Format, QStringLiteral("the DSN must use https"));
        varn::Options options;
        options.dsn = dsn.toStdString();
        options.release = release.toStdString();
        options.environment = environment.toStdString();
        if (varn::init(options) != 0) {
            throw AppError(AppErrorKind::Socket, QStringLiteral("the error-report client could not start"));
        }
        // The tags follow a successful init while `running_` is still false; an exception here
        // lands in the catch below, which closes the client again.
        varn::setTag("product", masked(product));
        varn::setTag("platform", "macos");
        varn::setTag("os_version", masked(QSysInfo::productVersion()));
        if (!hardwareId.isEmpty()) {
            varn::setTag("hw_id", masked(hardwareId));
            varn::setUser({{"hw_id", masked(hardwareId)}});
        }
        // An id given to `setPackageId` before the start was only stored, so it is attached here.
        if (!packageId_.isEmpty()) varn::setTag("package_id", masked(packageId_));
    } catch (const std::exception& error) {
        // Reached from a refused DSN as well as from a failure after init; closing keeps a
        // half-configured client from staying open while `running_` is false.
        varn::close();
        errors << QStringLiteral("ERROR: sentry_init Failed: ") + QString::fromUtf8(error.what());
        return false;
    }
    running_ = true;
    return true;
}

bool SentryWrapper::createMsgEvent(const QString& message, const QString& level, const QString& logger,
                                   const QMap<QString, QString>& tags, const QMap<QString, QString>& extra,
                                   const std::optional<QStringList>& fingerprint) {
    if (!running_) return false;
    try {
        varn::Event event;
        event.level = levelOf(level);
        event.message = masked(message);
        event.tags = maskedMap(tags);  // a given "logger" tag wins over the default one
        event.tags.emplace("logger", logger.toStdString());
        event.logger = logger.toStdString();
        event.details = maskedMap(extra);
        // Without a list the masked message itself groups the events; a given list is masked part
        // by part, and an empty one leaves the fingerprint empty.
        if (fingerprint) {
            for (const QString& part : *fingerprint) event.fingerprint.push_back(masked(part));
        } else {
            event.fingerprint = {event.message};
        }
        return varn::captureEvent(std::move(event));
    } catch (...) {
        // Callers report from inside their own catch blocks, so nothing may escape from here.
        return false;
    }
}

bool SentryWrapper::captureException(const std::exception& exception, const StackTrace& stack, const QString& logger) {
    if (!running_) return false;
    try {
        // One masked text serves as message, fingerprint and exception value, so failures with
        // equal text share a fingerprint whatever their type.
        const std::string text = masked(exceptionText(exception));
        varn::Event event;
        event.level = varn::Level::Error;
        event.logger = logger.toStdString();
        event.tags["logger"] = event.logger;
        event.message = text;
        event.fingerprint = {text};
        varn::ExceptionInfo info;
        info.type = exceptionType(exception).toStdString();
        info.value = text;
        for (const QString& line : stack.lines()) info.stack.push_back(masked(redactUserFolders(line)));
        event.exception = std::move(info);
        return varn::captureEvent(std::move(event));
    } catch (...) {
        return false;
    }
}

bool SentryWrapper::stopErrorTracking(QStringList& errors) {
    if (!running_) return true;
    try {
        varn::flush(kStopFlushLimit);
        varn::close();
    } catch (const std::exception& error) {
        errors << QStringLiteral("ERROR: sentry_close Failed: ") + QString::fromUtf8(error.what());
        // `running_` stays true, so a later call tries the flush and close again.
        return false;
    }
    running_ = false;
    return true;
}

void SentryWrapper::setPackageId(const QString& id) {
    // Stored in either case: a running client gets the tag now, a stopped one when it is started.
    // An empty id leaves an existing tag as it was.
    packageId_ = id;
    if (running_ && !id.isEmpty()) varn::setTag("package_id", masked(id));
}

// Needs an event loop, since a zero-delay timer sets the package id; the start event sent here
// goes out before that timer fires.
void _initSentry(AppLogger& logger) {
    QStringList errors;
    const QString release = ConfigManager::getSentryProductName() + u'@' + ConfigManager::getAppVersion();
    const QString hardwareId = GlobalData::instance().hardwareId().value_or(QString());
    const bool started = SentryWrapper::instance().startErrorTracking(
        errors, ConfigManager::getSentryDsn(), ConfigManager::getEnv(), hardwareId, ConfigManager::getSentryProductName(),
        release);
    // The key file is read once the start-up has moved on.
    QTimer::singleShot(0, [] { SentryWrapper::instance().setPackageId(ConfigManager::getPackageId()); });
    if (!started && !errors.isEmpty()) {
        logger.logError(errors.join(QStringLiteral("; ")));
    } else {
        SentryWrapper::instance().createMsgEvent(QStringLiteral("VARN started ") + release + QStringLiteral(":null"),
                                                 QStringLiteral("info"));
    }
}
