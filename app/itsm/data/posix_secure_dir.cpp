/*
 * Walks to the ITSM folder one directory descriptor at a time and hands it out as an open
 * descriptor. `PosixSecureDir::open` tries its candidates in order; for each,
 * `PosixFolderLocker::lock` checks the directories on the way, then creates or judges the last
 * one, renaming an existing folder that fails. The descriptor and, if taken, the instance lock
 * pass to a `PosixSecureFolder`, which shares the descriptor with its file layer through `held_`.
 * Error numbers have to be read right after the failing call, because the next failure overwrites
 * them.
 */
#include "app/itsm/data/posix_secure_dir.h"

#include <cerrno>
#include <utility>

#include "app/constants/app_paths.h"
#include "app/itsm/step_chain.h"

namespace {

const QString kInstanceLock = QStringLiteral("instance.lock");
const QString kSupport = QStringLiteral("support");
constexpr mode_t kFolderMode = 0700;
// Each round either returns or renames one folder, so a single `lock` call moves at most three
// aside.
constexpr int kAttempts = 3;

// A descriptor closed when the walk leaves it behind.
class Descriptor {
public:
    // Takes ownership of `fd`; -1 is a valid empty state. `ops` is held by reference and must
    // outlive the object.
    Descriptor(PosixOps& ops, int fd) : ops_(ops), fd_(fd) {}
    ~Descriptor() { ops_.close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd) {
        ops_.close(fd_);
        fd_ = fd;
    }
    int take() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    PosixOps& ops_;
    int fd_;
};

}  // namespace

PosixFolderSpec PosixFolderSpec::macUser(const QString& supportDir, const QString& anchor) {
    PosixFolderSpec candidate;
    // The added "/" makes the match end at a whole directory name: with the anchor "/tmp/r",
    // "/tmp/r/Users/a" gives the root "/tmp/r" and the segments "Users" and "a", while
    // "/tmp/r2/Users" keeps the default root "/" and all its segments.
    if (!anchor.isEmpty() && anchor != u"/" && supportDir.startsWith(anchor + u'/')) {
        candidate.root = anchor;
        candidate.segments = splitAbsolute(supportDir.mid(anchor.size()));
    } else {
        candidate.segments = splitAbsolute(supportDir);
    }
    return candidate;
}

QString PosixFolderSpec::path() const {
    QString base = root;
    while (base.endsWith(u'/')) base.chop(1);
    QStringList parts = segments;
    parts.append(name);
    return base + u'/' + parts.join(u'/');
}

QStringList PosixFolderSpec::splitAbsolute(const QString& path) { return path.split(u'/', Qt::SkipEmptyParts); }

PosixHeldLock::~PosixHeldLock() {
    QString ignored;
    releaseNow(ignored);
}

// Works once: the descriptor is cleared first, so a later call, the destructor's included, answers
// true without touching it. When unlocking fails the descriptor is still closed, which ends the
// lock.
bool PosixHeldLock::releaseNow(QString& why) {
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    // Leaves the folder's list before the object can go away, so that `PosixSecureFolder::release`
    // finds no dangling pointer there.
    if (forget_) forget_(this);
    forget_ = nullptr;
    const bool unlocked = ops_->unlock(fd);
    // Saved now because a failing close would replace it.
    const int unlockErrno = ops_->lastErrno();
    const bool closed = ops_->close(fd);
    if (!unlocked) {
        why = QStringLiteral("unlock failed (errno %1)").arg(unlockErrno);
        return false;
    }
    if (!closed) {
        why = QStringLiteral("close failed (errno %1)").arg(ops_->lastErrno());
        return false;
    }
    return true;
}

QFuture<bool> PosixHeldLock::release(QString& why) {
    return completedFuture([&] { return releaseNow(why); });
}

PosixSecureFolder::PosixSecureFolder(std::shared_ptr<PosixOps> ops, QString directory, int fd, PosixTrust trust,
                                     int instanceLock, bool heldElsewhere)
    : ops_(std::move(ops)),
      directory_(std::move(directory)),
      held_(std::make_shared<HeldFolderDescriptor>(fd)),
      trust_(std::move(trust)),
      files_(std::make_shared<PosixItsmFolder>(ops_, directory_, held_, trust_)),
      takenLock_(instanceLock),
      heldElsewhere_(heldElsewhere) {}

PosixSecureFolder::~PosixSecureFolder() { release(); }

