// The package collector on fixture bundles under a temporary root with a fake clock: first run,
// nothing changed, update, removal, rename, the 24-hour resend, duplicate names, hostile property
// lists and baselines, and a pass whose baseline is never committed.
#include "packagesInfo/PackageCollector.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "TempRoot.h"
#include "paths/ZephPaths.h"
#include "platform/clock/FakeClock.h"

namespace {

namespace fs = std::filesystem;
using Type = Edr::Package::PackageEventType;

// Runs the package collector over made-up bundles in a temporary root and checks its install,
// update and uninstall events and the baseline text it leaves. Each pass builds a new collector,
// so only the baseline file carries over, and only when the pass is committed. That file starts
// with the time of the last full resend, followed by one line per package with name, tab and
// version. A fake clock decides when the resend is due. The property lists are put together as raw
// text without escaping, so odd bytes reach the parser as given.
std::string plist(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" + body + "</dict></plist>";
}
// The name also goes into the identifier, and nothing is escaped, so a name with "<" or "&" would
// no longer be well-formed XML.
std::string named(const std::string& name, const std::string& version) {
    return plist("<key>CFBundleName</key><string>" + name + "</string><key>CFBundleShortVersionString</key><string>" +
                 version + "</string><key>CFBundleIdentifier</key><string>com.example." + name + "</string>");
}

// The root must stay the first member because the two paths are initialised from it. The collector
// is never told the baseline's path; it finds the file under this root by itself.
struct PackageRig {
    zeph::testing::TempRoot root;
    platform::FakeClock clock;
    std::string apps = root.at("/Applications");
    std::string baseline = root.at(PackageCollector::kBaselinePath);

    // The baseline's folder has to exist up front, since a test that writes its own baseline opens
    // the file directly and std::ofstream makes no folders.
    PackageRig() { fs::create_directories(fs::path(baseline).parent_path()); }

