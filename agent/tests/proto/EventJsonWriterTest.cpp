// The stored text of events and directives, checked against whole golden texts: key order,
// escaping, replaced bytes, the optional file-integrity keys and the keys that are never written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilledRecords.h"
#include "proto/EventJsonWriter.h"
#include "proto/EventTextWriter.h"

namespace {

// Shared by eventOf and so by the golden cases. It mixes the text cases the writer must tell
// apart: the lone 0xff byte in hostname is replaced in the output, while the two-byte ö in
// user_name passes through unchanged. is_report and telemetry_info stay unset, so their defaults,
// false and null, are part of the expected text too.
Edr::Header smallHeader() {
    Edr::Header header;
    header.event_uid = "u1";
    header.time_unix_ms = 5;
    header.agent_uid = "a";
    header.hostname = "h\xff";  // not UTF-8
    header.user_name = "J\xc3\xb6rg";
    header.user_id = "501";
    header.endpoint = "e";
    header.org_id = "o";
    header.severity_id = -1;
    header.status_id = 2;
    header.disposition_id = 3;
    header.matched_rule = "r";
    header.is_notify = true;
    header.maximum_matches = 7;
    header.platform = "macos";
    return header;
}

// The text expected for smallHeader, so a value changed there must change here. Keys run
// alphabetically, not in the order of assignment. Raw literals do not process escapes, so the
// non-ASCII bytes sit in ordinary literals between them: EF BF BD is U+FFFD, written in place of
// 0xff.
const std::string kHeader =
    R"({"agent_uid":"a","disposition_id":3,"endpoint":"e","event_uid":"u1","hostname":"h)"
    "\xef\xbf\xbd"
    R"(","is_notify":true,"is_report":false,"matched_rule":"r","maximum_matches":7,"org_id":"o",)"
    R"("platform":"macos","severity_id":-1,"status_id":2,"telemetry_info":null,"time_unix_ms":5,)"
    R"("user_id":"501","user_name":"J)"
    "\xc3\xb6"
    R"(rg"})";

// An untouched app record still writes its full set of keys, with empty strings and zeros. The
// payload constants below concatenate this string while they are being initialised, and strings at
// namespace scope are initialised in order of definition, so it has to stay above them.
const std::string kEmptyApp =
    R"({"companyName":"","fileExt":"","fileLen":0,"fileName":"","filePath":"","fileSizeInBytes":0,)"
    R"("lastWriteTime":0,"productName":"","productVersionNum":""})";

// Differs from kDefaultAttributes only in path, the one attribute that plainIntegrityDetails sets.
const std::string kHostsAttributes =
    R"({"ctime_unix_ms":0,"group":"","inode":0,"is_directory":false,"is_symlink":false,"mtime_unix_ms":0,)"
    R"("owner":"","path":"/etc/hosts","permissions":"","sha256":"","size":0})";

// Serves both as the text of a default attributes record on its own and as the "previous" member
// in the full integrity case.
const std::string kDefaultAttributes =
    R"({"ctime_unix_ms":0,"group":"","inode":0,"is_directory":false,"is_symlink":false,"mtime_unix_ms":0,)"
    R"("owner":"","path":"","permissions":"","sha256":"","size":0})";

// Category and payload are set independently and nothing here makes them agree. The golden cases
// use this to pair category 3 with a process payload.
Edr::Event eventOf(std::int32_t category, Edr::Payload payload) {
    Edr::Event event;
    event.header = smallHeader();
    event.category = category;
    event.payload = std::move(payload);
    return event;
}

// Assembles the expected text by hand, without the writer under test; payload must already be JSON
// text. For category 4 the result starts {"category":4,"header":{"agent_uid":"a". It takes a
// number and a string, unlike Edr::eventText, which takes an event and is the code being checked.
std::string eventText(int category, const std::string& payload) {
    return R"({"category":)" + std::to_string(category) + R"(,"header":)" + kHeader + R"(,"payload":)" + payload +
           "}";
}

