#pragma once
// Progress lines on standard output, one per step.

#include <string>
#include <string_view>

namespace zirevire {

// Writes the line and a newline to standard output and flushes it, so a caller sees each step
// as it happens even when output goes to a pipe or file.
void printLine(std::string_view line);

// The system's text for an error number (thread-safe, unlike strerror).
std::string systemErrorText(int error);

}  // namespace zirevire
