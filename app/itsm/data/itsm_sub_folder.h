#pragma once
// A sub-folder of the locked ITSM folder (the support centre's "support/outbox" and
// "support/cache"), reached one step at a time from the folder's held descriptor without
// following links; missing steps are created owner-only when asked. The sub-folder keeps its own
// descriptor open for its lifetime and every file operation is relative to it: names are plain
// file names, links are never followed, and files are created owner-only.
//
// Operations are synchronous and thread-safe (they only use the descriptor); failures are thrown
// as the app's error type: `ItsmFileRefused` for a name or entry that must not be used, a
// file-system error (message, path, error number) otherwise.

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class ItsmSubFolder {
public:
    using Clock = std::chrono::system_clock;

    struct FileFacts {
        QString name;
        std::int64_t size = 0;
        Clock::time_point modified;
    };

    // Opens `steps` below the folder descriptor `parentFd` (borrowed; its path is `parentPath`).
    static std::shared_ptr<ItsmSubFolder> open(int parentFd, const QString& parentPath, const QStringList& steps, bool create);
    // Opens `steps` below an absolute folder path (a folder outside the ITSM folder, such as the
    // player copies' folder), following links only in `path` itself.
    static std::shared_ptr<ItsmSubFolder> openPath(const QString& path, bool create);

    ~ItsmSubFolder();
    ItsmSubFolder(const ItsmSubFolder&) = delete;
    ItsmSubFolder& operator=(const ItsmSubFolder&) = delete;

    const QString& path() const { return path_; }
    QString pathOf(const QString& name) const { return path_ + u'/' + name; }

    // The regular files, with their sizes and modification times; links and folders left out.
    std::vector<FileFacts> files() const;
    // The facts of one file; nothing when it is missing; refused when it is not a regular file.
    std::optional<FileFacts> stat(const QString& name) const;
    // A descriptor for reading, owned by the caller.
    int openRead(const QString& name) const;
    // A descriptor for writing (created 0600 when missing), appending or truncating; the caller
    // owns it.
    int openWrite(const QString& name, bool append) const;
    void rename(const QString& from, const QString& to) const;
    // False when the file was missing.
    bool remove(const QString& name) const;
    // Sets the modification time to now.
    void touch(const QString& name) const;

private:
    ItsmSubFolder(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    QString path_;
};
