#pragma once
// The agent's telemetry event: a header, a category number and one payload of seven kinds.
// Plain values, copied and moved member by member. Members holding a wire-schema enum keep the
// number as a plain integer, unchecked, so any value of the member's width survives a round trip.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dlp/FileDescription.h"
#include "edr/ApplicationClass.h"

namespace Edr {

struct Header {
    std::string event_uid;
    std::int64_t time_unix_ms = 0;
    std::string agent_uid;
    std::string hostname;
    std::string user_name;
    std::string user_id;
    std::string endpoint;
    std::string org_id;
    std::string platform;
    nlohmann::json telemetry_info;  // null when none
    std::int32_t severity_id = 0;
    std::int32_t status_id = 0;
    std::int32_t disposition_id = 0;
    std::string matched_rule;
    bool is_notify = false;
    bool is_report = false;
    std::uint32_t maximum_matches = 0;
};

namespace Process {
struct Details {
    std::int32_t eventType = 1;  // 1 add, 2 terminate
    qorv::_FILEINFO appInfo;
    std::uint32_t pid = 0;
    std::string cmdLine;
    qorv::_FILEINFO parentAppInfo;
    std::uint32_t parentPid = 0;
    std::string parentCmdLine;
    std::int64_t createdTime = 0;
    std::string userName;
    std::string parentUserName;
};
}  // namespace Process

namespace File {
struct Details {
    qorv::ZephFileInfo fileInfo;
    qorv::_FILEINFO appInfo;
    std::int32_t eventType = 1;  // 1 read, 2 write, 3 rename, 4 delete, 5 create
};
}  // namespace File

namespace Network {
struct Node {
    std::string ip;
    std::uint16_t port = 0;
    std::string domain;
};
struct ConnectInfo {
    std::string protocol;
};
struct Traffic {
    std::uint64_t bytes_in = 0;
    std::uint64_t bytes_out = 0;
    std::uint64_t packets_in = 0;
    std::uint64_t packets_out = 0;
};
struct NetworkInfo {
    Node src;
    Node dst;
    ConnectInfo connection;
    Traffic traffic;
};
struct Details {
    NetworkInfo info;
    std::int32_t eventType = 2;  // 1 inbound, 2 outbound
    qorv::_FILEINFO appInfo;
    std::string userName;
};
}  // namespace Network

namespace Package {
enum class PackageEventType : std::int32_t { INSTALL = 1, UNINSTALL = 2, UPDATE = 3 };
struct Details {
    PackageEventType eventType = PackageEventType::INSTALL;
    std::string name;
    ApplicationClass programInfo;
};
}  // namespace Package

namespace NetworkInterface {
struct Address {
    std::string ip;
    std::uint8_t family = 0;
    std::uint8_t prefix = 0;
};
struct Details {
    std::int32_t eventType = 1;  // 1 add, 2 remove, 3 update
    std::string name;
    std::string adapterId;
    std::string description;
    std::string macAddress;
    std::int32_t ifType = 0;  // 0 other, 1 Ethernet, 2 Wi-Fi, 3 loopback, 4 tunnel, 5 PPP
    std::int32_t status = 0;  // 1 up, 2 down, 0 neither
    std::uint32_t mtu = 0;
    std::uint64_t linkSpeedBps = 0;
    std::vector<Address> addresses;
    std::vector<std::string> gateways;
    std::vector<std::string> dnsServers;
};
}  // namespace NetworkInterface

namespace LogCollector {
struct Details {
    std::int32_t source = 1;  // 1 file, 2 journald, 3 Windows event log, 4 OS log
    std::string location;
    std::string message;
    nlohmann::json extra;  // null when none
};
}  // namespace LogCollector

namespace FileIntegrity {
struct Attributes {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t mtime_unix_ms = 0;
    std::int64_t ctime_unix_ms = 0;
    std::string permissions;
    std::string owner;
    std::string group;
    std::uint32_t inode = 0;
    std::string sha256;
    bool is_directory = false;
    bool is_symlink = false;
};
struct Whodata {
    std::string user_id;
    std::string user_name;
    std::string process_name;
    std::uint32_t process_id = 0;
};
struct RegistryValue {
    std::string name;
    std::int32_t kind = 0;
    std::string data;
};
struct Details {
    std::int32_t changeType = 1;  // 1 added, 2 modified, 3 deleted
    std::int32_t mode = 1;        // 1 scheduled, 2 realtime, 3 whodata
    Attributes attributes;
    std::optional<Attributes> previous;
    std::vector<std::string> changedFields;
    std::optional<Whodata> whodata;
    std::optional<std::string> contentDiff;  // present-but-empty differs from absent
    std::optional<std::string> hive;
    std::vector<RegistryValue> regValues;
};
}  // namespace FileIntegrity

// The payload kinds, in the order every reader and writer relies on.
using Payload = std::variant<Process::Details, File::Details, Network::Details, Package::Details,
                             NetworkInterface::Details, LogCollector::Details, FileIntegrity::Details>;

// Record categories: 1 process, 2 file access, 3 network connection, 4 system, 5 installed
// package, 6 network interface, 7 log line, 8 file integrity. Producers set the category and the
// payload together; the record does not tie them.
struct Event {
    Header header;
    std::int32_t category = 4;
    Payload payload;
};

}  // namespace Edr
