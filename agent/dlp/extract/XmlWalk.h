#pragma once
// Visits the nodes under a root in document order without recursion, so deep nesting costs no
// stack. `enter(node)` returns whether to visit its children; `leave(node)` follows the children
// of every node entered with true. The time limit is checked every few thousand nodes.

#include <pugixml.hpp>

#include <cstddef>

#include "dlp/extract/ExtractionSession.h"

namespace qorv::extract {

template <class Enter, class Leave>
void walkXml(const pugi::xml_node& root, ExtractionSession& session, Enter&& enter, Leave&& leave) {
    constexpr std::size_t kNodesPerTimeCheck = 4096;
    std::size_t visited = 0;
    pugi::xml_node node = root.first_child();
    while (node) {
        if (++visited % kNodesPerTimeCheck == 0) session.checkTime();
        if (enter(node)) {
            if (pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            leave(node);
        }
        // Up until a node with a next sibling, leaving each parent on the way.
        while (node) {
            if (pugi::xml_node next = node.next_sibling()) {
                node = next;
                break;
            }
            node = node.parent();
            if (node == root) {
                node = pugi::xml_node();
                break;
            }
            leave(node);
        }
    }
}

}  // namespace qorv::extract
