/*
 * Checks the telemetry snapshot, a JSON object of formatted figures, against inputs the tests
 * control. A fixture writes small proc, sys/block and mount table files, and its sources() bundles
 * their paths with a fake clock, a packet capture and a list of network links for TelemetryInfo to
 * read. Tests then take a whole snapshot or run only the bandwidth and CPU step, and compare the
 * texts exactly where the input is fixed. A section whose source fails is left out, and the last
 * test reads the real machine and checks only the format.
 */
#include "telemetry/TelemetryInfo.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "FileText.h"
#include "platform/clock/FakeClock.h"
#include "telemetry/FakePacketCapture.h"

namespace {

namespace fs = std::filesystem;
using telemetry::FakePacketCapture;

// Creates missing parent folders and replaces earlier content, so a test can overwrite one file of
// the fixture before taking its reading.
void write(const fs::path& place, const std::string& text) {
    fs::create_directories(place.parent_path());
    std::ofstream(place, std::ios::trunc) << text;
}

// A /proc and /sys/block of a machine a quarter busy with 4 GiB of memory, a fixed 1 GiB disk
// "sda" whose partition is mounted on the fixture folder, a removable disk and a loop device.
struct Fixture {
    fs::path dir{zeph::testing::makeTempDir("zeph-telemetry")};
    // Declared before the capture below, which is constructed with it.
    platform::FakeClock clock;
    FakePacketCapture silent{FakePacketCapture::Device::Open, clock};

    Fixture() {
        // Busy is 1 of 1 + 3 ticks, 25 %. The three 9s (iowait, irq and softirq) must stay out of
        // the sum, or the share would be different.
        write(dir / "proc/stat", "cpu  1 0 0 3 9 9 9 0 0 0\ncpu0 1 0 0 3 0 0 0 0 0 0\nbtime 1700000000\n");
        // 4194304 kB is 4 GiB. Active, Inactive and Unevictable add up to 2097152 kB, the same as
        // total less free, so the used figure is 2 GB by either reckoning.
        write(dir / "proc/meminfo",
              "MemTotal:        4194304 kB\nMemFree:         2097152 kB\nActive:          1048576 kB\n"
              "Inactive:         786432 kB\nUnevictable:      262144 kB\n");
        write(dir / "sys/block/sda/device/model", "disk\n");
        write(dir / "sys/block/sda/removable", "0\n");
        // Sizes here are in sectors of 512 bytes: 2097152 of them make 1 GiB.
        write(dir / "sys/block/sda/size", "2097152\n");
        write(dir / "sys/block/sda/sda1/partition", "1\n");
        write(dir / "sys/block/sdb/device/model", "stick\n");
        write(dir / "sys/block/sdb/removable", "1\n");
        write(dir / "sys/block/sdb/size", "2097152\n");
        write(dir / "sys/block/loop0/removable", "0\n");
        write(dir / "sys/block/loop0/size", "2097152\n");
        fs::create_directories(dir / "mnt point");
        // The mount table writes a blank in a path as \040, so it has to be decoded before the
        // folder "mnt point" can be found. The sda1 line stands twice on purpose, to show that its
        // free space is not added twice.
        write(dir / "mounts", "/dev/sda1 " + (dir / "mnt\\040point").string() + " ext4 rw 0 0\n/dev/sda1 " +
                                  (dir / "mnt\\040point").string() + " ext4 rw 0 0\ntmpfs /tmp tmpfs rw 0 0\n");
    }
    ~Fixture() {
        std::error_code ec;
        // The error_code form does not throw on a file system error, which would end the program
        // if it left a destructor.
        fs::remove_all(dir, ec);
    }

