#include "app/itsm/data/itsm_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>

#include <cerrno>
#include <csignal>
#include <functional>

#include "app/constants/app_paths.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/service/app_error.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/faulty_posix_ops.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/folder_layout.h"
#include "testing/ChildProcess.h"

namespace {

using namespace folder_layout;
using namespace std::chrono_literals;

// What a failed operation threw.
struct Thrown {
    AppErrorKind kind;
    QString message;
    QString path;
    int osCode = 0;
};

template <class Operation>
std::optional<Thrown> thrownBy(Operation operation) {
    try {
        operation();
    } catch (const AppError& error) {
        return Thrown{error.kind(), error.message(), error.path(), error.osError() ? error.osError()->code : 0};
    }
    return std::nullopt;
}

class ItsmFolderTest : public ::testing::Test {
public:
    ItsmFolderTest() {
        const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
        locked = PosixFolderLocker(ops).lock(candidate, [](const QString& line) { ADD_FAILURE() << line.toStdString(); });
        files = locked ? locked->files() : nullptr;
    }
    void SetUp() override { ASSERT_TRUE(files); }

    QString place(const QString& name) const { return files->pathOf(name); }
    QByteArray read(const QString& name) const { return AppTestRoot::readFile(place(name)); }
    QStringList entries() const { return QDir(files->directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System); }
    // A file outside the folder that a link may point at.
    QString outside() const {
        const QString path = root.path() + "/outside";
        if (!exists(path)) makeFile(path, "outside", 0644);
        return path;
    }

