#pragma once
// Every file the support centre keeps: the outbox of picked pictures and videos waiting to be
// uploaded, the cache of downloaded attachments, and the copies handed to the system's video
// player. A picked file enters the outbox only after its real type was checked, before and after
// the copy; downloads resume, are verified (length, SHA-256, type) and only then enter the cache;
// sweeps and trims keep the folders bounded.
//
// The outbox and the cache are "support/outbox" and "support/cache" below the locked ITSM folder,
// every file reached relative to their descriptors without following links. The player folder
// comes from an injected source; it is created owner-only and its copies are owner-only.
//
// Copies, digests and type checks run on a worker thread; results and failures arrive on the
// event loop. File-system trouble in the quiet operations is logged and skipped.

#include <QFuture>
#include <QIODevice>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "app/shell/data/support_wire.h"

class ItsmFolder;
class ItsmSubFolder;

// A picked file adopted into the outbox.
struct SupportLocalFile {
    QString localId;  // 16 lower-case hex digits: the outbox copy's stem
    QString name;     // the picked file's name, for display
    SupportMime mime = SupportMime::png;
    std::int64_t size = 0;

    friend bool operator==(const SupportLocalFile&, const SupportLocalFile&) = default;
};

class SupportFiles {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using RandomBytes = std::function<void(unsigned char* into, std::size_t count)>;
    // The player folder's path, or nothing when the platform has none.
    using PlayerFolderSource = std::function<QFuture<std::optional<QString>>()>;
    // Writes the attachment's bytes from `from` into `sink`; `SupportApi::download` bound to it.
    using Downloader = std::function<QFuture<void>(std::shared_ptr<QIODevice> sink, std::int64_t from)>;

    // `itsm` is the locked ITSM folder; "support" below it is the root. The caps are read here.
    SupportFiles(std::shared_ptr<ItsmFolder> itsm, PlayerFolderSource playerFolder, RandomBytes random = {}, Clock now = {});
    ~SupportFiles();
    SupportFiles(const SupportFiles&) = delete;
    SupportFiles& operator=(const SupportFiles&) = delete;

    // The folders, created when missing (owner-only).
    std::shared_ptr<ItsmSubFolder> outbox();
    std::shared_ptr<ItsmSubFolder> cache();
    // Names inside them: "<localId>.<ext>" and "<attachment id>.<ext>".
    static QString outboxName(const QString& localId, SupportMime mime);
    static QString cacheName(const SupportAttachment& attachment);
    QString outboxFile(const QString& localId, SupportMime mime);
    QString cacheFile(const SupportAttachment& attachment);

    // Deletes an outbox copy quietly.
    void removeOutbox(const QString& localId, SupportMime mime);
    // Checks and copies a picked file into the outbox; fails with `SupportFileException` only.
    // The file is opened once: the copy reads the descriptor that was checked, up to the length
    // the check saw; a file that grows, shrinks or is replaced meanwhile is refused as changed.
    QFuture<SupportLocalFile> adopt(const QString& path);
    // Tests: runs on the worker between the check of a picked file and its copy.
    void _afterPickChecked(std::function<void(const QString& path)> hook) { afterPickChecked_ = std::move(hook); }
    // The verified cache file's path; fetches of one attachment share one download.
    QFuture<QString> fetch(const SupportAttachment& attachment, Downloader downloader);
    // The copy of a cached video for the system's player, or nothing without a player folder.
    QFuture<std::optional<QString>> playerCopy(const SupportAttachment& attachment, const QString& cachedPath);
    // Stale part files and player copies removed, then the cache trimmed.
    QFuture<void> sweep();
    // The cache bounded by its cap, oldest use first.
    void trim();
    // Deletes the outbox copies whose localId is not live (part files are left to the sweep).
    void pruneOutbox(const std::set<QString>& live);

    // The last segment of a path split at "/" or "\".
    static QString displayName(const QString& path);

private:
    struct Fetch;
    void attempt(const std::shared_ptr<Fetch>& fetch);
    void finishFetch(const std::shared_ptr<Fetch>& fetch, const QString& cachedPath);
    std::optional<std::shared_ptr<ItsmSubFolder>> quietFolder(bool cacheFolder);

    std::shared_ptr<ItsmFolder> itsm_;
    PlayerFolderSource playerFolder_;
    RandomBytes random_;
    Clock now_;
    std::int64_t cacheCap_;
    std::int64_t playerCap_;
    std::map<QString, QFuture<QString>> fetches_;
    std::function<void(const QString& path)> afterPickChecked_;
    QObject context_;  // continuations of a SupportFiles that is gone never run
};
