/*
 * Builds one JSON snapshot from four measurements run in turn, each writing its own keys into the
 * shared member telemetryJson. The file-local helpers parse procfs, sysfs and the mount table and
 * signal unreadable input by an empty result, which the methods turn into missing keys.
 * getTelemetryJson clears the member, runs the steps and ignores their return codes, so a failed
 * one does not stop the rest. The member has no lock, so two threads must not use one instance at
 * once.
 */
#include "telemetry/TelemetryInfo.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace {

// Figures labelled GB are divided by 2^30, not by 10^9.
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
// The bandwidth figure presents the bits counted in this window as bits per second, which holds
// only while the window is one second.
constexpr std::chrono::seconds kCaptureWindow{1};

std::string figure(double value, std::string_view unit) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.6f", value);
    return std::string(text.data()) + " " + std::string(unit);
}

// Takes the leading digits and ignores what follows, so "12 kB" gives 12. Empty text, a leading
// blank or sign, and a value beyond 64 bits give nothing.
std::optional<std::uint64_t> toNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return value;
}

// Nothing for a missing or empty file; a file that starts with a newline gives an empty string.
std::optional<std::string> firstLineOf(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    return line;
}

// Load since boot from the first "cpu" line: user, nice, system and idle ticks, summed in 64 bits
// so counters past 2^32 do not wrap.
std::optional<double> cpuLoadPercent(const std::string& statPath) {
    const std::optional<std::string> line = firstLineOf(statPath);
    // The blank in the prefix tells the total line from the per-core lines such as "cpu0".
    if (!line || !line->starts_with("cpu ")) return std::nullopt;
    std::istringstream fields(line->substr(4));
    std::uint64_t user = 0, nice = 0, system = 0, idle = 0;
    if (!(fields >> user >> nice >> system >> idle)) return std::nullopt;
    const std::uint64_t sum = user + nice + system + idle;
    if (sum == 0) return std::nullopt;
    // With user 100, nice 0, system 100 and idle 800 the sum is 1000 and the load 20 percent.
    return 100.0 * (1.0 - static_cast<double>(idle) / static_cast<double>(sum));
}

std::map<std::string, std::uint64_t> meminfoKiB(const std::string& path) {
    std::map<std::string, std::uint64_t> values;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view rest(line);
        rest.remove_prefix(colon + 1);
        // When only blanks follow the colon the search gives npos; the minimum caps it at the
        // length, since removing more than the view holds is undefined.
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        // "MemFree:   2048 kB" stores 2048 under "MemFree"; a line whose value does not start with
        // a digit is left out.
        if (const auto value = toNumber(rest.substr(0, rest.find(' ')))) values[line.substr(0, colon)] = *value;
    }
    return values;
}

// The mount table's entries as (source, mount point); octal escapes of blanks are undone.
std::vector<std::pair<std::string, std::string>> mounts(const std::string& table) {
    // A backslash and three octal digits become one byte: "/mnt/my\040disk" turns into "/mnt/my
    // disk". An incomplete escape keeps its backslash.
    const auto unescape = [](const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 3 < text.size()) {
                int value = 0;
                const auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 4, value, 8);
                if (error == std::errc() && end == text.data() + i + 4) {
                    out += static_cast<char>(value);
                    i += 3;
                    continue;
                }
            }
            out += text[i];
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> entries;
    std::ifstream file(table);
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        std::string source, point;
        // Split first and unescape afterwards, or a decoded blank would cut the mount point in
        // two.
        if (fields >> source >> point) entries.emplace_back(unescape(source), unescape(point));
    }
    return entries;
}

}  // namespace

TelemetryInfo::TelemetryInfo() : TelemetryInfo(telemetry::TelemetrySources{}) {}

TelemetryInfo::TelemetryInfo(telemetry::TelemetrySources sources) : sources_(std::move(sources)) {
    // Filled in here so the measurements can use both pointers without a check. The class does not
    // delete them; objects passed in must outlive it.
    if (!sources_.capture) sources_.capture = &telemetry::pcapCapture();
    if (!sources_.clock) sources_.clock = &platform::systemClock();
}

nlohmann::json TelemetryInfo::getTelemetryJson() {
    // A null value becomes an object when the first key is written, so it stays null only if no
    // step wrote one.
    telemetryJson = nullptr;
    updateBandWidthCpu();
    RAMUsage();
    HDDUsage();
    networkInfo2();
    return telemetryJson;
}

int TelemetryInfo::updateBandWidthCpu() {
    // Written before the capture starts, so the CPU figure survives a device that cannot be
    // opened.
    if (const auto load = cpuLoadPercent(sources_.procRoot + "/stat")) telemetryJson["cpu"] = figure(*load, "%");

    std::string error;
    const std::optional<std::string> device = sources_.capture->firstDevice(error);
    if (!device) {
        std::cerr << "Error in pcap_findalldevs: " << error << '\n';
        return -1;
    }
    const std::unique_ptr<telemetry::CaptureHandle> handle = sources_.capture->open(*device, error);
    if (!handle) {
        std::cerr << "Couldn't open device " << *device << ": " << error << '\n';
        return -1;
    }
    // The window ends at one second even when no packet comes: each read waits only for the
    // time left.
    platform::Clock& clock = *sources_.clock;
    const auto start = clock.steadyNow();
    std::uint64_t bytes = 0;
    for (;;) {
        const auto elapsed = clock.steadyNow() - start;
        if (elapsed >= kCaptureWindow) break;
        // Rounded up: with 0.4 ms left, truncation would ask for a wait of zero and the loop would
        // spin until the window closed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(kCaptureWindow - elapsed);
        if (const auto length = handle->nextPacket(left)) bytes += *length;
    }
    // 125000 bytes are 1000000 bits, shown as "1000.000000 kbps".
    telemetryJson["bandwidth"]["in"] = figure(static_cast<double>(bytes) * 8.0 / 1000.0, "kbps");
    telemetryJson["bandwidth"]["out"] = figure(0.0, "kbps");
    return 0;
}