// Sets some members that kProcessPayload lacks: bundleIdentifier, parentCmdLine, userName and
// parentUserName. Giving them values is what proves they are left out, since an empty member would
// not show whether it had been skipped on purpose. fileSizeInBytes and fileLen get different
// numbers, 1 and 2, so that swapping them would fail.
Edr::Process::Details processDetails() {
    Edr::Process::Details details;
    details.eventType = 2;
    details.appInfo.fileName = "a.app";
    details.appInfo.fileSizeInBytes = 1;
    details.appInfo.fileLen = 2;
    details.appInfo.lastWriteTime = -3;
    details.appInfo.bundleIdentifier = "com.example.a";
    details.pid = 10;
    details.parentPid = 1;
    details.cmdLine = "ls \"x\"";
    details.createdTime = 9;
    details.parentCmdLine = "launchd";
    details.userName = "root";
    details.parentUserName = "admin";
    return details;
}

// Inside the raw literal, \" is a backslash and a quote, which is the JSON escape for the quotes
// in cmdLine. parentAppInfo is never filled in processDetails, hence the empty app text.
const std::string kProcessPayload =
    R"({"appInfo":{"companyName":"","fileExt":"","fileLen":2,"fileName":"a.app","filePath":"",)"
    R"("fileSizeInBytes":1,"lastWriteTime":-3,"productName":"","productVersionNum":""},)"
    R"("cmdLine":"ls \"x\"","createdTime":9,"eventType":2,"parentAppInfo":)" +
    kEmptyApp + R"(,"parentPid":1,"pid":10})";

// The document's own fileName is set but must not reach the text; kFilePayload has no such key
// under documentFileInfo. Only the outer fileHashes gets a value, so a mix-up with the hashes
// inside basicFileInfo would show.
Edr::File::Details fileDetails() {
    Edr::File::Details details;
    details.fileInfo.fileType = qorv::FILE_TYPE_DOCUMENT;
    details.fileInfo.basicFileInfo.fileName = "r.docx";
    details.fileInfo.basicFileInfo.sizeInBytes = 99;
    details.fileInfo.fileHashes.sha256 = "s";
    details.fileInfo.documentFileInfo.title = "T";
    details.fileInfo.documentFileInfo.pageCount = 3;
    details.fileInfo.documentFileInfo.fileName = "kept in memory";
    details.eventType = 5;
    return details;
}

// The enumerator FILE_TYPE_DOCUMENT is stored as its number, 6. The app text appears twice, once
// for the event's appInfo and once for the appFileInfo nested in fileInfo.
const std::string kFilePayload =
    R"({"appInfo":)" + kEmptyApp + R"(,"eventType":5,"fileInfo":{"appFileInfo":)" + kEmptyApp +
    R"(,"basicFileInfo":{"dateCreated":0,"dateModified":0,"fileExt":"","fileExtActualEvenAfterRenamed":"",)"
    R"("fileHashes":{"md5":"","sha1":"","sha256":""},"fileName":"r.docx","filePath":"","folder":"",)"
    R"("sizeInBytes":99},"documentFileInfo":{"authorsArr":"","categoriesArr":"","charCount":0,"comments":"",)"
    R"("company":"","lastSavedBy":"","manager":"","mimeType":"","pageCount":3,"programName":"",)"
    R"("revisionNumber":"","subject":"","tagsArr":"","title":"T","versionNumber":"","wordCount":0},)"
    R"("fileHashes":{"md5":"","sha1":"","sha256":"s"},"fileType":6,"fileTypeActualEvenAfterModified":0}})";

// Uses the largest values of the number ranges: port 65535 and packets_out 2^64-1, which has to
// come out digit for digit rather than negative or rounded. userName is set to show that it is not
// written.
Edr::Network::Details networkDetails() {
    Edr::Network::Details details;
    details.info.src = {"1.2.3.4", 65535, ""};
    details.info.dst = {"::1", 443, "ex.org"};
    details.info.connection.protocol = "tcp";
    details.info.traffic = {1, 2, 3, 18446744073709551615ull};
    details.eventType = 1;
    details.userName = "alice";
    return details;
}

