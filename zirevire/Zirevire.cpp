/*
 * Turns a JSON value into text and offers it on a Unix-domain socket to a single client, with C
 * entry points beside the class method. sendMessage works in a fixed order: serialize, create the
 * socket, prepare the folder, remove a leftover file, bind, restrict the mode, listen, serve,
 * clean up. A failed step ends the call with false, except that a failed unlink is tolerated.
 * send_message parses its text and hands the value to the same method.
 */
#include "Zirevire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "Console.h"
#include "OneClient.h"
#include "SocketPath.h"
#include "platform/io/FileDescriptor.h"

namespace {

constexpr auto kClientWait = std::chrono::seconds(5);
constexpr int kListenBacklog = 5;

// Binds with the whole, zero-filled address structure as its length. A path that does not fit
// fails with ENAMETOOLONG instead of binding a truncated name.
bool bindTo(int fd, const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // One byte must remain for the terminating NUL, which the memset supplies. With Linux's
    // 108-byte sun_path, 107 characters fit and 108 do not.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

bool Zirevire::sendMessage(const nlohmann::json& value) {
    using zirevire::printLine;
    try {
        // dump() throws on invalid UTF-8, so serializing first rejects a bad string before a
        // socket or file is touched.
        const std::string text = value.dump();
        printLine("Preparing to send message: " + text);

        platform::FileDescriptor server(::socket(AF_UNIX, SOCK_STREAM, 0));
        if (!server.valid()) {
            printLine("Error: Failed to create socket.");
            return false;
        }
        printLine("Socket created successfully.");

        const std::string path = zirevire::socketPath();
        if (std::string folderError; !zirevire::ensureSocketFolder(folderError)) {
            printLine("Error: Failed to create the socket's folder " + folderError);
            return false;
        }
        // bind fails when the path already exists, even if no process listens there, so a leftover
        // has to go first.
        if (::unlink(path.c_str()) == 0) {
            printLine("Removed existing socket file: " + path);
        } else {
            printLine("No existing socket file to remove.");
        }

        if (!bindTo(server.get(), path)) {
            const int error = errno;
            printLine("Error: Failed to bind socket to " + path + " - " + zirevire::systemErrorText(error));
            return false;
        }
        printLine("Socket bound to path: " + path);

        // On the failures below the socket file stays; the next call removes it.
        if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
            printLine("Error: Failed to change permissions of the socket file.");
            return false;
        }
        // Clients are refused until this call, so the owner-only mode is in place before one can
        // connect.
        if (::listen(server.get(), kListenBacklog) != 0) {
            printLine("Error: Failed to listen on the socket.");
            return false;
        }
        printLine("Listening for connections on the socket.");

        // The result is held so that the socket file is removed after a timeout as well as after a
        // send.
        const bool sent = zirevire::serveOneClient(server.get(), text, kClientWait);

        server.reset();
        ::unlink(path.c_str());
        printLine("Server socket closed.");
        return sent;
    } catch (const std::exception& e) {
        printLine(std::string("Error in sendMessage: ") + e.what());
        return false;
    }
}

extern "C" bool send_message(const char* text) {
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (...) {
        return false;
    }
    try {
        // Keeps exceptions from crossing into C callers, including one that is not a
        // std::exception.
        return Zirevire::sendMessage(value);
    } catch (...) {
        return false;
    }
}

extern "C" int sum(int a, int b) {
    // Unsigned addition wraps by definition; the conversion back is modular since C++20.
    return static_cast<int>(static_cast<unsigned>(a) + static_cast<unsigned>(b));
}
