#pragma once
// Reading and writing the one-byte protection state file without ever following a symbolic link.
//
// The file lies in a world-writable folder, so anything at its path that is not a regular file
// owned by the daemon's user is someone else's plant: reads report it as tampering, and writes
// remove it and create a fresh file in its place instead of writing through it.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace stateFile {

struct ReadResult {
    enum class Kind {
        Loaded,     // `firstByte` holds the file's first byte
        Missing,    // nothing at the path
        NotOpened,  // a regular file that could not be opened
        Empty,      // opened, but no byte could be read
        Tampered,   // a symbolic link, folder, pipe, ... or a file of another owner
    };
    Kind kind = Kind::Missing;
    std::uint8_t firstByte = 0;
};

ReadResult readFirstByte(const std::string& path, uid_t owner);

struct WriteResult {
    enum class Kind {
        Written,
        OpenFailed,    // `error` holds the errno
        PartialWrite,
    };
    Kind kind = Kind::Written;
    int error = 0;
    bool replacedForeignEntry = false;  // a non-regular or foreign entry was removed first
};

// Makes the file hold exactly `byte`, mode 0644 when created, flushed to disk.
WriteResult writeByte(const std::string& path, std::uint8_t byte, uid_t owner);

}  // namespace stateFile
