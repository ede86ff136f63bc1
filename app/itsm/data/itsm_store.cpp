#include "app/itsm/data/itsm_store.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QFutureWatcher>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>

#include "agent/coreUtility/BoundedJson.h"
#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_state_writer.h"
#include "app/itsm/itsm_warn.h"
#include "app/service/app_error.h"
#include "app/service/app_logger.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"

using itsmState::Instant;
using itsmState::Json;

namespace {

const QString kTempName = QStringLiteral("state.json.tmp");

Instant nowInstant() { return std::chrono::floor<std::chrono::microseconds>(tickSource().now()); }

bool isFileFailure(const AppError& error) {
    return error.kind() == AppErrorKind::FileSystem || error.kind() == AppErrorKind::ItsmFileRefused;
}

// Running out of descriptors or memory, a failing disk or a read interrupted past its limit says
// nothing about the file: worth another try before the file is given up.
bool isPassingFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& app) {
        if (app.kind() != AppErrorKind::FileSystem || !app.osError()) return false;
        const int code = app.osError()->code;
        return code == EMFILE || code == ENFILE || code == ENOMEM || code == EIO || code == EINTR;
    } catch (...) {
        return false;
    }
}

// A failure of the system (it carries an error number), as opposed to one of the content.
bool isSystemFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& app) {
        return app.kind() == AppErrorKind::FileSystem && app.osError().has_value();
    } catch (...) {
        return false;
    }
}

Json decodeState(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8()) {
        throw AppError(AppErrorKind::Format, QStringLiteral("malformed UTF-8 in %1").arg(ItsmStore::kStateName));
    }
    boundedJson::Limits limits;
    limits.maxBytes = static_cast<std::size_t>(ItsmConfig::storeMaxBytes());
    limits.maxDepth = boundedJson::kDefaultMaxDepth;
    Json value;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), limits, value, refusal)) {
        switch (refusal.kind) {
            case boundedJson::Refusal::Kind::TooLarge:
                throw AppError(AppErrorKind::Format, QStringLiteral("file is %1 bytes").arg(bytes.size()));
            case boundedJson::Refusal::Kind::TooDeep:
                throw AppError(AppErrorKind::Format, QStringLiteral("nested deeper than %1").arg(limits.maxDepth));
            case boundedJson::Refusal::Kind::Invalid:
                throw AppError(AppErrorKind::Format,
                               QStringLiteral("%1 at byte %2").arg(QString::fromStdString(refusal.detail)).arg(refusal.byte));
        }
    }
    return value;
}

struct EncodedState {
    std::string text;
    std::size_t depth = 0;
};

// The document's text, in room for `expected` bytes (the last write's size) so it is not regrown.
EncodedState encode(const ItsmState& state, std::size_t expected) {
    EncodedState encoded;
    encoded.text.reserve(expected + expected / 8);
    encoded.depth = writeItsmState(state, encoded.text);
    return encoded;
}

// About what one record adds to the encoded document.
std::size_t encodedSize(const CampaignRecord& record) {
    std::string text;
    writeCampaignRecord(record, text);
    return text.size() + static_cast<std::size_t>(record.id.toUtf8().size()) + 4;
}

}  // namespace

struct ItsmStore::Loading {
    QPromise<ItsmLoadReport> promise;
    OneShotTimer retry;
    std::size_t retriesUsed = 0;
};

ItsmStore::ItsmStore(QString directory, std::shared_ptr<ItsmFolder> files, ErrorSink onError, ItsmStoreLog log)
    : directory_(std::move(directory)),
      files_(std::move(files)),
      onError_(std::move(onError)),
      log_(std::move(log)),
      debounce_(ItsmConfig::_ms(ItsmKey::storeWriteDebounceMs)),
      writeRetries_(ItsmConfig::_waits(ItsmLadder::storeWriteRetriesMs, true)),
      writes_(&context_, QStringLiteral("ItsmStore: state write")) {
    if (!log_.info) log_.info = [](const QString& text) { AppLogger::instance().logInfo(text); };
    if (!log_.warn) log_.warn = [](const QString& text) { itsmWarn(text); };
}

ItsmStore::~ItsmStore() = default;

// ---- names of quarantined copies

