/*
 * Holds the current app.json document with the report parsed from it, and passes its feature flags
 * to the switches and its changes to the listeners. Documents come in pushed, through `receive()`,
 * or from the kept copy on disk, once `attachStore()` names the folder; both pass the same bounded
 * parser. A pushed document sets `live_`, after which a kept copy no longer replaces it. File work
 * runs on a one-thread worker that touches only captured values, and its outcome returns as a
 * queued call on `context_`, where the held state is updated.
 */
#include "app/shell/data/app_json_policy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMetaObject>

#include "FileReplace.h"
#include "agent/coreUtility/BoundedJson.h"
#include "app/config/itsm_config.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/stack_trace.h"

using protectionWire::Json;

namespace {

const QString kKeptName = QStringLiteral("app.json");

// `utf8` with its one byte-order mark already removed. The parser would skip a further one,
// which no JSON text holds.
std::optional<Json> decodeText(std::string_view utf8) {
    if (utf8.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    boundedJson::Limits limits;
    // The parser's own ceiling, apart from the configured app.json limit, which callers check
    // before they get here.
    limits.maxBytes = boundedJson::kFileMaxBytes;
    Json value;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(utf8, limits, value, refusal)) return std::nullopt;
    return value;
}

QString featureCount(const ProtectionReport& report) {
    return QStringLiteral("%1 feature(s) shown").arg(report.features.size());
}

}  // namespace

// Filled by the worker and read only afterwards by the queued callback, so the two never use it at
// once. `Held` implies that both document and report are set.
struct AppJsonPolicy::Loaded {
    enum class Outcome { Absent, Held, TooLarge, Corrupt, Failed };
    Outcome outcome = Outcome::Absent;
    std::optional<Json> document;
    std::optional<ProtectionReport> report;
    QDateTime modified;
    std::exception_ptr error;
};

AppJsonPolicy& AppJsonPolicy::instance() {
    static AppJsonPolicy policy(ItsmSwitch::instance(), AppLogger::instance());
    return policy;
}

AppJsonPolicy::AppJsonPolicy(ItsmSwitch& switches, AppLogger& logger, FailureSink failures, Clock clock)
    : switches_(switches), logger_(logger), failures_(std::move(failures)), clock_(std::move(clock)) {
    if (!failures_) {
        failures_ = [](const QString& context, const std::exception& error) {
            reportFailure(context, error, StackTrace::here());
        };
    }
    if (!clock_) clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    // One thread runs the file jobs one after another in the order they were queued, so an older
    // save cannot overwrite a newer one.
    worker_.setMaxThreadCount(1);
    worker_.setExpiryTimeout(-1);
}

// Waits for queued saves to finish. Members are destroyed after this body, so `context_` still
// exists while the last jobs post to it.
AppJsonPolicy::~AppJsonPolicy() { worker_.waitForDone(); }

// Lets a log line identify a text without showing its content: its UTF-8 size and the first 12 hex
// digits of its hash.
QString AppJsonPolicy::describe(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("%1 bytes, sha256 %2").arg(bytes.size()).arg(QString::fromLatin1(digest.left(12)));
}

std::optional<Json> AppJsonPolicy::decodeFile(const QByteArray& bytes) {
    // Encoding is checked on the raw bytes, then one byte-order mark is cut off; `decodeText`
    // refuses a second one.
    if (!QByteArrayView(bytes).isValidUtf8()) return std::nullopt;
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return decodeText(text);
}

void AppJsonPolicy::addListener(std::function<void()> listener) { listeners_.push_back(std::move(listener)); }

void AppJsonPolicy::notifyListeners() {
    const auto listeners = listeners_;  // a listener may add another
    for (const auto& listener : listeners) listener();
}

void AppJsonPolicy::failed(const QString& context, const std::exception_ptr& error) {
    try {
        // Rethrown to get the type back. The sink takes a `std::exception`, so anything else is
        // replaced by a general `AppError`.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        failures_(context, e);
    } catch (...) {
        failures_(context, AppError(AppErrorKind::Type, QStringLiteral("unknown error")));
    }
}

