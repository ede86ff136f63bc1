#pragma once
// The first DLP steps shared by the decisions of opens and clones. Scope before cost: a file
// outside DLP's scope (the pre-filter: /Users/ and the skip lists) is never looked up, queued or
// classified. For one in scope, only a file the access cache knows as classified with a label
// goes on to the label store and the policy engine; a file queued for classification is looked up
// again once its entry is old enough. A path the store does not know is answered by the label of
// the same file under another name, when the store knows one. `label` receives the cached label when the answer is true.

#include <cstdint>
#include <string>

#include "EndpointSecurity/EsText.h"
#include "EndpointSecurity/RouterServices.h"

inline bool isLabelledInAccessCache(RouterServices& services, const std::string& path, const macos_stat_t& stat,
                                    DataLabel& label) {
    if (!services.inDlpScope(path, stat.st_size)) return false;
    FileMeta entry;
    std::string text;
    if (!services.getFileInfo(path, esFileIdentity(stat), entry, text)) return false;
    if (entry.status == FileMeta::kScanRequested && !services.updateFileInfo(path, entry, text)) return false;
    if (entry.status != FileMeta::kKnown || entry.label == DataLabel::NONE) return false;
    label = entry.label;
    return true;
}