    // Writing the same bundle again replaces its Info.plist, which is how the tests make an update
    // or a rename. Without a folder the bundle goes into Applications.
    void bundle(const std::string& file, const std::string& infoPlist, const std::string& folder = {}) const {
        const fs::path contents = fs::path(folder.empty() ? apps : folder) / file / "Contents";
        fs::create_directories(contents);
        std::ofstream(contents / "Info.plist", std::ios::binary | std::ios::trunc) << infoPlist;
    }
    // The collector holds a pointer to the rig's clock, so it must not outlive the rig. Only one
    // test creates the Utilities folder; in the others the list names a folder that doesn't exist,
    // and collect() must still succeed.
    PackageCollector collector() {
        PackageCollector::Options options;
        options.appFolders = {apps, apps + "/Utilities"};
        options.clock = &clock;
        return PackageCollector(options);
    }
    // Without the commit the events are returned but the baseline stays as it was, so the next
    // pass compares with the same old state.
    std::vector<Edr::Event> pass(bool commit = true) {
        PackageCollector packages = collector();
        std::vector<Edr::Event> events;
        std::string error;
        EXPECT_TRUE(packages.collect(events, error)) << error;
        if (commit) packages.commitState();
        return events;
    }
    std::string baselineText() const {
        std::ifstream in(baseline, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

// The set drops order and repeats, so tests compare which changes were reported, not how often or
// in what sequence. The payload must hold package details, otherwise std::get throws.
std::set<std::tuple<Type, std::string, std::string>> summary(const std::vector<Edr::Event>& events) {
    std::set<std::tuple<Type, std::string, std::string>> out;
    for (const auto& event : events) {
        EXPECT_EQ(event.category, 5);
        const auto& details = std::get<Edr::Package::Details>(event.payload);
        out.emplace(details.eventType, details.name, details.programInfo.version);
    }
    return out;
}

std::int64_t nowMs(const platform::FakeClock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.wallNow().time_since_epoch()).count();
}

TEST(PackageCollector, FirstRunNothingChangedUpdateRemovalAndRename) {
    PackageRig rig;
    rig.bundle("Alpha.app", named("Alpha", "1.0"));
    rig.bundle("Beta.app", named("Beta", "2.0"));
    rig.bundle("Gamma.app", named("Gamma", "3.0"));
    EXPECT_EQ(summary(rig.pass()), (std::set<std::tuple<Type, std::string, std::string>>{
                                       {Type::INSTALL, "Alpha", "1.0"}, {Type::INSTALL, "Beta", "2.0"},
                                       {Type::INSTALL, "Gamma", "3.0"}}));
    // The first committed pass counts as a full resend, so its time is the clock's present one.
    EXPECT_EQ(rig.baselineText(), "__last_full_resync_ms__\t" + std::to_string(nowMs(rig.clock)) +
                                      "\nAlpha\t1.0\nBeta\t2.0\nGamma\t3.0\n");

    struct stat before {};
    ASSERT_EQ(::stat(rig.baseline.c_str(), &before), 0);
    // One hour is well short of the 24 that bring a full resend, so nothing is due.
    rig.clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(rig.pass().empty());
    struct stat after {};
    ASSERT_EQ(::stat(rig.baseline.c_str(), &after), 0);
    // A baseline replaced by a new file would normally have another inode.
    EXPECT_EQ(before.st_ino, after.st_ino) << "no rewrite without a change";

    rig.bundle("Alpha.app", named("Alpha", "1.1"));
    fs::remove_all(rig.apps + "/Beta.app");
    // Packages are told apart by the name in the property list, not by the bundle's file name, so
    // a rename shows as an install of the new name and an uninstall of the old one.
    rig.bundle("Gamma.app", named("Gamma Pro", "3.0"));
    const auto changes = rig.pass();
    EXPECT_EQ(summary(changes), (std::set<std::tuple<Type, std::string, std::string>>{
                                    {Type::UPDATE, "Alpha", "1.1"}, {Type::UNINSTALL, "Beta", "2.0"},
                                    {Type::INSTALL, "Gamma Pro", "3.0"}, {Type::UNINSTALL, "Gamma", "3.0"}}));
    for (const auto& event : changes) {
        const auto& details = std::get<Edr::Package::Details>(event.payload);
        if (details.eventType == Type::UNINSTALL) {
            // The bundle is gone and its baseline line holds only name and version, so there is
            // nothing to fill size and date from.
            EXPECT_EQ(details.programInfo.size, "");
            EXPECT_EQ(details.programInfo.installedOn, "");
        }
    }
    EXPECT_TRUE(rig.pass().empty());
}

TEST(PackageCollector, TheDailyResendHidesRemovals) {
    PackageRig rig;
    rig.bundle("Alpha.app", named("Alpha", "1.0"));
    rig.bundle("Beta.app", named("Beta", "2.0"));
    rig.pass();
    fs::remove_all(rig.apps + "/Beta.app");
    // Exactly 24 hours is already enough for a resend. All packages present go out as installs,
    // while Beta disappears from the baseline without an uninstall event.
    rig.clock.advance(std::chrono::hours(24));
    EXPECT_EQ(summary(rig.pass()),
              (std::set<std::tuple<Type, std::string, std::string>>{{Type::INSTALL, "Alpha", "1.0"}}));
    EXPECT_EQ(rig.baselineText(), "__last_full_resync_ms__\t" + std::to_string(nowMs(rig.clock)) + "\nAlpha\t1.0\n");
}

TEST(PackageCollector, BundleFieldsDuplicatesAndHostileProperties) {
    PackageRig rig;
    const std::string other = rig.apps + "/Utilities";
    rig.bundle("Same.app", named("Twin", "1"));
    rig.bundle("Zed.app", named("Twin", "2"), other);  // sorts later
    rig.bundle("NoName.app", plist("<key>CFBundleVersion</key><string>7</string>"));
    // The length is given because the text contains a zero byte, which would otherwise end it
    // after 8 of its 11 bytes. A list that yields no name leaves the bundle's file name without
    // ".app" as the name and an empty version, here "Binary@".
    rig.bundle("Binary.app", std::string("bplist00\0\x01\x02", 11));
    // The name alone is 2 MiB; it is not taken over, and the entry is called "Huge" after the
    // bundle.
    rig.bundle("Huge.app", plist("<key>CFBundleName</key><string>" + std::string(2u << 20, 'h') + "</string>"));
    rig.bundle("List.app", R"(<?xml version="1.0"?><plist version="1.0"><array><string>x</string></array></plist>)");
    rig.bundle("Bad\xff.app", plist("<key>CFBundleName</key><string>Na\xffme</string>"));
    rig.bundle("Tabs.app", named("Evil\tName\nAlpha", "1\t2"));
    // Neither a bundle without an Info.plist nor a plain folder becomes an entry, so 9 remain of
    // the 11 made here.
    fs::create_directories(rig.apps + "/NoPlist.app");
    fs::create_directories(rig.apps + "/NotABundle");
    // 2048 KiB of content in one bundle.
    rig.bundle("Big.app", named("Big", "1"));
    // The blob is exactly 2048 KiB. The short Info.plist beside it is under 1 KiB and must not
    // push the size to 2049.
    std::ofstream(rig.apps + "/Big.app/Contents/blob", std::ios::binary) << std::string(2048 * 1024 - 0, 'b');
    // The link points back at its own parent folder. Following it would count the blob again, so
    // the expected 2048 KB also shows that links aren't followed.
    fs::create_symlink(rig.apps + "/Big.app/Contents", rig.apps + "/Big.app/Contents/loop");
    // 12:34:56 UTC on 31 January 2024.
    const utimbuf times{1706704496, 1706704496};
    // Must come after the bundle is written, because creating Contents inside the folder changes
    // its modification time.
    ASSERT_EQ(::utime((rig.apps + "/Same.app").c_str(), &times), 0);

    PackageCollector packages = rig.collector();
    std::vector<PackageCollector::PkgEntry> entries;
    ASSERT_TRUE(packages.collectDpkg(entries));
    std::map<std::string, PackageCollector::PkgEntry> byName;
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
        // Two entries share the name Twin, so the version is part of the key.
        byName[entry.name + "@" + entry.version] = entry;
    }
    EXPECT_EQ(names.size(), 9u);
    EXPECT_TRUE(byName.contains("NoName@7"));
    EXPECT_TRUE(byName.contains("Binary@"));
    EXPECT_TRUE(byName.contains("Huge@"));
    EXPECT_TRUE(byName.contains("List@"));
    EXPECT_TRUE(byName.contains("Na\xffme@"));
    // operator[] makes an empty entry for a missing key, so a lost package shows as a failed
    // comparison.
    EXPECT_EQ(byName["Twin@1"].installDate, "2024-01-31T12:34:56Z");
    EXPECT_EQ(byName["Twin@1"].identifier, "com.example.Twin");
    EXPECT_EQ(byName["Twin@1"].source, "macapp");
    EXPECT_EQ(byName["Big@1"].sizeKb, 2048u);

    Edr::Event event;
    PackageCollector::buildEvent(byName["Big@1"], 5, 1, event);
    EXPECT_EQ(std::get<Edr::Package::Details>(event.payload).programInfo.size, "2048 KB");
    // This bundle holds less than 1 KiB, and its size text is left empty instead of "0 KB".
    PackageCollector::buildEvent(byName["NoName@7"], 5, 1, event);
    EXPECT_EQ(std::get<Edr::Package::Details>(event.payload).programInfo.size, "");

    // Duplicates compare with one baseline line, which keeps the later path's version; the
    // hostile name stays one line.
    rig.pass();
    const std::string text = rig.baselineText();
    EXPECT_NE(text.find("\nTwin\t2\n"), std::string::npos) << text;
    // Tab and newline separate fields and lines in the baseline, so they become spaces. Written as
    // they are, this name would start a line of its own with "Alpha" and look like another
    // package.
    EXPECT_NE(text.find("\nEvil Name Alpha\t1 2\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nAlpha"), std::string::npos);
    const auto next = rig.pass();
    EXPECT_EQ(summary(next), (std::set<std::tuple<Type, std::string, std::string>>{{Type::UPDATE, "Twin", "1"}}))
        << "the earlier twin differs from the stored version";
    for (const auto& e : rig.pass()) {
        EXPECT_NE(std::get<Edr::Package::Details>(e.payload).name, "Evil\tName\nAlpha");
    }
}

TEST(PackageCollector, HostileBaselines) {
    const auto line = [](const std::string& name, const std::string& version) { return name + "\t" + version + "\n"; };
    const struct {
        const char* name;
        // A function, because the rows that must not cause a resend need the time of the rig's
        // clock, which exists only inside the loop.
        std::function<std::string(std::int64_t)> text;
        std::set<std::tuple<Type, std::string, std::string>> expected;
    } rows[] = {
        {"empty: a first run", [](std::int64_t) { return std::string(); }, {{Type::INSTALL, "Alpha", "1.0"}}},
        {"time only: a first run", [&](std::int64_t now) { return line("__last_full_resync_ms__", std::to_string(now)); },
         {{Type::INSTALL, "Alpha", "1.0"}}},
        {"bad time: a resend",
         [&](std::int64_t) { return line("__last_full_resync_ms__", "12x") + line("Alpha", "1.0"); },
         {{Type::INSTALL, "Alpha", "1.0"}}},
        {"no tab, repeated keys",
         [&](std::int64_t now) {
             // The line without a tab is skipped, and of the two Alpha lines the first counts:
             // were 0.9 used, the installed 1.0 would be reported as an update. Old has no bundle
             // and is therefore uninstalled.
             return line("__last_full_resync_ms__", std::to_string(now)) + "Alpha 1.0\n" + line("Alpha", "1.0") +
                    line("Alpha", "0.9") + line("Old", "1");
         },
         {{Type::UNINSTALL, "Old", "1"}}},
        {"over-long line skipped",
         [&](std::int64_t now) {
             // Had the line of 70000 letters been read as a package, it would be reported as
             // uninstalled, since no bundle has that name.
             return line("__last_full_resync_ms__", std::to_string(now)) + line("Alpha", "1.0") +
                    line(std::string(70000, 'L'), "1");
         },
         {}},
    };
    for (const auto& row : rows) {
        // A new rig for each row, so that no row sees the baseline committed by the one before.
        PackageRig rig;
        rig.bundle("Alpha.app", named("Alpha", "1.0"));
        std::ofstream(rig.baseline, std::ios::binary) << row.text(nowMs(rig.clock));
        EXPECT_EQ(summary(rig.pass()), row.expected) << row.name;
    }
}

TEST(PackageCollector, AnUncommittedPassIsReportedAgain) {
    PackageRig rig;
    rig.bundle("Alpha.app", named("Alpha", "1.0"));
    rig.pass();
    rig.bundle("Alpha.app", named("Alpha", "1.1"));
    rig.bundle("New.app", named("New", "1"));
    const auto expected = std::set<std::tuple<Type, std::string, std::string>>{{Type::UPDATE, "Alpha", "1.1"},
                                                                               {Type::INSTALL, "New", "1"}};
    // Both passes must give the same events: the first leaves no trace in the file, and the second
    // then commits, which makes the third one empty.
    EXPECT_EQ(summary(rig.pass(false)), expected);
    EXPECT_EQ(summary(rig.pass(true)), expected);
    EXPECT_TRUE(rig.pass().empty());
}

TEST(PackageCollector, NoBundlesLeaveTheBaselineAlone) {
    PackageRig rig;
    EXPECT_TRUE(rig.pass().empty());
    // Even a committed pass writes no file when there is neither a bundle nor an earlier baseline,
    // not even the line with the time.
    EXPECT_FALSE(fs::exists(rig.baseline));
}

TEST(PackageCollector, DefaultFoldersLieUnderTheRootAndHome) {
    zeph::testing::TempRoot root;
    const char* home = std::getenv("HOME");
    // A copy is needed because setenv may invalidate the text getenv returned; afterwards the
    // pointer only tells whether HOME was set at all.
    const std::string saved = home ? home : "";
    ::setenv("HOME", "/home/someone", 1);
    const auto folders = PackageCollector::defaultAppFolders();
    if (home) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
    // The four fixed folders get the temporary root in front, the last one is taken from HOME as
    // it stands, and the order counts as well.
    EXPECT_EQ(folders, (std::vector<std::string>{root.path() + "/Applications", root.path() + "/System/Applications",
                                                 root.path() + "/System/Applications/Utilities",
                                                 root.path() + "/Applications/Utilities", "/home/someone/Applications"}));
}

TEST(PackageCollector, ArchitectureTable) {
    // Letter case doesn't matter, as X86_64 shows, and arm64 gives the same 0 as an empty text.
    const std::pair<const char*, std::uint32_t> rows[] = {{"amd64", 2}, {"X86_64", 2}, {"x64", 2}, {"i386", 1},
                                                           {"i686", 1}, {"x86", 1},    {"arm64", 0}, {"", 0}};
    for (const auto& [text, value] : rows) EXPECT_EQ(packages::parseArch(text), value) << text;
}

}  // namespace
