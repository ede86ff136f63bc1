#pragma once
// The support routes of the backend stand-in: an in-memory store of tickets, their messages and
// uploaded attachments behind the list, create, reply, upload, download and delete routes, with
// whole answers a test queues per route (any status, body code, retry_after_s, Retry-After,
// envelopes, non-JSON, stalls, a connection dropped after n bytes) put before the route's own
// logic, and a log of every support request (method, path, headers, body digest).
//
// The store behaves like the real service where the app relies on it: tickets carry revisions
// and the list pages by them; create and reply recognise a repeated client_ref and answer
// "duplicate"; an upload is a checked multipart body (boundary, one part named file, declared
// length, type of the bytes) held until the expiry the test sets; downloads serve real byte
// ranges unless a test says otherwise; a deleted upload is 404 from then on.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BackendStandIn.h"

namespace zeph::testing {

inline constexpr const char* kSupportTicketsPath = "/zephapp/support/tickets";
inline constexpr const char* kSupportAttachmentsPath = "/zephapp/support/attachments";

enum class SupportRoute { list, create, reply, upload, download, remove };

// How the download route answers a Range header.
enum class SupportRangeMode {
    honour,      // 206 with the bytes from the start asked for, 416 beyond the end
    ignore,      // 200 with the whole file
    wrongStart,  // 206 whose Content-Range names the next byte instead
};

struct SupportLogEntry {
    std::string method;
    std::string path;
    std::string query;
    HeaderList headers;
    size_t bodyLength = 0;
    std::string bodySha256;
};

// A refusal as the service words it: {"code": code, "message": ..., "data": data}.
Reply supportRefusal(int status, int code, nlohmann::json data = nullptr);
// A time as the service writes it: UTC, milliseconds, "Z".
std::string supportTime(std::chrono::system_clock::time_point at);
// Lower-case hex SHA-256.
std::string supportSha256(const std::string& bytes);

class SupportBackend {
public:
    explicit SupportBackend(BackendStandIn& server);
    SupportBackend(const SupportBackend&) = delete;
    SupportBackend& operator=(const SupportBackend&) = delete;

    // Answered, one each in order, to the route's next requests before its own logic.
    void queue(SupportRoute route, Reply reply);

    // The route's next `requests` requests are handled (the store changes) but their answers are
    // held until the stand-in releases its stalled answers: an answer lost after the work was done.
    void stallAfterHandling(SupportRoute route, int requests = 1);

    // The route's `nth` next request (counting from 1) is held unanswered and unhandled until the
    // stand-in releases its stalled answers; the ones before it are handled as usual.
    void holdRequest(SupportRoute route, int nth);

    // Listing: tickets per page (default 50); the next listing starts from 0 with reset set.
    void setPageSize(size_t tickets);
    void resetNextList();
    // Downloads.
    void setRangeMode(SupportRangeMode mode);
    // Uploads are held until now + this (default one hour); `expireUploads` ends every hold now.
    void setUploadLifetime(std::chrono::seconds lifetime);
    void expireUploads();

    // The store, for tests to seed and inspect.
    std::string addTicket(const std::string& subject, const std::string& status = "open",
                          const std::string& description = "Seeded by the test.");
    // A reply by IT, with attachments made by `putAttachment`.
    void addAdminReply(const std::string& ticketId, const std::string& body, nlohmann::json attachments = nlohmann::json::array());
    void setStatus(const std::string& ticketId, const std::string& status);
    // An attachment as if uploaded earlier and sent; answers its JSON.
    nlohmann::json putAttachment(const std::string& mime, std::string bytes);
    std::vector<nlohmann::json> tickets() const;  // as listed, by revision
    std::optional<nlohmann::json> ticket(const std::string& id) const;
    std::int64_t supportRev() const;
    std::vector<std::string> heldUploads() const;  // ids, in upload order
    std::optional<std::string> uploadBytes(const std::string& id) const;

    // The same reply by IT, added right after the next listing was answered: news that reach a
    // client only at its following listing.
    void addAdminReplyAfterNextListing(const std::string& ticketId, const std::string& body,
                                       nlohmann::json attachments = nlohmann::json::array());

    std::vector<SupportLogEntry> log() const;
    size_t count(SupportRoute route) const;

private:
    struct State;  // shared with the routes, which may still run on server threads
    std::shared_ptr<State> state_;
};

}  // namespace zeph::testing
