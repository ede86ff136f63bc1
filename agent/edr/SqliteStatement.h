/*
 * Wraps the life of a statement: the constructor compiles the text, the caller checks `prepared`,
 * binds values, calls `step` and reads columns from the current row. `reset` makes the same
 * compiled statement ready for another run. SQLite counts bind indexes from 1 and columns from 0.
 */
#pragma once
// One prepared SQLite statement, finalised when it goes out of scope. Values are always bound,
// never spliced into the text.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace edr {

class SqliteStatement {
public:
    // The length is passed along, so `text` need not end in a NUL. A failure is kept in `rc_`
    // rather than thrown.
    SqliteStatement(sqlite3* db, std::string_view text) {
        rc_ = sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &stmt_, nullptr);
    }
    ~SqliteStatement() { sqlite3_finalize(stmt_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Blank or comment-only text compiles to SQLITE_OK with a null statement, hence both tests.
    bool prepared() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void reset() {
        // Resetting alone would keep the old bindings for the next run.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int bindText(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go away
        // before `step`.
        return sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    int bindInt(int index, std::int64_t value) { return sqlite3_bind_int64(stmt_, index, value); }
    int step() { return sqlite3_step(stmt_); }

    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string text(int column) const {
        // The text is fetched before its byte count because fetching may convert the value and
        // change its length. SQL NULL reads as an empty string; `isNull` tells the two apart.
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        if (bytes == nullptr) return {};
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

// SQLite's current message for the connection, or `fallback` when it has none.
inline std::string sqliteMessage(sqlite3* db, const char* fallback) {
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    if (message == nullptr || *message == '\0') return fallback;
    return message;
}

}  // namespace edr
