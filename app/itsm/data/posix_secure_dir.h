#pragma once
// The per-user ITSM folder, locked down before anything is read or written there: every
// directory from the anchor to the folder is opened one step at a time without following links
// and must pass the ownership and write tests, the folder must be the effective user's with mode
// 0700, and every entry already in it must be a plain regular file nobody else can change (the
// "support" sub-folder excepted). The folder is then held open by its descriptor; all later file
// access is relative to it. "instance.lock" inside it lets one running app per folder run ITSM.
//
// Refusals are logged texts and empty answers, never throws.

#include <QFuture>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/data/posix_folder_trust.h"
#include "app/itsm/data/posix_libc.h"

using FolderLog = std::function<void(const QString&)>;

// One candidate location of the folder.
struct PosixFolderSpec {
    QString root = QStringLiteral("/");
    QStringList segments;
    QString name = QStringLiteral("itsm");
    int createDepth = 1;
    mode_t mode = 0700;
    bool requireRoot = false;

    // The folder "itsm" in the user's application-support folder `supportDir`. When `anchor` (the
    // relocated root; "" for the real one) holds that folder, the walk starts there.
    static PosixFolderSpec macUser(const QString& supportDir, const QString& anchor);
    // The root without a trailing "/", then "/" and the segments and the name.
    QString path() const;
    static QStringList splitAbsolute(const QString& path);
};

// The instance lock: it lasts as long as its descriptor.
class ItsmHeldLock {
public:
    virtual ~ItsmHeldLock() = default;
    // Unlocks and closes (once). False, with the error number in `why`, when either failed.
    virtual QFuture<bool> release(QString& why) = 0;
};

class PosixSecureFolder;

class PosixHeldLock : public ItsmHeldLock {
public:
    PosixHeldLock(std::shared_ptr<PosixOps> ops, int fd) : ops_(std::move(ops)), fd_(fd) {}
    ~PosixHeldLock() override;
    QFuture<bool> release(QString& why) override;
    bool releaseNow(QString& why);
    int descriptor() const { return fd_; }

private:
    friend class PosixSecureFolder;
    std::shared_ptr<PosixOps> ops_;
    int fd_;
    std::function<void(PosixHeldLock*)> forget_;  // takes it off its folder's list
};

// A locked folder. The locker takes the instance lock before it judges the folder and hands it
// over here (`instanceLock`); when another process held it, the folder was not judged and
// `heldElsewhere` keeps `tryLock` from ever answering a lock.
class PosixSecureFolder {
public:
    PosixSecureFolder(std::shared_ptr<PosixOps> ops, QString directory, int fd, PosixTrust trust, int instanceLock = -1,
                      bool heldElsewhere = false);
    ~PosixSecureFolder();
    PosixSecureFolder(const PosixSecureFolder&) = delete;
    PosixSecureFolder& operator=(const PosixSecureFolder&) = delete;

    // "instance.lock" locked exclusively, or none (released, untrusted, or held elsewhere).
    std::shared_ptr<PosixHeldLock> tryLock();
    bool heldElsewhere() const { return heldElsewhere_; }
    // Releases every held lock and closes the folder; every file operation then fails.
    void release();

    const QString& directory() const { return directory_; }
    const std::shared_ptr<PosixItsmFolder>& files() const { return files_; }

private:
    std::shared_ptr<PosixOps> ops_;
    QString directory_;
    std::shared_ptr<HeldFolderDescriptor> held_;
    PosixTrust trust_;
    std::shared_ptr<PosixItsmFolder> files_;
    int takenLock_ = -1;  // the locker's instance lock, until `tryLock` hands it out
    bool heldElsewhere_ = false;
    std::shared_ptr<std::vector<PosixHeldLock*>> locks_ = std::make_shared<std::vector<PosixHeldLock*>>();
};

// The folder as the runtime uses it.
class SecureFolder {
public:
    virtual ~SecureFolder() = default;
    virtual std::shared_ptr<ItsmFolder> files() const = 0;
    virtual QString directory() const = 0;
    // The instance lock, or none with "the lock is held" in `why`.
    virtual QFuture<std::shared_ptr<ItsmHeldLock>> tryLockInstance(QString& why) = 0;
    virtual void release() = 0;
};

class PosixSecureFolderPort : public SecureFolder {
public:
    explicit PosixSecureFolderPort(std::unique_ptr<PosixSecureFolder> folder) : folder_(std::move(folder)) {}
    std::shared_ptr<ItsmFolder> files() const override { return folder_->files(); }
    QString directory() const override { return folder_->directory(); }
    QFuture<std::shared_ptr<ItsmHeldLock>> tryLockInstance(QString& why) override;
    void release() override { folder_->release(); }

private:
    std::unique_ptr<PosixSecureFolder> folder_;
};

class PosixFolderLocker {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    PosixFolderLocker(std::shared_ptr<PosixOps> ops, Clock now = {}, std::optional<PosixTrust> trust = std::nullopt);

    std::unique_ptr<PosixSecureFolder> lock(const PosixFolderSpec& candidate, const FolderLog& log);

private:
    // The reason the entries of an existing folder are not trusted, or none.
    std::optional<QString> untrustedEntry(int folderFd);
    struct InstanceProbe;
    // The instance lock of the open folder, taken before anything in it is judged.
    InstanceProbe takeInstanceLock(int folderFd);

    std::shared_ptr<PosixOps> ops_;
    Clock now_;
    PosixTrust trust_;
};

// The locator: the candidate folders in order of preference.
class PosixSecureDir {
public:
    using Candidates = std::function<std::vector<PosixFolderSpec>()>;
    using OpsOpener = std::function<std::shared_ptr<PosixOps>()>;

    PosixSecureDir(Candidates candidates, OpsOpener openOps, QString ownerText, std::optional<PosixTrust> trust = std::nullopt);

    // One candidate: "itsm" in the user's application-support folder of the app.
    static PosixSecureDir mac();

    QFuture<std::shared_ptr<SecureFolder>> open(const FolderLog& log);
    QFuture<QStringList> candidates();
    const QString& ownerText() const { return ownerText_; }

private:
    Candidates candidates_;
    OpsOpener openOps_;
    QString ownerText_;
    std::optional<PosixTrust> trust_;
};
