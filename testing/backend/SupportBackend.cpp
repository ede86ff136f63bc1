#include "SupportBackend.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <optional>
#include <set>
#include <variant>

namespace zeph::testing {

using nlohmann::json;

namespace {

constexpr const char* kRepliesSuffix = "/replies";
constexpr size_t kImageMax = 10485760;
constexpr size_t kVideoMax = 52428800;

std::string hex(const unsigned char* bytes, size_t count) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

std::string newUuid() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    unsigned char bytes[16];
    {
        std::lock_guard lock(mutex);
        for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    const std::string digits = hex(bytes, sizeof bytes);
    return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) + "-" +
           digits.substr(20);
}

bool isUuid(const json& value) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Reply coded(int status, int code, json data = nullptr) { return supportRefusal(status, code, std::move(data)); }

// The media type the bytes themselves have, or "" when they are none of the five.
std::string typeOfBytes(const std::string& bytes) {
    const auto starts = [&](std::string_view magic) { return bytes.compare(0, magic.size(), magic) == 0; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WEBP") == 0) return "image/webp";
    if (bytes.size() >= 8 && bytes.compare(4, 4, "ftyp") == 0) return "video/mp4";
    if (starts("\x1A\x45\xDF\xA3")) return "video/webm";
    return "";
}

std::string kindOf(const std::string& mime) { return mime.rfind("video/", 0) == 0 ? "video" : "image"; }

// The boundary of a "multipart/form-data; boundary=..." content type, or "".
std::string boundaryOf(const std::string& contentType) {
    if (contentType.rfind("multipart/form-data", 0) != 0) return "";
    const auto at = contentType.find("boundary=");
    if (at == std::string::npos) return "";
    std::string boundary = contentType.substr(at + 9);
    if (const auto end = boundary.find(';'); end != std::string::npos) boundary.resize(end);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    return boundary;
}

struct Part {
    std::string disposition;
    std::string contentType;
    std::string bytes;
};

// Exactly one part between the opening and closing boundary lines, or nothing.
std::optional<Part> onePart(const std::string& body, const std::string& boundary) {
    const std::string open = "--" + boundary + "\r\n";
    const std::string close = "\r\n--" + boundary + "--\r\n";
    if (body.size() < open.size() + close.size() || body.compare(0, open.size(), open) != 0 ||
        body.compare(body.size() - close.size(), close.size(), close) != 0) {
        return std::nullopt;
    }
    const auto headersEnd = body.find("\r\n\r\n", open.size());
    if (headersEnd == std::string::npos || headersEnd + 4 > body.size() - close.size()) return std::nullopt;
    Part part;
    size_t line = open.size();
    while (line < headersEnd) {
        const auto end = body.find("\r\n", line);
        const std::string text = body.substr(line, end - line);
        const auto colon = text.find(':');
        if (colon != std::string::npos) {
            std::string name = text.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            std::string value = text.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (name == "content-disposition") part.disposition = value;
            if (name == "content-type") part.contentType = value;
        }
        line = end + 2;
    }
    part.bytes = body.substr(headersEnd + 4, body.size() - close.size() - headersEnd - 4);
    // A second boundary inside would be a second part.
    if (part.bytes.find("\r\n--" + boundary) != std::string::npos) return std::nullopt;
    return part;
}

}  // namespace

Reply supportRefusal(int status, int code, json data) {
    json body{{"code", code}, {"message", "refused"}};
    if (!data.is_null()) body["data"] = std::move(data);
    return Reply::json(status, body.dump());
}

std::string supportTime(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];  // room for any int the fields can hold, so the compiler sees no cut
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string supportSha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex(digest, sizeof digest);
}

