/*
 * Sends one JSON body to the backend and turns the answer into a verdict on the rows sent.
 * postJson checks the address, takes a client from the factory, sets verification and time limits
 * on it and fills an UploadOutcome. The verdict then depends on gotResponse and status alone.
 */
#include "notifier/BackendUploader.h"

#include <httplib.h>

#include <boost/algorithm/string/predicate.hpp>

#include <string_view>

#include "TlsTrust.h"
#include "log.h"

namespace notifier_upload {
namespace {

constexpr const char* kHiddenValue = "<hidden>";
constexpr std::string_view kHttpsScheme = "https://";

// The HTTP library knows the scheme in lower case only.
std::string withLowerCaseScheme(const std::string& httpsAddress) {
    return std::string(kHttpsScheme) + httpsAddress.substr(kHttpsScheme.size());
}

}  // namespace

HttpClientFactory daemonClientFactory() {
    // The environment is read once, when the factory is made; later clients reuse the captured
    // root.
    return [extraRoot = tlsTrust::extraRootFromEnvironment()](const std::string& baseUrl) {
        auto client = std::make_unique<httplib::Client>(baseUrl);
        // Without a store of our own the library loads the system's default trust store.
        if (!extraRoot.empty()) {
            // The client takes ownership of the store, hence release(). A null store leaves the
            // library's default in place.
            if (auto store = tlsTrust::systemRootsAnd(extraRoot)) client->set_ca_cert_store(store.release());
        }
        return client;
    };
}

UploadVerdict UploadOutcome::verdict() const {
    // Checked first because status is still 0 when no answer came.
    if (!gotResponse) return UploadVerdict::TryLater;
    switch (status) {
        case 200:
            return UploadVerdict::Accepted;
        case 400:
        case 422:
            return UploadVerdict::RefusesRows;
        case 413:
            return UploadVerdict::TooLarge;
        default:
            return UploadVerdict::TryLater;
    }
}

bool isHttpsAddress(const std::string& baseUrl) {
    return baseUrl.size() > kHttpsScheme.size() &&
           boost::algorithm::istarts_with(baseUrl, kHttpsScheme);
}

// The request is left unnamed: nothing from it can reach the log line.
std::string loggableHeaderLines(const UploadRequest&) {
    return std::string("Authorization: ") + kHiddenValue + "\nContent-Type: application/json\nCookie: " + kHiddenValue +
           "\n";
}

UploadOutcome postJson(const HttpClientFactory& clients, const UploadLimits& limits, const UploadRequest& request) {
    UploadOutcome outcome;
    if (!isHttpsAddress(request.baseUrl)) {
        outcome.refusedAddress = true;
        LOG_ERROR(LOGGER, "Upload to [{}{}] refused: the backend address is not https", request.baseUrl, request.route);
        return outcome;
    }
    // An empty factory gives a null client, reported below as an error outcome.
    std::unique_ptr<httplib::Client> client = clients ? clients(withLowerCaseScheme(request.baseUrl)) : nullptr;
    if (!client || !client->is_valid()) {
        outcome.error = static_cast<int>(httplib::Error::Unknown);
        return outcome;
    }
    client->enable_server_certificate_verification(true);
    client->set_connection_timeout(limits.connect);
    client->set_read_timeout(limits.read);
    client->set_write_timeout(limits.write);

    const httplib::Headers headers{{"Authorization", "Bearer " + request.token}, {"Cookie", request.cookies}};
    // The content type goes with the body; the library writes the header once.
    const httplib::Result result = client->Post(request.route, headers, request.body, "application/json");
    // Taken on transport failures such as a refused connection or a timeout. A 500 is still a
    // response and goes on below.
    if (!result) {
        outcome.error = static_cast<int>(result.error());
        return outcome;
    }
    outcome.gotResponse = true;
    outcome.status = result->status;
    outcome.body = result->body;
    return outcome;
}

std::string statusText(const UploadOutcome& outcome, const std::string& noResponse) {
    return outcome.gotResponse ? std::to_string(outcome.status) : noResponse;
}

}  // namespace notifier_upload
