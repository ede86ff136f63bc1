#pragma once
// A sample organisation served by the backend stand-in: get-config answers with a type-1
// manifest listing every file of a sample folder (with its MD5 and a download address on this
// server), the files themselves, the incident, event, recovery-key and installed-apps uploads
// accepted with 200, enrolment requests signed by the client CA of TestPki::shared(), and the
// tray app's sign-in answered with a sample session (whatever key it sends), and its tunnel
// address allocation answered with keys made for the run, and its campaign feed holding one
// welcome notice (reports are taken), and its support routes holding one request of the sample
// user, which IT answers with a picture right after the first listing (so that a client that
// listed it once learns of the answer at its next listing). Used by the run script and the
// whole-process tests.

#include <memory>
#include <string>

#include "BackendStandIn.h"
#include "CampaignBackend.h"
#include "SupportBackend.h"

namespace zeph::testing {

// The sample session of the sign-in route.
inline constexpr const char* kSampleAccessToken = "sample-session-access-token";
inline constexpr const char* kSampleUserName = "sample.user@example.test";
// Its two Set-Cookie headers, and the one text the app makes of them.
inline constexpr const char* kSampleSessionCookie = "usersessionid=sample-session; Path=/";
inline constexpr const char* kSampleCsrfCookie = "csrftoken=sample-csrf";
inline constexpr const char* kSampleCookies = "usersessionid=sample-session; Path=/; csrftoken=sample-csrf";
// The tunnel allocation's address and gateway.
inline constexpr const char* kSampleTunnelAddress = "10.66.0.2/32";
inline constexpr const char* kSampleTunnelEndpoint = "gateway.sample.test:51820";

class SampleBackend {
public:
    // Serves the files of `sampleDir`; `host` is the name clients use in URLs (it must be one the
    // server certificate carries: backend.test, localhost or 127.0.0.1).
    SampleBackend(std::string sampleDir, std::string host);

    BackendStandIn& server() { return server_; }
    // The campaign routes (the welcome notice and poll unless a test sets its own pages).
    CampaignBackend& campaigns() { return campaigns_; }
    int port() const { return server_.port(); }
    std::string baseUrl() const;

    // The serverConfig.json a daemon needs to talk to this backend.
    std::string serverConfigJson() const;

    SupportBackend& support() { return support_; }
    // The sample request's id.
    const std::string& sampleTicket() const { return sampleTicket_; }
    // IT writes on the sample request once more, right after the next listing.
    void answerSampleRequestAgain();

private:
    Reply getConfigReply() const;

    std::string sampleDir_;
    std::string host_;
    BackendStandIn server_;
    CampaignBackend campaigns_{server_};
    SupportBackend support_{server_};
    std::string sampleTicket_;
};

// Lower-case hexadecimal MD5 of a file's bytes; empty when it cannot be read.
std::string md5OfFile(const std::string& path);

}  // namespace zeph::testing
