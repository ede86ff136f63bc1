/*
 * Assembles Endpoint Security messages in two phases. Factories and setters write plain numbers
 * straight into a draft message and keep files, processes and strings as builder values in slots
 * that several event types share. `build` then copies the draft, picks by event type which slots
 * become records, and wires their pointers through a `Scratch` that lives for that one call.
 * `MessageStorage::copyOf` takes the finished tree before the scratch dies. A new event type needs
 * a factory, a case in `build` if its body holds pointers, and an entry in `actionOf` if it is a
 * notification.
 */
#include "platform/es/EsMessageBuilder.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/es/MacosNumbers.h"

namespace platform::es {

namespace {

// Notifications are listed by name and everything else falls to AUTH, so a notification type
// missing from the list would be labelled as a message that awaits an answer.
es_action_type_t actionOf(es_event_type_t type) {
    switch (type) {
        case ES_EVENT_TYPE_NOTIFY_EXEC:
        case ES_EVENT_TYPE_NOTIFY_CLOSE:
        case ES_EVENT_TYPE_NOTIFY_EXIT:
        case ES_EVENT_TYPE_NOTIFY_RENAME:
            return ES_ACTION_TYPE_NOTIFY;
        default:
            return ES_ACTION_TYPE_AUTH;
    }
}

// Cuts the text to leave room for the terminator: with a capacity of 16, a 20-character name keeps
// its first 15 characters and the zero goes to index 15. Capacity must be at least 1, since
// `capacity - 1` is unsigned.
void copyName(char* destination, std::size_t capacity, const std::string& text) {
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

// Records made while building one message; deques keep every element where it was made.
struct Scratch {
    // Tokens point into these strings. A short string may hold its characters inside the object
    // itself, so a container that moved its elements while growing would leave earlier tokens
    // dangling.
    std::deque<std::string> texts;
    std::deque<es_file_t> files;
    std::deque<es_process_t> processes;
    // Unlike the deques, these vectors may move their elements as they grow, so take their
    // `data()` only after the last push.
    std::vector<es_string_token_t> args;
    std::vector<es_string_token_t> env;

    // Keeps its own copy of the text and points the token at that copy, so a temporary may be
    // passed in. The length excludes the terminating zero that `c_str()` adds.
    es_string_token_t token(const std::string& text) {
        const std::string& kept = texts.emplace_back(text);
        return {kept.size(), kept.c_str()};
    }

    // Makes a new record on each call, even for the same source, and returns a pointer that holds
    // until the scratch is destroyed.
    es_file_t* file(const FileBuilder& source) {
        es_file_t& record = files.emplace_back();
        record.stat = source.stat();
        // A path of exactly `kPathMax` bytes is kept whole and unmarked; one byte more and it is
        // cut to `kPathMax` and flagged.
        const bool tooLong = source.path().size() > macos::kPathMax;
        record.path = token(tooLong ? source.path().substr(0, macos::kPathMax) : source.path());
        record.path_truncated = tooLong;
        return &record;
    }

    // Carries an unset slot over as a null pointer, which is how the records express an absent
    // file.
    es_file_t* file(const std::optional<FileBuilder>& source) { return source ? file(*source) : nullptr; }

    // Starts from the builder's scalars and fills in what they leave empty: the audit token packed
    // from the identity, the file pointers and the two signing strings. An unset source gives
    // null.
    es_process_t* process(const std::optional<ProcessBuilder>& source) {
        if (!source) return nullptr;
        es_process_t& record = processes.emplace_back(source->scalars());
        record.audit_token = makeAuditToken(source->identity());
        record.executable = file(source->executable());
        // The terminal is optional, so this picks the overload that can return null; the
        // executable above is always present.
        record.tty = file(source->terminal());
        // An unset id has a null data pointer, while an id set to an empty string has length 0 and
        // a non-null pointer. The team id below follows the same rule.
        record.signing_id = source->signingIdText() ? token(*source->signingIdText()) : es_string_token_t{0, nullptr};
        record.team_id = source->teamIdText() ? token(*source->teamIdText()) : es_string_token_t{0, nullptr};
        return &record;
    }

    // Same convention as the signing strings: unset text becomes a zero-length token with null
    // data.
    es_string_token_t name(const std::optional<std::string>& text) {
        return text ? token(*text) : es_string_token_t{0, nullptr};
    }
};

}  // namespace

// ---- files and processes -----------------------------------------------------------------

FileBuilder::FileBuilder(std::string path) : path_(std::move(path)) {
    // Octal 0100000 marks a regular file and 0644 gives its permissions; the status fields not set
    // here stay zero.
    stat_.st_mode = 0100644;
    stat_.st_nlink = 1;
    stat_.st_blksize = 4096;
}
// Lets a string literal stand directly for a file: going through `std::string` would take two
// user-defined conversions, and C++ applies only one implicitly. A null pointer becomes an empty
// path.
FileBuilder::FileBuilder(const char* path) : FileBuilder(std::string(path == nullptr ? "" : path)) {}

FileBuilder& FileBuilder::size(std::int64_t bytes) {
    stat_.st_size = bytes;
    // Counts 512-byte blocks, rounded up: 0 bytes give 0 blocks, 1 and 512 give 1, and 513 gives
    // (513 + 511) / 512 = 2.
    stat_.st_blocks = (bytes + 511) / 512;
    return *this;
}
FileBuilder& FileBuilder::inode(std::uint64_t number) {
    stat_.st_ino = number;
    return *this;
}
FileBuilder& FileBuilder::mode(std::uint16_t mode) {
    // Replaces the whole word, file type bits included. A directory needs 0040755, for instance; a
    // bare 0755 would drop the regular-file bit set by the constructor.
    stat_.st_mode = mode;
    return *this;
}
FileBuilder& FileBuilder::owner(std::uint32_t uid, std::uint32_t gid) {
    stat_.st_uid = uid;
    stat_.st_gid = gid;
    return *this;
}
FileBuilder& FileBuilder::fileFlags(std::uint32_t stFlags) {
    stat_.st_flags = stFlags;
    return *this;
}

ProcessBuilder::ProcessBuilder(FileBuilder executable) : executable_(std::move(executable)) {
    // The pid lives in the identity, not in the scalars, because the finished record carries it
    // only inside the audit token. User and group ids stay 0 until set, which means root.
    identity_.pid = 1;
    scalars_.ppid = 1;
    scalars_.original_ppid = 1;
}

ProcessBuilder& ProcessBuilder::pid(pid_t pid) {
    identity_.pid = pid;
    return *this;
}
ProcessBuilder& ProcessBuilder::ppid(pid_t ppid) {
    scalars_.ppid = ppid;
    // Both parent fields move together, so the process looks as if it still has the parent it
    // started with.
    scalars_.original_ppid = ppid;
    return *this;
}
ProcessBuilder& ProcessBuilder::users(uid_t ruid, uid_t euid) {
    identity_.ruid = ruid;
    identity_.euid = euid;
    return *this;
}
ProcessBuilder& ProcessBuilder::groups(gid_t rgid, gid_t egid) {
    identity_.rgid = rgid;
    identity_.egid = egid;
    return *this;
}
ProcessBuilder& ProcessBuilder::teamId(std::string team) {
    teamId_ = std::move(team);
    return *this;
}
ProcessBuilder& ProcessBuilder::signingId(std::string signingId) {
    signingId_ = std::move(signingId);
    return *this;
}
ProcessBuilder& ProcessBuilder::platformBinary(bool value) {
    scalars_.is_platform_binary = value;
    return *this;
}
ProcessBuilder& ProcessBuilder::esClient(bool value) {
    scalars_.is_es_client = value;
    return *this;
}
ProcessBuilder& ProcessBuilder::codesigningFlags(std::uint32_t flags) {
    scalars_.codesigning_flags = flags;
    return *this;
}
ProcessBuilder& ProcessBuilder::cdhash(const std::array<std::uint8_t, kEsCdhashLength>& hash) {
    // The array parameter fixes the length at `kEsCdhashLength`, so the copy exactly fills the
    // field.
    std::copy(hash.begin(), hash.end(), scalars_.cdhash);
    return *this;
}
ProcessBuilder& ProcessBuilder::tty(FileBuilder terminal) {
    tty_ = std::move(terminal);
    return *this;
}
ProcessBuilder& ProcessBuilder::startTime(std::int64_t secondsSince1970) {
    // Changes the seconds only; the microseconds keep their value, which is 0 on a fresh builder.
    // Use the `timeval` overload to set both.
    scalars_.start_time.tv_sec = secondsSince1970;
    return *this;
}
ProcessBuilder& ProcessBuilder::startTime(timeval started) {
    scalars_.start_time = started;
    return *this;
}
ProcessBuilder& ProcessBuilder::groupAndSession(pid_t groupId, pid_t sessionId) {
    scalars_.group_id = groupId;
    scalars_.session_id = sessionId;
    return *this;
}

// ---- messages ------------------------------------------------------------------------------

EsMessageBuilder::EsMessageBuilder(es_event_type_t type)
    : initiator_(ProcessBuilder("/sbin/launchd").platformBinary().signingId("com.apple.xpc.launchd")) {
    // The type decides which member of the event union is in use, so each factory passes its type
    // here before it writes any event field.
    draft_.event_type = type;
    draft_.action_type = actionOf(type);
}

EsMessageBuilder EsMessageBuilder::exec(ProcessBuilder target) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_EXEC);
    builder.targetProcess_ = std::move(target);
    // The draft starts zeroed, and 0 is a valid descriptor number; -1 cannot be mistaken for one.
    builder.draft_.event.exec.last_fd = -1;
    return builder;
}

