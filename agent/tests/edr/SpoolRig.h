#pragma once
// A spool on a real SQLite file in a scratch folder, draining to a loopback event backend over
// TLS, on a fake clock; and a second connection to look at (or tamper with) the file.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EdrChannelRig.h"
#include "edr/EventLogging.h"
#include "platform/clock/FakeClock.h"

namespace edrtest {

// Another connection to the spool's file, as a test's window on it.
class SpoolFile {
public:
    explicit SpoolFile(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path;
        }
        sqlite3_busy_timeout(db_, 10'000);
    }
    ~SpoolFile() { sqlite3_close(db_); }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    void exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (message ? message : "?");
        }
        sqlite3_free(message);
    }

    // The first column of every row, as text ("" for NULL).
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return values;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(stmt);
        return values;
    }

    long long count(const std::string& table) { return std::stoll(column("SELECT COUNT(*) FROM " + table + ";").at(0)); }

    // Inserts raw rows as if an earlier run had written them.
    void insertRaw(const std::vector<std::string>& details) {
        exec("BEGIN;");
        for (const std::string& text : details) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db_, "INSERT INTO EventLogging (incident_time, Details) VALUES ('t', ?);", -1, &stmt,
                               nullptr);
            sqlite3_bind_text(stmt, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE) ADD_FAILURE() << sqlite3_errmsg(db_);
            sqlite3_finalize(stmt);
        }
        exec("COMMIT;");
    }

private:
    sqlite3* db_ = nullptr;
};

inline const char* kEventTableSql =
    "CREATE TABLE IF NOT EXISTS EventLogging (Id INTEGER PRIMARY KEY AUTOINCREMENT,incident_time TEXT NULL,Details "
    "TEXT NULL);";

class SpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(client_.init(backend_.target(), tlsFor(backend_), err)) << err;
    }

    void openSpool() {
        std::string err;
        ASSERT_TRUE(spool_.init(path_, err)) << err;
    }

    std::vector<Edr::Event> processEvents(std::size_t count, const std::string& prefix = "e") {
        std::vector<Edr::Event> events;
        for (std::size_t i = 0; i < count; ++i) {
            events.push_back(processEvent(prefix + std::to_string(i), static_cast<std::uint32_t>(i)));
        }
        return events;
    }

    std::vector<std::size_t> batchSizes() const {
        std::vector<std::size_t> sizes;
        for (const auto& batch : backend_.batches()) sizes.push_back(batch.events.size());
        return sizes;
    }

    zeph::testing::EventBackendStandIn backend_;
    GrpcClient client_;
    platform::FakeClock clock_;
    ScratchDir dir_;
    std::string path_ = dir_.file("edr_events.db");
    EventLogging spool_{client_, clock_};
};

}  // namespace edrtest
