#pragma once
// A process-wide cache from a file name to the distinct paths seen for it. A key is forgotten by
// the first `cleanMap` that finds it more than two minutes past its first insertion; appending a
// path does not renew it. One mutex guards the map and the expiry queue together.

#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>

struct PathNode {
    std::wstring* path = nullptr;
    PathNode* next = nullptr;
};

class HashTimerFilenameToPath {
public:
    // Wall-clock seconds since the Unix epoch; replaceable so tests can move time.
    using Clock = std::function<std::int64_t()>;

    static HashTimerFilenameToPath& getInstance();

    explicit HashTimerFilenameToPath(Clock clock = {});
    ~HashTimerFilenameToPath();
    HashTimerFilenameToPath(const HashTimerFilenameToPath&) = delete;
    HashTimerFilenameToPath& operator=(const HashTimerFilenameToPath&) = delete;

    bool insertItem(const std::wstring& key, const std::wstring& path);
    std::wstring getAllValuesFromThisKey(const std::wstring& key);
    void cleanMap();

    static PathNode* createNodeWithValue(const std::wstring& path);
    static void deleteAllNodes(PathNode*& head);

    static std::string getcurrentTime();
    static std::wstring getcurrentTimeW();

    // Console demonstration: random inserts and queries every 3 s, for ever. Nothing starts it.
    void hashDemoUI();

    static constexpr double kMaxAgeSeconds = 120.0;

private:
    Clock clock_;
    std::mutex mutex_;
    std::unordered_map<std::wstring, PathNode*> map_;
    std::queue<std::pair<std::wstring, std::int64_t>> expiry_;
};
