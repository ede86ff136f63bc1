#include <map>
#include <stdexcept>
#include <string>

#include "dlp/extract/DrawingText.h"
#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"

namespace qorv::extract {
namespace {

// A slide's own shapes, then what it shows from other parts (SmartArt, charts), then its notes
// and comments (legacy and modern comments share the relationship type's last segment).
void writeSlide(OoxmlPackage& package, const std::string& slidePart, ExtractionSession& session) {
    const auto slide = package.xml(slidePart);
    writeDrawingText(slide->tree.document_element(), session);
    const auto relationships = package.relationships(slidePart);
    for (const char* type : {"diagramData", "chart", "notesSlide", "comments"})
        for (const auto& relationship : relationships)
            if (!relationship.external && relationship.type == type) writeRelatedDrawingText(package, relationship);
    session.out().endLine();
}

}  // namespace

void readPptx(const DataSource& document, ExtractionSession& session) {
    OoxmlPackage package(document.bytes, session);
    const std::string main = package.mainPart();
    const auto presentation = package.xml(main);
    std::map<std::string, std::string, std::less<>> slideParts;
    for (const auto& relationship : package.relationships(main))
        if (!relationship.external && relationship.type == "slide") slideParts.emplace(relationship.id, relationship.target);

    const pugi::xml_node list = presentation->tree.document_element().child("p:sldIdLst");
    for (const pugi::xml_node& slide : list.children("p:sldId")) {
        session.checkTime();
        const auto part = slideParts.find(std::string_view(slide.attribute("r:id").value()));
        if (part == slideParts.end()) {
            session.warn(main + ": slide without a part: " + slide.attribute("r:id").value());
            continue;
        }
        try {
            writeSlide(package, part->second, session);
        } catch (const FileLimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session.warn(part->second + ": " + failure.what());
        }
    }
}

}  // namespace qorv::extract
