#pragma once
// Builders of Endpoint Security messages for tests and the replay source: one factory per
// subscribed event type, then fluent setters, e.g.
//
//     EsMessageBuilder::open("/Users/a/f.docx")
//         .flags(macos::kFRead | macos::kFWrite)
//         .process(ProcessBuilder("/Applications/X.app/Contents/MacOS/X").teamId("T").pid(42))
//         .build();
//
// Builders are plain values; `build` produces a message with storage of its own. The service
// stamps version, sequence numbers, times and deadline when it delivers, so builders leave them.
// Paths longer than the platform's limit are cut to it and marked truncated.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/es/EsRecords.h"
#include "platform/es/MessageStorage.h"

namespace platform::es {

class FileBuilder {
public:
    FileBuilder(std::string path);  // NOLINT: a path reads as a file
    FileBuilder(const char* path);  // NOLINT

    FileBuilder& size(std::int64_t bytes);
    FileBuilder& inode(std::uint64_t number);
    FileBuilder& mode(std::uint16_t mode);
    FileBuilder& owner(std::uint32_t uid, std::uint32_t gid);
    FileBuilder& fileFlags(std::uint32_t stFlags);

    const std::string& path() const { return path_; }
    const macos_stat_t& stat() const { return stat_; }

private:
    std::string path_;
    macos_stat_t stat_{};
};

class ProcessBuilder {
public:
    explicit ProcessBuilder(FileBuilder executable);

    ProcessBuilder& pid(pid_t pid);
    ProcessBuilder& ppid(pid_t ppid);
    ProcessBuilder& users(uid_t ruid, uid_t euid);
    ProcessBuilder& groups(gid_t rgid, gid_t egid);
    ProcessBuilder& teamId(std::string team);
    ProcessBuilder& signingId(std::string signingId);
    ProcessBuilder& platformBinary(bool value = true);
    ProcessBuilder& esClient(bool value = true);
    ProcessBuilder& codesigningFlags(std::uint32_t flags);
    ProcessBuilder& cdhash(const std::array<std::uint8_t, kEsCdhashLength>& hash);
    ProcessBuilder& tty(FileBuilder terminal);
    ProcessBuilder& startTime(std::int64_t secondsSince1970);
    ProcessBuilder& startTime(timeval started);
    ProcessBuilder& groupAndSession(pid_t groupId, pid_t sessionId);

    const FileBuilder& executable() const { return executable_; }
    const std::optional<std::string>& signingIdText() const { return signingId_; }
    const std::optional<std::string>& teamIdText() const { return teamId_; }
    const std::optional<FileBuilder>& terminal() const { return tty_; }
    // The record with its tokens and file pointers left empty; the message builder fills them.
    const es_process_t& scalars() const { return scalars_; }
    const AuditIdentity& identity() const { return identity_; }

private:
    FileBuilder executable_;
    std::optional<FileBuilder> tty_;
    std::optional<std::string> signingId_;
    std::optional<std::string> teamId_;
    AuditIdentity identity_;
    es_process_t scalars_{};
};

class EsMessageBuilder {
public:
    static EsMessageBuilder exec(ProcessBuilder target);
    static EsMessageBuilder open(FileBuilder file);
    static EsMessageBuilder mount(std::string mountedFrom, std::string mountedOn, std::string fsType = "apfs");
    static EsMessageBuilder renameToExisting(FileBuilder source, FileBuilder existing);
    static EsMessageBuilder renameToNewPath(FileBuilder source, FileBuilder dir, std::string filename);
    static EsMessageBuilder signal(int sig);  // no target until `signalTarget`
    static EsMessageBuilder unlink(FileBuilder target);
    static EsMessageBuilder exit(int status);
    static EsMessageBuilder close(FileBuilder target, bool modified);
    static EsMessageBuilder truncate(FileBuilder target);
    static EsMessageBuilder link(FileBuilder source, FileBuilder targetDir, std::string targetFilename);
    static EsMessageBuilder createExisting(FileBuilder existing);
    static EsMessageBuilder createNewPath(FileBuilder dir, std::string filename, mode_t mode = 0644);
    static EsMessageBuilder setattrlist(FileBuilder target);
    static EsMessageBuilder setextattr(FileBuilder target, std::string attribute);
    static EsMessageBuilder setflags(FileBuilder target, std::uint32_t flags);
    static EsMessageBuilder setmode(FileBuilder target, mode_t mode);
    static EsMessageBuilder setowner(FileBuilder target, uid_t uid, gid_t gid);
    static EsMessageBuilder clone(FileBuilder source, FileBuilder targetDir, std::string targetName);
    static EsMessageBuilder exchangedata(FileBuilder file1, FileBuilder file2);
    static EsMessageBuilder setacl(FileBuilder target, es_set_or_clear_t setOrClear = ES_SET);
    static EsMessageBuilder iokitOpen(std::string userClientClass, std::uint32_t userClientType = 0);

    // Exec and rename have a notification form (NOTIFY_EXEC, NOTIFY_RENAME).
    EsMessageBuilder& asNotification();

    // The initiating process; a builder starts with a plain one (pid 1, /sbin/launchd).
    EsMessageBuilder& process(ProcessBuilder initiator);
    EsMessageBuilder& noProcess();
    EsMessageBuilder& thread(std::uint64_t threadId);

    EsMessageBuilder& flags(std::int32_t fflag);                // open
    EsMessageBuilder& mountFlags(std::uint32_t statfsFlags);    // mount
    EsMessageBuilder& signalTarget(ProcessBuilder target);     // signal
    EsMessageBuilder& parentDir(FileBuilder dir);               // unlink
    EsMessageBuilder& args(std::vector<std::string> arguments);  // exec
    EsMessageBuilder& env(std::vector<std::string> entries);     // exec
    EsMessageBuilder& fd(std::int32_t fd, std::uint32_t fdtype, std::uint64_t pipeId = 0);  // exec
    EsMessageBuilder& script(FileBuilder script);                // exec
    EsMessageBuilder& cwd(FileBuilder cwd);                      // exec
    EsMessageBuilder& lastFd(int fd);                            // exec

    es_event_type_t type() const { return draft_.event_type; }
    MessageStorage build() const;

private:
    EsMessageBuilder(es_event_type_t type);

    es_message_t draft_;  // scalars only; pointers are made by build()
    std::optional<ProcessBuilder> initiator_;
    std::optional<std::uint64_t> threadId_;
    std::optional<ProcessBuilder> targetProcess_;  // exec target, signal target
    std::optional<FileBuilder> fileA_;  // the first file record of the event
    std::optional<FileBuilder> fileB_;  // the second (existing destination, directory, file2, parent)
    std::optional<std::string> name_;   // new name, attribute or user-client class
    macos_statfs_t statfs_{};
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<es_fd_t> fds_;
    std::optional<FileBuilder> script_;
    std::optional<FileBuilder> cwd_;
};

}  // namespace platform::es
