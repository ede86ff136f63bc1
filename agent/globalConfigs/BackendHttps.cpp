#include "globalConfigs/BackendHttps.h"

#include <httplib.h>
#include <strings.h>

#include "TlsTrust.h"

namespace backendHttps {
namespace {

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

}  // namespace

Target domainTarget(const std::string& domain, int port, const BackendTls& tls) {
    Target target{domain, port, "", tls.caCertPath, tls.extraCaCertPath};
    if (const auto mapped = tls.hostAddresses.find(domain); mapped != tls.hostAddresses.end()) {
        target.connectAddress = mapped->second;
    }
    return target;
}

Target fallbackTarget(const std::string& domain, int port, const std::string& address, const BackendTls& tls) {
    return Target{domain, port, address, tls.caCertPath, tls.extraCaCertPath};
}

Reply post(const Target& target, const std::string& path, const HeaderList& headers, const std::string& body,
           const std::string& contentType) {
    httplib::SSLClient client(target.host, target.port);
    client.enable_server_certificate_verification(true);
    if (!target.caCertPath.empty()) {
        client.set_ca_cert_path(target.caCertPath.c_str());
    } else if (!target.extraCaCertPath.empty()) {
        // The client takes the store over.
        if (auto store = tlsTrust::systemRootsAnd(target.extraCaCertPath)) client.set_ca_cert_store(store.release());
    }
    // The TLS name and the verified name stay `host`; only the address connected to changes.
    if (!target.connectAddress.empty()) client.set_hostname_addr_map({{target.host, target.connectAddress}});

    httplib::Headers requestHeaders;
    for (const auto& [name, value] : headers) {
        if (sameName(name, "Content-Type")) continue;  // given with the body
        requestHeaders.emplace(name, value);
    }

    Reply reply;
    const httplib::Result result = client.Post(path.c_str(), requestHeaders, body, contentType.c_str());
    if (!result) {
        reply.failure = httplib::to_string(result.error());
        return reply;
    }
    reply.responded = true;
    reply.status = result->status;
    reply.reason = result->reason;
    reply.body = result->body;
    reply.firstSetCookie = result->get_header_value("Set-Cookie");
    return reply;
}

std::string maskedHeaderLines(const HeaderList& headers) {
    std::string lines;
    for (const auto& [name, value] : headers) {
        const bool secret = sameName(name, "Authorization") || sameName(name, "Cookie");
        lines += name + ": " + (secret ? std::string("<masked>") : value) + "\r\n";
    }
    return lines;
}

}  // namespace backendHttps
