/*
 * Finds the parts of an OOXML package and how they refer to each other. mainPart reads the content
 * types from the zip, and ooxmlMainPart matches them against a table to get the MIME type and the
 * main part's name. A reader can then load that part with xml and follow its links with
 * relationships, whose internal targets come back as part names that xml accepts. A required part
 * that is missing throws, while a missing relationships part gives an empty list.
 */
#include "dlp/extract/OoxmlPackage.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "dlp/extract/MimeTypes.h"
#include "dlp/extract/PackagePaths.h"

namespace qorv::extract {
namespace {

struct MainContentType {
    std::string_view contentType;
    std::string_view mimeType;
};

// Templates, slideshows and macro-enabled files map to the plain document, workbook or
// presentation type, so one MIME type stands for each family. The comparison is exact, case
// included.
constexpr std::array kMainContentTypes{
    MainContentType{"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", mime::kDocx},
    MainContentType{"application/vnd.openxmlformats-officedocument.wordprocessingml.template.main+xml", mime::kDocx},
    MainContentType{"application/vnd.ms-word.document.macroEnabled.main+xml", mime::kDocx},
    MainContentType{"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", mime::kDocx},
    MainContentType{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml", mime::kXlsx},
    MainContentType{"application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml", mime::kXlsx},
    MainContentType{"application/vnd.ms-excel.sheet.macroEnabled.main+xml", mime::kXlsx},
    MainContentType{"application/vnd.ms-excel.template.macroEnabled.main+xml", mime::kXlsx},
    MainContentType{"application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml", mime::kPptx},
    MainContentType{"application/vnd.openxmlformats-officedocument.presentationml.slideshow.main+xml", mime::kPptx},
    MainContentType{"application/vnd.openxmlformats-officedocument.presentationml.template.main+xml", mime::kPptx},
    MainContentType{"application/vnd.ms-powerpoint.presentation.macroEnabled.main+xml", mime::kPptx},
    MainContentType{"application/vnd.ms-powerpoint.slideshow.macroEnabled.main+xml", mime::kPptx},
};

constexpr const char* kContentTypesPart = "[Content_Types].xml";

}  // namespace

std::optional<OoxmlMainPart> ooxmlMainPart(std::string contentTypesXml) {
    const auto document = parseXml(std::move(contentTypesXml), kContentTypesPart);
    // The first Override with a known content type wins, in document order; other elements are
    // passed over.
    for (const pugi::xml_node& child : document->tree.document_element().children()) {
        if (std::strcmp(localName(child), "Override") != 0) continue;
        const std::string_view contentType = child.attribute("ContentType").value();
        for (const auto& known : kMainContentTypes) {
            if (known.contentType != contentType) continue;
            std::string part = child.attribute("PartName").value();
            // "/word/document.xml" becomes "word/document.xml", the form that resolvePartName
            // gives and relationshipsPartOf expects.
            if (!part.empty() && part.front() == '/') part.erase(0, 1);
            return OoxmlMainPart{std::string(known.mimeType), part};
        }
    }
    return std::nullopt;
}

// The session is kept by reference and must outlive the package.
OoxmlPackage::OoxmlPackage(std::string_view bytes, ExtractionSession& session) : zip_(bytes, session), session_(session) {}

std::string OoxmlPackage::mainPart() {
    auto contentTypes = zip_.read(kContentTypesPart);
    if (!contentTypes) throw std::runtime_error("package without [Content_Types].xml");
    auto main = ooxmlMainPart(std::move(*contentTypes));
    if (!main) throw std::runtime_error("package without a main document part");
    return main->partName;
}

std::unique_ptr<XmlDocument> OoxmlPackage::xml(const std::string& part) {
    auto text = zip_.read(part);
    if (!text) throw std::runtime_error("missing part " + part);
    return parseXml(std::move(*text), part);
}

// A malformed relationships part throws out of parseXml to the caller, but a target outside the
// package costs only its own entry.
std::vector<Relationship> OoxmlPackage::relationships(const std::string& part) {
    std::vector<Relationship> found;
    auto text = zip_.read(relationshipsPartOf(part));
    if (!text) return found;
    const auto document = parseXml(std::move(*text), relationshipsPartOf(part));
    for (const pugi::xml_node& child : document->tree.document_element().children()) {
        if (std::strcmp(localName(child), "Relationship") != 0) continue;
        Relationship relationship;
        relationship.id = child.attribute("Id").value();
        const std::string_view type = child.attribute("Type").value();
        // Keeps what follows the last slash, so a type ending in "/relationships/header" gives
        // "header"; a type without a slash is kept whole.
        const auto slash = type.rfind('/');
        relationship.type = std::string(slash == std::string_view::npos ? type : type.substr(slash + 1));
        const std::string target = child.attribute("Target").value();
        // A missing TargetMode reads as an empty string, so the target is taken as internal.
        relationship.external = std::strcmp(child.attribute("TargetMode").value(), "External") == 0;
        if (relationship.external) {
            relationship.target = target;
        } else {
            // From word/document.xml, "media/a.png" gives "word/media/a.png", while "../../a.png"
            // climbs above the root and gives nothing.
            auto resolved = resolvePartName(part, target);
            if (!resolved) {
                session_.warn(part + ": relationship target outside the package: " + target);
                continue;
            }
            relationship.target = std::move(*resolved);
        }
        found.push_back(std::move(relationship));
    }
    return found;
}

}  // namespace qorv::extract
