/*
 * Reads one event from its JSON text in a single forward pass, without building a document for the
 * whole row, provided the text is in a narrow compact form. readPlainEvent checks size and
 * nesting, then drives one Cursor through exactObject, which matches keys and calls back a small
 * reader for each member. The readers share the cursor's position and report success as a bool.
 * The first failure ends the attempt without rewinding, and the caller gets nullopt, which leaves
 * the row to the full document reader.
 */
#include "proto/PlainEventReader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "coreUtility/BoundedJson.h"
#include "proto/JsonDepth.h"

namespace Edr {

namespace {

// A forward reader over the text; every step says whether the text still has the plain form.
class Cursor {
public:
    // Holds a view and copies nothing, so the row text must outlive the cursor and the views that
    // plainText gives out.
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }

    // On a mismatch or at the end of the text the position does not move, so exactObject can probe
    // for a comma and then for a closing brace.
    bool eat(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // A text of printable ASCII without escapes: its bytes are its value.
    bool plainText(std::string_view& out) {
        if (!eat('"')) return false;
        const std::size_t start = at_;
        for (; at_ < text_.size(); ++at_) {
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                out = text_.substr(start, at_ - start);
                ++at_;
                return true;
            }
            // A backslash would need decoding and a byte from 0x80 up a UTF-8 check, so such texts
            // are left to the document reader. Raw control characters are not allowed in JSON
            // texts at all.
            if (byte < 0x20 || byte >= 0x80 || byte == '\\') return false;
        }
        return false;
    }

    // A whole number as JSON writes it, within the 64-bit range the parser keeps as an integer,
    // cast to Int as the document reader casts it.
    template <typename Int>
    bool whole(Int& out) {
        const bool negative = eat('-');
        const std::size_t start = at_;
        std::uint64_t magnitude = 0;
        for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_) {
            const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
            // Tests before multiplying, as the product could wrap. The maximum is
            // 18446744073709551615: after 1844674407370955161 a digit 5 gives a limit of
            // 1844674407370955161 and passes, while a digit 6 gives a limit one lower and is
            // refused.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
            magnitude = magnitude * 10 + digit;
        }
        const std::size_t digits = at_ - start;
        // `0` passes; `007`, a lone `-` and a missing number do not, in line with the JSON
        // grammar.
        if (digits == 0 || (digits > 1 && text_[start] == '0')) return false;
        // For 1.5 or 1e3 the digits read so far are not the whole value, so the number is refused
        // rather than cut short.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) return false;
        if (negative) {
            constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
            if (magnitude > kMinMagnitude) return false;
            // The magnitude 9223372036854775808 is handled apart, because it does not fit
            // std::int64_t as a positive number; any smaller one can be converted and negated.
            const std::int64_t value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                                  : -static_cast<std::int64_t>(magnitude);
            out = static_cast<Int>(value);
        } else {
            out = static_cast<Int>(magnitude);
        }
        return true;
    }

    // Does not look at what follows the word: `truex` is refused later, when exactObject finds
    // neither a comma nor a brace. Near the end of the text substr returns a shorter piece, which
    // simply does not match.
    bool boolean(bool& out) {
        if (text_.substr(at_, 4) == "true") {
            at_ += 4;
            out = true;
            return true;
        }
        if (text_.substr(at_, 5) == "false") {
            at_ += 5;
            out = false;
            return true;
        }
        return false;
    }

