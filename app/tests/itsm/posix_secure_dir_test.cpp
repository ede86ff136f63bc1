/*
 * Runs the folder lockdown on real directories under a temporary root. A lock() call walks from
 * the root to the support folder, refuses on a bad parent, then creates the last folder or judges
 * the existing one, and moves an untrusted one aside before making a new one. Tests arrange the
 * tree, call lock() and compare the log lines and what is left on disk; injected faults and hooks
 * in ops reproduce failures and changes between two steps. Later tests go through PosixSecureDir,
 * which tries candidate folders and hands out a port with the instance lock and the file
 * operations. Cases that need another owner or group are skipped unless run as root.
 */
#include "app/itsm/data/posix_secure_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>
#include <csignal>
#include <functional>

#include "app/constants/app_paths.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/faulty_posix_ops.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/folder_layout.h"
#include "testing/ChildProcess.h"

namespace {

using namespace folder_layout;
using namespace std::chrono_literals;

// A fixed clock makes the moved-aside name predictable: the first attempt gives
// "itsm.untrusted-1700000000123456-0".
constexpr std::int64_t kStampMicros = 1700000000123456;
// An owner that is neither root nor the user running the tests.
constexpr uid_t kNobody = 65534;

class LockedFolderTest : public ::testing::Test {
public:
    LockedFolderTest() : candidate(PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root())) {}

    // Without a trust the locker gets none passed in; tests that give one can judge as another
    // user or with other groups than the real ones.
    PosixFolderLocker locker(std::optional<PosixTrust> trust = std::nullopt) {
        return PosixFolderLocker(ops, [] { return std::chrono::system_clock::time_point(std::chrono::microseconds(kStampMicros)); },
                                 trust);
    }
    // Each call builds a new locker over the same ops, so injected faults carry over, and adds to
    // the same log, which is not cleared between calls.
    std::unique_ptr<PosixSecureFolder> lock(std::optional<PosixTrust> trust = std::nullopt) {
        return locker(std::move(trust)).lock(candidate, [this](const QString& line) { log << line; });
    }

    QString home() const { return root.home(); }
    QString library() const { return root.home() + "/Library"; }
    QString appSupport() const { return library() + "/Application Support"; }
    QString support() const { return appSupport() + "/VarnSecure"; }
    QString folder() const { return support() + "/itsm"; }
    // The folder is renamed next to itself, within the support folder. The attempt number keeps
    // names apart when the stamp is the same.
    QString aside(int attempt = 0) const { return folder() + QString(".untrusted-%1-%2").arg(kStampMicros).arg(attempt); }
    QString refusal(const QString& reason) const {
        return QString("ITSM: folder lockdown refused (%1): %2").arg(folder(), reason);
    }

    // Must stay ahead of candidate: members are initialised in this order, and candidate is built
    // from app paths that have to point under this root already.
    AppTestRoot root;
    PosixFolderSpec candidate;
    std::shared_ptr<FaultyPosixOps> ops = std::make_shared<FaultyPosixOps>();
    QStringList log;
};

TEST_F(LockedFolderTest, AFreshRootGetsTheAppsFolderAndTheLockedFolder) {
    EXPECT_EQ(candidate.root, root.path());
    EXPECT_EQ(candidate.segments, (QStringList{"Users", "a", "Library", "Application Support", "VarnSecure"}));
    // folder() is put together by hand in the fixture, so this ties the paths used in later checks
    // to the one the locker works on.
    EXPECT_EQ(candidate.path(), folder());

    const auto locked = lock();
    ASSERT_TRUE(locked) << log.join("\n").toStdString();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(locked->directory(), folder());
    // The mask drops the file type and keeps the permission and special bits. The support folder
    // did not exist either and is created with the same 0700.
    EXPECT_EQ(lstatOf(support())->st_mode & 07777, 0700u);
    EXPECT_EQ(lstatOf(folder())->st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(lstatOf(folder())->st_mode));
}

