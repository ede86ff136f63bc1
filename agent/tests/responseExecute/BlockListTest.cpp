// The block lists: normalised keys, the payload that picks the list, and the replay of a list.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "responseExecute/BlockListManager.h"

namespace {

using Edr::Command;

// The category is given separately from the payload and nothing ties the two together here, so a
// caller must pass the number that belongs to the payload type.
Edr::EventResponse directive(Command command, Edr::Payload payload, std::int32_t category) {
    Edr::EventResponse d;
    d.command = command;
    d.event.category = category;
    d.event.payload = std::move(payload);
    return d;
}

Edr::EventResponse processDirective(Command command, const std::string& path) {
    Edr::Process::Details details;
    details.appInfo.filePath = path;
    return directive(command, details, 1);
}

Edr::EventResponse fileDirective(Command command, const std::string& path) {
    Edr::File::Details details;
    details.fileInfo.basicFileInfo.filePath = path;
    return directive(command, details, 2);
}

Edr::EventResponse networkDirective(Command command, std::int32_t type, Edr::Network::Node src,
                                    Edr::Network::Node dst, const std::string& protocol) {
    Edr::Network::Details details;
    details.eventType = type;
    details.info.src = std::move(src);
    details.info.dst = std::move(dst);
    details.info.connection.protocol = protocol;
    return directive(command, details, 3);
}

TEST(BlockDetail, Normalisers) {
    // One input goes through three normalisers with different rules. The path form lowers ASCII
    // letters, turns slashes into backslashes and drops trailing ones while more than three
    // characters remain: "/a/" keeps its last one at length 3, and a drive root followed by three
    // backslashes shrinks to one. The IP form lowers and strips one pair of enclosing brackets, so
    // "[[x]]" gives "[x]". The protocol form changes case and nothing else. The last row has an
    // embedded NUL, so its strings are built with explicit lengths; the NUL also ends the run of
    // trailing separators.
    const struct {
        std::string in, path, ip, proto;
    } cases[] = {
        {"/a/", "\\a\\", "/a/", "/A/"},
        {"/Users/Bob/Doc/", "\\users\\bob\\doc", "/users/bob/doc/", "/USERS/BOB/DOC/"},
        {"/Applications/Tool.app/Contents/MacOS/Tool", "\\applications\\tool.app\\contents\\macos\\tool",
         "/applications/tool.app/contents/macos/tool", "/APPLICATIONS/TOOL.APP/CONTENTS/MACOS/TOOL"},
        {"C:\\\\\\", "c:\\", "c:\\\\\\", "C:\\\\\\"},
        {"abcd\\\\", "abcd", "abcd\\\\", "ABCD\\\\"},
        {"[FE80::1]", "[fe80::1]", "fe80::1", "[FE80::1]"},
        {"[[x]]", "[[x]]", "[x]", "[[X]]"},
        {" 10.0.0.1 ", " 10.0.0.1 ", " 10.0.0.1 ", " 10.0.0.1 "},
        {"tcp", "tcp", "tcp", "TCP"},
        {"", "", "", ""},
        {"[", "[", "", "["},
        {"]", "]", "", "]"},
        {std::string("\xC3\x89t\xE9/\0/", 7), std::string("\xC3\x89t\xE9\\\0", 6), std::string("\xC3\x89t\xE9/\0/", 7),
         std::string("\xC3\x89T\xE9/\0/", 7)},
    };
    for (const auto& c : cases) {
        // Names the failing input in the output, since the expectations below are shared by the
        // whole table.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(blockdetail::normalizePath(c.in), c.path);
        EXPECT_EQ(blockdetail::normalizeIp(c.in), c.ip);
        EXPECT_EQ(blockdetail::normalizeProto(c.in), c.proto);
    }
}

TEST(BlockDetail, NormalisersOnHostileBytesChangeOnlyAsciiLetters) {
    // The fixed seed gives the same byte sequences on each run, so a failure can be repeated.
    std::mt19937 random(40);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 63, which brings in the empty string and strings too short to have
        // a trailing separator dropped.
        std::string bytes(random() % 64, '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xff);
        const std::string path = blockdetail::normalizePath(bytes);
        const std::string proto = blockdetail::normalizeProto(bytes);
        ASSERT_EQ(proto.size(), bytes.size());
        // The path and IP forms may lose characters but never gain any, while the protocol form
        // above must keep its exact length for the byte-by-byte comparison below.
        ASSERT_LE(path.size(), bytes.size());
        ASSERT_LE(blockdetail::normalizeIp(bytes).size(), bytes.size());
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // std::isalpha is undefined for negative values, so the byte is made unsigned first.
            // The test against 0x80 keeps a locale from counting high bytes as letters.
            const unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (!std::isalpha(b) || b >= 0x80) {
                ASSERT_EQ(proto[i], bytes[i]);
            }
        }
        // Without this a key built from text that is already normalised could differ from the key
        // built from the raw text, and a lookup would miss.
        ASSERT_EQ(blockdetail::normalizePath(path), path);  // idempotent
    }
}

