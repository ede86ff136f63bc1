/*
 * Builds sample events for the conversion and reader tests: small helpers make hashes, application
 * records and a header, a builder for each payload kind fills its details, and withPayload joins
 * these with the category. Values are chosen to expose mistakes: limits of the integer widths,
 * negative numbers, non-ASCII text, and tags that tell similar records apart. Members that do not
 * travel are left at their defaults, so a filled event can be compared directly with its decoded
 * copy. A new member that travels needs a non-default value here, or its loss in a conversion goes
 * unnoticed.
 */
#pragma once
// Events with every member the wire carries set to a non-default value, one per payload kind,
// with a category that agrees with the payload.

#include <string>
#include <vector>

#include "proto/EdrEvent.h"

namespace edrtest {

// The tag keeps the hashes of different sub-records apart, so a conversion that copies the hashes
// of the wrong one is caught.
inline qorv::FileHashes filledHashes(const std::string& tag) {
    return {"sha256-" + tag, "md5-" + tag, "sha1-" + tag};
}

// The nine members that travel; the bundle identifier stays home.
inline qorv::_FILEINFO filledApp(const std::string& tag) {
    qorv::_FILEINFO app;
    app.fileName = tag + ".app";
    app.filePath = "/Applications/" + tag + ".app";
    app.productName = "Product " + tag;
    app.fileExt = ".app";
    app.productVersionNum = "1.2.3";
    app.companyName = "Maker of " + tag;
    // Above 2147483647, so a detour through a signed 32-bit integer would change it. The write
    // time below is negative to check that the sign survives.
    app.fileSizeInBytes = 4000000000u;
    app.fileLen = 123456;
    app.lastWriteTime = -1700000000123;
    return app;
}

inline Edr::Header filledHeader() {
    Edr::Header header;
    header.event_uid = "uid-1";
    header.time_unix_ms = 1700000000123;
    header.agent_uid = "agent";
    header.hostname = "host.local";
    header.user_name = "Jörg";
    header.user_id = "501";
    header.endpoint = "endpoint-7";
    header.org_id = "org-9";
    header.platform = "macos";
    // The JSON library reads a braced list of pairs that each start with a string as an object,
    // and other lists as arrays. This gives {"cpu":4,"nested":{"list":[1,"zwei",null]}}.
    header.telemetry_info = {{"cpu", 4}, {"nested", {{"list", {1, "zwei", nullptr}}}}};
    header.severity_id = -3;
    header.status_id = 7;
    header.disposition_id = 2147483647;
    header.matched_rule = "rule";
    header.is_notify = true;
    header.is_report = true;
    // 4294967295 is the largest unsigned 32-bit value and 2147483647 above the largest signed one.
    header.maximum_matches = 4294967295u;
    return header;
}

// The category is stored as given and not checked against the payload. The two must agree for a
// round trip: a process payload decodes to category 1 whatever was sent.
inline Edr::Event withPayload(std::int32_t category, Edr::Payload payload) {
    Edr::Event event;
    event.header = filledHeader();
    event.category = category;
    event.payload = std::move(payload);
    return event;
}

// The parent's command line is left empty because the encoder does not send it; a value here would
// make the round trip comparison fail.
inline Edr::Event filledProcessEvent() {
    Edr::Process::Details details;
    details.eventType = 2;
    details.appInfo = filledApp("child");
    details.pid = 4294967295u;
    details.cmdLine = "/bin/sh -c 'echo \"hi\"'";
    details.parentAppInfo = filledApp("parent");
    details.parentPid = 1;
    details.createdTime = 1700000000;
    details.userName = "root";
    details.parentUserName = "admin";
    return withPayload(1, details);
}

inline Edr::Event filledFileEvent() {
    Edr::File::Details details;
    qorv::ZephFileInfo& info = details.fileInfo;
    // The two types differ so that a conversion mixing them up is noticed.
    info.fileType = qorv::FILE_TYPE_DOCUMENT;
    info.fileTypeActualEvenAfterModified = qorv::FILE_TYPE_PDF;
    // Positional initialisation: the values follow the order of declaration in the struct, so
    // reordering members there shifts them here, possibly without a compile error.
    info.basicFileInfo = {"report.docx", "/Users/a/report.docx", ".docx", ".pdf", 99, 1600000000, 1600000500,
                          "/Users/a", filledHashes("basic")};
    info.fileHashes = filledHashes("file");
    info.appFileInfo = filledApp("writer");
    // Only the document's own members are filled. The basic facts it inherits do not travel and
    // stay at their defaults.
    qorv::ZephDocumentFileInfo& document = info.documentFileInfo;
    document.title = "Title";
    document.subject = "Subject";
    document.tagsArr = "tag";
    document.categoriesArr = "category";
    document.comments = "comments";
    document.authorsArr = "author";
    document.lastSavedBy = "saver";
    document.revisionNumber = "4";
    document.versionNumber = "5";
    document.programName = "Writer";
    document.company = "Company";
    document.manager = "Manager";
    document.mimeType = "application/pdf";
    document.pageCount = 3;
    document.wordCount = 300;
    document.charCount = 3000;
    details.appInfo = filledApp("opener");
    details.eventType = 5;
    return withPayload(2, details);
}

inline Edr::Event filledNetworkEvent() {
    Edr::Network::Details details;
    details.info.src = {"192.168.1.2", 65535, "me.local"};
    details.info.dst = {"2001:db8::1", 443, "example.org"};
    details.info.connection.protocol = "tcp";
    // The last counter is 2^64 - 1, which neither a signed 64-bit integer nor a double can hold
    // exactly.
    details.info.traffic = {1, 2, 3, 18446744073709551615ull};
    details.eventType = 1;
    details.appInfo = filledApp("browser");
    details.userName = "alice";
    return withPayload(3, details);
}

inline Edr::Event filledPackageEvent() {
    Edr::Package::Details details;
    details.eventType = Edr::Package::PackageEventType::UPDATE;
    details.name = "Editor";
    details.programInfo = {"Editor", "/Applications/Editor.app", "2.0", "icon.icns", "rm -rf", "Publisher",
                           "2048 KB", "2024-01-02T03:04:05Z", 2};
    return withPayload(5, details);
}

inline Edr::Event filledInterfaceEvent() {
    Edr::NetworkInterface::Details details;
    details.eventType = 3;
    details.name = "en0";
    details.adapterId = "adapter";
    details.description = "Wi-Fi";
    details.macAddress = "aa:bb:cc:dd:ee:ff";
    details.ifType = 2;
    details.status = 1;
    details.mtu = 1500;
    details.linkSpeedBps = 1000000000ull;
    // 255 is the largest prefix that survives the cut to 8 bits on decoding. Three entries of
    // differing content also show a change of order.
    details.addresses = {{"192.168.1.2", 2, 24}, {"fe80::1", 30, 64}, {"10.0.0.1", 2, 255}};
    details.gateways = {"192.168.1.1"};
    details.dnsServers = {"9.9.9.9", "1.1.1.1"};
    return withPayload(6, details);
}

inline Edr::Event filledLogEvent() {
    Edr::LogCollector::Details details;
    details.source = 4;
    details.location = "/var/log/system.log";
    details.message = "kernel: ünïcode line";
    details.extra = {{"pid", 12}, {"tags", {"a", "b"}}};
    return withPayload(7, details);
}

inline Edr::Event filledFileIntegrityEvent() {
    Edr::FileIntegrity::Details details;
    details.changeType = 2;
    details.mode = 3;
    details.attributes = {"/etc/hosts", 1234, 1700000000000, 1700000000001, "0644", "root", "wheel",
                          4294967295u, "abc", false, true};
    // Most values differ from those of the current attributes, and the two flags are swapped, so
    // copying one set into the other shows up.
    details.previous = Edr::FileIntegrity::Attributes{"/etc/hosts", 1000, 1, 2, "0600", "root", "admin", 7, "def",
                                                      true, false};
    details.changedFields = {"size", "permissions"};
    details.whodata = Edr::FileIntegrity::Whodata{"0", "root", "vi", 77};
    // This text and the hive must not be empty, since an empty one is read back as absent.
    details.contentDiff = "-a\n+b\n";
    details.hive = "HKLM";
    details.regValues = {{"Run", 1, "x"}, {"Other", -2, ""}};
    return withPayload(8, details);
}

// One event per payload kind, with the categories 1, 2, 3, 5, 6, 7 and 8. A new payload kind has
// to be added here to be covered by the round trip test.
inline std::vector<Edr::Event> filledEventOfEachKind() {
    return {filledProcessEvent(),   filledFileEvent(), filledNetworkEvent(),         filledPackageEvent(),
            filledInterfaceEvent(), filledLogEvent(),  filledFileIntegrityEvent()};
}

}  // namespace edrtest