// An empty relocated root means "/", and splitting drops the empty parts made by doubled or
// trailing slashes.
TEST(FolderSpec, WithoutARelocatedRootTheWalkStartsAtSlash) {
    const auto candidate = PosixFolderSpec::macUser("/Users/ann/Library/Application Support/VarnSecure", "");
    EXPECT_EQ(candidate.root, "/");
    EXPECT_EQ(candidate.path(), "/Users/ann/Library/Application Support/VarnSecure/itsm");
    EXPECT_EQ(PosixFolderSpec::splitAbsolute("//a//b/"), (QStringList{"a", "b"}));
    // A support folder outside the relocated root is walked from "/".
    EXPECT_EQ(PosixFolderSpec::macUser("/elsewhere/VarnSecure", "/tmp/root").root, "/");
}

// The change to make in the tree before locking, and the reason expected in the refusal. Rows that
// change an owner need root.
struct WalkRow {
    const char* name;
    std::function<void(LockedFolderTest&)> arrange;
    const char* reason;
    bool needsRoot = false;
};

class WalkRefusalTest : public LockedFolderTest, public ::testing::WithParamInterface<WalkRow> {};

// One log line is expected, so the walk stops at the first bad parent. The locked folder must not
// appear even when the bad parent is far above it.
TEST_P(WalkRefusalTest, RefusesWithTheReasonAndCreatesNothing) {
    const WalkRow& row = GetParam();
    if (row.needsRoot && !isRoot()) GTEST_SKIP() << "needs root to give a folder another owner";
    row.arrange(*this);
    EXPECT_FALSE(lock());
    EXPECT_EQ(log, QStringList{refusal(row.reason)});
    EXPECT_FALSE(exists(folder()));
}

