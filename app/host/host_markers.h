#pragma once
// The marker files that stand in, on this build, for what the Mac would tell the app about its
// permissions: written by the run script or by hand into a root-owned folder, only read here.

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

class HostMarkers {
public:
    HostMarkers();  // the folder under the app's root prefix
    explicit HostMarkers(QString folder);

    // The marker's trimmed text as bytes; nullopt when missing, unreadable, not a file or over 4 KiB.
    std::optional<QByteArray> read(const QString& name) const;
    // The marker's trimmed text, or `fallback` when it cannot be read or is blank.
    QString word(const QString& name, const QString& fallback) const;

private:
    QString folder_;
};