EsMessageBuilder EsMessageBuilder::open(FileBuilder file) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_OPEN);
    builder.fileA_ = std::move(file);
    // Opens count as read-only until `flags` replaces this value.
    builder.draft_.event.open.fflag = macos::kFRead;
    return builder;
}

EsMessageBuilder EsMessageBuilder::mount(std::string mountedFrom, std::string mountedOn, std::string fsType) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_MOUNT);
    // The names go into fixed arrays inside the builder's own `statfs_`; `build` points the event
    // at that record instead of making one in the scratch. Names too long for their array are cut
    // by `copyName`.
    copyName(builder.statfs_.f_mntfromname, sizeof(builder.statfs_.f_mntfromname), mountedFrom);
    copyName(builder.statfs_.f_mntonname, sizeof(builder.statfs_.f_mntonname), mountedOn);
    copyName(builder.statfs_.f_fstypename, sizeof(builder.statfs_.f_fstypename), fsType);
    return builder;
}

EsMessageBuilder EsMessageBuilder::renameToExisting(FileBuilder source, FileBuilder existing) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_RENAME);
    builder.fileA_ = std::move(source);
    // The second slot holds the file being replaced here but the directory in `renameToNewPath`;
    // `destination_type` tells `build` which of the two it is.
    builder.fileB_ = std::move(existing);
    builder.draft_.event.rename.destination_type = ES_DESTINATION_TYPE_EXISTING_FILE;
    return builder;
}