std::shared_ptr<PosixHeldLock> PosixSecureFolder::tryLock() {
    // Shared with other callers, but `release` takes it exclusively, so the folder descriptor
    // cannot be closed between the test and the open below.
    std::shared_lock guard(held_->mutex);
    if (held_->fd < 0 || heldElsewhere_) return nullptr;
    // The first call uses up the lock the locker took; later calls find -1 and open the file anew.
    // From here `lockFile` owns the descriptor, and every early return closes it.
    Descriptor lockFile(*ops_, std::exchange(takenLock_, -1));
    if (!lockFile.valid()) {
        lockFile.reset(ops_->openLockFile(held_->fd, kInstanceLock, 0600));
        if (!lockFile.valid()) return nullptr;
        if (whyUntrustedFile(ops_->fstat(lockFile.get()), trust_)) return nullptr;
        if (!ops_->lockExclusiveNonBlocking(lockFile.get())) return nullptr;
    } else if (whyUntrustedFile(ops_->fstat(lockFile.get()), trust_)) {
        return nullptr;  // changed since the folder was judged; closing it lets the lock go
    }
    auto lock = std::make_shared<PosixHeldLock>(ops_, lockFile.take());
    locks_->push_back(lock.get());
    // The list is held weakly: a lock may outlive its folder, and then there is nothing to be
    // taken off.
    lock->forget_ = [list = std::weak_ptr(locks_)](PosixHeldLock* gone) {
        if (const auto locks = list.lock()) std::erase(*locks, gone);
    };
    return lock;
}

void PosixSecureFolder::release() {
    std::unique_lock guard(held_->mutex);
    // A copy, because `releaseNow` calls `forget_`, which erases from `*locks_` during the loop.
    const std::vector<PosixHeldLock*> locks = *locks_;
    for (PosixHeldLock* lock : locks) {
        QString ignored;
        lock->releaseNow(ignored);
    }
    locks_->clear();
    ops_->close(std::exchange(takenLock_, -1));
    ops_->close(held_->fd);
    // The file layer shares this record, so it sees the -1 too; a second `release`, as from the
    // destructor, then has nothing left to close.
    held_->fd = -1;
}

QFuture<std::shared_ptr<ItsmHeldLock>> PosixSecureFolderPort::tryLockInstance(QString& why) {
    return completedFuture([&]() -> std::shared_ptr<ItsmHeldLock> {
        auto lock = folder_->tryLock();
        if (!lock) why = QStringLiteral("the lock is held");
        return lock;
    });
}

PosixFolderLocker::PosixFolderLocker(std::shared_ptr<PosixOps> ops, Clock now, std::optional<PosixTrust> trust)
    : ops_(std::move(ops)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })),
      trust_(trust ? std::move(*trust) : PosixTrust::forProcess(*ops_)) {}

// Decides what `lock` does next: `taken` and `unavailable` go on to judge the folder, `busy` hands
// it out unjudged, and `failed` refuses it without moving it.
struct PosixFolderLocker::InstanceProbe {
    enum class Outcome { taken, busy, unavailable, failed };
    Outcome outcome;
    int fd = -1;     // open and locked when taken
    int error = 0;   // of the open, when failed
};

PosixFolderLocker::InstanceProbe PosixFolderLocker::takeInstanceLock(int folderFd) {
    using Outcome = InstanceProbe::Outcome;
    const int fd = ops_->openLockFile(folderFd, kInstanceLock, 0600);
    if (fd < 0) {
        const int error = ops_->lastErrno();
        // Out of descriptors or memory says nothing about who holds the lock: leave the folder be.
        if (error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO) return {Outcome::failed, -1, error};
        // A lock file nobody of this user can open (a link, another owner's): nobody holds it.
        return {Outcome::unavailable};
    }
    // Whatever the error, a failed lock counts as busy, which leaves the folder where it is.
    if (!ops_->lockExclusiveNonBlocking(fd)) {
        ops_->close(fd);
        return {Outcome::busy};
    }
    return {Outcome::taken, fd};
}

