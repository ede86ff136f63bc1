/*
 * Checks how an ItsmStore loads, quarantines, debounces, retries and trims its state, working on
 * real files in a locked folder under a test root. The fixture builds stores that share one folder
 * and three lists of reported lines; faults come from badly written files or from file operations
 * told to fail. A load is driven by stepping a manual clock, a debounced write by stepping it and
 * then turning the event loop. Size and depth limits are checked by flushing and comparing the
 * bytes on disk, sometimes with a second store that loads them again. The last test kills a
 * writing child process repeatedly and loads what it left.
 */
#include "app/itsm/data/itsm_store.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <csignal>
#include <functional>

#include "app/config/itsm_config.h"
#include "app/constants/app_paths.h"
#include "app/itsm/data/posix_secure_dir.h"
#include "app/service/app_error.h"
#include "app/service/describe_error.h"
#include "app/tests/fakes/app_test_root.h"
#include "app/tests/fakes/faulty_posix_ops.h"
#include "app/tests/fakes/manual_tick_source.h"
#include "app/tests/fakes/qstring_printer.h"
#include "app/tests/fakes/wait_until.h"
#include "app/tests/itsm/folder_layout.h"
#include "testing/ChildProcess.h"

namespace {

using namespace folder_layout;
using namespace std::chrono_literals;
using itsmState::Instant;
using itsmState::Json;

// 2025-01-31T08:05:09.123Z
const TickSource::Clock::time_point kStart{std::chrono::milliseconds(1738310709123)};

// Rounds down to whole microseconds, the precision the records' times are given here. kStart is a
// whole number of milliseconds, so it passes through unchanged.
Instant instantOf(TickSource::Clock::time_point when) { return std::chrono::floor<std::chrono::microseconds>(when); }

// The members are public because the row lambdas of the hostile files and the free function
// write() reach them through a reference from outside the class.
class ItsmStoreTest : public ::testing::Test {
public:
    // Takes the folder lock for the life of the fixture. A line the locker reports counts as a
    // test failure, and a refused lock leaves files null for SetUp to catch.
    ItsmStoreTest() {
        const auto candidate = PosixFolderSpec::macUser(app_paths::userSupportDir(), app_paths::root());
        locked = PosixFolderLocker(ops).lock(candidate, [](const QString& line) { ADD_FAILURE() << line.toStdString(); });
        files = locked ? locked->files() : nullptr;
    }
    // The settings source is static, so tunables set by one test would otherwise still apply in
    // the next.
    ~ItsmStoreTest() override { ItsmConfig::setSettingsSource({}); }
    // An ASSERT cannot be used in a constructor, so the check for a lock sits here. It ends the
    // test before a body can dereference a null files.
    void SetUp() override { ASSERT_TRUE(files); }

    // The JSON is captured by copy, so the source stays valid after the caller's temporary is
    // gone.
    void setTunables(const nlohmann::json& itsm) {
        ItsmConfig::setSettingsSource([itsm] { return itsm; });
    }

    // Builds a store without loading it. Stores made in one test share the folder, so a later one
    // reads what an earlier one wrote, and they append to the same lists. The callbacks hold this,
    // so a store must not outlive the fixture.
    std::unique_ptr<ItsmStore> newStore() {
        return std::make_unique<ItsmStore>(
            files->directory(), files, [this](const std::exception_ptr& error) { errors << describeError(error); },
            ItsmStoreLog{[this](const QString& line) { infos << line; }, [this](const QString& line) { warnings << line; }});
    }

    // Steps the clock at most 100 times by 100 ms, which gives the retries ten seconds of manual
    // time. A load that needs no wait finishes before the first step and leaves the clock where it
    // was, which the quarantine stamps rely on.
    ItsmLoadReport loadWith(ItsmStore& store) {
        QFuture<ItsmLoadReport> loading = store.load();
        // Retries wait on the manual clock.
        for (int step = 0; step < 100 && !loading.isFinished(); ++step) clock.advance(100ms);
        EXPECT_TRUE(loading.isFinished());
        return loading.result();
    }

    // Moves the clock, then lets the loop finish what the timers started (the write chain moves
    // on from the loop).
    void step(std::chrono::milliseconds by) {
        clock.advance(by);
        for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    }

