/*
 * Exercises the simulated Endpoint Security service through its C calls: which messages reach the
 * handler, which answers are accepted, how messages are stamped and what becomes of queued ones
 * when the client goes. The usual path is to build a rig, subscribe, set a handler, deliver a
 * built message and check the returned delivery or the simulator's record and outcomes. The
 * simulator is a single instance that each rig resets, so its counts belong to the current rig.
 * Synchronous deliveries let a test read the handler's variables directly; bursts do not wait for
 * the handler, so those tests first wait for a state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "EsServiceRig.h"
#include "Waiting.h"
#include "platform/clock/FakeClock.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature, GCC through __SANITIZE_ADDRESS__. The
// conditions are nested because a compiler without __has_feature could not parse a call to it in
// the same condition.
#define ES_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ES_TEST_ASAN 1
#endif

namespace {

using namespace std::chrono_literals;
using platform::es::AnswerKind;
using platform::es::DeliveryStatus;
using platform::es::EsMessageBuilder;
using platform::es::MessageStorage;
using platform::es::ProcessBuilder;
using platform::es::Simulator;
using platform::es::SimulatorScript;
using platform_test::EsServiceRig;

// Polls the service's record, boundedly, for a state that no notification announces.
template <typename Predicate>
bool recordReaches(Predicate predicate) {
    // A steady clock, so a change of the wall clock cannot stretch or cut the wait. The state is
    // tested before the time, so one already reached passes at once. The record is fetched anew on
    // each round.
    const auto giveUp = std::chrono::steady_clock::now() + platform_test::kLimit;
    while (!predicate(Simulator::instance().record())) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Goes by the stored length and not by a terminator. An absent file gives an empty string, so a
// comparison fails with a message instead of crashing.
std::string pathOf(const es_file_t* file) { return file == nullptr ? "" : std::string(file->path.data, file->path.length); }

// A message together with what the handler must find in it. Exit carries no path, so its status
// stands in as text, such as "3" for exit(3).
struct BuilderCase {
    EsMessageBuilder builder;
    es_event_type_t type;
    es_action_type_t action;
    std::string firstPath;  // what the handler finds in the type's first record
};

// Picks the event's member by the message type, as the other members do not belong to that
// message. It follows pointers inside the message, so it has to run while the message is readable,
// that is, in the handler. An unlisted type gives an empty string, which no case expects.
std::string firstPathOf(const es_message_t& m) {
    const es_events_t& e = m.event;
    switch (m.event_type) {
        case ES_EVENT_TYPE_AUTH_EXEC:
        case ES_EVENT_TYPE_NOTIFY_EXEC: return pathOf(e.exec.target->executable);
        case ES_EVENT_TYPE_AUTH_OPEN: return pathOf(e.open.file);
        // For a mount this is the source device, /dev/disk4s1 in the table, and not the folder it
        // is mounted on.
        case ES_EVENT_TYPE_AUTH_MOUNT: return e.mount.statfs->f_mntfromname;
        case ES_EVENT_TYPE_AUTH_RENAME:
        case ES_EVENT_TYPE_NOTIFY_RENAME: return pathOf(e.rename.source);
        case ES_EVENT_TYPE_AUTH_SIGNAL: return pathOf(e.signal.target->executable);
        case ES_EVENT_TYPE_AUTH_UNLINK: return pathOf(e.unlink.target);
        case ES_EVENT_TYPE_NOTIFY_CLOSE: return pathOf(e.close.target);
        case ES_EVENT_TYPE_NOTIFY_EXIT: return std::to_string(e.exit.stat);
        case ES_EVENT_TYPE_AUTH_TRUNCATE: return pathOf(e.truncate.target);
        case ES_EVENT_TYPE_AUTH_LINK: return pathOf(e.link.source);
        // The destination is a new path, held as folder and filename apart; only the folder is
        // compared, so creating "n" in /Users/a gives "/Users/a".
        case ES_EVENT_TYPE_AUTH_CREATE: return pathOf(e.create.destination.new_path.dir);
        case ES_EVENT_TYPE_AUTH_SETATTRLIST: return pathOf(e.setattrlist.target);
        case ES_EVENT_TYPE_AUTH_SETEXTATTR: return pathOf(e.setextattr.target);
        case ES_EVENT_TYPE_AUTH_SETFLAGS: return pathOf(e.setflags.target);
        case ES_EVENT_TYPE_AUTH_SETMODE: return pathOf(e.setmode.target);
        case ES_EVENT_TYPE_AUTH_SETOWNER: return pathOf(e.setowner.target);
        case ES_EVENT_TYPE_AUTH_CLONE: return pathOf(e.clone.source);
        case ES_EVENT_TYPE_AUTH_EXCHANGEDATA: return pathOf(e.exchangedata.file1);
        case ES_EVENT_TYPE_AUTH_SETACL: return pathOf(e.setacl.target);
        case ES_EVENT_TYPE_AUTH_IOKIT_OPEN:
            return std::string(e.iokit_open.user_client_class.data, e.iokit_open.user_client_class.length);
        default: return "";
    }
}

TEST(EsService, EveryBuilderReachesTheHandlerWithItsTypeActionAndRecords) {
    const ProcessBuilder app("/Applications/X.app/Contents/MacOS/X");
    // One row for each type in kDaemonTypes. A type added there needs a row here and a case in
    // firstPathOf, or this test does not cover it.
    const std::vector<BuilderCase> cases = {
        {EsMessageBuilder::exec(app), ES_EVENT_TYPE_AUTH_EXEC, ES_ACTION_TYPE_AUTH, app.executable().path()},
        {EsMessageBuilder::exec(app).asNotification(), ES_EVENT_TYPE_NOTIFY_EXEC, ES_ACTION_TYPE_NOTIFY, app.executable().path()},
        {EsMessageBuilder::open("/Users/a/f"), ES_EVENT_TYPE_AUTH_OPEN, ES_ACTION_TYPE_AUTH, "/Users/a/f"},
        {EsMessageBuilder::mount("/dev/disk4s1", "/Volumes/U"), ES_EVENT_TYPE_AUTH_MOUNT, ES_ACTION_TYPE_AUTH, "/dev/disk4s1"},
        {EsMessageBuilder::renameToNewPath("/Users/a/s", "/Users/a", "d"), ES_EVENT_TYPE_AUTH_RENAME, ES_ACTION_TYPE_AUTH, "/Users/a/s"},
        {EsMessageBuilder::renameToExisting("/tmp/x", "/Users/a/y").asNotification(), ES_EVENT_TYPE_NOTIFY_RENAME, ES_ACTION_TYPE_NOTIFY, "/tmp/x"},
        {EsMessageBuilder::signal(macos::kSigKill).signalTarget(app), ES_EVENT_TYPE_AUTH_SIGNAL, ES_ACTION_TYPE_AUTH, app.executable().path()},
        {EsMessageBuilder::unlink("/Users/a/u"), ES_EVENT_TYPE_AUTH_UNLINK, ES_ACTION_TYPE_AUTH, "/Users/a/u"},
        {EsMessageBuilder::close("/Users/a/c", true), ES_EVENT_TYPE_NOTIFY_CLOSE, ES_ACTION_TYPE_NOTIFY, "/Users/a/c"},
        {EsMessageBuilder::exit(3), ES_EVENT_TYPE_NOTIFY_EXIT, ES_ACTION_TYPE_NOTIFY, "3"},
        {EsMessageBuilder::truncate("/Users/a/t"), ES_EVENT_TYPE_AUTH_TRUNCATE, ES_ACTION_TYPE_AUTH, "/Users/a/t"},
        {EsMessageBuilder::link("/Users/a/l", "/Users/b", "l2"), ES_EVENT_TYPE_AUTH_LINK, ES_ACTION_TYPE_AUTH, "/Users/a/l"},
        {EsMessageBuilder::createNewPath("/Users/a", "n"), ES_EVENT_TYPE_AUTH_CREATE, ES_ACTION_TYPE_AUTH, "/Users/a"},
        {EsMessageBuilder::setattrlist("/Users/a/sa"), ES_EVENT_TYPE_AUTH_SETATTRLIST, ES_ACTION_TYPE_AUTH, "/Users/a/sa"},
        {EsMessageBuilder::setextattr("/Users/a/sx", "com.x"), ES_EVENT_TYPE_AUTH_SETEXTATTR, ES_ACTION_TYPE_AUTH, "/Users/a/sx"},
        {EsMessageBuilder::setflags("/Users/a/sf", 2), ES_EVENT_TYPE_AUTH_SETFLAGS, ES_ACTION_TYPE_AUTH, "/Users/a/sf"},
        {EsMessageBuilder::setmode("/Users/a/sm", 0600), ES_EVENT_TYPE_AUTH_SETMODE, ES_ACTION_TYPE_AUTH, "/Users/a/sm"},
        {EsMessageBuilder::setowner("/Users/a/so", 501, 20), ES_EVENT_TYPE_AUTH_SETOWNER, ES_ACTION_TYPE_AUTH, "/Users/a/so"},
        {EsMessageBuilder::clone("/Users/a/cl", "/Users/b", "c2"), ES_EVENT_TYPE_AUTH_CLONE, ES_ACTION_TYPE_AUTH, "/Users/a/cl"},
        {EsMessageBuilder::exchangedata("/Users/a/e1", "/Users/a/e2"), ES_EVENT_TYPE_AUTH_EXCHANGEDATA, ES_ACTION_TYPE_AUTH, "/Users/a/e1"},
        {EsMessageBuilder::setacl("/Users/a/acl"), ES_EVENT_TYPE_AUTH_SETACL, ES_ACTION_TYPE_AUTH, "/Users/a/acl"},
        {EsMessageBuilder::iokitOpen("AppleUSBHostDeviceUserClient"), ES_EVENT_TYPE_AUTH_IOKIT_OPEN, ES_ACTION_TYPE_AUTH, "AppleUSBHostDeviceUserClient"},
    };
    EsServiceRig rig;
    rig.subscribeAll();
    std::string seenPath;
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        // Copied into a string of the test's own, because the message is not readable after the
        // handler returns.
        seenPath = firstPathOf(*message);
        platform_test::answerAllow(client, message);
    });
    for (const BuilderCase& c : cases) {
        const auto delivery = rig.deliver(c.builder);
        // Stops at the first failure: without a delivery, seenPath would still hold the path of
        // the row before.
        ASSERT_EQ(delivery.status, DeliveryStatus::Delivered) << c.type;
        EXPECT_EQ(delivery.outcome.eventType, c.type);
        EXPECT_EQ(delivery.outcome.actionType, c.action) << c.type;
        EXPECT_EQ(seenPath, c.firstPath) << c.type;
        // This holds for the notification rows too, as a message that takes no answer does not
        // count as unanswered.
        EXPECT_FALSE(delivery.outcome.unanswered()) << c.type;
    }
    EXPECT_EQ(Simulator::instance().outcomes().size(), cases.size());
}

TEST(EsService, BuiltMessagesCarryTheirDetailsAndCutOverlongPaths) {
    // 9 + 1100 = 1109 characters, which has to stay above kPathMax.
    const std::string longPath = "/Users/a/" + std::string(1100, 'x');
    // The storage owns everything the message points to, so it is kept in a named variable for as
    // long as the references below are used.
    const MessageStorage exec = EsMessageBuilder::exec(ProcessBuilder("/bin/ls").teamId("T").pid(42))
                                    .args({"ls", "-l"})
                                    .env({"HOME=/Users/a"})
                                    .fd(3, 6, 99)
                                    .cwd("/Users/a")
                                    .lastFd(3)
                                    .build();
    const es_event_exec_t& e = exec.message().event.exec;
    EXPECT_EQ(audit_token_to_pid(e.target->audit_token), 42);
    EXPECT_EQ(std::string(e.target->team_id.data), "T");
    // What the builder was not given comes out as null: the signing id's data, the script and the
    // terminal. The team id, which was given, has data.
    EXPECT_EQ(e.target->signing_id.data, nullptr);
    EXPECT_EQ(e.script, nullptr);
    EXPECT_EQ(e.target->tty, nullptr);
    // Arguments count from 0, so index 1 is the second one.
    EXPECT_EQ(std::string(es_exec_arg(&e, 1).data), "-l");
    EXPECT_EQ(es_exec_env_count(&e), 1u);
    // Index 0 is the first described descriptor, not descriptor number 0. The last value given to
    // fd comes back as its pipe id.
    EXPECT_EQ(es_exec_fd(&e, 0)->pipe.pipe_id, 99u);
    EXPECT_EQ(pathOf(e.cwd), "/Users/a");

    const MessageStorage open = EsMessageBuilder::open(longPath).noProcess().build();
    // A message can come without an initiating process, so a handler cannot take the pointer for
    // granted.
    EXPECT_EQ(open.message().process, nullptr);
    EXPECT_EQ(open.message().event.open.file->path.length, macos::kPathMax);
    EXPECT_TRUE(open.message().event.open.file->path_truncated);
    EXPECT_FALSE(EsMessageBuilder::open("/Users/a/f").build().message().event.open.file->path_truncated);
}

#ifdef ES_TEST_ASAN
TEST(EsServiceDeathTest, ReadingAMessageAfterTheHandlerReturnedIsCaught) {
    // This style runs the test again in a fresh child process instead of going on from a bare
    // fork, which is unreliable while other threads run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            EsServiceRig rig;
            rig.subscribeAll();
            const char* stashed = nullptr;
            rig.setHandler([&](es_client_t* client, const es_message_t* message) {
                // Only the raw pointer is taken out, with neither a copy nor a retain. Reading
                // through it once the delivery is over has to end the process with
                // AddressSanitizer's use-after-poison report, which the pattern below looks for.
                stashed = message->event.open.file->path.data;
                platform_test::answerAllow(client, message);
            });
            rig.deliver(EsMessageBuilder::open("/Users/a/secret.docx"));
            std::fprintf(stderr, "%c\n", stashed[0]);
        },
        "use-after-poison");
}
#endif

TEST(EsService, ARetainedMessageStaysReadableAndIsAnsweredLater) {
    EsServiceRig rig;
    rig.subscribeAll();
    const es_message_t* kept = nullptr;
    rig.setHandler([&](es_client_t*, const es_message_t* message) {
        // Retaining keeps the message readable and open for an answer after the handler returns.
        // The handler gives no answer itself, and the test has to make the matching release.
        es_retain_message(message);
        kept = message;
    });
    rig.deliver(EsMessageBuilder::open("/Users/a/later.txt").flags(macos::kFRead));
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(pathOf(kept->event.open.file), "/Users/a/later.txt");
    EXPECT_TRUE(Simulator::instance().outcomes().empty());  // final only once released
    EXPECT_EQ(es_respond_flags_result(rig.client, kept, 1, false), ES_RESPOND_RESULT_SUCCESS);
    es_release_message(kept);
    ASSERT_EQ(Simulator::instance().outcomes().size(), 1u);
    EXPECT_TRUE(Simulator::instance().outcomes()[0].answered);
    // The pointer serves only as a handle here. With the last hold released, the service no longer
    // knows the message and reports it as not found, not as answered twice.
    EXPECT_EQ(es_respond_flags_result(rig.client, kept, 1, false), ES_RESPOND_RESULT_NOT_FOUND);
}

// ---- filtering ---------------------------------------------------------------------------

TEST(EsService, TypesNotSubscribedAreCountedNotDelivered) {
    EsServiceRig rig;
    // Only opens are asked for, so the exec has to be turned away before the handler and counted
    // apart from the delivered open.
    const es_event_type_t opensOnly[] = {ES_EVENT_TYPE_AUTH_OPEN};
    es_subscribe(rig.client, opensOnly, 1);
    EXPECT_EQ(rig.deliver(EsMessageBuilder::exec(ProcessBuilder("/bin/ls"))).status, DeliveryStatus::NotSubscribed);
    EXPECT_EQ(rig.deliver(EsMessageBuilder::open("/f")).status, DeliveryStatus::Delivered);
    const auto record = Simulator::instance().record();
    EXPECT_EQ(record.notSubscribed, 1u);
    EXPECT_EQ(record.delivered, 1u);
}

// The mutes to place, the message to send, and whether it still gets through; delivered = false
// expects the status Muted.
struct MuteCase {
    const char* name;
    std::vector<platform::es::PathMute> mutes;
    EsMessageBuilder message;
    bool delivered;
};

TEST(EsService, PathMutes) {
    // A literal mute of a link covers the path it resolves to, as the kernel reports that one.
    const auto folder = std::filesystem::temp_directory_path() / ("es-mute-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The temporary folder may itself be reached through a link, so it is resolved first. That
    // makes this the path a process really runs from, which the literal mute has to match in full.
    const auto real = std::filesystem::canonical(folder) / "agent";
    const auto link = folder / "agent-link";
    { std::FILE* f = std::fopen(real.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
    // Creating a link fails where one already exists.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(real, link);

    const ProcessBuilder agent(real.string());
    const ProcessBuilder other("/Applications/Other.app/Contents/MacOS/Other");
    using T = es_mute_path_type_t;
    const T literal = ES_MUTE_PATH_TYPE_LITERAL, prefix = ES_MUTE_PATH_TYPE_PREFIX,
            targetPrefix = ES_MUTE_PATH_TYPE_TARGET_PREFIX, targetLiteral = ES_MUTE_PATH_TYPE_TARGET_LITERAL;
    // Initiator mutes compare the path of the acting process, target mutes the files acted on.
    // Where an event has two targets, both must be muted: the rename of /usr/lib/a.dylib to
    // /Users/a/a.dylib gets through with only /usr/lib/ muted, and is held back once the new path
    // is muted too. Exit has no target, so even the target prefix "/" does not stop it.
    const std::vector<MuteCase> cases = {
        {"literal initiator", {{real.string(), literal}}, EsMessageBuilder::open("/Users/a/f").process(agent), false},
        {"literal initiator, other process", {{real.string(), literal}}, EsMessageBuilder::open("/Users/a/f").process(other), true},
        {"literal is not a prefix", {{real.string().substr(0, 8), literal}}, EsMessageBuilder::open("/Users/a/f").process(agent), true},
        {"literal by resolved path", {{link.string(), literal}}, EsMessageBuilder::open("/Users/a/f").process(agent), false},
        {"prefix initiator", {{"/Applications/Other.app/", prefix}}, EsMessageBuilder::open("/Users/a/f").process(other), false},
        {"target prefix", {{"/System/Library/", targetPrefix}}, EsMessageBuilder::open("/System/Library/x.plist"), false},
        {"target prefix does not match the initiator", {{"/sbin/", targetPrefix}}, EsMessageBuilder::open("/Users/a/f"), true},
        {"initiator prefix does not match the target", {{"/System/Library/", prefix}}, EsMessageBuilder::open("/System/Library/x"), true},
        {"target literal", {{"/Users/a/f", targetLiteral}}, EsMessageBuilder::open("/Users/a/f"), false},
        {"target literal, other file", {{"/Users/a/f", targetLiteral}}, EsMessageBuilder::open("/Users/a/f2"), true},
        {"rename with one muted target", {{"/usr/lib/", targetPrefix}},
         EsMessageBuilder::renameToNewPath("/usr/lib/a.dylib", "/Users/a", "a.dylib"), true},
        {"rename with both targets muted", {{"/usr/lib/", targetPrefix}, {"/Users/a/a.dylib", targetLiteral}},
         EsMessageBuilder::renameToNewPath("/usr/lib/a.dylib", "/Users/a", "a.dylib"), false},
        {"exchange with one muted file", {{"/usr/lib/", targetPrefix}}, EsMessageBuilder::exchangedata("/usr/lib/x", "/Users/a/y"), true},
        {"clone into a muted folder from a muted one", {{"/usr/lib/", targetPrefix}},
         EsMessageBuilder::clone("/usr/lib/x", "/usr/lib", "y"), false},
        {"an event without targets is never target-muted", {{"/", targetPrefix}}, EsMessageBuilder::exit(0), true},
    };
    for (const MuteCase& c : cases) {
        // A new rig for each case, so that the mutes of one do not carry over to the next.
        EsServiceRig rig;
        rig.subscribeAll();
        for (const auto& mute : c.mutes) ASSERT_EQ(es_mute_path(rig.client, mute.path.c_str(), mute.type), ES_RETURN_SUCCESS);
        const auto status = rig.deliver(c.message).status;
        EXPECT_EQ(status, c.delivered ? DeliveryStatus::Delivered : DeliveryStatus::Muted) << c.name;
        // A held-back message counts once, even where it took two mutes to stop it.
        EXPECT_EQ(Simulator::instance().record().muted, c.delivered ? 0u : 1u) << c.name;
    }
    std::filesystem::remove_all(folder);
}

TEST(EsService, MutedPathsAreListedInOrderWithTheirTypes) {
    EsServiceRig rig;
    es_mute_path(rig.client, "/opt/zeph/zeph", ES_MUTE_PATH_TYPE_LITERAL);
    es_mute_path(rig.client, "/usr/lib/", ES_MUTE_PATH_TYPE_TARGET_PREFIX);
    // The call hands out a list that the caller has to give back with es_release_muted_paths.
    es_muted_paths_t* muted = nullptr;
    ASSERT_EQ(es_muted_paths_events(rig.client, &muted), ES_RETURN_SUCCESS);
    // Stops the test on a wrong count, since the entries are indexed next.
    ASSERT_EQ(muted->count, 2u);
    EXPECT_EQ(std::string(muted->paths[0].path.data, muted->paths[0].path.length), "/opt/zeph/zeph");
    EXPECT_EQ(muted->paths[1].type, ES_MUTE_PATH_TYPE_TARGET_PREFIX);
    // es_mute_path names no event types, so the entry is listed as covering the full number of
    // them.
    EXPECT_EQ(muted->paths[1].event_count, std::size_t{ES_EVENT_TYPE_LAST});
    es_release_muted_paths(muted);
    // A null client is refused with an error. The variable still holds the released list and is
    // not read again.
    EXPECT_EQ(es_muted_paths_events(nullptr, &muted), ES_RETURN_ERROR);
}

// ---- answers -------------------------------------------------------------------------------

TEST(EsAnswerRules, Table) {
    // judgeAnswer depends on these four inputs alone, so the table runs without a rig or a client.
    struct Row {
        es_action_type_t action;
        es_event_type_t type;
        bool answered;
        AnswerKind attempt;
        es_respond_result_t expected;
    };
    // An open takes a flags answer, another authorisation an allow or deny. The wrong kind is an
    // event type error and a second answer of the right kind a duplicate. A notification takes
    // neither kind: both are invalid arguments.
    const Row rows[] = {
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_OPEN, false, AnswerKind::Flags, ES_RESPOND_RESULT_SUCCESS},
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_OPEN, false, AnswerKind::Auth, ES_RESPOND_RESULT_ERR_EVENT_TYPE},
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_OPEN, true, AnswerKind::Flags, ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE},
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_UNLINK, false, AnswerKind::Auth, ES_RESPOND_RESULT_SUCCESS},
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_UNLINK, false, AnswerKind::Flags, ES_RESPOND_RESULT_ERR_EVENT_TYPE},
        {ES_ACTION_TYPE_AUTH, ES_EVENT_TYPE_AUTH_UNLINK, true, AnswerKind::Auth, ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE},
        {ES_ACTION_TYPE_NOTIFY, ES_EVENT_TYPE_NOTIFY_EXIT, false, AnswerKind::Auth, ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT},
        {ES_ACTION_TYPE_NOTIFY, ES_EVENT_TYPE_NOTIFY_CLOSE, false, AnswerKind::Flags, ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::es::judgeAnswer(row.action, row.type, row.answered, row.attempt), row.expected)
            << row.type << " answered=" << row.answered;
    }
}

TEST(EsService, EnforcesTheAnswerRulesAndRecordsEachOutcome) {
    EsServiceRig rig;
    rig.subscribeAll();
    std::vector<es_respond_result_t> results;
    const es_message_t* lastMessage = nullptr;
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        // Kept without a retain, so that the test can later try to answer a message that is gone.
        lastMessage = message;
        if (message->event_type == ES_EVENT_TYPE_AUTH_OPEN) {
            // Three tries on one open. The allow is of the wrong kind and is refused without using
            // up the answer, so flags 1 is accepted next, and flags 3 then comes as a duplicate.
            results.push_back(es_respond_auth_result(client, message, ES_AUTH_RESULT_ALLOW, false));
            results.push_back(es_respond_flags_result(client, message, 1, true));
            results.push_back(es_respond_flags_result(client, message, 3, false));
        } else if (message->event_type == ES_EVENT_TYPE_NOTIFY_EXIT) {
            results.push_back(es_respond_auth_result(client, message, ES_AUTH_RESULT_ALLOW, false));
        }  // an unlink goes unanswered
    });

    const auto open = rig.deliver(EsMessageBuilder::open("/Users/a/f").flags(3));
    EXPECT_EQ(results, (std::vector{ES_RESPOND_RESULT_ERR_EVENT_TYPE, ES_RESPOND_RESULT_SUCCESS,
                                    ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE}));
    EXPECT_EQ(open.outcome.answer, AnswerKind::Flags);
    EXPECT_EQ(open.outcome.flags, 1u);  // the first accepted answer stands
    EXPECT_TRUE(open.outcome.cacheRequested);
    EXPECT_EQ(open.outcome.refusedAnswers,
              (std::vector{ES_RESPOND_RESULT_ERR_EVENT_TYPE, ES_RESPOND_RESULT_ERR_DUPLICATE_RESPONSE}));
    // After the handler returned the message is gone for answers.
    EXPECT_EQ(es_respond_flags_result(rig.client, lastMessage, 1, false), ES_RESPOND_RESULT_NOT_FOUND);

    // Asked to cache, the service still delivers the same open anew.
    results.clear();
    EXPECT_EQ(rig.deliver(EsMessageBuilder::open("/Users/a/f").flags(3)).outcome.answer, AnswerKind::Flags);
    // Three new results show that the handler ran in full again and no cached answer took its
    // place.
    EXPECT_EQ(results.size(), 3u);

    results.clear();
    const auto exit = rig.deliver(EsMessageBuilder::exit(0));
    EXPECT_EQ(results, std::vector{ES_RESPOND_RESULT_ERR_INVALID_ARGUMENT});
    EXPECT_FALSE(exit.outcome.answered);
    // A refused answer leaves the exit not answered, yet it does not count as unanswered: that is
    // said only of messages that call for an answer.
    EXPECT_FALSE(exit.outcome.unanswered());

    const auto unlink = rig.deliver(EsMessageBuilder::unlink("/Users/a/f"));
    EXPECT_TRUE(unlink.outcome.unanswered());
    // Without an answer the deadline counts as missed, however little time has passed.
    EXPECT_FALSE(unlink.outcome.deadlineMet);
    // Two opens, the exit and the unlink, each with one outcome, answered or not.
    EXPECT_EQ(Simulator::instance().outcomes().size(), 4u);
}

TEST(EsService, LatencyAndDeadlineOnTheInjectedClock) {
    SimulatorScript script;
    // Shortens the deadline for unlinks only; opens keep the default.
    script.deadlineByType[ES_EVENT_TYPE_AUTH_UNLINK] = 1ms;
    EsServiceRig rig(script);
    // Time moves only where the handler advances it, so the latencies below are exact on any
    // machine.
    platform::FakeClock clock;
    Simulator::instance().setClock(clock);
    rig.subscribeAll();
    std::uint64_t deadlineTicks = 0;
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        // Both fields are points in time in ticks, so their difference is the time allowed for the
        // answer.
        deadlineTicks = message->deadline - message->mach_time;
        // Advanced before answering, so the 2 ms count towards the latency. They fit well within
        // an open's 15 s but overrun the 1 ms of an unlink.
        clock.advance(2ms);
        platform_test::answerAllow(client, message);
    });
    const auto open = rig.deliver(EsMessageBuilder::open("/f"));
    EXPECT_EQ(open.outcome.latency, 2ms);
    EXPECT_TRUE(open.outcome.deadlineMet);
    EXPECT_EQ(deadlineTicks, std::uint64_t{15'000'000'000});  // 15 s at one tick per nanosecond

    const auto unlink = rig.deliver(EsMessageBuilder::unlink("/f"));
    EXPECT_EQ(deadlineTicks, std::uint64_t{1'000'000});
    // A late answer is still accepted and recorded; only deadlineMet tells that it came too late.
    EXPECT_TRUE(unlink.outcome.answered);
    EXPECT_FALSE(unlink.outcome.deadlineMet);

    // Starts at 1 so that the zero checked below has to come from the message. A notification
    // waits for no answer and carries no deadline.
    std::uint64_t notifyDeadline = 1;
    rig.setHandler([&](es_client_t*, const es_message_t* message) { notifyDeadline = message->deadline; });
    rig.deliver(EsMessageBuilder::exit(0));
    EXPECT_EQ(notifyDeadline, 0u);
}

// ---- stamping ------------------------------------------------------------------------------

TEST(EsService, StampsVersionAndSequenceNumbersWithSettableStartsAndGaps) {
    struct Seen {
        std::uint32_t version;
        std::uint64_t seq;
        std::uint64_t global;
    };
    // Sends two opens, calls between, then sends a third open and an unlink, so a gap made in
    // between shows from the third message on. The stamps are copied in the handler, while the
    // message is readable.
    const auto run = [](SimulatorScript script, const std::function<void()>& between) {
        EsServiceRig rig(std::move(script));
        rig.subscribeAll();
        std::vector<Seen> seen;
        rig.setHandler([&](es_client_t* client, const es_message_t* message) {
            seen.push_back({message->version, message->seq_num, message->global_seq_num});
            platform_test::answerAllow(client, message);
        });
        rig.deliver(EsMessageBuilder::open("/a"));
        rig.deliver(EsMessageBuilder::open("/b"));
        between();
        rig.deliver(EsMessageBuilder::open("/c"));
        rig.deliver(EsMessageBuilder::unlink("/d"));
        return seen;
    };
    const auto defaults = run({}, [] {});
    ASSERT_EQ(defaults.size(), 4u);
    EXPECT_EQ(defaults[0].version, 7u);
    EXPECT_EQ(defaults[0].seq, 0u);
    // Sequence numbers start at 0 by default, so the third open has 2.
    EXPECT_EQ(defaults[2].seq, 2u);
    EXPECT_EQ(defaults[3].seq, 0u);  // per type
    EXPECT_EQ(defaults[3].global, 3u);

    SimulatorScript started;
    started.version = 4;
    started.seqStart = 100;
    started.globalSeqStart = 5;
    const auto gapped = run(started, [] {
        // Opens use 100 and 101; the next would be 102, and skipping 3 makes it 105. The unlink
        // has a count of its own, which the skip leaves at 100. The global count uses 5 and 6,
        // goes from 7 to 9 by skipping 2, and gives the unlink 10.
        Simulator::instance().skipSeq(ES_EVENT_TYPE_AUTH_OPEN, 3);
        Simulator::instance().skipGlobalSeq(2);
    });
    ASSERT_EQ(gapped.size(), 4u);
    EXPECT_EQ(gapped[0].version, 4u);
    EXPECT_EQ(gapped[0].seq, 100u);
    EXPECT_EQ(gapped[1].seq, 101u);
    EXPECT_EQ(gapped[2].seq, 105u);
    EXPECT_EQ(gapped[3].seq, 100u);
    EXPECT_EQ(gapped[0].global, 5u);
    EXPECT_EQ(gapped[1].global, 6u);
    EXPECT_EQ(gapped[2].global, 9u);
    EXPECT_EQ(gapped[3].global, 10u);
}

// Senders hand over outside the service's lock: messages of concurrent senders must still reach
// the handler in the order they were numbered.
TEST(EsService, ConcurrentSendersAreDeliveredInSequenceOrder) {
    EsServiceRig rig;
    rig.subscribeAll();
    // The vector has no lock: it relies on the service making one handler call at a time, and is
    // read only after the service has gone idle.
    std::vector<std::uint64_t> seen;
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        seen.push_back(message->global_seq_num);
        platform_test::answerAllow(client, message);
    });
    std::vector<MessageStorage> burst;
    // Built once and shared by all senders, so the numbers must come from the delivery and not
    // from the stored messages.
    for (int i = 0; i < 500; ++i) burst.push_back(EsMessageBuilder::open("/Users/a/f" + std::to_string(i)).build());

    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i) senders.emplace_back([&] { Simulator::instance().deliverBurst(burst, 0); });
    // Joined senders have only handed their messages over. The queue may still be draining, hence
    // the wait for idle before the vector is read.
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(Simulator::instance().waitUntilIdle(platform_test::kLimit));

    // Four senders with 500 messages each: 2000, so none was lost on the way.
    ASSERT_EQ(seen.size(), 2000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

// ---- deleting the client -------------------------------------------------------------------

TEST(EsService, DeletingTheClientDuringABurstDropsWhatIsQueued) {
    EsServiceRig rig;
    rig.subscribeAll();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> deleteReturned{false};
    std::atomic<int> callsAfterDelete{0};
    std::atomic<int> calls{0};
    std::promise<void> firstCall;
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        // Counts handler calls that begin after es_delete_client has returned; there must be none.
        if (deleteReturned.load()) ++callsAfterDelete;
        // fetch_add returns the value from before, so only the first call sees 0. It alone reports
        // itself, as a promise can be set only once, and then holds the queue up until it is
        // released.
        if (calls.fetch_add(1) == 0) {
            firstCall.set_value();
            // The wait is bounded, so a test that fails before the release does not hang.
            released.wait_for(platform_test::kLimit);
        }
        platform_test::answerAllow(client, message);
    });

    std::vector<MessageStorage> burst;
    for (int i = 0; i < 200; ++i) burst.push_back(EsMessageBuilder::open("/Users/a/f" + std::to_string(i)).build());
    // The return value is the number of messages queued, and it comes back without waiting for
    // them to be handled.
    ASSERT_EQ(Simulator::instance().deliverBurst(burst, 0), 200u);
    // The delete starts only while the first message is in the handler: sooner, it would find
    // all 200 still queued.
    ASSERT_EQ(firstCall.get_future().wait_for(platform_test::kLimit), std::future_status::ready);

    // On its own thread, so that the test can still release the first call if the delete waits for
    // it to end.
    std::thread deleter([&] {
        es_delete_client(rig.client);
        deleteReturned = true;
    });
    // Let the first handler call end only once the delete is under way.
    EXPECT_TRUE(recordReaches([](const auto& r) { return r.deleteClientCalls == 1; }));
    release.set_value();
    deleter.join();

    EXPECT_EQ(callsAfterDelete.load(), 0);
    const auto record = Simulator::instance().record();
    // Only the message already in the handler counts as delivered; the other 199 are dropped,
    // which accounts for all 200.
    EXPECT_EQ(record.delivered, 1u);
    EXPECT_EQ(record.droppedAtDelete, 199u);
    // 200 when the whole burst was queued before the first message left the queue, else 199.
    EXPECT_GE(record.peakBacklog, 199u);
    EXPECT_LE(record.peakBacklog, 200u);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(Simulator::instance().hasLiveClient());
    // The burst still owns its messages, so one can be sent again to show that delivery without a
    // client is reported as such.
    EXPECT_EQ(Simulator::instance().deliverSync(burst[0].message()).status, DeliveryStatus::NoClient);
}

TEST(EsService, AHandlerMayDeleteItsOwnClient) {
    EsServiceRig rig;
    rig.subscribeAll();
    std::atomic<int> calls{0};
    rig.setHandler([&](es_client_t* client, const es_message_t* message) {
        ++calls;
        platform_test::answerAllow(client, message);
        // Called from inside the handler, so a delete that waited for the running call to end
        // would wait for itself. The answer comes first, while the client still exists.
        es_delete_client(client);
    });
    std::vector<MessageStorage> burst;
    for (int i = 0; i < 20; ++i) burst.push_back(EsMessageBuilder::exit(i).build());
    // Once deleted, the rest of the burst finds no client and is not queued at all.
    const std::size_t queued = Simulator::instance().deliverBurst(burst, 0);
    // Compares with the number really queued, which may be below 20. Had 5 been queued before the
    // delete, 1 would be delivered and 4 dropped.
    ASSERT_TRUE(recordReaches([&](const auto& r) { return r.delivered + r.droppedAtDelete == queued; }));
    EXPECT_EQ(calls.load(), 1);
    const auto record = Simulator::instance().record();
    EXPECT_EQ(record.delivered, 1u);
    EXPECT_EQ(record.droppedAtDelete, queued - 1);
}

TEST(EsService, AHandlerExceptionIsCountedAndDeliveryGoesOn) {
    EsServiceRig rig;
    rig.subscribeAll();
    // The exception must not get out of the service. The message it interrupted ends as
    // unanswered.
    rig.setHandler([](es_client_t*, const es_message_t*) { throw std::runtime_error("handler fault"); });
    EXPECT_TRUE(rig.deliver(EsMessageBuilder::unlink("/f")).outcome.unanswered());
    // Same rig, same client and same subscription: only the handler changes, so the next delivery
    // shows that the fault did not stop the service.
    rig.setHandler(platform_test::answerAllow);
    EXPECT_TRUE(rig.deliver(EsMessageBuilder::unlink("/f")).outcome.answered);
    // Just the one throw is counted; the good delivery after it adds nothing.
    EXPECT_EQ(Simulator::instance().record().handlerExceptions, 1u);
}

}  // namespace