// The node initialisers give ip, port, domain in member order, while the text sorts them as
// domain, ip, port.
const std::string kNetworkPayload =
    R"({"appInfo":)" + kEmptyApp +
    R"(,"eventType":1,"info":{"connection":{"protocol":"tcp"},"dst":{"domain":"ex.org","ip":"::1","port":443},)"
    R"("src":{"domain":"","ip":"1.2.3.4","port":65535},)"
    R"("traffic":{"bytes_in":1,"bytes_out":2,"packets_in":3,"packets_out":18446744073709551615}}})";

// programInfo is filled by position: name, install location, version, icon, uninstall string,
// publisher, size, install date, architecture. Reordering the struct's members would silently move
// these values to other keys, and kPackagePayload would then no longer match.
Edr::Package::Details packageDetails() {
    Edr::Package::Details details;
    details.eventType = Edr::Package::PackageEventType::UPDATE;
    details.name = "Ed";
    details.programInfo = {"Ed", "/A/Ed.app", "2.0", "i", "u", "Pub", "2048 KB", "2024-01-02", 2};
    return details;
}

const std::string kPackagePayload =
    R"({"eventType":3,"name":"Ed","programInfo":{"architecture":2,"displayName":"Ed","icon":"i",)"
    R"("installLocation":"/A/Ed.app","installedOn":"2024-01-02","publisher":"Pub","size":"2048 KB",)"
    R"("uninstallStr":"u","version":"2.0"}})";

// The address, gateway and DNS lists stay empty on purpose: they must be written as [] and not
// dropped. The event type is not set either, and its default is written as 1.
Edr::NetworkInterface::Details interfaceDetails() {
    Edr::NetworkInterface::Details details;
    details.name = "en0";
    details.mtu = 1500;
    return details;
}

const std::string kInterfacePayload =
    R"({"adapterId":"","addresses":[],"description":"","dnsServers":[],"eventType":1,"gateways":[],"ifType":0,)"
    R"("linkSpeedBps":0,"macAddress":"","mtu":1500,"name":"en0","status":0})";

// extra is given with tags before pid, yet the text has pid first, so free-form objects are sorted
// by key as well. The message combines a control character, which is escaped, with a ü, which is
// not.
Edr::LogCollector::Details logDetails() {
    Edr::LogCollector::Details details;
    details.source = 4;
    details.location = "/var/log/x";
    details.message = "a\t\xc3\xbc";
    details.extra = {{"tags", {"a", "b"}}, {"pid", 12}};
    return details;
}

const std::string kLogPayload =
    R"({"extra":{"pid":12,"tags":["a","b"]},"location":"/var/log/x","message":"a\t)"
    "\xc3\xbc"
    R"(","source":4})";

// Leaves the optional members unset, so contentDiff, hive, previous, regValues and whodata have no
// key at all. changedFields is different: when empty it is still written as [].
Edr::FileIntegrity::Details plainIntegrityDetails() {
    Edr::FileIntegrity::Details details;
    details.attributes.path = "/etc/hosts";
    return details;
}

const std::string kPlainIntegrityPayload =
    R"({"attributes":)" + kHostsAttributes + R"(,"changeType":1,"changedFields":[],"mode":1})";

// Starts from the plain record and adds the optional members. contentDiff and hive are set to
// empty strings because presence, not content, decides whether the key is written: "" yields
// "contentDiff":"", while an unset member yields nothing. previous likewise holds a default
// record, and the kind of -2 checks that the sign is kept.
Edr::FileIntegrity::Details fullIntegrityDetails() {
    Edr::FileIntegrity::Details details = plainIntegrityDetails();
    details.changeType = 2;
    details.mode = 3;
    details.changedFields = {"size"};
    details.previous = Edr::FileIntegrity::Attributes{};
    details.whodata = Edr::FileIntegrity::Whodata{"0", "root", "vi", 77};
    details.contentDiff = "";
    details.hive = "";
    details.regValues = {{"Run", 1, "x"}, {"Other", -2, ""}};
    return details;
}

const std::string kFullIntegrityPayload =
    R"({"attributes":)" + kHostsAttributes +
    R"(,"changeType":2,"changedFields":["size"],"contentDiff":"","hive":"","mode":3,"previous":)" +
    kDefaultAttributes +
    R"(,"regValues":[{"data":"x","kind":1,"name":"Run"},{"data":"","kind":-2,"name":"Other"}],)"
    R"("whodata":{"process_id":77,"process_name":"vi","user_id":"0","user_name":"root"}})";

