#include "app/itsm/data/itsm_folder.h"

#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "app/itsm/step_chain.h"
#include "app/service/app_error.h"

namespace {

const QString kTempSuffix = QStringLiteral(".tmp");
constexpr mode_t kFileMode = 0600;

OsError osError(int error) { return OsError{error, QString::fromLocal8Bit(std::strerror(error))}; }

QString errnoText(const QString& what, int error) { return QStringLiteral("%1 (errno %2)").arg(what).arg(error); }

void requirePlain(const QString& name) {
    if (!isPlainName(name)) throw ItsmFileRefused(QStringLiteral("not a plain file name"));
}

// Running out of descriptors or memory, or a failing disk, says nothing about the file itself.
bool isResourceFailure(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO; }

}  // namespace

class PosixItsmFolder::Held {
public:
    explicit Held(HeldFolderDescriptor& held) : lock_(held.mutex), fd(held.fd) {}
    std::shared_lock<std::shared_mutex> lock_;
    int fd;
};

PosixItsmFolder::PosixItsmFolder(std::shared_ptr<PosixOps> ops, QString directory, std::shared_ptr<HeldFolderDescriptor> held,
                                 PosixTrust trust)
    : ops_(std::move(ops)), directory_(std::move(directory)), held_(std::move(held)), trust_(std::move(trust)) {}

PosixItsmFolder::Held PosixItsmFolder::hold() {
    Held held(*held_);
    if (held.fd < 0) throw AppError::fileSystem(QStringLiteral("the ITSM folder was released"), directory_);
    return held;
}

QString PosixItsmFolder::pathOf(const QString& name) const { return directory_ + u'/' + name; }

std::shared_ptr<ItsmSubFolder> PosixItsmFolder::openSubFolder(const QStringList& steps, bool create) {
    const Held held = hold();
    return ItsmSubFolder::open(held.fd, directory_, steps, create);
}

void PosixItsmFolder::prepareNow() {
    const Held held = hold();
    const auto facts = ops_->fstat(held.fd);
    // A folder removed from under its descriptor has no links left.
    if (!facts || !facts->isDirectory() || facts->nlink == 0) {
        throw AppError::fileSystem(QStringLiteral("the ITSM folder is gone"), directory_);
    }
}

void PosixItsmFolder::writeAtomicNow(const QString& name, const QByteArray& bytes) {
    requirePlain(name);
    const Held held = hold();
    const QString temp = name + kTempSuffix;
    ops_->unlinkAt(held.fd, temp);  // a leftover of an interrupted write; never followed
    const int fd = ops_->createExclusive(held.fd, temp, kFileMode);
    if (fd < 0) {
        const int error = ops_->lastErrno();
        throw AppError::fileSystem(errnoText(QStringLiteral("cannot create %1").arg(temp), error), pathOf(temp), osError(error));
    }
    bool written = false;
    int error = 0;
    try {
        written = ops_->fchmod(fd, kFileMode) && ops_->writeAll(fd, bytes) && ops_->fsync(fd);
        if (!written) error = ops_->lastErrno();
    } catch (...) {
        ops_->close(fd);
        ops_->unlinkAt(held.fd, temp);
        throw;
    }
    ops_->close(fd);
    if (written) {
        if (ops_->renameAt(held.fd, temp, held.fd, name)) {
            ops_->fsync(held.fd);
            return;
        }
        error = ops_->lastErrno();
    }
    ops_->unlinkAt(held.fd, temp);
    throw AppError::fileSystem(errnoText(QStringLiteral("write of %1 failed").arg(name), error), pathOf(name), osError(error));
}

QByteArray PosixItsmFolder::readBytesNow(const QString& name, std::optional<qint64> maxBytes) {
    requirePlain(name);
    const qint64 cap = maxBytes.value_or(kDefaultCap);
    const Held held = hold();
    const int fd = ops_->openRead(held.fd, name);
    if (fd < 0) {
        const int error = ops_->lastErrno();
        if (isResourceFailure(error)) {
            throw AppError::fileSystem(errnoText(QStringLiteral("cannot open %1").arg(name), error), pathOf(name), osError(error));
        }
        if (!ops_->lstatAt(held.fd, name) && ops_->lastErrno() == ENOENT) {
            throw AppError::fileSystem(QStringLiteral("not found"), pathOf(name), OsError{ENOENT, QStringLiteral("not found")});
        }
        throw ItsmFileRefused(QStringLiteral("cannot be opened (a link?)"));
    }
    struct Closer {
        PosixOps& ops;
        int fd;
        ~Closer() { ops.close(fd); }
    } closer{*ops_, fd};

    const auto facts = ops_->fstat(fd);
    if (const auto why = whyUntrustedFile(facts, trust_)) throw ItsmFileRefused(*why);

    std::optional<QString> tooBig;
    QByteArray bytes;
    if (facts->size > cap) {
        tooBig = QStringLiteral("file is %1 bytes").arg(facts->size);
    } else {
        auto read = ops_->readUpTo(fd, cap + 1);
        if (!read) {
            const int error = ops_->lastErrno();
            throw AppError::fileSystem(errnoText(QStringLiteral("read failed"), error), pathOf(name), osError(error));
        }
        if (read->size() > cap) tooBig = QStringLiteral("file is over %1 bytes").arg(cap);
        bytes = std::move(*read);
    }
    if (tooBig) {
        if (maxBytes) throw AppError(AppErrorKind::Format, *tooBig);
        throw ItsmFileRefused(QStringLiteral("over the size cap (%1)").arg(*tooBig));
    }
    return bytes;
}