TEST(BlockKeys, EqualityFollowsTheNormalisedText) {
    EXPECT_EQ(IpAddress("[FE80::1]"), IpAddress("fe80::1"));
    // Addresses are compared as text and not parsed, so two spellings of the same IPv6 address are
    // two different keys.
    EXPECT_NE(IpAddress("::1"), IpAddress("0:0:0:0:0:0:0:1"));
    EXPECT_EQ(Port(443, "tcp"), Port(443, "TCP"));
    EXPECT_NE(Port(443, "tcp"), Port(443, "udp"));
    // Equal keys must hash alike, or a hashed container would look for the upper-case spelling in
    // the wrong bucket.
    EXPECT_EQ(std::hash<Port>{}(Port(443, "tcp")), std::hash<Port>{}(Port(443, "TCP")));
    EXPECT_EQ(ProcessPath("/A/b"), ProcessPath("\\a\\B"));
}

TEST(BlockListManager, PayloadPicksTheListAndTheKey) {
    BlockListManager lists;
    std::string err;
    ASSERT_TRUE(lists.updateBlockList(processDirective(Command::BLOCK, "/Applications/Tool.app/Contents/MacOS/Tool"), err));
    // The lookup key is spelled in lower case with backslashes while the directive used mixed case
    // and slashes, so a hit shows that both sides are normalised.
    EXPECT_TRUE(lists.Processes().Contains(ProcessPath("\\applications\\tool.app\\contents\\macos\\tool")));
    // Twice is still a success; an UNBLOCK differing in case and slashes removes it.
    EXPECT_TRUE(lists.updateBlockList(processDirective(Command::BLOCK, "/Applications/Tool.app/Contents/MacOS/Tool"), err));
    EXPECT_TRUE(lists.updateBlockList(processDirective(Command::UNBLOCK, "\\APPLICATIONS\\tool.app/Contents/MacOS/Tool"), err));
    EXPECT_FALSE(lists.Processes().Contains(ProcessPath("/Applications/Tool.app/Contents/MacOS/Tool")));
    // Removing a path that was never listed is a success, so a repeated UNBLOCK does no harm.
    EXPECT_TRUE(lists.updateBlockList(processDirective(Command::UNBLOCK, "/never/blocked"), err));

    // A KILL changes nothing and succeeds.
    EXPECT_TRUE(lists.updateBlockList(processDirective(Command::KILL, "/bin/x"), err));
    EXPECT_FALSE(lists.Processes().Contains(ProcessPath("/bin/x")));

    // The trailing slash in the directive is dropped, so the lookup without one finds the entry.
    EXPECT_TRUE(lists.updateBlockList(fileDirective(Command::BLOCK, "/Users/Bob/Doc/"), err));
    EXPECT_TRUE(lists.Files().Contains(FilePath("/users/bob/doc")));

    // Inbound takes the source end point, anything else the destination.
    EXPECT_TRUE(lists.updateBlockList(
        networkDirective(Command::BLOCK, 1, {"[FE80::1]", 22, ""}, {"10.0.0.2", 50000, ""}, "tcp"), err));
    // One network directive can fill two lists: the address goes to Ips and the port, joined with
    // its protocol, goes to Ports.
    EXPECT_TRUE(lists.Ips().Contains(IpAddress("fe80::1")));
    EXPECT_TRUE(lists.Ports().Contains(Port(22, "TCP")));
    EXPECT_FALSE(lists.Ips().Contains(IpAddress("10.0.0.2")));
    EXPECT_TRUE(lists.updateBlockList(
        networkDirective(Command::BLOCK, 2, {"10.0.0.2", 50000, ""}, {"93.184.216.34", 0, ""}, "udp"), err));
    // Port 0 counts as no port, so this directive adds the address alone. The next check shows
    // that the source port is not used in its place.
    EXPECT_TRUE(lists.Ips().Contains(IpAddress("93.184.216.34")));
    EXPECT_FALSE(lists.Ports().Contains(Port(50000, "UDP")));
    // The reverse case: an empty address with a port adds the port alone. The protocol is part of
    // the key, so blocking 443 for udp leaves tcp unlisted.
    EXPECT_TRUE(lists.updateBlockList(networkDirective(Command::BLOCK, 2, {}, {"", 443, ""}, "udp"), err));
    EXPECT_TRUE(lists.Ports().Contains(Port(443, "udp")));
    EXPECT_FALSE(lists.Ports().Contains(Port(443, "tcp")));

    // A file integrity payload has no list of its own; its path goes into the same list as that of
    // a file payload.
    Edr::FileIntegrity::Details fim;
    fim.attributes.path = "/etc/Hosts";
    EXPECT_TRUE(lists.updateBlockList(directive(Command::BLOCK, fim, 8), err));
    EXPECT_TRUE(lists.Files().Contains(FilePath("/etc/hosts")));
}