// A process record that nobody filled: the numbers are 0 except eventType, whose default is 1.
const std::string kDefaultProcessPayload =
    R"({"appInfo":)" + kEmptyApp + R"(,"cmdLine":"","createdTime":0,"eventType":1,"parentAppInfo":)" + kEmptyApp +
    R"(,"parentPid":0,"pid":0})";

// Checks both routes to the stored text, the document form and the direct writer, against the same
// golden string. The last two cases show that the payload's text follows the record it holds and
// not the category number: category 3 with a process record gets the process keys.
TEST(EventJsonWriter, GoldenTextOfEachPayloadKind) {
    struct Case {
        const char* what;
        Edr::Event event;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"process", eventOf(1, processDetails()), eventText(1, kProcessPayload)},
        {"file access", eventOf(2, fileDetails()), eventText(2, kFilePayload)},
        {"network", eventOf(3, networkDetails()), eventText(3, kNetworkPayload)},
        {"package", eventOf(5, packageDetails()), eventText(5, kPackagePayload)},
        {"interface without lists", eventOf(6, interfaceDetails()), eventText(6, kInterfacePayload)},
        {"log line", eventOf(7, logDetails()), eventText(7, kLogPayload)},
        {"file integrity without optional members", eventOf(8, plainIntegrityDetails()),
         eventText(8, kPlainIntegrityPayload)},
        {"file integrity with all members", eventOf(8, fullIntegrityDetails()), eventText(8, kFullIntegrityPayload)},
        {"category 4 with the default payload", eventOf(4, Edr::Process::Details{}),
         eventText(4, kDefaultProcessPayload)},
        {"category 3 holding a process payload", eventOf(3, processDetails()), eventText(3, kProcessPayload)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Edr::storedText(Edr::eventToJson(c.event)), c.text) << c.what;
        EXPECT_EQ(Edr::eventText(c.event), c.text) << c.what;
    }
}

// The lifetime, cursor, signature and expected_* members are given values, yet none of them
// appears in the expected text. The embedded event is written in full with its own header, BLOCK
// becomes 1, and the invalid byte in triggering_event is replaced just as in the hostname.
TEST(EventJsonWriter, GoldenTextOfADirective) {
    Edr::EventResponse directive;
    directive.command = Edr::Command::BLOCK;
    directive.systemIsolate = true;
    directive.event = eventOf(1, processDetails());
    directive.action_id = "act";
    directive.org_id = "o";
    directive.sign_key_id = "k";
    directive.target_kind = "process";
    directive.target_ref = "42";
    directive.triggering_event = "t\xff";
    directive.expires_at_ms = 5;
    directive.cursor = 6;
    directive.signature = "sig";
    directive.expected_image_sha256 = "abc";
    directive.expected_created_time = 7;
    directive.expected_proc_name = "p";

    const std::string expected = R"({"action_id":"act","command":1,"event":)" + eventText(1, kProcessPayload) +
                                 R"(,"org_id":"o","sign_key_id":"k","systemIsolate":true,"target_kind":"process",)"
                                 R"("target_ref":"42","triggering_event":"t)"
                                 "\xef\xbf\xbd"
                                 R"("})";
    EXPECT_EQ(Edr::storedText(Edr::directiveToJson(directive)), expected);
}

// Calls the sub-record functions directly. The hashes are initialised in the order sha256, md5,
// sha1, so {"a","b","c"} must give md5 "b", sha1 "c" and sha256 "a".
TEST(EventJsonWriter, SharedSubRecordsStandAlone) {
    EXPECT_EQ(Edr::storedText(Edr::nodeToJson({"10.0.0.1", 22, "h"})), R"({"domain":"h","ip":"10.0.0.1","port":22})");
    EXPECT_EQ(Edr::storedText(Edr::fileHashesToJson({"a", "b", "c"})), R"({"md5":"b","sha1":"c","sha256":"a"})");
    EXPECT_EQ(Edr::storedText(Edr::fimAttributesToJson({})), kDefaultAttributes);
    EXPECT_EQ(Edr::storedText(Edr::appFileInfoToJson({})), kEmptyApp);
}

