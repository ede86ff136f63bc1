#pragma once
// The SHA-256 of a file's content for telemetry.

#include <string>

// Lower-case hex SHA-256 of the regular file at `path` (64 characters); empty when it cannot be
// opened, is not a regular file, or a read fails.
std::string sha256OfFile(const std::string& path);
