/*
 * Carries out the tray app's requests in the daemon, through collaborators in dependencies_ that a
 * caller can replace. A sign-in goes to the store first and then to token.json, whose update is
 * serialised by tokenFileMutex_ because requests may arrive on several threads. The certificate
 * request checks the file, asks whether it is trusted already and only then installs it. Requests
 * that need system tools build a shell command, and its exit status decides the answer.
 */
#include "UnixSocket/UnixSocketReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <nlohmann/json.hpp>

#include "CommandRunner.h"
#include "SessionTokenFile.h"
#include "UninstallTeardown.h"
#include "UnixSocket/TrustedPath.h"
#include "globalConfigs.h"
#include "hwinfo/HwInfo.h"
#include "log.h"
#include "notifier.h"
#include "notifier/ResendToApp.h"
#include "paths/ZephPaths.h"
#include "platform/command/CommandExecutor.h"
#include "platform/io/WriteAll.h"
#include "selfProtection/SipStatus.h"

namespace {

constexpr const char* kIncidentPolicyWhenEmpty = "Protection Weakened";
constexpr const char* kIncidentDestinationWhenEmpty = "-";
constexpr std::uint32_t kIncidentChannel = 4;
constexpr std::int32_t kProtectionWeakened = 4;

// Each command text is fixed; the paths go in as arguments, quoted for the shell by the runner.
constexpr const char* kExportRootCa = "exec 2>/dev/null; /usr/bin/security find-certificate -c 'Varn Security Root CA' -p";
// Only the exit status matters here, so both output streams are discarded; the export command
// above keeps standard output, since that is the certificate text.
constexpr const char* kVerifyRootCa = "exec >/dev/null 2>&1; /usr/bin/security verify-cert -p basic -c";
// In the console user's session, so the trust settings land where the user's apps see them.
constexpr const char* kAddTrustedRootCa =
    "exec 2>&1; /bin/launchctl asuser \"$(stat -f %u /dev/console 2>/dev/null)\" /usr/bin/security "
    "add-trusted-cert -d -r trustRoot -p ssl -p basic -k";
// The semicolon lets killall run even when dscacheutil fails.
constexpr const char* kFlushDnsCommand = "/usr/bin/dscacheutil -flushcache; /usr/bin/killall -HUP mDNSResponder";

// Appends each argument quoted, in the order given. The fixed commands end in the option that
// takes the first argument, such as -k before the keychain, so the order at the call sites
// matters.
platform::CommandExecution runTool(const std::string& command, std::initializer_list<std::string> args) {
    std::string line = command;
    for (const std::string& argument : args) {
        line += ' ';
        line += CommandRunner::quoteForShell(argument);
    }
    return platform::commandExecutor().run(line);
}

// A tool that never started counts as failed whatever its exitCode holds; statusOf logs that case
// as -1.
bool succeeded(const platform::CommandExecution& execution) { return execution.started && execution.exitCode == 0; }
int statusOf(const platform::CommandExecution& execution) { return execution.started ? execution.exitCode : -1; }

// Trusted already when the System keychain holds the certificate and it verifies for the basic
// policy. The export goes to a file only this daemon can have made.
bool isRootCaTrusted(const std::string& keychain) {
    std::string pattern = zeph::paths::resolve(zeph::paths::kTmpDir) + "/varn-root-ca-XXXXXX.pem";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkostemps writes the chosen name over the X characters in place, so it needs a writable
    // buffer with a terminating zero.
    name.push_back('\0');
    // The 4 is the length of ".pem", which must stay after the X characters. The file is created
    // and opened in one step, and O_CLOEXEC keeps the descriptor out of the tools started below.
    const int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) {
        LOG_ERROR(LOGGER, "INSTALL_CA: no temporary file for the trust check: {}", std::strerror(errno));
        // Counts as not trusted, so handleInstallCA goes on to add the certificate.
        return false;
    }
    const std::string exported(name.data());
    const platform::CommandExecution found = runTool(kExportRootCa, {keychain});
    bool trusted = false;
    // Written through the descriptor already held rather than by opening the name again, and
    // closed before the verify tool reads the file. A certificate missing from the keychain makes
    // the export fail, and verification is skipped.
    if (succeeded(found) && platform::writeAll(fd, found.output)) {
        ::close(fd);
        trusted = succeeded(runTool(kVerifyRootCa, {exported}));
    } else {
        ::close(fd);
    }
    ::unlink(exported.c_str());
    return trusted;
}

