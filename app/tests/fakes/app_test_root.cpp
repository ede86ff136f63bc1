#include "app/tests/fakes/app_test_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

#include "app/config/config_manager.h"
#include "app/constants/app_paths.h"

AppTestRoot::AppTestRoot() : previousHome_(qgetenv("HOME")) {
    QDir().mkpath(home());
    qputenv("HOME", home().toUtf8());
    app_paths::setRoot(path());
    ConfigManager::resetForTest();
}

AppTestRoot::~AppTestRoot() {
    // Byte-wise, so that names that are not UTF-8 (which Qt's removal cannot name) go too.
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(dir_.path().toStdString()), ignored);
    ConfigManager::resetForTest();
    app_paths::setRoot(QString());
    qputenv("HOME", previousHome_);
}

QString AppTestRoot::writeConfig(const QByteArray& json) const {
    ConfigManager::resetForTest();
    return writeFile(app_paths::asset("assets/config/config.json"), json);
}

QString AppTestRoot::writeFile(const QString& place, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(place).path());
    QFile file(place);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
    return place;
}

QByteArray AppTestRoot::readFile(const QString& place) {
    QFile file(place);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