    // Any JSON value, handed to the JSON library: it may hold escapes, any text, any number.
    bool anyValue(nlohmann::json& out) {
        const std::size_t start = at_;
        if (!skipValue()) return false;
        try {
            // The library gets only the piece that was cut out and judges its syntax. Its
            // exception becomes false, so malformed JSON takes the same way out as any other
            // departure from the plain form.
            out = nlohmann::json::parse(text_.substr(start, at_ - start));
        } catch (const nlohmann::json::exception&) {
            return false;
        }
        return true;
    }

private:
    // Past one value: nested brackets counted, texts skipped with their escapes. The library
    // then checks what was skipped.
    bool skipValue() {
        // Commas end the value only at depth 0. In `{"a":[1,2]},` the depth goes 1, 2, 1, 0, the
        // comma between 1 and 2 is passed over, and the scan stops at the last comma. The kinds of
        // bracket are not matched, so `[}` gets through here and fails in the library.
        std::size_t depth = 0;
        do {
            if (at_ >= text_.size()) return false;
            const char c = text_[at_];
            if (c == '"') {
                for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                    // Steps over the escaped character, so an escaped quote does not end the text.
                    // A backslash at the very end moves at_ past the end, which the >= test below
                    // catches.
                    if (text_[at_] == '\\') ++at_;
                }
                if (at_ >= text_.size()) return false;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // Reached when a closing bracket stands where the value should begin, as in
                // `"extra":}`.
                if (depth == 0) return false;
                --depth;
            }
            ++at_;
        } while (depth > 0 || (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '}' && text_[at_] != ']'));
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

// Copies the bytes, so the event does not refer to the row text after the read.
bool text(Cursor& c, std::string& out) {
    std::string_view value;
    if (!c.plainText(value)) return false;
    out.assign(value);
    return true;
}

// An object whose members are exactly `keys`, each once, in any order; `member(index)` reads
// the value of keys[index]. A missing, unknown or repeated key leaves the plain form: the
// document reader would fill defaults, ignore it or keep the last one.
template <std::size_t N, typename Member>
bool exactObject(Cursor& c, const std::array<std::string_view, N>& keys, Member member) {
    // The last line shifts a 64-bit one by N, which would be undefined for 64.
    static_assert(N < 64);
    if (!c.eat('{')) return false;
    std::uint64_t seen = 0;
    if (!c.eat('}')) {
        do {
            std::string_view key;
            // A comma must be followed by another key, so `{"pid":1,}` fails here for want of a
            // quote.
            if (!c.plainText(key) || !c.eat(':')) return false;
            std::size_t index = 0;
            while (index < N && keys[index] != key) ++index;
            if (index == N || (seen >> index) & 1u) return false;
            seen |= std::uint64_t{1} << index;
            if (!member(index)) return false;
        } while (c.eat(','));
        if (!c.eat('}')) return false;
    }
    // One bit per key: with three keys the full mask is 8 - 1 = 7, and an object with only the
    // first two gives 3 and is refused. An empty object gives 0.
    return seen == (std::uint64_t{1} << N) - 1;
}

bool header(Cursor& c, Header& h) {
    // A key's place in this list is the case number in the switch below, so inserting a key shifts
    // the cases after it. The default label takes the last key. The other readers here pair keys
    // and cases the same way.
    static constexpr std::array<std::string_view, 17> kKeys = {
        "agent_uid", "disposition_id", "endpoint",    "event_uid",      "hostname",  "is_notify",
        "is_report", "matched_rule",   "maximum_matches", "org_id",     "platform",  "severity_id",
        "status_id", "telemetry_info", "time_unix_ms", "user_id",       "user_name"};
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return text(c, h.agent_uid);
            case 1: return c.whole(h.disposition_id);
            case 2: return text(c, h.endpoint);
            case 3: return text(c, h.event_uid);
            case 4: return text(c, h.hostname);
            case 5: return c.boolean(h.is_notify);
            case 6: return c.boolean(h.is_report);
            case 7: return text(c, h.matched_rule);
            case 8: return c.whole(h.maximum_matches);
            case 9: return text(c, h.org_id);
            case 10: return text(c, h.platform);
            case 11: return c.whole(h.severity_id);
            case 12: return c.whole(h.status_id);
            case 13: return c.anyValue(h.telemetry_info);
            case 14: return c.whole(h.time_unix_ms);
            case 15: return text(c, h.user_id);
            default: return text(c, h.user_name);
        }
    });
}

bool app(Cursor& c, qorv::_FILEINFO& a) {
    static constexpr std::array<std::string_view, 9> kKeys = {
        "companyName", "fileExt",       "fileLen",     "fileName",         "filePath",
        "fileSizeInBytes", "lastWriteTime", "productName", "productVersionNum"};
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return text(c, a.companyName);
            case 1: return text(c, a.fileExt);
            case 2: return c.whole(a.fileLen);
            case 3: return text(c, a.fileName);
            case 4: return text(c, a.filePath);
            case 5: return c.whole(a.fileSizeInBytes);
            case 6: return c.whole(a.lastWriteTime);
            case 7: return text(c, a.productName);
            default: return text(c, a.productVersionNum);
        }
    });
}

// parentCmdLine, userName and parentUserName have no key here. A row carrying one of them is
// refused for an unknown key, and an accepted event keeps their defaults.
bool process(Cursor& c, Process::Details& d) {
    static constexpr std::array<std::string_view, 7> kKeys = {"appInfo",       "cmdLine",   "createdTime", "eventType",
                                                              "parentAppInfo", "parentPid", "pid"};
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return app(c, d.appInfo);
            case 1: return text(c, d.cmdLine);
            case 2: return c.whole(d.createdTime);
            case 3: return c.whole(d.eventType);
            case 4: return app(c, d.parentAppInfo);
            case 5: return c.whole(d.parentPid);
            default: return c.whole(d.pid);
        }
    });
}