// Returns the errno of the failed open, which handleGetFdaStatus needs to tell a refusal from a
// missing file.
int openReadOnly(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

UnixSocketReceiver& UnixSocketReceiver::getInstance() {
    // Never destroyed: the monitor thread and deferred requests may still use it at exit.
    static UnixSocketReceiver* const instance = new UnixSocketReceiver();
    return *instance;
}

std::shared_ptr<DaemonRequestHandlers> UnixSocketReceiver::sharedHandlers() {
    // Shares without owning: the process-wide receiver is never destroyed.
    return std::shared_ptr<DaemonRequestHandlers>(std::shared_ptr<void>(), &getInstance());
}

UnixSocketReceiver::UnixSocketReceiver() : UnixSocketReceiver(Dependencies{}) {}

// Fills in the daemon's own function for each one left empty and keeps those supplied. The store
// and notifier may stay null; configs() and reports() look them up at each use, so constructing
// the receiver does not build them.
UnixSocketReceiver::UnixSocketReceiver(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    Dependencies& d = dependencies_;
    if (!d.isSipDisabled) d.isSipDisabled = [] { return ::isSipDisabled(); };
    if (!d.hardwareInfo) {
        d.hardwareInfo = [] { return HardwareInfo{HwInfo::getInstance().getHwUniqueId(), HwInfo::getInstance().getMACAddress()}; };
    }
    if (!d.openReadOnly) d.openReadOnly = openReadOnly;
    if (!d.uninstallTeardown) d.uninstallTeardown = [](const std::string& reason) { performUninstallTeardown(reason); };
    if (!d.legacyPeerPolicy) d.legacyPeerPolicy = platform::xpc::installedAppPeerPolicy;
    if (!d.clock) d.clock = &platform::systemClock();
}

GlobalConfigs& UnixSocketReceiver::configs() const {
    return dependencies_.configs ? *dependencies_.configs : *GlobalConfigs::getInstance();
}

notifier& UnixSocketReceiver::reports() const {
    return dependencies_.reports ? *dependencies_.reports : notifier::getInstance();
}

// The login flag is raised last, after the store and the file have been dealt with, so code that
// acts on the flag does not run ahead of the new token, name and cookies.
bool UnixSocketReceiver::handleSetAccessToken(const std::string& token, const std::string& cookie,
                                              const std::string& username) {
    if (token.empty() || cookie.empty() || username.empty()) return false;
    GlobalConfigs& store = configs();
    store.updateAccessToken(token);
    store.updateUserName(username);
    store.updateCookies(cookie);
    updateAccessTokenAndCookies(zeph::paths::resolve(zeph::paths::kTokenJson), token, cookie, username);
    store.updateLoginSuccess(true);
    LOG_INFO(LOGGER, "Access token and cookies received from the app and processed");
    LOG_INFO(LOGGER, "[POLICY-TRACE][LOGIN] app login received for user [{}]; login flag is now true", username);
    return true;
}

void UnixSocketReceiver::updateAccessTokenAndCookies(const std::string& path, const std::string& token,
                                                     const std::string& cookie, const std::string& username) {
    LOG_INFO(LOGGER, "Updating access token and cookies...");
    // Held over both the read and the replacement; otherwise two sign-ins at once could each start
    // from the same old document and one would overwrite the other's result.
    std::lock_guard lock(tokenFileMutex_);

    // Read without quoting the file in any error: it holds the previous session's secrets.
    nlohmann::json document = sessionTokenFile::readForUpdate(path);

    document["at"] = token;
    document["cookies"] = cookie;
    document["username"] = username;
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8. Returning then leaves the file as it was,
        // while the store already holds the new session.
        text = document.dump(4);
    } catch (const nlohmann::json::exception& error) {
        LOG_ERROR(LOGGER, "Error writing JSON to file: {}", error.what());
        return;
    }
    // Replaced whole through a private temporary file: never a partly written session on disk.
    std::string failure;
    if (!sessionTokenFile::writeAtomically(path, text, failure)) {
        LOG_ERROR(LOGGER, "Failed to open file for writing: {}", path);
        LOG_ERROR(LOGGER, "token.json not written: {}", failure);
        return;
    }
    LOG_INFO(LOGGER, "Access token and cookies updated successfully in file: {}", path);
}

void UnixSocketReceiver::resendAppStateAfterSignIn() {
    notifier& target = reports();
    resendItsmStatusToApp(target);
    resendZtnaStatusToApp(target);
    resendAppJsonToApp(target, configs());
}

