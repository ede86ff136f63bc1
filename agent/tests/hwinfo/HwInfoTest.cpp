// The hardware identity over a scripted registry, and this machine's registry as Linux gives it.

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

#include "CrptoCpp.h"
#include "hwinfo/HwInfo.h"
#include "platform/hw/LinuxHardwareRegistry.h"

namespace {

using platform::hw::FakeHardwareRegistry;
using platform::hw::LinkAddress;
using platform::hw::MediaService;

// Expected ids are built with the project's own digest function, so the tests pin which texts go
// in and in what order, not the digest algorithm.
std::string md5(const std::string& text) { return CrptoCpp::getContentMd5(text); }

LinkAddress link(std::string name, std::array<std::uint8_t, 6> bytes) { return {std::move(name), bytes}; }

// A complete machine whose first medium is not the boot one and whose first link is the loopback.
// Code that simply took the first entry of either list would give a wrong fact.
FakeHardwareRegistry aMac() {
    FakeHardwareRegistry registry;
    registry.platformUuid = "4C4C4544-0042-3510-8056-B4C04F4E5A31";
    registry.platformSerial = "C02XK0AAJG5H";
    registry.media = std::vector<MediaService>{{false, "NOT-BOOT"}, {true, "S4EVNX0N123456"}};
    registry.links = std::vector<LinkAddress>{link("lo0", {0, 0, 0, 0, 0, 0}),
                                              link("en0", {0x3c, 0x22, 0xfb, 0x0a, 0x01, 0xff})};
    return registry;
}

// Both platform texts get the same value, so one table row checks the UUID reader and the serial
// reader together.
FakeHardwareRegistry withPlatformTexts(const std::string& text) {
    FakeHardwareRegistry registry;
    registry.platformUuid = text;
    registry.platformSerial = text;
    return registry;
}

TEST(HwInfo, TheIdIsFiveDigestsInItsOwnOrderJoinedByDashes) {
    const FakeHardwareRegistry registry = aMac();
    const HwInfo info(registry);
    // The id's order is MAC address, boot drive serial, platform UUID, then the platform serial
    // twice, since the BIOS and the motherboard serial both come from platformSerial. Changing
    // this order changes the id of every machine.
    const std::string expected = md5("3c:22:fb:0a:01:ff") + "-" + md5("S4EVNX0N123456") + "-" +
                                 md5("4C4C4544-0042-3510-8056-B4C04F4E5A31") + "-" + md5("C02XK0AAJG5H") + "-" +
                                 md5("C02XK0AAJG5H");
    EXPECT_EQ(info.getHwUniqueId(), expected);
    // Five digests of 32 hex characters and four dashes: 5 * 32 + 4 = 164.
    EXPECT_EQ(info.getHwUniqueId().size(), 164u);
    // The plain list has another order than the id: the platform serial is second and the boot
    // drive serial fourth, while the id has them the other way round.
    EXPECT_EQ(info.getFiveUniqueIDs(), (std::vector<std::string>{"3c:22:fb:0a:01:ff", "C02XK0AAJG5H",
                                                                 "4C4C4544-0042-3510-8056-B4C04F4E5A31",
                                                                 "S4EVNX0N123456", "C02XK0AAJG5H"}));
}

TEST(HwInfo, NothingReadableStillFormsTheIdFromEmptyTexts) {
    FakeHardwareRegistry registry;
    // A reset optional means the list could not be read at all, which differs from a list that was
    // read and is empty.
    registry.media.reset();
    registry.links.reset();
    const HwInfo info(registry);
    const std::string empty = md5("");
    // A missing fact still takes its place as the digest of the empty text, so the id keeps its
    // five parts and its length. Machines with nothing readable therefore share one id.
    EXPECT_EQ(info.getHwUniqueId(), empty + "-" + empty + "-" + empty + "-" + empty + "-" + empty);
    EXPECT_EQ(info.getMACAddress(), "");
}

TEST(HwInfo, TheIdKeepsTheFactsOfItsConstructionWhileTheMacAddressIsReadAfresh) {
    // Not const, because the test changes it under a living HwInfo. HwInfo reads through to this
    // same object, so a registry has to outlive the HwInfo made from it.
    FakeHardwareRegistry registry = aMac();
    const HwInfo info(registry);
    const std::string id = info.getHwUniqueId();
    registry.links = std::vector<LinkAddress>{link("en0", {1, 2, 3, 4, 5, 6})};
    registry.platformSerial = "CHANGED";
    // The id was formed from the old link and serial, and has to stay stable when hardware facts
    // change while the process runs.
    EXPECT_EQ(info.getHwUniqueId(), id);
    // Each byte is printed as two lower-case hex digits, so 1 becomes 01. The motherboard serial
    // below is read afresh as well.
    EXPECT_EQ(info.getMACAddress(), "01:02:03:04:05:06");
    EXPECT_EQ(info.getMotherboardSerialNumber(), "CHANGED");
}

TEST(HwInfo, TheMacAddressIsTheFirstEntryWithExactlyThatName) {
    // The rows rule out looser matches: en00 would pass a prefix comparison and EN0 one that
    // ignores case. With two entries named en0, the earlier one wins.
    const struct {
        const char* name;
        std::vector<LinkAddress> links;
        std::string expected;
    } cases[] = {
        {"no en0", {link("en1", {1, 1, 1, 1, 1, 1}), link("en00", {2, 2, 2, 2, 2, 2})}, ""},
        {"first of two", {link("en0", {0xa, 0xb, 0xc, 0xd, 0xe, 0xf}), link("en0", {1, 1, 1, 1, 1, 1})},
         "0a:0b:0c:0d:0e:0f"},
        {"name case matters", {link("EN0", {1, 1, 1, 1, 1, 1})}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardwareRegistry registry;
        registry.links = c.links;
        EXPECT_EQ(HwInfo(registry).getMACAddress(), c.expected);
    }
}

TEST(HwInfo, TheBootMediumIsTheFirstBootServiceWithAReadableSerial) {
    // A service counts as the boot medium only when its flag is true; an unset flag is treated
    // like false. Among boot services, a missing, empty or unreadable serial moves the walk on to
    // the next, so {none, "", "C"} gives C, while {"D", "E"} ends at D.
    const struct {
        const char* name;
        std::vector<MediaService> media;
        std::string expected;
    } cases[] = {
        {"none marked boot", {{false, "A"}, {std::nullopt, "B"}}, ""},
        {"boot without serial is passed over", {{true, std::nullopt}, {true, ""}, {true, "C"}}, "C"},
        {"the walk stops at the first", {{true, "D"}, {true, "E"}}, "D"},
        {"an unreadable serial is passed over", {{true, std::string(128, 'x')}, {true, "F"}}, "F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHardwareRegistry registry;
        registry.media = c.media;
        EXPECT_EQ(HwInfo(registry).getBootDriveSerialNumber(), c.expected);
    }
}

TEST(HwInfo, RegistryTextsThatDoNotFitOrAreNotUtf8AreUnreadable) {
    // The limit counts bytes, not characters: 127 fit and 128 do not. A text that is too long is
    // dropped whole, not cut. The byte 0xff cannot occur in UTF-8, whereas C3 A9 is a valid
    // two-byte character and passes unchanged.
    const struct {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"127 bytes fit", std::string(127, 'u'), std::string(127, 'u')},
        {"128 bytes do not", std::string(128, 'u'), ""},
        {"not UTF-8", "UUID\xff", ""},
        {"UTF-8 beyond ASCII", "S\xC3\xA9rie", "S\xC3\xA9rie"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeHardwareRegistry registry = withPlatformTexts(c.value);
        const HwInfo info(registry);
        EXPECT_EQ(info.getBIOSUUID(), c.expected);
        EXPECT_EQ(info.getBIOSSerialNumber(), c.expected);
    }
}

TEST(HwInfo, TheProcessWideInstanceGivesOneStableIdOnThisMachine) {
    // The facts of the real machine are unknown here, so only the length, the single instance and
    // the repeatability are checked. The length holds even where no fact can be read, because
    // missing ones are digested as empty texts.
    const std::string id = HwInfo::getInstance().getHwUniqueId();
    EXPECT_EQ(id.size(), 164u);
    EXPECT_EQ(&HwInfo::getInstance(), &HwInfo::getInstance());
    EXPECT_EQ(HwInfo::getInstance().getHwUniqueId(), id);
}

TEST(LinuxHardwareRegistry, ListsTheLoopbackAmongTheLinkAddresses) {
    const auto links = platform::hw::systemHardwareRegistry().linkAddresses();
    // An assertion rather than an expectation, since the loop below dereferences the optional.
    ASSERT_TRUE(links.has_value());
    bool loopback = false;
    for (const auto& entry : *links) loopback = loopback || entry.interfaceName == "lo";
    EXPECT_TRUE(loopback);
    // Only that the list could be read is required; it may be empty, as on a machine without
    // visible disks.
    EXPECT_TRUE(platform::hw::systemHardwareRegistry().mediaServices().has_value());
}


// A sysfs tree in a scratch folder: DMI, two disks (the root file system on sdb2), three
// interfaces (loopback, a bridge without a device, two devices with eth1 at the lower index).
class SysfsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep folders apart when several tests run at the same
        // time. Leftovers of an earlier run with the same name are removed before the tree is
        // built.
        root = std::filesystem::temp_directory_path() /
               ("zeph-sysfs-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        // Every source the registry reads is pointed into the scratch folder, so nothing of the
        // real machine gets into the results.
        sources.sys = root / "sys";
        sources.machineId = root / "etc/machine-id";
        sources.udevData = root / "run/udev/data";
        // Major 8, minor 18 is the number of sdb2, the partition, while its disk sdb is 8:16. The
        // registry has to get from the one to the other to find the serial.
        sources.rootDevice = makedev(8, 18);
        write("sys/class/dmi/id/product_uuid", "4C4C4544-0042-3510-8056-B4C04F4E5A31\n");
        write("sys/class/dmi/id/product_serial", "C02XK0AAJG5H\n");
        write("etc/machine-id", "0123456789abcdef0123456789abcdef\n");
        disk("sda", "8:0", "WD-SERIAL-A");
        disk("sdb", "8:16", "SAMSUNG-B");
        std::filesystem::create_directories(root / "sys/block/sdb/sdb2");
        write("sys/block/sdb/sdb2/partition", "2\n");
        std::filesystem::create_directories(root / "sys/dev/block");
        // As in the real sysfs, the device number leads by a symlink to the partition's folder,
        // whose parent is the disk's folder with device/serial. The link's own parent folder has
        // to exist first.
        std::filesystem::create_directory_symlink(root / "sys/block/sdb/sdb2", root / "sys/dev/block/8:18");
        net("lo", 1, "00:00:00:00:00:00", false);
        net("br0", 2, "02:42:ac:11:00:01", false);
        // eth0 has the higher index, so sorting by name and sorting by index give different
        // winners.
        net("eth0", 4, "3c:22:fb:0a:01:ff", true);
        net("eth1", 3, "3c:22:fb:0a:01:aa", true);
    }
    // remove_all deletes the symlink itself and does not follow it.
    void TearDown() override { std::filesystem::remove_all(root); }

    // Takes a path relative to the root and creates the missing folders. The temporary stream is
    // closed at the end of its statement, so the text is on file before anything reads it.
    void write(const std::string& relative, const std::string& text) {
        std::filesystem::create_directories((root / relative).parent_path());
        std::ofstream(root / relative) << text;
    }
    // Values end in a newline as in the real sysfs. The tests expect them without it, so the
    // registry has to strip it.
    void disk(const std::string& name, const std::string& number, const std::string& serial) {
        write("sys/block/" + name + "/dev", number + "\n");
        write("sys/block/" + name + "/device/serial", serial + "\n");
    }
    // The device entry is just an empty folder: its presence alone tells an interface with a
    // device from a bridge or the loopback.
    void net(const std::string& name, int index, const std::string& address, bool device) {
        write("sys/class/net/" + name + "/ifindex", std::to_string(index) + "\n");
        write("sys/class/net/" + name + "/address", address + "\n");
        if (device) std::filesystem::create_directories(root / "sys/class/net" / name / "device");
    }
    // Call it after all changes to the tree. The returned HwInfo reads through the registry held
    // by the fixture, and the next call replaces that registry, so an earlier HwInfo must not be
    // used afterwards.
    HwInfo info() {
        registry = platform::hw::makeLinuxHardwareRegistry(sources);
        return HwInfo(*registry);
    }

    std::filesystem::path root;
    platform::hw::LinuxHardwareSources sources;
    std::unique_ptr<platform::hw::HardwareRegistry> registry;
};

TEST_F(SysfsFixture, AllFactsFromSysfs) {
    const HwInfo hw = info();
    EXPECT_EQ(hw.getBIOSUUID(), "4C4C4544-0042-3510-8056-B4C04F4E5A31");
    EXPECT_EQ(hw.getMotherboardSerialNumber(), "C02XK0AAJG5H");
    // The way is 8:18, then sdb2, then its parent sdb; sda comes first by name but does not hold
    // the root.
    EXPECT_EQ(hw.getBootDriveSerialNumber(), "SAMSUNG-B");
    // The first interface with a device by index, not by name, stands for en0.
    EXPECT_EQ(hw.getMACAddress(), "3c:22:fb:0a:01:aa");
    // Asking by the real name still gives that interface's own address, whichever one answers for
    // en0.
    EXPECT_EQ(hw.getInterfaceMACAddress("eth0"), "3c:22:fb:0a:01:ff");
    EXPECT_EQ(hw.getHwUniqueId().size(), 164u);
}

TEST_F(SysfsFixture, ARealEn0KeepsItsOwnAddress) {
    // This en0 has the highest index and no device, so it would lose under the selection rule. A
    // real interface of that name has to win regardless.
    net("en0", 7, "3c:22:fb:0a:01:e0", false);
    const HwInfo hw = info();
    EXPECT_EQ(hw.getMACAddress(), "3c:22:fb:0a:01:e0");
    EXPECT_EQ(hw.getInterfaceMACAddress("eth1"), "3c:22:fb:0a:01:aa");
}

TEST(LinuxHardwareRegistry, ThisMachineHasAnEn0WhenItHasAnyNonLoopbackInterface) {
    auto& registry = platform::hw::systemHardwareRegistry();
    const auto links = registry.linkAddresses();
    ASSERT_TRUE(links);
    // Interfaces whose address is all zeros are not counted, since they have no usable hardware
    // address to offer.
    const bool anyOther = std::any_of(links->begin(), links->end(), [](const LinkAddress& link) {
        return link.interfaceName != "lo" &&
               std::any_of(link.hardwareAddress.begin(), link.hardwareAddress.end(), [](auto byte) { return byte != 0; });
    });
    // A container may have nothing but the loopback, and then an empty MAC address is the correct
    // result, so the test is skipped instead of failing.
    if (!anyOther) GTEST_SKIP() << "no interface but the loopback";
    EXPECT_FALSE(HwInfo(registry).getMACAddress().empty());
}

TEST_F(SysfsFixture, FallbacksWhenSysfsLacksAFact) {
    // Each row removes paths from a complete tree and lists all four facts, so it also shows that
    // losing one source leaves the others alone. The machine id replaces the UUID as it stands, 32
    // digits without dashes, while a missing platform serial has no substitute and stays empty.
    const struct {
        const char* name;
        std::vector<std::string> removed;
        std::string udev;  // the boot disk's udev record; empty: none
        std::string uuid, serial, bootSerial, mac;
    } cases[] = {
        {"uuid from the machine id", {"sys/class/dmi/id/product_uuid"}, "",
         "0123456789abcdef0123456789abcdef", "C02XK0AAJG5H", "SAMSUNG-B", "3c:22:fb:0a:01:aa"},
        {"no serial anywhere", {"sys/class/dmi/id/product_serial"}, "",
         "4C4C4544-0042-3510-8056-B4C04F4E5A31", "", "SAMSUNG-B", "3c:22:fb:0a:01:aa"},
        {"boot serial from udev", {"sys/block/sdb/device/serial"}, "S:disk/by-id/x\nE:ID_SERIAL_SHORT=UDEV-B\n",
         "4C4C4544-0042-3510-8056-B4C04F4E5A31", "C02XK0AAJG5H", "UDEV-B", "3c:22:fb:0a:01:aa"},
        {"no boot serial", {"sys/block/sdb/device/serial"}, "",
         "4C4C4544-0042-3510-8056-B4C04F4E5A31", "C02XK0AAJG5H", "", "3c:22:fb:0a:01:aa"},
        {"no interface with a device: the first other non-loopback one", {"sys/class/net/eth0", "sys/class/net/eth1"}, "",
         "4C4C4544-0042-3510-8056-B4C04F4E5A31", "C02XK0AAJG5H", "SAMSUNG-B", "02:42:ac:11:00:01"},
        {"only the loopback", {"sys/class/net/eth0", "sys/class/net/eth1", "sys/class/net/br0"}, "",
         "4C4C4544-0042-3510-8056-B4C04F4E5A31", "C02XK0AAJG5H", "SAMSUNG-B", ""},
        {"nothing readable", {"sys", "etc"}, "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the tree for every row; otherwise the removals and the udev record of one row
        // would carry over into the next. gtest's own SetUp and TearDown still run around the
        // whole test.
        TearDown();
        SetUp();
        // A removed path may be a file or a whole folder, and remove_all handles both. It has to
        // run before info(), which builds the registry from what is left.
        for (const auto& path : c.removed) std::filesystem::remove_all(root / path);
        // The record is named after the disk's number 8:16, not the partition's 8:18. It is
        // consulted for the ID_SERIAL_SHORT value when the disk has no serial in sysfs.
        if (!c.udev.empty()) write("run/udev/data/b8:16", c.udev);
        const HwInfo hw = info();
        EXPECT_EQ(hw.getBIOSUUID(), c.uuid);
        EXPECT_EQ(hw.getMotherboardSerialNumber(), c.serial);
        EXPECT_EQ(hw.getBootDriveSerialNumber(), c.bootSerial);
        EXPECT_EQ(hw.getMACAddress(), c.mac);
        // Holds for the last row too, where all facts are empty: the id is then five digests of
        // the empty text.
        EXPECT_EQ(hw.getHwUniqueId().size(), 164u);
    }
}

}  // namespace