    AppTestRoot root;
    std::shared_ptr<FaultyPosixOps> ops = std::make_shared<FaultyPosixOps>();
    std::unique_ptr<PosixSecureFolder> locked;
    std::shared_ptr<PosixItsmFolder> files;
};

TEST_F(ItsmFolderTest, WritesWholeFilesOwnerOnly) {
    files->writeAtomic("state.json", "{\"a\":1}").waitForFinished();
    EXPECT_EQ(read("state.json"), "{\"a\":1}");
    EXPECT_EQ(lstatOf(place("state.json"))->st_mode & 07777, 0600u);
    files->writeAtomic("state.json", "").waitForFinished();
    EXPECT_TRUE(exists(place("state.json")));
    EXPECT_EQ(read("state.json"), "");
    EXPECT_EQ(entries(), QStringList{"state.json"});
    EXPECT_EQ(place("state.json"), root.home() + "/Library/Application Support/VarnSecure/itsm/state.json");
}

TEST_F(ItsmFolderTest, NamesThatAreNotPlainAreRefusedBeforeAnythingHappens) {
    makeFile(place("kept"), "1");
    const QStringList badNames = {"../x", "", "a/b", "..", ".", QString("a") + QChar(0)};
    const std::vector<std::pair<const char*, std::function<void(const QString&)>>> operations = {
        {"writeAtomic", [&](const QString& n) { files->writeAtomic(n, "x").waitForFinished(); }},
        {"readBytes", [&](const QString& n) { files->readBytes(n).waitForFinished(); }},
        {"readString", [&](const QString& n) { files->readString(n).waitForFinished(); }},
        {"exists", [&](const QString& n) { files->exists(n).waitForFinished(); }},
        {"deleteSync", [&](const QString& n) { files->deleteSync(n); }},
        {"delete", [&](const QString& n) { files->deleteAsync(n).waitForFinished(); }},
        {"renameFrom", [&](const QString& n) { files->rename(n, "kept2").waitForFinished(); }},
        {"renameTo", [&](const QString& n) { files->rename("kept", n).waitForFinished(); }},
    };
    for (const auto& [operation, run] : operations) {
        for (const QString& name : badNames) {
            const auto thrown = thrownBy([&] { run(name); });
            ASSERT_TRUE(thrown) << operation;
            EXPECT_EQ(thrown->kind, AppErrorKind::ItsmFileRefused) << operation;
            EXPECT_EQ(thrown->message, "not a plain file name") << operation;
        }
        EXPECT_EQ(files->whyUntrusted("../x"), "not a plain file name");
    }
    EXPECT_EQ(entries(), QStringList{"kept"});
    EXPECT_FALSE(exists(files->directory() + "/../x"));
}

TEST_F(ItsmFolderTest, ALeftoverTemporaryFileOrLinkIsRemovedNeverFollowed) {
    makeFile(place("state.json.tmp"), "half a wri", 0600);
    files->writeAtomic("state.json", "whole").waitForFinished();
    EXPECT_EQ(read("state.json"), "whole");
    EXPECT_EQ(entries(), QStringList{"state.json"});

    makeLink(outside(), place("state.json.tmp"));
    files->writeAtomic("state.json", "again").waitForFinished();
    EXPECT_EQ(read("state.json"), "again");
    EXPECT_EQ(AppTestRoot::readFile(outside()), "outside");
    EXPECT_EQ(entries(), QStringList{"state.json"});
}

TEST_F(ItsmFolderTest, ALinkPlantedAfterTheLeftoverRemovalFailsTheCreate) {
    files->writeAtomic("state.json", "old").waitForFinished();
    ops->after("unlinkAt", [this] { makeLink(outside(), place("state.json.tmp")); });
    const auto thrown = thrownBy([&] { files->writeAtomic("state.json", "new").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, AppErrorKind::FileSystem);
    EXPECT_EQ(thrown->message, "cannot create state.json.tmp (errno 17)");
    EXPECT_EQ(thrown->path, place("state.json.tmp"));
    EXPECT_EQ(thrown->osCode, EEXIST);
    EXPECT_EQ(read("state.json"), "old");
    EXPECT_EQ(AppTestRoot::readFile(outside()), "outside");
}

TEST_F(ItsmFolderTest, ANameSwappedForALinkDuringTheWriteIsReplacedNotWrittenThrough) {
    files->writeAtomic("state.json", "old").waitForFinished();
    ops->after("write", [this] {
        ::unlink(native(place("state.json")).constData());
        makeLink(outside(), place("state.json"));
    });
    files->writeAtomic("state.json", "new").waitForFinished();
    EXPECT_FALSE(S_ISLNK(lstatOf(place("state.json"))->st_mode));
    EXPECT_EQ(read("state.json"), "new");
    EXPECT_EQ(AppTestRoot::readFile(outside()), "outside");
}

struct WriteFaultRow {
    const char* name;
    std::function<void(FaultyPosixOps&)> inject;
    int errnoExpected;
};

class WriteFaultTest : public ItsmFolderTest, public ::testing::WithParamInterface<WriteFaultRow> {};

TEST_P(WriteFaultTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const WriteFaultRow& row = GetParam();
    files->writeAtomic("state.json", "old").waitForFinished();
    row.inject(*ops);
    const auto thrown = thrownBy([&] { files->writeAtomic("state.json", "new").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, AppErrorKind::FileSystem);
    EXPECT_EQ(thrown->message, QString("write of state.json failed (errno %1)").arg(row.errnoExpected));
    EXPECT_EQ(thrown->path, place("state.json"));
    EXPECT_EQ(read("state.json"), "old");
    EXPECT_EQ(entries(), QStringList{"state.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFaultTest,
    ::testing::Values(WriteFaultRow{"chmod", [](FaultyPosixOps& o) { o.failCall("fchmod", EPERM); }, EPERM},
                      WriteFaultRow{"diskFull", [](FaultyPosixOps& o) { o.failCall("write", ENOSPC); }, ENOSPC},
                      WriteFaultRow{"zeroWrite", [](FaultyPosixOps& o) { o.zeroWrites(1); }, EIO},
                      WriteFaultRow{"interrupted", [](FaultyPosixOps& o) { o.interruptWrites(101); }, EINTR},
                      WriteFaultRow{"flush", [](FaultyPosixOps& o) { o.failCall("fsync", EIO); }, EIO},
                      WriteFaultRow{"rename", [](FaultyPosixOps& o) { o.failCall("renameAt", EXDEV); }, EXDEV}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItsmFolderTest, ACreateFailureNamesTheTemporaryFile) {
    ops->failCall("createExclusive", EACCES);
    const auto thrown = thrownBy([&] { files->writeAtomic("app.json", "{}").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, QString("cannot create app.json.tmp (errno %1)").arg(EACCES));
}

struct ReadRow {
    const char* name;
    std::function<void(ItsmFolderTest&)> arrange;  // makes "state.json"
    AppErrorKind kind;
    QString message;
    bool needsRoot = false;
};

class ReadRefusalTest : public ItsmFolderTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadRefusalTest, HostileFilesAreRefusedWithoutBlocking) {
    const ReadRow& row = GetParam();
    if (row.needsRoot && !isRoot()) GTEST_SKIP() << "needs root";
    row.arrange(*this);
    const auto thrown = thrownBy([&] { files->readBytes("state.json").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, row.kind);
    EXPECT_EQ(thrown->message, row.message);
    EXPECT_EQ(AppTestRoot::readFile(outside()), "outside");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadRefusalTest,
    ::testing::Values(
        ReadRow{"link", [](ItsmFolderTest& t) { makeLink(t.outside(), t.place("state.json")); }, AppErrorKind::ItsmFileRefused,
                "cannot be opened (a link?)"},
        ReadRow{"fifo", [](ItsmFolderTest& t) { makeFifo(t.place("state.json")); }, AppErrorKind::ItsmFileRefused,
                "not a regular file"},
        ReadRow{"folder", [](ItsmFolderTest& t) { makeDir(t.place("state.json"), 0700); }, AppErrorKind::ItsmFileRefused,
                "not a regular file"},
        ReadRow{"socket", [](ItsmFolderTest& t) { makeSocket(t.root.path(), t.place("state.json")); },
                AppErrorKind::ItsmFileRefused, "cannot be opened (a link?)"},
        ReadRow{"device",
                [](ItsmFolderTest& t) {
                    ASSERT_EQ(::mknod(native(t.place("state.json")).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
                },
                AppErrorKind::ItsmFileRefused, "not a regular file", true},
        ReadRow{"writableByAll", [](ItsmFolderTest& t) { makeFile(t.place("state.json"), "{}", 0666); },
                AppErrorKind::ItsmFileRefused, "writable by group or others (mode 0666)"},
        ReadRow{"hardLink",
                [](ItsmFolderTest& t) {
                    makeFile(t.place("state.json"), "{}");
                    ::link(native(t.place("state.json")).constData(), native(t.root.path() + "/copy").constData());
                },
                AppErrorKind::ItsmFileRefused, "a hard link (2 links)"},
        ReadRow{"otherOwner",
                [](ItsmFolderTest& t) {
                    makeFile(t.place("state.json"), "{}");
                    changeOwner(t.place("state.json"), 65534, 65534);
                },
                AppErrorKind::ItsmFileRefused, "owned by uid 65534", true},
        ReadRow{"missing", [](ItsmFolderTest&) {}, AppErrorKind::FileSystem, "not found"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItsmFolderTest, AMissingFileIsNotFoundWithErrorNumberTwo) {
    const auto thrown = thrownBy([&] { files->readBytes("state.json").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->osCode, ENOENT);
    EXPECT_EQ(thrown->path, place("state.json"));
}

TEST_F(ItsmFolderTest, RunningOutOfDescriptorsIsAFileSystemFailureNotARefusal) {
    makeFile(place("state.json"), "{}");
    for (const int error : {EMFILE, ENFILE, ENOMEM, EIO}) {
        ops->failCall("openRead", error);
        const auto thrown = thrownBy([&] { files->readBytes("state.json").waitForFinished(); });
        ASSERT_TRUE(thrown);
        EXPECT_EQ(thrown->kind, AppErrorKind::FileSystem) << error;
        EXPECT_EQ(thrown->osCode, error);
    }
    EXPECT_TRUE(files->trusts("state.json"));
}

struct CapRow {
    const char* name;
    qint64 fileSize;
    std::optional<qint64> maxBytes;
    std::optional<qint64> growTo;  // the file grows to this size after it was checked
    AppErrorKind kind;
    QString message;
};

class ReadCapTest : public ItsmFolderTest, public ::testing::WithParamInterface<CapRow> {};

TEST_P(ReadCapTest, AnOversizedFileIsNeverReadWhole) {
    const CapRow& row = GetParam();
    const QByteArray path = native(place("state.json"));
    makeFile(place("state.json"), "");
    ASSERT_EQ(::truncate(path.constData(), row.fileSize), 0);  // sparse: no disk used
    if (row.growTo) ops->after("fstat", [&] { ASSERT_EQ(::truncate(path.constData(), *row.growTo), 0); });

    const auto thrown = thrownBy([&] { files->readBytes("state.json", row.maxBytes).waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, row.kind);
    EXPECT_EQ(thrown->message, row.message);
    qint64 asked = 0;
    for (const std::size_t size : ops->readSizes()) asked += static_cast<qint64>(size);
    EXPECT_LE(asked, row.maxBytes.value_or(PosixItsmFolder::kDefaultCap) + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReadCapTest,
    ::testing::Values(CapRow{"defaultCap", 40000000, std::nullopt, std::nullopt, AppErrorKind::ItsmFileRefused,
                             "over the size cap (file is 40000000 bytes)"},
                      CapRow{"callersCap", 2000, 1000, std::nullopt, AppErrorKind::Format, "file is 2000 bytes"},
                      CapRow{"growsPastCallersCap", 10, 1000, 5000, AppErrorKind::Format, "file is over 1000 bytes"},
                      CapRow{"growsPastDefaultCap", 10, std::nullopt, 40000000, AppErrorKind::ItsmFileRefused,
                             "over the size cap (file is over 33554432 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ItsmFolderTest, ReadsAFileAtTheCapAndTextsStrictly) {
    makeFile(place("state.json"), QByteArray(1000, 'x'));
    EXPECT_EQ(files->readBytes("state.json", 1000).result().size(), 1000);
    makeFile(place("bad.json"), "\"\xc3\x28\"");
    const auto thrown = thrownBy([&] { files->readString("bad.json").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, AppErrorKind::Format);
    makeFile(place("good.json"), "caf\xc3\xa9");
    EXPECT_EQ(files->readString("good.json").result(), QString::fromUtf8("caf\xc3\xa9"));
}

TEST_F(ItsmFolderTest, ReadFailuresCarryTheirErrno) {
    makeFile(place("state.json"), "{}");
    ops->interruptReads(101);
    const auto thrown = thrownBy([&] { files->readBytes("state.json").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->kind, AppErrorKind::FileSystem);
    EXPECT_EQ(thrown->message, QString("read failed (errno %1)").arg(EINTR));
    ops->interruptReads(100);
    EXPECT_EQ(files->readBytes("state.json").result(), "{}");
}

TEST_F(ItsmFolderTest, ExistsTrustAndListing) {
    makeFile(place("a.json"), "1");
    makeFile(place("open.json"), "1", 0666);
    makeDir(place("support"), 0700);
    makeLink(outside(), place("link.json"));
    makeFifo(place("pipe"));
    const QByteArray raw = native(files->directory()) + "/x\xff";
    ::close(::open(raw.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

    EXPECT_TRUE(files->exists("a.json").result());
    EXPECT_TRUE(files->exists("support").result());
    EXPECT_TRUE(files->exists("link.json").result());
    EXPECT_FALSE(files->exists("missing").result());

    EXPECT_EQ(files->whyUntrusted("missing"), std::nullopt);
    EXPECT_TRUE(files->trusts("missing"));
    EXPECT_TRUE(files->trusts("a.json"));
    EXPECT_EQ(files->whyUntrusted("link.json"), "a symbolic link");
    EXPECT_EQ(files->whyUntrusted("open.json"), "writable by group or others (mode 0666)");
    EXPECT_EQ(files->whyUntrusted("pipe"), "not a regular file");

    QStringList listed = files->listFiles();
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"a.json", "open.json"}));
}

TEST_F(ItsmFolderTest, DeleteRenameAndPrepareFailuresCarryTheirErrno) {
    auto thrown = thrownBy([&] { files->deleteSync("missing"); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, "delete failed (errno 2)");
    thrown = thrownBy([&] { files->rename("missing", "b").waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, "rename failed (errno 2)");
    EXPECT_EQ(thrown->path, place("missing"));

    makeFile(place("a"), "1");
    files->rename("a", "b").waitForFinished();
    EXPECT_EQ(read("b"), "1");
    files->deleteAsync("b").waitForFinished();
    EXPECT_TRUE(entries().isEmpty());

    files->prepare().waitForFinished();
    ASSERT_TRUE(QDir(files->directory()).removeRecursively());
    thrown = thrownBy([&] { files->prepare().waitForFinished(); });
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->message, "the ITSM folder is gone");
    EXPECT_EQ(thrown->path, files->directory());
}

// "<length>:" and filler of one letter: what the rewriting child writes.
bool isWhole(const QByteArray& bytes) {
    const qsizetype colon = bytes.indexOf(':');
    if (colon <= 0 || bytes.left(colon).toLongLong() != bytes.size()) return false;
    const QByteArray filler = bytes.mid(colon + 1);
    return !filler.isEmpty() && filler.count(filler[0]) == filler.size();
}

TEST_F(ItsmFolderTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    constexpr int kRounds = 30;
    int leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string output;
        ASSERT_NO_FATAL_FAILURE(killChildMidWrite(ITSM_FOLDER_CHILD, "rewrite", root.path(), root.home(),
                                                  place("state.json.tmp"), round, output));

        const QByteArray bytes = files->readBytes("state.json").result();
        ASSERT_TRUE(isWhole(bytes)) << "round " << round << ": " << bytes.left(40).toStdString() << " (" << bytes.size() << " bytes)";
        if (exists(place("state.json.tmp"))) ++leftovers;
        files->writeAtomic("state.json", "10:xxxxxxx").waitForFinished();
        EXPECT_FALSE(exists(place("state.json.tmp")));
        EXPECT_EQ(read("state.json"), "10:xxxxxxx");
    }
    RecordProperty("leftover_temporary_files", leftovers);
}

}  // namespace
