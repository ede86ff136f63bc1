#pragma once
// Sends app-side incidents to the daemon, best effort: one request, at most 8 seconds, the reply
// not used.

#include <QString>

#include <chrono>
#include <functional>

class AppLogger;

class IncidentService {
public:
    static constexpr std::chrono::seconds kLimit{8};

    static IncidentService& instance();  // on the app's logger

    explicit IncidentService(AppLogger& logger) : logger_(logger) {}

    // `finished` (optional) runs once the request was answered, failed or timed out.
    void report(const QString& policy, const QString& detail, std::function<void()> finished = {});

private:
    AppLogger& logger_;
};
