#pragma once
// Settles an error 143 that ITSM saw on its own routes: one sign-in request of its own, and
// only HTTP 401 with error code 286 counts the computer as removed (the uninstall flag then goes
// through DeviceRemoval). At most one call per 300 seconds, counted from the start of the last.
// ITSM builds the one instance and calls it.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/service/app_error.h"

class DeviceRemoval;

enum class RemovalConfirmResult { removed, notRemoved, keyUnreadable, noAnswer, rateLimited, alreadyRemoved };

struct RemovalConfirmAnswer {
    int status = 0;
    std::optional<long long> errorCode;
};

// What a confirmation request gave: the answer, or the failure.
struct RemovalConfirmReply {
    std::optional<RemovalConfirmAnswer> answer;
    std::optional<AppError> error;
};
using RemovalConfirmDone = std::function<void(RemovalConfirmReply)>;

// POSTs `body` to `url` on a client of its own (15 s to connect, 15 s for the whole exchange,
// redirects not followed, no fallback address), closed once the answer is in. Reading stops past
// 65,536 bytes; the error code is read only from a whole JSON object.
void postRemovalConfirm(const QString& url, const nlohmann::json& body, RemovalConfirmDone done);

class RemovalConfirm {
public:
    static constexpr std::chrono::seconds kMinimumGap{300};
    static constexpr std::size_t kMaxAnswerBytes = 65536;

    using Clock = std::chrono::system_clock;
    // The sign-in body; may raise (a missing key file).
    using BodySource = std::function<nlohmann::json()>;
    using PostFunction = std::function<void(const nlohmann::json& body, RemovalConfirmDone done)>;
    using LogSink = std::function<void(const QString&)>;

    RemovalConfirm(BodySource body, PostFunction post, DeviceRemoval& removal, LogSink log,
                   std::function<Clock::time_point()> now);

    // `source` names who saw the 143 ("an ITSM route", "the ITSM login"); `done` runs once.
    void trigger(const QString& source, std::function<void(RemovalConfirmResult)> done);

    bool inFlight() const { return inFlight_; }

private:
    BodySource body_;
    PostFunction post_;
    DeviceRemoval& removal_;
    LogSink log_;
    std::function<Clock::time_point()> now_;
    bool inFlight_ = false;
    std::optional<Clock::time_point> lastAttempt_;
};
