#pragma once
// Runs a helper program of file description and collects what it prints.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/command/CommandExecutor.h"

namespace qorv {

// Runs argv[0] (found on the search path) directly with the other elements as its arguments: no
// shell, standard input /dev/null. Returns everything it wrote to standard output, whatever its
// status. A program that is not there gives an empty text; one that runs past 30 s or prints more
// than 1 MiB is killed, gives an empty text and one warning on the DLP log. Throws
// std::runtime_error "popen() failed!" when the pipe or the process cannot be made.
// The program runs as `owner` (never as root: the caller refuses a root owner) and within an
// address-space limit, so a parser fed a hostile file can neither read what its owner could not
// nor take the machine's memory.
std::string exec(const std::vector<std::string>& argv, const platform::ProgramIdentity& owner);

// The address-space limit of those runs.
inline constexpr std::uint64_t kHelperAddressSpaceBytes = 1024ULL * 1024 * 1024;

}  // namespace qorv