QString ItsmStore::_quarantineName(const QString& kind, std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms.time_since_epoch().count(), Qt::UTC);
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QStringLiteral("state.%1-%2%3%4-%5%6%7-%8.json")
        .arg(kind)
        .arg(date.year())
        .arg(date.month(), 2, 10, QChar('0'))
        .arg(date.day(), 2, 10, QChar('0'))
        .arg(time.hour(), 2, 10, QChar('0'))
        .arg(time.minute(), 2, 10, QChar('0'))
        .arg(time.second(), 2, 10, QChar('0'))
        .arg(time.msec(), 3, 10, QChar('0'));
}

const QRegularExpression& ItsmStore::_quarantined() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(state\.(?:corrupt|untrusted)-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-\d{3}\.json\z)"));
    return pattern;
}

// ---- load

QFuture<ItsmLoadReport> ItsmStore::load() {
    auto loading = std::make_shared<Loading>();
    loading->promise.start();
    QFuture<ItsmLoadReport> answer = loading->promise.future();
    try {
        files_->prepare().waitForFinished();
        try {
            if (files_->exists(kTempName).result()) files_->deleteSync(kTempName);
        } catch (const AppError& error) {
            if (!isFileFailure(error)) throw;
            log_.info(QStringLiteral("ItsmStore: a leftover temp file was not deleted: %1").arg(describeError(error)));
        }
        _expireAndLog();

        if (!files_->exists(kStateName).result()) {
            loading->promise.addResult(ItsmLoadReport{});
            loading->promise.finish();
            return answer;
        }
        if (const auto why = files_->whyUntrusted(kStateName)) {
            ItsmLoadReport report;
            report.found = true;
            report.quarantinedTo = _quarantine(QStringLiteral("untrusted"));
            report.reason = QStringLiteral("untrusted: %1").arg(*why);
            loading->promise.addResult(std::move(report));
            loading->promise.finish();
            return answer;
        }
        readState(loading);
    } catch (...) {
        loading->promise.setException(std::current_exception());
        loading->promise.finish();
    }
    return answer;
}

void ItsmStore::readState(const std::shared_ptr<Loading>& loading) {
    try {
        const QByteArray bytes = files_->readBytes(kStateName, ItsmConfig::storeMaxBytes()).result();
        std::vector<QString> warnings;
        ItsmState read = ItsmState::fromJson(decodeState(bytes), warnings);
        state_ = std::move(read);
        ItsmLoadReport report;
        report.found = true;
        report.dropped = std::move(warnings);
        loading->promise.addResult(std::move(report));
        loading->promise.finish();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (isPassingFailure(error) && loading->retriesUsed < writeRetries_.size()) {
            const auto wait = writeRetries_[loading->retriesUsed++];
            const std::weak_ptr<int> life = life_;
            loading->retry.start(wait, [this, life, loading] {
                if (life.expired()) return;
                readState(loading);
            });
            return;
        }
        try {
            finishUnread(loading, error);
        } catch (...) {
            loading->promise.setException(std::current_exception());
            loading->promise.finish();
        }
    }
}

void ItsmStore::finishUnread(const std::shared_ptr<Loading>& loading, const std::exception_ptr& error) {
    ItsmLoadReport report;
    report.found = true;
    try {
        std::rethrow_exception(error);
    } catch (const ItsmFileRefused& refused) {
        report.quarantinedTo = _quarantine(QStringLiteral("untrusted"));
        report.reason = QStringLiteral("untrusted: %1").arg(refused.message());
        loading->promise.addResult(std::move(report));
        loading->promise.finish();
        return;
    } catch (const AppError& failure) {
        if (failure.kind() == AppErrorKind::Format) {
            report.reason = QStringLiteral("FormatException: %1").arg(failure.message());
        } else if (failure.kind() == AppErrorKind::FileSystem) {
            report.reason = failure.osError() ? QStringLiteral("FileSystemException: %1").arg(failure.osError()->code)
                                              : QStringLiteral("FileSystemException: %1").arg(failure.message());
        } else {
            report.reason = errorTypeName(failure);
            AppLogger::instance().logException(QStringLiteral("ItsmStore: the state file was not read"), failure, StackTrace::here());
        }
    } catch (const std::exception& other) {
        report.reason = errorTypeName(other);
        AppLogger::instance().logException(QStringLiteral("ItsmStore: the state file was not read"), other, StackTrace::here());
    }
    report.quarantinedTo = _quarantine();
    loading->promise.addResult(std::move(report));
    loading->promise.finish();
}

// ---- quarantine

