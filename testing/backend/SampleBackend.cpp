#include "SampleBackend.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "TestPki.h"

namespace zeph::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUploadRoutes[] = {
    "/zephapp/report-data",
    "/zephapp/visit-data",
    "/zephapp/endpoint/disk-recovery-keys",
    "/zephapp/endpoint/installed-apps",
};

std::string utcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

// The backend's answer to an enrolment request: the client CA signs the request for a year. A
// body without a request that verifies gets 400.
Reply enrolmentReply(const RecordedRequest& request) {
    try {
        const nlohmann::json body = nlohmann::json::parse(request.body);
        const std::string certificate = TestPki::shared().signClientRequest(body.at("csr_pem").get<std::string>());
        return Reply::json(200, nlohmann::json{{"error_code", 1}, {"certificate", certificate}}.dump());
    } catch (const std::exception& e) {
        return Reply::json(400, nlohmann::json{{"error_code", 0}, {"message", e.what()}}.dump());
    }
}

}  // namespace

std::string md5OfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

namespace {

// A fresh 32-byte key in base64, the form WireGuard keys take; made for this run only.
std::string runKey() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof(raw)) != 1) throw std::runtime_error("no random bytes for a sample key");
    unsigned char text[45];
    const int length = EVP_EncodeBlock(text, raw, sizeof(raw));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

}  // namespace

SampleBackend::SampleBackend(std::string sampleDir, std::string host)
    : sampleDir_(std::move(sampleDir)), host_(std::move(host)) {
    server_.on("POST", "/zephapp/get-config", [this](const RecordedRequest&) { return getConfigReply(); });
    for (const fs::directory_entry& entry : fs::directory_iterator(sampleDir_)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        server_.on("GET", "/files/" + name, Reply::file(entry.path().string(), "application/octet-stream"));
    }
    server_.on("POST", "/zephapp/enroll-certificate", enrolmentReply);
    for (const char* route : kUploadRoutes) server_.on("POST", route, Reply::json(200, R"({"error_code":1})"));
    const nlohmann::json session = {{"status_code", 200},         {"token", {{"access", kSampleAccessToken}}},
                                    {"username", kSampleUserName}, {"organization_id", 1001},
                                    {"user_id", 2002}};
    server_.on("POST", "/zephapp/user-login",
               Reply::json(200, session.dump()).withHeader("Set-Cookie", kSampleSessionCookie).withHeader("Set-Cookie", kSampleCsrfCookie));
    // The gateway's one-time-code page: it takes the code at once and moves on to the verified
    // address, as a user finishing the sign-in would.
    const auto page = [](std::string body) {
        Reply reply = Reply::text(200, std::move(body));
        reply.contentType = "text/html; charset=utf-8";
        return reply;
    };
    server_.on("GET", "/gateway/otp",
               page("<!doctype html><title>One-time code</title><p>Code accepted.</p>"
                    "<script>location.replace('/gateway/otp/done?verified=true')</script>"));
    server_.on("GET", "/gateway/otp/done", page("<!doctype html><title>Verified</title><p>Verified.</p>"));
    // The tray app's tunnel address allocation, with keys made for this run (never real ones).
    const nlohmann::json allocation = {{"config",
                                        {{"ip", kSampleTunnelAddress},
                                         {"private_key", runKey()},
                                         {"preshared_key", runKey()},
                                         {"server_public_key", runKey()},
                                         {"endpoint", kSampleTunnelEndpoint},
                                         {"dns_servers", "10.66.0.1"},
                                         {"allowed_ips", "10.66.0.0/16"}}}};
    server_.on("POST", "/ipam/allocateIp", Reply::json(200, allocation.dump()));
    FeedPage welcome;
    welcome.rev = 1;
    // One notice and one poll, so a run shows both kinds arriving in the tray app's inbox.
    const nlohmann::json question = {{"id", "q1"}, {"qtype", "yes_no"}, {"prompt", "Did you lock your screen today?"}};
    const nlohmann::json poll = {{"campaign_id", "sample-screen-lock"},
                                 {"render_spec",
                                  {{"id", "sample-screen-lock"},
                                   {"rev", 1},
                                   {"type", "poll"},
                                   {"title", "A quick question"},
                                   {"body_md", "One question about your screen lock."},
                                   {"questions", nlohmann::json::array({question})}}},
                                 {"trust", nlohmann::json::object()},
                                 {"delivery", {{"snooze_count", 0}}}};
    welcome.campaigns = {noticeCampaign("sample-welcome", 1, "Welcome to Varn"), poll};
    welcome.nextPollS = 60;
    campaigns_.setPages({welcome});

    // One request of the sample user; IT answers it with a picture of the printer's panel once
    // the request has been listed.
    sampleTicket_ = support_.addTicket("The printer on floor 3 jams", "open",
                                       "Every second page jams in the printer by the kitchen on floor 3.");
    std::ifstream picture(ZEPH_SAMPLE_SUPPORT_PICTURE, std::ios::binary);
    std::string pictureBytes{std::istreambuf_iterator<char>(picture), {}};
    if (pictureBytes.empty()) throw std::runtime_error("the sample support picture could not be read: " ZEPH_SAMPLE_SUPPORT_PICTURE);
    nlohmann::json attachment = support_.putAttachment("image/png", std::move(pictureBytes));
    attachment["width"] = 480;
    attachment["height"] = 270;
    support_.addAdminReplyAfterNextListing(
        sampleTicket_, "Thanks for the report. The panel shows a paper jam in tray 2: open it and take the paper out.",
        nlohmann::json::array({attachment}));
}

void SampleBackend::answerSampleRequestAgain() {
    support_.addAdminReplyAfterNextListing(sampleTicket_, "Did that clear it? Reply here if the panel still shows the error.");
}

std::string SampleBackend::baseUrl() const { return "https://" + host_ + ":" + std::to_string(port()); }

Reply SampleBackend::getConfigReply() const {
    nlohmann::json files = nlohmann::json::object();
    for (const fs::directory_entry& entry : fs::directory_iterator(sampleDir_)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        files[name] = {{"url", baseUrl() + "/files/" + name}, {"md5", md5OfFile(entry.path().string())}};
    }
    const nlohmann::json reply = {
        {"error_code", 1},
        {"manifest-data", {{"type", 1}, {"files", files}, {"current_time", utcNowText()}, {"timezone", "Asia/Kolkata"}}},
    };
    return Reply::json(200, reply.dump()).withHeader("Set-Cookie", "session=sample-session-cookie; Path=/; Secure");
}

std::string SampleBackend::serverConfigJson() const {
    const nlohmann::json config = {
        {"server_address", baseUrl()},
        {"server_ip", "127.0.0.1"},
        {"server_domain", host_},
        {"fallback_server_ip", "127.0.0.1"},
        {"server_port", port()},
        {"api_connection_timeout", 10},
        {"app_version", ZEPH_PROJECT_VERSION},
        {"os", "macOS"},
        {"os_version", "14.2"},
        {"environment", "development"},
    };
    return config.dump(4) + "\n";
}

}  // namespace zeph::testing
