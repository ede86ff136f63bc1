#pragma once
// The one holder of the ITSM state: loads "state.json" once at start (moving a file it cannot
// trust or read aside instead of failing), coalesces bursts of changes into one debounced write,
// serialises the writes, prunes before each write and never writes a document larger than it
// would read back. Runs on the app's event loop.

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/itsm/data/itsm_folder.h"
#include "app/itsm/data/itsm_state.h"
#include "app/itsm/step_chain.h"
#include "app/process/one_shot_timer.h"

struct ItsmLoadReport {
    bool found = false;
    std::optional<QString> quarantinedTo;  // the full path the unusable file went to
    std::optional<QString> reason;         // why the file was not used
    std::vector<QString> dropped;          // the records the document named but could not use
};

// Where the store's information and warning lines go (the app logger and `itsmWarn` unless given).
struct ItsmStoreLog {
    std::function<void(const QString&)> info;
    std::function<void(const QString&)> warn;
};

class ItsmStore {
public:
    using ErrorSink = std::function<void(const std::exception_ptr&)>;

    static inline const QString kStateName = QStringLiteral("state.json");

    ItsmStore(QString directory, std::shared_ptr<ItsmFolder> files, ErrorSink onError, ItsmStoreLog log = {});
    ~ItsmStore();
    ItsmStore(const ItsmStore&) = delete;
    ItsmStore& operator=(const ItsmStore&) = delete;

    // Once, before any other use. Fails only when the folder is gone or on a failure outside the
    // read; an unusable file is moved aside and the state stays empty.
    QFuture<ItsmLoadReport> load();
    // The state changed: one write follows after the debounce.
    void markDirty();
    // Writes now; fails when this write fails.
    QFuture<void> flush();
    // Writes what is pending and stops writing.
    QFuture<void> close();

    ItsmState& state() { return state_; }
    const ItsmState& state() const { return state_; }
    const std::shared_ptr<ItsmFolder>& files() const { return files_; }
    const QString& directory() const { return directory_; }

    // "state.<kind>-<YYYYMMDD>-<hhmmss>-<mmm>.json" for the UTC time `when`.
    static QString _quarantineName(const QString& kind, std::chrono::system_clock::time_point when);
    // Matches a quarantined copy's name; its six groups give its UTC time to the second.
    static const QRegularExpression& _quarantined();

    // Moves "state.json" aside (deleting it when it cannot be moved); the new path, or none.
    std::optional<QString> _quarantine(const QString& kind = QStringLiteral("corrupt"));
    // Deletes quarantined copies past the keep count or the retention, and links left under a
    // quarantined name (never followed). False, with the first failure described, when it stopped.
    bool _expireQuarantine(QString& failure);
    void _expireAndLog();

private:
    struct Loading;
    void readState(const std::shared_ptr<Loading>& loading);
    void finishUnread(const std::shared_ptr<Loading>& loading, const std::exception_ptr& error);
    void writeDebounced();
    std::string encodeWithinCap();

    QString directory_;
    std::shared_ptr<ItsmFolder> files_;
    ErrorSink onError_;
    ItsmStoreLog log_;
    std::chrono::milliseconds debounce_;
    std::vector<std::chrono::milliseconds> writeRetries_;
    ItsmState state_;
    OneShotTimer debounceTimer_;
    OneShotTimer retryTimer_;
    std::size_t retriesUsed_ = 0;
    std::size_t lastEncodedBytes_ = 0;
    bool closed_ = false;
    QObject context_;
    StepChain writes_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};