std::optional<QString> ItsmStore::_quarantine(const QString& kind) {
    const QString name = _quarantineName(kind, tickSource().now());
    try {
        files_->rename(kStateName, name).waitForFinished();
        _expireAndLog();
        return files_->pathOf(name);
    } catch (const AppError& error) {
        if (!isFileFailure(error)) throw;
        log_.warn(QStringLiteral("ItsmStore: the %1 state file was not moved aside: %2").arg(kind, describeError(error)));
    }
    try {
        files_->deleteSync(kStateName);
    } catch (const AppError& error) {
        if (!isFileFailure(error)) throw;
        log_.warn(QStringLiteral("ItsmStore: the %1 state file was not deleted either: %2").arg(kind, describeError(error)));
    }
    return std::nullopt;
}

bool ItsmStore::_expireQuarantine(QString& failure) {
    try {
        const auto cutoff = tickSource().now() - ItsmConfig::storeOutboxRetention();
        struct Copy {
            QString name;
            std::chrono::system_clock::time_point stamp;
        };
        std::vector<Copy> copies;
        std::vector<QString> links;
        for (const ItsmFolderEntry& entry : files_->listEntries()) {
            const QRegularExpressionMatch match = _quarantined().match(entry.name);
            if (!match.hasMatch()) continue;
            if (entry.type == ItsmFolderEntry::Type::link) {
                links.push_back(entry.name);  // the folder's lock-down would refuse it at the next start
                continue;
            }
            if (entry.type != ItsmFolderEntry::Type::file) continue;
            const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
            const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
            // A stamp that names no real time counts as the oldest.
            std::chrono::system_clock::time_point stamp{};
            if (date.isValid() && time.isValid()) {
                stamp = std::chrono::system_clock::time_point(
                    std::chrono::milliseconds(QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch()));
            }
            copies.push_back(Copy{entry.name, stamp});
        }
        std::stable_sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
            return a.stamp != b.stamp ? a.stamp > b.stamp : a.name > b.name;
        });
        const auto keep = static_cast<std::size_t>(ItsmConfig::storeQuarantineKeep());
        for (const QString& link : links) files_->deleteSync(link);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (i < keep && copies[i].stamp >= cutoff) continue;
            files_->deleteSync(copies[i].name);
        }
        return true;
    } catch (const std::exception& error) {
        failure = describeError(error);
        return false;
    }
}

void ItsmStore::_expireAndLog() {
    QString failure;
    if (!_expireQuarantine(failure)) log_.info(QStringLiteral("ItsmStore: old quarantined files not removed: %1").arg(failure));
}

// ---- writes

void ItsmStore::markDirty() {
    if (closed_) return;
    retryTimer_.cancel();
    retriesUsed_ = 0;
    debounceTimer_.start(debounce_, guarded(QStringLiteral("ItsmStore: state write failed"), [this] { writeDebounced(); }));
}

void ItsmStore::writeDebounced() {
    const QFuture<void> written = flush();
    const std::weak_ptr<int> life = life_;
    whenFinished(&context_, written, [this, life, written] {
        if (life.expired()) return;
        try {
            QFuture<void>(written).waitForFinished();
            retriesUsed_ = 0;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (!closed_ && isSystemFailure(error) && retriesUsed_ < writeRetries_.size()) {
                retryTimer_.start(writeRetries_[retriesUsed_++],
                                  guarded(QStringLiteral("ItsmStore: state write failed"), [this] { writeDebounced(); }));
                return;
            }
            retriesUsed_ = 0;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& failure) {
                if (!isExpectedFailure(failure)) {
                    reportFailure(QStringLiteral("ItsmStore: state write failed"), failure, StackTrace::here());
                }
            } catch (...) {
            }
            if (onError_) onError_(error);
        }
    });
}

namespace {

// Drops records `order` puts first until about `excess` bytes are freed; answers how many went.
template <class Before>
std::size_t dropFirst(CampaignMap& campaigns, std::vector<const CampaignRecord*> candidates, std::size_t excess, Before before) {
    std::stable_sort(candidates.begin(), candidates.end(), before);
    std::size_t freed = 0;
    QSet<QString> drop;
    for (const CampaignRecord* record : candidates) {
        if (freed >= excess) break;
        drop.insert(record->id);
        freed += encodedSize(*record);
    }
    return campaigns.retain([&](const CampaignRecord& record) { return !drop.contains(record.id); });
}

}  // namespace

