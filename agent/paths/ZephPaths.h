#pragma once
// Every fixed path of the daemon, defined once and byte-exact as it stands on the Mac.
//
// On this Linux build the whole tree is relocated under a root prefix taken from the
// environment variable ZEPH_ROOT (read on first use), so tests and the run script never
// touch the real /Library, /private/tmp or /var/lib. Code never concatenates these paths by
// hand: it asks `zeph::paths::resolve` for the place on disk.

#include <string>
#include <string_view>

namespace zeph::paths {

// --- agent data folder and server files -----------------------------------------------------
inline constexpr std::string_view kZephDataDir = "/Library/Application Support/zeph";
inline constexpr std::string_view kServerFilesDir = "/Library/Application Support/zeph/serverFiles/";
inline constexpr std::string_view kServerConfigJson = "/Library/Application Support/zeph/serverFiles/serverConfig.json";
inline constexpr std::string_view kFeatureJson = "/Library/Application Support/zeph/serverFiles/feature.json";
inline constexpr std::string_view kTokenJson = "/Library/Application Support/zeph/serverFiles/token.json";
inline constexpr std::string_view kManifestJson = "/Library/Application Support/zeph/serverFiles/manifest.json";
inline constexpr std::string_view kAppJson = "/Library/Application Support/zeph/serverFiles/app.json";
inline constexpr std::string_view kDbJson = "/Library/Application Support/zeph/serverFiles/db.json";
// Scratch place of a manifest fetched from the address a type-2 manifest names.
inline constexpr std::string_view kFetchedManifestScratch = "/Library/Application Support/zeph/fetchedManifest.json";
inline constexpr std::string_view kCertsDir = "/Library/Application Support/zeph/certs/";
// The public keys that sign the backend's response directives, by key id: {"<id>": "<PEM>"}.
inline constexpr std::string_view kDirectiveKeysFile = "/Library/Application Support/zeph/certs/directive_keys.json";
// The EDR channel's TLS client certificate (0644) and its private key (0600), both PEM.
inline constexpr std::string_view kClientCertFile = "/Library/Application Support/zeph/certs/client.crt.pem";
inline constexpr std::string_view kClientKeyFile = "/Library/Application Support/zeph/certs/client.key.pem";
// The EDR event spool.
inline constexpr std::string_view kEdrSpoolDb = "/Library/Application Support/zeph/edr_events.db";
inline constexpr std::string_view kSentryDatabase = "/Library/Application Support/zeph/.sentry-native";
inline constexpr std::string_view kCrashpadHandler = "/Library/Application Support/zeph/crashpad_handler";
// The backslash is part of the name: the file lies in "Application Support", beside "zeph".
inline constexpr std::string_view kIncidentStore = "/Library/Application Support/zeph\\reportIncident.db";

// --- the tray app's folders and files -------------------------------------------------------
inline constexpr std::string_view kVarnSecureDir = "/Library/Application Support/VarnSecure";
inline constexpr std::string_view kFdaStatusFile = "/Library/Application Support/VarnSecure/fda_status";
// The organisation's enrolment key, read by the tray app (its sign-in and error reporting).
inline constexpr std::string_view kEnrolmentKeyFile = "/Library/Application Support/VarnSecure/ak.txt";
inline constexpr std::string_view kRootCaCertificate =
    "/Library/Application Support/VarnSecure/CA-Certificate/varn-security-root.crt";
inline constexpr std::string_view kTrayAppBundle = "/Applications/VarnSecure.app";
inline constexpr std::string_view kTrayAppExecutable = "/Applications/VarnSecure.app/Contents/MacOS/VarnSecure";
inline constexpr std::string_view kFileVaultScript = "/Applications/VarnSecure.app/Contents/Resources/scripts/filevault.sh";
inline constexpr std::string_view kBundledUninstallScript =
    "/Applications/VarnSecure.app/Contents/Resources/scripts/uninstall.sh";
inline constexpr std::string_view kFallbackUninstallScript = "/usr/local/bin/uninstall_varnsecure.sh";
inline constexpr std::string_view kFileVaultRecoveryKeyPlist = "/var/root/filevault_recovery_key.plist";

// --- logs -----------------------------------------------------------------------------------
inline constexpr std::string_view kLogDir = "/Library/Logs/VarnSecure/zeph_logs/";
inline constexpr std::string_view kGeneralLog = "/Library/Logs/VarnSecure/zeph_logs/ZEPHLog.log";
inline constexpr std::string_view kDeviceControlLog = "/Library/Logs/VarnSecure/zeph_logs/deviceControlLog.log";
inline constexpr std::string_view kAppControlLog = "/Library/Logs/VarnSecure/zeph_logs/appControlLog.log";
inline constexpr std::string_view kDlpLog = "/Library/Logs/VarnSecure/zeph_logs/dlpLog.log";
inline constexpr std::string_view kSelfProtectionLog = "/Library/Logs/VarnSecure/zeph_logs/selfProtection.log";
inline constexpr std::string_view kEventsLog = "/Library/Logs/VarnSecure/zeph_logs/eventsLog.log";

// --- state files and sockets ----------------------------------------------------------------
inline constexpr std::string_view kProtectionStateFile = "/private/tmp/.zeph_protection_state";
inline constexpr std::string_view kTrustedTimeFile = "/var/lib/varn/trusted_time.json";
inline constexpr std::string_view kAppAnswerSocket = "/private/tmp/my_unix_socket2";
inline constexpr std::string_view kUnixSenderSocket = "/private/tmp/unix_sender_socket";
// Where the XPC stand-in serves the Mach service "com.varn.security.xpc".
inline constexpr std::string_view kXpcServiceSocket = "/private/var/run/com.varn.security.xpc";
// Held locked by the running daemon: one daemon per root.
inline constexpr std::string_view kDaemonLockFile = "/private/var/run/com.varn.security.lock";
inline constexpr std::string_view kUninstallProgressLog = "/tmp/uninstall_progress.log";
// Where the uninstall teardown creates its wrapper, the copy of the bundled script and the
// wrapper's progress log: each name is the prefix, then a part no one can guess.
inline constexpr std::string_view kUninstallWrapperPrefix = "/tmp/varnsecure_uninstall_wrapper_";
inline constexpr std::string_view kUninstallCopyPrefix = "/tmp/varnsecure_uninstall_copy_";
inline constexpr std::string_view kUninstallProgressLogPrefix = "/tmp/uninstall_progress_";
inline constexpr std::string_view kTmpDir = "/tmp";

// --- data-loss prevention -------------------------------------------------------------------
// The file-label store: every classified user file's path, digests and findings.
inline constexpr std::string_view kFileLabelDbDir = "/var/db/com.varn.security";
inline constexpr std::string_view kFileLabelDb = "/var/db/com.varn.security/file_labelDB.db";

// --- the operating system -------------------------------------------------------------------
inline constexpr std::string_view kSystemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";
inline constexpr std::string_view kSystemKeychain = "/Library/Keychains/System.keychain";
// The privacy database: readable only with Full Disk Access.
inline constexpr std::string_view kTccDatabase = "/Library/Application Support/com.apple.TCC/TCC.db";
// The code-signing stand-in's table of signatures, keyed by code path (root-owned).
inline constexpr std::string_view kCodeSigningTable = "/var/db/zeph/codeSigningTable.json";
// The system's bundle of trusted root certificates.
inline constexpr std::string_view kSystemCaBundle = "/private/etc/ssl/cert.pem";
// Where this build machine keeps its own bundle: a relocated root starts with a copy of it.
inline constexpr std::string_view kHostCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// A relocated root is a whole stand-in for a Mac, so it starts with the folders a Mac always has
// and the daemon expects to find rather than make. Each is created (with its mode) when missing;
// `path` is a fixed path.
struct SystemFolder {
    std::string_view path;
    unsigned mode;
};
inline constexpr SystemFolder kSystemFolders[] = {
    {"/private/tmp", 01777},
    {"/tmp", 01777},
    {"/private/var/run", 0755},
    {"/private/etc/ssl", 0755},
    {"/var/db", 0755},
    {"/var/root", 0750},
    {"/var/lib", 0755},
    {"/Library", 0755},
    {"/Library/Application Support", 0755},
    {"/Library/Logs", 0755},
    {"/Library/Keychains", 0755},
    {"/Applications", 0755},
    {"/Users", 0755},
    {"/System/Library/CoreServices", 0755},
    {"/usr/local/bin", 0755},
    {"/Library/Application Support/com.apple.TCC", 0700},
};

// The root prefix in force: ZEPH_ROOT as read on first use (empty: the real file system), or
// whatever `setRoot` installed since. The first use of a relocated root creates its system
// folders and its root-certificate bundle; the real file system is never touched.
std::string root();

// Replaces the root prefix (and creates the system folders of a relocated one). For tests and
// tools that relocate the tree in-process; call it before other threads use paths.
void setRoot(std::string rootPrefix);

// Creates the system folders missing under a relocated root (owned by the caller: root for the
// daemon), an empty privacy database and the bundle of trusted roots, which every Mac has; false with the first failure in
// `error`. What is already there is left as it is.
bool createSystemFolders(const std::string& rootPrefix, std::string& error);

// The place on disk of a fixed path: the root prefix followed by the path, unchanged.
std::string resolve(std::string_view fixedPath);

}  // namespace zeph::paths
