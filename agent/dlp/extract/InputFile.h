#pragma once
// The user file, opened once without blocking and checked on that descriptor, so a path swapped
// for a FIFO or a device after the status check cannot stall the scanning thread.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/io/FileDescriptor.h"

namespace qorv::extract {

struct InputFile {
    platform::FileDescriptor descriptor;
    std::uint64_t size = 0;
};

// The path's status first ("File does not exist: ", "Not a regular file: "), then the opened
// descriptor's. Nothing, with `error` set, when it is no regular file that can be opened.
std::optional<InputFile> openInputFile(const std::string& path, std::string& error);

// The descriptor's status alone: the second check, for a path that passed the first.
std::optional<InputFile> openCheckedFile(const std::string& path, std::string& error);

// A regular file opened without following a link at its last step: a link, a pipe or a device
// gives nothing ("Not a regular file: "), as does a file that is gone ("File does not exist: ").
std::optional<InputFile> openFileWithoutLinks(const std::string& path, std::string& error);

// Up to `maxBytes` from the start of the file.
std::string readHead(const InputFile& file, std::size_t maxBytes);
// The whole file; throws when it holds more than `limitBytes` or cannot be read.
std::string readWhole(const InputFile& file, std::uint64_t limitBytes);

}  // namespace qorv::extract
