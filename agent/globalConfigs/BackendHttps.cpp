/*
 * Sends a JSON POST to the backend over verified TLS and tries a second address when the first
 * attempt brings no response. The fallback function picks the first address from the host mapping,
 * or leaves it empty so that the domain is resolved, and hands each attempt to the same posting
 * function. Every attempt builds its own client, request and reply, so nothing carries over
 * between attempts. Callbacks fill the reply while it arrives, and the end of the attempt settles
 * it as too large, unanswered or answered.
 */
#include "globalConfigs/BackendHttps.h"

#include <httplib.h>
#include <strings.h>

#include <cstdint>

#include "TlsTrust.h"
#include "log.h"

namespace backendHttps {
namespace {

constexpr const char* kJson = "application/json";

bool sameName(const std::string& a, const char* b) { return ::strcasecmp(a.c_str(), b) == 0; }

// `connectAddress` empty: resolve the domain.
Reply post(const std::string& domain, int port, const std::string& connectAddress, const BackendTls& tls,
           const std::string& path, const HeaderList& headers, const std::string& body, std::size_t maxReplyBytes) {
    httplib::SSLClient client(domain, port);
    client.enable_server_certificate_verification(true);
    // A full CA path wins over the extra CA file. When neither is given, or the combined store
    // cannot be built, the client keeps its default roots with verification still on.
    if (!tls.caCertPath.empty()) {
        client.set_ca_cert_path(tls.caCertPath.c_str());
    } else if (!tls.extraCaCertPath.empty()) {
        // The client takes the store over.
        if (auto store = tlsTrust::systemRootsAnd(tls.extraCaCertPath)) client.set_ca_cert_store(store.release());
    }
    // The TLS name and the verified name stay `domain`; only the address connected to changes.
    if (!connectAddress.empty()) client.set_hostname_addr_map({{domain, connectAddress}});

    httplib::Request request;
    request.method = "POST";
    request.path = path;
    for (const auto& [name, value] : headers) {
        // The body type is set once below; header maps here allow duplicates, so copying the
        // caller's entry as well would send the header twice.
        if (sameName(name, "Content-Type")) continue;  // given with the body
        request.headers.emplace(name, value);
    }
    request.headers.emplace("Content-Type", kJson);
    request.body = body;

    // Status and headers arrive before the body; the body is taken only up to the cap, so an
    // endless or huge reply is never held in memory.
    Reply reply;
    request.response_handler = [&reply](const httplib::Response& response) {
        reply.status = response.status;
        reply.reason = response.reason;
        reply.firstSetCookie = response.get_header_value("Set-Cookie");
        return true;
    };
    request.content_receiver = [&reply, maxReplyBytes](const char* data, std::size_t length, std::uint64_t, std::uint64_t) {
        // Written as a subtraction so that a huge length cannot wrap a sum. The body never exceeds
        // the cap, so the difference stays at zero or more: with a cap of 100 and 90 bytes held, a
        // chunk of 10 is taken and one of 11 stops the transfer.
        if (length > maxReplyBytes - reply.body.size()) {
            reply.bodyTooLarge = true;
            return false;
        }
        reply.body.append(data, length);
        return true;
    };

    const httplib::Result result = client.send(request);
    // Must come before the check of the result: stopping the receiver makes the send itself fail,
    // and an oversized reply would otherwise pass for no response and be requested again from the
    // fallback address.
    if (reply.bodyTooLarge) {
        reply.responded = true;
        reply.body.clear();
        return reply;
    }
    if (!result) {
        // Clears the status, headers and partial body the callbacks may have stored before the
        // connection broke, so callers never see half a reply.
        reply = Reply{};
        reply.failure = httplib::to_string(result.error());
        return reply;
    }
    reply.responded = true;
    reply.status = result->status;
    reply.reason = result->reason;
    reply.firstSetCookie = result->get_header_value("Set-Cookie");
    return reply;
}

}  // namespace

HeaderList sessionHeaders(const std::string& accessToken, const std::string& cookies) {
    return {{"Authorization", "Bearer " + accessToken}, {"Cookie", cookies}, {"Content-Type", kJson}};
}

Reply postWithFallback(const Backend& backend, const BackendTls& tls, const std::string& path, const HeaderList& headers,
                       const std::string& body, std::string_view logPrefix, std::size_t maxReplyBytes) {
    const auto mapped = tls.hostAddresses.find(backend.domain);
    const std::string firstAddress = mapped == tls.hostAddresses.end() ? std::string() : mapped->second;
    Reply reply = post(backend.domain, backend.port, firstAddress, tls, path, headers, body, maxReplyBytes);
    // An error status such as 500 is a response too and ends the call here; only a failed exchange
    // leads to the second attempt.
    if (reply.responded) return reply;
    LOG_ERROR(LOGGER, "{}DNS resolution failed, retrying with server IP: [{}]", logPrefix, backend.fallbackAddress);
    // An empty fallback address makes this a second attempt by name resolution, since the posting
    // function then sets no address mapping.
    return post(backend.domain, backend.port, backend.fallbackAddress, tls, path, headers, body, maxReplyBytes);
}

std::string maskedHeaderLines(const HeaderList& headers) {
    std::string lines;
    for (const auto& [name, value] : headers) {
        // Header names are compared without regard to case, so "cookie" is masked like "Cookie".
        const bool secret = sameName(name, "Authorization") || sameName(name, "Cookie");
        lines += name + ": " + (secret ? std::string("<masked>") : value) + "\r\n";
    }
    return lines;
}

}  // namespace backendHttps
