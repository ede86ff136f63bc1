#pragma once
// File access inside the locked ITSM folder: every operation is relative to the folder's held
// descriptor, takes a plain file name (never a path), never follows a link and refuses a file
// that fails the trust test. Writes are whole or nothing ("<name>.tmp", flushed, moved over the
// name, then the folder flushed); reads are capped.
//
// Failures are thrown (or carried by the answered future) as the app's error type: a refusal
// (`ItsmFileRefused`: the file must not be used), a file-system failure (message, path, error
// number) or a format error. Every operation runs synchronously on the caller's thread and
// answers a completed future; the synchronous forms serve callers on a worker of their own.

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "app/itsm/data/itsm_sub_folder.h"
#include "app/itsm/data/posix_folder_trust.h"
#include "app/itsm/data/posix_libc.h"

// One entry of the folder with its type, read without following links.
struct ItsmFolderEntry {
    enum class Type { file, link, directory, other };
    QString name;
    Type type = Type::other;
};

class ItsmFolder {
public:
    virtual ~ItsmFolder() = default;

    virtual QFuture<void> prepare() = 0;
    virtual QFuture<void> writeAtomic(const QString& name, const QByteArray& bytes) = 0;
    // `maxBytes` given: a file over it is a format error; else a file over 32 MiB is refused.
    virtual QFuture<QByteArray> readBytes(const QString& name, std::optional<qint64> maxBytes = std::nullopt) = 0;
    virtual QFuture<QString> readString(const QString& name, std::optional<qint64> maxBytes = std::nullopt) = 0;
    virtual QFuture<bool> exists(const QString& name) = 0;
    virtual std::optional<QString> whyUntrusted(const QString& name) = 0;
    virtual QStringList listFiles() = 0;
    // Every entry whose name is UTF-8, in listing order, with its type.
    virtual std::vector<ItsmFolderEntry> listEntries() = 0;
    virtual void deleteSync(const QString& name) = 0;
    virtual QFuture<void> deleteAsync(const QString& name) = 0;
    virtual QFuture<void> rename(const QString& from, const QString& to) = 0;
    virtual QString pathOf(const QString& name) const = 0;
    // A sub-folder (such as "support/outbox"), opened below the held descriptor without following
    // links and created owner-only where asked; see `ItsmSubFolder`.
    virtual std::shared_ptr<ItsmSubFolder> openSubFolder(const QStringList& steps, bool create) = 0;

    bool trusts(const QString& name) { return !whyUntrusted(name); }
};

// The locked folder's descriptor, shared by the lock and the file access: -1 once released.
// Operations hold it shared for their whole run, release holds it exclusively, so a released
// descriptor is never used after its number was closed.
struct HeldFolderDescriptor {
    explicit HeldFolderDescriptor(int descriptor) : fd(descriptor) {}
    std::shared_mutex mutex;
    int fd = -1;
};

class PosixItsmFolder : public ItsmFolder {
public:
    static constexpr qint64 kDefaultCap = 33554432;

    PosixItsmFolder(std::shared_ptr<PosixOps> ops, QString directory, std::shared_ptr<HeldFolderDescriptor> held, PosixTrust trust);

    QFuture<void> prepare() override;
    QFuture<void> writeAtomic(const QString& name, const QByteArray& bytes) override;
    QFuture<QByteArray> readBytes(const QString& name, std::optional<qint64> maxBytes = std::nullopt) override;
    QFuture<QString> readString(const QString& name, std::optional<qint64> maxBytes = std::nullopt) override;
    QFuture<bool> exists(const QString& name) override;
    std::optional<QString> whyUntrusted(const QString& name) override;
    QStringList listFiles() override;
    std::vector<ItsmFolderEntry> listEntries() override;
    void deleteSync(const QString& name) override;
    QFuture<void> deleteAsync(const QString& name) override;
    QFuture<void> rename(const QString& from, const QString& to) override;
    QString pathOf(const QString& name) const override;
    std::shared_ptr<ItsmSubFolder> openSubFolder(const QStringList& steps, bool create) override;

    // The synchronous forms, throwing the failures the futures carry.
    void prepareNow();
    void writeAtomicNow(const QString& name, const QByteArray& bytes);
    QByteArray readBytesNow(const QString& name, std::optional<qint64> maxBytes = std::nullopt);
    QString readStringNow(const QString& name, std::optional<qint64> maxBytes = std::nullopt);
    bool existsNow(const QString& name);
    void renameNow(const QString& from, const QString& to);

    const QString& directory() const { return directory_; }

private:
    class Held;
    Held hold();

    std::shared_ptr<PosixOps> ops_;
    QString directory_;
    std::shared_ptr<HeldFolderDescriptor> held_;
    PosixTrust trust_;
};
