#pragma once
// The access-cache step shared by the DLP decisions of opens and clones: only a file the cache
// knows as classified with a label goes on to the label store and the policy engine. A file
// queued for classification is looked up again once its entry is old enough. `label` receives the
// cached label when the answer is true.

#include <string>

#include "EndpointSecurity/RouterServices.h"

inline bool isLabelledInAccessCache(RouterServices& services, const std::string& path, DataLabel& label) {
    FileMeta entry;
    std::string text;
    if (!services.getFileInfo(path, entry, text)) return false;
    if (entry.status == FileMeta::kScanRequested && !services.updateFileInfo(path, entry, text)) return false;
    if (entry.status != FileMeta::kKnown || entry.label == DataLabel::NONE) return false;
    label = entry.label;
    return true;
}
