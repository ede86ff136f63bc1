#pragma once
// The editor of the sample organisation (its policy keeps com.example.editor from FINANCIAL
// files) as the process of a replayed Endpoint Security event.

#include <nlohmann/json.hpp>

namespace zeph::testing {

inline nlohmann::json sampleEditorProcess() {
    return {{"path", "/Applications/Editor.app/Contents/MacOS/Editor"},
            {"pid", 4101},
            {"uid", 501},
            {"signing_id", "com.example.editor"},
            {"team_id", "EXAMPLE001"}};
}

}  // namespace zeph::testing