    QString place(const QString& name) const { return files->pathOf(name); }
    // QDir::System is needed for FIFOs and dangling links to be listed. Hidden names stay out, as
    // QDir::Hidden is not given.
    QStringList entries() const { return QDir(files->directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System); }
    QStringList quarantined() const {
        QStringList found;
        for (const QString& name : entries()) {
            if (ItsmStore::_quarantined().match(name).hasMatch()) found << name;
        }
        return found;
    }
    // Counts attempts to create the temporary file, failed ones included, so it measures tries and
    // not completed writes. Most tests compare it with a count taken after the load.
    int writes() const { return ops->calls("createExclusive"); }
    QByteArray stateBytes() const { return AppTestRoot::readFile(place("state.json")); }

    // Members are destroyed in reverse order: files is released before the lock it came from, and
    // the root goes last, once nothing above it is in use.
    AppTestRoot root;
    ManualTickSource clock{kStart};
    std::shared_ptr<FaultyPosixOps> ops = std::make_shared<FaultyPosixOps>();
    std::unique_ptr<PosixSecureFolder> locked;
    std::shared_ptr<PosixItsmFolder> files;
    QStringList errors;
    QStringList infos;
    QStringList warnings;
};

// A valid state of eight campaigns, each with one report. The 300-byte bodies alone make 2400
// bytes, so the truncation rows get at least two cuts. Fixed ids and times make each call return
// the same bytes.
QByteArray realState() {
    ItsmState state;
    state.enabled = true;
    for (int i = 0; i < 8; ++i) {
        CampaignRecord record;
        record.id = QStringLiteral("c-%1").arg(i);
        record.renderSpec = Json{{"id", record.id.toStdString()}, {"title", "Hello"}, {"body", std::string(300, 'b')}};
        record.receivedAt = instantOf(kStart);
        state.campaigns.put(record);
        OutboxEntry entry;
        entry.eventId = QStringLiteral("e-%1").arg(i);
        entry.campaignId = record.id;
        entry.occurredAt = instantOf(kStart);
        state.outbox.push_back(entry);
    }
    return QByteArray::fromStdString(state.toJson().dump());
}

// Balanced brackets, so the text is valid JSON and only its depth can be refused. A depth of 65 is
// the first one past the limit of 64.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

// One bad state file and what the load must make of it. The planting function runs inside the
// test, since the folder does not exist yet when the rows are built.
struct HostileRow {
    QString name;
    std::function<void(ItsmStoreTest&)> plant;
    QString kind;          // of the quarantined copy
    QString reasonPrefix;  // of the report's reason
    bool linkMoved = false;  // a link moved aside is deleted by the expiry right away, never followed
};

class HostileStateTest : public ItsmStoreTest, public ::testing::WithParamInterface<HostileRow> {};

// A refused file must leave its name free, be reported with its reason and new path, and leave the
// store with a default state, not a partly read one.
TEST_P(HostileStateTest, IsMovedAsideWithItsReasonAndTheAppStartsEmpty) {
    const HostileRow& row = GetParam();
    row.plant(*this);
    auto store = newStore();
    const ItsmLoadReport report = loadWith(*store);
    EXPECT_TRUE(report.found);
    // Ends the test when there is no reason, as the next line dereferences it.
    ASSERT_TRUE(report.reason);
    EXPECT_TRUE(report.reason->startsWith(row.reasonPrefix)) << *report.reason;
    ASSERT_TRUE(report.quarantinedTo);
    const QString name = QFileInfo(*report.quarantinedTo).fileName();
    // The stamp equals kStart only if the move came before the first clock step. A file refused
    // for its content or kind is therefore not retried first, unlike a failing read.
    EXPECT_EQ(name, ItsmStore::_quarantineName(row.kind, kStart));
    EXPECT_EQ(*report.quarantinedTo, place(name));
    EXPECT_FALSE(exists(place("state.json")));
    EXPECT_EQ(exists(place(name)), !row.linkMoved);
    EXPECT_TRUE(report.dropped.empty());
    EXPECT_EQ(store->state(), ItsmState{});
    // Neither the move nor the expiry may follow the link, so the file it points to must keep its
    // bytes.
    if (row.linkMoved) {
        EXPECT_EQ(AppTestRoot::readFile(root.path() + "/elsewhere"), "outside");
    }
}

void write(ItsmStoreTest& test, const QByteArray& bytes, mode_t mode = 0600) { makeFile(test.place("state.json"), bytes, mode); }

// Bad content is filed as "corrupt", while a wrong file kind or mode is filed as "untrusted". The
// mode_0666 row holds a valid state, so the mode alone causes its refusal.
std::vector<HostileRow> hostileRows() {
    std::vector<HostileRow> rows = {
        {"not_json", [](auto& t) { write(t, "hello"); }, "corrupt", "FormatException: "},
        {"open_brace", [](auto& t) { write(t, "{"); }, "corrupt", "FormatException: "},
        {"empty", [](auto& t) { write(t, ""); }, "corrupt", "FormatException: "},
        {"forty_megabytes", [](auto& t) { write(t, QByteArray(40000000, ' ')); }, "corrupt",
         "FormatException: file is 40000000 bytes"},
        {"nesting_65", [](auto& t) { write(t, nested(65)); }, "corrupt", "FormatException: nested deeper than 64"},
        {"nesting_100000", [](auto& t) { write(t, nested(100000)); }, "corrupt", "FormatException: nested deeper than 64"},
        {"invalid_utf8", [](auto& t) { write(t, "{\"schema_version\":1,\"first_name\":\"\xC3\x28\"}"); }, "corrupt",
         "FormatException: malformed UTF-8"},
        {"schema_2", [](auto& t) { write(t, R"({"schema_version":2})"); }, "corrupt",
         "FormatException: unsupported schema_version 2"},
        {"schema_text", [](auto& t) { write(t, R"({"schema_version":"1"})"); }, "corrupt", "FormatException: no schema_version"},
        {"a_list", [](auto& t) { write(t, "[]"); }, "corrupt", "FormatException: state is not a JSON object"},
        {"fifo", [](auto& t) { makeFifo(t.place("state.json")); }, "untrusted", "untrusted: not a regular file"},
        {"folder", [](auto& t) { makeDir(t.place("state.json"), 0700); }, "untrusted", "untrusted: not a regular file"},
        {"link",
         [](auto& t) {
             makeFile(t.root.path() + "/elsewhere", "outside", 0644);
             makeLink(t.root.path() + "/elsewhere", t.place("state.json"));
         },
         "untrusted", "untrusted: a symbolic link", true},
        {"mode_0666", [](auto& t) { write(t, realState(), 0666); }, "untrusted",
         "untrusted: writable by group or others (mode 0666)"},
    };
    const QByteArray real = realState();
    // The cuts fall at 1024, 2048 and so on, strictly below the full size, because a cut at the
    // full size would be a valid file. Any shorter piece lacks the closing brace of the compact
    // object and cannot parse.
    for (qsizetype cut = 1024; cut < real.size(); cut += 1024) {
        rows.push_back({QStringLiteral("cut_at_%1").arg(cut), [cut](auto& t) { write(t, realState().left(cut)); }, "corrupt",
                        "FormatException: "});
    }
    return rows;
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, HostileStateTest, ::testing::ValuesIn(hostileRows()),
                         [](const auto& info) { return info.param.name.toStdString(); });

TEST_F(ItsmStoreTest, NoFileIsAnEmptyStartAndAWholeFileLoadsWithItsDroppedRecords) {
    auto empty = newStore();
    const ItsmLoadReport none = loadWith(*empty);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(none.quarantinedTo);
    EXPECT_FALSE(none.reason);

    Json document = Json::parse(realState().toStdString());
    // Files a copy of c-0 under a key that is not its id. Only this copy is dropped and named in
    // the report; the eight proper campaigns still load and nothing is quarantined.
    document["campaigns"]["wrong"] = document["campaigns"]["c-0"];
    makeFile(place("state.json"), QByteArray::fromStdString(document.dump()));
    makeFile(place("state.json.tmp"), "half");
    auto store = newStore();
    const ItsmLoadReport report = loadWith(*store);
    EXPECT_TRUE(report.found);
    EXPECT_FALSE(report.reason);
    EXPECT_EQ(report.dropped, std::vector<QString>{"campaign wrong"});
    EXPECT_EQ(store->state().campaigns.size(), 8u);
    // The exact listing shows that the load removed the half-written temporary file and made no
    // quarantined copy.
    EXPECT_EQ(entries(), QStringList{"state.json"});
    EXPECT_FALSE(exists(place("state.json.tmp")));
}

TEST_F(ItsmStoreTest, AFileGoneBetweenTheTestAndTheReadIsNotFoundAndNothingIsMoved) {
    makeFile(place("state.json"), realState());
    // exists(tmp), exists(state), whyUntrusted(state): the file goes right after the third look.
    ops->after("lstatAt", [this] { ::unlink(native(place("state.json")).constData()); }, 3);
    auto store = newStore();
    const ItsmLoadReport report = loadWith(*store);
    // The second look had already seen the file, so found stays true. The reason carries 2, which
    // is ENOENT, and the two warnings follow because neither the move nor the delete finds
    // anything to act on.
    EXPECT_TRUE(report.found);
    EXPECT_EQ(report.reason, "FileSystemException: 2");
    EXPECT_FALSE(report.quarantinedTo);
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings[0].startsWith("ItsmStore: the corrupt state file was not moved aside: ")) << warnings[0];
    EXPECT_TRUE(warnings[1].startsWith("ItsmStore: the corrupt state file was not deleted either: ")) << warnings[1];
}

