/*
 * Turns a directive into a change of the block lists. The command decides between adding and
 * removing, the type held by the payload decides the list, and the key is built from the payload's
 * own fields. The batch overload runs the single one for each directive and sums up the failures
 * in one message.
 */
#include "responseExecute/BlockListManager.h"

#include <variant>

#include "log.h"

namespace {

// None lets a directive with another command run through the same payload checks without touching
// a list.
enum class Change { None, Add, Remove };

Change changeOf(Edr::Command command) {
    if (command == Edr::Command::BLOCK) return Change::Add;
    if (command == Edr::Command::UNBLOCK) return Change::Remove;
    return Change::None;
}

// The result is what the list reports for the change. The callers only log it, so a false here
// does not make updateBlockList fail.
template <typename T>
bool apply(IBlockList<T>& list, Change change, const T& key) {
    if (change == Change::Add) return list.Add(key);
    if (change == Change::Remove) return list.Remove(key);
    return false;
}

}  // namespace

BlockListManager& BlockListManager::Instance() {
    static BlockListManager manager;
    return manager;
}

// Payload checks come before the command matters: an empty path gives false even for a command
// that changes nothing.
bool BlockListManager::updateBlockList(const Edr::EventResponse& directive, std::string& err) {
    err.clear();
    const Change change = changeOf(directive.command);
    const Edr::Payload& payload = directive.event.payload;
    if (const auto* process = std::get_if<Edr::Process::Details>(&payload)) {
        const std::string& path = process->appInfo.filePath;
        if (path.empty()) {
            err = "process payload has empty filePath";
            return false;
        }
        const bool status = apply(processes_, change, ProcessPath(path));
        LOG_INFO(LOGGER, "updateBlockList: process path=[{}] status=[{}]", path, status);
        return true;
    }
    if (const auto* file = std::get_if<Edr::File::Details>(&payload)) {
        const std::string& path = file->fileInfo.basicFileInfo.filePath;
        if (path.empty()) {
            err = "file payload has empty filePath";
            return false;
        }
        const bool status = apply(files_, change, FilePath(path));
        LOG_INFO(LOGGER, "updateBlockList: file path=[{}] status=[{}]", path, status);
        return true;
    }
    if (const auto* network = std::get_if<Edr::Network::Details>(&payload)) {
        // The remote end depends on the direction: with eventType 1 it is the source, with other
        // values the destination.
        const Edr::Network::Node& remote = network->eventType == 1 ? network->info.src : network->info.dst;
        if (remote.ip.empty() && remote.port == 0) {
            err = "network payload has no remote ip/port";
            return false;
        }
        const std::string& protocol = network->info.connection.protocol;
        // Address and port go into separate lists as independent entries, not as a pair. An empty
        // address or port 0 skips its own list only, so a payload with just port 443 still changes
        // the port list.
        const bool ipStatus = !remote.ip.empty() && apply(ips_, change, IpAddress(remote.ip));
        const bool portStatus = remote.port != 0 && apply(ports_, change, Port(remote.port, protocol));
        LOG_INFO(LOGGER, "updateBlockList: network ip=[{}] (added=[{}]) port=[{}]/[{}] (added=[{}])", remote.ip,
                 ipStatus, remote.port, protocol, portStatus);
        return true;
    }
    // Integrity events share the file list with file events, so an entry added through one can be
    // removed through the other.
    if (const auto* integrity = std::get_if<Edr::FileIntegrity::Details>(&payload)) {
        const std::string& path = integrity->attributes.path;
        if (path.empty()) {
            err = "FIM payload has empty path";
            return false;
        }
        const bool status = apply(files_, change, FilePath(path));
        if (change == Change::Add) LOG_INFO(LOGGER, "updateBlockList: FIM path=[{}] added=[{}]", path, status);
        return true;
    }
    err = "payload category is not blockable";
    return false;
}

bool BlockListManager::updateBlockList(const std::vector<Edr::EventResponse>& directives, std::string& err) {
    err.clear();
    std::string first;
    std::size_t notApplied = 0;
    for (const Edr::EventResponse& directive : directives) {
        // Each directive gets its own reason, because the single overload clears the string it is
        // given and would wipe an earlier failure.
        std::string reason;
        if (updateBlockList(directive, reason)) continue;
        if (notApplied++ == 0) first = reason;
    }
    if (notApplied == 0) return true;
    // Two failures among five directives read "file payload has empty filePath (2 of 5 directives
    // not applied)". An empty batch has none and returns true.
    err = first + " (" + std::to_string(notApplied) + " of " + std::to_string(directives.size()) +
          " directives not applied)";
    return false;
}
