#include "app/shell/data/support_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "app/config/itsm_config.h"
#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/data/itsm_sub_folder.h"
#include "app/itsm/itsm_runtime.h"
#include "app/itsm/itsm_warn.h"
#include "app/itsm/model/secure_random.h"
#include "app/itsm/step_chain.h"
#include "app/itsm/ui/foundation/bidi_text.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"
#include "app/service/stack_trace.h"
#include "app/shell/data/support_sniff.h"

namespace {

const QString kPart = QStringLiteral(".part");
const QString kPlayerPrefix = QStringLiteral("support-");
const QString kMismatch = QStringLiteral("download did not match the attachment");

// The file-system failures the quiet operations log and skip; others pass through.
bool isQuiet(const std::exception& error) {
    const auto* app = dynamic_cast<const AppError*>(&error);
    return app != nullptr && (app->kind() == AppErrorKind::FileSystem || app->kind() == AppErrorKind::ItsmFileRefused);
}

template <class T, class Work>
T quietly(const QString& line, T fallback, Work work) {
    try {
        return work();
    } catch (const std::exception& error) {
        if (!isQuiet(error)) throw;
        itsmLog(line + describeError(error));
        return fallback;
    }
}

bool quietDelete(const ItsmSubFolder& folder, const QString& name) {
    return quietly(QStringLiteral("SupportFiles: a file was not deleted: "), false, [&] { return folder.remove(name); });
}

std::vector<ItsmSubFolder::FileFacts> quietList(const ItsmSubFolder& folder) {
    return quietly(QStringLiteral("SupportFiles: a folder was not listed: "), std::vector<ItsmSubFolder::FileFacts>{},
                   [&] { return folder.files(); });
}

// The length, or nothing when the file is missing (0 when it was not read).
std::optional<std::int64_t> quietSize(const ItsmSubFolder& folder, const QString& name) {
    return quietly(QStringLiteral("SupportFiles: a file size was not read: "), std::optional<std::int64_t>(0), [&] {
        const auto facts = folder.stat(name);
        return facts ? std::optional(facts->size) : std::nullopt;
    });
}

void quietTouch(const ItsmSubFolder& folder, const QString& name) {
    quietly(QStringLiteral("SupportFiles: a file time was not set: "), 0, [&] {
        folder.touch(name);
        return 0;
    });
}

// Runs `work` on a worker thread; its answer or failure arrives on the event loop.
template <class Work>
auto onWorker(Work work) -> QFuture<std::invoke_result_t<Work>> {
    using T = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        std::exception_ptr error;
        std::shared_ptr<std::optional<std::conditional_t<std::is_void_v<T>, int, T>>> result =
            std::make_shared<std::optional<std::conditional_t<std::is_void_v<T>, int, T>>>();
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                *result = 0;
            } else {
                *result = work();
            }
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [promise, result, error] {
                if (error) {
                    promise->setException(error);
                } else if constexpr (!std::is_void_v<T>) {
                    promise->addResult(std::move(**result));
                }
                promise->finish();
            },
            Qt::QueuedConnection);
    });
    return future;
}

// Copies `from` (open for reading) into `to` (open for writing) in read chunks; throws the
// file-system error.
// A file that is not what was checked any more: grown, shrunk or replaced.
struct PickChanged : std::runtime_error {
    PickChanged() : std::runtime_error("the file changed since it was checked") {}
};

// Copies exactly `length` bytes from the start of `from`; a source that ends before or goes on
// after them has changed since it was checked.
void copyDescriptor(int from, int to, std::int64_t length, const QString& path) {
    std::vector<char> buffer(static_cast<std::size_t>(256 * 1024));
    for (std::int64_t at = 0;;) {
        // One byte past the length tells a grown file; none of it is written.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length - at + 1));
        const ssize_t got = ::pread(from, buffer.data(), want, at);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            throw AppError::fileSystem(QStringLiteral("read failed"), path, OsError{error, QString::fromLocal8Bit(std::strerror(error))});
        }
        if (got == 0) {
            if (at != length) throw PickChanged{};
            return;
        }
        if (at + got > length) throw PickChanged{};
        at += got;
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (put < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                throw AppError::fileSystem(QStringLiteral("write failed"), path,
                                           OsError{error, QString::fromLocal8Bit(std::strerror(error))});
            }
            written += put;
        }
    }
}

struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// The lower-case hex SHA-256 of an open file, read as a stream.
QString sha256Of(int fd, const QString& path) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        throw AppError::fileSystem(QStringLiteral("the file did not open for its digest"), path);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) throw AppError::fileSystem(QStringLiteral("the file was not read for its digest"), path);
    return QString::fromLatin1(hash.result().toHex());
}

// Deletes the oldest files of `files` (by modification time) while their total is above `cap`,
// never `keep`; a size whose deletion failed still counts as gone.
void trimFolder(const ItsmSubFolder& folder, std::vector<ItsmSubFolder::FileFacts> files, std::int64_t cap,
                const std::optional<QString>& keep) {
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    std::int64_t total = 0;
    for (const auto& file : files) total += file.size;
    for (const auto& file : files) {
        if (total <= cap) break;
        if (keep && file.name == *keep) continue;
        quietDelete(folder, file.name);
        total -= file.size;
    }
}

// Creates the missing folders above `path`, owner-only; existing ones are left as they are. The
// platform's cache folder need not exist yet on a fresh account.
void createParents(const QString& path) {
    const QString parent = path.section(u'/', 0, -2);
    if (parent.isEmpty() || QFileInfo::exists(parent)) return;
    createParents(parent);
    if (::mkdir(QFile::encodeName(parent).constData(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        throw AppError::fileSystem(QStringLiteral("the folder was not created"), parent,
                                   OsError{error, QString::fromLocal8Bit(std::strerror(error))});
    }
}

// Player copies ("support-…") of `folder` bounded by `cap`, oldest use first, never `keep`.
void trimPlayerCopies(const ItsmSubFolder& folder, std::int64_t cap, const std::optional<QString>& keep) {
    std::vector<ItsmSubFolder::FileFacts> copies;
    for (auto& file : quietList(folder)) {
        if (file.name.startsWith(kPlayerPrefix)) copies.push_back(std::move(file));
    }
    trimFolder(folder, std::move(copies), cap, keep);
}

}  // namespace

// --- folders and names -----------------------------------------------------------------------------

SupportFiles::SupportFiles(std::shared_ptr<ItsmFolder> itsm, PlayerFolderSource playerFolder, RandomBytes random, Clock now)
    : itsm_(std::move(itsm)), playerFolder_(std::move(playerFolder)), random_(std::move(random)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      cacheCap_(ItsmConfig::value(ItsmKey::supportMaxCacheBytes)), playerCap_(ItsmConfig::value(ItsmKey::supportMaxPlayerBytes)) {}

SupportFiles::~SupportFiles() = default;

std::shared_ptr<ItsmSubFolder> SupportFiles::outbox() { return itsm_->openSubFolder({QStringLiteral("support"), QStringLiteral("outbox")}, true); }
std::shared_ptr<ItsmSubFolder> SupportFiles::cache() { return itsm_->openSubFolder({QStringLiteral("support"), QStringLiteral("cache")}, true); }

QString SupportFiles::outboxName(const QString& localId, SupportMime mime) { return localId + u'.' + mime.extension(); }
QString SupportFiles::cacheName(const SupportAttachment& attachment) { return attachment.id + u'.' + attachment.mime.extension(); }
QString SupportFiles::outboxFile(const QString& localId, SupportMime mime) { return outbox()->pathOf(outboxName(localId, mime)); }
QString SupportFiles::cacheFile(const SupportAttachment& attachment) { return cache()->pathOf(cacheName(attachment)); }

QString SupportFiles::displayName(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.mid(cut + 1);
}

std::optional<std::shared_ptr<ItsmSubFolder>> SupportFiles::quietFolder(bool cacheFolder) {
    return quietly(QStringLiteral("SupportFiles: a folder was not listed: "), std::optional<std::shared_ptr<ItsmSubFolder>>(),
                   [&] { return std::optional(cacheFolder ? cache() : outbox()); });
}

void SupportFiles::removeOutbox(const QString& localId, SupportMime mime) {
    if (const auto folder = quietFolder(false)) quietDelete(**folder, outboxName(localId, mime));
}

// --- adopting ------------------------------------------------------------------------------------

QFuture<SupportLocalFile> SupportFiles::adopt(const QString& path) {
    const QString name = displayName(path);
    unsigned char bytes[8];
    if (random_) {
        random_(bytes, sizeof bytes);
    } else {
        secureRandom(bytes, sizeof bytes);
    }
    const QString localId = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
    std::shared_ptr<ItsmFolder> itsm = itsm_;
    return onWorker([path, name, localId, itsm, afterChecked = afterPickChecked_]() -> SupportLocalFile {
        const Descriptor source(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (source.fd < 0) {
            const int error = errno;
            itsmLog(QStringLiteral("SupportFiles: a picked file did not open: ") +
                    describeError(AppError::fileSystem(QStringLiteral("open failed"), path,
                                                       OsError{error, QString::fromLocal8Bit(std::strerror(error))})));
            throw SupportFileException(ItsmBidi::isolatedName(name) + QStringLiteral(" can't be opened."));
        }
        struct stat checkedFacts {};
        if (::fstat(source.fd, &checkedFacts) != 0 || !S_ISREG(checkedFacts.st_mode)) {
            throw SupportFileException(ItsmBidi::isolatedName(name) + QStringLiteral(" can't be opened."));
        }
        const std::optional<SupportSniffResult> picked = SupportSniff::checkDescriptor(source.fd);
        if (!picked) throw SupportFileException(ItsmBidi::isolatedName(name) + QStringLiteral(" can't be opened."));
        if (!picked->accepted()) throw SupportFileException(picked->words(name));
        const SupportMime mime = *picked->mime;
        const std::int64_t length = checkedFacts.st_size;
        if (afterChecked) afterChecked(path);
        const QString target = outboxName(localId, mime);
        const QString part = target + kPart;
        const QString changed = ItsmBidi::isolatedName(name) + QStringLiteral(" changed while it was being attached. Attach it again.");
        std::shared_ptr<ItsmSubFolder> folder;
        try {
            folder = itsm->openSubFolder({QStringLiteral("support"), QStringLiteral("outbox")}, true);
            std::optional<SupportSniffResult> copied;
            {
                const Descriptor copy(folder->openWrite(part, false));
                copyDescriptor(source.fd, copy.fd, length, folder->pathOf(part));
                // The name must still lead to the file that was read.
                struct stat now {};
                if (::stat(QFile::encodeName(path).constData(), &now) != 0 || now.st_dev != checkedFacts.st_dev ||
                    now.st_ino != checkedFacts.st_ino) {
                    throw PickChanged{};
                }
                if (::fsync(copy.fd) != 0) throw AppError::fileSystem(QStringLiteral("the copy was not flushed"), folder->pathOf(part));
                const Descriptor check(folder->openRead(part));
                copied = SupportSniff::checkDescriptor(check.fd);
            }
            if (!copied || !copied->accepted() || copied->mime != mime) {
                const QString words = copied ? copied->words(name) : QString();
                throw SupportFileException(words.isEmpty() ? ItsmBidi::isolatedName(name) + QStringLiteral(" can't be opened.") : words);
            }
            folder->rename(part, target);
            const auto facts = folder->stat(target);
            if (!facts) throw AppError::fileSystem(QStringLiteral("the copy is gone"), folder->pathOf(target));
            quietDelete(*folder, part);
            return SupportLocalFile{localId, name, mime, facts->size};
        } catch (const SupportFileException&) {
            if (folder) quietDelete(*folder, part);
            throw;
        } catch (const PickChanged&) {
            itsmLog(QStringLiteral("SupportFiles: a picked file changed between its check and its copy"));
            if (folder) quietDelete(*folder, part);
            throw SupportFileException(changed);
        } catch (const std::exception& error) {
            if (!isQuiet(error)) throw;
            itsmWarn(QStringLiteral("SupportFiles: an attachment was not copied to the outbox: ") + describeError(error));
            if (folder) quietDelete(*folder, part);
            throw SupportFileException(ItsmBidi::isolatedName(name) + QStringLiteral(" can't be copied."));
        }
    });
}

// --- fetching ------------------------------------------------------------------------------------

struct SupportFiles::Fetch {
    SupportAttachment attachment;
    Downloader downloader;
    std::shared_ptr<ItsmSubFolder> folder;
    QString name;
    std::int64_t from = 0;
    QPromise<QString> promise;
};

QFuture<QString> SupportFiles::fetch(const SupportAttachment& attachment, Downloader downloader) {
    if (const auto running = fetches_.find(attachment.id); running != fetches_.end()) {
        // A fetch that has ended is forgotten once the loop turns; until then it is not shared.
        if (!running->second.isFinished()) return running->second;
        fetches_.erase(running);
    }
    auto fetch = std::make_shared<Fetch>();
    fetch->attachment = attachment;
    fetch->downloader = std::move(downloader);
    fetch->name = cacheName(attachment);
    fetch->promise.start();
    QFuture<QString> future = fetch->promise.future();
    try {
        fetch->folder = cache();
        if (const auto size = quietSize(*fetch->folder, fetch->name); size && *size == attachment.size) {
            quietTouch(*fetch->folder, fetch->name);
            fetch->promise.addResult(fetch->folder->pathOf(fetch->name));
            fetch->promise.finish();
            return future;
        }
        const QString part = fetch->name + kPart;
        fetch->from = quietSize(*fetch->folder, part).value_or(0);
        if (fetch->from >= attachment.size) {
            quietDelete(*fetch->folder, part);
            fetch->from = 0;
        }
    } catch (...) {
        fetch->promise.setException(std::current_exception());
        fetch->promise.finish();
        return future;
    }
    fetches_[attachment.id] = future;
    whenFinished(&context_, future, [this, id = attachment.id] {
        // A newer fetch of the same attachment may have taken the place: only an ended one goes.
        if (const auto entry = fetches_.find(id); entry != fetches_.end() && entry->second.isFinished()) fetches_.erase(entry);
    });
    attempt(fetch);
    return future;
}

void SupportFiles::attempt(const std::shared_ptr<Fetch>& fetch) {
    const auto fail = [fetch](std::exception_ptr error) {
        fetch->promise.setException(std::move(error));
        fetch->promise.finish();
    };
    const QString part = fetch->name + kPart;
    std::shared_ptr<QFile> sink;
    QFuture<void> download;
    try {
        const int fd = fetch->folder->openWrite(part, fetch->from > 0);
        sink = std::make_shared<QFile>();
        if (!sink->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            throw AppError::fileSystem(QStringLiteral("the download did not open its part file"), fetch->folder->pathOf(part));
        }
        download = fetch->downloader(sink, fetch->from);
    } catch (...) {
        fail(std::current_exception());
        return;
    }
    whenFinished(&context_, download, [this, fetch, sink, download, part, fail] {
        sink->close();
        try {
            QFuture<void> ended = download;
            ended.waitForFinished();
        } catch (const SupportRangeRefused&) {
            quietDelete(*fetch->folder, part);
            fetch->from = 0;
            attempt(fetch);
            return;
        } catch (...) {
            fail(std::current_exception());
            return;
        }
        // Verified off the event loop: length, digest and type of the whole part file.
        const SupportAttachment attachment = fetch->attachment;
        const std::shared_ptr<ItsmSubFolder> folder = fetch->folder;
        QFuture<bool> verified = onWorker([folder, part, attachment]() -> bool {
            const auto facts = folder->stat(part);
            if (!facts || facts->size != attachment.size) return false;
            const Descriptor file(folder->openRead(part));
            if (sha256Of(file.fd, folder->pathOf(part)) != attachment.sha256) return false;
            const auto type = SupportSniff::checkDescriptor(file.fd);
            return type && type->accepted() && type->mime == attachment.mime;
        });
        whenFinished(&context_, verified, [this, fetch, verified, part, fail] {
            bool good = false;
            try {
                good = verified.result();
            } catch (...) {
                fail(std::current_exception());
                return;
            }
            if (good) {
                try {
                    quietDelete(*fetch->folder, fetch->name);
                    fetch->folder->rename(part, fetch->name);
                    quietTouch(*fetch->folder, fetch->name);
                } catch (...) {
                    fail(std::current_exception());
                    return;
                }
                finishFetch(fetch, fetch->folder->pathOf(fetch->name));
                return;
            }
            quietDelete(*fetch->folder, part);
            if (fetch->from == 0) {
                fail(std::make_exception_ptr(SupportFileException(kMismatch)));
                return;
            }
            fetch->from = 0;
            attempt(fetch);
        });
    });
}

void SupportFiles::finishFetch(const std::shared_ptr<Fetch>& fetch, const QString& cachedPath) {
    fetch->promise.addResult(cachedPath);
    fetch->promise.finish();
    try {
        trim();
    } catch (...) {
        reportFailure(QStringLiteral("SupportFiles: the cache was not trimmed"), std::current_exception(), StackTrace::here());
    }
}

// --- player copies ------------------------------------------------------------------------------

QFuture<std::optional<QString>> SupportFiles::playerCopy(const SupportAttachment& attachment, const QString& cachedPath) {
    QFuture<std::optional<QString>> folderPath = playerFolder_ ? playerFolder_() : completedFuture([] { return std::optional<QString>(); });
    auto answer = std::make_shared<QPromise<std::optional<QString>>>();
    answer->start();
    QFuture<std::optional<QString>> future = answer->future();
    const std::int64_t cap = playerCap_;
    whenFinished(&context_, folderPath, [this, folderPath, answer, attachment, cachedPath, cap] {
        std::optional<QString> path;
        try {
            path = folderPath.result();
        } catch (...) {
            answer->setException(std::current_exception());
            answer->finish();
            return;
        }
        if (!path) {
            answer->addResult(std::nullopt);
            answer->finish();
            return;
        }
        // A video can be tens of megabytes: the copy never runs on the event loop.
        QFuture<QString> copied = onWorker([folderPath = *path, attachment, cachedPath, cap]() -> QString {
            createParents(folderPath);
            const auto folder = ItsmSubFolder::openPath(folderPath, true);
            const QString target = kPlayerPrefix + attachment.id + u'.' + attachment.mime.extension();
            const auto facts = folder->stat(target);
            if (!facts || facts->size != attachment.size) {
                const Descriptor source(::open(QFile::encodeName(cachedPath).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
                if (source.fd < 0) {
                    const int error = errno;
                    throw AppError::fileSystem(QStringLiteral("the cached file did not open"), cachedPath,
                                               OsError{error, QString::fromLocal8Bit(std::strerror(error))});
                }
                const Descriptor copy(folder->openWrite(target, false));
                try {
                    copyDescriptor(source.fd, copy.fd, attachment.size, folder->pathOf(target));
                } catch (const PickChanged&) {
                    throw AppError::fileSystem(QStringLiteral("the cached file changed"), cachedPath);
                }
            }
            quietTouch(*folder, target);
            trimPlayerCopies(*folder, cap, target);
            return folder->pathOf(target);
        });
        whenFinished(&context_, copied, [copied, answer] {
            try {
                answer->addResult(std::optional<QString>(copied.result()));
            } catch (...) {
                answer->setException(std::current_exception());
            }
            answer->finish();
        });
    });
    return future;
}

// --- sweeping and trimming ------------------------------------------------------------------------


void SupportFiles::trim() {
    const auto folder = quietFolder(true);
    if (!folder) return;
    std::vector<ItsmSubFolder::FileFacts> cached;
    for (auto& file : quietList(**folder)) {
        if (!file.name.endsWith(kPart)) cached.push_back(std::move(file));
    }
    trimFolder(**folder, std::move(cached), cacheCap_, std::nullopt);
}

QFuture<void> SupportFiles::sweep() {
    const std::chrono::system_clock::time_point now = now_();
    const auto partTtl = ItsmConfig::supportPartTtl();
    for (const bool cacheFolder : {true, false}) {
        const auto folder = quietFolder(cacheFolder);
        if (!folder) continue;
        for (const auto& file : quietList(**folder)) {
            if (file.name.endsWith(kPart) && now - file.modified > partTtl) quietDelete(**folder, file.name);
        }
    }
    QFuture<std::optional<QString>> folderPath = playerFolder_ ? playerFolder_() : completedFuture([] { return std::optional<QString>(); });
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> future = done->future();
    whenFinished(&context_, folderPath, [this, folderPath, done] {
        try {
            std::optional<QString> path;
            try {
                path = folderPath.result();
            } catch (...) {
                reportFailure(QStringLiteral("SupportFiles: the video player folder was not reached"), std::current_exception(),
                              StackTrace::here());
            }
            if (path) {
                const auto folder = quietly(QStringLiteral("SupportFiles: a folder was not listed: "),
                                            std::shared_ptr<ItsmSubFolder>(), [&] { return ItsmSubFolder::openPath(*path, true); });
                if (folder) {
                    const std::chrono::system_clock::time_point now = now_();
                    const auto ttl = ItsmConfig::supportPlayerCopyTtl();
                    for (const auto& file : quietList(*folder)) {
                        if (file.name.startsWith(kPlayerPrefix) && now - file.modified >= ttl) quietDelete(*folder, file.name);
                    }
                    trimPlayerCopies(*folder, playerCap_, std::nullopt);
                }
            }
            trim();
        } catch (...) {
            done->setException(std::current_exception());
        }
        done->finish();
    });
    return future;
}

void SupportFiles::pruneOutbox(const std::set<QString>& live) {
    const auto folder = quietFolder(false);
    if (!folder) return;
    for (const auto& file : quietList(**folder)) {
        if (file.name.endsWith(kPart)) continue;
        if (!live.contains(file.name.section(u'.', 0, 0))) quietDelete(**folder, file.name);
    }
}
