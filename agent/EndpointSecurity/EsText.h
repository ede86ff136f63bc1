#pragma once
// Texts of Endpoint Security records, where an absent record or string reads as the empty text.

#include <string>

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