EsMessageBuilder EsMessageBuilder::renameToNewPath(FileBuilder source, FileBuilder dir, std::string filename) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_RENAME);
    builder.fileA_ = std::move(source);
    builder.fileB_ = std::move(dir);
    builder.name_ = std::move(filename);
    builder.draft_.event.rename.destination_type = ES_DESTINATION_TYPE_NEW_PATH;
    return builder;
}

EsMessageBuilder EsMessageBuilder::signal(int sig) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SIGNAL);
    builder.draft_.event.signal.sig = sig;
    return builder;
}

EsMessageBuilder EsMessageBuilder::unlink(FileBuilder target) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_UNLINK);
    // The parent directory stays null in the message unless `parentDir` fills the second slot.
    builder.fileA_ = std::move(target);
    return builder;
}

EsMessageBuilder EsMessageBuilder::exit(int status) {
    EsMessageBuilder builder(ES_EVENT_TYPE_NOTIFY_EXIT);
    // The status is the whole event body, so it is complete in the draft and `build` has nothing
    // to add.
    builder.draft_.event.exit.stat = status;
    return builder;
}

EsMessageBuilder EsMessageBuilder::close(FileBuilder target, bool modified) {
    EsMessageBuilder builder(ES_EVENT_TYPE_NOTIFY_CLOSE);
    builder.fileA_ = std::move(target);
    builder.draft_.event.close.modified = modified;
    return builder;
}

