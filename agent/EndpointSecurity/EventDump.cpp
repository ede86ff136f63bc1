#include "EndpointSecurity/EventDump.h"

#include <fmt/format.h>

#include <string>

#include "EndpointSecurity/CodeSigningFlagNames.h"
#include "EndpointSecurity/EventDumpText.h"
#include "EndpointSecurity/MachTimeConversion.h"
#include "EndpointSecurity/SystemLogLines.h"
#include "log.h"

namespace {

constexpr std::uint32_t kPipeFdType = 6;

const char* yesNo(bool value) { return value ? "Yes" : "No"; }

template <typename... Args>
void detail(fmt::format_string<Args...> format, Args&&... args) {
    logDetailLine(fmt::format(format, std::forward<Args>(args)...));
}

std::string cdhashHex(const std::uint8_t (&cdhash)[kEsCdhashLength]) {
    std::string text;
    text.reserve(2 * kEsCdhashLength);
    for (std::uint8_t byte : cdhash) text += fmt::format("{:02x}", byte);
    return text;
}

std::string openFlagNames(std::int32_t fflag) {
    std::string names;
    if ((fflag & macos::kFRead) != 0) names = "FREAD";
    if ((fflag & macos::kFWrite) != 0) names += names.empty() ? "FWRITE" : ", FWRITE";
    return names;
}

// "NAME=<masked>": the value may hold a secret, the name never does.
std::string maskedEnvironmentEntry(es_string_token_t entry) {
    const std::string text = esstring_to_nsstring(entry);
    const std::size_t equals = text.find('=');
    return (equals == std::string::npos ? std::string() : text.substr(0, equals + 1)) + "<masked>";
}

}  // namespace

void log_audit_token(std::string_view label, const audit_token_t& token) {
    detail("{}:", label);
    LogIndentScope indent;
    detail("pid: {}", audit_token_to_pid(token));
    detail("ruid: {}", audit_token_to_ruid(token));
    detail("euid: {}", audit_token_to_euid(token));
    detail("rgid: {}", audit_token_to_rgid(token));
    detail("egid: {}", audit_token_to_egid(token));
}

void log_file(std::string_view label, const es_file_t* file) {
    if (file == nullptr) {
        detail("{}: (null)", label);
        return;
    }
    detail("{}:", label);
    LogIndentScope indent;
    const macos_stat_t& stat = file->stat;
    detail("path: {}", esstring_to_nsstring(file->path));
    detail("path_truncated: {}", yesNo(file->path_truncated));
    detail("stat.st_dev: {}", stat.st_dev);
    detail("stat.st_ino: {}", stat.st_ino);
    detail("stat.st_mode: {}", stat.st_mode);
    detail("stat.st_nlink: {}", stat.st_nlink);
    detail("stat.st_uid: {}", stat.st_uid);
    detail("stat.st_gid: {}", stat.st_gid);
    detail("stat.st_atimespec: {}", formatted_date_str(stat.st_atimespec.tv_sec));
    detail("stat.st_mtimespec: {}", formatted_date_str(stat.st_mtimespec.tv_sec));
    detail("stat.st_ctimespec: {}", formatted_date_str(stat.st_ctimespec.tv_sec));
    detail("stat.st_birthtimespec: {}", formatted_date_str(stat.st_birthtimespec.tv_sec));
    detail("stat.st_size: {}", stat.st_size);
    detail("stat.st_blocks: {}", stat.st_blocks);
    detail("stat.st_blksize: {}", stat.st_blksize);
    detail("stat.st_flags: {}", stat.st_flags);
    detail("stat.st_gen: {}", stat.st_gen);
}

void log_proc(std::uint32_t version, std::string_view label, const es_process_t* process) {
    if (process == nullptr) {
        detail("{}: (null)", label);
        return;
    }
    detail("{}:", label);
    LogIndentScope indent;
    log_audit_token("proc.audit_token", process->audit_token);
    detail("proc.ppid: {}", process->ppid);
    detail("proc.original_ppid: {}", process->original_ppid);
    if (version >= 4) {
        log_audit_token("proc.responsible_audit_token", process->responsible_audit_token);
        log_audit_token("proc.parent_audit_token", process->parent_audit_token);
    }
    detail("proc.group_id: {}", process->group_id);
    detail("proc.session_id: {}", process->session_id);
    detail("proc.is_platform_binary: {}", yesNo(process->is_platform_binary));
    detail("proc.is_es_client: {}", yesNo(process->is_es_client));
    detail("proc.signing_id: {}", esstring_to_nsstring(process->signing_id));
    detail("proc.team_id: {}", esstring_to_nsstring(process->team_id));
    if (version >= 3) detail("proc.start_time: {}", formatted_date_str(process->start_time.tv_sec));
    detail("proc.codesigning_flags: {:x} ({})", process->codesigning_flags,
           codesigning_flags_str(process->codesigning_flags));
    detail("proc.cdhash: {}", cdhashHex(process->cdhash));
    log_file("proc.executable", process->executable);
    if (version >= 2 && process->tty != nullptr) log_file("proc.tty", process->tty);
}