// Reasons name the path segment, not the full path, which is why the home folder shows up as "a".
// A linked folder gets the same text as a missing one, since both show up as a failed open.
INSTANTIATE_TEST_SUITE_P(
    Rows, WalkRefusalTest,
    ::testing::Values(
        WalkRow{"missingApplicationSupport", [](LockedFolderTest& t) { QDir(t.appSupport()).removeRecursively(); },
                "cannot open Application Support (missing, or a link)"},
        WalkRow{"linkedLibrary",
                [](LockedFolderTest& t) {
                    // The real folder is moved and linked from its old place, so the path would
                    // still resolve if links were followed. The refusal is thus due to the link
                    // alone.
                    QDir().rename(t.library(), t.root.path() + "/real-library");
                    makeLink(t.root.path() + "/real-library", t.library());
                },
                "cannot open Library (missing, or a link)"},
        WalkRow{"worldWritableLibrary", [](LockedFolderTest& t) { ::chmod(native(t.library()).constData(), 0777); },
                "Library is writable by group or others (mode 0777)"},
        WalkRow{"libraryOfAnotherUser", [](LockedFolderTest& t) { changeOwner(t.library(), kNobody, kNobody); },
                "Library is owned by uid 65534", true},
        WalkRow{"groupWritableHome", [](LockedFolderTest& t) { ::chmod(native(t.home()).constData(), 0775); },
                "a is writable by group or others (mode 0775)"},
        WalkRow{"supportFolderIsAFile",
                [](LockedFolderTest& t) { makeFile(t.support(), "x"); },
                "cannot open VarnSecure (missing, or a link)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockedFolderTest, ALinkedParentLeavesItsTargetUntouched) {
    ASSERT_TRUE(QDir().rename(appSupport(), root.path() + "/elsewhere"));
    makeLink(root.path() + "/elsewhere", appSupport());
    EXPECT_FALSE(lock());
    // The target would have been a usable parent; its being empty shows that nothing was created
    // through the link.
    EXPECT_EQ(QDir(root.path() + "/elsewhere").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System), QStringList{});
}

TEST_F(LockedFolderTest, AGroupWritableParentPassesOnlyWithTheUsersPrivateGroup) {
    if (!isRoot()) GTEST_SKIP() << "needs root to give a folder another group";
    const gid_t privateGroup = 4242;
    changeOwner(library(), 0, privateGroup);
    ::chmod(native(library()).constData(), 0775);

    // Both calls see the same tree, with Library at 0775 and group 4242. Only the list of private
    // groups differs, so it alone decides; the first call logs nothing, leaving the single refusal
    // checked below.
    EXPECT_TRUE(lock(PosixTrust{0, {0}, {privateGroup}})) << log.join("\n").toStdString();
    EXPECT_FALSE(lock(PosixTrust{0, {0}, {}}));
    EXPECT_EQ(log, QStringList{refusal("Library is writable by group or others (mode 0775)")});
}

TEST_F(LockedFolderTest, RefusesBadSpecsAndAUserWhereRootIsRequired) {
    candidate.requireRoot = true;
    // The trust given here says uid 501, so the answer does not depend on who runs the test.
    EXPECT_FALSE(lock(PosixTrust{501, {0, 501}, {}}));
    candidate.requireRoot = false;
    candidate.name = "..";
    EXPECT_FALSE(lock());
    // The name is restored before the segments are changed, so each call has one bad part. "a/b"
    // is refused because a segment must be a single name, not a path.
    candidate.name = "itsm";
    candidate.segments.append("a/b");
    EXPECT_FALSE(lock());
    ASSERT_EQ(log.size(), 3);
    EXPECT_TRUE(log[0].endsWith(": the app is not running as root (euid 501)"));
    EXPECT_TRUE(log[1].endsWith(": bad path"));
    EXPECT_TRUE(log[2].endsWith(": bad path"));
}

// Describes one change to a folder that was fine before, so the expected reason can come only from
// that change.
struct ExistingRow {
    const char* name;
    std::function<void(LockedFolderTest&)> arrange;  // the folder exists (0700) when this runs
    const char* reason;  // none: the folder is trusted and kept
    bool needsRoot = false;
};

class ExistingFolderTest : public LockedFolderTest, public ::testing::WithParamInterface<ExistingRow> {};

// The first lock() creates a good folder and its result is dropped at once. The row then alters it
// and the second lock() must judge it again. Either way the caller gets a 0700 folder; what
// differs is whether it is the old one with its content or a new one.
TEST_P(ExistingFolderTest, AnUntrustedFolderIsMovedAsideWithItsContent) {
    const ExistingRow& row = GetParam();
    if (row.needsRoot && !isRoot()) GTEST_SKIP() << "needs root to give a file another owner";
    ASSERT_TRUE(lock());
    makeFile(folder() + "/state.json", "{}");
    row.arrange(*this);

    const auto locked = lock();
    ASSERT_TRUE(locked) << log.join("\n").toStdString();
    EXPECT_EQ(lstatOf(folder())->st_mode & 07777, 0700u);
    // Without a reason the same folder must be kept: nothing logged, state.json in place and no
    // moved-aside folder.
    if (row.reason == nullptr) {
        EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
        EXPECT_TRUE(exists(folder() + "/state.json"));
        EXPECT_FALSE(exists(aside()));
        return;
    }
    EXPECT_EQ(log, QStringList{QString("ITSM: existing folder %1 not trusted (%2); moving it aside").arg(folder(), row.reason)});
    // The old content is kept under the new name and not carried over into the fresh folder.
    EXPECT_TRUE(exists(aside() + "/state.json"));
    EXPECT_FALSE(exists(folder() + "/state.json"));
}

// One bad entry condemns the whole folder. Temporary files and moved-aside state files are exempt,
// even as links or with mode 0666, while instance.lock is not. "support" is the one name that may
// be a folder, as long as others cannot write to it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExistingFolderTest,
    ::testing::Values(
        ExistingRow{"trusted", [](LockedFolderTest&) {}, nullptr},
        ExistingRow{"readableByAll", [](LockedFolderTest& t) { ::chmod(native(t.folder()).constData(), 0755); },
                    "mode 0755, not 0700"},
        ExistingRow{"ofAnotherOwner", [](LockedFolderTest& t) { changeOwner(t.folder(), kNobody, kNobody); },
                    "owned by uid 65534, not 0", true},
        ExistingRow{"fifo", [](LockedFolderTest& t) { makeFifo(t.folder() + "/pipe"); }, "pipe is not a regular file"},
        ExistingRow{"subFolder", [](LockedFolderTest& t) { makeDir(t.folder() + "/logos", 0700); }, "logos is not a regular file"},
        ExistingRow{"socket", [](LockedFolderTest& t) { makeSocket(t.root.path(), t.folder() + "/sock"); },
                    "sock is not a regular file"},
        ExistingRow{"hardLink",
                    [](LockedFolderTest& t) {
                        // The second name lies outside the folder, so a listing of the folder
                        // would not show it; only the link count of 2 gives it away.
                        makeFile(t.folder() + "/logo", "x");
                        ::link(native(t.folder() + "/logo").constData(), native(t.root.path() + "/copy").constData());
                    },
                    "logo is a hard link (2 links)"},
        ExistingRow{"symbolicLink", [](LockedFolderTest& t) { makeLink("/etc/passwd", t.folder() + "/app.json"); },
                    "app.json is a symbolic link"},
        ExistingRow{"writableByAll", [](LockedFolderTest& t) { makeFile(t.folder() + "/app.json", "{}", 0666); },
                    "app.json is writable by group or others (mode 0666)"},
        ExistingRow{"fileOfAnotherOwner",
                    [](LockedFolderTest& t) {
                        makeFile(t.folder() + "/app.json", "{}");
                        changeOwner(t.folder() + "/app.json", kNobody, kNobody);
                    },
                    "app.json is owned by uid 65534", true},
        ExistingRow{"supportOwnerOnly", [](LockedFolderTest& t) { makeDir(t.folder() + "/support", 0700); }, nullptr},
        ExistingRow{"supportShared", [](LockedFolderTest& t) { makeDir(t.folder() + "/support", 0770); },
                    "support is writable by group or others (mode 0770)"},
        ExistingRow{"supportAsASharedFile", [](LockedFolderTest& t) { makeFile(t.folder() + "/support", "x", 0660); },
                    "support is writable by group or others (mode 0660)"},
        ExistingRow{"movedAsideStateLink",
                    [](LockedFolderTest& t) { makeLink("/etc/passwd", t.folder() + "/state.untrusted-20260101-120000-000.json"); },
                    nullptr},
        ExistingRow{"temporaryLink", [](LockedFolderTest& t) { makeLink("/etc/passwd", t.folder() + "/state.json.tmp"); },
                    nullptr},
        ExistingRow{"temporaryWritableByAll", [](LockedFolderTest& t) { makeFile(t.folder() + "/app.json.tmp", "{", 0666); },
                    nullptr},
        ExistingRow{"groupWritableInstanceLock",
                    [](LockedFolderTest& t) { makeFile(t.folder() + "/instance.lock", "", 0660); },
                    "instance.lock is writable by group or others (mode 0660)"},
        ExistingRow{"movedAsideStateWritableByAll",
                    [](LockedFolderTest& t) { makeFile(t.folder() + "/state.untrusted-20260101-120000-001.json", "{", 0666); },
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockedFolderTest, ANameThatIsNotUtf8MovesTheFolderAside) {
    ASSERT_TRUE(lock());
    // Built as bytes, since a QString could not carry 0xff through to the file name.
    const QByteArray raw = native(folder()) + "/x\xff";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(lock());
    ASSERT_EQ(log.size(), 1);
    // The log shows the replacement character where the bad byte was, as the message is text.
    EXPECT_TRUE(log[0].endsWith(QString("(x") + QChar::ReplacementCharacter + " has a name that is not UTF-8); moving it aside"))
        << log[0].toStdString();
    EXPECT_TRUE(exists(aside()));
}

TEST_F(LockedFolderTest, TheFolderAsAFileOrALinkIsMovedAsideAndTheLinkTargetKept) {
    makeDir(support(), 0700);
    makeDir(root.path() + "/target", 0755);
    // The link stands where the locked folder belongs and leads to a folder with mode 0755.
    makeLink(root.path() + "/target", folder());
    ASSERT_TRUE(lock());
    EXPECT_EQ(log, QStringList{QString("ITSM: existing folder %1 not trusted (cannot be opened as a directory (a link, or not a "
                                       "directory)); moving it aside")
                                   .arg(folder())});
    // The rename acts on the link itself. The target keeps 0755, which shows that the 0700 was not
    // applied through the link.
    EXPECT_TRUE(S_ISLNK(lstatOf(aside())->st_mode));
    EXPECT_EQ(lstatOf(root.path() + "/target")->st_mode & 07777, 0755u);

    log.clear();
    // Clears away the folder made by the first half, so that a plain file can take its place.
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    makeFile(folder(), "x");
    ASSERT_TRUE(lock());
    EXPECT_EQ(log.size(), 1);
}

TEST_F(LockedFolderTest, AFolderThatKeepsComingBackUntrustedIsRefusedAfterThreeAttempts) {
    makeDir(support(), 0700);
    makeDir(folder(), 0755);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        // Right after each of the first three renames an untrusted folder is put back, so the
        // locker finds one again each time it looks.
        ops->after("renameAt", [this] { makeDir(folder(), 0755); }, attempt);
    }
    EXPECT_FALSE(lock());
    // Three lines about moving aside and one refusal. The three moved folders stay under the
    // attempt numbers 0, 1 and 2.
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log.back(), refusal("kept finding an untrusted folder"));
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_TRUE(exists(aside(attempt)));
}