QString PosixItsmFolder::readStringNow(const QString& name, std::optional<qint64> maxBytes) {
    const QByteArray bytes = readBytesNow(name, maxBytes);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw AppError(AppErrorKind::Format, QStringLiteral("malformed UTF-8 in %1").arg(name));
    return text;
}

bool PosixItsmFolder::existsNow(const QString& name) {
    requirePlain(name);
    const Held held = hold();
    return ops_->lstatAt(held.fd, name).has_value();
}

std::optional<QString> PosixItsmFolder::whyUntrusted(const QString& name) {
    if (!isPlainName(name)) return QStringLiteral("not a plain file name");
    Held held(*held_);
    if (held.fd < 0) return QStringLiteral("the ITSM folder was released");
    const auto facts = ops_->lstatAt(held.fd, name);
    if (!facts && ops_->lastErrno() == ENOENT) return std::nullopt;
    return whyUntrustedFile(facts, trust_);
}

std::vector<ItsmFolderEntry> PosixItsmFolder::listEntries() {
    const Held held = hold();
    const auto entries = ops_->list(held.fd);
    if (!entries) {
        const int error = ops_->lastErrno();
        throw AppError::fileSystem(QStringLiteral("cannot list"), directory_, osError(error));
    }
    std::vector<ItsmFolderEntry> found;
    for (const DirEntry& entry : *entries) {
        if (!entry.utf8 || entry.name.contains(QChar::ReplacementCharacter)) continue;
        EntryType type = entry.type;
        if (type == EntryType::Unknown) {
            const auto facts = ops_->lstatAt(held.fd, entry.name);
            type = !facts ? EntryType::Other
                   : facts->isRegular() ? EntryType::Regular
                   : facts->isDirectory() ? EntryType::Directory
                   : facts->isLink() ? EntryType::Link
                   : EntryType::Other;
        }
        const auto kind = type == EntryType::Regular     ? ItsmFolderEntry::Type::file
                          : type == EntryType::Link      ? ItsmFolderEntry::Type::link
                          : type == EntryType::Directory ? ItsmFolderEntry::Type::directory
                                                         : ItsmFolderEntry::Type::other;
        found.push_back(ItsmFolderEntry{entry.name, kind});
    }
    return found;
}

QStringList PosixItsmFolder::listFiles() {
    QStringList names;
    for (const ItsmFolderEntry& entry : listEntries()) {
        if (entry.type == ItsmFolderEntry::Type::file) names.append(entry.name);
    }
    return names;
}

void PosixItsmFolder::deleteSync(const QString& name) {
    requirePlain(name);
    const Held held = hold();
    if (!ops_->unlinkAt(held.fd, name)) {
        const int error = ops_->lastErrno();
        throw AppError::fileSystem(errnoText(QStringLiteral("delete failed"), error), pathOf(name), osError(error));
    }
}

void PosixItsmFolder::renameNow(const QString& from, const QString& to) {
    requirePlain(from);
    requirePlain(to);
    const Held held = hold();
    if (!ops_->renameAt(held.fd, from, held.fd, to)) {
        const int error = ops_->lastErrno();
        throw AppError::fileSystem(errnoText(QStringLiteral("rename failed"), error), pathOf(from), osError(error));
    }
}

QFuture<void> PosixItsmFolder::prepare() {
    return completedFuture([this] { prepareNow(); });
}

QFuture<void> PosixItsmFolder::writeAtomic(const QString& name, const QByteArray& bytes) {
    return completedFuture([&] { writeAtomicNow(name, bytes); });
}

QFuture<QByteArray> PosixItsmFolder::readBytes(const QString& name, std::optional<qint64> maxBytes) {
    return completedFuture([&] { return readBytesNow(name, maxBytes); });
}

QFuture<QString> PosixItsmFolder::readString(const QString& name, std::optional<qint64> maxBytes) {
    return completedFuture([&] { return readStringNow(name, maxBytes); });
}

QFuture<bool> PosixItsmFolder::exists(const QString& name) {
    return completedFuture([&] { return existsNow(name); });
}

QFuture<void> PosixItsmFolder::deleteAsync(const QString& name) {
    return completedFuture([&] { deleteSync(name); });
}

QFuture<void> PosixItsmFolder::rename(const QString& from, const QString& to) {
    return completedFuture([&] { renameNow(from, to); });
}