void log_command_line_arguments(const es_event_exec_t& exec) {
    const std::uint32_t count = es_exec_arg_count(&exec);
    detail("event.exec.arg_count: {}", count);
    LogIndentScope indent;
    for (std::uint32_t i = 0; i < count; ++i) detail("arg[{}]: {}", i, esstring_to_nsstring(es_exec_arg(&exec, i)));
}

void log_environment_variable(const es_event_exec_t& exec) {
    const std::uint32_t count = es_exec_env_count(&exec);
    detail("event.exec.env_count: {}", count);
    LogIndentScope indent;
    for (std::uint32_t i = 0; i < count; ++i) detail("env[{}]: {}", i, maskedEnvironmentEntry(es_exec_env(&exec, i)));
}

void log_file_descriptors(const es_event_exec_t& exec) {
    const std::uint32_t count = es_exec_fd_count(&exec);
    detail("event.exec.fd_count: {}", count);
    LogIndentScope indent;
    for (std::uint32_t i = 0; i < count; ++i) {
        const es_fd_t* fd = es_exec_fd(&exec, i);
        if (fd == nullptr) continue;
        detail("fd[{}].fd: {}", i, fd->fd);
        detail("fd[{}].fdtype: {}", i, fdtype_str(fd->fdtype));
        // A pipe repeats the "fd" label with its 64-bit identifier, as the dump has always read.
        if (fd->fdtype == kPipeFdType) detail("fd[{}].fd: {}", i, fd->pipe.pipe_id);
    }
}

void log_event_exec(std::uint32_t version, const es_event_exec_t& exec) {
    log_proc(version, "event.exec.target", exec.target);
    log_command_line_arguments(exec);
    log_environment_variable(exec);
    log_file_descriptors(exec);
    if (version >= 2 && exec.script != nullptr) log_file("event.exec.script", exec.script);
    if (version >= 3) log_file("event.exec.cwd", exec.cwd);
    if (version >= 4) detail("event.exec.last_fd: {}", exec.last_fd);
}

void log_event_open(const es_event_open_t& open) {
    detail("event.open.fflag: {} ({})", open.fflag, openFlagNames(open.fflag));
    log_file("event.open.file", open.file);
}

void log_event_message(const es_message_t* message) {
    if (message == nullptr) return;
    const std::uint64_t interval = message->deadline == 0 ? 0 : message->deadline - message->mach_time;

    LOG_INFO(LOGGER, "--- EVENT MESSAGE ----");
    LOG_INFO(LOGGER, "event_type: {} ({})", event_type_str(message->event_type),
             static_cast<std::uint32_t>(message->event_type));
    LOG_INFO(LOGGER, "version: {}", message->version);
    LOG_INFO(LOGGER, "time: {}", formatted_date_str(message->time.tv_sec));
    LOG_INFO(LOGGER, "mach_time: {}", static_cast<std::int64_t>(message->mach_time));
    LOG_INFO(LOGGER, "deadline: {}", static_cast<std::int64_t>(message->deadline));
    LOG_INFO(LOGGER, "deadline interval: {} ({} seconds)", static_cast<std::int64_t>(interval),
             MachTimeToSeconds(interval));
    if (message->version >= 2) LOG_INFO(LOGGER, "seq_num: {}", static_cast<std::int64_t>(message->seq_num));
    if (message->version >= 4) {
        LOG_INFO(LOGGER, "global_seq_num: {}", static_cast<std::int64_t>(message->global_seq_num));
        if (message->thread != nullptr) {
            LOG_INFO(LOGGER, "thread_id: {}", static_cast<std::int64_t>(message->thread->thread_id));
        }
    }
    LOG_INFO(LOGGER, "action_type: {}", message->action_type == ES_ACTION_TYPE_AUTH ? "Auth" : "Notify");

    log_proc(message->version, "process", message->process);
    if (message->event_type == ES_EVENT_TYPE_AUTH_EXEC) {
        log_event_exec(message->version, message->event.exec);
    } else if (message->event_type == ES_EVENT_TYPE_AUTH_OPEN) {
        log_event_open(message->event.open);
    }
}
