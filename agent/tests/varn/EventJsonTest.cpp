/*
 * Serialises events and parses the text back, so the checks depend on the JSON structure and not
 * on spacing or key order.
 */
#include "varn/EventJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// Sets none of the optional parts, so one test can expect their keys to be absent and the other
// can add them to the same base.
varn::Event plainEvent() {
    varn::Event event;
    event.eventId = "0123456789abcdef0123456789abcdef";
    event.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000123));
    event.logger = "backend";
    event.message = "m";
    return event;
}

TEST(EventJson, OptionalPartsAreLeftOutWhileEmpty) {
    const auto body = nlohmann::json::parse(varn::eventToJson(plainEvent()));
    for (const char* key : {"fingerprint", "contexts", "user", "exception", "release", "environment"}) {
        EXPECT_FALSE(body.contains(key)) << key;
    }
}

TEST(EventJson, OptionalPartsAsTheServiceReadsThem) {
    varn::Event event = plainEvent();
    event.fingerprint = {"a", "b"};
    event.details = {{"status", "403"}};
    event.user = {{"hw_id", "HW-1"}};
    // The stack is given innermost first, while the JSON lists frames outermost first: "#0 inner",
    // "#1 outer" must come out as "#1 outer", "#0 inner".
    event.exception = varn::ExceptionInfo{"ReportedFailure", "x failed", {"#0 inner", "#1 outer"}};
    const auto body = nlohmann::json::parse(varn::eventToJson(event));
    EXPECT_EQ(body["fingerprint"], nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(body["contexts"]["details"]["status"], "403");
    EXPECT_EQ(body["user"]["hw_id"], "HW-1");
    const auto& value = body["exception"]["values"][0];
    EXPECT_EQ(value["type"], "ReportedFailure");
    EXPECT_EQ(value["value"], "x failed");
    EXPECT_EQ(value["stacktrace"]["frames"],
              nlohmann::json::parse(R"([{"function": "#1 outer"}, {"function": "#0 inner"}])"));
}

}  // namespace