TEST_F(ItsmStoreTest, APassingFailureOfTheSystemIsRetriedNotMovedAside) {
    makeFile(place("state.json"), realState());
    // The first open fails with EMFILE and the second with EIO, so the third one reads the file.
    // Moving it aside on either error would throw away a good state.
    ops->failCall("openRead", EMFILE, 1);
    ops->failCall("openRead", EIO, 2);
    auto store = newStore();
    const ItsmLoadReport report = loadWith(*store);
    EXPECT_FALSE(report.reason);
    EXPECT_FALSE(report.quarantinedTo);
    EXPECT_EQ(store->state().campaigns.size(), 8u);
    EXPECT_TRUE(quarantined().isEmpty());
}

TEST_F(ItsmStoreTest, ALastingReadFailureIsMovedAsideOnceTheLadderIsSpent) {
    makeFile(place("state.json"), realState());
    // Seven failures cover the first attempt and six retries. One failure fewer would let the last
    // attempt succeed, and the file would not be quarantined.
    for (int call = 1; call <= 7; ++call) ops->failCall("openRead", EIO, call);
    auto store = newStore();
    const ItsmLoadReport report = loadWith(*store);
    EXPECT_EQ(ops->calls("openRead"), 7);
    EXPECT_EQ(report.reason, "FileSystemException: 5");
    ASSERT_TRUE(report.quarantinedTo);
    EXPECT_EQ(quarantined(), QStringList{QFileInfo(*report.quarantinedTo).fileName()});
}

