// What an upload's answer means for the rows sent, and which addresses count as https.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notifier/BackendUploader.h"

namespace {

using notifier_upload::UploadOutcome;
using notifier_upload::UploadVerdict;

// Checks which verdict follows from an upload's HTTP status and which addresses count as https.
// This helper builds an outcome that has a response with the given status. In the table 200 alone
// is accepted, 400 and 422 blame the rows, 413 means too large, and the other statuses, 201 and
// 204 among them, leave the rows for a later try.
UploadOutcome answered(int status) {
    UploadOutcome outcome;
    outcome.gotResponse = true;
    outcome.status = status;
    return outcome;
}

TEST(UploadRule, OnlyTheBackendRefusingWhatWasSentBlamesTheRows) {
    struct Case {
        int status;
        UploadVerdict verdict;
    };
    const std::vector<Case> cases = {
        {200, UploadVerdict::Accepted},    {201, UploadVerdict::TryLater},    {204, UploadVerdict::TryLater},
        {400, UploadVerdict::RefusesRows}, {422, UploadVerdict::RefusesRows}, {413, UploadVerdict::TooLarge},
        // The endpoint or the request as a whole.
        {404, UploadVerdict::TryLater},    {405, UploadVerdict::TryLater},    {410, UploadVerdict::TryLater},
        {415, UploadVerdict::TryLater},    {500, UploadVerdict::TryLater},    {502, UploadVerdict::TryLater},
        {503, UploadVerdict::TryLater},    {504, UploadVerdict::TryLater},
        // The session, a time-out, throttling.
        {401, UploadVerdict::TryLater},    {403, UploadVerdict::TryLater},    {408, UploadVerdict::TryLater},
        {429, UploadVerdict::TryLater},    {302, UploadVerdict::TryLater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answered(c.status).verdict(), c.verdict) << c.status;
        EXPECT_EQ(answered(c.status).accepted(), c.status == 200) << c.status;
    }
    EXPECT_EQ(UploadOutcome{}.verdict(), UploadVerdict::TryLater);  // no answer at all
    // An address that was refused says nothing about the rows either, so they are to be tried
    // again later.
    UploadOutcome refused;
    refused.refusedAddress = true;
    EXPECT_EQ(refused.verdict(), UploadVerdict::TryLater);
}

TEST(UploadRule, TheSchemeOfAnHttpsAddressIsMatchedWhateverItsCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://backend.test", true},  {"HTTPS://backend.test", true}, {"Https://backend.test:8443", true},
        {"http://backend.test", false},  {"HTTP://backend.test", false}, {"https://", false},
        {"httpsx://backend.test", false}, {"backend.test", false},       {"", false},
    };
    for (const auto& [address, https] : cases) EXPECT_EQ(notifier_upload::isHttpsAddress(address), https) << address;
}

}  // namespace
