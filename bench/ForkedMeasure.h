#pragma once
// Measures in a forked child, so that what one benchmark does to the heap (its peak, its
// fragmentation) neither shows in nor comes from the others. `measure` runs in the child and
// returns its figures; the parent gets them back, or nothing when the child could not be made or
// gave no answer (the benchmark then skips with an error).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <optional>

namespace zeph::bench {

template <std::size_t N, typename Measure>
std::optional<std::array<double, N>> measureInChild(Measure measure) {
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(channel[0]);
        const std::array<double, N> figures = measure();
        [[maybe_unused]] const auto written = ::write(channel[1], figures.data(), sizeof figures);
        ::_exit(0);
    }
    ::close(channel[1]);
    std::array<double, N> figures{};
    const auto got = ::read(channel[0], figures.data(), sizeof figures);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != static_cast<ssize_t>(sizeof figures)) return std::nullopt;
    return figures;
}

}  // namespace zeph::bench
