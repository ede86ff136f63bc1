// The support centre's attachments: picked files enter the outbox and a composer, are uploaded
// one at a time in the background (queued items first, then what the user is still writing),
// retried on the ladder, refused with words, uploaded again before the backend's hold ends, and
// cancelled and deleted when the user removes them.
#include <QTimer>

#include <algorithm>
#include <utility>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_http.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"
#include "app/shell/data/support_center.h"
#include "app/shell/data/support_files.h"

namespace {

const QString kNotDeleted = QStringLiteral("Support: a removed upload was not deleted on the server");
const QString kFileCantBeSent = QStringLiteral("A file can't be sent.");
constexpr int kMaxUploadsPerFile = 3;

bool holdsFile(const SupportFileList& files, const std::shared_ptr<SupportReplyFile>& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// An upload whose hold ends within the margin is of no use any more.
void forgetExpiring(SupportReplyFile& file, SupportInstant now) {
    if (file.expiringAt(now)) file.forgetUpload();
}

std::shared_ptr<SupportReplyFile> firstToUpload(const SupportFileList& files, SupportInstant now) {
    for (const auto& file : files) {
        if (!file->refusedWords && !file->uploaded && !file->uploading && (!file->retryAt || *file->retryAt <= now)) return file;
    }
    return nullptr;
}

bool isUnreadableFile(const std::exception& error) {
    const auto* app = dynamic_cast<const AppError*>(&error);
    return app != nullptr && (app->kind() == AppErrorKind::FileSystem || app->kind() == AppErrorKind::ItsmFileRefused);
}

}  // namespace

// --- attaching ---------------------------------------------------------------------------------

struct SupportCenter::Attaching {
    QString key;
    QStringList paths;
    qsizetype at = 0;
    QStringList refusals;
    QPromise<QStringList> done;
};

QFuture<QStringList> SupportCenter::attach(const QString& key, QStringList paths) {
    auto attaching = std::make_shared<Attaching>();
    attaching->key = key;
    attaching->paths = std::move(paths);
    QFuture<QStringList> future = attaching->done.future();
    attaching->done.start();
    attachNext(attaching);
    return future;
}

void SupportCenter::attachNext(const std::shared_ptr<Attaching>& attaching) {
    const auto max = static_cast<std::size_t>(ItsmConfig::supportMaxAttachments());
    const QString limitWords = QStringLiteral("Attach at most %1 files to one %2.")
                                   .arg(max)
                                   .arg(attaching->key == kSupportNewRequest ? QStringLiteral("request") : QStringLiteral("reply"));
    const auto finish = [this, attaching] {
        _pumpUploads();
        attaching->done.addResult(attaching->refusals);
        attaching->done.finish();
    };
    if (disposed_ || attaching->at >= attaching->paths.size()) {
        finish();
        return;
    }
    if (const auto held = composer(attaching->key); held && held->files.size() >= max) {
        attaching->refusals << limitWords;
        finish();
        return;
    }
    QFuture<SupportLocalFile> adopted;
    try {
        adopted = files_.adopt(attaching->paths[attaching->at]);
    } catch (...) {
        adopted = failedFuture<SupportLocalFile>(std::current_exception());
    }
    whenFinished(&context_, adopted, [this, attaching, adopted, limitWords, max, finish]() mutable {
        SupportLocalFile local;
        try {
            local = adopted.result();
        } catch (const SupportFileException& refused) {
            attaching->refusals << QString::fromUtf8(refused.what());
            ++attaching->at;
            attachNext(attaching);
            return;
        } catch (...) {
            attaching->done.setException(std::current_exception());
            attaching->done.finish();
            return;
        }
        if (disposed_) {
            files_.removeOutbox(local.localId, local.mime);
            finish();
            return;
        }
        const auto owner = _composerFor(attaching->key);
        if (owner->files.size() >= max) {
            files_.removeOutbox(local.localId, local.mime);
            attaching->refusals << limitWords;
            finish();
            return;
        }
        auto file = std::make_shared<SupportReplyFile>();
        file->localId = local.localId;
        file->name = local.name;
        file->mime = local.mime;
        file->size = local.size;
        owner->files.push_back(file);
        log(QStringLiteral("Support: %1 attached (%2 bytes)").arg(supportKindWord(local.mime.kind())).arg(local.size));
        _save();
        _notify();
        ++attaching->at;
        attachNext(attaching);
    });
}

void SupportCenter::removeFile(const QString& key, const QString& localId) {
    if (disposed_) return;
    const auto owner = composer(key);
    if (!owner) return;
    const auto found = std::find_if(owner->files.rbegin(), owner->files.rend(), [&](const auto& file) { return file->localId == localId; });
    if (found == owner->files.rend()) return;
    const auto file = *found;
    owner->files.erase(std::next(found).base());
    _dropFile(file);
    if (owner->isEmpty()) std::erase(replies_, owner);
    _save();
    _notify();
}

void SupportCenter::retryFile(const QString& key, const QString& localId) {
    if (disposed_) return;
    for (const auto& reply : replies_) {
        if (reply->ticket != key) continue;
        for (const auto& file : reply->files) {
            if (file->localId != localId) continue;
            file->problem.reset();
            file->retryAt.reset();
        }
    }
    cancelTimer(uploadRetryTimer_);
    _pumpUploads();
    _notify();
}

QFuture<QString> SupportCenter::attachmentFile(const SupportAttachment& attachment) {
    return files_.fetch(attachment, [this, attachment](std::shared_ptr<QIODevice> sink, std::int64_t from) {
        return api_.download(attachment, std::move(sink), from);
    });
}

// --- the upload loop ---------------------------------------------------------------------------

void SupportCenter::_schedulePump() {
    QTimer::singleShot(0, &context_, [this] { _pumpUploads(); });
}

void SupportCenter::_pumpUploads() {
    if (disposed_ || !allowed_) return;
    // A loop that is winding down may already have looked for its next file: it starts once more
    // when it has ended, so a file made due meanwhile is not left waiting.
    if (pumping_) {
        pumpAgain_ = true;
        return;
    }
    pumping_ = true;
    pumpAgain_ = false;
    QFuture<void> loop;
    try {
        loop = _uploadLoop();
    } catch (...) {
        loop = failedFuture<void>(std::current_exception());
    }
    whenFinished(&context_, loop, [this, loop]() mutable {
        pumping_ = false;
        try {
            loop.waitForFinished();
        } catch (...) {
            reportQuiet(QStringLiteral("Support: the upload loop failed"), std::current_exception());
        }
        if (std::exchange(pumpAgain_, false)) _pumpUploads();
    });
}

QFuture<void> SupportCenter::_uploadLoop() {
    auto loop = std::make_shared<QPromise<void>>();
    QFuture<void> future = loop->future();
    loop->start();
    uploadStep(loop);
    return future;
}

void SupportCenter::uploadStep(const std::shared_ptr<QPromise<void>>& loop) {
    std::optional<NextUpload> next;
    if (!disposed_ && allowed_) next = _nextUpload();
    if (!next) {
        loop->finish();
        return;
    }
    // A backend that lets every upload of a file lapse before it is used is not fed it for ever.
    if (const auto& file = next->second; file->uploads >= kMaxUploadsPerFile) {
        log(QStringLiteral("Support: a file was uploaded %1 times without being used; its request is not sent").arg(file->uploads));
        file->refusedWords = kFileCantBeSent;
        _refuseOwner(file);
        _save();
        _notify();
        uploadStep(loop);
        return;
    }
    QFuture<bool> uploaded = _upload(next->first, next->second);
    whenFinished(&context_, uploaded, [this, loop, uploaded]() mutable {
        try {
            if (!uploaded.result()) {
                loop->finish();
                return;
            }
        } catch (...) {
            loop->setException(std::current_exception());
            loop->finish();
            return;
        }
        uploadStep(loop);
    });
}

std::optional<SupportCenter::NextUpload> SupportCenter::_nextUpload() {
    const Instant now = _now();
    const auto foreign = [this](const std::optional<QString>& account) { return account && account != account_; };
    for (const auto& request : queue_) {
        if (request->refused() || request->posted || foreign(request->account)) continue;
        for (const auto& file : request->files) forgetExpiring(*file, now);
        if (auto file = firstToUpload(request->files, now)) return NextUpload{request->account, file};
    }
    for (const bool submitted : {true, false}) {
        for (const auto& reply : replies_) {
            if (reply->submitted != submitted || reply->refused() || reply->posted || foreign(reply->account)) continue;
            if (submitted) {
                for (const auto& file : reply->files) forgetExpiring(*file, now);
            }
            if (auto file = firstToUpload(reply->files, now)) return NextUpload{reply->account, file};
        }
    }
    return std::nullopt;
}

bool SupportCenter::_uploadWaiting() { return _nextUpload().has_value(); }

QFuture<bool> SupportCenter::_upload(const std::optional<QString>& account, const std::shared_ptr<SupportReplyFile>& file) {
    auto cancel = std::make_shared<ItsmHttpCancel>();
    uploading_ = file;
    uploadCancel_ = cancel;
    uploadBodySent_ = false;
    file->uploading = true;
    file->sentBytes = 0;
    file->problem.reset();
    _notify();

    auto step = std::make_shared<std::int64_t>(-1);
    const auto progress = [this, file, step, life = std::weak_ptr<int>(life_)](std::int64_t sent, std::int64_t total) {
        if (life.expired()) return;
        file->sentBytes = total > 0 ? file->size * sent / total : 0;
        if (uploading_ == file && total > 0 && sent >= total) uploadBodySent_ = true;
        const std::int64_t now = total > 0 ? sent * 20 / total : 0;
        if (now != *step) {
            *step = now;
            _notify();
        }
    };
    QFuture<SupportUploadResult> call;
    try {
        call = api_.upload(files_.outboxFile(file->localId, file->mime), file->mime, file->size, cancel, account, progress);
    } catch (...) {
        call = failedFuture<SupportUploadResult>(std::current_exception());
    }
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    whenFinished(&context_, call, [this, call, file, promise]() mutable {
        if (uploading_ == file) {
            uploading_.reset();
            uploadCancel_.reset();
        }
        file->uploading = false;
        const auto goOn = [promise](bool value) {
            promise->addResult(value);
            promise->finish();
        };
        // The user removed the file meanwhile: what the server took is deleted, and a failure
        // concerns nothing any more.
        const bool removed = !_holds(file);
        try {
            const SupportUploadResult result = call.result();
            if (removed) {
                deleteUploadInBackground(result.attachment.id);
                goOn(true);
                return;
            }
            file->noteUploaded(result.attachment, result.expiresAt, result.serverNow, _now());
            ++file->uploads;
            file->retryAt.reset();
            uploadFailures_ = 0;
            log(QStringLiteral("Support: %1 uploaded (%2 bytes)").arg(supportKindWord(result.attachment.kind())).arg(result.attachment.size));
            _save();
            _notify();
            if (_ownerReady(file)) _serial([this] { return _drain(); });
            goOn(true);
        } catch (const ItsmHttpCancelled&) {
            _notify();
            goOn(true);
        } catch (const ItsmHttpException& error) {
            const SupportProblem problem = SupportProblem::of(error);
            log(QStringLiteral("Support: upload failed (%1: %2)").arg(itsmHttpFailureName(error.kind()), error.message()));
            if (removed) {
                goOn(true);
                return;
            }
            if (problem.willRetry()) {
                file->problem = problem;
                std::chrono::milliseconds delay(0);
                if (problem.retryDelay) {
                    delay = *problem.retryDelay;
                } else if (!ladder_.empty()) {
                    delay = ladder_[std::min<std::size_t>(static_cast<std::size_t>(uploadFailures_), ladder_.size() - 1)];
                }
                ++uploadFailures_;
                file->retryAt = _now() + delay;
                cancelTimer(uploadRetryTimer_);
                uploadRetryTimer_ = arm(delay, [this] {
                    uploadRetryTimer_.reset();
                    _pumpUploads();
                });
                _notify();
                goOn(false);
                return;
            }
            file->refusedWords = problem.kind == SupportProblemKind::fileRefused ? file->name + QStringLiteral(": ") + problem.words : problem.words;
            _refuseOwner(file);
            _save();
            _notify();
            goOn(true);
        } catch (const std::exception& error) {
            if (!isUnreadableFile(error)) {
                promise->setException(std::current_exception());
                promise->finish();
                return;
            }
            log(QStringLiteral("Support: a file to upload was not read: ") + describeError(error));
            if (removed) {
                goOn(true);
                return;
            }
            file->refusedWords = file->name + QStringLiteral(" is no longer on this device. Remove it and attach it again.");
            _refuseOwner(file);
            _save();
            _notify();
            goOn(true);
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
        }
    });
    return future;
}

bool SupportCenter::_holds(const std::shared_ptr<SupportReplyFile>& file) const {
    return std::any_of(queue_.begin(), queue_.end(), [&](const auto& request) { return holdsFile(request->files, file); }) ||
           std::any_of(replies_.begin(), replies_.end(), [&](const auto& reply) { return holdsFile(reply->files, file); });
}

bool SupportCenter::_ownerReady(const std::shared_ptr<SupportReplyFile>& file) const {
    const Instant now = _now();
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const auto& request) { return holdsFile(request->files, file) && request->canPostAt(now); }) ||
           std::any_of(replies_.begin(), replies_.end(), [&](const auto& reply) {
               return reply->submitted && holdsFile(reply->files, file) && reply->readyAt(now);
           });
}

