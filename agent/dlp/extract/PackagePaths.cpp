/*
 * Works out part names as plain text, without looking into a package. resolvePartName starts from
 * the folders of the source part, applies the target's segments to them and joins what is left.
 * relationshipsPartOf gives the name under which a part's relationships are stored.
 */
#include "dlp/extract/PackagePaths.h"

#include <vector>

namespace qorv::extract {

std::optional<std::string> resolvePartName(std::string_view sourcePart, std::string_view target) {
    // A stack of views into the two arguments; characters are copied only when the name is joined
    // at the end.
    std::vector<std::string_view> segments;
    std::string_view rest = target;
    if (!rest.empty() && rest.front() == '/') {
        rest.remove_prefix(1);
    } else {
        const auto slash = sourcePart.rfind('/');
        std::string_view folder = slash == std::string_view::npos ? std::string_view() : sourcePart.substr(0, slash);
        while (!folder.empty()) {
            const auto next = folder.find('/');
            segments.push_back(folder.substr(0, next));
            if (next == std::string_view::npos) break;
            folder.remove_prefix(next + 1);
        }
    }
    // With "word/document.xml" and "../media/a.png" the stack starts as word, ".." removes it, and
    // the result is "media/a.png". Empty segments from doubled or trailing slashes are dropped.
    while (true) {
        const auto next = rest.find('/');
        const std::string_view segment = rest.substr(0, next);
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (next == std::string_view::npos) break;
        rest.remove_prefix(next + 1);
    }
    // A target such as ".." from "word/document.xml" ends at the root itself, which names no part.
    if (segments.empty()) return std::nullopt;
    std::string name;
    for (const auto& segment : segments) {
        if (!name.empty()) name += '/';
        name.append(segment);
    }
    return name;
}

std::string relationshipsPartOf(std::string_view part) {
    const auto slash = part.rfind('/');
    // A part at the root has no folder to put in front: "a.xml" gives "_rels/a.xml.rels".
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

}  // namespace qorv::extract
