#pragma once
// Record shapes of Endpoint Security messages. They are plain C-like structs read through
// pointers, as on the target system: an absent file, process, script, terminal or thread is a
// null pointer. The service owns every record a message points to; a handler copies what it
// needs to keep beyond its call (or retains the message).
//
// File status and file-system records carry the target system's fields (birth time, `st_flags`,
// `st_gen`, `f_mntfromname`) under names of their own so they never clash with Linux's
// <sys/stat.h> and <sys/statfs.h>.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include <sys/time.h>
#include <sys/types.h>

#include "platform/es/EsTypes.h"

// A byte string that is not necessarily zero-terminated.
struct es_string_token_t {
    std::size_t length;
    const char* data;
};

// File status as the target system reports it.
struct macos_stat_t {
    std::int32_t st_dev;
    std::uint16_t st_mode;
    std::uint16_t st_nlink;
    std::uint64_t st_ino;
    std::uint32_t st_uid;
    std::uint32_t st_gid;
    std::int32_t st_rdev;
    timespec st_atimespec;
    timespec st_mtimespec;
    timespec st_ctimespec;
    timespec st_birthtimespec;
    std::int64_t st_size;
    std::int64_t st_blocks;
    std::int32_t st_blksize;
    std::uint32_t st_flags;
    std::uint32_t st_gen;
};

inline constexpr std::size_t kMacosFsTypeNameLength = 16;
inline constexpr std::size_t kMacosMountNameLength = 1024;

// A mounted (or about to be mounted) file system as the target system reports it.
struct macos_statfs_t {
    std::uint32_t f_bsize;
    std::int32_t f_iosize;
    std::uint64_t f_blocks;
    std::uint64_t f_bfree;
    std::uint64_t f_bavail;
    std::uint64_t f_files;
    std::uint64_t f_ffree;
    std::uint32_t f_owner;
    std::uint32_t f_type;
    std::uint32_t f_flags;  // macos::kMntRdOnly and others
    std::uint32_t f_fssubtype;
    char f_fstypename[kMacosFsTypeNameLength];
    char f_mntonname[kMacosMountNameLength];
    char f_mntfromname[kMacosMountNameLength];
};

// Attribute selection of a setattrlist call.
struct macos_attrlist_t {
    std::uint16_t bitmapcount;
    std::uint16_t reserved;
    std::uint32_t commonattr;
    std::uint32_t volattr;
    std::uint32_t dirattr;
    std::uint32_t fileattr;
    std::uint32_t forkattr;
};

// An access-control list; only ever handled by pointer.
struct macos_acl;

// Kernel-attested identity of a process. Read it through the accessors below.
struct audit_token_t {
    unsigned int val[8];
};

inline pid_t audit_token_to_pid(audit_token_t token) { return static_cast<pid_t>(token.val[5]); }
inline uid_t audit_token_to_auid(audit_token_t token) { return token.val[0]; }
inline uid_t audit_token_to_euid(audit_token_t token) { return token.val[1]; }
inline gid_t audit_token_to_egid(audit_token_t token) { return token.val[2]; }
inline uid_t audit_token_to_ruid(audit_token_t token) { return token.val[3]; }
inline gid_t audit_token_to_rgid(audit_token_t token) { return token.val[4]; }
inline int audit_token_to_asid(audit_token_t token) { return static_cast<int>(token.val[6]); }
inline int audit_token_to_pidversion(audit_token_t token) { return static_cast<int>(token.val[7]); }

namespace platform::es {

struct AuditIdentity {
    pid_t pid = 0;
    uid_t ruid = 0;
    uid_t euid = 0;
    gid_t rgid = 0;
    gid_t egid = 0;
    uid_t auid = 0;
    int asid = 0;
    int pidversion = 0;
};

// The token the kernel would attest for this identity.
inline audit_token_t makeAuditToken(const AuditIdentity& who) {
    audit_token_t token{};
    token.val[0] = who.auid;
    token.val[1] = who.euid;
    token.val[2] = who.egid;
    token.val[3] = who.ruid;
    token.val[4] = who.rgid;
    token.val[5] = static_cast<unsigned int>(who.pid);
    token.val[6] = static_cast<unsigned int>(who.asid);
    token.val[7] = static_cast<unsigned int>(who.pidversion);
    return token;
}

}  // namespace platform::es

struct es_file_t {
    es_string_token_t path;
    bool path_truncated;  // the path was longer than the platform hands over
    macos_stat_t stat;
};

inline constexpr std::size_t kEsCdhashLength = 20;

struct es_process_t {
    audit_token_t audit_token;
    pid_t ppid;
    pid_t original_ppid;
    pid_t group_id;
    pid_t session_id;
    std::uint32_t codesigning_flags;  // CS_* bits
    bool is_platform_binary;
    bool is_es_client;
    std::uint8_t cdhash[kEsCdhashLength];
    es_string_token_t signing_id;
    es_string_token_t team_id;
    es_file_t* executable;
    es_file_t* tty;  // null without a controlling terminal (version 2 and later)
    timeval start_time;  // version 3 and later
    audit_token_t responsible_audit_token;  // version 4 and later
    audit_token_t parent_audit_token;       // version 4 and later
};

struct es_thread_t {
    std::uint64_t thread_id;
};

// One open descriptor of a process that execs; `pipe` is meaningful for pipes (fdtype 6).
struct es_fd_t {
    std::int32_t fd;
    std::uint32_t fdtype;
    union {
        struct {
            std::uint64_t pipe_id;
        } pipe;
    };
};

