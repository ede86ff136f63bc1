#pragma once
// Replaces a file's content so that a reader sees either the old file or the whole new one:
// the bytes go to a fresh temporary file in the same folder, are synced, and the temporary file
// is renamed over the target.

#include <string>
#include <string_view>
#include <sys/types.h>

namespace fileReplace {

// False with the reason in `error` when any step failed; the target is then untouched and no
// temporary file is left behind. The new file gets `mode`.
bool replaceFileContent(const std::string& path, std::string_view content, std::string& error, mode_t mode = 0644);

}  // namespace fileReplace