std::string ItsmStore::encodeWithinCap() {
    const auto cap = static_cast<std::size_t>(ItsmConfig::storeMaxBytes());
    EncodedState encoded = encode(state_, lastEncodedBytes_);
    // Over the cap, closed records go first, oldest first; then the newest open campaigns are
    // refused. Reports are never dropped here. Each round frees about the excess.
    std::size_t droppedClosed = 0;
    std::size_t refusedOpen = 0;
    while (encoded.text.size() > cap) {
        std::vector<const CampaignRecord*> closed;
        std::vector<const CampaignRecord*> open;
        for (const CampaignRecord& record : state_.campaigns.records()) (record.closed ? closed : open).push_back(&record);
        const std::size_t excess = encoded.text.size() - cap;
        if (!closed.empty()) {
            droppedClosed += dropFirst(state_.campaigns, std::move(closed), excess, [](const CampaignRecord* a, const CampaignRecord* b) {
                return a->closedAt.value_or(a->receivedAt) < b->closedAt.value_or(b->receivedAt);
            });
        } else if (!open.empty()) {
            // Newest first; among equal times the one placed last.
            std::reverse(open.begin(), open.end());
            refusedOpen += dropFirst(state_.campaigns, std::move(open), excess,
                                     [](const CampaignRecord* a, const CampaignRecord* b) { return a->receivedAt > b->receivedAt; });
        } else {
            break;
        }
        encoded = encode(state_, encoded.text.size());
    }
    if (droppedClosed > 0) {
        log_.info(QStringLiteral("ItsmStore: dropped %1 closed record(s) to keep the state within %2 bytes").arg(droppedClosed).arg(cap));
    }
    if (refusedOpen > 0) {
        log_.warn(QStringLiteral("ItsmStore: refused the %1 newest campaign(s) to keep the state within %2 bytes").arg(refusedOpen).arg(cap));
    }
    std::string& text = encoded.text;
    if (text.size() > cap) {
        throw AppError::fileSystem(QStringLiteral("state is %1 bytes, over the cap of %2").arg(text.size()).arg(cap),
                                   files_->pathOf(kStateName));
    }
    if (encoded.depth > boundedJson::kDefaultMaxDepth) {
        throw AppError::fileSystem(QStringLiteral("state is nested deeper than %1").arg(boundedJson::kDefaultMaxDepth),
                                   files_->pathOf(kStateName));
    }
    lastEncodedBytes_ = text.size();
    return std::move(text);
}

QFuture<void> ItsmStore::flush() {
    debounceTimer_.cancel();
    if (closed_) return writes_.add([] { return completedFuture([] {}); });

    const PruneCounts pruned = state_.prune(nowInstant());
    if (pruned.any()) {
        log_.info(QStringLiteral("ItsmStore: pruned %1 report(s) by age, %2 report(s) by the cap, %3 closed record(s) by age, "
                                 "%4 closed record(s) by the cap")
                      .arg(pruned.reportsByAge)
                      .arg(pruned.reportsByCap)
                      .arg(pruned.closedRecordsByAge)
                      .arg(pruned.closedRecordsByCap));
    }
    std::shared_ptr<const std::string> text;
    try {
        text = std::make_shared<const std::string>(encodeWithinCap());
    } catch (...) {
        return failedFuture<void>(std::current_exception());
    }

    auto written = std::make_shared<QPromise<void>>();
    written->start();
    QFuture<void> answer = written->future();
    writes_.add([files = files_, text = std::move(text), written] {
        try {
            files->prepare().waitForFinished();
            // The text is lent, not copied: the write ends before this step does.
            files->writeAtomic(kStateName, QByteArray::fromRawData(text->data(), static_cast<qsizetype>(text->size())))
                .waitForFinished();
        } catch (...) {
            written->setException(std::current_exception());
        }
        written->finish();
        return completedFuture([] {});
    });
    return answer;
}

QFuture<void> ItsmStore::close() {
    auto closing = std::make_shared<QPromise<void>>();
    closing->start();
    QFuture<void> answer = closing->future();
    const std::weak_ptr<int> life = life_;
    auto stop = [this, life, closing] {
        if (life.expired()) {
            closing->finish();
            return;
        }
        closed_ = true;
        retryTimer_.cancel();
        const QFuture<void> tail = writes_.add([] { return completedFuture([] {}); });
        whenFinished(&context_, tail, [closing] { closing->finish(); });
    };
    if (!debounceTimer_.pending()) {
        stop();
        return answer;
    }
    const QFuture<void> pending = flush();
    whenFinished(&context_, pending, [pending, closing, stop] {
        try {
            QFuture<void>(pending).waitForFinished();
        } catch (...) {
            closing->setException(std::current_exception());
            closing->finish();
            return;
        }
        stop();
    });
    return answer;
}
