#include "proto/EventUid.h"

#include <charconv>
#include <chrono>

namespace Edr {

namespace {

void appendHex(std::string& out, std::uint64_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;  // lowercase, no zeros ahead
    out.append(digits, end);
}

}  // namespace

std::string EventUidGenerator::next() {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto micros = duration_cast<microseconds>(clock_.wallNow().time_since_epoch()).count();
    // Ids only need to differ, not to order other memory.
    const std::uint64_t count = counter_.fetch_add(1, std::memory_order_relaxed);
    std::string id = "evt-";
    appendHex(id, static_cast<std::uint64_t>(micros) * 1000u);
    id += '-';
    appendHex(id, count);
    return id;
}

std::string generateEventUid() {
    static EventUidGenerator generator;
    return generator.next();
}

}  // namespace Edr
