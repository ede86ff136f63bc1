#pragma once
// The daemon's one form for an exception caught inside a helper, so log searches find them all:
// "Exception in Func [<function>:<line>]: <text>".

#include <string>
#include <string_view>

namespace coreUtility {

inline std::string exceptionInFunc(std::string_view function, int line, std::string_view what) {
    std::string text = "Exception in Func [";
    text.append(function);
    text += ':';
    text += std::to_string(line);
    text += "]: ";
    text.append(what);
    return text;
}

}  // namespace coreUtility

// The text for an exception caught at this point of the calling function.
#define ZEPH_EXCEPTION_TEXT(what) ::coreUtility::exceptionInFunc(__func__, __LINE__, (what))