bool node(Cursor& c, Network::Node& n) {
    static constexpr std::array<std::string_view, 3> kKeys = {"domain", "ip", "port"};
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return text(c, n.domain);
            case 1: return text(c, n.ip);
            default: return c.whole(n.port);
        }
    });
}

// Strict at each level: a row lacking just packets_out is refused as a whole. As with processes,
// userName has no key, so a row that has it goes to the document reader.
bool network(Cursor& c, Network::Details& d) {
    static constexpr std::array<std::string_view, 3> kKeys = {"appInfo", "eventType", "info"};
    static constexpr std::array<std::string_view, 4> kInfoKeys = {"connection", "dst", "src", "traffic"};
    static constexpr std::array<std::string_view, 1> kConnectionKeys = {"protocol"};
    static constexpr std::array<std::string_view, 4> kTrafficKeys = {"bytes_in", "bytes_out", "packets_in",
                                                                     "packets_out"};
    Network::NetworkInfo& info = d.info;
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            case 0: return app(c, d.appInfo);
            case 1: return c.whole(d.eventType);
            default:
                return exactObject(c, kInfoKeys, [&](std::size_t j) {
                    switch (j) {
                        case 0:
                            // With a single key the index can only be 0, so the lambda ignores it.
                            return exactObject(c, kConnectionKeys,
                                               [&](std::size_t) { return text(c, info.connection.protocol); });
                        case 1: return node(c, info.dst);
                        case 2: return node(c, info.src);
                        default:
                            return exactObject(c, kTrafficKeys, [&](std::size_t k) {
                                switch (k) {
                                    case 0: return c.whole(info.traffic.bytes_in);
                                    case 1: return c.whole(info.traffic.bytes_out);
                                    case 2: return c.whole(info.traffic.packets_in);
                                    default: return c.whole(info.traffic.packets_out);
                                }
                            });
                    }
                });
        }
    });
}

bool logLine(Cursor& c, LogCollector::Details& d) {
    static constexpr std::array<std::string_view, 4> kKeys = {"extra", "location", "message", "source"};
    return exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            // May hold any JSON, escapes included, unlike the location and message beside it,
            // which must be plain texts.
            case 0: return c.anyValue(d.extra);
            case 1: return text(c, d.location);
            case 2: return text(c, d.message);
            default: return c.whole(d.source);
        }
    });
}

// The payload the category selects, for the categories read here.
bool payload(Cursor& c, std::int32_t category, Payload& out) {
    switch (category) {
        // emplace first switches the variant to the wanted type, and the reader then fills that
        // object in place. If reading fails, readPlainEvent drops the half-filled event.
        case 1: return process(c, out.emplace<Process::Details>());
        case 3: return network(c, out.emplace<Network::Details>());
        case 7: return logLine(c, out.emplace<LogCollector::Details>());
        // The remaining categories are refused however plain their text is.
        default: return false;
    }
}

}  // namespace

// An empty result means only that the row is not in the plain form, not that it is invalid.
std::optional<Event> readPlainEvent(std::string_view rowText) {
    // The document reader refuses these; so does this one, leaving the verdict to it.
    if (rowText.size() > boundedJson::Limits{}.maxBytes ||
        boundedJson::nestingDepth(rowText, false, kSpoolRowMaxDepth) > kSpoolRowMaxDepth) {
        return std::nullopt;
    }
    Cursor c(rowText);
    Event event;
    static constexpr std::array<std::string_view, 3> kKeys = {"category", "header", "payload"};
    bool haveCategory = false;
    const bool plain = exactObject(c, kKeys, [&](std::size_t i) {
        switch (i) {
            // The flag is set only once the number has been read. A row with the payload ahead of
            // the category is refused, while the header may stand anywhere.
            case 0: return haveCategory = c.whole(event.category);
            case 1: return header(c, event.header);
            default: {
                // The payload's kind follows the category, which the writer puts first.
                if (!haveCategory) return false;
                return payload(c, event.category, event.payload);
            }
        }
    });
    // Text after the closing brace, even a newline, also sends the row to the document reader.
    if (!plain || !c.atEnd()) return std::nullopt;
    return event;
}

}  // namespace Edr
