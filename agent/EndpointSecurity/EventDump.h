#pragma once
// The verbose dump of one Endpoint Security message: header lines on the general log, the
// process, file and event details as indented detail lines in the system log. Runs on the
// delivery queue only.
//
// Environment values of an exec are masked ("env[0]: HOME=<masked>"): they often carry tokens
// and passwords, and the names are enough for diagnosis.

#include <cstdint>
#include <string_view>

#include "platform/es/EndpointSecurity.h"

void log_event_message(const es_message_t* message);

void log_proc(std::uint32_t version, std::string_view label, const es_process_t* process);
void log_file(std::string_view label, const es_file_t* file);
void log_audit_token(std::string_view label, const audit_token_t& token);
void log_event_exec(std::uint32_t version, const es_event_exec_t& exec);
void log_event_open(const es_event_open_t& open);
void log_command_line_arguments(const es_event_exec_t& exec);
void log_environment_variable(const es_event_exec_t& exec);
void log_file_descriptors(const es_event_exec_t& exec);
