#pragma once
// A JSON-Lines source of Endpoint Security events, for the run script and benchmarks.
//
// Each line is one event object. "type" names the event type without its ES_EVENT_TYPE_ prefix
// (one of the 22 the daemon subscribes to). "process" is the initiating process, optional:
//   {"path": "/Applications/X.app/Contents/MacOS/X", "pid": 42, "ppid": 1, "uid": 501,
//    "team_id": "T", "signing_id": "com.x", "platform_binary": false, "es_client": false}
// only "path" is required in a process. "start_time" (whole seconds since 1970) is the process's
// start; without it a live process with that pid gives its own start (processStartTime), as the
// kernel would, and a pid nothing runs under gives 0.
// A file is a path string or {"path", "size", "inode"}.
// Per type (required members first, optional ones in brackets):
//   AUTH_EXEC, NOTIFY_EXEC  "target" (process) [ "args", "env" (string arrays), "cwd" (file) ]
//   AUTH_OPEN               "file" [ "fflag" (number, default 1 = FREAD) ]
//   AUTH_MOUNT              "from", "on" [ "fstype", "flags" ]
//   AUTH_RENAME, NOTIFY_RENAME  "source" and either "existing" (file) or "dir" (file) + "name"
//   AUTH_SIGNAL             "sig" [ "target" (process) ]
//   AUTH_UNLINK, AUTH_TRUNCATE, AUTH_SETATTRLIST, AUTH_SETACL  "target"
//   NOTIFY_EXIT             [ "stat" ]
//   NOTIFY_CLOSE            "target" [ "modified" ]
//   AUTH_LINK, AUTH_CLONE   "source", "dir", "name"
//   AUTH_CREATE             either "existing" or "dir" + "name" [ "mode" ]
//   AUTH_SETEXTATTR         "target", "extattr"
//   AUTH_SETFLAGS           "target", "flags"
//   AUTH_SETMODE            "target", "mode"
//   AUTH_SETOWNER           "target", "uid", "gid"
//   AUTH_EXCHANGEDATA       "file1", "file2"
//   AUTH_IOKIT_OPEN         "class" [ "client_type" ]
// [ "thread" (number) ] names the thread for every type.
// A line that is no JSON object, names an unknown type or lacks a required member is skipped
// with a warning; a path longer than the platform's limit is cut and marked truncated. Blank
// lines are ignored.

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/es/EndpointSecuritySimulator.h"
#include "platform/es/MessageStorage.h"
#include "platform/es/SimulatorOutcome.h"

namespace platform::es {

struct ParsedReplayLine {
    std::optional<MessageStorage> message;  // empty when the line was refused
    std::string error;                      // why it was refused
};

ParsedReplayLine parseReplayLine(std::string_view line);

// One JSON object per outcome: seq, global_seq, type, action, answer ("auth", "flags" or
// "none"), result ("allow"/"deny") or flags, answered, latency_us, deadline_met, refused.
std::string outcomeJsonLine(const SimulatorOutcome& outcome);

// The name of one of the 22 replayable types ("AUTH_OPEN"), or an empty text.
std::string_view replayTypeName(es_event_type_t type);

struct ReplayTarget {
    std::function<Delivery(const es_message_t&)> deliver;
    std::function<void(const std::string&)> warn;
    std::function<void()> countSkipped;
};

// Delivers every good line of `inputPath` in order and appends the outcome of each delivered one
// to `outcomesPath` (no file when empty). Stops early when `stop` is requested.
void replayFile(const std::string& inputPath, const std::string& outcomesPath, const ReplayTarget& target,
                std::stop_token stop);

}  // namespace platform::es
