/*
 * Exercises the libc wrapper on real files in a temporary folder, opened once per test as dirFd so
 * that names resolve relative to it. FaultyPosixOps passes calls through but can inject
 * interruptions, errors and zero-length writes, and it records what was asked, which lets the
 * tests check the retry and chunk loops. Tests of listing, name encoding and links use
 * LinuxPosixOps directly, without injected faults.
 */
#include "app/itsm/data/posix_libc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

#include <algorithm>
#include <cerrno>

#include "app/tests/fakes/faulty_posix_ops.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/itsm/folder_layout.h"

namespace {

using namespace folder_layout;

class PosixLibcTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        dirFd = ::open(native(dir.path()).constData(), O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dirFd, 0);
    }
    void TearDown() override {
        ::close(dirFd);
        // Byte-wise: Qt's own removal cannot name the files that are not UTF-8.
        std::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // teardown.
        std::filesystem::remove_all(std::filesystem::path(native(dir.path()).toStdString()), ignored);
    }

    // Truncates an existing file. The caller checks the descriptor and closes it.
    int openWritable(const QString& name) {
        return ::openat(dirFd, native(name).constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    }

    QTemporaryDir dir;
    // Teardown runs even when the setup stops at an assertion; closing -1 then merely fails with
    // EBADF.
    int dirFd = -1;
    FaultyPosixOps ops;
};

// The number of calls that fail with EINTR before the real call gets through, and whether the
// operation must still succeed.
struct InterruptionRow {
    const char* name;
    int interruptions;
    bool passes;
};

class InterruptionTest : public PosixLibcTest, public ::testing::WithParamInterface<InterruptionRow> {};