int TelemetryInfo::RAMUsage() {
    const auto values = meminfoKiB(sources_.procRoot + "/meminfo");
    // All five counters must be present before anything is written, so `ram` is either complete or
    // absent.
    for (const char* key : {"Active", "Inactive", "Unevictable", "MemFree", "MemTotal"}) {
        if (!values.contains(key)) return 0;
    }
    // The counters are in KiB: a sum of 8388608 ends up as "8.000000 GB".
    const double used = static_cast<double>(values.at("Active") + values.at("Inactive") + values.at("Unevictable")) * 1024.0;
    nlohmann::json& ram = telemetryJson["ram"];
    ram["used"] = figure(used / kGiB, "GB");
    ram["free"] = figure(static_cast<double>(values.at("MemFree")) * 1024.0 / kGiB, "GB");
    ram["total"] = figure(static_cast<double>(values.at("MemTotal")) * 1024.0 / kGiB, "GB");
    return 0;
}

int TelemetryInfo::HDDUsage() {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator disks(sources_.sysBlockRoot, ec);
    if (ec) {
        std::cerr << "Error: Unable to get matching services" << '\n';
        return -1;
    }
    const auto mounted = mounts(sources_.mountTable);
    for (const fs::directory_entry& disk : disks) {
        const std::string name = disk.path().filename().string();
        // Whole disks backed by a device and not removable: no loop, RAM or mapper devices.
        if (!fs::exists(disk.path() / "device", ec)) continue;
        // A missing or unreadable file also compares unequal to "0", so such a disk is skipped.
        if (firstLineOf((disk.path() / "removable").string()) != "0") continue;
        const std::optional<std::string> sectors = firstLineOf((disk.path() / "size").string());
        const std::optional<std::uint64_t> count = sectors ? toNumber(*sectors) : std::nullopt;
        if (!count || *count == 0) continue;
        // The disk's own node and its partitions' nodes.
        std::set<std::string> nodes{"/dev/" + name};
        // For sda with one partition sda1 the set ends up with /dev/sda and /dev/sda1; other
        // subdirectories have no `partition` file.
        for (const fs::directory_entry& child : fs::directory_iterator(disk.path(), ec)) {
            if (fs::exists(child.path() / "partition", ec)) nodes.insert("/dev/" + child.path().filename().string());
        }
        double freeBytes = 0;
        std::set<std::string> counted;
        for (const auto& [source, point] : mounted) {
            // A source mounted in several places is still one filesystem, so its free space is
            // added once.
            if (!nodes.contains(source) || !counted.insert(source).second) continue;
            struct statvfs space {};
            if (::statvfs(point.c_str(), &space) != 0) continue;
            // f_bfree counts blocks of f_frsize bytes and includes those reserved for root.
            freeBytes += static_cast<double>(space.f_bfree) * static_cast<double>(space.f_frsize);
        }
        // sysfs gives the size in 512-byte sectors whatever the disk's own block size: 209715200
        // sectors are 100 GiB.
        const double total = static_cast<double>(*count) * 512.0 / kGiB;
        const double free = freeBytes / kGiB;
        nlohmann::json& drive = telemetryJson["hdd"]["drives"][name];
        drive["total"] = figure(total, "GB");
        drive["free"] = figure(free, "GB");
        // Space not reported free by a mounted filesystem counts as used, unmounted partitions
        // included: 100 in total with 40 free gives 60.
        drive["used"] = figure(total - free, "GB");
    }
    return 0;
}

int TelemetryInfo::networkInfo2() {
    const std::optional<telemetry::LinkEntries> entries =
        sources_.linkEntries ? sources_.linkEntries() : telemetry::systemLinkEntries();
    // Only an unreadable list fails; an empty one returns 0 without adding keys.
    if (!entries) return -1;
    // The last entry of the list wins; no interface is preferred.
    for (const telemetry::LinkEntry& entry : *entries) {
        const auto& a = entry.address;
        // Six hex pairs and five colons are 17 characters, plus the terminator.
        std::array<char, 18> mac{};
        std::snprintf(mac.data(), mac.size(), "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
        telemetryJson["network_info"]["mac_address"] = mac.data();
        telemetryJson["network_info"]["interface_name"] = entry.name;
    }
    return 0;
}

namespace telemetry {

std::optional<LinkEntries> systemLinkEntries() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    // Frees the list on every way out; names and addresses are copied into `entries` before that.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, ::freeifaddrs);
    LinkEntries entries;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may leave ifa_addr null, so it is checked before the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || !entry->ifa_name) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        // Tunnels and the like have no six-byte hardware address: they name no MAC.
        if (link->sll_halen < 6) continue;
        LinkEntry found{entry->ifa_name, {}};
        std::copy_n(link->sll_addr, 6, found.address.begin());
        entries.push_back(std::move(found));
    }
    return entries;
}

}  // namespace telemetry