TEST_F(LockedFolderTest, AFailedMoveAsideIsRefusedWithItsErrno) {
    makeDir(support(), 0700);
    makeDir(folder(), 0755);
    // When the rename fails the untrusted folder stays where it was, and lock() refuses instead of
    // using it. The log's last line is checked because the line about moving aside comes before
    // it.
    ops->failCall("renameAt", EXDEV);
    EXPECT_FALSE(lock());
    EXPECT_EQ(log.back(), refusal(QString("cannot move the untrusted folder aside (errno %1)").arg(EXDEV)));
    EXPECT_TRUE(exists(folder()));
}

TEST_F(LockedFolderTest, ANewFolderThatFailsTheCheckIsRemoved) {
    makeDir(support(), 0700);
    // The mode is widened just after creation and the fchmod that would set it to 0700 fails, so
    // the check on the new folder sees 0755. The folder was made by this very call, so it is
    // removed and not moved aside.
    ops->after("mkdirAt", [this] { ::chmod(native(folder()).constData(), 0755); });
    ops->failCall("fchmod", EPERM);
    EXPECT_FALSE(lock());
    EXPECT_EQ(log, QStringList{refusal("a new folder failed the check (mode 0755, not 0700); removed")});
    EXPECT_FALSE(exists(folder()));
}