// Accepts text or an already decoded value. Size, syntax and shape are checked in that order, and
// a refusal at one of these returns false before the held document is touched.
bool AppJsonPolicy::receive(const QVariant& message, qsizetype sizeChars) {
    try {
        const long long limit = ItsmConfig::appJsonMaxBytes();
        std::optional<Json> decoded;
        if (message.typeId() == QMetaType::QString) {
            QString text = message.toString();
            if (text.size() > limit) {
                logger_.logInfo(QStringLiteral("Protection: app.json ignored: too large (%1 chars)").arg(text.size()));
                return false;
            }
            // Taken before the byte-order mark is removed, so the logged size and digest match the
            // text as it was received.
            const QString described = describe(text);
            if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
            const QByteArray utf8 = text.toUtf8();
            decoded = decodeText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
            if (!decoded) {
                logger_.logInfo(QStringLiteral("Protection: app.json ignored: not valid JSON (%1)").arg(described));
                return false;
            }
        } else {
            // The value has no text of its own to measure, so the caller's `sizeChars` is checked,
            // before the cost of converting it.
            if (sizeChars > limit) {
                logger_.logInfo(QStringLiteral("Protection: app.json ignored: too large (%1 chars)").arg(sizeChars));
                return false;
            }
            // A decoded object goes through the same bounded reader as text.
            const QJsonDocument asJson = QJsonDocument::fromVariant(message);
            // For a value that is not an object, such as a list, `decoded` stays empty and the
            // refusal comes from the report check below.
            if (asJson.isObject()) {
                const QByteArray utf8 = asJson.toJson(QJsonDocument::Compact);
                decoded = decodeText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
                if (!decoded) {
                    logger_.logInfo(QStringLiteral("Protection: app.json ignored: not valid JSON (%1)")
                                        .arg(describe(QString::fromUtf8(utf8))));
                    return false;
                }
            }
        }
        std::optional<ProtectionReport> report = decoded ? parseAppJson(*decoded) : std::nullopt;
        if (!report) {
            logger_.logInfo(QStringLiteral("Protection: app.json ignored: not a JSON object"));
            return false;
        }
        // From here on, `finishLoad()` drops a usable kept copy that is still being read.
        live_ = true;
        // The first document counts as changed. The flag only affects the log line: an unchanged
        // document is still saved and announced.
        const bool changed = !report_ || report_->fingerprint != report->fingerprint;
        logger_.logInfo(QStringLiteral("Protection: app.json applied (%1, campaigns %2, support requests %3, tip %4, %5, %6)")
                            .arg(featureCount(*report), optionalFlagWord(report->campaigns),
                                 optionalFlagWord(report->supportRequests), optionalFlagWord(report->tipOfTheDay),
                                 changed ? QStringLiteral("changed") : QStringLiteral("unchanged"),
                                 report->fingerprint.left(15)));
        // Both locals are moved from here, so later steps read `report_`. The save must follow,
        // because it encodes the held document.
        apply(std::move(*decoded), std::move(*report));
        appliedAt_ = clock_().toUTC();
        _save();
        switches_.noteAppFeatures(report_->campaigns, report_->supportRequests);
        notifyListeners();
        return true;
    } catch (...) {
        failed(QStringLiteral("Protection: app.json not read"), std::current_exception());
        return false;
    }
}

void AppJsonPolicy::apply(Json document, ProtectionReport report) {
    document_ = std::move(document);
    report_ = std::move(report);
}

// Attaching the same path again does nothing. If a document was pushed before the store was known,
// it is written out now, and the older copy on disk is not read.
void AppJsonPolicy::attachStore(const QString& directory, FolderWriter folder) {
    const QString path = directory + QStringLiteral("/") + kKeptName;
    if (keptFile_ == path) return;
    keptFile_ = path;
    folder_ = std::move(folder);
    if (live_) {
        _save();
        return;
    }
    loadKeptCopy(path);
}

