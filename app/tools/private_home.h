#pragma once
// A home and app root in a new temporary folder for as long as this lives, so that pictures built
// over a real engine and store never touch the user's folders; the previous ones come back after.

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>

#include "app/constants/app_paths.h"

class PrivateHome {
public:
    PrivateHome() : savedHome_(qgetenv("HOME")) {
        const QString home = folder_.path() + QStringLiteral("/Users/a");
        QDir().mkpath(home);
        qputenv("HOME", home.toUtf8());
        app_paths::setRoot(folder_.path());
    }
    ~PrivateHome() {
        app_paths::setRoot(QString());
        qputenv("HOME", savedHome_);
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

private:
    QTemporaryDir folder_;
    QByteArray savedHome_;
};
