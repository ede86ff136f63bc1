#pragma once
// The feature switches of feature.json (endpoint DLP, EDR, ITSM, secure access) and the four
// operations that bring the running agent in line with them. Each operation acts only on a
// change, under its own lock; `main` calls them at start-up and the feature-flag watcher after
// every change of the file.

#include <atomic>

struct FeatureFlags {
    bool endpoint = false;
    bool edr = false;
    bool itsm = false;
    bool ztna = false;
    bool loaded = false;  // the file was opened and parsed without a JSON error
};

// True while endpoint DLP runs; the authorisation handler reads it before any DLP check.
extern std::atomic<bool> g_endpointDlpActive;

// Reads feature.json; a missing key, a value that is not an object or an object without
// `enable` gives false.
FeatureFlags readFeatureFlags();

void applyEndpointDlpFlag(bool enabled, bool atStartup);  // `atStartup` is not used
void applyEdrFlag(bool enabled, bool atStartup);
void applyItsmFlag(bool enabled);
void applyZtnaFlag(const FeatureFlags& flags);  // nothing at all unless the file was loaded
