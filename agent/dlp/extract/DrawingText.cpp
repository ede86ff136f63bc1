/*
 * Writes the text of drawing parts by walking their XML once, with one callback on entering a node
 * and one on leaving it. Entering writes runs, breaks, chart labels and comment text; leaving a
 * paragraph ends its line. The related-part function loads a part, runs the same walk on it and
 * turns its failure into a warning.
 */
#include "dlp/extract/DrawingText.h"

#include <stdexcept>
#include <string_view>

#include "dlp/extract/LimitReached.h"
#include "dlp/extract/XmlWalk.h"

namespace qorv::extract {
namespace {

bool named(const pugi::xml_node& node, std::string_view name) { return name == node.name(); }

// A value of a chart's string cache or literal: a series name or a category label.
bool isChartLabel(const pugi::xml_node& value) {
    // Numbers sit in c:pt too, so the element above the point decides. A missing parent is a null
    // node with an empty name and matches nothing.
    const pugi::xml_node point = value.parent();
    if (!named(point, "c:pt")) return false;
    const pugi::xml_node cache = point.parent();
    return named(cache, "c:strCache") || named(cache, "c:strLit");
}

}  // namespace

void writeDrawingText(const pugi::xml_node& root, ExtractionSession& session) {
    PlainTextExporter& out = session.out();
    walkXml(
        root, session,
        [&](const pugi::xml_node& node) {
            if (node.type() != pugi::node_element) return false;
            const std::string_view name = node.name();
            if (name == "a:t") {
                out.text(node.text().get());
                return false;
            }
            if (name == "a:br") {
                out.lineBreak();
                return false;
            }
            // These values have no a:p around them to end the line, so it is ended here.
            if ((name == "c:v" && isChartLabel(node)) || name == "p:text") {
                out.text(node.text().get());
                out.endLine();
                return false;
            }
            // Cached values and formulas of a chart's numbers are no text.
            return name != "c:numCache" && name != "c:numLit" && name != "c:f";
        },
        [&](const pugi::xml_node& node) {
            if (named(node, "a:p")) out.endLine();
        });
}

void writeRelatedDrawingText(OoxmlPackage& package, const Relationship& relationship) {
    ExtractionSession& session = package.session();
    try {
        const auto part = package.xml(relationship.target);
        writeDrawingText(part->tree.document_element(), session);
        session.out().endLine();
    } catch (const FileLimitReached&) {
        // Rethrown first, or the handler below would reduce a limit of the whole file to a
        // warning.
        throw;
    } catch (const std::exception& failure) {
        session.warn(relationship.target + ": " + failure.what());
    }
}

}  // namespace qorv::extract