std::optional<QString> PosixFolderLocker::untrustedEntry(int folderFd) {
    const auto entries = ops_->list(folderFd);
    if (!entries) return QStringLiteral("cannot be listed");
    for (const DirEntry& entry : *entries) {
        // Must come first: the calls below look entries up by the decoded name, and a name with
        // replaced bytes would no longer point at its entry.
        if (!entry.utf8) return QStringLiteral("%1 has a name that is not UTF-8").arg(entry.name);
        // State files the store moved aside: nothing opens them and its expiry removes them.
        if (isQuarantinedStateName(entry.name)) continue;
        // Temporaries of the folder's whole-file writes: removed before every write, never opened.
        if (entry.name.endsWith(QStringLiteral(".tmp"))) continue;
        const auto facts = ops_->lstatAt(folderFd, entry.name);
        if (!facts && ops_->lastErrno() == ENOENT) continue;  // gone since the listing
        // Only a real directory called "support" gets the folder check; a file or link of that
        // name, and every other directory, is held to the rules for files.
        const auto why = entry.name == kSupport && facts && facts->isDirectory() ? whyUntrustedSupportFolder(facts, trust_)
                                                                                  : whyUntrustedFile(facts, trust_);
        if (why) return QStringLiteral("%1 is %2").arg(entry.name, *why);
    }
    return std::nullopt;
}

// Checks the names, walks to the parent, then creates or judges the folder itself. The parent's
// descriptor stays open to the end, so creating, renaming and removing act on the very directory
// that was checked, whatever happens to its path meanwhile.
std::unique_ptr<PosixSecureFolder> PosixFolderLocker::lock(const PosixFolderSpec& candidate, const FolderLog& log) {
    const QString path = candidate.path();
    const auto refuse = [&](const QString& reason) -> std::unique_ptr<PosixSecureFolder> {
        if (log) log(QStringLiteral("ITSM: folder lockdown refused (%1): %2").arg(path, reason));
        return nullptr;
    };
    if (candidate.requireRoot && trust_.euid != 0) {
        return refuse(QStringLiteral("the app is not running as root (euid %1)").arg(trust_.euid));
    }
    if (!isPlainName(candidate.name)) return refuse(QStringLiteral("bad path"));
    for (const QString& segment : candidate.segments) {
        if (!isPlainName(segment)) return refuse(QStringLiteral("bad path"));
    }

    Descriptor parent(*ops_, ops_->openRoot(candidate.root));
    if (!parent.valid()) return refuse(QStringLiteral("cannot open %1").arg(candidate.root));
    if (const auto why = whyUntrustedParent(ops_->fstat(parent.get()), trust_)) {
        return refuse(QStringLiteral("%1 is %2").arg(candidate.root, *why));
    }

    // With the segments "Users", "a" and "Support" and a `createDepth` of 1 this is 2: only
    // "Support" may be created, the others must exist.
    const qsizetype firstCreatable = candidate.segments.size() - candidate.createDepth;
    for (qsizetype i = 0; i < candidate.segments.size(); ++i) {
        const QString& segment = candidate.segments[i];
        int fd = ops_->openDir(parent.get(), segment);
        // The order of the tests matters: `lastErrno` has to follow `lstatAt` directly, so that
        // ENOENT means nothing of that name exists. A link or a file found there is not replaced,
        // and the walk ends.
        if (fd < 0 && i >= firstCreatable && !ops_->lstatAt(parent.get(), segment) && ops_->lastErrno() == ENOENT &&
            ops_->mkdirAt(parent.get(), segment, candidate.mode)) {
            fd = ops_->openDir(parent.get(), segment);
            // The mode given to mkdir is cut down by the process's umask, so it is set again
            // through the descriptor.
            if (fd >= 0) ops_->fchmod(fd, candidate.mode);
        }
        if (fd < 0) return refuse(QStringLiteral("cannot open %1 (missing, or a link)").arg(segment));
        parent.reset(fd);
        if (const auto why = whyUntrustedParent(ops_->fstat(parent.get()), trust_)) {
            return refuse(QStringLiteral("%1 is %2").arg(segment, *why));
        }
    }

    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        bool isNew = false;
        if (!ops_->lstatAt(parent.get(), candidate.name) && ops_->lastErrno() == ENOENT) {
            if (!ops_->mkdirAt(parent.get(), candidate.name, kFolderMode)) {
                return refuse(QStringLiteral("cannot create %1 (errno %2)").arg(candidate.name).arg(ops_->lastErrno()));
            }
            isNew = true;
        }
        Descriptor folder(*ops_, ops_->openDir(parent.get(), candidate.name));
        Descriptor instanceLock(*ops_, -1);  // held until the folder is handed over or moved aside
        std::optional<QString> why;
        if (!folder.valid()) {
            why = QStringLiteral("cannot be opened as a directory (a link, or not a directory)");
        } else {
            if (isNew) {
                // The answers of the two changes below are not looked at, since the later `fstat`
                // judges the outcome.
                const auto facts = ops_->fstat(folder.get());
                if (facts && facts->uid != trust_.euid) ops_->fchown(folder.get(), trust_.euid, ops_->egid());
                ops_->fchmod(folder.get(), kFolderMode);
            }
            // Only the holder of the instance lock judges or moves an existing folder: another
            // running app may be writing in it, and its entries come and go. (A folder made just
            // now holds nothing to judge; its lock is taken when asked for.)
            if (!isNew) {
                const InstanceProbe probe = takeInstanceLock(folder.get());
                if (probe.outcome == InstanceProbe::Outcome::failed) {
                    return refuse(QStringLiteral("cannot open %1 (errno %2)").arg(kInstanceLock).arg(probe.error));
                }
                if (probe.outcome == InstanceProbe::Outcome::busy) {
                    // Not a refusal: the caller gets the folder, but its `tryLock` answers none.
                    return std::make_unique<PosixSecureFolder>(ops_, path, folder.take(), trust_, -1, true);
                }
                instanceLock.reset(probe.fd);
            }
            why = whyUntrustedFolder(ops_->fstat(folder.get()), trust_);
            if (!why && !isNew) why = untrustedEntry(folder.get());
        }
        if (!why) return std::make_unique<PosixSecureFolder>(ops_, path, folder.take(), trust_, instanceLock.take());
        // `instanceLock` stays open until the round ends, so a lock that was taken is still held
        // while the folder is renamed.
        folder.reset(-1);
        if (isNew) {
            // Removes only an empty directory. A new folder that fails ends the call rather than
            // starting another round.
            if (ops_->unlinkAt(parent.get(), candidate.name, true)) {
                return refuse(QStringLiteral("a new folder failed the check (%1); removed").arg(*why));
            }
            return refuse(QStringLiteral("a new folder failed the check (%1); it could not be removed").arg(*why));
        }
        if (log) log(QStringLiteral("ITSM: existing folder %1 not trusted (%2); moving it aside").arg(path, *why));
        const auto micros =
            std::chrono::duration_cast<std::chrono::microseconds>(now_().time_since_epoch()).count();
        // For example "itsm.untrusted-1700000000000000-0". The round number keeps the names apart
        // should the clock stand still between rounds.
        const QString aside = QStringLiteral("%1.untrusted-%2-%3").arg(candidate.name).arg(micros).arg(attempt);
        if (!ops_->renameAt(parent.get(), candidate.name, parent.get(), aside)) {
            return refuse(QStringLiteral("cannot move the untrusted folder aside (errno %1)").arg(ops_->lastErrno()));
        }
    }
    return refuse(QStringLiteral("kept finding an untrusted folder"));
}

