// The certificate enrolment request against the backend stand-in: the reply shapes it accepts,
// every refusal text, the session effects, and the fallback address.

#include <gtest/gtest.h>

#include "../dc/CapturedLog.h"
#include "LoopRig.h"
#include "TestPki.h"
#include "log.h"

namespace zeph::testing {
namespace {

using nlohmann::json;

constexpr const char* kRoute = "/zephapp/enroll-certificate";

// The verdict and both output strings of one enrolment call, kept together so that a test can
// check all three.
struct Outcome {
    bool ok = false;
    std::string certificate;
    std::string error;
};

// Both output strings go in as "stale", so the call has to overwrite each of them. A refusal that
// left the old certificate in place, or a success that left the old error text, would fail the
// comparison with "".
Outcome enroll(GlobalConfigs& store, const std::string& csr = "-----BEGIN CERTIFICATE REQUEST-----\nx\n") {
    Outcome outcome;
    outcome.certificate = "stale";
    outcome.error = "stale";
    outcome.ok = store.enrollCertificateApi(csr, outcome.certificate, outcome.error);
    return outcome;
}

// One scripted reply and what must follow from it. The two defaults describe a reply that leaves
// the session alone, so only rows that end the session spell them out.
struct Row {
    const char* name;
    Reply reply;
    bool ok;
    std::string certificate;
    std::string error;
    std::size_t reLogins = 0;
    bool signedInAfter = true;
};

// The rig is built from standIn, so standIn has to stay declared above it: members are constructed
// in declaration order and destroyed in reverse.
class CertificateEnrolment : public ::testing::Test {
protected:
    BackendStandIn standIn;
    StoreOnStandIn rig{standIn};
    const std::string leaf = TestPki::shared().issueClientCert("device").certPem;  // ends with a line feed
    const std::string chain = TestPki::shared().clientCa().certPem();
};

TEST_F(CertificateEnrolment, ReplyShapesAndRefusals) {
    // Drops only the final line feed, to give a certificate whose END line would run into the
    // chain's BEGIN line if the two were simply joined.
    const std::string bareLeaf = leaf.substr(0, leaf.size() - 1);
    // Rows whose reply has no error_code still succeed, so the code is checked only when present.
    // The error_code 7 row also carries a certificate field, and its expected text shows that the
    // code decides before that field is looked at. The two rows that expect a re-login, status 401
    // and error_code 134, are also the ones that end signed out.
    const std::vector<Row> rows = {
        {"certificate and chain under data",
         Reply::json(200, json{{"error_code", 1}, {"data", {{"certificate", leaf}, {"ca_chain", chain}}}}.dump()), true,
         leaf + chain, ""},
        {"a line feed is added between a bare certificate and its chain",
         Reply::json(200, json{{"cert_pem", bareLeaf}, {"chain_pem", chain}}.dump()), true, bareLeaf + "\n" + chain, ""},
        {"cert_pem comes first", Reply::json(200, json{{"cert_pem", leaf}, {"certificate", "other"}}.dump()), true, leaf, ""},
        {"an empty cert_pem is passed over", Reply::json(200, json{{"cert_pem", ""}, {"certificate", leaf}}.dump()), true,
         leaf, ""},
        {"not PEM", Reply::json(200, json{{"certificate", "hello"}}.dump()), false, "",
         "certificate field in enroll response is not PEM encoded"},
        {"no certificate", Reply::json(200, R"({"error_code":1,"data":{"x":1}})"), false, "",
         "no certificate field found in enroll response (looked for certificate_pem/certificate/cert_pem/... at top level "
         "and under 'data')"},
        {"status 401", Reply::text(401, "denied"), false, "", "server returned status code: 401 - Unauthorized, body: denied",
         1, false},
        {"the body excerpt is cut at 512 bytes", Reply::text(500, std::string(600, 'e')), false, "",
         "server returned status code: 500 - Internal Server Error, body: " + std::string(512, 'e')},
        {"error_code 134", Reply::json(200, R"({"error_code":134})"), false, "", "error_code from enroll response json: 134", 1,
         false},
        {"error_code 7", Reply::json(200, R"({"error_code":7,"certificate":"x"})"), false, "",
         "error_code from enroll response json: 7"},
        {"a 200 that is not JSON", Reply::text(200, "<html>"), false, "",
         "enroll response is not valid JSON: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
         "while parsing value - invalid literal (status 200, 6 bytes)"},
        {"a 200 nested past the cap", Reply::json(200, deeplyNested()), false, "",
         "enroll response is nested deeper than 64 levels (status 200, 200000 bytes)"},
        {"a 200 past the size cap", Reply::pattern(9u * 1024 * 1024, "application/json"), false, "",
         "enroll response is too large: more than 8388608 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The 401 and 134 rows sign the store out, and a signed-out store sends nothing, so each
        // row has to start signed in again.
        rig.store.updateLoginSuccess(true);
        rig.journal.clear();
        standIn.on("POST", kRoute, row.reply);

        const Outcome outcome = enroll(rig.store);

        EXPECT_EQ(outcome.ok, row.ok);
        EXPECT_EQ(outcome.certificate, row.certificate);
        EXPECT_EQ(outcome.error, row.error);
        // The journal was cleared for this row, so the count covers this reply alone.
        EXPECT_EQ(rig.journal.count("re_login"), row.reLogins);
        EXPECT_EQ(rig.store.isLoginSuccess(), row.signedInAfter);
    }
}

TEST_F(CertificateEnrolment, ARealRequestIsSignedWithinTheSession) {
    const CsrAndKey request = makeCertificateRequest("device-1");
    // The handler signs whatever request arrives in the body, so the test passes only if the PEM
    // text survives the JSON round trip intact. The changed cookie in the reply lets the test see
    // that the session takes it over.
    standIn.on("POST", kRoute, BackendStandIn::Handler([](const RecordedRequest& received) {
                   const std::string csr = json::parse(received.body).at("csr_pem");
                   return Reply::json(200, json{{"error_code", 1}, {"cert_pem", TestPki::shared().signClientRequest(csr)}}.dump())
                       .withHeader("Set-Cookie", "sid=AFTER-ENROL");
               }));

    const Outcome outcome = enroll(rig.store, request.csrPem);

    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcome.error, "");
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // check.
    EXPECT_EQ(outcome.certificate.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    const auto received = standIn.requestsTo("POST", kRoute).at(0);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside the initialiser would otherwise split the macro argument.
    EXPECT_EQ(received.body, (json{{"csr_pem", request.csrPem}}.dump()));
    EXPECT_EQ(received.header("Authorization").value_or(""), std::string("Bearer ") + kToken);
    EXPECT_EQ(received.header("Cookie").value_or(""), kCookie);
    EXPECT_EQ(received.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(rig.store.getCookies(), "sid=AFTER-ENROL");

    // A reply without Set-Cookie keeps the cookie.
    standIn.on("POST", kRoute, Reply::json(200, json{{"certificate", leaf}}.dump()));
    EXPECT_TRUE(enroll(rig.store).ok);
    EXPECT_EQ(rig.store.getCookies(), "sid=AFTER-ENROL");
}

TEST_F(CertificateEnrolment, NothingIsSentWithoutASessionAnEmptyRequestOrAnOversizedBody) {
    // A reply that would succeed is in place from the start, so the zero count further down comes
    // from the store's own refusals and not from a missing route.
    standIn.on("POST", kRoute, Reply::json(200, json{{"certificate", leaf}}.dump()));
    rig.store.updateLoginSuccess(false);
    Outcome outcome = enroll(rig.store);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.certificate, "");
    EXPECT_EQ(outcome.error,
              "login session not established yet \xE2\x80\x94 enroll-certificate needs the user-login cookie + bearer token");

    // Signed in again, so that the refusals below come from the request text and not from the
    // session.
    rig.store.updateLoginSuccess(true);
    EXPECT_EQ(enroll(rig.store, "").error, "csr_pem is empty");

    // {"csr_pem":"..."} is 14 bytes around the request.
    EXPECT_EQ(enroll(rig.store, std::string(16384 - 14 + 1, 'A')).error, "request body exceeds 16 KiB limit (16385 bytes)");
    EXPECT_EQ(standIn.countTo("POST", kRoute), 0u);

    // With 16370 letters the body is exactly 16384 bytes, so the limit itself is still allowed.
    EXPECT_TRUE(enroll(rig.store, std::string(16384 - 14, 'A')).ok);
    EXPECT_EQ(standIn.requestsTo("POST", kRoute).at(0).body.size(), 16384u);
}

TEST_F(CertificateEnrolment, TheFallbackAddressIsTriedOnceWhenTheDomainGivesNoResponse) {
    StoreOnStandIn unreachable(standIn, "127.0.0.1", {{"backend.test", "127.0.0.2"}});
    standIn.on("POST", kRoute, Reply::json(200, json{{"certificate", leaf}}.dump()));
    CapturedLog log(LOGGER);

    EXPECT_TRUE(enroll(unreachable.store).ok);
    EXPECT_EQ(log.count("Enroll cert: DNS resolution failed, retrying with server IP: [127.0.0.1]"), 1u);

    // Here the domain and the fallback address both lead nowhere, so the second failure must be
    // reported instead of tried again.
    StoreOnStandIn nowhere(standIn, "127.0.0.3", {{"backend.test", "127.0.0.2"}});
    const Outcome outcome = enroll(nowhere.store);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, "no response from server (domain and fallback IP both failed)");
    // The single request is the one from the first store's fallback; the second store added none.
    EXPECT_EQ(standIn.countTo("POST", kRoute), 1u);
}

// The certificate step of a cycle fails on a reply that is not JSON; the cycle goes on.
TEST_F(CertificateEnrolment, ANonJsonReplyFailsTheCertificateStepAndTheCycleGoesOn) {
    // Puts the real enrolment call in place of the recorded certificate step, so that its error
    // text travels through the cycle as it would in use. The certificate itself is dropped.
    rig.services->checkAndRenewCertificate = [this](std::string& error) {
        std::string certificate;
        return rig.store.enrollCertificateApi("-----BEGIN CERTIFICATE REQUEST-----\n", certificate, error);
    };
    standIn.on("POST", kRoute, Reply::text(200, "not json"));
    standIn.on("POST", "/zephapp/get-config", Reply::json(200, R"({"error_code":2})"));
    CapturedLog log(LOGGER);

    rig.store.runGetConfigCycle();

    // The text stops after the fixed part of the message, so the parser's own wording is not
    // pinned here.
    EXPECT_EQ(log.count("[error] Client certificate check/renew failed! msg: [enroll response is not valid JSON: "), 1u);
    // The configuration request comes after the certificate step, so its arrival proves that the
    // failed step did not end the cycle.
    EXPECT_EQ(standIn.countTo("POST", "/zephapp/get-config"), 1u);
}

}  // namespace
}  // namespace zeph::testing