void AppJsonPolicy::loadKeptCopy(const QString& path) {
    // Read here and captured, so the worker does not consult the configuration.
    const long long limit = ItsmConfig::appJsonMaxBytes();
    auto loaded = std::make_shared<Loaded>();
    background(
        [path, limit, loaded] {
        try {
            const QFileInfo info(path);
            // Leaves the outcome at `Absent`, the ordinary case when no copy has been kept yet.
            if (!info.exists()) return;
            // The size is checked before a byte is read.
            if (info.size() > limit) {
                loaded->outcome = Loaded::Outcome::TooLarge;
                return;
            }
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                throw AppError::withOsError(AppErrorKind::FileSystem, QStringLiteral("cannot open the kept app.json"),
                                            OsError{0, file.errorString()});
            }
            // One byte more than allowed is requested, in case the file grew after the size check:
            // with a limit of 100, getting 101 bytes proves it too large without reading the rest.
            const QByteArray bytes = file.read(limit + 1);
            if (bytes.size() > limit) {
                loaded->outcome = Loaded::Outcome::TooLarge;
                return;
            }
            loaded->document = decodeFile(bytes);
            if (loaded->document) loaded->report = parseAppJson(*loaded->document);
            // Text that does not parse and JSON that gives no report both end as `Corrupt`.
            loaded->outcome = loaded->report ? Loaded::Outcome::Held : Loaded::Outcome::Corrupt;
            loaded->modified = info.lastModified().toUTC();
        } catch (...) {
            loaded->outcome = Loaded::Outcome::Failed;
            loaded->error = std::current_exception();
        }
        },
        [this, path, loaded] {
            // Balances the increment in `background()`.
            --outstanding_;
            finishLoad(path, *loaded);
        });
}

void AppJsonPolicy::finishLoad(const QString& path, Loaded& loaded) {
    try {
        switch (loaded.outcome) {
            case Loaded::Outcome::Absent: return;
            case Loaded::Outcome::Failed:
                failed(QStringLiteral("Protection: the kept app.json was not read"), loaded.error);
                return;
            case Loaded::Outcome::TooLarge:
            case Loaded::Outcome::Corrupt: {
                const bool tooLarge = loaded.outcome == Loaded::Outcome::TooLarge;
                logger_.logInfo(QStringLiteral("Protection: the kept app.json was not used (%1); deleted")
                                    .arg(tooLarge ? QStringLiteral("too large") : QStringLiteral("corrupt")));
                QFile::remove(path);
                return;
            }
            case Loaded::Outcome::Held: break;
        }
        // A document pushed while the copy was being read wins.
        if (live_) return;
        // Taken over, not copied: a large document's tree costs as much to copy as to read.
        report_ = std::move(loaded.report);
        document_ = std::move(loaded.document);
        // The file's modification time stands in for the moment the document was applied.
        appliedAt_ = loaded.modified;
        logger_.logInfo(QStringLiteral("Protection: kept app.json loaded (%1, campaigns %2, support requests %3)")
                            .arg(featureCount(*report_), optionalFlagWord(report_->campaigns),
                                 optionalFlagWord(report_->supportRequests)));
        switches_.noteAppFeatures(report_->campaigns, report_->supportRequests);
        notifyListeners();
    } catch (...) {
        failed(QStringLiteral("Protection: the kept app.json was not read"), std::current_exception());
    }
}

void AppJsonPolicy::_save() {
    // A document that arrives before a store is attached is not lost: `attachStore()` calls this
    // again.
    if (!keptFile_ || !document_) return;
    // Encoded now, in the held key order, so a later document cannot change what this write holds.
    const std::string text = document_->dump(-1, ' ', false, Json::error_handler_t::replace);
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const QString path = *keptFile_;
    // Copied, so the worker does not read members that `attachStore()` may change meanwhile.
    const FolderWriter folder = folder_;
    auto error = std::make_shared<std::exception_ptr>();
    background(
        [path, folder, bytes, error] {
        try {
            // A folder writer gets only the name and the bytes. Without one, the file's content is
            // replaced directly, with read and write access for the owner alone.
            if (folder) {
                folder(kKeptName, bytes);
                return;
            }
            std::string why;
            if (!fileReplace::replaceFileContent(path.toStdString(), std::string_view(bytes.constData(), bytes.size()), why,
                                                 0600)) {
                throw AppError(AppErrorKind::FileSystem, QString::fromStdString(why));
            }
        } catch (...) {
            *error = std::current_exception();
        }
        },
        [this, error] {
            --outstanding_;
            if (*error) failed(QStringLiteral("Protection: app.json not kept"), *error);
        });
}

// Runs `work` on the worker, then `done` on the thread of `context_`. `work` must not throw, as an
// exception may not leave a pool job; both callers catch inside it and hand the error to `done`.
// `done` must lower `outstanding_` itself.
void AppJsonPolicy::background(std::function<void()> work, std::function<void()> done) {
    ++outstanding_;
    QObject* context = &context_;
    worker_.start([work = std::move(work), context, done = std::move(done)]() mutable {
        work();
        // Dropped when the holder (and its context) is gone first.
        QMetaObject::invokeMethod(context, std::move(done), Qt::QueuedConnection);
    });
}
