#pragma once
// A fresh VARN_ROOT and HOME for one test: a new Mac with nothing installed. Writes the
// settings asset and other fixed files on request; removes everything at the end.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <string_view>

class AppTestRoot {
public:
    AppTestRoot();
    ~AppTestRoot();
    AppTestRoot(const AppTestRoot&) = delete;
    AppTestRoot& operator=(const AppTestRoot&) = delete;

    QString path() const { return dir_.path(); }
    QString home() const { return dir_.path() + QStringLiteral("/Users/a"); }

    // Writes the bundle's "assets/config/config.json" (and forgets settings loaded before).
    QString writeConfig(const QByteArray& json) const;
    // Writes `bytes` at a place on disk, creating its folders.
    static QString writeFile(const QString& place, const QByteArray& bytes);
    static QByteArray readFile(const QString& place);

private:
    QTemporaryDir dir_;
    QByteArray previousHome_;
};
