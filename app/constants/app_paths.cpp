/*
 * Builds the app's paths by putting one process-wide root prefix in front of fixed paths, and
 * creates the per-user folder. The prefix lives in a single mutex-guarded state, filled by the
 * first root() call or by setRoot(), whichever comes first. Bundle, resource and asset paths are
 * chained on top of resolve(), while the per-user paths start from HOME and do not get the prefix
 * added. ensureUserSupportDir() asks userSupportDir() for the path, then creates the folder and
 * checks it.
 */
#include "app/constants/app_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "paths/ZephPaths.h"

namespace app_paths {
namespace {

constexpr std::string_view kBundleResources = "/Contents/Resources/";

struct RootState {
    std::mutex mutex;
    bool loaded = false;
    QString prefix;
};

RootState& state() {
    static RootState s;
    return s;
}

// Lets callers append a path that starts with "/" without doubling the slash: "/tmp/mac//" becomes
// "/tmp/mac". A lone "/" becomes "", so the real root and no prefix are the same case.
QString withoutTrailingSlashes(QString prefix) {
    while (prefix.size() > 1 && prefix.endsWith(u'/')) prefix.chop(1);
    if (prefix == u"/") prefix.clear();
    return prefix;
}

QString text(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// A relocated root is a new Mac: the user's home, Library and Application Support exist there
// (mode 0755, as the system makes them).
void ensureMacUserFolders(const QString& home) {
    const QString prefix = root();
    // The added slash makes this a whole-component match: with prefix "/r", "/r/Users/a" passes
    // and "/rx/a" does not. A home outside the prefix is left untouched.
    if (prefix.isEmpty() || !home.startsWith(prefix + u'/')) return;
    const QString library = home + QStringLiteral("/Library");
    const QString support = library + QStringLiteral("/Application Support");
    if (QFileInfo::exists(support)) return;
    QDir().mkpath(home);
    const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther;
    // Parent before child, because mkdir makes one level only.
    for (const QString& place : {library, support}) {
        if (!QFileInfo::exists(place)) QDir().mkdir(place, mode);
    }
}

}  // namespace

QString root() {
    RootState& s = state();
    std::lock_guard lock(s.mutex);
    // After setRoot() the flag is already true, so VARN_ROOT is no longer read.
    if (!s.loaded) {
        s.prefix = withoutTrailingSlashes(qEnvironmentVariable("VARN_ROOT"));
        s.loaded = true;
    }
    return s.prefix;
}

void setRoot(const QString& rootPrefix) {
    RootState& s = state();
    std::lock_guard lock(s.mutex);
    s.prefix = withoutTrailingSlashes(rootPrefix);
    s.loaded = true;
}

QString resolve(std::string_view fixedPath) { return root() + text(fixedPath); }

QString bundleDir() { return resolve(zeph::paths::kTrayAppBundle); }

QString resourcesDir() { return bundleDir() + text(kBundleResources); }

QString asset(std::string_view relativePath) { return resourcesDir() + text(relativePath); }

QString enrolmentKeyFile() { return resolve(zeph::paths::kEnrolmentKeyFile); }

QString applicationCacheDir() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    return withoutTrailingSlashes(home) + QStringLiteral("/Library/Caches/VarnSecure");
}

QString userSupportDir() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) return {};
    // Asking for the path can therefore create folders, but only when a root prefix is set and
    // HOME lies under it.
    ensureMacUserFolders(withoutTrailingSlashes(home));
    // The same folder as the machine-wide one, inside the user's home.
    return withoutTrailingSlashes(home) + text(zeph::paths::kVarnSecureDir);
}

QString ensureUserSupportDir(QString& error) {
    const QString dir = userSupportDir();
    if (dir.isEmpty()) {
        error = QStringLiteral("no home folder (HOME is not set)");
        return {};
    }
    const QByteArray parents = QFile::encodeName(QFileInfo(dir).path());
    if (!QDir().mkpath(QFile::decodeName(parents))) {
        error = QStringLiteral("cannot create ") + QFile::decodeName(parents);
        return {};
    }
    const QByteArray native = QFile::encodeName(dir);
    // Created with 0700 from the start, so the folder is never open to others in between. EEXIST
    // goes on to the checks below, as something else may hold that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1 (errno %2)").arg(dir).arg(errno);
        return {};
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link at this place is refused even when it
    // points to a folder.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error = dir + QStringLiteral(" is not a folder of this user");
        return {};
    }
    // 077 covers the group and other bits: 0755 leaves 055 and is tightened, 0700 leaves 0 and is
    // skipped.
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        error = QStringLiteral("cannot make %1 owner-only (errno %2)").arg(dir).arg(errno);
        return {};
    }
    return dir;
}

}  // namespace app_paths
