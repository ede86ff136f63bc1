#include "dlp/extract/XmlDocument.h"

#include <cstring>
#include <stdexcept>

namespace qorv::extract {

std::unique_ptr<XmlDocument> parseXml(std::string text, const std::string& what) {
    auto document = std::make_unique<XmlDocument>();
    document->text = std::move(text);
    const pugi::xml_parse_result result = document->tree.load_buffer_inplace(
        document->text.data(), document->text.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result) throw std::runtime_error("malformed XML in " + what + ": " + result.description());
    return document;
}

const char* localName(const pugi::xml_node& node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

}  // namespace qorv::extract
