#pragma once
// A helper program that stays running and answers requests written to its standard input, one at a
// time, on its standard output (a document-properties tool in its stay-open mode). It parses what
// users wrote, so it is started with nothing of the daemon's: as another user, without supplementary
// groups, with a clean environment, standard error on /dev/null and no descriptor above 2, within an
// address-space limit, without core files, and in the daemon's process group with a kill on the
// daemon's death, so it never outlives the daemon. The object owns the process: its end kills and
// reaps it.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command/CommandExecutor.h"
#include "platform/io/FileDescriptor.h"

namespace platform {

struct ResidentProgramStart {
    std::vector<std::string> argv;  // argv[0] is looked up on the search path
    ProgramIdentity runAs;          // never root: a start as root is refused
    std::uint64_t addressSpaceBytes = 0;  // not 0: the child's address-space limit
};

class ResidentProgram {
public:
    enum class StartFailure { None, Missing, Refused, System };
    // The running program, or nothing with the reason in `failure`.
    static std::unique_ptr<ResidentProgram> start(const ResidentProgramStart& how, StartFailure& failure);

    ~ResidentProgram();
    ResidentProgram(const ResidentProgram&) = delete;
    ResidentProgram& operator=(const ResidentProgram&) = delete;

    // The whole of `text` to the program's input; false when it no longer reads.
    bool send(std::string_view text);

    enum class ReadEnd { Answered, TimedOut, Capped, Ended };
    // Reads the output up to a line that is exactly `endLine`; on Answered `answer` holds what came
    // before that line. What follows it stays for the next read.
    ReadEnd readUntilLine(std::string_view endLine, std::chrono::steady_clock::time_point deadline, std::size_t cap,
                          std::string& answer);

    pid_t pid() const { return pid_; }
    const ProgramIdentity& identity() const { return identity_; }

private:
    ResidentProgram(pid_t pid, FileDescriptor channel, ProgramIdentity identity);

    pid_t pid_;
    FileDescriptor channel_;  // the program's standard input and output
    ProgramIdentity identity_;
    std::string buffered_;
};

}  // namespace platform