// The text written straight from the record is the document form's text, for every payload kind
// and for texts the library escapes or replaces, wherever they sit.
TEST(EventJsonWriter, DirectTextMatchesTheDocumentForm) {
    // Covers escapes, two- to four-byte characters and several kinds of invalid UTF-8: a stray
    // byte, a truncated sequence, an overlong form and an encoded surrogate. The last entry passes
    // its length because a string built from the bare literal would end at the NUL.
    const std::vector<std::string> texts = {
        "", "plain", "quote \" and \\ backslash", "tab\tnew\nline\r\x01\x1f\x7f", "J\xc3\xb6rg \xe2\x82\xac \xf0\x9f\x98\x80",
        "bad \xff tail", "cut \xe2\x82", "overlong \xc0\xaf", "surrogate \xed\xa0\x80", "/ slash", std::string("nul\0in", 6)};
    // The three events added next have members left at their defaults, a case the filled records
    // may not reach.
    std::vector<Edr::Event> events = edrtest::filledEventOfEachKind();
    events.push_back(eventOf(8, plainIntegrityDetails()));
    events.push_back(eventOf(6, interfaceDetails()));
    events.push_back(Edr::Event{});
    // Each text yields seven events, one per payload type, with the text placed at different
    // depths. With 11 texts that makes 77 events.
    for (const std::string& odd : texts) {
        Edr::Event process = edrtest::filledProcessEvent();
        process.header.hostname = odd;
        // The odd text is used as a key as well as a value, since keys need the same escaping and
        // replacement.
        process.header.telemetry_info = {{odd, odd}, {"n", -1.5}};
        // The reference matters: a copy would leave the event unchanged. std::get throws if the
        // helper returned another payload type.
        auto& p = std::get<Edr::Process::Details>(process.payload);
        p.cmdLine = odd;
        p.parentAppInfo.companyName = odd;
        events.push_back(process);

        Edr::Event file = edrtest::filledFileEvent();
        auto& f = std::get<Edr::File::Details>(file.payload);
        f.fileInfo.documentFileInfo.title = odd;
        f.fileInfo.basicFileInfo.fileHashes.md5 = odd;
        events.push_back(file);

        Edr::Event network = edrtest::filledNetworkEvent();
        std::get<Edr::Network::Details>(network.payload).info.dst.domain = odd;
        events.push_back(network);

        Edr::Event package = edrtest::filledPackageEvent();
        std::get<Edr::Package::Details>(package.payload).programInfo.publisher = odd;
        events.push_back(package);

        Edr::Event interface = edrtest::filledInterfaceEvent();
        auto& i = std::get<Edr::NetworkInterface::Details>(interface.payload);
        // Appends to the lists, so the odd text is also tested as an array element and inside an
        // object in an array.
        i.gateways.push_back(odd);
        i.addresses.push_back({odd, 30, 255});
        events.push_back(interface);

        Edr::Event log = edrtest::filledLogEvent();
        auto& l = std::get<Edr::LogCollector::Details>(log.payload);
        l.message = odd;
        l.extra = {{"k", odd}, {odd, {1, 2}}};
        events.push_back(log);

        Edr::Event integrity = edrtest::filledFileIntegrityEvent();
        auto& fim = std::get<Edr::FileIntegrity::Details>(integrity.payload);
        fim.contentDiff = odd;
        fim.regValues.push_back({odd, 3, odd});
        // Relies on filledFileIntegrityEvent having set whodata; dereferencing it when unset would
        // be undefined.
        fim.whodata->process_name = odd;
        events.push_back(integrity);
    }
    // The index identifies a failure. If B events precede the text loop, event B+9 belongs to text
    // 9/7 = 1, "plain", and is the one at 9%7 = 2, the network event.
    for (std::size_t n = 0; n < events.size(); ++n) {
        EXPECT_EQ(Edr::eventText(events[n]), Edr::storedText(Edr::eventToJson(events[n]))) << "event " << n;
    }
}

}  // namespace