// ---- event records -----------------------------------------------------------------------

struct es_event_exec_t {
    es_process_t* target;
    es_file_t* script;  // null unless a script is run (version 2 and later)
    es_file_t* cwd;     // version 3 and later
    int last_fd;        // version 4 and later
    // Arguments, environment and descriptors: read them with es_exec_arg and the other
    // accessors below, never directly.
    const es_string_token_t* args;
    std::uint32_t arg_count;
    const es_string_token_t* envs;
    std::uint32_t env_count;
    const es_fd_t* fds;
    std::uint32_t fd_count;
};

std::uint32_t es_exec_arg_count(const es_event_exec_t* event);
es_string_token_t es_exec_arg(const es_event_exec_t* event, std::uint32_t index);
std::uint32_t es_exec_env_count(const es_event_exec_t* event);
es_string_token_t es_exec_env(const es_event_exec_t* event, std::uint32_t index);
std::uint32_t es_exec_fd_count(const es_event_exec_t* event);
const es_fd_t* es_exec_fd(const es_event_exec_t* event, std::uint32_t index);

struct es_event_open_t {
    std::int32_t fflag;  // macos::kFRead, macos::kFWrite
    es_file_t* file;
};

struct es_event_mount_t {
    macos_statfs_t* statfs;
};

struct es_event_rename_t {
    es_file_t* source;
    es_destination_type_t destination_type;
    union {
        es_file_t* existing_file;
        struct {
            es_file_t* dir;
            es_string_token_t filename;
        } new_path;
    } destination;
};

struct es_event_signal_t {
    int sig;  // a target-system number: macos::kSigKill and the others
    es_process_t* target;
};

struct es_event_unlink_t {
    es_file_t* target;
    es_file_t* parent_dir;
};

struct es_event_exit_t {
    int stat;
};

struct es_event_close_t {
    bool modified;
    es_file_t* target;
};

struct es_event_truncate_t {
    es_file_t* target;
};

struct es_event_link_t {
    es_file_t* source;
    es_file_t* target_dir;
    es_string_token_t target_filename;
};

struct es_event_create_t {
    es_destination_type_t destination_type;
    union {
        es_file_t* existing_file;
        struct {
            es_file_t* dir;
            es_string_token_t filename;
            mode_t mode;
        } new_path;
    } destination;
};

struct es_event_setattrlist_t {
    macos_attrlist_t attrlist;
    es_file_t* target;
};

struct es_event_setextattr_t {
    es_file_t* target;
    es_string_token_t extattr;
};

struct es_event_setflags_t {
    std::uint32_t flags;
    es_file_t* target;
};

struct es_event_setmode_t {
    mode_t mode;
    es_file_t* target;
};

struct es_event_setowner_t {
    uid_t uid;
    gid_t gid;
    es_file_t* target;
};

struct es_event_clone_t {
    es_file_t* source;
    es_file_t* target_dir;
    es_string_token_t target_name;
};

struct es_event_exchangedata_t {
    es_file_t* file1;
    es_file_t* file2;
};

struct es_event_setacl_t {
    es_file_t* target;
    es_set_or_clear_t set_or_clear;
    union {
        macos_acl* set;
    } acl;
};

struct es_event_iokit_open_t {
    std::uint32_t user_client_type;
    es_string_token_t user_client_class;
};

// The event body; which member is valid follows from the message's event_type (exec serves
// AUTH_EXEC and NOTIFY_EXEC, rename AUTH_RENAME and NOTIFY_RENAME). Starts zeroed, so every
// pointer in it is absent until set.
union es_events_t {
    es_events_t() { __builtin_memset(static_cast<void*>(this), 0, sizeof(*this)); }

    es_event_exec_t exec;
    es_event_open_t open;
    es_event_mount_t mount;
    es_event_rename_t rename;
    es_event_signal_t signal;
    es_event_unlink_t unlink;
    es_event_exit_t exit;
    es_event_close_t close;
    es_event_truncate_t truncate;
    es_event_link_t link;
    es_event_create_t create;
    es_event_setattrlist_t setattrlist;
    es_event_setextattr_t setextattr;
    es_event_setflags_t setflags;
    es_event_setmode_t setmode;
    es_event_setowner_t setowner;
    es_event_clone_t clone;
    es_event_exchangedata_t exchangedata;
    es_event_setacl_t setacl;
    es_event_iokit_open_t iokit_open;
};

// ---- the message ---------------------------------------------------------------------------

struct es_event_id_t {
    std::uint8_t reserved[32];
};

struct es_result_t {
    es_result_type_t result_type;
    union {
        es_auth_result_t auth;
        std::uint32_t flags;
        std::uint8_t reserved[32];
    } result;
};

struct es_message_t {
    std::uint32_t version = 0;
    timespec time{};             // wall-clock time of the event
    std::uint64_t mach_time = 0;  // mach_absolute_time() ticks
    std::uint64_t deadline = 0;   // mach ticks by which an AUTH message must be answered
    es_process_t* process = nullptr;  // the initiating process
    std::uint64_t seq_num = 0;        // per event type (version 2 and later)
    es_action_type_t action_type = ES_ACTION_TYPE_NOTIFY;
    union {
        es_event_id_t auth;
        es_result_t notify;
    } action{};
    es_event_type_t event_type = ES_EVENT_TYPE_AUTH_EXEC;
    es_events_t event;
    es_thread_t* thread = nullptr;      // version 4 and later; may be null
    std::uint64_t global_seq_num = 0;  // version 4 and later
};
