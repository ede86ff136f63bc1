/*
 * Captures raw return addresses and turns them into text only when `lines()` is asked, so a trace
 * nobody reads costs no symbol lookup.
 */
#include "app/service/stack_trace.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

StackTrace StackTrace::here() {
    constexpr int kMaxFrames = 64;
    StackTrace stack;
    stack.frames_.resize(kMaxFrames);
    const int taken = ::backtrace(stack.frames_.data(), kMaxFrames);
    // A lone entry would be this function itself, so it counts as no stack; of 10 taken, 9 remain
    // after the erase.
    stack.frames_.resize(taken > 1 ? static_cast<std::size_t>(taken) : 0);
    if (!stack.frames_.empty()) stack.frames_.erase(stack.frames_.begin());  // this function
    return stack;
}

StackTrace StackTrace::fromText(const QString& text) {
    StackTrace stack;
    stack.textLines_ = text.split(u'\n');
    return stack;
}

QStringList StackTrace::lines() const {
    if (frames_.empty()) return textLines_;
    QStringList out;
    // backtrace_symbols returns one malloc'd block, so a single free releases it; on null each
    // frame prints as a hex address.
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size())),
                                                    std::free);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        out << (symbols ? QString::fromLocal8Bit(symbols.get()[i]) : QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(frames_[i]), 0, 16));
    }
    return out;
}
