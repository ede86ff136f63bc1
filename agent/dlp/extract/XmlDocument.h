#pragma once
// Parsing a part or file as XML with pugixml: no DTD processing, no entity expansion beyond the
// five predefined ones and character references. pugixml's parser and our walks never recurse
// on element nesting.

#include <pugixml.hpp>

#include "dlp/extract/ExtractionLimits.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qorv::extract {

// The parsed tree over its own text, which pugixml parses in place.
struct XmlDocument {
    std::string text;
    pugi::xml_document tree;
};

// Takes over `text`. Throws std::runtime_error naming `what` when the XML is malformed, and
// EntryLimitReached when its tree would take more than `treeBytes` of memory.
std::unique_ptr<XmlDocument> parseXml(std::string text, const std::string& what,
                                      std::uint64_t treeBytes = ExtractionLimits{}.xmlTreeBytes);

// The element name without its namespace prefix.
const char* localName(const pugi::xml_node& node);

}  // namespace qorv::extract
