#include "coreUtility/BoundedJson.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace boundedJson {

std::size_t nestingDepth(std::string_view text, bool allowComments, std::size_t stopAbove) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            // Skip the string, escapes included; an unterminated one ends the scan.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) return deepest;
            }
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (allowComments && c == '/' && i + 1 < text.size()) {
            if (text[i + 1] == '/') {
                const std::size_t end = text.find('\n', i + 2);
                i = end == std::string_view::npos ? text.size() : end;
            } else if (text[i + 1] == '*') {
                const std::size_t end = text.find("*/", i + 2);
                i = end == std::string_view::npos ? text.size() : end + 1;
            }
        }
    }
    return deepest;
}

std::string withoutQuotedInput(std::string_view parserMessage) {
    // The parser quotes input after "; last read:" and, for a number that overflows, in quotes.
    std::size_t cut = std::min(parserMessage.find("; last read:"), parserMessage.find('\''));
    std::string_view kept = parserMessage.substr(0, cut);
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    return std::string(kept);
}

namespace {

// Builds an order-keeping tree exactly as the library's own reader does (a repeated key keeps
// its first place and takes the last value), but finds a repeated key through an index once an
// object has more than a few members: the library searches every earlier member for each key,
// so a large object costs it time quadratic in its size.
class OrderedTreeBuilder {
public:
    using Json = nlohmann::ordered_json;

    explicit OrderedTreeBuilder(Json& root) : root_(root) {}

    bool null() { return place(nullptr); }
    bool boolean(bool value) { return place(value); }
    bool number_integer(Json::number_integer_t value) { return place(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& /*text*/) { return place(value); }
    bool string(Json::string_t& value) { return place(std::move(value)); }
    bool binary(Json::binary_t& value) { return place(std::move(value)); }
    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(Json::string_t& key) {
        Open& object = open_.back();
        auto& members = object.node->get_ref<Json::object_t&>();
        const std::size_t at = object.find(members, key);
        if (at == members.size()) {
            members.emplace_back(std::move(key), nullptr);
            object.added(members.size());
        }
        member_ = &members.data()[at].second;
        return true;
    }
    template <typename Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& error) {
        throw error;
    }

private:
    // An open object or array. An object of many members indexes them: open addressing over
    // their places (slot = place + 1, 0 free), rebuilt as it fills to half.
    struct Open {
        static constexpr std::size_t kIndexedFrom = 16;  // below this a search is cheaper

        Json* node = nullptr;
        std::vector<std::uint32_t> slots;
        std::size_t freeSlot = 0;  // where the key last not found would go

        // The place of `key` among `members`, or their count when it is new.
        std::size_t find(const Json::object_t& members, const std::string& key) {
            if (members.size() < kIndexedFrom) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members.data()[i].first == key) return i;
                }
                return members.size();
            }
            if (slots.size() < 2 * (members.size() + 1)) reindex(members);
            const std::size_t mask = slots.size() - 1;
            for (std::size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
                if (slots[i] == 0) {
                    freeSlot = i;
                    return members.size();
                }
                if (members.data()[slots[i] - 1].first == key) return slots[i] - 1;
            }
        }
        void added(std::size_t count) {
            if (!slots.empty()) slots[freeSlot] = static_cast<std::uint32_t>(count);
        }
        void reindex(const Json::object_t& members) {
            std::size_t capacity = 64;
            while (capacity < 4 * members.size()) capacity *= 2;
            slots.assign(capacity, 0);
            const std::size_t mask = capacity - 1;
            for (std::size_t place = 0; place < members.size(); ++place) {
                std::size_t i = std::hash<std::string_view>{}(members.data()[place].first) & mask;
                while (slots[i] != 0) i = (i + 1) & mask;
                slots[i] = static_cast<std::uint32_t>(place + 1);
            }
        }
    };

    template <typename Value>
    Json* store(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back().node;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }
    template <typename Value>
    bool place(Value&& value) {
        store(std::forward<Value>(value));
        return true;
    }
    bool open(Json::value_t kind) {
        Open opened;
        opened.node = store(kind);
        open_.push_back(std::move(opened));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    // The open containers, innermost last; each lies in its parent, which gains no member or
    // element while it is open, so the pointers hold.
    std::vector<Open> open_;
    Json* member_ = nullptr;  // the value of the key just read
};

template <typename Json>
Json parseText(std::string_view text, bool allowComments) {
    if constexpr (std::is_same_v<Json, nlohmann::ordered_json>) {
        Json parsed;
        OrderedTreeBuilder builder(parsed);
        // Every handler answers true or throws, so the reader never stops short without an error.
        Json::sax_parse(text, &builder, Json::input_format_t::json, true, allowComments);
        return parsed;
    } else {
        return Json::parse(text, nullptr, true, allowComments);
    }
}

template <typename Json>
bool parseChecked(std::string_view text, const Limits& limits, Json& out, Refusal& refusal) {
    if (text.size() > limits.maxBytes) {
        refusal = {Refusal::Kind::TooLarge, "too large: " + std::to_string(text.size()) + " bytes, at most " +
                                                std::to_string(limits.maxBytes) + " are accepted"};
        return false;
    }
    if (nestingDepth(text, limits.allowComments, limits.maxDepth) > limits.maxDepth) {
        refusal = {Refusal::Kind::TooDeep, "nested deeper than " + std::to_string(limits.maxDepth) + " levels"};
        return false;
    }
    try {
        Json parsed = parseText<Json>(text, limits.allowComments);
        out = std::move(parsed);
        return true;
    } catch (const nlohmann::json::parse_error& e) {
        refusal = {Refusal::Kind::Invalid, withoutQuotedInput(e.what()), e.byte};
        return false;
    } catch (const nlohmann::json::exception& e) {
        refusal = {Refusal::Kind::Invalid, withoutQuotedInput(e.what())};
        return false;
    }
}

}  // namespace

bool parse(std::string_view text, const Limits& limits, nlohmann::json& out, Refusal& refusal) {
    return parseChecked(text, limits, out, refusal);
}

bool parse(std::string_view text, const Limits& limits, nlohmann::ordered_json& out, Refusal& refusal) {
    return parseChecked(text, limits, out, refusal);
}

bool parse(std::string_view text, const Limits& limits, std::string_view source, nlohmann::json& out,
           std::string& error) {
    Refusal refusal;
    if (parse(text, limits, out, refusal)) return true;
    error = std::string(source) + (refusal.kind == Refusal::Kind::Invalid ? " is not valid JSON: " : " is ") +
            refusal.detail;
    return false;
}

}  // namespace boundedJson