// Age is taken from the stamp in the name, as the files themselves are all created just now. The
// five newest copies stay, so those stamped 6 and 7 hours back go. Alternating the kinds shows
// that the stamp decides: ordered by whole name, the untrusted copy of 6 hours would outrank the
// corrupt one of 5 hours.
TEST_F(ItsmStoreTest, OldQuarantinedCopiesAndLinksUnderTheirNamesExpire) {
    const auto name = [](const char* kind, auto ago) { return ItsmStore::_quarantineName(kind, kStart - ago); };
    QStringList recent;
    for (int hour = 1; hour <= 7; ++hour) {
        recent << name(hour % 2 ? "corrupt" : "untrusted", std::chrono::hours(hour));
        makeFile(place(recent.back()), "x");
    }
    makeFile(place("keep-me.json"), "x");
    const QString target = root.path() + "/target";
    makeFile(target, "outside", 0644);
    // The link carries the youngest stamp, yet it is deleted and takes none of the five places.
    // Its target must stay untouched.
    makeLink(target, place(name("corrupt", 30min)));
    makeFile(place("state.json"), realState());

    auto store = newStore();
    loadWith(*store);
    QStringList expected = recent.mid(0, 5);
    expected << "keep-me.json" << "state.json";
    QStringList left = entries();
    left.sort();
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_EQ(AppTestRoot::readFile(target), "outside");

    // A copy past the retention goes even among the newest.
    makeFile(place(name("corrupt", std::chrono::days(31))), "x");
    QString failure;
    EXPECT_TRUE(store->_expireQuarantine(failure));
    EXPECT_EQ(quarantined().size(), 5);
    EXPECT_FALSE(exists(place(name("corrupt", std::chrono::days(31)))));
}