// An HTTP date: "Fri, 18 Dec 2026 11:48:19 GMT".
static std::string httpDate(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday, kMonths[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

struct SupportBackend::State {
    struct Upload {
        json attachment;
        std::string bytes;
        std::chrono::system_clock::time_point expiresAt;
        bool used = false;
    };
    struct Ticket {
        json record;  // as listed
        std::string clientRef;
        json request;  // the create body, for duplicates
        std::map<std::string, json> repliesByRef;  // client_ref -> message
    };

    mutable std::mutex mutex;
    std::map<SupportRoute, std::deque<Reply>> queued;
    std::map<SupportRoute, int> stallAfterHandling;
    std::map<SupportRoute, int> holdNth;  // the route's request of that number (from 1) is held unhandled
    std::map<SupportRoute, size_t> counts;
    std::vector<SupportLogEntry> log;
    std::map<std::string, Ticket> tickets;
    std::vector<std::string> order;  // ticket ids by creation
    std::map<std::string, std::string> byClientRef;
    std::map<std::string, Upload> uploads;
    std::vector<std::string> uploadOrder;
    std::int64_t rev = 0;
    std::int64_t nextMessageId = 1;
    size_t pageSize = 50;
    bool resetNext = false;
    SupportRangeMode rangeMode = SupportRangeMode::honour;
    std::chrono::seconds lifetime{3600};
    struct AdminReply {
        std::string ticketId;
        std::string body;
        json attachments;
    };
    std::optional<AdminReply> afterListing;

    std::optional<Reply> takeQueued(SupportRoute route, const RecordedRequest& request) {
        ++counts[route];
        SupportLogEntry entry{request.method, request.path, request.query, request.headers, request.bodyLength,
                              supportSha256(request.body)};
        log.push_back(std::move(entry));
        auto& waiting = queued[route];
        if (waiting.empty()) return std::nullopt;
        Reply reply = std::move(waiting.front());
        waiting.pop_front();
        return reply;
    }

    void touch(Ticket& ticket) {
        ticket.record["rev"] = ++rev;
        ticket.record["updated_at"] = supportTime(std::chrono::system_clock::now());
        ticket.record["message_count"] = ticket.record["messages"].size();
    }

    json message(const std::string& kind, const std::string& author, const std::optional<std::string>& body, json attachments,
                 const std::string& createdAt) {
        json entry{{"id", nextMessageId++}, {"kind", kind}, {"author_type", author}, {"created_at", createdAt}};
        if (body) entry["body"] = *body;
        entry["attachments"] = std::move(attachments);
        return entry;
    }

    void adminReply(const std::string& ticketId, const std::string& body, json attachments) {
        Ticket& ticket = tickets.at(ticketId);
        json entry = message("reply", "admin", body, std::move(attachments), supportTime(std::chrono::system_clock::now()));
        entry["author_name"] = "Alex from IT";
        ticket.record["messages"].push_back(std::move(entry));
        touch(ticket);
    }

    Ticket& newTicket(const std::string& subject, const std::string& category, const std::string& description) {
        const std::string id = newUuid();
        const std::string now = supportTime(std::chrono::system_clock::now());
        Ticket& ticket = tickets[id];
        ticket.record = json{{"id", id},
                             {"category", category},
                             {"subject", subject},
                             {"description", description},
                             {"status", "open"},
                             {"rev", 0},
                             {"created_at", now},
                             {"updated_at", now},
                             {"message_count", 0},
                             {"messages_truncated", false},
                             {"messages", json::array()}};
        order.push_back(id);
        return ticket;
    }

    // The uploads named by `ids`: their JSON, or the 409 naming the positions that are not held.
    std::variant<json, Reply> takeUploads(const json& ids) {
        json attachments = json::array();
        json errors = json::array();
        const auto now = std::chrono::system_clock::now();
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto found = ids[i].is_string() ? uploads.find(ids[i].get<std::string>()) : uploads.end();
            if (found == uploads.end() || found->second.used || found->second.expiresAt <= now) {
                errors.push_back({{"path", "attachment_ids[" + std::to_string(i) + "]"}});
            } else {
                attachments.push_back(found->second.attachment);
            }
        }
        if (!errors.empty()) return coded(409, 333, json{{"errors", errors}});
        for (const json& id : ids) uploads[id.get<std::string>()].used = true;
        return attachments;
    }

    Reply list(const RecordedRequest& request) {
        std::int64_t since = 0;
        if (const auto text = request.param("since")) since = std::stoll(*text);
        bool reset = false;
        if (resetNext) {
            resetNext = false;
            reset = true;
            since = 0;
        }
        std::vector<const Ticket*> newer;
        for (const auto& [id, ticket] : tickets) {
            if (ticket.record["rev"].get<std::int64_t>() > since) newer.push_back(&ticket);
        }
        std::sort(newer.begin(), newer.end(), [](const Ticket* a, const Ticket* b) { return a->record["rev"] < b->record["rev"]; });
        const bool more = newer.size() > pageSize;
        if (more) newer.resize(pageSize);
        json page = json::array();
        for (const Ticket* ticket : newer) page.push_back(ticket->record);
        const std::int64_t pageRev = more ? newer.back()->record["rev"].get<std::int64_t>() : rev;
        return Reply::json(200, json{{"support_rev", pageRev}, {"reset", reset}, {"has_more", more}, {"tickets", page}}.dump());
    }

    Reply create(const RecordedRequest& request) {
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object()) return coded(400, 327, json{{"errors", json::array({{{"path", ""}}})}});
        json errors = json::array();
        static const std::set<std::string> kCategories{"laptop", "software", "access", "network", "security", "other"};
        if (!body.contains("category") || !body["category"].is_string() || !kCategories.count(body["category"].get<std::string>())) {
            errors.push_back({{"path", "/category"}});
        }
        if (!body.contains("subject") || !body["subject"].is_string() || body["subject"].get<std::string>().empty()) {
            errors.push_back({{"path", "/subject"}});
        }
        if (!body.contains("description") || !body["description"].is_string()) errors.push_back({{"path", "/description"}});
        if (!body.contains("client_ref") || !isUuid(body["client_ref"])) errors.push_back({{"path", "/client_ref"}});
        if (!errors.empty()) return coded(400, 327, json{{"errors", errors}});

        const std::string clientRef = body["client_ref"].get<std::string>();
        if (const auto known = byClientRef.find(clientRef); known != byClientRef.end()) {
            const Ticket& ticket = tickets.at(known->second);
            if (ticket.request != body) return coded(409, 329);
            return Reply::json(200, json{{"ticket", ticket.record}, {"duplicate", true}, {"support_rev", rev}}.dump());
        }
        json attachments = json::array();
        if (body.contains("attachment_ids")) {
            auto taken = takeUploads(body["attachment_ids"]);
            if (auto* refusal = std::get_if<Reply>(&taken)) return *refusal;
            attachments = std::get<json>(taken);
        }
        Ticket& ticket = newTicket(body["subject"].get<std::string>(), body["category"].get<std::string>(),
                                   body["description"].get<std::string>());
        ticket.clientRef = clientRef;
        ticket.request = body;
        if (!attachments.empty()) {
            ticket.record["messages"].push_back(message("reply", "user", std::nullopt, attachments, ticket.record["created_at"].get<std::string>()));
        }
        touch(ticket);
        byClientRef[clientRef] = ticket.record["id"].get<std::string>();
        return Reply::json(201, json{{"ticket", ticket.record}, {"duplicate", false}, {"support_rev", rev}}.dump());
    }

    Reply reply(const RecordedRequest& request) {
        const std::string prefix = std::string(kSupportTicketsPath) + "/";
        const std::string& path = request.path;
        if (path.size() <= prefix.size() + std::char_traits<char>::length(kRepliesSuffix) || !path.ends_with(kRepliesSuffix)) {
            return coded(404, 326);
        }
        const std::string id = path.substr(prefix.size(), path.size() - prefix.size() - std::char_traits<char>::length(kRepliesSuffix));
        const auto found = tickets.find(id);
        if (found == tickets.end()) return coded(404, 326);
        Ticket& ticket = found->second;
        const json body = json::parse(request.body, nullptr, false);
        if (!body.is_object() || !body.contains("client_ref") || !isUuid(body["client_ref"])) {
            return coded(400, 327, json{{"errors", json::array({{{"path", "/client_ref"}}})}});
        }
        const std::string clientRef = body["client_ref"].get<std::string>();
        if (const auto known = ticket.repliesByRef.find(clientRef); known != ticket.repliesByRef.end()) {
            return Reply::json(200, json{{"message", known->second}, {"ticket", ticket.record}, {"duplicate", true}, {"support_rev", rev}}.dump());
        }
        if (ticket.record["status"] == "closed") return coded(409, 311);
        const bool hasBody = body.contains("body") && body["body"].is_string() && !body["body"].get<std::string>().empty();
        const bool hasFiles = body.contains("attachment_ids") && body["attachment_ids"].is_array() && !body["attachment_ids"].empty();
        if (!hasBody && !hasFiles) return coded(400, 327, json{{"errors", json::array({{{"path", "/body"}}})}});
        json attachments = json::array();
        if (hasFiles) {
            auto taken = takeUploads(body["attachment_ids"]);
            if (auto* refusal = std::get_if<Reply>(&taken)) return *refusal;
            attachments = std::get<json>(taken);
        }
        json entry = message("reply", "user", hasBody ? std::optional(body["body"].get<std::string>()) : std::nullopt, attachments,
                             supportTime(std::chrono::system_clock::now()));
        ticket.record["messages"].push_back(entry);
        ticket.repliesByRef[clientRef] = entry;
        touch(ticket);
        return Reply::json(201, json{{"message", entry}, {"ticket", ticket.record}, {"duplicate", false}, {"support_rev", rev}}.dump());
    }

    Reply upload(const RecordedRequest& request) {
        const std::string boundary = boundaryOf(request.header("Content-Type").value_or(""));
        if (boundary.empty()) return coded(400, 331);
        if (const auto declared = request.header("Content-Length"); !declared || std::stoull(*declared) != request.body.size()) {
            return coded(400, 331);
        }
        const auto part = onePart(request.body, boundary);
        if (!part || part->disposition.find("name=\"file\"") == std::string::npos) return coded(400, 331);
        const std::string mime = typeOfBytes(part->bytes);
        if (mime.empty() || mime != part->contentType) return coded(400, 331);
        if (part->bytes.size() > (kindOf(mime) == "video" ? kVideoMax : kImageMax)) return coded(413, 331);
        Upload held;
        held.attachment = json{{"id", newUuid()},          {"kind", kindOf(mime)}, {"mime", mime},
                               {"size", part->bytes.size()}, {"sha256", supportSha256(part->bytes)}};
        held.bytes = part->bytes;
        const auto now = std::chrono::system_clock::now();
        held.expiresAt = now + lifetime;
        const std::string id = held.attachment["id"].get<std::string>();
        const json answer{{"attachment", held.attachment}, {"expires_at", supportTime(held.expiresAt)}};
        uploads[id] = std::move(held);
        uploadOrder.push_back(id);
        // The service states its own clock: the hold is measured against it.
        return Reply::json(201, answer.dump()).withHeader("Date", httpDate(now));
    }

    Reply download(const RecordedRequest& request) {
        const std::string id = request.path.substr(std::char_traits<char>::length(kSupportAttachmentsPath) + 1);
        const auto found = uploads.find(id);
        if (found == uploads.end()) return coded(404, 332);
        const std::string& bytes = found->second.bytes;
        Reply reply;
        reply.contentType = "application/octet-stream";
        const auto range = request.header("range");
        if (!range || rangeMode == SupportRangeMode::ignore) {
            reply.body = bytes;
            return reply;
        }
        size_t from = 0;
        if (range->rfind("bytes=", 0) != 0 || range->back() != '-') return Reply::text(416, "bad range");
        from = std::stoull(range->substr(6, range->size() - 7));
        if (from >= bytes.size()) return coded(416, 332).withHeader("Content-Range", "bytes */" + std::to_string(bytes.size()));
        const size_t named = rangeMode == SupportRangeMode::wrongStart ? from + 1 : from;
        reply.status = 206;
        reply.body = bytes.substr(from);
        reply.withHeader("Content-Range", "bytes " + std::to_string(named) + "-" + std::to_string(bytes.size() - 1) + "/" +
                                              std::to_string(bytes.size()));
        return reply;
    }

    Reply remove(const RecordedRequest& request) {
        const std::string id = request.path.substr(std::char_traits<char>::length(kSupportAttachmentsPath) + 1);
        if (uploads.erase(id) == 0) return coded(404, 332);
        std::erase(uploadOrder, id);
        Reply reply = Reply::text(204, "");
        return reply;
    }

    Reply answer(SupportRoute route, const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        if (auto scripted = takeQueued(route, request)) return *scripted;
        if (int& nth = holdNth[route]; nth > 0 && --nth == 0) return Reply::stalled();
        Reply answered = handle(route, request);
        if (int& stalls = stallAfterHandling[route]; stalls > 0) {
            --stalls;
            answered.stall = true;
        }
        return answered;
    }

    Reply handle(SupportRoute route, const RecordedRequest& request) {
        switch (route) {
            case SupportRoute::list: return list(request);
            case SupportRoute::create: return create(request);
            case SupportRoute::reply: return reply(request);
            case SupportRoute::upload: return upload(request);
            case SupportRoute::download: return download(request);
            case SupportRoute::remove: return remove(request);
        }
        return Reply::text(500, "unknown route");
    }
};