TEST_F(LockedFolderTest, InstanceLockIsHeldUntilTheOtherProcessEnds) {
    ASSERT_TRUE(lock());  // made, judged and let go
    // The child gets the same root and home, so it works out the same folder path and competes for
    // the same lock file.
    zeph::testing::ChildProcess child({.args = {ITSM_FOLDER_CHILD, "hold-lock"},
                                       .env = {"VARN_ROOT=" + root.path().toStdString(), "HOME=" + home().toStdString()}});
    // The child prints this line once it holds the lock. Going on earlier could let this process
    // take the lock first.
    ASSERT_TRUE(zeph::testing::ChildProcess::waitFor([&] { return child.stdoutText() == "locked\n"; }, 20s))
        << child.stdoutText() << child.stderrText();

    // Opening succeeds although the lock is taken; the port just cannot give out the lock.
    auto port = PosixSecureDir::mac().open({}).result();
    ASSERT_TRUE(port);
    QString why;
    EXPECT_FALSE(port->tryLockInstance(why).result());
    EXPECT_EQ(why, "the lock is held");

    // The folder was never judged for this start: it stays without the lock after the holder ends.
    child.signal(SIGKILL);
    // Waiting for the end of the child makes sure that the next refusal comes from the port's own
    // state and not from a holder still running.
    child.wait(20s);
    why.clear();
    EXPECT_FALSE(port->tryLockInstance(why).result());
    // The old port is let go before the folder is opened again, as a new start would do.
    port->release();

    // The next start judges it and takes the lock.
    port = PosixSecureDir::mac().open({}).result();
    ASSERT_TRUE(port);
    why.clear();
    const auto held = port->tryLockInstance(why).result();
    ASSERT_TRUE(held);
    // On success the reason stays empty.
    EXPECT_EQ(why, "");
    EXPECT_EQ(lstatOf(folder() + "/instance.lock")->st_mode & 07777, 0600u);
    EXPECT_TRUE(held->release(why).result());
}

