#pragma once
// A detected content type with the character encoding libmagic gives ("binary" for non-text).

#include <string>

namespace qorv::extract {

struct MimeType {
    std::string type;
    std::string encoding;

    bool isText() const { return type.rfind("text/", 0) == 0 || (!encoding.empty() && encoding != "binary"); }
};

}  // namespace qorv::extract
