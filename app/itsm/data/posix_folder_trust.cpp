#include "app/itsm/data/posix_folder_trust.h"

#include <grp.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>

#include <QRegularExpression>

#include <mutex>

namespace {

bool othersMayWrite(const StatFacts& facts) { return (facts.mode & S_IWOTH) != 0; }
bool groupMayWrite(const StatFacts& facts) { return (facts.mode & S_IWGRP) != 0; }

QString writableText(const StatFacts& facts) {
    return QStringLiteral("writable by group or others (mode %1)").arg(modeText(facts.mode));
}

QString ownedText(const StatFacts& facts) { return QStringLiteral("owned by uid %1").arg(facts.uid); }

bool trustedOwner(const StatFacts& facts, const PosixTrust& trust) { return trust.trustedOwners.count(facts.uid) > 0; }

std::vector<char> nssBuffer(int which) {
    const long size = ::sysconf(which);
    return std::vector<char>(size > 0 ? static_cast<std::size_t>(size) : 16384);
}

// getpwent walks one process-wide cursor.
std::mutex& passwdWalk() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

PosixTrust PosixTrust::forProcess(PosixOps& ops) {
    PosixTrust trust;
    trust.euid = ops.euid();
    trust.trustedOwners = {0, trust.euid};
    if (trust.euid != 0) {
        if (const auto group = userPrivateGroup(trust.euid)) trust.privateGroups.insert(*group);
    }
    return trust;
}

std::optional<gid_t> privateGroupOf(uid_t uid, const std::vector<PasswdRecord>& users, const std::optional<GroupRecord>& group) {
    const PasswdRecord* user = nullptr;
    for (const PasswdRecord& record : users) {
        if (record.uid == uid) {
            user = &record;
            break;
        }
    }
    if (user == nullptr) return std::nullopt;
    for (const PasswdRecord& record : users) {
        if (record.gid == user->gid && record.uid != uid) return std::nullopt;
    }
    if (!group || group->gid != user->gid || group->name != user->name) return std::nullopt;
    for (const QString& member : group->members) {
        if (member.trimmed() != user->name) return std::nullopt;
    }
    return user->gid;
}

std::optional<gid_t> userPrivateGroup(uid_t uid) {
    try {
        passwd entry {};
        passwd* found = nullptr;
        std::vector<char> buffer = nssBuffer(_SC_GETPW_R_SIZE_MAX);
        if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
        std::vector<PasswdRecord> users{{QString::fromUtf8(entry.pw_name), entry.pw_uid, entry.pw_gid}};
        {
            // Every other user whose primary group is the same one.
            std::lock_guard lock(passwdWalk());
            ::setpwent();
            while (const passwd* other = ::getpwent()) {
                if (other->pw_gid == entry.pw_gid && other->pw_uid != uid) {
                    users.push_back({QString::fromUtf8(other->pw_name), other->pw_uid, other->pw_gid});
                }
            }
            ::endpwent();
        }
        group groupEntry {};
        group* groupFound = nullptr;
        std::vector<char> groupBuffer = nssBuffer(_SC_GETGR_R_SIZE_MAX);
        std::optional<GroupRecord> record;
        if (::getgrgid_r(entry.pw_gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) == 0 &&
            groupFound != nullptr) {
            record = GroupRecord{QString::fromUtf8(groupEntry.gr_name), groupEntry.gr_gid, {}};
            for (char** member = groupEntry.gr_mem; member != nullptr && *member != nullptr; ++member) {
                if (**member != '\0') record->members.push_back(QString::fromUtf8(*member));
            }
        }
        return privateGroupOf(uid, users, record);
    } catch (...) {
        return std::nullopt;
    }
}

bool isPlainName(const QString& name) {
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

std::optional<QString> whyUntrustedParent(const std::optional<StatFacts>& facts, const PosixTrust& trust) {
    if (!facts) return QStringLiteral("unreadable");
    if (!facts->isDirectory()) return QStringLiteral("not a directory");
    if (!trustedOwner(*facts, trust)) return ownedText(*facts);
    const bool privateGroupOfUser = facts->uid == trust.euid && trust.privateGroups.count(facts->gid) > 0;
    if (othersMayWrite(*facts) || (groupMayWrite(*facts) && !privateGroupOfUser)) return writableText(*facts);
    return std::nullopt;
}

std::optional<QString> whyUntrustedFolder(const std::optional<StatFacts>& facts, const PosixTrust& trust) {
    if (!facts) return QStringLiteral("unreadable");
    if (facts->isLink()) return QStringLiteral("a symbolic link");
    if (!facts->isDirectory()) return QStringLiteral("not a directory");
    if (facts->uid == trust.euid) {
        if (facts->permissions() != 0700) return QStringLiteral("mode %1, not 0700").arg(modeText(facts->mode));
        return std::nullopt;
    }
    return QStringLiteral("owned by uid %1, not %2").arg(facts->uid).arg(trust.euid);
}

std::optional<QString> whyUntrustedFile(const std::optional<StatFacts>& facts, const PosixTrust& trust) {
    if (!facts) return QStringLiteral("unreadable");
    if (facts->isLink()) return QStringLiteral("a symbolic link");
    if (!facts->isRegular()) return QStringLiteral("not a regular file");
    if (facts->nlink != 1) return QStringLiteral("a hard link (%1 links)").arg(facts->nlink);
    if (!trustedOwner(*facts, trust)) return ownedText(*facts);
    if (othersMayWrite(*facts) || groupMayWrite(*facts)) return writableText(*facts);
    return std::nullopt;
}

std::optional<QString> whyUntrustedSupportFolder(const std::optional<StatFacts>& facts, const PosixTrust& trust) {
    if (!facts) return QStringLiteral("unreadable");
    if (!trustedOwner(*facts, trust)) return ownedText(*facts);
    if (othersMayWrite(*facts) || groupMayWrite(*facts)) return writableText(*facts);
    return std::nullopt;
}

bool isQuarantinedStateName(const QString& name) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(state\.(?:corrupt|untrusted)-(\d{4})(\d{2})(\d{2})-(\d{2})(\d{2})(\d{2})-\d{3}\.json\z)"));
    return pattern.match(name).hasMatch();
}