// The pattern is not anchored at the start, so a prefix such as "x-" still matches, but a suffix
// or a different letter case does not.
TEST_F(ItsmStoreTest, TheQuarantinePatternReadsTheStampAnchoredAtTheEnd) {
    const auto& pattern = ItsmStore::_quarantined();
    EXPECT_EQ(ItsmStore::_quarantineName("corrupt", kStart), "state.corrupt-20250131-080509-123.json");
    EXPECT_TRUE(pattern.match("x-state.untrusted-20250131-080509-123.json").hasMatch());
    EXPECT_FALSE(pattern.match("state.corrupt-20250131-080509-123.json.bak").hasMatch());
    EXPECT_FALSE(pattern.match("state.Corrupt-20250131-080509-123.json").hasMatch());
    // Group 6 is the seconds, the one field of this stamp that reads 09. A capturing group added
    // ahead of it would shift the numbering and break whoever reads the stamp by group.
    EXPECT_EQ(pattern.match("state.corrupt-20250131-080509-123.json").captured(6), "09");
}

// ---- writes

TEST_F(ItsmStoreTest, ChangesInABurstAreWrittenOnceAfterTheDebounce) {
    auto store = newStore();
    loadWith(*store);
    const int before = writes();
    store->markDirty();
    step(300ms);
    store->markDirty();
    step(399ms);
    EXPECT_EQ(writes(), before);
    step(1ms);
    EXPECT_EQ(writes(), before + 1);
    step(10s);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_TRUE(errors.isEmpty());
}

// Even a zero debounce goes through a timer: nothing is written inside markDirty, and both calls
// are served by the single write that the next turn starts.
TEST_F(ItsmStoreTest, ADebounceOfZeroWritesOnceForCallsOfOneTurn) {
    setTunables({{"store", {{"write_debounce_ms", 0}}}});
    auto store = newStore();
    loadWith(*store);
    const int before = writes();
    store->markDirty();
    store->markDirty();
    EXPECT_EQ(writes(), before);
    step(0ms);
    EXPECT_EQ(writes(), before + 1);
}

TEST_F(ItsmStoreTest, AFlushCancelsThePendingDebounceAndCloseStopsWriting) {
    auto store = newStore();
    loadWith(*store);
    const int before = writes();
    store->markDirty();
    store->state().enabled = true;
    QFuture<void> flushed = store->flush();
    waitUntil([&] { return flushed.isFinished(); });
    // One second is well past the 400 ms debounce, so a timer that survived the flush would show
    // up here as a second write.
    step(1s);
    EXPECT_EQ(writes(), before + 1);
    EXPECT_TRUE(Json::parse(stateBytes().toStdString())["enabled"].get<bool>());

    QFuture<void> closing = store->close();
    ASSERT_TRUE(waitUntil([&] { return closing.isFinished(); }));
    store->markDirty();
    EXPECT_EQ(clock.activeTimers(), 0u);
    // Makes the state in memory differ from the file, so a write slipping through after close
    // would be visible in the bytes as well as in the count. The late flush must still finish, or
    // its callers would wait forever.
    store->state().enabled = false;
    QFuture<void> late = store->flush();
    ASSERT_TRUE(waitUntil([&] { return late.isFinished(); }));
    EXPECT_EQ(writes(), before + 1);
    EXPECT_TRUE(Json::parse(stateBytes().toStdString())["enabled"].get<bool>());
}

TEST_F(ItsmStoreTest, CloseWritesWhatIsPending) {
    auto store = newStore();
    loadWith(*store);
    store->state().firstName = "Ann";
    store->markDirty();
    // The clock is not stepped after markDirty, so the debounce never fires and the write can only
    // come from close.
    QFuture<void> closing = store->close();
    ASSERT_TRUE(waitUntil([&] { return closing.isFinished(); }));
    EXPECT_EQ(Json::parse(stateBytes().toStdString())["first_name"], "Ann");
}

