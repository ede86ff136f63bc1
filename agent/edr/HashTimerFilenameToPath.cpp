/*
 * Keeps, for each file name, a singly linked list of distinct paths. `map_` owns the nodes, and
 * `expiry_` holds the keys in the order they were first inserted, with their insertion times.
 * `insertItem` fills both, `getAllValuesFromThisKey` flattens one list into a string, and
 * `cleanMap` drops old keys from the front of the queue. Neither inserting nor querying checks
 * age, so an old key stays visible until `cleanMap` is called.
 */
#include "edr/HashTimerFilenameToPath.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <random>
#include <thread>

namespace {

std::int64_t wallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The function-local static is built on the first call, and the language makes that safe when
// several threads race to it.
HashTimerFilenameToPath& HashTimerFilenameToPath::getInstance() {
    static HashTimerFilenameToPath instance;
    return instance;
}

// An empty `clock` is replaced by `wallSeconds`, so `clock_` can be called without a check.
HashTimerFilenameToPath::HashTimerFilenameToPath(Clock clock) : clock_(clock ? std::move(clock) : Clock(wallSeconds)) {}

HashTimerFilenameToPath::~HashTimerFilenameToPath() {
    for (auto& [key, head] : map_) deleteAllNodes(head);
}

PathNode* HashTimerFilenameToPath::createNodeWithValue(const std::wstring& path) {
    return new PathNode{new std::wstring(path), nullptr};
}

// Takes no lock: on a list still in `map_`, the caller must hold `mutex_`. `next` is read before
// its node is freed, and `head` ends up null.
void HashTimerFilenameToPath::deleteAllNodes(PathNode*& head) {
    while (head != nullptr) {
        PathNode* next = head->next;
        delete head->path;
        delete head;
        head = next;
    }
}

// True only when the path was added; an empty key or a path already listed gives false.
bool HashTimerFilenameToPath::insertItem(const std::wstring& key, const std::wstring& path) {
    if (key.empty()) return false;
    std::lock_guard lock(mutex_);
    auto found = map_.find(key);
    if (found != map_.end()) {
        PathNode* node = found->second;
        // The same walk looks for a duplicate and finds the tail, so paths stay in insertion
        // order.
        while (true) {
            if (*node->path == path) return false;
            if (node->next == nullptr) break;
            node = node->next;
        }
        node->next = createNodeWithValue(path);
        return true;
    }
    map_.emplace(key, createNodeWithValue(path));
    // Queued only when the key is new, so each key in the map has one queue entry and one age.
    expiry_.emplace(key, clock_());
    return true;
}

// Paths are joined as "a|b"; an unknown key gives an empty string.
std::wstring HashTimerFilenameToPath::getAllValuesFromThisKey(const std::wstring& key) {
    std::lock_guard lock(mutex_);
    std::wstring joined;
    auto found = map_.find(key);
    if (found == map_.end()) return joined;
    for (const PathNode* node = found->second; node != nullptr; node = node->next) {
        if (node != found->second) joined += L'|';
        joined += *node->path;
    }
    return joined;
}

void HashTimerFilenameToPath::cleanMap() {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock_();
    // The front is the oldest insertion, so the loop can stop at the first key still young enough.
    // The comparison is strict: at 120 s a key stays, at 121 s it goes.
    while (!expiry_.empty() && static_cast<double>(now - expiry_.front().second) > kMaxAgeSeconds) {
        auto found = map_.find(expiry_.front().first);
        if (found != map_.end()) {
            deleteAllNodes(found->second);
            map_.erase(found);
        }
        expiry_.pop();
    }
}

std::string HashTimerFilenameToPath::getcurrentTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::wstring HashTimerFilenameToPath::getcurrentTimeW() {
    const std::string narrow = getcurrentTime();
    // Widening char by char is enough because the text holds only digits and colons.
    return std::wstring(narrow.begin(), narrow.end());
}

void HashTimerFilenameToPath::hashDemoUI() {
    std::mt19937 random(static_cast<unsigned>(std::time(nullptr)));
    auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    while (true) {
        const int option = pick(1, 2);
        std::wcout << L"1.Insert 2.Query" << L"  choosen option(Randomly)   " << option;
        if (option == 1) {
            const std::wstring key = L"key" + std::to_wstring(pick(1, 5));
            const std::wstring path = L"value" + std::to_wstring(pick(1, 10));
            std::wcout << L"  Random key = " << key << L" value =  " << path << L"\n";
            insertItem(key, path);
        } else {
            const std::wstring key = L"key" + std::to_wstring(pick(1, 5));
            std::wcout << L"  Random key =  " << key << L"\n";
            std::wcout << L"  Query result for key = " << key << L":val At time -> = " << getAllValuesFromThisKey(key)
                       << L" " << getcurrentTimeW() << L"\n";
        }
        std::wcout.flush();
        std::this_thread::sleep_for(std::chrono::seconds(3));
    }
}
