#pragma once
// The installed applications as package events (category 5): installs, updates and removals
// found by comparing the application bundles with a baseline file, plus a full send of every
// application on the first run and once every 24 hours.
//
// The baseline ("<name>\t<version>" lines after a "__last_full_resync_ms__" line) is written in
// `commitState`, once the pass's events are spooled, so a lost pass is reported again. Names and
// versions go to it with TAB, CR and LF as blanks: a hostile name cannot split or add lines.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "edr/EdrCollector.h"
#include "platform/clock/Clock.h"
#include "proto/EdrEvent.h"

class PackageCollector final : public EdrCollector {
public:
    // The baseline as it stands on the Mac; resolved under the daemon's root.
    static constexpr std::string_view kBaselinePath = "/Library/Application Support/zeph/package_baseline.tsv";

    struct PkgEntry {
        std::string name;
        std::string version;
        std::string publisher;
        std::string architecture;
        std::string identifier;
        std::string installDate;
        std::uint64_t sizeKb = 0;
        std::string source;
    };

    struct Options {
        std::vector<std::string> appFolders;  // empty: defaultAppFolders()
        std::string baselinePath;             // empty: the daemon's baseline file
        platform::Clock* clock = nullptr;     // null: the system clock
        std::int64_t fullResendIntervalMs = 86'400'000;
    };

    PackageCollector();
    explicit PackageCollector(Options options);

    bool collect(std::vector<Edr::Event>& events, std::string& error) override;
    void commitState() override;

    // One entry per application bundle of the folders; true when any resulted.
    bool collectDpkg(std::vector<PkgEntry>& entries) const;
    // No package database on this platform.
    bool collectRpm(std::vector<PkgEntry>& entries) const;

    static void buildEvent(const PkgEntry& entry, std::int64_t nowMs, int eventType, Edr::Event& event);

    // False when the file cannot be read; a time that is not a decimal number counts as 0.
    bool loadBaseline(std::unordered_map<std::string, std::string>& versions, std::int64_t& lastFullMs) const;
    bool saveBaseline(const std::map<std::string, std::string>& versions, std::int64_t lastFullMs) const;

    // The standard application folders under the daemon's root, then $HOME/Applications.
    static std::vector<std::string> defaultAppFolders();

private:
    struct Baseline {
        std::map<std::string, std::string> versions;
        std::int64_t lastFullMs = 0;
    };

    Options options_;
    platform::Clock& clock_;
    std::optional<Baseline> pending_;
};

namespace packages {

// 2 for amd64 / x86_64 / x64, 1 for i386..i686 / x86, else 0 (any case).
std::uint32_t parseArch(const std::string& text);
// Bundles ("*.app" folders, links to folders included) directly inside `folder`.
void scanAppsDir(const std::string& folder, std::vector<std::string>& bundles);
// The text values of the bundle's Info.plist; nothing when it is absent, binary, broken, over
// 1 MiB or not a dictionary.
std::optional<std::map<std::string, std::string>> loadInfoPlist(const std::string& bundlePath);
std::string plistString(const std::optional<std::map<std::string, std::string>>& plist, const std::string& key);
// "%Y-%m-%dT%H:%M:%SZ" of the modification time; empty when unreadable.
std::string mtimeIso8601(const std::string& path);
// Bytes of the regular files inside, ÷ 1024; links to folders are not followed.
std::uint64_t bundleSizeKb(const std::string& path);
// TAB, CR and LF as blanks: the form names and versions take in the baseline.
std::string baselineField(std::string text);

}  // namespace packages