bool UnixSocketReceiver::handleInstallCA(std::string& detail) {
    const std::string certificate = zeph::paths::resolve(zeph::paths::kRootCaCertificate);
    if (::access(certificate.c_str(), R_OK) != 0) {
        detail = "cert-not-found";
        LOG_ERROR(LOGGER, "INSTALL_CA: cert not found at {}", certificate);
        return false;
    }
    // Trusting a file that another user could have put there would hand them every TLS session.
    const trustedpath::Verdict verdict = trustedpath::checkFile(zeph::paths::kRootCaCertificate, dependencies_.trustedOwner);
    if (!verdict.trusted) {
        detail = "cert-unsafe-location";
        LOG_ERROR(LOGGER, "INSTALL_CA: refusing cert at {}: {}", certificate, verdict.reason);
        return false;
    }

    const std::string keychain = zeph::paths::resolve(zeph::paths::kSystemKeychain);
    // Makes a repeated request harmless: success is reported without touching the trust settings
    // again.
    if (isRootCaTrusted(keychain)) {
        LOG_INFO(LOGGER, "INSTALL_CA: root CA already trusted \xE2\x80\x94 nothing to do");
        return true;
    }
    // The keychain must come first, as the value of -k; the certificate is the command's last
    // operand.
    const platform::CommandExecution added = runTool(kAddTrustedRootCa, {keychain, certificate});
    if (!succeeded(added)) {
        detail = "add-trusted-cert-failed";
        LOG_ERROR(LOGGER, "INSTALL_CA: add-trusted-cert failed rc={}", statusOf(added));
        return false;
    }
    LOG_INFO(LOGGER, "INSTALL_CA: root CA installed + trusted");
    return true;
}

bool UnixSocketReceiver::handleReportIncident(const std::string& policy, const std::string& destination) {
    GlobalConfigs& store = configs();
    notifier& target = reports();
    ReportingInfo record;
    // The time is taken when the request is handled, not when the app noticed the incident.
    record.incident_time = target.getTimestampWithTimeZone();
    record.source = store.getUserName();
    record.endpoint = dependencies_.hardwareInfo().hwId;
    // Empty fields get fixed texts, so a request with both empty is recorded as "Protection
    // Weakened" with destination "-".
    record.policy = policy.empty() ? kIncidentPolicyWhenEmpty : policy;
    record.channel = kIncidentChannel;
    record.destination = destination.empty() ? kIncidentDestinationWhenEmpty : destination;
    record.action = ACTION_BLOCK;
    record.detected_by = store.getAppVersion();
    record.application_name = store.getOs();
    record.report_type = REPORT_TYPE{kProtectionWeakened};
    // The app hears of an incident that could not be kept, rather than being told it was.
    const bool stored = target.reportAndSend(record);
    LOG_INFO(LOGGER, "Processed REPORT_INCIDENT: policy=[{}] destination=[{}]", record.policy, record.destination);
    return stored;
}

DaemonRequestHandlers::HardwareInfo UnixSocketReceiver::handleGetHardwareInfo() { return dependencies_.hardwareInfo(); }

bool UnixSocketReceiver::handleSetUninstallFlag(bool flag) {
    if (!flag) return false;
    // Reported before the teardown, since a teardown that succeeds ends the process and nothing
    // after it runs.
    notifier::notifyToSentryInfo(
        "[uninstall][backend] step 1/5: SET_UNINSTALL_FLAG received from frontend \xE2\x80\x94 beginning teardown");
    dependencies_.uninstallTeardown("SET_UNINSTALL_FLAG from frontend");
    return true;
}

bool UnixSocketReceiver::handleFlushDns() {
    // The status is that of the last command: the restart signal to mDNSResponder.
    const platform::CommandExecution flushed = platform::commandExecutor().run(kFlushDnsCommand);
    if (succeeded(flushed)) {
        LOG_INFO(LOGGER, "FLUSH_DNS: DNS cache flushed (dscacheutil + mDNSResponder HUP)");
        return true;
    }
    LOG_ERROR(LOGGER, "FLUSH_DNS: flush command returned rc={}", statusOf(flushed));
    return false;
}

bool UnixSocketReceiver::handleGetFdaStatus() {
    // With System Integrity Protection off the database is not opened at all.
    if (dependencies_.isSipDisabled()) return true;
    // Only a refusal means no Full Disk Access; a missing database, for one, does not.
    const int error = dependencies_.openReadOnly(zeph::paths::resolve(zeph::paths::kTccDatabase));
    // An open that works gives 0 and a missing file ENOENT, and both answer true; EPERM or EACCES
    // answers false.
    return error != EACCES && error != EPERM;
}
