#pragma once
// A file opened to read its content for a digest. Only regular files are read: the file is opened
// without blocking and the opened file itself is checked, so a named pipe or a device put in
// place of a file after the caller looked at it fails at once instead of stalling the reader.

#include <cstddef>
#include <string>

#include "platform/io/FileDescriptor.h"

namespace qorv {

class RegularFileStream {
public:
    explicit RegularFileStream(const std::string& path);

    // False when the path could not be opened or is not a regular file.
    bool isOpen() const { return fd_.valid(); }

    // Fills up to `size` bytes; the count read, 0 at the end of the file, -1 on a read error.
    long read(unsigned char* buffer, std::size_t size);

private:
    platform::FileDescriptor fd_;
};

}  // namespace qorv