// Runs a row against writing and then reading, as both have the same limit on retries. When the
// limit is passed, writeAll answers false and leaves EINTR as the last error, while readUpTo
// answers no value.
TEST_P(InterruptionTest, WritesAndReadsRetryAHundredInterruptionsInAll) {
    const InterruptionRow row = GetParam();
    const int out = openWritable("f");
    ASSERT_GE(out, 0);
    ops.interruptWrites(row.interruptions);
    EXPECT_EQ(ops.writeAll(out, "hello"), row.passes);
    if (!row.passes) {
        EXPECT_EQ(ops.lastErrno(), EINTR);
    }
    ::close(out);

    makeFile(dir.path() + "/g", "world");
    const int in = ::openat(dirFd, "g", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ops.interruptReads(row.interruptions);
    // The cap of 100 is above the 5 bytes present, so the end of the file ends this read, not the
    // cap.
    const auto read = ops.readUpTo(in, 100);
    ::close(in);
    EXPECT_EQ(read.has_value(), row.passes);
    if (row.passes) {
        EXPECT_EQ(*read, QByteArray("world"));
    }
}

// The last two rows pin the boundary: 100 interruptions are retried, the 101st ends the operation.
INSTANTIATE_TEST_SUITE_P(Rows, InterruptionTest,
                         ::testing::Values(InterruptionRow{"none", 0, true}, InterruptionRow{"one", 1, true},
                                           InterruptionRow{"hundred", 100, true}, InterruptionRow{"hundredAndOne", 101, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixLibcTest, AWriteThatMovesNothingFails) {
    const int out = openWritable("f");
    ASSERT_GE(out, 0);
    // Just one write moves nothing, so a retry would have stored "hello". The size of 0 below
    // proves that writeAll gave up at once and did not loop.
    ops.zeroWrites(1);
    EXPECT_FALSE(ops.writeAll(out, "hello"));
    ::close(out);
    EXPECT_EQ(lstatOf(dir.path() + "/f")->st_size, 0);
}

TEST_F(PosixLibcTest, AnEmptyWriteCallsNothing) {
    ops.failCall("write", EIO);  // would fail if reached
    // The descriptor is invalid on purpose: with nothing to write, it must not be used.
    EXPECT_TRUE(ops.writeAll(-1, QByteArray()));
    EXPECT_EQ(ops.calls("write"), 0);
}

// Errors other than an interruption reach the caller as false, with the cause kept in lastErrno().
TEST_F(PosixLibcTest, AFailedWriteKeepsItsErrno) {
    const int out = openWritable("f");
    ops.failCall("write", ENOSPC);
    EXPECT_FALSE(ops.writeAll(out, "hello"));
    EXPECT_EQ(ops.lastErrno(), ENOSPC);
    ::close(out);
}

// The list of read sizes pins how the loop divides its work, which the returned bytes alone would
// not show.
struct ReadRow {
    const char* name;
    qint64 fileSize;
    qint64 max;
    qint64 answered;
    std::vector<std::size_t> reads;  // bytes asked of each read(2)
};

class ReadUpToTest : public PosixLibcTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadUpToTest, ReadsInChunksAndStopsAtTheCap) {
    const ReadRow row = GetParam();
    QByteArray bytes(row.fileSize, 'x');
    // The pattern repeats every 251 bytes, which does not divide the 65536 chunk: offset 65536
    // holds 25, not 0. A chunk that is repeated, lost or misplaced therefore changes the result.
    for (qint64 i = 0; i < row.fileSize; ++i) bytes[i] = static_cast<char>(i % 251);
    makeFile(dir.path() + "/f", bytes);
    const int in = ::openat(dirFd, "f", O_RDONLY | O_CLOEXEC);
    const auto read = ops.readUpTo(in, row.max);
    ::close(in);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->size(), row.answered);
    EXPECT_EQ(*read, bytes.left(row.answered));
    EXPECT_EQ(ops.readSizes(), row.reads);
}

// A read asks for the smaller of 65536 and what is left under the cap. For 100000 bytes with cap
// 200000, the second read gets 34464 and a third is needed to see the end. With cap 70001 the
// second asks for 70001 - 65536 = 4465 and the loop stops without another call. An empty file
// gives an empty value, not a failure.
INSTANTIATE_TEST_SUITE_P(Rows, ReadUpToTest,
                         ::testing::Values(ReadRow{"capBelowSize", 100, 10, 10, {10}},
                                           ReadRow{"twoChunksThenEnd", 100000, 200000, 100000, {65536, 65536, 65536}},
                                           ReadRow{"emptyFile", 0, 10, 0, {10}},
                                           ReadRow{"capPlusOneOfALargeFile", 200000, 70001, 70001, {65536, 4465}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PosixLibcTest, ListAnswersTheEntriesAndTheirTypes) {
    LinuxPosixOps real;
    makeFile(dir.path() + "/a", "1");
    makeDir(dir.path() + "/b", 0700);
    makeLink("a", dir.path() + "/c");
    // The byte 0xff cannot occur in UTF-8, so this name can be created only through its raw bytes.
    const QByteArray notUtf8("d\xff", 2);
    const int fd = ::openat(dirFd, notUtf8.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    auto entries = real.list(dirFd);
    ASSERT_TRUE(entries.has_value());
    // Directory order is unspecified, so the entries are sorted before they are checked by index.
    std::sort(entries->begin(), entries->end(), [](const DirEntry& l, const DirEntry& r) { return l.rawName < r.rawName; });
    // Four entries means that "." and ".." are left out.
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].name, "a");
    EXPECT_EQ((*entries)[0].type, EntryType::Regular);
    EXPECT_EQ((*entries)[1].type, EntryType::Directory);
    EXPECT_EQ((*entries)[2].type, EntryType::Link);
    EXPECT_EQ((*entries)[3].rawName, notUtf8);
    EXPECT_FALSE((*entries)[3].utf8);
    // The decoded name has lost the original byte; only rawName can still reach the file.
    EXPECT_EQ((*entries)[3].name, QString("d") + QChar::ReplacementCharacter);
    EXPECT_TRUE((*entries)[0].utf8);
}

TEST_F(PosixLibcTest, NamesGoToLibcAsUtf8AndLinksAreNotFollowed) {
    LinuxPosixOps real;
    const QString name = QString::fromUtf8("caf\xc3\xa9");
    const int fd = real.createExclusive(dirFd, name, 0600);
    ASSERT_GE(fd, 0);
    real.close(fd);
    EXPECT_TRUE(exists(dir.path() + "/caf\xc3\xa9"));
    // The file exists by now, so exclusive creation must fail and not open it.
    EXPECT_LT(real.createExclusive(dirFd, name, 0600), 0);
    EXPECT_EQ(real.lastErrno(), EEXIST);

    // The link's target exists, so the failed open comes from refusing the link (ELOOP) and not
    // from a missing file.
    makeLink(name, dir.path() + "/link");
    EXPECT_LT(real.openRead(dirFd, "link"), 0);
    EXPECT_EQ(real.lastErrno(), ELOOP);
    const auto facts = real.lstatAt(dirFd, "link");
    ASSERT_TRUE(facts.has_value());
    EXPECT_TRUE(facts->isLink());
    // A negative descriptor counts as already closed.
    EXPECT_TRUE(real.close(-1));
}

// Type and permissions come from one mode field and are printed apart. modeText drops the type
// bits and puts a 0 before the octal digits, hence "00" for zero.
TEST(StatFactsText, PrintsTypeAndModeInOctal) {
    const StatFacts facts{S_IFREG | 0640, 501, 20, 1, 12};
    EXPECT_EQ(facts.toString(), "StatFacts(type 0100000, mode 0640, uid 501, nlink 1, size 12)");
    EXPECT_EQ(modeText(S_IFDIR | 01777), "01777");
    EXPECT_EQ(modeText(070), "070");
    EXPECT_EQ(modeText(0), "00");
}

}  // namespace
