#pragma once
// The app's holder of the organisation's policy document: it takes the document the daemon
// pushes, keeps the report parsed from it, keeps a copy in the per-user ITSM folder so the last
// policy is known at the next start, hands the campaign and support-request switches to ITSM and
// tells its listeners.
//
// Runs on the main loop. Reading the kept copy and writing it happen one at a time, in order, on
// a worker of their own; their outcome comes back to the main loop. A document pushed in this run
// always wins over the kept copy.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "app/itsm/data/itsm_switch.h"
#include "app/shell/data/protection_wire.h"

class AppLogger;

class AppJsonPolicy {
public:
    // The ITSM folder's whole-or-nothing writer of one named file; raises on failure. Runs on the
    // holder's worker.
    using FolderWriter = std::function<void(const QString& name, const QByteArray& bytes)>;
    // Where unexpected failures go (the ITSM failure reporter unless a test gives another).
    using FailureSink = std::function<void(const QString& context, const std::exception& error)>;
    using Clock = std::function<QDateTime()>;

    static AppJsonPolicy& instance();

    AppJsonPolicy(ItsmSwitch& switches, AppLogger& logger, FailureSink failures = {}, Clock clock = {});
    // Waits for the queued reads and writes.
    ~AppJsonPolicy();
    AppJsonPolicy(const AppJsonPolicy&) = delete;
    AppJsonPolicy& operator=(const AppJsonPolicy&) = delete;

    // A pushed document: JSON text, or an already decoded object with the length of its compact
    // text. True when it was applied.
    bool receive(const QVariant& message, qsizetype sizeChars);
    // The ITSM folder is open: the kept copy lives in `directory`, written through `folder` when
    // one is given. Attaching the same folder again does nothing.
    void attachStore(const QString& directory, FolderWriter folder);

    // "<bytes> bytes, sha256 <first 12 hex digits>": what log lines say of a document.
    static QString describe(const QString& text);
    // Strict UTF-8, one leading byte-order mark dropped, JSON (nesting over 64 counts as not
    // JSON). None for a format error.
    static std::optional<protectionWire::Json> decodeFile(const QByteArray& bytes);

    const std::optional<ProtectionReport>& report() const { return report_; }
    std::optional<QDateTime> appliedAt() const { return appliedAt_; }
    const std::optional<protectionWire::Json>& document() const { return document_; }
    bool live() const { return live_; }
    std::optional<QString> keptFile() const { return keptFile_; }
    // A read or write of the kept copy has not come back yet.
    bool busy() const { return outstanding_ > 0; }

    void addListener(std::function<void()> listener);

private:
    struct Loaded;

    void apply(protectionWire::Json document, ProtectionReport report);
    void _save();
    void loadKeptCopy(const QString& path);
    void finishLoad(const QString& path, Loaded& loaded);
    void notifyListeners();
    void failed(const QString& context, const std::exception_ptr& error);
    // Runs `work` on the worker, then `done` on the main loop (dropped when the holder is gone).
    void background(std::function<void()> work, std::function<void()> done);

    ItsmSwitch& switches_;
    AppLogger& logger_;
    FailureSink failures_;
    Clock clock_;

    std::optional<ProtectionReport> report_;
    std::optional<protectionWire::Json> document_;
    std::optional<QDateTime> appliedAt_;
    bool live_ = false;
    std::optional<QString> keptFile_;
    FolderWriter folder_;
    int outstanding_ = 0;
    std::vector<std::function<void()>> listeners_;

    QObject context_;  // owns the completions posted back to the main loop
    QThreadPool worker_;  // one thread: reads and writes run in the order they were queued
};
