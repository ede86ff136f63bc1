#include "platform/signal/AlternateSignalStack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform {
namespace {

// Room for the crash handler's backtrace, the unwinder and a sanitizer's frames.
constexpr std::size_t kMinimumStackBytes = 64 * 1024;

struct Mapping {
    void* memory = nullptr;
    std::size_t bytes = 0;
    stack_t stack{};
};

// The stack with a guard page below it: a handler that overruns it faults instead of writing
// over other memory.
Mapping mapStack() {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const long systemMinimum = ::sysconf(_SC_SIGSTKSZ);
    std::size_t usable = std::max<std::size_t>(kMinimumStackBytes, systemMinimum > 0 ? 4 * systemMinimum : 0);
    usable = (usable + page - 1) / page * page;
    Mapping mapping;
    mapping.bytes = usable + page;
    void* memory = ::mmap(nullptr, mapping.bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return {};
    if (::mprotect(memory, page, PROT_NONE) != 0) {
        ::munmap(memory, mapping.bytes);
        return {};
    }
    mapping.memory = memory;
    mapping.stack.ss_sp = static_cast<char*>(memory) + page;
    mapping.stack.ss_size = usable;
    mapping.stack.ss_flags = 0;
    return mapping;
}

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
    Mapping mapping = mapStack();
    if (!mapping.memory) return;
    if (::sigaltstack(&mapping.stack, &previous_) != 0) {
        ::munmap(mapping.memory, mapping.bytes);
        return;
    }
    memory_ = mapping.memory;
    mappedBytes_ = mapping.bytes;
    stackBase_ = mapping.stack.ss_sp;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (!memory_) return;
    stack_t current{};
    // Never freed while a handler runs on it (or when that cannot be told): kept, not unmapped.
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK) != 0) return;
    if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_sp == stackBase_) {
        stack_t before = previous_;
        if ((before.ss_flags & SS_DISABLE) != 0) before = stack_t{.ss_sp = nullptr, .ss_flags = SS_DISABLE, .ss_size = 0};
        ::sigaltstack(&before, nullptr);
    }
    ::munmap(memory_, mappedBytes_);
}

bool installAlternateSignalStackForProcessLife() {
    Mapping mapping = mapStack();
    if (!mapping.memory) return false;
    if (::sigaltstack(&mapping.stack, nullptr) != 0) {
        ::munmap(mapping.memory, mapping.bytes);
        return false;
    }
    return true;
}

}  // namespace platform
