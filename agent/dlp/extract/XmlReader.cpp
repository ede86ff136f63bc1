#include "dlp/extract/XmlReader.h"

#include "dlp/extract/XmlDocument.h"
#include "dlp/extract/XmlWalk.h"

namespace qorv::extract {

void readXml(const DataSource& document, ExtractionSession& session) {
    const auto xml = parseXml(document.bytes, document.name);
    PlainTextExporter& out = session.out();
    walkXml(
        xml->tree, session,
        [&](const pugi::xml_node& node) {
            if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
                out.text(node.value());
                out.endLine();
                return false;
            }
            return node.type() == pugi::node_element;
        },
        [](const pugi::xml_node&) {});
}

}  // namespace qorv::extract
