/*
 * Reads document properties on one worker thread by talking to long-running tool processes.
 * request() queues a file under the mutex; work() takes it out and describe() finds or starts a
 * tool running as the file's owner, writes the arguments to it and reads up to a numbered end
 * marker. Parsed properties go to the sink on that same thread. One condition variable serves both
 * the worker waiting for files and waitIdle() waiting for quiet.
 */
#include "dlp/MetadataToolPool.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "dlp/Exec.h"
#include "dlp/ExiftoolValues.h"
#include "log.h"
#include "platform/command/ResidentProgram.h"

namespace qorv {

struct MetadataToolPool::Session {
    std::unique_ptr<platform::ResidentProgram> program;
    // The sequence number of the last file given to this tool, not a clock time; the lowest one is
    // replaced first.
    std::uint64_t lastUsed = 0;
};

MetadataToolPool::MetadataToolPool(Sink sink) : MetadataToolPool(std::move(sink), Settings{}) {}

// worker_ is the last member declared, so its thread starts once the others are built. A member
// declared after it could be used by work() before it exists.
MetadataToolPool::MetadataToolPool(Sink sink, Settings settings)
    : sink_(std::move(sink)), settings_(std::move(settings)), worker_([this](std::stop_token stop) { work(stop); }) {}

// Joining can take a while: the file being read and the requests still queued are worked through
// first.
MetadataToolPool::~MetadataToolPool() {
    worker_.request_stop();
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

bool MetadataToolPool::request(Request request) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() < settings_.backlog) {
            queue_.push_back(std::move(request));
            // notify_all, because waitIdle() callers wait on the same variable and a single
            // wake-up could go to one of them instead of the worker.
            changed_.notify_all();
            return true;
        }
    }
    // Logged outside the lock; the path is still intact because the request is moved from only
    // when it is accepted.
    LOG_WARN(LOGGER_DLP, "Document properties of {} not read: {} files already wait for the metadata tool", request.path,
             settings_.backlog);
    return false;
}

bool MetadataToolPool::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // busy_ covers the file that has left the queue but is still being described.
    return changed_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

std::vector<pid_t> MetadataToolPool::toolProcesses() const {
    std::lock_guard lock(mutex_);
    std::vector<pid_t> pids;
    for (const auto& session : sessions_) pids.push_back(session->program->pid());
    return pids;
}

void MetadataToolPool::work(std::stop_token stop) {
    for (;;) {
        Request next;
        {
            std::unique_lock lock(mutex_);
            busy_ = false;
            changed_.notify_all();
            // After a stop request the wait returns whether the queue holds anything, so the loop
            // ends only once the queue is empty.
            if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) break;
            next = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
        }
        // An exception that left the thread function would terminate the process; here it costs
        // only the one file its properties.
        try {
            describe(next);
        } catch (const std::exception& e) {
            LOG_ERROR(LOGGER_DLP, "Document properties of {} not read: {}", next.path, e.what());
        } catch (...) {
            LOG_ERROR(LOGGER_DLP, "Document properties of {} not read: unknown exception", next.path);
        }
    }
    // The tools end with the worker that started them.
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

// The pointer stays good after the lock is released: only the worker adds or removes sessions, and
// each lives in its own allocation, so growth of the vector does not move it. Null when the tool
// could not be started.
MetadataToolPool::Session* MetadataToolPool::sessionFor(unsigned uid, unsigned gid) {
    const platform::ProgramIdentity owner{uid, gid};
    std::unique_lock lock(mutex_);
    for (auto& session : sessions_) {
        if (session->program->identity() == owner) return session.get();
    }
    // A tool of another owner gives way: the one used longest ago.
    if (sessions_.size() >= std::max<std::size_t>(settings_.processes, 1)) {
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(),
                                       [](const auto& a, const auto& b) { return a->lastUsed < b->lastUsed; });
        std::unique_ptr<Session> leaving = std::move(*oldest);
        sessions_.erase(oldest);
        lock.unlock();
        // Destroyed with the mutex released, so request() and toolProcesses() are not held up
        // while the tool ends.
        leaving.reset();
        lock.lock();
    }
    lock.unlock();
    platform::ResidentProgram::StartFailure failure{};
    auto program = platform::ResidentProgram::start(
        {.argv = settings_.tool, .runAs = owner, .addressSpaceBytes = kHelperAddressSpaceBytes}, failure);
    if (!program) {
        if (failure != platform::ResidentProgram::StartFailure::Missing) {
            LOG_WARN(LOGGER_DLP, "The metadata tool could not be started as user {}", uid);
        } else if (!missingReported_) {
            missingReported_ = true;
            LOG_WARN(LOGGER_DLP, "The metadata tool [{}] is not installed: documents keep default properties",
                     settings_.tool.front());
        }
        return nullptr;
    }
    lock.lock();
    sessions_.push_back(std::make_unique<Session>(Session{std::move(program), 0}));
    return sessions_.back().get();
}

void MetadataToolPool::describe(const Request& request) {
    const std::string& path = request.path;
    struct stat facts {};
    // Checked when the file's turn comes, not when it was queued, so the owner used below is the
    // current one.
    if (::lstat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode) || facts.st_uid == 0) {
        LOG_WARN(LOGGER_DLP, "exiftool is not run as root or on a link: default document properties for {}", path);
        return;
    }
    // Arguments are sent one per line, so a line break would split the path into two of them.
    if (path.find_first_of("\r\n") != std::string::npos) {
        LOG_WARN(LOGGER_DLP, "Document properties of {} not read: its name holds a line break", path);
        return;
    }
    // An absolute path is never read as one of the tool's options.
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;

    Session* session = sessionFor(facts.st_uid, facts.st_gid);
    if (session == nullptr) return;
    // One counter serves two purposes: it orders the sessions by use and numbers the end marker.
    // The first file sends "-execute1" and its answer is read up to "{ready1}".
    session->lastUsed = ++sequence_;
    const std::string number = std::to_string(sequence_);
    // Takes the session out of the list under the mutex and destroys it after the lock is gone.
    // The current file is not tried again; the owner's next file makes sessionFor() start a new
    // tool.
    const auto drop = [&](const std::string& why) {
        LOG_WARN(LOGGER_DLP, "Document properties of {} not read: the metadata tool {}; it is started afresh", path, why);
        std::unique_ptr<Session> leaving;
        {
            std::lock_guard lock(mutex_);
            auto at = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
            if (at == sessions_.end()) return;
            leaving = std::move(*at);
            sessions_.erase(at);
        }
    };
    if (!session->program->send("-j\n" + absolute.string() + "\n-execute" + number + "\n")) {
        drop("stopped reading");
        return;
    }
    std::string answer;
    // One deadline for the whole answer, counted from when the arguments were sent.
    const auto deadline = std::chrono::steady_clock::now() + settings_.perFile;
    switch (session->program->readUntilLine("{ready" + number + "}", deadline, settings_.outputCap, answer)) {
        case platform::ResidentProgram::ReadEnd::Answered: break;
        case platform::ResidentProgram::ReadEnd::TimedOut:
            drop("ran past " + std::to_string(settings_.perFile.count()) + " ms and was killed");
            return;
        case platform::ResidentProgram::ReadEnd::Capped: drop("wrote too much and was killed"); return;
        case platform::ResidentProgram::ReadEnd::Ended: drop("ended"); return;
    }
    ZephDocumentFileInfo properties;
    fillDocumentProperties(answer, path, properties);
    // Runs without the mutex held; an exception from the sink is caught and logged in work().
    if (sink_) sink_(request, properties);
}

}  // namespace qorv
