// Rows read straight from their text: a row the plain reader takes gives exactly the record the
// document reader gives, and rows outside the plain form are left to the document reader.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FilledRecords.h"
#include "RecordEquality.h"
#include "coreUtility/BoundedJson.h"
#include "proto/EventJsonReader.h"
#include "proto/EventTextWriter.h"
#include "proto/JsonDepth.h"
#include "proto/PlainEventReader.h"

namespace {

// The reference the plain reader is measured against: a parse bounded to the depth cap for spool
// rows, then the conversion from the JSON document. A refusal by the parser and an exception from
// the conversion both end as nullopt, so the caller sees just "read" or "not read".
std::optional<Edr::Event> viaDocument(const std::string& text) {
    boundedJson::Limits limits;
    limits.maxDepth = Edr::kSpoolRowMaxDepth;
    nlohmann::json document;
    boundedJson::Refusal refusal;
    if (!boundedJson::parse(text, limits, document, refusal)) return std::nullopt;
    try {
        return Edr::eventFromJson(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The filled header with texts of plain ASCII only.
Edr::Header asciiHeader() {
    // The shared header carries the name "Jörg", and a text beyond ASCII makes the plain reader
    // decline the row. Left in, it would turn each case below into a refusal.
    Edr::Header h = edrtest::filledHeader();
    h.user_name = "alice";
    h.telemetry_info["os"] = "macOS \"14\"";  // escapes are the JSON library's part
    return h;
}

Edr::Event processEvent() {
    Edr::Event event;
    event.header = asciiHeader();
    event.category = 1;
    Edr::Process::Details d;
    d.appInfo.fileName = "helper";
    d.appInfo.filePath = "/Applications/Tool.app/Contents/MacOS/helper";
    // Past the signed 32-bit range, and the time below is negative, so that both readers have to
    // agree on width and sign.
    d.appInfo.fileSizeInBytes = 4000000000u;
    d.appInfo.lastWriteTime = -1700000000123;
    d.parentAppInfo.companyName = "Example Inc.";
    d.pid = 4242;
    d.parentPid = 1;
    d.cmdLine = "helper --session 7";
    d.createdTime = 1700000000000;
    event.payload = d;
    return event;
}

Edr::Event networkEvent() {
    Edr::Event event;
    event.header = asciiHeader();
    event.category = 3;
    Edr::Network::Details d;
    d.info.src = {"192.168.1.20", 50123, ""};
    d.info.dst = {"93.184.216.34", 443, "cdn.example.org"};
    d.info.connection.protocol = "tcp";
    // The largest unsigned 64-bit value; a case below searches for these digits and raises them by
    // one to leave the range.
    d.info.traffic = {18446744073709551615u, 1024, 12, 9};
    d.eventType = 1;
    event.payload = d;
    return event;
}

Edr::Event logEvent() {
    Edr::Event event;
    event.header = asciiHeader();
    event.category = 7;
    Edr::LogCollector::Details d;
    d.source = 4;
    d.location = "/var/log/system.log";
    d.message = "kernel[0]: process 1000 exited";
    // The tab is written as an escape. Inside this nested value that is accepted, while an escape
    // in a plain text such as cmdLine makes the reader decline.
    d.extra = {{"dropped_oldest", 3}, {"note", "tab\there"}};
    event.payload = d;
    return event;
}

// Changes the first occurrence only. A pattern that is not found is reported, because the case
// would otherwise run on the unchanged text and test nothing; this happens when the writer's
// format or the sample values change.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST(PlainEventReader, WriterTextOfTheFrequentKindsReadsBackAlikeBothWays) {
    // Two comparisons per event: with the document reader, for agreement between the two ways, and
    // with the original, for an error that both ways might share.
    for (const Edr::Event& event : {processEvent(), networkEvent(), logEvent()}) {
        const std::string text = Edr::eventText(event);
        const std::optional<Edr::Event> plain = Edr::readPlainEvent(text);
        ASSERT_TRUE(plain.has_value()) << text;
        EXPECT_TRUE(*plain == *viaDocument(text)) << text;
        EXPECT_TRUE(*plain == event) << text;
    }
}

// Each text is the writer's with one change; "taken" says whether the plain reader keeps it.
TEST(PlainEventReader, TakesOnlyWhatTheDocumentReaderReadsTheSame) {
    // The unchanged texts are known to be taken from the test above, so a refusal below is due to
    // the one change made.
    const std::string process = Edr::eventText(processEvent());
    const std::string network = Edr::eventText(networkEvent());
    const std::string log = Edr::eventText(logEvent());
    struct Case {
        const char* what;
        std::string text;
        // False means that the plain reader leaves the row alone, not that the row is invalid:
        // white space and escapes are good JSON that the document reader handles.
        bool taken;
    };
    // Integers are cut to the member's width: 1099511627777 is 2^40 + 1, whose low 32 bits are 1,
    // and -1 becomes 4294967295. Beyond 64 bits the reader declines, as -9223372036854775809 and
    // 18446744073709551616 show. The last two cases sit around the depth cap: the row, its payload
    // and the extra object already use three levels, so cap - 3 arrays just fit and cap arrays are
    // three too many.
    const std::vector<Case> cases = {
        {"pid past 32 bits is cut as the document reader cuts it", replaced(process, "\"pid\":4242", "\"pid\":1099511627777"), true},
        {"negative into unsigned", replaced(process, "\"parentPid\":1", "\"parentPid\":-1"), true},
        {"smallest 64-bit integer", replaced(process, "\"createdTime\":1700000000000", "\"createdTime\":-9223372036854775808"), true},
        {"past the smallest 64-bit integer", replaced(process, "\"createdTime\":1700000000000", "\"createdTime\":-9223372036854775809"), false},
        {"past 64 bits", replaced(network, "18446744073709551615", "18446744073709551616"), false},
        {"minus zero", replaced(process, "\"parentPid\":1", "\"parentPid\":-0"), true},
        {"a fraction", replaced(process, "\"pid\":4242", "\"pid\":4242.9"), false},
        {"an exponent", replaced(process, "\"pid\":4242", "\"pid\":4e3"), false},
        {"a leading zero", replaced(process, "\"pid\":4242", "\"pid\":04242"), false},
        {"a text for a number", replaced(process, "\"pid\":4242", "\"pid\":\"4242\""), false},
        {"a number for a text", replaced(process, "\"cmdLine\":\"helper --session 7\"", "\"cmdLine\":7"), false},
        {"a number for a flag", replaced(process, "\"is_notify\":true", "\"is_notify\":1"), false},
        {"an escape in a text", replaced(process, "helper --session 7", "helper \\\"x\\\""), false},
        {"a text beyond ASCII", replaced(process, "helper --session 7", "h\xc3\xa9lper"), false},
        {"invalid UTF-8", replaced(process, "helper --session 7", "h\xffx"), false},
        {"a control byte", replaced(process, "helper --session 7", "a\tb"), false},
        {"white space", replaced(process, "\"pid\":4242", "\"pid\": 4242"), false},
        {"a repeated key", replaced(process, "\"pid\":4242", "\"pid\":1,\"pid\":4242"), false},
        {"a missing key", replaced(process, ",\"pid\":4242", ""), false},
        {"an unknown key", replaced(process, "\"pid\":4242", "\"pid\":4242,\"zzz\":1"), false},
        {"a null nested record", replaced(log, "\"extra\":{\"dropped_oldest\":3,\"note\":\"tab\\there\"}", "\"extra\":null"), true},
        {"telemetry that is no JSON", replaced(process, "\"telemetry_info\":{", "\"telemetry_info\":{,"), false},
        {"telemetry of a bare word", replaced(process, "\"telemetry_info\":{", "\"telemetry_info\":nul,\"x\":{"), false},
        {"category after the payload", "{\"header\":{},\"payload\":{},\"category\":1}", false},
        {"a category without a payload kind", replaced(process, "\"category\":1", "\"category\":9"), false},
        {"a category read the document way", replaced(process, "\"category\":1", "\"category\":2"), false},
        {"a category that disagrees with the payload", replaced(process, "\"category\":1", "\"category\":3"), false},
        {"text after the object", process + "x", false},
        {"a cut text", process.substr(0, process.size() - 1), false},
        {"an array", "[" + process + "]", false},
        {"nested past the cap", replaced(log, "\"dropped_oldest\":3",
                                         "\"dropped_oldest\":" + std::string(Edr::kSpoolRowMaxDepth, '[') +
                                             std::string(Edr::kSpoolRowMaxDepth, ']')),
         false},
        {"nested to the cap", replaced(log, "\"dropped_oldest\":3",
                                       "\"dropped_oldest\":" + std::string(Edr::kSpoolRowMaxDepth - 3, '[') +
                                           std::string(Edr::kSpoolRowMaxDepth - 3, ']')),
         true},
    };
    for (const Case& c : cases) {
        const std::optional<Edr::Event> plain = Edr::readPlainEvent(c.text);
        EXPECT_EQ(plain.has_value(), c.taken) << c.what;
        // Declined rows need no comparison. For a taken row the document reader has to succeed as
        // well and give the same record; a row taken by the plain reader alone would be an error.
        if (plain) {
            const std::optional<Edr::Event> document = viaDocument(c.text);
            ASSERT_TRUE(document.has_value()) << c.what;
            EXPECT_TRUE(*plain == *document) << c.what;
        }
    }
}

}  // namespace