// The attempts fall at 400, 450, 550 and 800 ms, after the debounce and then waits of 50, 100 and
// 250 ms. The fourth succeeds, and a failure that a retry repairs is not reported.
TEST_F(ItsmStoreTest, AFailedDebouncedWriteIsRetriedAlongTheLadder) {
    auto store = newStore();
    loadWith(*store);
    for (int call = 1; call <= 3; ++call) ops->failCall("createExclusive", ENOSPC, call);
    store->state().firstName = "Ann";
    store->markDirty();
    step(400ms);  // fails
    step(50ms);   // fails
    step(100ms);  // fails
    EXPECT_FALSE(exists(place("state.json")));
    step(250ms);  // written
    EXPECT_EQ(Json::parse(stateBytes().toStdString())["first_name"], "Ann");
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ");
}

TEST_F(ItsmStoreTest, AWriteFailingPastTheLadderIsReportedOnce) {
    auto store = newStore();
    loadWith(*store);
    for (int call = 1; call <= 7; ++call) ops->failCall("createExclusive", ENOSPC, call);
    store->markDirty();
    // Five seconds of manual time outlast the debounce and the whole ladder: one attempt and six
    // retries. The store then gives up with a single error naming the temporary file, and does not
    // start over by itself.
    for (int round = 0; round < 50; ++round) step(100ms);
    EXPECT_EQ(writes(), 7);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("state.json.tmp")) << errors[0];
    EXPECT_FALSE(exists(place("state.json")));
}

OutboxEntry entryFor(const QString& campaign, int index) {
    OutboxEntry entry;
    entry.eventId = QStringLiteral("e-%1").arg(index);
    entry.campaignId = campaign;
    entry.report = ItsmReport::acknowledged;
    entry.occurredAt = instantOf(kStart);
    return entry;
}

// The reason and the time of closing are set together. Without closedAt the record stays open,
// which decides whether the size cap may drop it as a closed one.
CampaignRecord bigRecord(int index, int bytes, std::optional<Instant> closedAt) {
    CampaignRecord record;
    record.id = QStringLiteral("c-%1").arg(index);
    record.renderSpec = Json{{"body", std::string(static_cast<std::size_t>(bytes), 'x')}};
    record.receivedAt = instantOf(kStart);
    if (closedAt) {
        record.closed = ClosedReason::dismissed;
        record.closedAt = closedAt;
    }
    return record;
}

TEST_F(ItsmStoreTest, AStateOverTheCapDropsClosedRecordsOldestFirst) {
    setTunables({{"store", {{"max_bytes", 1048576}}}});
    auto store = newStore();
    loadWith(*store);
    ItsmState& state = store->state();
    state.campaigns.put(bigRecord(0, 300000, std::nullopt));
    // c-1 closed 9 hours before the start and c-4 closed 6 hours before it. Five bodies make
    // 1,500,000 bytes; dropping c-1 leaves 1,200,000, still over the cap, and dropping c-2 leaves
    // 900,000, which fits. The open c-0 is not touched.
    for (int i = 1; i <= 4; ++i) state.campaigns.put(bigRecord(i, 300000, instantOf(kStart) - std::chrono::hours(10 - i)));
    QFuture<void> flushed = store->flush();
    ASSERT_TRUE(waitUntil([&] { return flushed.isFinished(); }));
    // A failed write also counts as finished, so only waitForFinished, which rethrows the stored
    // exception, tells that this one succeeded.
    EXPECT_NO_THROW(QFuture<void>(flushed).waitForFinished());
    // state refers to the store's live state, so this shows that the records are dropped in memory
    // too and not just left out of the file.
    EXPECT_EQ(state.campaigns.size(), 3u);
    EXPECT_TRUE(state.campaigns.find("c-0"));
    EXPECT_TRUE(state.campaigns.find("c-3"));
    EXPECT_TRUE(state.campaigns.find("c-4"));
    EXPECT_LE(stateBytes().size(), 1048576);
    EXPECT_TRUE(infos.contains("ItsmStore: dropped 2 closed record(s) to keep the state within 1048576 bytes")) << infos.join("; ");

    // Reads back whole.
    auto next = newStore();
    const ItsmLoadReport report = loadWith(*next);
    EXPECT_FALSE(report.reason);
    EXPECT_EQ(next->state().campaigns.size(), 3u);
}

