#pragma once
// The feature switches of feature.json, as read at one moment.

struct FeatureFlags {
    bool endpoint = false;
    bool edr = false;
    bool itsm = false;
    bool ztna = false;
    bool loaded = false;  // the file was opened and parsed without a JSON error
};
