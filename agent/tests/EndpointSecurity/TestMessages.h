/*
 * Builds messages whose pointers lead into the object that holds them. The constructor fills the
 * header and a default initiating process; the chained setters then fill in the event, and the
 * caller has to pick the setter that matches the event type given at construction. Each string,
 * file and process is appended to a deque, whose elements stay in place as more are added at the
 * end. Pointers handed out earlier therefore stay valid until the object is destroyed.
 */
#pragma once
// Endpoint Security messages built by hand for router tests. The message points into storage the
// object owns, so it is built in place and never copied or moved.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/es/EndpointSecurity.h"

namespace router_test {

// An absent signing or team id becomes a token of length 0 with a null pointer. An empty string
// also has length 0, but its pointer is not null.
struct ProcessFacts {
    pid_t pid = 4242;
    uid_t ruid = 501;
    std::string path = "/Applications/Editor.app/Contents/MacOS/Editor";
    std::optional<std::string> signingId = "com.example.editor";
    std::optional<std::string> teamId;
    std::uint32_t codesigningFlags = 0;
    bool platformBinary = false;
    bool esClient = false;
};

class TestMessage {
public:
    explicit TestMessage(es_event_type_t type, es_action_type_t action = ES_ACTION_TYPE_AUTH) {
        message.version = 4;
        message.event_type = type;
        message.action_type = action;
        // Gives the message an initiator from the start; initiator() later points it at another
        // process, and this one stays in the deque unused.
        message.process = process(ProcessFacts{});
    }
    TestMessage(const TestMessage&) = delete;
    TestMessage& operator=(const TestMessage&) = delete;

    es_process_t* process(const ProcessFacts& facts) {
        es_process_t& p = processes_.emplace_back();
        p.audit_token = platform::es::makeAuditToken({.pid = facts.pid, .ruid = facts.ruid});
        p.codesigning_flags = facts.codesigningFlags;
        p.is_platform_binary = facts.platformBinary;
        p.is_es_client = facts.esClient;
        p.signing_id = facts.signingId ? token(*facts.signingId) : es_string_token_t{0, nullptr};
        p.team_id = facts.teamId ? token(*facts.teamId) : es_string_token_t{0, nullptr};
        p.executable = file(facts.path);
        return &p;
    }
    es_file_t* file(const std::string& path, std::int64_t size = 0) {
        es_file_t& f = files_.emplace_back();
        f.path = token(path);
        f.stat.st_size = size;
        return &f;
    }
    // The token points into the stored copy, so the caller's string may go away. In a vector,
    // growth would move the strings, and the characters of a short string move with it.
    es_string_token_t token(const std::string& text) {
        const std::string& kept = texts_.emplace_back(text);
        return {kept.size(), kept.data()};
    }

    TestMessage& initiator(const ProcessFacts& facts) {
        message.process = process(facts);
        return *this;
    }
    // AUTH_EXEC and NOTIFY_EXEC.
    TestMessage& execTarget(const ProcessFacts& facts, const std::vector<std::string>& arguments = {}) {
        message.event.exec.target = process(facts);
        for (const std::string& argument : arguments) args_.push_back(token(argument));
        // Taken after the last push_back, since a growing vector moves its elements. The list is
        // not cleared first, so call this once per message.
        message.event.exec.args = args_.data();
        message.event.exec.arg_count = static_cast<std::uint32_t>(args_.size());
        return *this;
    }
    TestMessage& open(const std::string& path, std::int32_t fflag, std::int64_t size = 2048) {
        message.event.open.fflag = fflag;
        message.event.open.file = file(path, size);
        return *this;
    }
    TestMessage& signal(int sig, std::optional<ProcessFacts> target) {
        message.event.signal.sig = sig;
        // Without a target the pointer is null, which lets a test send a signal that names no
        // process.
        message.event.signal.target = target ? process(*target) : nullptr;
        return *this;
    }

    es_message_t message;

private:
    std::deque<std::string> texts_;
    std::deque<es_file_t> files_;
    std::deque<es_process_t> processes_;
    std::vector<es_string_token_t> args_;
};

}  // namespace router_test
