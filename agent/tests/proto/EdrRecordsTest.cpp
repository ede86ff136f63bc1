// Defaults and copies of the event and directive records.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "proto/EdrChannel.h"

namespace {

// The checks are evaluated while the table is built, then reported by name. An entry that joins
// several conditions fails as a group, without saying which condition broke. Other code leans on
// these values: the row reader tests, for instance, build their expected records from them.
TEST(EdrRecords, Defaults) {
    // A default event has category 4 but a process payload, so the two do not match. The row
    // reader passes over rows of category 4, so an event whose category was left at its default
    // would not come back from storage.
    const Edr::Event event;
    // A default-constructed variant holds its first alternative, so this depends on the order of
    // the types in the payload. If process were moved from the front, std::get would throw here
    // before the table is built.
    const auto& process = std::get<Edr::Process::Details>(event.payload);
    const Edr::FileIntegrity::Details integrity;
    // KILL is number 0 and also the default, so a response whose command was left alone asks for a
    // kill. Renumbering the commands would change what a directive without a command means.
    const Edr::EventResponse response;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"event category is system (4)", event.category == 4},
        {"payload is the process alternative", event.payload.index() == 0},
        {"telemetry_info is null", event.header.telemetry_info.is_null()},
        {"header texts empty", event.header.event_uid.empty() && event.header.agent_uid.empty() &&
                                   event.header.platform.empty() && event.header.matched_rule.empty()},
        {"header numbers zero", event.header.time_unix_ms == 0 && event.header.severity_id == 0 &&
                                    event.header.maximum_matches == 0 && !event.header.is_notify &&
                                    !event.header.is_report},
        {"process eventType 1", process.eventType == 1},
        {"process numbers zero", process.pid == 0 && process.parentPid == 0 && process.createdTime == 0},
        {"process app infos empty", process.appInfo.fileName.empty() && process.parentAppInfo.filePath.empty() &&
                                        process.appInfo.fileSizeInBytes == 0},
        {"file eventType 1", Edr::File::Details{}.eventType == 1},
        {"network eventType 2", Edr::Network::Details{}.eventType == 2},
        {"network port 0", Edr::Network::Details{}.info.src.port == 0},
        {"package eventType install (1)",
         Edr::Package::Details{}.eventType == Edr::Package::PackageEventType::INSTALL &&
             static_cast<int>(Edr::Package::Details{}.eventType) == 1},
        {"package architecture 0", Edr::Package::Details{}.programInfo.architecture == 0},
        {"interface eventType 1", Edr::NetworkInterface::Details{}.eventType == 1},
        {"interface type and status 0", Edr::NetworkInterface::Details{}.ifType == 0 &&
                                            Edr::NetworkInterface::Details{}.status == 0},
        {"log source 1", Edr::LogCollector::Details{}.source == 1},
        {"log extra null", Edr::LogCollector::Details{}.extra.is_null()},
        {"integrity changeType 1", integrity.changeType == 1},
        {"integrity mode 1", integrity.mode == 1},
        {"integrity optionals absent",
         !integrity.previous && !integrity.whodata && !integrity.contentDiff && !integrity.hive},
        {"response command KILL", response.command == Edr::Command::KILL &&
                                      static_cast<int>(response.command) == 0},
        {"response systemIsolate false", !response.systemIsolate},
        {"response event default", response.event.category == 4},
        {"ack status 0", Edr::Ack{}.status == 0},
    };
    for (const auto& [what, holds] : cases) EXPECT_TRUE(holds) << what;
}

// An empty text and an absent one are different states: has_value() tells them apart, a test for
// emptiness would not. The row reader keeps the same distinction for contentDiff.
TEST(EdrRecords, EmptyOptionalTextIsPresent) {
    Edr::FileIntegrity::Details details;
    details.contentDiff = "";
    EXPECT_TRUE(details.contentDiff.has_value());
    EXPECT_FALSE(details.hive.has_value());
}

// Copies must be independent down to the lists inside the payload, so that changing one event
// can't alter another made from it.
TEST(EdrRecords, CopyingAnInterfaceEventDuplicatesItsLists) {
    Edr::Event source;
    source.category = 6;
    Edr::NetworkInterface::Details details;
    details.addresses = {{"10.0.0.1", 2, 24}};
    details.gateways = {"10.0.0.254"};
    details.dnsServers = {"9.9.9.9"};
    source.payload = details;

    Edr::Event copy = source;
    // Taken by reference, since a plain auto would make a further copy and the edits below would
    // not touch the event under test.
    auto& copied = std::get<Edr::NetworkInterface::Details>(copy.payload);
    // The edits cover an element changed in place, a list that grows, one that is emptied and one
    // whose element is replaced. Storage shared with the source would show at least one of them
    // there.
    copied.addresses[0].ip = "changed";
    copied.addresses.push_back({"fe80::1", 10, 64});
    copied.gateways.clear();
    copied.dnsServers[0] = "1.1.1.1";

    const auto& original = std::get<Edr::NetworkInterface::Details>(source.payload);
    // This stops the test on a wrong count, so the index below stays in range. A list shared with
    // the copy would have two entries here, not one.
    ASSERT_EQ(original.addresses.size(), 1u);
    EXPECT_EQ(original.addresses[0].ip, "10.0.0.1");
    EXPECT_EQ(original.gateways, std::vector<std::string>{"10.0.0.254"});
    EXPECT_EQ(original.dnsServers, std::vector<std::string>{"9.9.9.9"});
}

}  // namespace