// Another app holds the lock: the folder is not judged, whatever it holds, and nothing moves.
struct HeldRow {
    const char* name;
    std::function<void(LockedFolderTest&)> arrange;  // the folder exists (0700) and is locked when this runs
};

class HeldElsewhereTest : public LockedFolderTest, public ::testing::WithParamInterface<HeldRow> {};

// Both sides live in this process, so the lock has to conflict between two separate opens and not
// only between two processes. The holder and its lock stay in scope to the end, since dropping
// them early would change what the second call sees.
TEST_P(HeldElsewhereTest, TheFolderIsNeitherJudgedNorMovedAndGivesNoLock) {
    const auto holder = lock();
    ASSERT_TRUE(holder);
    const auto held = holder->tryLock();
    ASSERT_TRUE(held);
    GetParam().arrange(*this);

    const auto second = lock();
    // The second call still answers a folder, but one marked as held elsewhere whose tryLock()
    // gives nothing.
    ASSERT_TRUE(second) << log.join("\n").toStdString();
    EXPECT_TRUE(second->heldElsewhere());
    EXPECT_FALSE(second->tryLock());
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    EXPECT_FALSE(exists(aside()));
    EXPECT_TRUE(exists(folder() + "/instance.lock"));
}

// The fifo and the 0755 mode would get the folder moved aside if it were judged, as the earlier
// rows show. Here they must have no effect, because moving the folder would take it away from the
// app using it.
INSTANTIATE_TEST_SUITE_P(
    Rows, HeldElsewhereTest,
    ::testing::Values(HeldRow{"trusted", [](LockedFolderTest&) {}},
                      HeldRow{"untrustedEntry", [](LockedFolderTest& t) { makeFifo(t.folder() + "/pipe"); }},
                      HeldRow{"readableByAll", [](LockedFolderTest& t) { ::chmod(native(t.folder()).constData(), 0755); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LockedFolderTest, AnEntryGoneBetweenListingAndReadingIsSkipped) {
    ASSERT_TRUE(lock());
    makeFile(folder() + "/app.json", "{}");
    // The hook removes the file after its name was listed and before its facts are read. An entry
    // that has vanished is no reason for distrust, unlike one that is present and bad.
    ops->after("list", [this] { ::unlink(native(folder() + "/app.json").constData()); });
    const auto locked = lock();
    ASSERT_TRUE(locked);
    EXPECT_TRUE(log.isEmpty()) << log.join("\n").toStdString();
    EXPECT_FALSE(exists(aside()));
}

TEST_F(LockedFolderTest, AnInstanceLockThatCannotBeOpenedForLackOfDescriptorsLeavesTheFolderBe) {
    ASSERT_TRUE(lock());
    // The fifo would be grounds for moving the folder aside. That it stays put shows that the
    // locker stops at the failed open, before judging.
    makeFifo(folder() + "/pipe");
    // Running out of descriptors says nothing about the folder, so the answer is a refusal with
    // the errno and not a move.
    ops->failCall("openLockFile", EMFILE);
    EXPECT_FALSE(lock());
    EXPECT_EQ(log, QStringList{refusal(QString("cannot open instance.lock (errno %1)").arg(EMFILE))});
    EXPECT_FALSE(exists(aside()));
}

// The lock file is checked again when the lock is taken, not just when the folder is judged. The
// same folder object can try again once the mode is back to 0600.
TEST_F(LockedFolderTest, AGroupWritableInstanceLockIsRefused) {
    auto folderLock = lock();
    ASSERT_TRUE(folderLock);
    makeFile(folder() + "/instance.lock", "", 0660);
    EXPECT_FALSE(folderLock->tryLock());
    ::chmod(native(folder() + "/instance.lock").constData(), 0600);
    EXPECT_TRUE(folderLock->tryLock());
}

TEST_F(LockedFolderTest, AFailingUnlockAnswersFalseWithItsErrno) {
    auto folderLock = lock();
    ASSERT_TRUE(folderLock);
    const auto held = folderLock->tryLock();
    ASSERT_TRUE(held);
    ops->failCall("unlock", EBADF);
    QString why;
    EXPECT_FALSE(held->release(why).result());
    EXPECT_EQ(why, QString("unlock failed (errno %1)").arg(EBADF));
    // The handle gives up its descriptor even when the unlock fails. The lock is not left stuck:
    // it can be taken again below.
    EXPECT_EQ(held->descriptor(), -1);
    // Released once: a second release is a no-op that succeeds.
    EXPECT_TRUE(held->release(why).result());
    EXPECT_TRUE(folderLock->tryLock());
}

TEST_F(LockedFolderTest, AfterReleaseEveryFileOperationFails) {
    auto port = PosixSecureDir::mac().open({}).result();
    ASSERT_TRUE(port);
    QString why;
    const auto held = port->tryLockInstance(why).result();
    ASSERT_TRUE(held);
    // Taken before the release, as callers may hold on to the files object longer than the port.
    const auto files = port->files();
    // This write works, so the later failures come from the release and not from a missing file or
    // a folder that was never usable.
    files->writeAtomic("state.json", "{}").waitForFinished();
    port->release();

    const QString released = "the ITSM folder was released";
    // Covers both ways of failing: a synchronous call throws by itself, while an asynchronous one
    // throws when its future is waited for. Kind, message and path must be the same for all of
    // them.
    const auto failsReleased = [&](const std::function<void()>& operation) {
        try {
            operation();
            ADD_FAILURE() << "no failure";
        } catch (const AppError& error) {
            EXPECT_EQ(error.kind(), AppErrorKind::FileSystem);
            EXPECT_EQ(error.message(), released);
            EXPECT_EQ(error.path(), folder());
        }
    };
    failsReleased([&] { files->prepare().waitForFinished(); });
    failsReleased([&] { files->writeAtomic("state.json", "{}").waitForFinished(); });
    failsReleased([&] { files->readBytes("state.json").waitForFinished(); });
    failsReleased([&] { files->readString("state.json").waitForFinished(); });
    failsReleased([&] { files->exists("state.json").waitForFinished(); });
    failsReleased([&] { files->listFiles(); });
    failsReleased([&] { files->deleteSync("state.json"); });
    failsReleased([&] { files->deleteAsync("state.json").waitForFinished(); });
    failsReleased([&] { files->rename("state.json", "b").waitForFinished(); });
    // These two do not throw. The release is reported as the reason for distrust, so a caller that
    // asks first also gets a refusal.
    EXPECT_EQ(files->whyUntrusted("state.json"), released);
    EXPECT_FALSE(files->trusts("state.json"));
    EXPECT_FALSE(port->tryLockInstance(why).result());
    EXPECT_TRUE(held->release(why).result());  // the folder's release already let it go
}

TEST_F(LockedFolderTest, TheLocatorTriesItsCandidatesInOrder) {
    PosixFolderSpec refused = candidate;
    // The slash makes this name a bad path, so the first candidate fails before any folder is
    // touched.
    refused.name = "../itsm";
    PosixSecureDir locator([&] { return std::vector<PosixFolderSpec>{refused, candidate}; }, [] { return FfiPosixOps::open(); },
                           "the signed-in user (0700)");
    // Candidates are listed as plain text without being checked, so the bad one appears too.
    EXPECT_EQ(locator.candidates().result(), (QStringList{support() + "/../itsm", folder()}));
    const auto port = locator.open([this](const QString& line) { log << line; }).result();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->directory(), folder());
    // A refused candidate does not end the search. The use of a later one is logged, so that the
    // change of folder can be noticed.
    EXPECT_EQ(log, (QStringList{QString("ITSM: folder lockdown refused (%1/../itsm): bad path").arg(support()),
                                QString("ITSM: using the fallback folder %1").arg(folder())}));

    log.clear();
    // The factory answers a null pointer. The refusal names no folder, because without system
    // calls no candidate can be tried.
    PosixSecureDir unbound([&] { return std::vector<PosixFolderSpec>{candidate}; }, [] { return std::shared_ptr<PosixOps>(); }, "");
    EXPECT_FALSE(unbound.open([this](const QString& line) { log << line; }).result());
    EXPECT_EQ(log, QStringList{"ITSM: folder lockdown refused: no libc binding for this platform"});
}

}  // namespace