    // Hands out plain pointers to the capture and to this fixture's clock, so both must outlive
    // the TelemetryInfo built from the result.
    telemetry::TelemetrySources sources(telemetry::PacketCapture& capture) {
        telemetry::TelemetrySources s;
        s.procRoot = (dir / "proc").string();
        s.sysBlockRoot = (dir / "sys/block").string();
        s.mountTable = (dir / "mounts").string();
        s.capture = &capture;
        s.clock = &clock;
        // The loopback entry comes first with an all-zero address, so the expected eth0 shows that
        // it is passed over. The bytes 0 and 0x01 check that the address is padded to two digits.
        s.linkEntries = [] {
            return telemetry::LinkEntries{{"lo", {0, 0, 0, 0, 0, 0}}, {"eth0", {0x02, 0xab, 0, 0x10, 0xff, 0x01}}};
        };
        return s;
    }
};

TEST(TelemetryInfo, FixtureSnapshotHasEveryKeyInItsUnit) {
    Fixture fixture;
    TelemetryInfo info(fixture.sources(fixture.silent));
    const nlohmann::json snapshot = info.getTelemetryJson();

    EXPECT_EQ(snapshot["cpu"], "25.000000 %");
    EXPECT_EQ(snapshot["bandwidth"], (nlohmann::json{{"in", "0.000000 kbps"}, {"out", "0.000000 kbps"}}));
    EXPECT_EQ(snapshot["ram"], (nlohmann::json{{"free", "2.000000 GB"}, {"total", "4.000000 GB"}, {"used", "2.000000 GB"}}));
    EXPECT_EQ(snapshot["network_info"], (nlohmann::json{{"interface_name", "eth0"}, {"mac_address", "02:ab:00:10:ff:01"}}));

    // Only the fixed whole disk; free from the file system mounted from its partition (counted once).
    ASSERT_EQ(snapshot["hdd"]["drives"].size(), 1u) << snapshot.dump();
    struct statvfs space {};
    ASSERT_EQ(::statvfs((fixture.dir / "mnt point").c_str(), &space), 0);
    // Converted to double before multiplying, so the product cannot overflow an integer type.
    // f_bfree also counts blocks reserved for the superuser, unlike f_bavail.
    const double freeGb = static_cast<double>(space.f_bfree) * static_cast<double>(space.f_frsize) / (1u << 30);
    const nlohmann::json& sda = snapshot["hdd"]["drives"]["sda"];
    EXPECT_EQ(sda["total"], "1.000000 GB");
    // The fixture folder's file system may change between the two readings; compare coarsely.
    EXPECT_NEAR(std::stod(sda["free"].get<std::string>()), freeGb, 0.01);
    // The disk is a made-up 1 GiB but the free space is that of the real file system, so used may
    // be negative: 50 GB free gives -49.
    EXPECT_NEAR(std::stod(sda["used"].get<std::string>()), 1.0 - freeGb, 0.01);

    // Keys in ascending order when written out.
    EXPECT_EQ(snapshot.dump().find("\"bandwidth\""), 1u);
}

TEST(TelemetryInfo, CpuTicksPastThirtyTwoBitsDoNotWrap) {
    Fixture fixture;
    // user 2^32 + 2^31, idle 3 * (2^32 + 2^31): a quarter busy only when summed in 64 bits.
    write(fixture.dir / "proc/stat", "cpu  6442450944 0 0 19327352832 0 0 0 0 0 0\n");
    // Cut to 32 bits, both counts would become 2^31 and the result would be 50 %.
    TelemetryInfo info(fixture.sources(fixture.silent));
    ASSERT_EQ(info.updateBandWidthCpu(), 0);
    EXPECT_EQ(info.telemetryJson["cpu"], "25.000000 %");
}

TEST(TelemetryInfo, SilentCaptureEndsAtOneSecondOfClockTime) {
    Fixture fixture;
    const auto start = fixture.clock.steadyNow();
    TelemetryInfo info(fixture.sources(fixture.silent));
    ASSERT_EQ(info.updateBandWidthCpu(), 0);
    // Time is measured on the fixture's clock, which a single read of the silent capture has to
    // carry to the end of the second.
    EXPECT_EQ(fixture.clock.steadyNow() - start, std::chrono::seconds(1));
    EXPECT_EQ(fixture.silent.reads, 1);
}

TEST(TelemetryInfo, CapturedBytesAreInboundKilobits) {
    Fixture fixture;
    FakePacketCapture busy(FakePacketCapture::Device::Open, fixture.clock, {1500, 1500, 60, 40});
    TelemetryInfo info(fixture.sources(busy));
    ASSERT_EQ(info.updateBandWidthCpu(), 0);
    // 3100 bytes on the wire: 24.8 kilobits; nothing counted as outgoing.
    EXPECT_EQ(info.telemetryJson["bandwidth"], (nlohmann::json{{"in", "24.800000 kbps"}, {"out", "0.000000 kbps"}}));
}

TEST(TelemetryInfo, NoCaptureDeviceLeavesBandwidthOutWithItsLine) {
    struct Row {
        FakePacketCapture::Device device;
        const char* line;
    };
    for (const Row& row : {Row{FakePacketCapture::Device::None, "Error in pcap_findalldevs: no capture device\n"},
                           Row{FakePacketCapture::Device::Unopenable, "Couldn't open device fake0: permission denied\n"}}) {
        Fixture fixture;
        FakePacketCapture capture(row.device, fixture.clock);
        TelemetryInfo info(fixture.sources(capture));
        ::testing::internal::CaptureStderr();
        // Comparing all of stderr below also proves that the failure is reported once and that no
        // other section writes a line.
        const nlohmann::json snapshot = info.getTelemetryJson();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
        EXPECT_FALSE(snapshot.contains("bandwidth"));
        for (const char* key : {"cpu", "ram", "hdd", "network_info"}) EXPECT_TRUE(snapshot.contains(key)) << key;
    }
}

TEST(TelemetryInfo, EverythingFailingIsNullAndASecondSnapshotDropsTheFirst) {
    Fixture fixture;
    FakePacketCapture none(FakePacketCapture::Device::None, fixture.clock);
    telemetry::TelemetrySources sources = fixture.sources(none);
    bool interfacesReadable = true;
    // Captures the flag by reference, so the test can make the interfaces unreadable after the
    // TelemetryInfo has been built.
    sources.linkEntries = [&]() -> std::optional<telemetry::LinkEntries> {
        if (!interfacesReadable) return std::nullopt;
        return telemetry::LinkEntries{{"en0", {1, 2, 3, 4, 5, 6}}};
    };
    TelemetryInfo info(sources);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(info.getTelemetryJson().contains("cpu"));

    fs::remove_all(fixture.dir / "proc");
    fs::remove_all(fixture.dir / "sys");
    interfacesReadable = false;
    const nlohmann::json second = info.getTelemetryJson();
    ::testing::internal::GetCapturedStderr();
    // The first snapshot held "cpu". With every source gone, a leftover key would make this an
    // object and not null.
    EXPECT_TRUE(second.is_null()) << second.dump();
}

TEST(TelemetryInfo, ThisMachineGivesFiguresInTheirUnits) {
    platform::FakeClock clock;
    FakePacketCapture silent(FakePacketCapture::Device::Open, clock);
    // The paths and the link list keep their defaults, so these figures come from the machine
    // running the test; only the capture and the clock are fakes.
    telemetry::TelemetrySources sources;
    sources.capture = &silent;
    sources.clock = &clock;
    TelemetryInfo info(sources);
    const nlohmann::json snapshot = info.getTelemetryJson();
    const std::regex percent(R"(\d+\.\d{6} %)");
    const std::regex gigabytes(R"(-?\d+\.\d{6} GB)");
    // Stops the test here if the key is absent, because reading a missing key of a const JSON
    // object is not allowed.
    ASSERT_TRUE(snapshot.contains("cpu")) << snapshot.dump();
    EXPECT_TRUE(std::regex_match(snapshot["cpu"].get<std::string>(), percent));
    for (const char* key : {"free", "total", "used"}) {
        EXPECT_TRUE(std::regex_match(snapshot["ram"][key].get<std::string>(), gigabytes)) << snapshot.dump();
    }
    // A machine may have no interface to report, so the address is checked only when the section
    // is there.
    if (snapshot.contains("network_info")) {
        EXPECT_TRUE(std::regex_match(snapshot["network_info"]["mac_address"].get<std::string>(),
                                     std::regex(R"(([0-9a-f]{2}:){5}[0-9a-f]{2})")));
    }
}

}  // namespace