SupportBackend::SupportBackend(BackendStandIn& server) : state_(std::make_shared<State>()) {
    const auto state = state_;
    const auto route = [state](SupportRoute which) {
        return BackendStandIn::Handler([state, which](const RecordedRequest& request) {
            Reply answered = state->answer(which, request);
            if (which == SupportRoute::list) {
                std::lock_guard lock(state->mutex);
                if (state->afterListing) {
                    const State::AdminReply reply = std::move(*state->afterListing);
                    state->afterListing.reset();
                    state->adminReply(reply.ticketId, reply.body, reply.attachments);
                }
            }
            return answered;
        });
    };
    const std::string tickets = kSupportTicketsPath;
    const std::string attachments = kSupportAttachmentsPath;
    server.on("GET", tickets, route(SupportRoute::list));
    server.on("POST", tickets, route(SupportRoute::create));
    server.onPrefix("POST", tickets + "/", route(SupportRoute::reply));
    server.on("POST", attachments, route(SupportRoute::upload));
    server.onPrefix("GET", attachments + "/", route(SupportRoute::download));
    server.onPrefix("DELETE", attachments + "/", route(SupportRoute::remove));
}

void SupportBackend::queue(SupportRoute route, Reply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queued[route].push_back(std::move(reply));
}

void SupportBackend::stallAfterHandling(SupportRoute route, int requests) {
    std::lock_guard lock(state_->mutex);
    state_->stallAfterHandling[route] = requests;
}

