#pragma once
// Document properties of office files, read off the scanning path. The metadata tool stays running
// in its stay-open mode (at most two of it, each as the owner of the files it reads) and is fed one
// file at a time from a queue on a worker of its own; the scanner labels the file without waiting
// and the properties reach the file's row when the tool answers. A file the tool has not answered
// within the per-file limit gets none: the tool is killed and started afresh for the next file, and
// a warning names the file. Root's files, links and anything but a regular file are never given to
// the tool, and neither is a name the tool's argument stream cannot carry (a line break in it).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "dlp/FileDescription.h"

namespace platform {
class ResidentProgram;
}

namespace qorv {

class MetadataToolPool {
public:
    struct Request {
        std::string path;
        std::string sha256;  // the content the scanner labelled; the row is only changed while it holds it
    };
    // Called on the pool's worker with the properties of a file the tool answered for.
    using Sink = std::function<void(const Request& request, const ZephDocumentFileInfo& properties)>;

    struct Settings {
        std::vector<std::string> tool{"exiftool", "-stay_open", "True", "-@", "-"};
        std::chrono::milliseconds perFile{5000};
        std::size_t processes = 2;
        std::size_t backlog = 10'000;  // requests waiting at most; more are dropped with a warning
        std::uint64_t outputCap = 1024 * 1024;
    };

    explicit MetadataToolPool(Sink sink);
    MetadataToolPool(Sink sink, Settings settings);
    // Stops the worker and ends every tool process.
    ~MetadataToolPool();
    MetadataToolPool(const MetadataToolPool&) = delete;
    MetadataToolPool& operator=(const MetadataToolPool&) = delete;

    // Queues a file; false (and a warning) when the backlog is full.
    bool request(Request request);
    // Waits until the queue is empty and no file is being read, or until `limit` has passed.
    bool waitIdle(std::chrono::milliseconds limit);
    // The tool processes running now.
    std::vector<pid_t> toolProcesses() const;

private:
    struct Session;
    void work(std::stop_token stop);
    void describe(const Request& request);
    Session* sessionFor(unsigned uid, unsigned gid);

    Sink sink_;
    const Settings settings_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Request> queue_;
    bool busy_ = false;
    std::vector<std::unique_ptr<Session>> sessions_;  // the worker changes it, under the mutex
    std::uint64_t sequence_ = 0;                      // worker only
    bool missingReported_ = false;                    // worker only
    std::jthread worker_;
};

}  // namespace qorv
