#pragma once
// Resolving a relationship target to a part name inside an OOXML package.

#include <optional>
#include <string>
#include <string_view>

namespace qorv::extract {

// The part that `target` names, relative to the part `sourcePart` ("word/document.xml"), or
// absolute when it starts with '/'. Nothing when it climbs above the package root.
std::optional<std::string> resolvePartName(std::string_view sourcePart, std::string_view target);

// "word/_rels/document.xml.rels" for "word/document.xml"; "_rels/.rels" for the package itself ("").
std::string relationshipsPartOf(std::string_view part);

}  // namespace qorv::extract