void SupportCenter::_refuseOwner(const std::shared_ptr<SupportReplyFile>& file) {
    SupportProblem problem;
    problem.kind = SupportProblemKind::fileRefused;
    problem.words = file->refusedWords.value_or(kFileCantBeSent);
    for (const auto& request : queue_) {
        if (holdsFile(request->files, file)) request->problem = problem;
    }
    // A submitted reply can't go without the file either: refused, it no longer holds back the
    // replies behind it.
    for (const auto& reply : replies_) {
        if (reply->submitted && holdsFile(reply->files, file)) reply->problem = problem;
    }
}

void SupportCenter::_dropFile(const std::shared_ptr<SupportReplyFile>& file) {
    // A request whose body has all gone is left to answer, so its upload can be deleted.
    if (uploading_ == file && uploadCancel_ && !uploadBodySent_) uploadCancel_->cancel();
    files_.removeOutbox(file->localId, file->mime);
    if (file->uploaded) deleteUploadInBackground(file->uploaded->id);
}

void SupportCenter::deleteUploadInBackground(const QString& attachmentId) {
    QFuture<void> deleted;
    try {
        deleted = api_.deleteUpload(attachmentId);
    } catch (...) {
        deleted = failedFuture<void>(std::current_exception());
    }
    whenFinished(&context_, deleted, [this, deleted]() mutable {
        try {
            deleted.waitForFinished();
        } catch (...) {
            reportQuiet(kNotDeleted, std::current_exception());
        }
    });
}

void SupportCenter::_cancelUpload() {
    if (uploadCancel_) uploadCancel_->cancel();
}
