/*
 * Assembles the surroundings a notifier needs, so that a test only has to say what differs.
 * NotifierRig creates the directories and the clock when it is built, configure() writes the
 * server file and loads the configuration from it, and setup() gathers everything into a
 * NotifierSetup. That setup carries plain pointers to the rig's configuration and clock, so the
 * rig must outlive each notifier made from it. Results are read back through RecordingTransport,
 * which threads may fill while a test waits on it, and through storedColumn(), which opens the
 * store file on a connection of its own.
 */
#pragma once
// A notifier under test on real parts: a fresh path root, a real SQLite file, a configuration
// store loaded from files, a trusted clock on fake clocks, the backend stand-in for uploads and a
// transport that records what would go to the XPC service.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BackendStandIn.h"
#include "CommandHandler.h"
#include "LogLines.h"
#include "StandInServer.h"
#include "TempRoot.h"
#include "TrustedClock.h"
#include "globalConfigs.h"
#include "log.h"
#include "notifier.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"

namespace notifier_test {

using namespace std::chrono_literals;

class FakeBootClock final : public varn::BootClock {
public:
    std::chrono::nanoseconds sinceBoot() const override { return now_.load(); }
    void advance(std::chrono::nanoseconds by) { now_.store(now_.load() + by); }

private:
    // Atomic because a test may advance the clock while the notifier's threads read it.
    std::atomic<std::chrono::nanoseconds> now_{std::chrono::seconds(1000)};
};

class RecordingTransport final : public notifier_app::AppMessageTransport {
public:
    struct Sent {
        std::string command;
        std::string message;
        bool sidePopup = false;
        // Together with the stream operator below, this lets a test compare whole messages and
        // have GoogleTest print them when they differ.
        bool operator==(const Sent&) const = default;
    };

    void notifyOrBuffer(const std::string& command, const std::string& message, bool sidePopup) override {
        {
            std::lock_guard lock(mutex_);
            sent_.push_back({command, message, sidePopup});
        }
        // Called after the lock is released, so a woken waiter does not at once block on the
        // mutex.
        changed_.notify_all();
    }

    std::vector<Sent> sent() const {
        // The copy is made under the lock, so the caller can walk through it while deliveries go
        // on.
        std::lock_guard lock(mutex_);
        return sent_;
    }

    // Until a message with this text was delivered.
    bool waitForMessage(const std::string& message, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        // The condition is checked before any sleeping, so a message delivered before the call
        // counts as well. Returns false when the limit passes.
        return changed_.wait_for(lock, limit, [&] {
            return std::any_of(sent_.begin(), sent_.end(), [&](const Sent& s) { return s.message == message; });
        });
    }

