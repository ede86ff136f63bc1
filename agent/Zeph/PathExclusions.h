#pragma once
// The Endpoint Security pre-filter of DLP: which file opens go on to the label lookup and the
// policy decision. Its rules come from db.json once at start-up (`initializePathExclusions`),
// plus every local account's Library folder; paths are compared case-sensitively.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The DLP gate: while true (until the initial pre-scan is done) no file is processed. Start-up
// takes it from db.json; the minute job clears it when the scanner finished the pre-scan.
extern std::atomic<bool> g_prescanEnabled;

// The size window in bytes (1 KiB .. 10 MiB unless db.json says otherwise). Written only during
// start-up, before the Endpoint Security client exists; read without a lock afterwards.
extern std::int64_t g_minFileSize;
extern std::int64_t g_maxFileSize;

// The exclusion lists as db.json writes them (prefixes end in '/'), plus the account folders.
// Written only during start-up, like the size window.
extern std::vector<std::string> g_excludedPathPrefixes;
extern std::vector<std::string> g_excludedSuffixPatterns;
extern std::vector<std::string> g_excludedWildcardPaths;

// Loads the gate, the size window and the lists from db.json, adds the Library folder of every
// local account (UniqueID 500 or more) and the build's extra account folder, and logs the list
// sizes. A missing or unreadable db.json leaves everything as it was (lists emptied): the gate
// stays shut.
void initializePathExclusions();

// Whether the DLP check of a file open goes on: the gate is open, the size is inside the window,
// the path lies under /Users/ and no exclusion matches. Every outcome writes one line to the DLP log,
// off the caller's thread once the log writer runs.
bool shouldProcessFile(const std::string& path, std::int64_t size);

// The same rules but the gate, without a log line: whether the file is in DLP's scope at all (the
// size window, /Users/, the exclusion lists). Asked for every file open before anything dearer.
bool isInDlpScope(const std::string& path, std::int64_t size);