EsMessageBuilder EsMessageBuilder::truncate(FileBuilder target) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_TRUNCATE);
    builder.fileA_ = std::move(target);
    return builder;
}

EsMessageBuilder EsMessageBuilder::link(FileBuilder source, FileBuilder targetDir, std::string targetFilename) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_LINK);
    builder.fileA_ = std::move(source);
    builder.fileB_ = std::move(targetDir);
    builder.name_ = std::move(targetFilename);
    return builder;
}

EsMessageBuilder EsMessageBuilder::createExisting(FileBuilder existing) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_CREATE);
    // The existing file sits in the first slot, unlike in `renameToExisting`, because a create has
    // no source file.
    builder.fileA_ = std::move(existing);
    builder.draft_.event.create.destination_type = ES_DESTINATION_TYPE_EXISTING_FILE;
    return builder;
}

EsMessageBuilder EsMessageBuilder::createNewPath(FileBuilder dir, std::string filename, mode_t mode) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_CREATE);
    builder.fileB_ = std::move(dir);
    builder.name_ = std::move(filename);
    builder.draft_.event.create.destination_type = ES_DESTINATION_TYPE_NEW_PATH;
    // Written into the draft now and kept by `build`, which later sets only the directory and file
    // name beside it.
    builder.draft_.event.create.destination.new_path.mode = mode;
    return builder;
}

EsMessageBuilder EsMessageBuilder::setattrlist(FileBuilder target) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETATTRLIST);
    builder.fileA_ = std::move(target);
    return builder;
}

EsMessageBuilder EsMessageBuilder::setextattr(FileBuilder target, std::string attribute) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETEXTATTR);
    builder.fileA_ = std::move(target);
    // The shared name slot carries the attribute name here; in the link, clone, create and rename
    // factories it is a file name.
    builder.name_ = std::move(attribute);
    return builder;
}

EsMessageBuilder EsMessageBuilder::setflags(FileBuilder target, std::uint32_t flags) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETFLAGS);
    builder.fileA_ = std::move(target);
    builder.draft_.event.setflags.flags = flags;
    return builder;
}

EsMessageBuilder EsMessageBuilder::setmode(FileBuilder target, mode_t mode) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETMODE);
    builder.fileA_ = std::move(target);
    builder.draft_.event.setmode.mode = mode;
    return builder;
}

EsMessageBuilder EsMessageBuilder::setowner(FileBuilder target, uid_t uid, gid_t gid) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETOWNER);
    builder.fileA_ = std::move(target);
    builder.draft_.event.setowner.uid = uid;
    builder.draft_.event.setowner.gid = gid;
    return builder;
}

EsMessageBuilder EsMessageBuilder::clone(FileBuilder source, FileBuilder targetDir, std::string targetName) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_CLONE);
    builder.fileA_ = std::move(source);
    builder.fileB_ = std::move(targetDir);
    builder.name_ = std::move(targetName);
    return builder;
}

EsMessageBuilder EsMessageBuilder::exchangedata(FileBuilder file1, FileBuilder file2) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_EXCHANGEDATA);
    builder.fileA_ = std::move(file1);
    builder.fileB_ = std::move(file2);
    return builder;
}

EsMessageBuilder EsMessageBuilder::setacl(FileBuilder target, es_set_or_clear_t setOrClear) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_SETACL);
    builder.fileA_ = std::move(target);
    builder.draft_.event.setacl.set_or_clear = setOrClear;
    return builder;
}

EsMessageBuilder EsMessageBuilder::iokitOpen(std::string userClientClass, std::uint32_t userClientType) {
    EsMessageBuilder builder(ES_EVENT_TYPE_AUTH_IOKIT_OPEN);
    builder.name_ = std::move(userClientClass);
    builder.draft_.event.iokit_open.user_client_type = userClientType;
    return builder;
}

