#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/OoxmlPackage.h"
#include "dlp/extract/OoxmlReaders.h"
#include "dlp/extract/XmlWalk.h"

namespace qorv::extract {
namespace {

void writeDrawingText(const pugi::xml_node& root, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    walkXml(
        root, session,
        [&](const pugi::xml_node& node) {
            if (node.type() != pugi::node_element) return false;
            const char* name = node.name();
            if (std::strcmp(name, "a:t") == 0) {
                out.text(node.text().get());
                return false;
            }
            if (std::strcmp(name, "a:br") == 0) {
                out.lineBreak();
                return false;
            }
            return true;
        },
        [&](const pugi::xml_node& node) {
            if (std::strcmp(node.name(), "a:p") == 0) out.endLine();
        });
}

void writeSlide(OoxmlPackage& package, const std::string& slidePart, ExtractionSession& session) {
    const auto slide = package.xml(slidePart);
    writeDrawingText(slide->tree.document_element(), session);
    for (const auto& relationship : package.relationships(slidePart)) {
        if (relationship.external || relationship.type != "notesSlide") continue;
        try {
            const auto notes = package.xml(relationship.target);
            writeDrawingText(notes->tree.document_element(), session);
        } catch (const FileLimitReached&) {
            throw;
        } catch (const std::exception& failure) {
            session.warn(relationship.target + ": " + failure.what());
        }
    }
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