void SupportBackend::holdRequest(SupportRoute route, int nth) {
    std::lock_guard lock(state_->mutex);
    state_->holdNth[route] = nth;
}

void SupportBackend::setPageSize(size_t tickets) {
    std::lock_guard lock(state_->mutex);
    state_->pageSize = std::max<size_t>(tickets, 1);
}

void SupportBackend::resetNextList() {
    std::lock_guard lock(state_->mutex);
    state_->resetNext = true;
}

void SupportBackend::setRangeMode(SupportRangeMode mode) {
    std::lock_guard lock(state_->mutex);
    state_->rangeMode = mode;
}

void SupportBackend::setUploadLifetime(std::chrono::seconds lifetime) {
    std::lock_guard lock(state_->mutex);
    state_->lifetime = lifetime;
}

void SupportBackend::expireUploads() {
    std::lock_guard lock(state_->mutex);
    const auto past = std::chrono::system_clock::now() - std::chrono::seconds(1);
    for (auto& [id, upload] : state_->uploads) upload.expiresAt = past;
}

std::string SupportBackend::addTicket(const std::string& subject, const std::string& status, const std::string& description) {
    std::lock_guard lock(state_->mutex);
    State::Ticket& ticket = state_->newTicket(subject, "other", description);
    ticket.record["status"] = status;
    state_->touch(ticket);
    return ticket.record["id"].get<std::string>();
}

