#pragma once
// The content-type detector: one libmagic handle per process, answering MIME types.

#include <magic.h>

#include <mutex>
#include <string>

namespace qorv {

class FileActualTypeExtractor {
public:
    // The process's detector, loaded from "magic.mgc" in the working folder at first use.
    static FileActualTypeExtractor& getInstance();

    explicit FileActualTypeExtractor(const std::string& databasePath = "magic.mgc");
    ~FileActualTypeExtractor();
    FileActualTypeExtractor(const FileActualTypeExtractor&) = delete;
    FileActualTypeExtractor& operator=(const FileActualTypeExtractor&) = delete;

    // The MIME type of the file ("application/pdf"). False with the reason in `error` when the
    // detector could not be set up or libmagic has no answer. Calls are serialised: one libmagic
    // handle must not be used by two threads at once.
    bool getMimeDesc(const std::string& path, std::string& mime, std::string& error);

private:
    std::mutex mutex_;
    magic_t cookie_ = nullptr;
    std::string initError_;
};

}  // namespace qorv
