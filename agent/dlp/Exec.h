#pragma once
// Runs a helper program of file description and collects what it prints.

#include <string>
#include <vector>

namespace qorv {

// Runs argv[0] (found on the search path) directly with the other elements as its arguments: no
// shell, standard input /dev/null. Returns everything it wrote to standard output, whatever its
// status. A program that is not there gives an empty text; one that runs past 30 s or prints more
// than 1 MiB is killed, gives an empty text and one warning on the DLP log. Throws
// std::runtime_error "popen() failed!" when the pipe or the process cannot be made.
std::string exec(const std::vector<std::string>& argv);

}  // namespace qorv