TEST(BlockListManager, PayloadsWithoutAKey) {
    // In the network case the type is 1, so the empty source is the end point that counts, and the
    // filled destination is not used as a fallback. The interface case is a KILL: the payload must
    // be of a blockable kind even for a command that changes no list.
    const struct {
        const char* name;
        Edr::EventResponse directive;
        std::string reason;
    } cases[] = {
        {"process", processDirective(Command::BLOCK, ""), "process payload has empty filePath"},
        {"file", fileDirective(Command::UNBLOCK, ""), "file payload has empty filePath"},
        {"network", networkDirective(Command::BLOCK, 1, {"", 0, ""}, {"1.2.3.4", 80, ""}, "tcp"),
         "network payload has no remote ip/port"},
        {"fim", directive(Command::BLOCK, Edr::FileIntegrity::Details{}, 8), "FIM payload has empty path"},
        {"package", directive(Command::BLOCK, Edr::Package::Details{}, 5), "payload category is not blockable"},
        {"interface", directive(Command::KILL, Edr::NetworkInterface::Details{}, 6), "payload category is not blockable"},
        {"log", directive(Command::BLOCK, Edr::LogCollector::Details{}, 7), "payload category is not blockable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlockListManager lists;
        // Filled beforehand so that the comparison shows the reason replaces old text and is not
        // appended to it.
        std::string err = "stale";
        EXPECT_FALSE(lists.updateBlockList(c.directive, err));
        EXPECT_EQ(err, c.reason);
    }
}

TEST(BlockListManager, AReplayAppliesEveryDirectiveAndCountsTheOnesNotApplied) {
    BlockListManager lists;
    std::string err;
    // The second and fourth entries cannot be applied. The expected text keeps the reason of the
    // first failure and adds the count, 2 of 4, while "/bin/b" shows that the replay goes on past
    // a failure.
    const std::vector<Edr::EventResponse> replay = {
        processDirective(Command::BLOCK, "/bin/a"), directive(Command::BLOCK, Edr::Package::Details{}, 5),
        processDirective(Command::BLOCK, "/bin/b"), fileDirective(Command::BLOCK, "")};
    EXPECT_FALSE(lists.updateBlockList(replay, err));
    EXPECT_EQ(err, "payload category is not blockable (2 of 4 directives not applied)");
    EXPECT_TRUE(lists.Processes().Contains(ProcessPath("/bin/a")));
    EXPECT_TRUE(lists.Processes().Contains(ProcessPath("/bin/b")));
    EXPECT_TRUE(lists.updateBlockList(std::vector<Edr::EventResponse>{}, err));
    // err still held the text of the failed replay, so a successful call must clear it; an empty
    // replay counts as a success.
    EXPECT_EQ(err, "");
}

TEST(HashTableBlockList, ConcurrentWritersAndReaders) {
    HashTableBlockList<Port> list;
    std::vector<std::thread> threads;
    // Threads 0 and 2 write udp keys and threads 1 and 3 write tcp keys, so each key is contended
    // by two threads.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 2000; ++i) {
                const Port key(static_cast<std::uint16_t>(i), t % 2 ? "tcp" : "udp");
                list.Add(key);
                // The answer is ignored because the other thread on the same key may have removed
                // it in between. The call is here to run a reader beside the writers.
                list.Contains(key);
                // In each thread the last operation on a key divisible by 3 is its removal.
                // Whatever the interleaving, key 3 is therefore absent at the end, while key 1 is
                // never removed and must be present.
                if (i % 3 == 0) list.Remove(key);
            }
        });
    }
    // The final state is settled only once the four threads have ended, so the joins come before
    // the checks.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(list.Contains(Port(1, "TCP")));
    EXPECT_FALSE(list.Contains(Port(3, "TCP")));
    list.Clear();
    EXPECT_FALSE(list.Contains(Port(1, "TCP")));
}

}  // namespace