void SupportBackend::addAdminReply(const std::string& ticketId, const std::string& body, json attachments) {
    std::lock_guard lock(state_->mutex);
    state_->adminReply(ticketId, body, std::move(attachments));
}

void SupportBackend::addAdminReplyAfterNextListing(const std::string& ticketId, const std::string& body, json attachments) {
    std::lock_guard lock(state_->mutex);
    state_->afterListing = State::AdminReply{ticketId, body, std::move(attachments)};
}

void SupportBackend::setStatus(const std::string& ticketId, const std::string& status) {
    std::lock_guard lock(state_->mutex);
    State::Ticket& ticket = state_->tickets.at(ticketId);
    json entry{{"id", state_->nextMessageId++},
               {"kind", "status"},
               {"status_from", ticket.record["status"]},
               {"status_to", status},
               {"created_at", supportTime(std::chrono::system_clock::now())}};
    ticket.record["status"] = status;
    ticket.record["messages"].push_back(std::move(entry));
    state_->touch(ticket);
}

json SupportBackend::putAttachment(const std::string& mime, std::string bytes) {
    std::lock_guard lock(state_->mutex);
    State::Upload held;
    held.attachment = json{{"id", newUuid()}, {"kind", kindOf(mime)}, {"mime", mime}, {"size", bytes.size()}, {"sha256", supportSha256(bytes)}};
    held.bytes = std::move(bytes);
    held.expiresAt = std::chrono::system_clock::now() + state_->lifetime;
    held.used = true;
    const json attachment = held.attachment;
    const std::string id = attachment["id"].get<std::string>();
    state_->uploads[id] = std::move(held);
    state_->uploadOrder.push_back(id);
    return attachment;
}

