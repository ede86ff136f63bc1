#pragma once
// The support stand-in in a process of its own, so that a benchmark's resident size and event
// loop are the app side's alone. Forked before the benchmark process starts any thread; it serves
// until this object is destroyed.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "SupportBackend.h"

class SupportStandInChild {
public:
    struct Served {
        int port = 0;
        std::string rootCaPem;
    };

    // `tickets` open tickets, each with one reply by IT, listed `pageSize` a page.
    explicit SupportStandInChild(int tickets = 0, std::size_t pageSize = 50) : tickets_(tickets), pageSize_(pageSize) {
        int report[2];
        if (::pipe(report) != 0 || ::pipe(hold_) != 0) return;
        child_ = ::fork();
        if (child_ < 0) return;
        if (child_ == 0) serve(report);
        ::close(report[1]);
        ::close(hold_[0]);
        std::string message;
        char buffer[4096];
        for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
        ::close(report[0]);
        if (const auto newline = message.find('\n'); newline != std::string::npos) {
            served_ = Served{std::stoi(message.substr(0, newline)), message.substr(newline + 1)};
        }
    }
    ~SupportStandInChild() {
        if (child_ <= 0) return;
        ::close(hold_[1]);
        ::waitpid(child_, nullptr, 0);
    }
    SupportStandInChild(const SupportStandInChild&) = delete;
    SupportStandInChild& operator=(const SupportStandInChild&) = delete;

    const std::optional<Served>& served() const { return served_; }

private:
    [[noreturn]] void serve(int report[2]) {
        ::close(report[0]);
        ::close(hold_[1]);
        zeph::testing::BackendOptions options;
        options.tcpNoDelay = true;
        options.ioTimeout = std::chrono::seconds(60);
        options.digestBodiesOver = 1 << 20;
        zeph::testing::BackendStandIn standIn(options);
        zeph::testing::SupportBackend support(standIn);
        support.setPageSize(pageSize_);
        for (int n = 0; n < tickets_; ++n) support.addAdminReply(support.addTicket("Ticket " + std::to_string(n)), "Looking into it.");
        const std::string message = std::to_string(standIn.port()) + "\n" + standIn.rootCaPem();
        [[maybe_unused]] auto written = ::write(report[1], message.data(), message.size());
        ::close(report[1]);
        char byte;
        while (::read(hold_[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }

    int tickets_ = 0;
    std::size_t pageSize_ = 50;
    int hold_[2] = {-1, -1};
    pid_t child_ = -1;
    std::optional<Served> served_;
};