TEST_F(ItsmStoreTest, OpenRecordsOverTheCapRefuseTheNewestCampaignsNeverAReport) {
    setTunables({{"store", {{"max_bytes", 1048576}}}});
    auto store = newStore();
    loadWith(*store);
    ItsmState& state = store->state();
    state.campaigns.put(bigRecord(0, 300000, instantOf(kStart)));  // closed: goes first
    for (int i = 1; i <= 4; ++i) {
        CampaignRecord record = bigRecord(i, 300000, std::nullopt);
        // The receipt times rise with the index, which makes c-4 the newest. Dropping the closed
        // c-0 leaves 1,200,000 bytes of open bodies, so one more campaign has to go, and refusing
        // c-4 brings it to 900,000.
        record.receivedAt = instantOf(kStart) + std::chrono::minutes(i);
        state.campaigns.put(std::move(record));
    }
    // The reports belong to c-3, c-4 and c-5: one kept campaign, one that gets refused and one
    // that was never stored. All three must survive both the trimming and the next load.
    for (int i = 0; i < 3; ++i) state.outbox.push_back(entryFor(QStringLiteral("c-%1").arg(i + 3), i));

    QFuture<void> flushed = store->flush();
    ASSERT_TRUE(waitUntil([&] { return flushed.isFinished(); }));
    EXPECT_NO_THROW(QFuture<void>(flushed).waitForFinished());
    std::vector<QString> kept;
    for (const CampaignRecord& record : state.campaigns.records()) kept.push_back(record.id);
    EXPECT_EQ(kept, (std::vector<QString>{"c-1", "c-2", "c-3"}));
    EXPECT_EQ(state.outbox.size(), 3u);
    EXPECT_LE(stateBytes().size(), 1048576);
    EXPECT_TRUE(infos.contains("ItsmStore: dropped 1 closed record(s) to keep the state within 1048576 bytes")) << infos.join("; ");
    EXPECT_EQ(warnings, QStringList{"ItsmStore: refused the 1 newest campaign(s) to keep the state within 1048576 bytes"});

    auto next = newStore();
    const ItsmLoadReport report = loadWith(*next);
    EXPECT_FALSE(report.reason);
    EXPECT_EQ(next->state().campaigns.size(), 3u);
    EXPECT_EQ(next->state().outbox.size(), 3u);
}

TEST_F(ItsmStoreTest, ReportsOverTheCapFailTheWriteAndKeepTheOldFile) {
    setTunables({{"store", {{"max_bytes", 1048576}}}});
    auto store = newStore();
    loadWith(*store);
    // Puts a small valid file on disk first, so that there are old bytes for the refused write to
    // leave alone.
    QFuture<void> first = store->flush();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    const QByteArray old = stateBytes();
    store->state().campaigns.put(bigRecord(0, 1000, std::nullopt));
    for (int i = 0; i < 4; ++i) {
        OutboxEntry entry = entryFor(QStringLiteral("c-0"), i);
        // Four answers of 300,000 bytes make 1,200,000, over the cap by themselves, so giving up
        // the small campaign could not help. This is also why the message below starts with "state
        // is 12".
        entry.answers = Json{{"q", std::string(300000, 'a')}};
        store->state().outbox.push_back(std::move(entry));
    }

    QFuture<void> flushed = store->flush();
    ASSERT_TRUE(waitUntil([&] { return flushed.isFinished(); }));
    try {
        QFuture<void>(flushed).waitForFinished();
        ADD_FAILURE() << "the write went through";
    } catch (const AppError& error) {
        EXPECT_TRUE(error.message().startsWith("state is 12")) << error.message();
        EXPECT_TRUE(error.message().endsWith(" bytes, over the cap of 1048576")) << error.message();
    }
    EXPECT_EQ(stateBytes(), old);
    // The refusal must not cost reports: the four stay in memory for a later write.
    EXPECT_EQ(store->state().outbox.size(), 4u);

    store->markDirty();  // the debounced write tells onError, with no retries for a content failure
    step(400ms);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("over the cap of 1048576")) << errors[0];
    EXPECT_EQ(stateBytes(), old);
}

