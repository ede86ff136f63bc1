#pragma once
// The marker files that stand in for the Mac's own records on this build: root-owned files in
// the root's "/Library/Application Support/VarnSecure/host/", written by the run script or by
// hand, never by the app. Each holds a short text; the app reads at most kMaxBytes of one.

#include <QString>

#include <string_view>

struct HostMarker {
    static constexpr qint64 kMaxBytes = 4096;
    enum class State { Missing, Present, Oversized, Unreadable };

    State state = State::Missing;
    QString text;   // trimmed, when present
    QString error;  // why it could not be used, when oversized or unreadable
};

// Where the marker `name` lies under the app's root prefix.
QString hostMarkerPath(std::string_view name);
// Reads the marker at `place`.
HostMarker readHostMarker(const QString& place);
