/*
 * Builds a message whose process, file and text pointers all lead back into the same object, so a
 * test can pass &record.message as long as the record lives. The given uid serves as both real and
 * effective user.
 */
#pragma once
// An Endpoint Security process record for tests, owning the texts it points to.

#include <cstdint>
#include <string>

#include "platform/es/EndpointSecurity.h"

namespace sp_test {

struct EsProcessRecord {
    EsProcessRecord(pid_t pid, uid_t ruid, std::string executablePath, std::uint32_t codesigningFlags = 0,
                    std::string signingId = {}, std::string teamId = {})
        : path(std::move(executablePath)), signing(std::move(signingId)), team(std::move(teamId)) {
        // An empty text becomes length 0 with a null pointer, as with the two tokens below.
        file.path = {path.size(), path.empty() ? nullptr : path.data()};
        process.audit_token = platform::es::makeAuditToken({.pid = pid, .ruid = ruid, .euid = ruid});
        process.codesigning_flags = codesigningFlags;
        process.signing_id = {signing.size(), signing.empty() ? nullptr : signing.data()};
        process.team_id = {team.size(), team.empty() ? nullptr : team.data()};
        process.executable = &file;
        message.process = &process;
    }
    // A copy would keep pointers into the object it was copied from.
    EsProcessRecord(const EsProcessRecord&) = delete;
    EsProcessRecord& operator=(const EsProcessRecord&) = delete;

    std::string path;
    std::string signing;
    std::string team;
    es_file_t file{};
    es_process_t process{};
    es_message_t message;
};

}  // namespace sp_test