std::vector<json> SupportBackend::tickets() const {
    std::lock_guard lock(state_->mutex);
    std::vector<json> listed;
    for (const auto& [id, ticket] : state_->tickets) listed.push_back(ticket.record);
    std::sort(listed.begin(), listed.end(), [](const json& a, const json& b) { return a["rev"] < b["rev"]; });
    return listed;
}

std::optional<json> SupportBackend::ticket(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->tickets.find(id);
    if (found == state_->tickets.end()) return std::nullopt;
    return found->second.record;
}

std::int64_t SupportBackend::supportRev() const {
    std::lock_guard lock(state_->mutex);
    return state_->rev;
}

std::vector<std::string> SupportBackend::heldUploads() const {
    std::lock_guard lock(state_->mutex);
    return state_->uploadOrder;
}

std::optional<std::string> SupportBackend::uploadBytes(const std::string& id) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->uploads.find(id);
    if (found == state_->uploads.end()) return std::nullopt;
    return found->second.bytes;
}

std::vector<SupportLogEntry> SupportBackend::log() const {
    std::lock_guard lock(state_->mutex);
    return state_->log;
}

size_t SupportBackend::count(SupportRoute route) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->counts.find(route);
    return found == state_->counts.end() ? 0 : found->second;
}

}  // namespace zeph::testing
