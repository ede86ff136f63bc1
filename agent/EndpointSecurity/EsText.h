#pragma once
// Texts of Endpoint Security records, where an absent record or string reads as the empty text.

#include <cstdint>
#include <string>

#include "dlp/FileIdentity.h"
#include "platform/es/EndpointSecurity.h"

inline std::string esText(const es_string_token_t& token) {
    return token.data != nullptr ? std::string(token.data, token.length) : std::string();
}

inline std::string esFilePath(const es_file_t* file) { return file != nullptr ? esText(file->path) : std::string(); }

inline std::string esExecutablePath(const es_process_t* process) {
    return process != nullptr ? esFilePath(process->executable) : std::string();
}

inline pid_t esPid(const es_process_t* process) {
    return process != nullptr ? audit_token_to_pid(process->audit_token) : 0;
}

// Whether a DLP decision has what it reads: the file's path and the initiating program's path.
inline bool hasFileAndProgramPaths(const es_file_t* file, const es_message_t& message) {
    const es_process_t* process = message.process;
    return file != nullptr && file->path.data != nullptr && process != nullptr && process->executable != nullptr &&
           process->executable->path.data != nullptr;
}

// Which file, and which version of it, a message's stat describes.
inline dlp::FileIdentity esFileIdentity(const macos_stat_t& stat) {
    return dlp::FileIdentity{static_cast<std::uint32_t>(stat.st_dev), stat.st_ino, stat.st_size,
                             static_cast<std::int64_t>(stat.st_mtimespec.tv_sec) * 1'000'000'000 +
                                 stat.st_mtimespec.tv_nsec};
}
