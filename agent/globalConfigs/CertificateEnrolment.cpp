// The certificate enrolment request: the client-certificate manager's one backend call, made
// within the signed-in session.

#include <initializer_list>
#include <string>

#include "coreUtility/BoundedJson.h"
#include "coreUtility/LogExcerpt.h"
#include "globalConfigs.h"
#include "globalConfigs/BackendHttps.h"
#include "globalConfigs/JsonText.h"
#include "globalConfigs/LoopServices.h"
#include "log.h"
#include "varn/ErrorReporting.h"

namespace {

// Measured on the serialized JSON, not on the CSR alone: each line break of the PEM text is
// escaped and counts as two bytes.
constexpr std::size_t kMaxBodyBytes = 16384;
constexpr std::size_t kBodyExcerptBytes = 512;
// The order decides: when a reply carries several of these members, the first one listed here with
// a non-empty text is taken.
const std::initializer_list<const char*> certKeys = {"cert_pem",        "certificate_pem", "certificate",       "cert",
                                                     "client_cert_pem", "signed_cert_pem", "signed_certificate"};
const std::initializer_list<const char*> chainKeys = {"ca_chain_pem", "chain_pem", "ca_pem", "ca_chain", "intermediate_pem"};

using coreUtility::logExcerpt;
using jsonText::compact;

// No reply of this call comes near the get-config reply's cap.
constexpr boundedJson::Limits kReplyLimits{boundedJson::kConfigReplyMaxBytes, boundedJson::kDefaultMaxDepth, false};

// The value of the first listed member that is a non-empty string; empty when none is.
std::string firstNonEmptyText(const json& object, std::initializer_list<const char*> names) {
    if (!object.is_object()) return {};
    for (const char* name : names) {
        const auto found = object.find(name);
        // The type is tested before the reference is taken, because asking a number or null for a
        // string reference throws. A member that is present but empty or of another type does not
        // end the search.
        if (found != object.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return {};
}

}  // namespace

// Runs as a chain of checks that each return false with a reason in the error text. The
// certificate output is cleared first and filled only near the end, so after a failure it is
// empty, not a leftover of an earlier call. The session, the CSR and the body size are checked
// before anything is sent.
bool GlobalConfigs::enrollCertificateApi(const std::string& csrPem, std::string& certificatePem, std::string& error) {
    certificatePem.clear();
    error.clear();
    const LoopServices& services = loopServices();

    if (!isLoginSuccess()) {
        error = "login session not established yet \xE2\x80\x94 enroll-certificate needs the user-login cookie + bearer token";
        return false;
    }
    if (csrPem.empty()) {
        error = "csr_pem is empty";
        return false;
    }
    const std::string body = compact(json{{"csr_pem", csrPem}});
    if (body.size() > kMaxBodyBytes) {
        error = "request body exceeds 16 KiB limit (" + std::to_string(body.size()) + " bytes)";
        return false;
    }

    const backendHttps::HeaderList headers = backendHttps::sessionHeaders(getAccessToken(), getCookies());
    const std::string path = getEnrollCertApiPath();
    LOG_INFO(LOGGER, "-------------- Enroll certificate Api calling ---------------\nPath: [{}], BodyBytes: [{}]", path,
             body.size());

    const backendHttps::Reply reply = backendHttps::postWithFallback({getServerDomain(), getServerPort(), getFallbackServerIp()},
                                                                     services.tls, path, headers, body, "Enroll cert: ",
                                                                     kReplyLimits.maxBytes);
    if (!reply.responded) {
        error = "no response from server (domain and fallback IP both failed)";
        varn::sentryRequestResult("enroll-certificate", 0, "no-response");
        return false;
    }

    if (reply.status != 200) {
        error = "server returned status code: " + std::to_string(reply.status) + " - " + reply.reason +
                ", body: " + reply.body.substr(0, kBodyExcerptBytes);
        varn::sentryRequestResult("enroll-certificate", reply.status, "none");
        // The session flag drops before the notice goes out, so a sign-in that answers the notice
        // is not overwritten by a late reset. Other statuses leave the session as it is.
        if (reply.status == 401) {
            updateLoginSuccess(false);
            services.notifyToReLogin();
        }
        return false;
    }

    // Stored before the body is looked at, so a renewed cookie is kept even when the body is then
    // refused. A reply without one leaves the stored cookie alone.
    if (!reply.firstSetCookie.empty()) updateCookies(reply.firstSetCookie);

    // The reply may hold a credential: a refusal says where it failed, never what it held.
    json response;
    // Stays false for an oversized body as well, so both kinds of unusable reply leave through the
    // same exit below.
    bool parsed = false;
    if (reply.bodyTooLarge) {
        error = "enroll response is too large: more than " + std::to_string(kReplyLimits.maxBytes) + " bytes";
    } else {
        LOG_INFO(LOGGER, "Data fetched from enroll certificate Api: [{}]", logExcerpt(reply.body));
        parsed = boundedJson::parse(reply.body, kReplyLimits, "enroll response", response, error);
        if (!parsed) error += " (status 200, " + std::to_string(reply.body.size()) + " bytes)";
    }
    if (!parsed) {
        varn::sentryRequestResult("enroll-certificate", 200, "parse-error");
        return false;
    }
    const bool hasCode = response.is_object() && response.contains("error_code");
    const json code = hasCode ? response.at("error_code") : json();
    varn::sentryRequestResult("enroll-certificate", 200, hasCode ? logExcerpt(compact(code)) : std::string("none"));
    // The code is optional here: a reply without one goes on to the certificate search. When
    // present it must be the number 1; the text "1" is refused.
    if (hasCode && !(code.is_number() && code == 1)) {
        // Code 134 inside a status 200 reply ends the session just as status 401 does above.
        if (code.is_number() && code == 134) {
            updateLoginSuccess(false);
            services.notifyToReLogin();
        }
        error = "error_code from enroll response json: " + logExcerpt(compact(code));
        return false;
    }

    std::string certificate = firstNonEmptyText(response, certKeys);
    std::string chain = firstNonEmptyText(response, chainKeys);
    // Searched only when the top level has no certificate. The chain is then replaced too, even by
    // an empty text, so that both parts come from the same object: a chain at the top level is
    // dropped when the certificate lies under "data".
    if (certificate.empty() && response.is_object()) {
        const auto data = response.find("data");
        if (data != response.end() && data->is_object()) {
            certificate = firstNonEmptyText(*data, certKeys);
            chain = firstNonEmptyText(*data, chainKeys);
        }
    }
    if (certificate.empty()) {
        error =
            "no certificate field found in enroll response (looked for certificate_pem/certificate/cert_pem/... at top "
            "level and under 'data')";
        return false;
    }
    certificatePem = certificate;
    if (!chain.empty()) {
        // Without the line break the END line of the certificate and the BEGIN line of the chain
        // would run together and spoil the PEM text. The last character exists because an empty
        // certificate has returned above.
        if (certificatePem.back() != '\n') certificatePem += '\n';
        certificatePem += chain;
    }
    // Looks only for the marker, anywhere in the joined text; the certificate itself is not
    // decoded here.
    if (certificatePem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        error = "certificate field in enroll response is not PEM encoded";
        certificatePem.clear();
        return false;
    }
    return true;
}