PosixSecureDir::PosixSecureDir(Candidates candidates, OpsOpener openOps, QString ownerText, std::optional<PosixTrust> trust)
    : candidates_(std::move(candidates)), openOps_(std::move(openOps)), ownerText_(std::move(ownerText)), trust_(std::move(trust)) {}

// The folder list is a function, run on each `open` and `candidates`; an empty support path yields
// no candidates, and `open` then answers none.
PosixSecureDir PosixSecureDir::mac() {
    return PosixSecureDir(
        [] {
            const QString supportDir = app_paths::userSupportDir();
            if (supportDir.isEmpty()) return std::vector<PosixFolderSpec>{};
            return std::vector<PosixFolderSpec>{PosixFolderSpec::macUser(supportDir, app_paths::root())};
        },
        [] { return FfiPosixOps::open(); }, QStringLiteral("the signed-in user (0700)"));
}

QFuture<std::shared_ptr<SecureFolder>> PosixSecureDir::open(const FolderLog& log) {
    return completedFuture([&]() -> std::shared_ptr<SecureFolder> {
        const std::shared_ptr<PosixOps> ops = openOps_ ? openOps_() : nullptr;
        if (!ops) {
            if (log) log(QStringLiteral("ITSM: folder lockdown refused: no libc binding for this platform"));
            return nullptr;
        }
        PosixFolderLocker locker(ops, {}, trust_);
        const std::vector<PosixFolderSpec> candidates = candidates_();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            // A folder locked by another process also ends the search, so no fallback is tried in
            // its place.
            auto folder = locker.lock(candidates[i], log);
            if (!folder) continue;
            if (i > 0 && log) log(QStringLiteral("ITSM: using the fallback folder %1").arg(candidates[i].path()));
            return std::make_shared<PosixSecureFolderPort>(std::move(folder));
        }
        return nullptr;
    });
}

QFuture<QStringList> PosixSecureDir::candidates() {
    return completedFuture([this] {
        QStringList paths;
        for (const PosixFolderSpec& candidate : candidates_()) paths.append(candidate.path());
        return paths;
    });
}