EsMessageBuilder& EsMessageBuilder::asNotification() {
    // Only exec and rename are switched; other types pass through unchanged. Both forms of an
    // event use the same union member, so fields set before this call stay valid.
    if (draft_.event_type == ES_EVENT_TYPE_AUTH_EXEC) draft_.event_type = ES_EVENT_TYPE_NOTIFY_EXEC;
    if (draft_.event_type == ES_EVENT_TYPE_AUTH_RENAME) draft_.event_type = ES_EVENT_TYPE_NOTIFY_RENAME;
    // Derived again from the new type, so that the action never disagrees with the event.
    draft_.action_type = actionOf(draft_.event_type);
    return *this;
}

EsMessageBuilder& EsMessageBuilder::process(ProcessBuilder initiator) {
    initiator_ = std::move(initiator);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::noProcess() {
    // Makes `build` leave the message's process pointer null, in place of the default launchd.
    initiator_.reset();
    return *this;
}
EsMessageBuilder& EsMessageBuilder::thread(std::uint64_t threadId) {
    threadId_ = threadId;
    return *this;
}
EsMessageBuilder& EsMessageBuilder::flags(std::int32_t fflag) {
    // Writes into the event union at once, so call it only on an open message; on another type it
    // would overwrite bytes of that event's own fields.
    draft_.event.open.fflag = fflag;
    return *this;
}
EsMessageBuilder& EsMessageBuilder::mountFlags(std::uint32_t statfsFlags) {
    statfs_.f_flags = statfsFlags;
    return *this;
}
EsMessageBuilder& EsMessageBuilder::signalTarget(ProcessBuilder target) {
    // Shares its slot with the target of `exec`, so calling this on an exec message replaces the
    // process being executed.
    targetProcess_ = std::move(target);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::parentDir(FileBuilder dir) {
    fileB_ = std::move(dir);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::args(std::vector<std::string> arguments) {
    args_ = std::move(arguments);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::env(std::vector<std::string> entries) {
    env_ = std::move(entries);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::fd(std::int32_t fd, std::uint32_t fdtype, std::uint64_t pipeId) {
    // Zeroed first, so the pipe id is defined for descriptors of other kinds too.
    es_fd_t record{};
    record.fd = fd;
    record.fdtype = fdtype;
    record.pipe.pipe_id = pipeId;
    // Each call appends one descriptor in call order, whereas `args` and `env` replace their whole
    // list.
    fds_.push_back(record);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::script(FileBuilder script) {
    script_ = std::move(script);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::cwd(FileBuilder cwd) {
    cwd_ = std::move(cwd);
    return *this;
}
EsMessageBuilder& EsMessageBuilder::lastFd(int fd) {
    // Like `flags`, this writes straight into the event union and belongs on exec messages only.
    draft_.event.exec.last_fd = fd;
    return *this;
}

// Leaves the builder unchanged, so it can be called repeatedly or between further setters; each
// call makes its records anew.
MessageStorage EsMessageBuilder::build() const {
    Scratch scratch;
    es_message_t message = draft_;
    // Declared outside the `if` below because the message may point to it until the copy at the
    // end.
    es_thread_t thread{};
    message.process = scratch.process(initiator_);
    // Tests whether an id was given, not its value, so a thread id of 0 still produces a thread
    // record.
    if (threadId_) {
        thread.thread_id = *threadId_;
        message.thread = &thread;
    }
    // Refers to the local copy, so the pointers set below never reach the draft.
    es_events_t& event = message.event;
    switch (message.event_type) {
        case ES_EVENT_TYPE_AUTH_EXEC:
        case ES_EVENT_TYPE_NOTIFY_EXEC:
            // The exec target, script and working directory are each null when their slot is
            // unset.
            event.exec.target = scratch.process(targetProcess_);
            event.exec.script = scratch.file(script_);
            event.exec.cwd = scratch.file(cwd_);
            for (const std::string& arg : args_) scratch.args.push_back(scratch.token(arg));
            for (const std::string& entry : env_) scratch.env.push_back(scratch.token(entry));
            // Taken only once the loop has pushed every argument, since a later push could move
            // the array. With no arguments the count is 0 and the pointer must not be read.
            event.exec.args = scratch.args.data();
            event.exec.arg_count = static_cast<std::uint32_t>(scratch.args.size());
            event.exec.envs = scratch.env.data();
            event.exec.env_count = static_cast<std::uint32_t>(scratch.env.size());
            // Points into the builder's own vector; descriptors hold no pointers, so they need no
            // scratch records.
            event.exec.fds = fds_.data();
            event.exec.fd_count = static_cast<std::uint32_t>(fds_.size());
            break;
        case ES_EVENT_TYPE_AUTH_OPEN:
            event.open.file = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_MOUNT:
            event.mount.statfs = const_cast<macos_statfs_t*>(&statfs_);  // copied below, never written
            break;
        case ES_EVENT_TYPE_AUTH_RENAME:
        case ES_EVENT_TYPE_NOTIFY_RENAME:
            event.rename.source = scratch.file(fileA_);
            // Only one side of the destination union may be filled: the members overlap, and
            // writing both would corrupt the first.
            if (event.rename.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                event.rename.destination.existing_file = scratch.file(fileB_);
            } else {
                event.rename.destination.new_path.dir = scratch.file(fileB_);
                event.rename.destination.new_path.filename = scratch.name(name_);
            }
            break;
        case ES_EVENT_TYPE_AUTH_SIGNAL:
            // Null when `signalTarget` was never called.
            event.signal.target = scratch.process(targetProcess_);
            break;
        case ES_EVENT_TYPE_AUTH_UNLINK:
            event.unlink.target = scratch.file(fileA_);
            event.unlink.parent_dir = scratch.file(fileB_);
            break;
        case ES_EVENT_TYPE_NOTIFY_CLOSE:
            event.close.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_TRUNCATE:
            event.truncate.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_LINK:
            event.link.source = scratch.file(fileA_);
            event.link.target_dir = scratch.file(fileB_);
            event.link.target_filename = scratch.name(name_);
            break;
        case ES_EVENT_TYPE_AUTH_CREATE:
            if (event.create.destination_type == ES_DESTINATION_TYPE_EXISTING_FILE) {
                event.create.destination.existing_file = scratch.file(fileA_);
            } else {
                // Sets these two fields one by one, not the whole `new_path` struct, so the mode
                // that `createNewPath` stored in the draft survives.
                event.create.destination.new_path.dir = scratch.file(fileB_);
                event.create.destination.new_path.filename = scratch.name(name_);
            }
            break;
        case ES_EVENT_TYPE_AUTH_SETATTRLIST:
            event.setattrlist.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_SETEXTATTR:
            event.setextattr.target = scratch.file(fileA_);
            event.setextattr.extattr = scratch.name(name_);
            break;
        case ES_EVENT_TYPE_AUTH_SETFLAGS:
            event.setflags.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_SETMODE:
            event.setmode.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_SETOWNER:
            event.setowner.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_CLONE:
            event.clone.source = scratch.file(fileA_);
            event.clone.target_dir = scratch.file(fileB_);
            event.clone.target_name = scratch.name(name_);
            break;
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA:
            event.exchangedata.file1 = scratch.file(fileA_);
            event.exchangedata.file2 = scratch.file(fileB_);
            break;
        case ES_EVENT_TYPE_AUTH_SETACL:
            event.setacl.target = scratch.file(fileA_);
            break;
        case ES_EVENT_TYPE_AUTH_IOKIT_OPEN:
            event.iokit_open.user_client_class = scratch.name(name_);
            break;
        // Exit events end up here: their status came along with the draft and they have no
        // pointers to wire.
        default:
            break;
    }
    // The message still points into the scratch, the local thread record and this builder. The
    // first two die on return, so the copy has to be made here, while all of them are alive.
    return MessageStorage::copyOf(message);
}

}  // namespace platform::es
