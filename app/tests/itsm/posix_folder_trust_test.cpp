/*
 * Feeds hand-built stat facts and user records to the trust rules and compares the exact answer,
 * so the reason texts are part of what is pinned. The four check suites share one test body: a row
 * carries the function to call, the facts to judge and the reason expected, and userTrust()
 * supplies the same trust to each of them. The group rows work the same way on password and group
 * records. Files and folders on disk are not touched; the lookup of root's group is the one test
 * that reads the system's own data.
 */
#include "app/itsm/data/posix_folder_trust.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/tests/fakes/qstring_printer.h"

namespace {

// The user and the private group share a number but are separate facts. dir() defaults to kStaff,
// so a group-writable row is refused unless it passes kPrivate itself.
constexpr uid_t kUser = 501;
constexpr gid_t kPrivate = 501;
constexpr gid_t kStaff = 20;

// Root and the user count as acceptable owners, and group 501 as private to the user. The folder
// check is stricter than this owner list: it refuses root's folder for user 501.
PosixTrust userTrust() { return PosixTrust{kUser, {0, kUser}, {kPrivate}}; }

// Rows give permission bits alone and the type is added here. The link count is 2, which the
// folder checks must accept, while the same count on a regular file is refused.
StatFacts dir(mode_t mode, uid_t uid = kUser, gid_t gid = kStaff) { return StatFacts{S_IFDIR | mode, uid, gid, 2, 64}; }
StatFacts file(mode_t mode, uid_t uid = kUser, std::uint64_t links = 1) { return StatFacts{S_IFREG | mode, uid, kStaff, links, 10}; }
// Mode 0777 would also break the write rule, so the expected answer "a symbolic link" shows that
// the type is judged before the mode.
StatFacts link() { return StatFacts{S_IFLNK | 0777, kUser, kStaff, 1, 4}; }
StatFacts fifo() { return StatFacts{S_IFIFO | 0600, kUser, kStaff, 1, 0}; }

using Check = std::optional<QString> (*)(const std::optional<StatFacts>&, const PosixTrust&);

// Two different absences meet in a row: no facts stands for an entry whose stat failed and must
// give "unreadable", while no reason means the entry is trusted.
struct CheckRow {
    // Becomes part of the test's name, so it must be unique within its suite and hold only
    // letters, digits or underscores.
    const char* name;
    Check check;
    std::optional<StatFacts> facts;
    std::optional<QString> reason;
};

class TrustCheckTest : public ::testing::TestWithParam<CheckRow> {};

TEST_P(TrustCheckTest, AnswersTheReasonOrNone) {
    const CheckRow& row = GetParam();
    EXPECT_EQ(row.check(row.facts, userTrust()), row.reason);
}

// A parent may be readable by all and owned by root or the user, but not writable by others. Mode
// 01777 is refused because the sticky bit does not excuse the write bits: 01777 & 022 is 022.
// Group write (0775 & 022 = 020) passes only when the group is the user's private one and the user
// owns the folder; the last row keeps the group, changes the owner to root, and is refused.
INSTANTIATE_TEST_SUITE_P(
    Parent, TrustCheckTest,
    ::testing::Values(
        CheckRow{"unreadable", whyUntrustedParent, std::nullopt, QString("unreadable")},
        CheckRow{"file", whyUntrustedParent, file(0600), QString("not a directory")},
        CheckRow{"rootOwned", whyUntrustedParent, dir(0755, 0), std::nullopt},
        CheckRow{"otherOwner", whyUntrustedParent, dir(0755, 502), QString("owned by uid 502")},
        CheckRow{"worldWritable", whyUntrustedParent, dir(0777), QString("writable by group or others (mode 0777)")},
        CheckRow{"stickyTmp", whyUntrustedParent, dir(01777, 0), QString("writable by group or others (mode 01777)")},
        CheckRow{"staffWritable", whyUntrustedParent, dir(0775), QString("writable by group or others (mode 0775)")},
        CheckRow{"privateGroupWritable", whyUntrustedParent, dir(0775, kUser, kPrivate), std::nullopt},
        CheckRow{"privateGroupOfRootFolder", whyUntrustedParent, dir(0775, 0, kPrivate),
                 QString("writable by group or others (mode 0775)")}),
    [](const auto& info) { return std::string(info.param.name); });

// The locked folder itself needs exactly 0700 and exactly the user as owner. A narrower 0500 is
// therefore refused too, and so is a root-owned folder that would pass as a parent.
INSTANTIATE_TEST_SUITE_P(
    Folder, TrustCheckTest,
    ::testing::Values(CheckRow{"unreadable", whyUntrustedFolder, std::nullopt, QString("unreadable")},
                      CheckRow{"link", whyUntrustedFolder, link(), QString("a symbolic link")},
                      CheckRow{"file", whyUntrustedFolder, file(0700), QString("not a directory")},
                      CheckRow{"ownerOnly", whyUntrustedFolder, dir(0700), std::nullopt},
                      CheckRow{"readable", whyUntrustedFolder, dir(0755), QString("mode 0755, not 0700")},
                      CheckRow{"tooNarrow", whyUntrustedFolder, dir(0500), QString("mode 0500, not 0700")},
                      CheckRow{"rootOwned", whyUntrustedFolder, dir(0700, 0), QString("owned by uid 0, not 501")}),
    [](const auto& info) { return std::string(info.param.name); });

// Files are judged on who can change them, not on who can read them: 0644 & 022 is 0 and passes,
// 0620 & 022 is 020 and does not. A second hard link is refused even with mode 0600, since the
// content can be reached under another name.
INSTANTIATE_TEST_SUITE_P(
    File, TrustCheckTest,
    ::testing::Values(CheckRow{"unreadable", whyUntrustedFile, std::nullopt, QString("unreadable")},
                      CheckRow{"link", whyUntrustedFile, link(), QString("a symbolic link")},
                      CheckRow{"folder", whyUntrustedFile, dir(0700), QString("not a regular file")},
                      CheckRow{"fifo", whyUntrustedFile, fifo(), QString("not a regular file")},
                      CheckRow{"hardLink", whyUntrustedFile, file(0600, kUser, 2), QString("a hard link (2 links)")},
                      CheckRow{"otherOwner", whyUntrustedFile, file(0600, 65534), QString("owned by uid 65534")},
                      CheckRow{"groupWritable", whyUntrustedFile, file(0620), QString("writable by group or others (mode 0620)")},
                      CheckRow{"everyone", whyUntrustedFile, file(0666), QString("writable by group or others (mode 0666)")},
                      CheckRow{"ownerOnly", whyUntrustedFile, file(0600), std::nullopt},
                      CheckRow{"readableByAll", whyUntrustedFile, file(0644), std::nullopt},
                      CheckRow{"rootOwned", whyUntrustedFile, file(0644, 0), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Same owner and write rules as for a parent, seen on a folder inside the locked one.
INSTANTIATE_TEST_SUITE_P(
    Support, TrustCheckTest,
    ::testing::Values(CheckRow{"ownerOnly", whyUntrustedSupportFolder, dir(0700), std::nullopt},
                      CheckRow{"groupShared", whyUntrustedSupportFolder, dir(0770), QString("writable by group or others (mode 0770)")},
                      CheckRow{"otherOwner", whyUntrustedSupportFolder, dir(0700, 502), QString("owned by uid 502")}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent group stands for a group id with no entry, and an absent answer for a user without a
// private group.
struct GroupRow {
    const char* name;
    std::vector<PasswdRecord> users;
    std::optional<GroupRecord> group;
    std::optional<gid_t> answer;
};

class PrivateGroupTest : public ::testing::TestWithParam<GroupRow> {};

TEST_P(PrivateGroupTest, OnlyAGroupOfTheUserAlone) {
    const GroupRow& row = GetParam();
    EXPECT_EQ(privateGroupOf(kUser, row.users, row.group), row.answer);
}

const PasswdRecord kAnn{"ann", kUser, kPrivate};

// A group is private only if its name equals the user's, no other user has it as primary group,
// and its member list names nobody else. Bob in "sharedPrimaryGroup" is missing from the member
// list and found only through his own record, so both sources have to be checked.
INSTANTIATE_TEST_SUITE_P(
    Rows, PrivateGroupTest,
    ::testing::Values(GroupRow{"private", {kAnn}, GroupRecord{"ann", kPrivate, {}}, kPrivate},
                      GroupRow{"memberIsTheUser", {kAnn}, GroupRecord{"ann", kPrivate, {"ann"}}, kPrivate},
                      GroupRow{"unknownUser", {}, GroupRecord{"ann", kPrivate, {}}, std::nullopt},
                      GroupRow{"noGroupEntry", {kAnn}, std::nullopt, std::nullopt},
                      GroupRow{"sharedPrimaryGroup", {kAnn, PasswdRecord{"bob", 502, kPrivate}}, GroupRecord{"ann", kPrivate, {}},
                               std::nullopt},
                      GroupRow{"otherName", {kAnn}, GroupRecord{"staff", kPrivate, {}}, std::nullopt},
                      GroupRow{"otherMember", {kAnn}, GroupRecord{"ann", kPrivate, {"ann", "bob"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UserPrivateGroup, RootsGroupIsItsOwnButRootIsNotGivenOne) {
    // Through the system's databases: root's primary group is named root and shared by no one.
    EXPECT_EQ(userPrivateGroup(0), std::optional<gid_t>(0));
}

// A plain name stays inside its folder. The embedded NUL matters because a C call would stop there
// and act on "a" instead of the full name; "..." is an ordinary name, unlike "." and "..".
TEST(PlainName, TableOfNames) {
    const std::vector<std::pair<QString, bool>> rows = {
        {"state.json", true}, {"", false},        {".", false},          {"..", false},
        {"../x", false},      {"a/b", false},     {QString("a") + QChar(0) + "b", false},
        {"...", true},        {".hidden", true},
    };
    for (const auto& [name, plain] : rows) EXPECT_EQ(isPlainName(name), plain) << name.toStdString();
}

// The whole name has to match, with 8, 6 and 3 digits. "2026011" has 7 digits and fails, and so
// does a valid name followed by ".tmp".
TEST(QuarantinedStateName, MatchesTheStoresNamesOnly) {
    EXPECT_TRUE(isQuarantinedStateName("state.untrusted-20260101-120000-000.json"));
    EXPECT_TRUE(isQuarantinedStateName("state.corrupt-20261231-235959-999.json"));
    EXPECT_FALSE(isQuarantinedStateName("state.json"));
    EXPECT_FALSE(isQuarantinedStateName("state.untrusted-2026011-120000-000.json"));
    EXPECT_FALSE(isQuarantinedStateName("state.untrusted-20260101-120000-000.json.tmp"));
    EXPECT_FALSE(isQuarantinedStateName("state.other-20260101-120000-000.json"));
}

}  // namespace