// A stored value nested past what a load reads back is refused at the write, the old file kept.
TEST_F(ItsmStoreTest, AStateNestedPastTheReadersLimitFailsTheWriteAndKeepsTheOldFile) {
    auto store = newStore();
    loadWith(*store);
    QFuture<void> first = store->flush();
    ASSERT_TRUE(waitUntil([&] { return first.isFinished(); }));
    const QByteArray old = stateBytes();
    CampaignRecord record = bigRecord(0, 10, std::nullopt);
    Json deep = Json::array();
    // Json::array keeps a single element wrapped, where plain braces may be read as a copy. The
    // levels above are the document, the campaigns, the record and its rendering, so the innermost
    // array sits at 66, two past the limit.
    for (int i = 0; i < 61; ++i) deep = Json::array({std::move(deep)});  // 62 levels in a rendering at depth 4: 66 in all
    record.renderSpec["deep"] = std::move(deep);
    store->state().campaigns.put(std::move(record));

    QFuture<void> flushed = store->flush();
    ASSERT_TRUE(waitUntil([&] { return flushed.isFinished(); }));
    try {
        QFuture<void>(flushed).waitForFinished();
        ADD_FAILURE() << "the write went through";
    } catch (const AppError& error) {
        EXPECT_EQ(error.message(), "state is nested deeper than 64");
    }
    EXPECT_EQ(stateBytes(), old);
}

TEST_F(ItsmStoreTest, EachPruneThatDropsSomethingSaysWhatInOneLine) {
    auto store = newStore();
    loadWith(*store);
    for (int i = 0; i < 3; ++i) {
        OutboxEntry entry;
        entry.eventId = QStringLiteral("e-%1").arg(i);
        entry.campaignId = "c";
        // Forty days is past the age limit for reports, so the three go by age and the other
        // counts in the line stay zero.
        entry.occurredAt = instantOf(kStart) - std::chrono::days(40);
        store->state().outbox.push_back(entry);
    }
    QFuture<void> flushed = store->flush();
    ASSERT_TRUE(waitUntil([&] { return flushed.isFinished(); }));
    EXPECT_EQ(infos, QStringList{"ItsmStore: pruned 3 report(s) by age, 0 report(s) by the cap, 0 closed record(s) by age, "
                                 "0 closed record(s) by the cap"});
    // The second flush finds nothing left to prune and must add no line, so the list still holds
    // one.
    QFuture<void> again = store->flush();
    ASSERT_TRUE(waitUntil([&] { return again.isFinished(); }));
    EXPECT_EQ(infos.size(), 1);
}

// ---- crash

TEST_F(ItsmStoreTest, AStoreKilledWhileWritingLeavesAWholeStateForTheNextLoad) {
    constexpr int kRounds = 25;
    int leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::string output;
        // A fatal failure in a helper only returns from that helper; the macro makes it end this
        // test too.
        ASSERT_NO_FATAL_FAILURE(killChildMidWrite(ITSM_FOLDER_CHILD, "store", root.path(), root.home(),
                                                  place("state.json.tmp"), round, output));
        EXPECT_EQ(output, "started\n") << "round " << round;
        // Counted before the load, because the load deletes the leftover. Whether a kill falls
        // inside a write depends on timing, so the number is recorded at the end and not asserted.
        if (exists(place("state.json.tmp"))) ++leftovers;

        auto store = newStore();
        const ItsmLoadReport report = loadWith(*store);
        ASSERT_TRUE(report.found) << "round " << round;
        // The streamed text is evaluated only when the assertion fails, that is, when there is a
        // reason to dereference.
        ASSERT_FALSE(report.reason) << "round " << round << ": " << *report.reason;
        EXPECT_FALSE(report.quarantinedTo);
        EXPECT_TRUE(report.dropped.empty());
        EXPECT_FALSE(store->state().campaigns.empty());
        EXPECT_FALSE(store->state().outbox.empty());
        EXPECT_TRUE(quarantined().isEmpty());
        EXPECT_FALSE(exists(place("state.json.tmp")));
    }
    RecordProperty("leftover_temporary_files", leftovers);
}

}  // namespace
