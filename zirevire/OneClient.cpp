/*
 * Waits on a listening socket until a deadline, then accepts one client and sends it one message.
 * serveOneClient holds the wait loop and calls sendToClient only once poll reports the listener
 * ready, so accept is not reached on a timeout. Both print their outcome and return false on
 * failure, and neither closes the listening descriptor.
 */
#include "OneClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "Console.h"
#include "platform/io/FileDescriptor.h"

namespace zirevire {
namespace {

bool sendToClient(int listenFd, const std::string& text) {
    platform::FileDescriptor client(::accept(listenFd, nullptr, nullptr));
    if (!client.valid()) {
        // Saved first because printing may change errno.
        const int error = errno;
        printLine("Error: Failed to accept a client connection - " + systemErrorText(error));
        return false;
    }
    printLine("Client connection accepted.");
    // MSG_NOSIGNAL: a client that already hung up must fail the send, not kill the caller
    // with SIGPIPE.
    const ssize_t sent = ::send(client.get(), text.c_str(), text.size() + 1, MSG_NOSIGNAL);
    const bool ok = sent >= 0;
    if (ok) {
        printLine("Message sent through Unix socket: " + text);
    } else {
        printLine("Error: Failed to send data to the client.");
    }
    client.reset();
    printLine("Client connection closed.");
    return ok;
}

}  // namespace

bool serveOneClient(int listenFd, const std::string& text, std::chrono::milliseconds wait) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + wait;
    for (;;) {
        // Recomputed on each pass, so a wait interrupted by a signal resumes with the time left.
        // The cast drops fractions: 0.9 ms becomes 0 and counts as timed out.
        const auto remaining = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (remaining < 1) {
            printLine("Timed out waiting for the backend to connect.");
            return false;
        }
        pollfd listening{listenFd, POLLIN, 0};
        const int ready = ::poll(&listening, 1, static_cast<int>(remaining));
        if (ready < 0) {
            const int error = errno;
            if (error == EINTR) continue;  // a signal must not shorten the wait
            printLine("Error: poll() failed - " + systemErrorText(error));
            return false;
        }
        if (ready == 0) {
            printLine("Timed out waiting for the backend to connect.");
            return false;
        }
        return sendToClient(listenFd, text);
    }
}

}  // namespace zirevire
