#pragma once
// Who may own what in and above the locked ITSM folder, and the trust tests of its parents, the
// folder, its files and its "support" sub-folder. Each test answers a reason, or none when the
// facts pass.

#include <sys/types.h>

#include <QString>

#include <optional>
#include <set>
#include <vector>

#include "app/itsm/data/posix_libc.h"

struct PosixTrust {
    uid_t euid = 0;
    std::set<uid_t> trustedOwners;  // root and the effective user
    std::set<gid_t> privateGroups;  // the user's private group, for a group-writable parent

    // The process's effective user, and its private group unless it is root.
    static PosixTrust forProcess(PosixOps& ops);
};

// A user's entry and a group's entry of the system databases, as far as the private-group rule
// looks at them.
struct PasswdRecord {
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};
struct GroupRecord {
    QString name;
    gid_t gid = 0;
    std::vector<QString> members;
};

// The rule: the user's primary group is private when no other user has it as primary group, and
// the group carries the user's name with no member but the user.
std::optional<gid_t> privateGroupOf(uid_t uid, const std::vector<PasswdRecord>& users, const std::optional<GroupRecord>& group);

// The rule over the system's user and group databases (NSS); none on any failure.
std::optional<gid_t> userPrivateGroup(uid_t uid);

// Not empty, not "." or "..", no "/" and no NUL.
bool isPlainName(const QString& name);

std::optional<QString> whyUntrustedParent(const std::optional<StatFacts>& facts, const PosixTrust& trust);
std::optional<QString> whyUntrustedFolder(const std::optional<StatFacts>& facts, const PosixTrust& trust);
std::optional<QString> whyUntrustedFile(const std::optional<StatFacts>& facts, const PosixTrust& trust);
std::optional<QString> whyUntrustedSupportFolder(const std::optional<StatFacts>& facts, const PosixTrust& trust);

// Names the ITSM store gives a state file it moved aside ("state.untrusted-20260101-120000-000.json").
bool isQuarantinedStateName(const QString& name);
