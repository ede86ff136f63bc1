#pragma once
// A quick look at how deep the elements of an HTML text nest, before gumbo parses it: gumbo
// scans its list of open elements for many tags and frees its tree recursively, so a text
// nesting without end would hang or exhaust the stack.

#include <cstddef>
#include <functional>
#include <string_view>

namespace qorv::extract {

// The offset of the start tag that opens element number `maxDepth + 1` on the open-element
// list as an HTML parser keeps it (roughly: end tags close only elements in scope, elements
// that close their own kind are not counted); npos when the text stays within `maxDepth`.
// Linear in the text; `check` (when given) is called every few thousand tags and may throw to end
// the look, e.g. at the time limit or a stop.
std::size_t htmlDepthCutOffset(std::string_view html, std::size_t maxDepth, const std::function<void()>& check = {});

}  // namespace qorv::extract
