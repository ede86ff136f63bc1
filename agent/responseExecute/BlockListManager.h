#pragma once
// The four in-memory block lists (process paths, file paths, addresses, ports) that BLOCK and
// UNBLOCK directives change. Rebuilt at every EDR start from the stored directives; nothing
// else keeps them. Each list locks itself; the manager has no lock of its own.

#include <string>
#include <vector>

#include "proto/EdrChannel.h"
#include "responseExecute/BlockKeys.h"
#include "responseExecute/HashTableBlockList.h"

class BlockListManager {
public:
    static BlockListManager& Instance();

    BlockListManager() = default;
    BlockListManager(const BlockListManager&) = delete;
    BlockListManager& operator=(const BlockListManager&) = delete;

    // BLOCK adds, UNBLOCK removes, other commands change nothing; the payload picks the list.
    // False with the reason in `err` when the payload has no key or cannot be blocked.
    bool updateBlockList(const Edr::EventResponse& directive, std::string& err);
    // Every directive in order; one that cannot be applied does not stop the others. False with
    // the first reason and how many were not applied.
    bool updateBlockList(const std::vector<Edr::EventResponse>& directives, std::string& err);

    HashTableBlockList<ProcessPath>& Processes() { return processes_; }
    HashTableBlockList<FilePath>& Files() { return files_; }
    HashTableBlockList<IpAddress>& Ips() { return ips_; }
    HashTableBlockList<Port>& Ports() { return ports_; }

private:
    HashTableBlockList<ProcessPath> processes_;
    HashTableBlockList<FilePath> files_;
    HashTableBlockList<IpAddress> ips_;
    HashTableBlockList<Port> ports_;
};