    bool waitForCount(std::size_t count, std::chrono::milliseconds limit = 10s) const {
        std::unique_lock lock(mutex_);
        // Counts from the transport's construction, not from this call, and is satisfied by more
        // than count messages.
        return changed_.wait_for(lock, limit, [&] { return sent_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Sent> sent_;
};

inline std::ostream& operator<<(std::ostream& out, const RecordingTransport::Sent& s) {
    return out << "{" << s.command << ", " << s.message << ", " << s.sidePopup << "}";
}

// A loopback port nothing listens on (bound, read, released).
inline int closedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // sin_port stays zero, which asks the system to pick a free port; getsockname then reads back
    // which one it was. The socket never listens, so a connection to that port is refused.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Only the destination and the type vary. Tests use the destination as the row's identity, and the
// upload test compares a whole JSON body with the other values, so changing one here changes that
// expectation too.
inline ReportingInfo incident(std::string destination, REPORT_TYPE type = REPORT_TYPE{1}) {
    ReportingInfo record;
    record.incident_time = "2024-03-05 07:08:09.000";
    record.source = "alice";
    record.endpoint = "HW-1";
    record.policy = "DLP Policy";
    record.channel = 1;
    record.destination = std::move(destination);
    record.action = ACTION_BLOCK;
    record.detected_by = "2.4.1";
    record.filename = "/Users/alice/file.txt";
    record.application_name = "macOS";
    record.report_type = type;
    return record;
}

class NotifierRig {
public:
    // Everything a test sets before the notifier is made.
    struct Session {
        // NotifierUploadTest::start() compares against this exact text to tell whether a test
        // chose its own address, so the two must change together.
        std::string serverAddress = "https://backend.test";
        std::string token = "tok-123";
        std::string cookies = "sid=abc";
        std::string user = "alice";
    };

    NotifierRig() {
        std::filesystem::create_directories(std::filesystem::path(root.at(zeph::paths::kZephDataDir)).parent_path());
        std::filesystem::create_directories(std::filesystem::path(root.at(zeph::paths::kAppAnswerSocket)).parent_path());
        // Made in the body rather than in an initializer, after the directories exist; root is the
        // first member and so is already usable.
        clock = std::make_unique<varn::TrustedClock>(wall, boot, root.at(zeph::paths::kTrustedTimeFile));
    }

    void configure(const Session& session) {
        // The file has to be there before initGlobalConfigs() loads it. The token, cookies and
        // user name are set on the loaded configuration afterwards.
        root.writeFile(zeph::paths::kServerConfigJson, serverConfig(session.serverAddress, 443).dump());
        // A second configure() destroys the previous GlobalConfigs, so a notifier still pointing
        // to it must be gone by then.
        configs = std::make_unique<GlobalConfigs>(commands);
        configs->initGlobalConfigs();
        configs->updateAccessToken(session.token);
        configs->updateCookies(session.cookies);
        configs->updateUserName(session.user);
    }

    std::string storePath() const { return root.at(zeph::paths::kIncidentStore); }

    NotifierSetup setup() {
        // Falls back to the default session only if the test has not configured one, so an earlier
        // configure() is kept.
        if (!configs) configure(Session{});
        NotifierSetup s;
        s.storePath = storePath();
        s.answerSocketPath = root.at(zeph::paths::kAppAnswerSocket);
        s.configs = configs.get();
        s.clock = clock.get();
        // Short limits, so that the case with a stalled reply ends well within the tests'
        // ten-second waits.
        s.uploadLimits = {2s, 500ms, 2s};
        // Shared, so a second notifier made from the same rig goes on recording into the same
        // list.
        s.appTransport = transport;
        // Accepts every peer, whatever it is called with.
        s.answerPeerCheck = [](int) { return true; };
        return s;
    }

    // Members are destroyed in reverse order, so the clock goes before wall and boot, and the
    // configuration before the command handler it was built with. Keep that order when adding
    // members.
    zeph::testing::TempRoot root;
    zeph::testing::LogLines log{LOGGER};
    platform::FakeClock wall;
    FakeBootClock boot;
    std::unique_ptr<varn::TrustedClock> clock;
    coreUtility::CommandHandler commands;
    std::unique_ptr<GlobalConfigs> configs;
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

}  // namespace notifier_test

#include <sqlite3.h>

namespace notifier_test {

// One column of every row of a table, read straight from the file ("NULL" for a null value).
inline std::vector<std::string> storedColumn(const std::string& storePath, const std::string& column,
                                             const std::string& table = "INCIDENT_DATA") {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    // Read-only mode does not create a missing file, so a wrong path shows up as "<cannot open>"
    // in the compared values instead of as an empty table.
    if (sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it has to be closed; closing
        // a null handle does nothing.
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    sqlite3_stmt* stmt = nullptr;
    // Column and table names cannot be bound as parameters, so they are joined into the text.
    // Ordering by ID lets callers compare against a list in a fixed order.
    const std::string query = "SELECT " + column + " FROM " + table + " ORDER BY ID;";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            // SQLite owns the text only until the next step, so it is copied. Integers are
            // converted to text, so a refusal count of 1 reads as "1".
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
        }
    } else {
        // A query that cannot be prepared, say for an unknown table, returns its error message as
        // the only value, which then appears in the failed comparison.
        values.push_back(std::string("<") + sqlite3_errmsg(db) + ">");
    }
    // The statement must be finalized first, as sqlite3_close refuses to close a connection that
    // still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return values;
}

}  // namespace notifier_test
